/*
 * Checks the system-information calls against files the tests write and against the real machine;
 * it also covers the path, version-resource and module-name calls. Tests that use ScopedProcFolder
 * have the proc reads served from files they write, so the memory and version figures follow from
 * the given texts. Tests without it read the live kernel and statvfs, so they check only relations
 * and bounds. GetLastError is read right after each failing call.
 */
#include "platform/win32/system_info.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/win32/error.h"
#include "platform/win32/library.h"
#include "platform/win32/paths.h"
#include "platform/win32/version_info.h"
#include "testing/proc_fixture.h"

namespace {

using morvale::testing::ScopedProcFolder;

// Chosen so the figures are easy to trace: a load of 75, a commit limit of 9000000 kB and 6000000
// kB available. The CommitLimit line is present but is not read.
constexpr char kMeminfo[] =
    "MemTotal:        8000000 kB\n"
    "MemFree:         1000000 kB\n"
    "MemAvailable:    2000000 kB\n"
    "SwapTotal:       1000000 kB\n"
    "SwapFree:         500000 kB\n"
    "CommitLimit:     5000000 kB\n"
    "Committed_AS:    3000000 kB\n";

TEST(SystemInfoTest, VersionFromTheKernelRelease) {
  struct Case {
    const char* release;
    bool ok;
    DWORD major, minor, build;
  } cases[] = {
      {"6.1.0-18-amd64\n", true, 6, 1, 0},
      {"5.10.209\n", true, 5, 10, 209},
      {"4.19\n", true, 4, 19, 0},
      {"6\n", true, 6, 0, 0},
      {"6.x\n", true, 6, 0, 0},
      {"linux\n", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  // From here on, proc reads come from files this test writes.
  ScopedProcFolder proc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    // Rewritten for each case, so no case sees the previous release.
    proc.Write("sys/kernel/osrelease", c.release);
    OSVERSIONINFOEXA ex{};
    ex.dwOSVersionInfoSize = sizeof ex;
    // A nonzero service pack shows that the EX form is cleared before it is filled.
    ex.wServicePackMajor = 7;
    const BOOL done = GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex));
    ASSERT_EQ(done != FALSE, c.ok);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
      continue;
    }
    EXPECT_EQ(ex.dwOSVersionInfoSize, sizeof ex);
    EXPECT_EQ(ex.dwMajorVersion, c.major);
    EXPECT_EQ(ex.dwMinorVersion, c.minor);
    EXPECT_EQ(ex.dwBuildNumber, c.build);
    EXPECT_EQ(ex.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(ex.wServicePackMajor, 0);
    EXPECT_STREQ(ex.szCSDVersion, "");
  }
}

TEST(SystemInfoTest, VersionChecksTheStructureSize) {
  OSVERSIONINFOA plain{};
  plain.dwOSVersionInfoSize = sizeof plain;
  // No fixture here, so this reads the running kernel's release.
  EXPECT_TRUE(GetVersionExA(&plain));  // the real kernel
  EXPECT_GT(plain.dwMajorVersion, 2u);
  // One byte short of either accepted size.
  plain.dwOSVersionInfoSize = sizeof plain - 1;
  EXPECT_FALSE(GetVersionExA(&plain));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_FALSE(GetVersionExA(nullptr));
}

TEST(SystemInfoTest, MemoryFromMeminfoAndTheProcessStatus) {
  ScopedProcFolder proc;
  proc.Write("meminfo", kMeminfo);
  // VmSize of 409600 kB is what ullAvailVirtual is expected to drop by.
  proc.Write("self/status", "Name:\tx\nVmSize:\t  409600 kB\n");
  MEMORYSTATUSEX ex{};
  ex.dwLength = sizeof ex;
  ASSERT_TRUE(GlobalMemoryStatusEx(&ex));
  // (8000000 - 2000000) * 100 / 8000000 = 75.
  EXPECT_EQ(ex.dwMemoryLoad, 75u);
  EXPECT_EQ(ex.ullTotalPhys, 8000000ull * 1024);
  EXPECT_EQ(ex.ullAvailPhys, 2000000ull * 1024);
  // MemTotal + SwapTotal = 8000000 + 1000000.
  EXPECT_EQ(ex.ullTotalPageFile, 9000000ull * 1024);
  // The commit limit of 9000000 less Committed_AS of 3000000.
  EXPECT_EQ(ex.ullAvailPageFile, 6000000ull * 1024);
  EXPECT_EQ(ex.ullTotalVirtual, (1ull << 47) - 4096);
  EXPECT_EQ(ex.ullAvailVirtual, ex.ullTotalVirtual - 409600ull * 1024);

  MEMORYSTATUS plain{};
  GlobalMemoryStatus(&plain);
  EXPECT_EQ(plain.dwLength, sizeof plain);
  EXPECT_EQ(plain.dwMemoryLoad, 75u);
  // GlobalMemoryStatus copies the Ex figures, capped only at the SIZE_T maximum.
  EXPECT_EQ(plain.dwTotalPhys, ex.ullTotalPhys);
  EXPECT_EQ(plain.dwAvailVirtual, ex.ullAvailVirtual);

  // Committed beyond the limit (overcommit) leaves nothing available.
  proc.Write("meminfo",
             "MemTotal: 8000000 kB\nMemAvailable: 2000000 kB\nSwapTotal: 0 kB\n"
             "Committed_AS: 99000000 kB\n");
  // Committed_AS of 99000000 exceeds the limit of 8000000 with no swap, so Remaining saturates at
  // 0.
  ASSERT_TRUE(GlobalMemoryStatusEx(&ex));
  EXPECT_EQ(ex.ullAvailPageFile, 0u);
}

