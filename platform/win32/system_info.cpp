/*
 * Answers the home platform's system-information calls from Linux sources: the kernel release
 * text, sysconf, the memory files under the proc folder, statvfs of a folder, and a hook for debug
 * text. The memory calls share one path: ReadMemoryFacts turns kB counts into bytes,
 * GlobalMemoryStatusEx derives its fields from them, and GlobalMemoryStatus copies those fields
 * capped to SIZE_T. A failing call sets the last error before it returns FALSE. The debug hook is
 * the only state kept between calls, and it is held atomically.
 */
#include "platform/win32/system_info.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/win32/error.h"
#include "platform/win32/error_text.h"
#include "platform/win32/proc_files.h"

namespace {

using win32_internal::ProcField;
using win32_internal::ReadProcFile;

// OutputDebugStringA reads it once per call and SetDebugOutputHookForTesting swaps it; being
// atomic, either may run on any thread. Null drops the text.
std::atomic<DebugOutputHook> debugOutputHook{nullptr};

// The user-mode address space of a 64-bit process: 47 bits, less the top
// page, which the kernel keeps unmapped.
constexpr DWORDLONG kUserAddressSpace = (DWORDLONG{1} << 47) - 4096;

// Up to three numbers of a release text "6.1.0-18-amd64", each as far as
// its digits go; false when it does not start with a digit.
bool ParseRelease(const std::string& release, DWORD numbers[3]) {
  // Cleared first, so a false return or a release with fewer than three numbers leaves zeros:
  // "4.19" gives 4, 19, 0.
  numbers[0] = numbers[1] = numbers[2] = 0;
  const char* at = release.c_str();
  // An empty release reaches the terminator here and fails, as does "linux".
  if (*at < '0' || *at > '9') return false;
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(at, &end, 10);
    // strtoul gives ULONG_MAX on overflow; the cap keeps the number within a DWORD where unsigned
    // long is wider.
    numbers[i] = static_cast<DWORD>(std::min<unsigned long>(value, 0xFFFFFFFFul));
    // Stops at any character other than a dot after a number, so "6.1.0-18-amd64" ends at the dash
    // with 6, 1, 0.
    if (end == at || *end != '.') break;
    at = end + 1;
    // A dot followed by a non-digit, as in "6.x", ends the parse with the numbers found so far (6,
    // 0, 0) and still succeeds.
    if (*at < '0' || *at > '9') break;
  }
  return true;
}

// The memory figures in bytes, filled only by ReadMemoryFacts.
struct MemoryFacts {
  DWORDLONG totalPhys = 0;
  DWORDLONG availPhys = 0;
  DWORDLONG commitLimit = 0;
  DWORDLONG committed = 0;
  DWORDLONG usedVirtual = 0;
};

// False with ERROR_READ_FAULT when a file or one of its fields is missing.
bool ReadMemoryFacts(MemoryFacts* facts) {
  std::string meminfo;
  std::string status;
  unsigned long long total = 0, available = 0, swap = 0, committed = 0, size = 0;
  // All five fields must be found; any miss fails the whole read and leaves facts untouched.
  if (!ReadProcFile("meminfo", &meminfo) || !ReadProcFile("self/status", &status) ||
      !ProcField(meminfo, "MemTotal", &total) || !ProcField(meminfo, "MemAvailable", &available) ||
      !ProcField(meminfo, "SwapTotal", &swap) || !ProcField(meminfo, "Committed_AS", &committed) ||
      !ProcField(status, "VmSize", &size)) {
    SetLastError(ERROR_READ_FAULT);
    return false;
  }
  facts->totalPhys = total * 1024;
  // Capped at the total so that the subtraction in MemoryLoad cannot wrap, which keeps the load
  // within 0 to 100.
  facts->availPhys = std::min(available, total) * 1024;
  // The commit limit is derived here and is not read from the file's CommitLimit line.
  facts->commitLimit = (total + swap) * 1024;
  facts->committed = committed * 1024;
  facts->usedVirtual = size * 1024;
  return true;
}