TEST(SystemInfoTest, MemoryFailures) {
  ScopedProcFolder proc;
  MEMORYSTATUSEX ex{};
  // Eight bytes short, so the call fails before any file is read.
  ex.dwLength = sizeof ex - 8;
  EXPECT_FALSE(GlobalMemoryStatusEx(&ex));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ex.dwLength = sizeof ex;
  // The fixture folder starts empty, so meminfo cannot be read.
  EXPECT_FALSE(GlobalMemoryStatusEx(&ex));  // no files
  EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
  // MemAvailable, SwapTotal and Committed_AS are missing, so ProcField fails even though both
  // files exist.
  proc.Write("meminfo", "MemTotal: 8000000 kB\n");  // fields missing
  proc.Write("self/status", "VmSize: 1 kB\n");
  EXPECT_FALSE(GlobalMemoryStatusEx(&ex));
  EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
  MEMORYSTATUS plain;
  // A value left in place would show that the failure path skipped the zeroing.
  plain.dwTotalPhys = 5;
  GlobalMemoryStatus(&plain);
  EXPECT_EQ(plain.dwTotalPhys, 0u);
  EXPECT_EQ(plain.dwLength, sizeof plain);
}

// No fixture: the live proc files, so only bounds are checked.
TEST(SystemInfoTest, TheRealMachine) {
  MEMORYSTATUSEX ex{};
  ex.dwLength = sizeof ex;
  ASSERT_TRUE(GlobalMemoryStatusEx(&ex));
  EXPECT_GT(ex.ullTotalPhys, 0u);
  EXPECT_LE(ex.ullAvailPhys, ex.ullTotalPhys);
  EXPECT_LE(ex.dwMemoryLoad, 100u);

  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
  // Nonzero because at least one processor is always counted.
  EXPECT_NE(info.dwActiveProcessorMask, 0u);
}

TEST(SystemInfoTest, DiskSpaceOfAFolder) {
  struct statvfs expected;
  ASSERT_EQ(statvfs("/tmp", &expected), 0);
  ULARGE_INTEGER caller{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExA("/tmp", &caller, &total, &free));
  // Assumes f_frsize is nonzero here, as the call falls back to f_bsize only when it is zero.
  EXPECT_EQ(total.QuadPart, static_cast<ULONGLONG>(expected.f_blocks) * expected.f_frsize);
  EXPECT_LE(caller.QuadPart, free.QuadPart);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  // A null directory stats the current folder, and every output is optional.
  EXPECT_TRUE(GetDiskFreeSpaceExA(nullptr, nullptr, &total, nullptr));  // the current folder

  DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceA("/tmp", &sectors, &bytes, &freeClusters, &clusters));
  EXPECT_EQ(bytes, 512u);
  // Sectors per cluster times 512 gives back the fragment size.
  EXPECT_EQ(static_cast<ULONGLONG>(sectors) * bytes, expected.f_frsize);
  // Past 32 bits the count is capped, so equality is checked only below that.
  if (expected.f_blocks <= 0xFFFFFFFFull) {
    EXPECT_EQ(clusters, expected.f_blocks);
  }

  EXPECT_FALSE(GetDiskFreeSpaceExA("/no/such/folder", &caller, &total, &free));
  // ENOENT from statvfs is reported as ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(GetDiskFreeSpaceA("/no/such/folder", &sectors, &bytes, &freeClusters, &clusters));
}