DWORD MemoryLoad(const MemoryFacts& facts) {
  // A zero total gives a zero load instead of a division by zero.
  if (facts.totalPhys == 0) return 0;
  // Example: a total of 8000000 kB with 2000000 kB available gives 6000000 * 100 / 8000000 = 75.
  return static_cast<DWORD>((facts.totalPhys - facts.availPhys) * 100 / facts.totalPhys);
}

// Saturates at zero, so memory committed beyond the limit (overcommit) reads as none available.
DWORDLONG Remaining(DWORDLONG total, DWORDLONG used) { return used < total ? total - used : 0; }

bool StatFolder(const char* directory, struct statvfs* info) {
  // A null or empty folder means the current folder.
  if (statvfs(directory != nullptr && directory[0] != '\0' ? directory : ".", info) != 0) {
    // Only ENOENT is mapped here; every other errno goes through Win32FromErrno.
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : win32_internal::Win32FromErrno(errno));
    return false;
  }
  return true;
}

// Counts above 32 bits become 0xFFFFFFFF instead of wrapping.
DWORD Capped(unsigned long long value) {
  return static_cast<DWORD>(std::min<unsigned long long>(value, 0xFFFFFFFFull));
}

// Chosen at build time from the compiler's target macros, not from the running machine.
WORD BuildArchitecture() {
#if defined(__x86_64__)
  return PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__aarch64__)
  return PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__i386__)
  return PROCESSOR_ARCHITECTURE_INTEL;
#elif defined(__arm__)
  return PROCESSOR_ARCHITECTURE_ARM;
#else
  return PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
}

}  // namespace

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  // Accepts exactly the two known sizes; any other size, or null, fails before the release file is
  // read.
  if (info == nullptr || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) &&
                          info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::string release;
  DWORD numbers[3];
  if (!ReadProcFile("sys/kernel/osrelease", &release) || !ParseRelease(release, numbers)) {
    SetLastError(ERROR_READ_FAULT);
    return FALSE;
  }
  // Saved because the reset below clears the size field along with everything else; clearing the
  // EX form also zeroes its service-pack fields and leaves the CSD text empty.
  const DWORD size = info->dwOSVersionInfoSize;
  if (size == sizeof(OSVERSIONINFOEXA)) {
    *reinterpret_cast<OSVERSIONINFOEXA*>(info) = OSVERSIONINFOEXA{};
  } else {
    *info = OSVERSIONINFOA{};
  }
  info->dwOSVersionInfoSize = size;
  info->dwMajorVersion = numbers[0];
  info->dwMinorVersion = numbers[1];
  info->dwBuildNumber = numbers[2];
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  return TRUE;
}

void GetSystemInfo(SYSTEM_INFO* info) {
  if (info == nullptr) return;
  *info = SYSTEM_INFO{};
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  const long page = sysconf(_SC_PAGESIZE);
  info->wProcessorArchitecture = BuildArchitecture();
  // sysconf returns -1 on failure, and 4096 is used then.
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  // The allocation granularity is the page size here.
  info->dwAllocationGranularity = info->dwPageSize;
  info->lpMinimumApplicationAddress = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x10000));
  info->lpMaximumApplicationAddress =
      reinterpret_cast<void*>(static_cast<std::uintptr_t>(kUserAddressSpace - 1));
  info->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
  // Capped at the bit width of the mask. At that width the shift would be undefined, so every bit
  // is set instead. Example: 4 processors give bits 4 and a mask of 0xF.
  const DWORD bits = std::min<DWORD>(info->dwNumberOfProcessors, 8 * sizeof(DWORD_PTR));
  info->dwActiveProcessorMask =
      bits == 8 * sizeof(DWORD_PTR) ? ~DWORD_PTR{0} : (DWORD_PTR{1} << bits) - 1;
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
  // Only the exact structure size is accepted; any other size fails with ERROR_INVALID_PARAMETER.
  if (status == nullptr || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  MemoryFacts facts;
  // ReadMemoryFacts has already set ERROR_READ_FAULT.
  if (!ReadMemoryFacts(&facts)) return FALSE;
  status->dwMemoryLoad = MemoryLoad(facts);
  status->ullTotalPhys = facts.totalPhys;
  status->ullAvailPhys = facts.availPhys;
  status->ullTotalPageFile = facts.commitLimit;
  status->ullAvailPageFile = Remaining(facts.commitLimit, facts.committed);
  // A fixed figure, not a measured one; only this process's VmSize is subtracted from it.
  status->ullTotalVirtual = kUserAddressSpace;
  status->ullAvailVirtual = Remaining(kUserAddressSpace, facts.usedVirtual);
  status->ullAvailExtendedVirtual = 0;
  return TRUE;
}

void GlobalMemoryStatus(MEMORYSTATUS* status) {
  if (status == nullptr) return;
  *status = MEMORYSTATUS{};
  status->dwLength = sizeof(MEMORYSTATUS);
  MEMORYSTATUSEX ex{};
  ex.dwLength = sizeof ex;
  if (!GlobalMemoryStatusEx(&ex)) return;
  // Each 64-bit figure is capped at the SIZE_T maximum instead of being truncated.
  constexpr DWORDLONG kMax = std::numeric_limits<SIZE_T>::max();
  status->dwMemoryLoad = ex.dwMemoryLoad;
  status->dwTotalPhys = static_cast<SIZE_T>(std::min(ex.ullTotalPhys, kMax));
  status->dwAvailPhys = static_cast<SIZE_T>(std::min(ex.ullAvailPhys, kMax));
  status->dwTotalPageFile = static_cast<SIZE_T>(std::min(ex.ullTotalPageFile, kMax));
  status->dwAvailPageFile = static_cast<SIZE_T>(std::min(ex.ullAvailPageFile, kMax));
  status->dwTotalVirtual = static_cast<SIZE_T>(std::min(ex.ullTotalVirtual, kMax));
  status->dwAvailVirtual = static_cast<SIZE_T>(std::min(ex.ullAvailVirtual, kMax));
}

BOOL GetDiskFreeSpaceExA(const char* directory, ULARGE_INTEGER* freeBytesAvailableToCaller,
                         ULARGE_INTEGER* totalBytes, ULARGE_INTEGER* totalFreeBytes) {
  struct statvfs info;
  if (!StatFolder(directory, &info)) return FALSE;
  // The fragment size is the unit of the block counts, and f_bsize is used only when it is zero.
  // Example: 1000 available blocks of 4096 bytes give 4096000.
  const ULONGLONG unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  // Each output is written only when it is given, so any of them may be null.
  if (freeBytesAvailableToCaller != nullptr) freeBytesAvailableToCaller->QuadPart = info.f_bavail * unit;
  if (totalBytes != nullptr) totalBytes->QuadPart = info.f_blocks * unit;
  if (totalFreeBytes != nullptr) totalFreeBytes->QuadPart = info.f_bfree * unit;
  return TRUE;
}

BOOL GetDiskFreeSpaceA(const char* rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* freeClusters, DWORD* totalClusters) {
  struct statvfs info;
  if (!StatFolder(rootPath, &info)) return FALSE;
  constexpr DWORD kSector = 512;
  const unsigned long long unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  // Example: a 4096-byte fragment gives 8 sectors per cluster; a fragment under 512 bytes would
  // give 0, which is raised to 1.
  if (sectorsPerCluster != nullptr) *sectorsPerCluster = std::max<DWORD>(1, Capped(unit / kSector));
  if (bytesPerSector != nullptr) *bytesPerSector = kSector;
  if (freeClusters != nullptr) *freeClusters = Capped(info.f_bfree);
  if (totalClusters != nullptr) *totalClusters = Capped(info.f_blocks);
  return TRUE;
}

void OutputDebugStringA(const char* text) {
  // The hook is loaded once, so a hook swapped during the call is not read twice; null text is
  // dropped and not passed on.
  if (DebugOutputHook hook = debugOutputHook.load(); hook != nullptr && text != nullptr) hook(text);
}

DebugOutputHook SetDebugOutputHookForTesting(DebugOutputHook hook) {
  // Returns the hook it replaced so a test can put it back.
  return debugOutputHook.exchange(hook);
}