TEST(SystemInfoTest, DebugOutputGoesToTheHook) {
  // Static so that the captureless lambda, which must convert to a plain function pointer, can
  // reach it.
  static std::string seen;
  // Sent before any hook is installed, so it never reaches seen.
  OutputDebugStringA("before");  // no hook: nowhere
  const DebugOutputHook previous = SetDebugOutputHookForTesting([](const char* text) { seen += text; });
  OutputDebugStringA("Symbols Path: ");
  // Null text is dropped before the hook is called, so seen is unchanged.
  OutputDebugStringA(nullptr);
  OutputDebugStringA("/x\n");
  // Restores the hook that was in place before the test.
  SetDebugOutputHookForTesting(previous);
  EXPECT_EQ(seen, "Symbols Path: /x\n");
}

TEST(PathsTest, CurrentFolder) {
  char expected[PATH_MAX];
  ASSERT_NE(getcwd(expected, sizeof expected), nullptr);
  // With no buffer, the result is the size needed including the terminator.
  const DWORD needed = GetCurrentDirectoryA(0, nullptr);
  EXPECT_EQ(needed, std::string(expected).size() + 1);
  std::string folder(needed, 'x');
  // A buffer one short gets nothing written, and the needed size comes back again.
  EXPECT_EQ(GetCurrentDirectoryA(needed - 1, folder.data()), needed);  // too small: untouched
  EXPECT_EQ(folder[0], 'x');
  // On success the length excludes the terminator.
  EXPECT_EQ(GetCurrentDirectoryA(needed, folder.data()), needed - 1);
  EXPECT_STREQ(folder.c_str(), expected);
  wchar_t wide[PATH_MAX];
  EXPECT_EQ(GetCurrentDirectoryW(PATH_MAX, wide), needed - 1);
}

TEST(PathsTest, FullPathNames) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Widens each byte of the current folder as it is.
  const std::wstring here(cwd, cwd + std::string(cwd).size());
  std::wstring parent = here.substr(0, here.rfind(L'/'));
  // The current folder is at the root when nothing comes before its last slash.
  if (parent.empty()) parent = L"/";
  struct Case {
    std::wstring in, out, filePart;
  } cases[] = {
      {L"/a/b/../c/./d", L"/a/c/d", L"d"},
      {L"/../..", L"/", L""},
      {L"/a//b/", L"/a/b/", L""},
      {L"./x.txt", here + L"/x.txt", L"x.txt"},
      {L"..", parent, parent == L"/" ? L"" : parent.substr(parent.rfind(L'/') + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in.begin(), c.in.end()));
    wchar_t buffer[PATH_MAX];
    wchar_t* filePart = nullptr;
    const DWORD length = GetFullPathNameW(c.in.c_str(), PATH_MAX, buffer, &filePart);
    ASSERT_EQ(length, c.out.size());
    EXPECT_EQ(std::wstring(buffer), c.out);
    EXPECT_EQ(filePart == nullptr ? std::wstring() : std::wstring(filePart), c.filePart);
  }
  wchar_t small[4];
  // "/abcdef" needs 7 characters plus a terminator, so the size needed, 8, is returned.
  EXPECT_EQ(GetFullPathNameW(L"/abcdef", 4, small, nullptr), 8u);
  // An empty path fails with 0 and ERROR_INVALID_NAME.
  EXPECT_EQ(GetFullPathNameW(L"", 4, small, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST(VersionInfoTest, FilesHaveNoVersionResource) {
  DWORD handle = 7;
  EXPECT_EQ(GetFileVersionInfoSizeW(L"/no/such/file.dll", &handle), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The handle is zeroed even on failure.
  EXPECT_EQ(handle, 0u);
  wchar_t self[PATH_MAX];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, PATH_MAX), 0u);
  // The test executable exists but has no version resource, so the error differs from a missing
  // file.
  EXPECT_EQ(GetFileVersionInfoSizeW(self, &handle), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
  char block[64];
  EXPECT_FALSE(GetFileVersionInfoW(self, 0, sizeof block, block));
  void* fixed = block;
  UINT length = 9;
  // On failure both outputs are cleared, replacing the values set above.
  EXPECT_FALSE(VerQueryValueW(block, L"\\", &fixed, &length));
  EXPECT_EQ(fixed, nullptr);
  EXPECT_EQ(length, 0u);
}

TEST(LibraryTest, NarrowModuleFileName) {
  char narrow[PATH_MAX];
  wchar_t wide[PATH_MAX];
  const DWORD length = GetModuleFileNameA(nullptr, narrow, PATH_MAX);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(GetModuleFileNameW(nullptr, wide, PATH_MAX), length);
  // The test binary's name, 20 characters long, ends the path.
  EXPECT_EQ(std::string(narrow).find("platform_win32_tests"), std::string(narrow).size() - 20);
  char tiny[5];
  // A 5-byte buffer returns its own size, holding the first 4 characters and a terminator.
  EXPECT_EQ(GetModuleFileNameA(nullptr, tiny, sizeof tiny), sizeof tiny);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(tiny), std::string(narrow, 4));
}

}  // namespace
