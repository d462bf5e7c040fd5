/*
 * Drives ReportEnvironment and its helpers over a table of fake platform calls whose answers come
 * from the global Answers `g`, and records every written line in `g_lines` through Capture. Each
 * fixture test resets `g` and changes the answers it cares about; then Run builds the call table
 * with FakeCalls and a report over it, so flags that remove a call must be set before Run. The
 * fixture sets TZ to UTC and writes proc files (cpuinfo, uptime, per-process status) and registry
 * text; the processor lines, the up time and the performance data's process list follow those
 * files here. Later tests cover ExpandFilePath, error texts, one run through the platform's own
 * calls, and the report at the head of a new debug file.
 */
#include "diagnostics/environment_report.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <ctime>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/debug_file.h"
#include "diagnostics/debug_logger.h"
#include "diagnostics/log_files_for_tests.h"
#include "diagnostics/wait_for_tests.h"
#include "platform/registry/perf_data.h"
#include "platform/win32/codepage.h"
#include "platform/win32/error.h"
#include "platform/win32/error_text.h"
#include "platform/win32/thread.h"
#include "testing/proc_fixture.h"
#include "testing/registry_fixture.h"
#include "testing/scoped_locale_for_tests.h"

namespace {

// 2024-01-02 03:04:05 UTC.
constexpr std::time_t kStart = 1704164645;

// One captured line: its level, text and operation name; the source line number is dropped.
struct Line {
  int level;
  std::wstring text;
  std::string operation;
};
// Shared by Capture and every test; cleared in SetUp and by Run.
std::vector<Line> g_lines;

// Has the ReportLogCallback shape; a null text or operation is stored as an empty string, so
// comparisons need no null checks.
int Capture(int level, const wchar_t* text, const char* operation, int) {
  g_lines.push_back({level, text != nullptr ? text : L"", operation != nullptr ? operation : ""});
  return 1;
}

// The answers the fake calls give; each test changes what it needs.
struct Answers {
  // When false, only the lookup of the program itself (a null module) fails; named modules still
  // answer.
  bool moduleFile = true;
  // The account step that fails: 0 none, 1 the token, 2 its size, 3 its
  // information, 4 the name.
  int accountFailure = 0;
  // The value FakeTime returns; Run sets it around the report's construction.
  std::time_t now = kStart;
  bool hostName = true;
  int versionForms = 2;  // 2 extended, 1 only the plain form, 0 none
  bool memoryEx = true;
  bool processMemory = true;
  bool diskEx = true;
  std::wstring daylightName;
  std::wstring standardName = L"UTC";
  long bias = 0;
  std::map<std::wstring, std::pair<DWORD, DWORD>> versions;  // file: MS, LS
  std::map<std::wstring, std::wstring> modules;              // module name: its file
  bool gethostname = true;
  DWORD addressError = 0;
  std::vector<std::string> addresses = {"192.0.2.7"};
  std::vector<std::wstring> providers;
  bool providersThrow = false;
  bool toolhelp = true;
  bool walkThrows = false;
  bool closeThrows = false;
  // The snapshot's entries in order; id 0 is included to check that the report skips it.
  std::vector<std::pair<DWORD, std::wstring>> processes = {{0, L"[System Process]"}, {4, L"init"}};
  // Performance data and counter names.
  LONG perfKey = ERROR_SUCCESS;
  // countersSize fails only the size query (null data), and countersRead only the read that brings
  // a buffer.
  LONG countersSize = ERROR_SUCCESS;
  LONG countersRead = ERROR_SUCCESS;
  std::wstring counters = morvale::registry::PerformanceCounterNames();
  LONG perfResult = ERROR_SUCCESS;
  // Makes every performance query answer ERROR_MORE_DATA with a growing size, so a caller that
  // keeps retrying has to stop on its own.
  bool alwaysMoreData = false;
  // Per object name, a block returned instead of the one BuildPerformanceData makes.
  std::map<std::wstring, std::vector<BYTE>> perfData;
  // The path given to the last RegOpenKeyExW, recorded even when the open is made to fail.
  std::wstring openedPerfKey;
  // Counts closes of HKEY_PERFORMANCE_DATA; each walk is expected to close it exactly once.
  int perfCloses = 0;
  // Raised only by the module-file and clock calls, to show that steps ran when no callback was
  // set.
  int calls = 0;
};
// Reset to its defaults at the start of each fixture test and each case.
Answers g;

// Distinct handle values that the fakes compare against; none is ever dereferenced.
const HANDLE kToken = reinterpret_cast<HANDLE>(0x7001);
const HANDLE kSnapshot = reinterpret_cast<HANDLE>(0x7002);
const HANDLE kProcess = reinterpret_cast<HANDLE>(0x7003);
const HKEY kPerfKey = reinterpret_cast<HKEY>(0x7004);

// A non-null module is read as a pointer to its file name, the form FakeModuleHandle hands out.
DWORD FakeModuleFileName(HMODULE module, wchar_t* name, DWORD size) {
  ++g.calls;
  std::wstring file = L"/opt/vex/bin/agent";
  if (module != nullptr) file = reinterpret_cast<const wchar_t*>(module);
  if (!g.moduleFile && module == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  // A name that does not fit is cut, and the call returns the buffer's size.
  const std::size_t n = std::min<std::size_t>(file.size(), size - 1);
  std::wmemcpy(name, file.c_str(), n);
  name[n] = 0;
  // Worked: a 300-character name into 260 characters copies 259 plus the terminator and returns
  // 260, the buffer's size.
  return file.size() < size ? static_cast<DWORD>(n) : size;
}

// Returns the address of the stored file string as the handle, which stays valid while `g.modules`
// is unchanged.
HMODULE FakeModuleHandle(const wchar_t* name) {
  auto found = g.modules.find(name);
  return found == g.modules.end() ? nullptr : const_cast<wchar_t*>(found->second.c_str());
}

// Fixed id, expected in the process-id line.
DWORD FakeProcessId() { return 4242; }

HANDLE FakeOpenProcess(DWORD, BOOL, DWORD) { return kProcess; }

BOOL FakeOpenToken(HANDLE, DWORD, HANDLE* token) {
  if (g.accountFailure == 1) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *token = kToken;
  return TRUE;
}

// A TOKEN_USER with a SID right after it, as the platform gives one.
BOOL FakeTokenInformation(HANDLE, TOKEN_INFORMATION_CLASS, void* information, DWORD length,
                          DWORD* needed) {
  // Failure 2 answers a needed size of 0, the case the report treats as an error; failure 3 passes
  // the size query and fails only the read.
  const DWORD size = sizeof(TOKEN_USER) + sizeof(SID);
  if (g.accountFailure == 2) {
    *needed = 0;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *needed = size;
  // A size query with a null buffer fails as the platform's does, while still giving the size.
  if (information == nullptr || length < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (g.accountFailure == 3) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  auto* bytes = static_cast<BYTE*>(information);
  TOKEN_USER user{};
  user.User.Sid = bytes + sizeof(TOKEN_USER);
  std::memcpy(bytes, &user, sizeof user);
  return TRUE;
}

BOOL FakeLookupAccount(const wchar_t*, PSID, wchar_t* name, DWORD* nameSize, wchar_t* domain,
                       DWORD* domainSize, SID_NAME_USE*) {
  if (g.accountFailure == 4) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  // Writes fixed names; the sizes returned are character counts without the terminator.
  std::wcscpy(name, L"alice");
  std::wcscpy(domain, L"HOST7");
  *nameSize = 5;
  *domainSize = 5;
  return TRUE;
}

BOOL FakeCloseHandle(HANDLE handle) {
  // Only the snapshot handle can throw, so the token and process handles always close quietly.
  if (handle == kSnapshot && g.closeThrows) throw std::runtime_error("close");
  return TRUE;
}

std::time_t FakeTime(std::time_t* out) {
  ++g.calls;
  if (out != nullptr) *out = g.now;
  return g.now;
}

BOOL FakeComputerName(COMPUTER_NAME_FORMAT, wchar_t* buffer, DWORD* size) {
  // A failed name lookup makes the report print "Unknown".
  if (!g.hostName) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  std::wcscpy(buffer, L"host7");
  *size = 5;
  return TRUE;
}

BOOL FakeVersionEx(OSVERSIONINFOA* info) {
  // The size field tells which form the caller passed; versionForms 1 refuses only the extended
  // form.
  const bool extended = info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA);
  if (g.versionForms == 0 || (extended && g.versionForms < 2)) return FALSE;
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 7601;
  if (extended) {
    auto* ex = reinterpret_cast<OSVERSIONINFOEXA*>(info);
    ex->wServicePackMajor = 1;
    ex->wServicePackMinor = 0;
  }
  return TRUE;
}

void FakeSystemInfo(SYSTEM_INFO* info) {
  *info = SYSTEM_INFO{};
  info->dwNumberOfProcessors = 4;
}

// Worked: 8<<30 bytes / 1024 = 8388608 KB; 1<<47 / 1024 = 137438953472 KB, and one GiB less gives
// 137437904896 KB.
BOOL FakeMemoryEx(MEMORYSTATUSEX* status) {
  status->dwMemoryLoad = 37;
  status->ullTotalPhys = 8ull << 30;
  status->ullAvailPhys = 5ull << 30;
  status->ullTotalPageFile = 10ull << 30;
  status->ullAvailPageFile = 6ull << 30;
  status->ullTotalVirtual = 1ull << 47;
  status->ullAvailVirtual = (1ull << 47) - (1ull << 30);
  return TRUE;
}

// Byte counts for the older call: 2048*1024 bytes are 2048 KB, and 1 GiB of virtual space is
// 1048576 KB.
void FakeMemory(MEMORYSTATUS* status) {
  status->dwTotalPhys = 2048 * 1024;
  status->dwAvailPhys = 1024 * 1024;
  status->dwTotalPageFile = 4096 * 1024;
  status->dwAvailPageFile = 3072 * 1024;
  status->dwTotalVirtual = 2048u * 1024 * 1024;
  status->dwAvailVirtual = 1024u * 1024 * 1024;
}

BOOL FakeProcessMemory(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD size) {
  // Refuses any size other than that of the extended counters, which checks the size argument the
  // report passes.
  if (process != kProcess || size != sizeof(PROCESS_MEMORY_COUNTERS_EX)) return FALSE;
  // 3 MiB, reported as 3072 KB.
  reinterpret_cast<PROCESS_MEMORY_COUNTERS_EX*>(counters)->PrivateUsage = 3 * 1024 * 1024;
  return TRUE;
}

BOOL FakeDiskEx(const char* directory, ULARGE_INTEGER* available, ULARGE_INTEGER* total,
                ULARGE_INTEGER* free) {
  // Only a null directory (the current drive) answers.
  if (directory != nullptr) return FALSE;
  available->QuadPart = 100;
  total->QuadPart = 5000000000;
  free->QuadPart = 1000000000;
  return TRUE;
}

BOOL FakeDisk(const char* root, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
              DWORD* totalClusters) {
  if (root != nullptr) return FALSE;
  *sectorsPerCluster = 8;
  *bytesPerSector = 512;
  *freeClusters = 1000000;
  *totalClusters = 3000000;  // 12 GB: beyond 32 bits
  return TRUE;
}

void FakeTimeZone(std::wstring* daylight, std::wstring* standard, long* bias) {
  *daylight = g.daylightName;
  *standard = g.standardName;
  *bias = g.bias;
}

// Only files listed in g.versions have a version block; the handle is always zeroed.
DWORD FakeVersionSize(const wchar_t* file, DWORD* handle) {
  *handle = 0;
  if (g.versions.count(file) == 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return sizeof(VS_FIXEDFILEINFO);
}

// The block holds only a fixed file info with its version words from g.versions; each word splits
// into high and low halves, so {0x00050001, 0x0A280001} reads as 5.1.2600.1.
BOOL FakeVersionInfo(const wchar_t* file, DWORD, DWORD length, void* data) {
  auto found = g.versions.find(file);
  if (found == g.versions.end() || length < sizeof(VS_FIXEDFILEINFO)) return FALSE;
  VS_FIXEDFILEINFO info{};
  info.dwSignature = 0xFEEF04BD;
  info.dwFileVersionMS = found->second.first;
  info.dwFileVersionLS = found->second.second;
  std::memcpy(data, &info, sizeof info);
  return TRUE;
}

// Only the root query "\" answers, and it answers with the block itself.
BOOL FakeVerQuery(const void* block, const wchar_t* subBlock, void** buffer, UINT* length) {
  if (std::wcscmp(subBlock, L"\\") != 0) return FALSE;
  *buffer = const_cast<void*>(block);
  *length = sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}

// Returns -1 on failure; strncpy pads the rest of the buffer with zeros.
int FakeGetHostName(char* name, int length) {
  if (!g.gethostname) return -1;
  std::strncpy(name, "host7", static_cast<std::size_t>(length));
  return 0;
}

BOOL FakeHostAddresses(const char*, std::vector<std::string>* addresses) {
  // Sets the error that the report reads through GetLastError.
  if (g.addressError != 0) {
    SetLastError(g.addressError);
    return FALSE;
  }
  *addresses = g.addresses;
  return TRUE;
}

std::vector<std::wstring> FakeProviders() {
  // Throws so the test reaches the catch in ReportProviders.
  if (g.providersThrow) throw std::runtime_error("providers");
  return g.providers;
}

// The snapshot's position, kept by the fake.
std::size_t g_snapshotAt = 0;

// Refuses snapshots made without the process flag; a new snapshot restarts at the first entry.
HANDLE FakeSnapshot(DWORD flags, DWORD) {
  if ((flags & TH32CS_SNAPPROCESS) == 0) return INVALID_HANDLE_VALUE;
  g_snapshotAt = 0;
  return kSnapshot;
}

// A wrong handle or size answers FALSE. The throw comes on the second entry, after id 0 has been
// read and skipped.
BOOL FakeProcessNext(HANDLE snapshot, PROCESSENTRY32W* entry) {
  if (snapshot != kSnapshot || entry->dwSize != sizeof(PROCESSENTRY32W)) return FALSE;
  if (g.walkThrows && g_snapshotAt == 1) throw std::runtime_error("walk");
  if (g_snapshotAt >= g.processes.size()) return FALSE;
  entry->th32ProcessID = g.processes[g_snapshotAt].first;
  std::wcscpy(entry->szExeFile, g.processes[g_snapshotAt].second.c_str());
  ++g_snapshotAt;
  return TRUE;
}

// Restarts the position, then reads as Next does.
BOOL FakeProcessFirst(HANDLE snapshot, PROCESSENTRY32W* entry) {
  g_snapshotAt = 0;
  return FakeProcessNext(snapshot, entry);
}

// Only HKEY_LOCAL_MACHINE opens; the path is recorded before any refusal.
LONG FakeRegOpen(HKEY root, const wchar_t* path, DWORD, REGSAM, PHKEY key) {
  if (root != HKEY_LOCAL_MACHINE) return ERROR_INVALID_HANDLE;
  g.openedPerfKey = path;
  if (g.perfKey != ERROR_SUCCESS) return g.perfKey;
  *key = kPerfKey;
  return ERROR_SUCCESS;
}

// Hands out `bytes` as the registry does: ERROR_MORE_DATA with the size
// needed when the buffer is too small.
LONG Deliver(const BYTE* bytes, DWORD count, BYTE* data, DWORD* size) {
  // Null data only reports the size, with success; a short buffer gets ERROR_MORE_DATA together
  // with the needed size.
  if (data == nullptr || *size < count) {
    *size = count;
    return data == nullptr ? ERROR_SUCCESS : ERROR_MORE_DATA;
  }
  std::memcpy(data, bytes, count);
  *size = count;
  return ERROR_SUCCESS;
}

// kPerfKey serves the counter names as a wide multi-string; HKEY_PERFORMANCE_DATA serves one block
// per object name.
LONG FakeRegQuery(HKEY key, const wchar_t* name, DWORD*, DWORD*, BYTE* data, DWORD* size) {
  if (key == kPerfKey) {
    if (data == nullptr && g.countersSize != ERROR_SUCCESS) return g.countersSize;
    if (data != nullptr && g.countersRead != ERROR_SUCCESS) return g.countersRead;
    return Deliver(reinterpret_cast<const BYTE*>(g.counters.data()),
                   static_cast<DWORD>(g.counters.size() * sizeof(wchar_t)), data, size);
  }
  if (key != HKEY_PERFORMANCE_DATA) return ERROR_INVALID_HANDLE;
  if (g.perfResult != ERROR_SUCCESS) return g.perfResult;
  if (g.alwaysMoreData) {
    *size += 1;
    return ERROR_MORE_DATA;
  }
  auto found = g.perfData.find(name);
  // Takes the block from g.perfData, or else the one BuildPerformanceData makes for that name.
  const std::vector<BYTE> block =
      found != g.perfData.end() ? found->second : morvale::registry::BuildPerformanceData(name);
  // Answers ERROR_MORE_DATA whenever the given size is short, even with null data, so a size-only
  // query gets no success here.
  if (*size < block.size()) {
    *size = static_cast<DWORD>(block.size());
    return ERROR_MORE_DATA;
  }
  return Deliver(block.data(), static_cast<DWORD>(block.size()), data, size);
}

LONG FakeRegClose(HKEY key) {
  // Only the performance-data key is counted.
  if (key == HKEY_PERFORMANCE_DATA) ++g.perfCloses;
  return ERROR_SUCCESS;
}

// Starts from the platform table, so calls that are not replaced keep working. The optional calls
// become null according to g's flags at the moment of this call.
EnvironmentCalls FakeCalls() {
  EnvironmentCalls calls = PlatformEnvironmentCalls();
  calls.GetModuleFileNameW = FakeModuleFileName;
  calls.GetModuleHandleW = FakeModuleHandle;
  calls.GetCurrentProcessId = FakeProcessId;
  calls.OpenProcess = FakeOpenProcess;
  calls.OpenProcessToken = FakeOpenToken;
  calls.GetTokenInformation = FakeTokenInformation;
  calls.LookupAccountSidW = FakeLookupAccount;
  calls.CloseHandle = FakeCloseHandle;
  calls.Time = FakeTime;
  calls.GetComputerNameExW = FakeComputerName;
  calls.GetVersionExA = FakeVersionEx;
  calls.GetSystemInfo = FakeSystemInfo;
  // A null entry here makes the report fall back to the older memory call.
  calls.GlobalMemoryStatusEx = g.memoryEx ? FakeMemoryEx : nullptr;
  calls.GlobalMemoryStatus = FakeMemory;
  calls.GetProcessMemoryInfo = g.processMemory ? FakeProcessMemory : nullptr;
  calls.GetDiskFreeSpaceExA = g.diskEx ? FakeDiskEx : nullptr;
  calls.GetDiskFreeSpaceA = FakeDisk;
  calls.TimeZone = FakeTimeZone;
  calls.GetFileVersionInfoSizeW = FakeVersionSize;
  calls.GetFileVersionInfoW = FakeVersionInfo;
  calls.VerQueryValueW = FakeVerQuery;
  calls.GetHostName = FakeGetHostName;
  calls.GetHostAddresses = FakeHostAddresses;
  calls.ProviderNames = FakeProviders;
  calls.CreateToolhelp32Snapshot = g.toolhelp ? FakeSnapshot : nullptr;
  calls.Process32FirstW = FakeProcessFirst;
  calls.Process32NextW = FakeProcessNext;
  calls.RegOpenKeyExW = FakeRegOpen;
  calls.RegQueryValueExW = FakeRegQuery;
  calls.RegCloseKey = FakeRegClose;
  return calls;
}

// The cpuinfo the fixture writes. The identifier line is built from the family, model and stepping
// fields, the name keeps its trailing spaces for the report to trim, and the speed comes from the
// MHz field.
constexpr char kCpuInfo[] =
    "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 85\n"
    "model name\t: Intel(R) Xeon(R) Gold 6130 CPU @ 2.10GHz   \nstepping\t: 4\n"
    "cpu MHz\t\t: 2100.000\n\n";

class EnvironmentReportTest : public morvale::testing::RegistryTest {
 protected:
  void SetUp() override {
    g = Answers{};
    g_lines.clear();
    // TZ is saved so TearDown can restore it; UTC makes the formatted start time fixed.
    const char* tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    proc_.Write("cpuinfo", kCpuInfo);
    proc_.Write("uptime", "90061.00 100.00\n");  // 1 day, 1 hour, 1 minute, 1 second
  }
  // Puts TZ back as it was, or removes it, and reloads the zone.
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // Runs `step` on a report over the fake calls and returns the lines.
  std::vector<Line> Run(const std::function<void(const ReportEnvironment&)>& step) {
    g_lines.clear();
    // calls_ is a member because the report keeps a pointer to it for its whole life.
    calls_ = FakeCalls();
    // The clock reads kStart when the report takes its start time and five seconds later for the
    // steps, so the uptime field reads 5.
    g.now = kStart;
    ReportEnvironment report(&calls_);
    g.now = kStart + 5;
    report.SetLogCallback(Capture);
    step(report);
    return g_lines;
  }
  std::vector<Line> RunAll() {
    return Run([](const ReportEnvironment& r) { r.ReportEnvironmentVersions(); });
  }

  static std::vector<std::wstring> Texts(const std::vector<Line>& lines) {
    std::vector<std::wstring> texts;
    for (const Line& line : lines) texts.push_back(line.text);
    return texts;
  }
  // Matches both the whole text and the level, which defaults to 3.
  static bool Has(const std::vector<Line>& lines, const std::wstring& text, int level = 3) {
    for (const Line& line : lines) {
      if (line.text == text && line.level == level) return true;
    }
    return false;
  }
  // Used for failure messages; each wide unit is narrowed to one char.
  static std::string Dump(const std::vector<Line>& lines) {
    std::string all;
    for (const Line& line : lines) {
      all += std::to_string(line.level) + " " + std::string(line.text.begin(), line.text.end()) + "\n";
    }
    return all;
  }
  // rfind at position 0 checks for a prefix only.
  static bool HasPrefix(const std::vector<Line>& lines, const std::wstring& prefix) {
    for (const Line& line : lines) {
      if (line.text.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // The proc files live for the duration of the test.
  morvale::testing::ScopedProcFolder proc_;
  EnvironmentCalls calls_{};
  bool hadTz_ = false;
  std::string tz_;
};

// The error text the report prints for a code.
std::wstring ErrorText(DWORD code) { return SystemErrorTextW(code).c_str(); }

TEST_F(EnvironmentReportTest, ProcessAccountAndHostLines) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::vector<std::pair<int, std::wstring>> present;
    std::vector<std::wstring> absentPrefixes;
  };
  // The uptime of 5 comes from Run's clock, and the start time is shown in UTC.
  const std::wstring loggedOn =
      L"[ENV] Current Process logged on as: HOST7\\alice, Start Time: Jan 02 2024 03:04:05, Uptime "
      L"(seconds): 5";
  // The account field is empty when any step of GetServiceInfo fails.
  const std::wstring noAccount =
      L"[ENV] Current Process logged on as: , Start Time: Jan 02 2024 03:04:05, Uptime (seconds): 5";
  // In "no program file", the module lookup fails at level 2 and GetServiceInfo returns before the
  // account steps, so both fields are empty. The account failures are level 1. When neither
  // version form answers, no host line is written.
  const Case cases[] = {
      {"everything answers", [] {},
       {{3, L"[ENV] Current Process: /opt/vex/bin/agent"},
        {3, loggedOn},
        {3, L"[ENV] Current Process id: 4242"},
        {3, L"[ENV] Computer Host Name: host7, OS Version: 6.1, Build number 7601, ServicePack Major 1, "
            L"ServicePack Minor 0"}},
       {L"GetModuleFileNameW", L"OpenProcessToken", L"GetTokenInformation", L"LookupAccountSid"}},
      {"no program file", [] { g.moduleFile = false; },
       {{2, L"GetModuleFileNameW Error: " + ErrorText(ERROR_FILE_NOT_FOUND) + L" (2)"},
        {3, L"[ENV] Current Process: "},
        {3, noAccount}},
       {}},
      {"no token", [] { g.accountFailure = 1; },
       {{1, L"OpenProcessToken Error: " + ErrorText(ERROR_ACCESS_DENIED) + L" (5)"}, {3, noAccount}},
       {}},
      {"token size 0", [] { g.accountFailure = 2; },
       {{1, L"GetTokenInformation Error: " + ErrorText(ERROR_INVALID_PARAMETER) + L" (87)"},
        {3, noAccount}},
       {}},
      {"token information fails", [] { g.accountFailure = 3; },
       {{1, L"GetTokenInformation Error: " + ErrorText(ERROR_ACCESS_DENIED) + L" (5)"}, {3, noAccount}},
       {}},
      {"account unknown", [] { g.accountFailure = 4; },
       {{1, L"LookupAccountSid Error: " + ErrorText(ERROR_NONE_MAPPED) + L" (1332)"}, {3, noAccount}},
       {}},
      {"no host name, plain version only",
       [] {
         g.hostName = false;
         g.versionForms = 1;
       },
       {{3, L"[ENV] Computer Host Name: Unknown, OS Version: 6.1, Build number 7601"}},
       {}},
      {"no version at all", [] { g.versionForms = 0; }, {}, {L"[ENV] Computer Host Name"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh answers for each case, then that case's changes.
    g = Answers{};
    c.setUp();
    const std::vector<Line> lines = RunAll();
    for (const auto& [level, text] : c.present) EXPECT_TRUE(Has(lines, text, level)) << std::string(text.begin(), text.end());
    for (const std::wstring& prefix : c.absentPrefixes) EXPECT_FALSE(HasPrefix(lines, prefix));
  }
}

TEST_F(EnvironmentReportTest, SystemInfoLinesAndTheirFallBacks) {
  {
    SCOPED_TRACE("everything answers");
    const std::vector<Line> lines = Run([](const ReportEnvironment& r) { r.ReportSystemInfo(); });
    // The exact list and order: processor values, count, memory figures, private memory, disk, up
    // time and time zone.
    EXPECT_EQ(Texts(lines),
              (std::vector<std::wstring>{
                  L"[ENV] Processor Identifier: Intel64 Family 6 Model 85 Stepping 4",
                  L"[ENV] Processor Vendor Identifier: GenuineIntel",
                  L"[ENV] Processor Name String: Intel(R) Xeon(R) Gold 6130 CPU @ 2.10GHz",
                  L"[ENV] Processor Speed: 2100",
                  L"[ENV] Number of Processors: 4",
                  L"[ENV] 37 percent of memory in use.",
                  L"[ENV] Total size of physical memory: 8388608 KB",
                  L"[ENV] Size of physical memory available: 5242880 KB",
                  L"[ENV] Size of the committed memory limit: 10485760 KB",
                  L"[ENV] Size of available memory to commit: 6291456 KB",
                  L"[ENV] Total size of the user mode portion of the virtual address space of the VEX "
                  L"process: 137438953472 KB",
                  L"[ENV] Size of unreserved and uncommitted memory in the user mode portion of the "
                  L"virtual address space of the VEX process: 137437904896 KB",
                  L"[ENV] Size of private memory of the VEX process: 3072 KB",
                  L"[ENV] Total HD bytes: 5000000000, Total free bytes = 1000000000",
                  L"[ENV] System up time: 1 days 01 hrs 01 mins 01 secs",
                  L"[ENV] Local Time Zone: UTC (GMT+00:00)",
              }));
  }
  {
    SCOPED_TRACE("older calls only");
    // These flags must be set before Run, because FakeCalls reads them there.
    g.memoryEx = false;
    g.processMemory = false;
    g.diskEx = false;
    const std::vector<Line> lines = Run([](const ReportEnvironment& r) { r.ReportSystemInfo(); });
    EXPECT_FALSE(HasPrefix(lines, L"[ENV] 37 percent"));
    EXPECT_FALSE(HasPrefix(lines, L"[ENV] Size of private memory"));
    // The older call's figures are printed padded to seven places.
    EXPECT_TRUE(Has(lines, L"[ENV] Total size of physical memory:    2048 KB"));
    EXPECT_TRUE(Has(lines,
                    L"[ENV] Size of unreserved and uncommitted memory in the user mode portion of the "
                    L"virtual address space of the VEX process: 1048576 KB"));
    // 4096-byte clusters: 3000000 and 1000000 clusters give the two byte counts.
    EXPECT_TRUE(Has(lines, L"[ENV] Total HD bytes: 12288000000, Total free bytes = 4096000000"));
  }
  {
    SCOPED_TRACE("a processor without name or speed");
    g = Answers{};
    // Without the family, model, stepping, name and MHz fields, those lines are absent, while the
    // vendor line and the rest of the step remain.
    proc_.Write("cpuinfo", "processor\t: 0\nvendor_id\t: AuthenticAMD\n\n");
    const std::vector<Line> lines = Run([](const ReportEnvironment& r) { r.ReportSystemInfo(); });
    EXPECT_TRUE(Has(lines, L"[ENV] Processor Vendor Identifier: AuthenticAMD"));
    EXPECT_FALSE(HasPrefix(lines, L"[ENV] Processor Identifier"));
    EXPECT_FALSE(HasPrefix(lines, L"[ENV] Processor Name String"));
    EXPECT_FALSE(HasPrefix(lines, L"[ENV] Processor Speed"));
    EXPECT_TRUE(HasPrefix(lines, L"[ENV] Number of Processors"));
  }
  {
    SCOPED_TRACE("no processor key: nothing else of the step");
    // An empty cpuinfo leaves no processor key, so the step's single failure line is all that is
    // written.
    proc_.Write("cpuinfo", "");
    const std::vector<Line> lines = Run([](const ReportEnvironment& r) { r.ReportSystemInfo(); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].text,
              L"[ENV] Cannot open CPU config registry key: HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0");
  }
}

TEST_F(EnvironmentReportTest, UpTimeAndTimeZoneLines) {
  struct Case {
    const char* uptime;  // <proc>/uptime; null: the query fails
    long bias;
    std::wstring daylight;
    std::wstring upLine;
    std::wstring zoneLine;
  };
  // "90061.9" drops its fraction and gives the same line as 90061. A bias of -3600 gives
  // GMT+01:00; 59 s gives 0 days 00 hrs 00 mins 59 secs; 18000 with a daylight name gives
  // GMT-05:00 and that name; "0.4" truncates to 0, which prints the "Could not" line with [0].
  const Case cases[] = {
      {"90061.9 1.0\n", -3600, L"", L"[ENV] System up time: 1 days 01 hrs 01 mins 01 secs",
       L"[ENV] Local Time Zone: UTC (GMT+01:00)"},
      {"59.0 1.0\n", 18000, L"EDT", L"[ENV] System up time: 0 days 00 hrs 00 mins 59 secs",
       L"[ENV] Local Time Zone: EDT (GMT-05:00)"},
      {"0.4 1.0\n", 19800, L"", L"[ENV] Could not get System up time information. [0]",
       L"[ENV] Local Time Zone: UTC (GMT-05:30)"},
      {nullptr, 0, L"", L"[ENV] Could not get System up time information. [-1]",
       L"[ENV] Local Time Zone: UTC (GMT+00:00)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uptime != nullptr ? c.uptime : "no data");
    g = Answers{};
    g.bias = c.bias;
    g.daylightName = c.daylight;
    if (c.uptime != nullptr) {
      proc_.Write("uptime", c.uptime);
    } else {
      // The up time comes from the performance data, so refusing the query gives -1.
      g.perfResult = ERROR_ACCESS_DENIED;
    }
    const std::vector<Line> lines = Run([](const ReportEnvironment& r) { r.ReportSystemInfo(); });
    EXPECT_TRUE(Has(lines, c.upLine));
    EXPECT_TRUE(Has(lines, c.zoneLine));
  }
}

// Blocks of performance data that do not hold together: each is read only
// as far as it holds, and says so.
TEST_F(EnvironmentReportTest, UpTimeWalkChecksEveryOffset) {
  // The failure line GetUpTimeSecs writes; one case appends the two lengths to it.
  const std::wstring failed =
      L"[ENV] Error occurred while collecting performance data from the registry for System uptime";
  // A well-formed block for object "2". Its header gives the offset of the object, and the first
  // counter definition follows the object structure.
  const std::vector<BYTE> good = morvale::registry::BuildPerformanceData(L"2");
  PERF_DATA_BLOCK header;
  std::memcpy(&header, good.data(), sizeof header);
  const std::size_t objectAt = header.HeaderLength;
  const std::size_t counterAt = objectAt + sizeof(PERF_OBJECT_TYPE);

  // Copies the good block, lets a case edit the header, the object and the first counter
  // definition, then writes them back; the raw block is passed too.
  auto with = [&](auto change) {
    std::vector<BYTE> block = good;
    PERF_DATA_BLOCK h;
    PERF_OBJECT_TYPE o;
    PERF_COUNTER_DEFINITION d;
    std::memcpy(&h, block.data(), sizeof h);
    std::memcpy(&o, block.data() + objectAt, sizeof o);
    std::memcpy(&d, block.data() + counterAt, sizeof d);
    change(h, o, d, block);
    std::memcpy(block.data(), &h, sizeof h);
    std::memcpy(block.data() + objectAt, &o, sizeof o);
    std::memcpy(block.data() + counterAt, &d, sizeof d);
    return block;
  };
  using H = PERF_DATA_BLOCK;
  using O = PERF_OBJECT_TYPE;
  using D = PERF_COUNTER_DEFINITION;
  using B = std::vector<BYTE>;
  struct Case {
    const char* name;
    std::vector<BYTE> block;
    std::int64_t seconds;
    std::wstring line;  // "" : none
  };
  // "whole" reads 90061 from the uptime file and writes no line. Each inconsistent length or
  // offset gives -1 and the failure line, and the header case adds its lengths. A missing up-time
  // counter or a PerfTime of 0 gives -1 with no line.
  const Case cases[] = {
      {"whole", good, 90061, L""},
      {"no first object", with([](H& h, O&, D&, B&) { h.HeaderLength = h.TotalByteLength; }), -1,
       failed + L" (HeaderLength = " + std::to_wstring(header.TotalByteLength) +
           L", TotalByteLength = " + std::to_wstring(header.TotalByteLength) + L")"},
      {"shorter than its header", B(good.begin(), good.begin() + 40), -1, failed},
      {"longer than returned", with([](H& h, O&, D&, B&) { h.TotalByteLength += 4096; }), -1, failed},
      {"object beyond the block", with([](H&, O& o, D&, B&) { o.TotalByteLength = 0x7FFFFFF0; }), -1,
       failed},
      {"counters beyond the object",
       with([](H&, O& o, D& d, B&) {
         // With 1000 counters, the definitions run past the object; with the first definition no
         // longer matching, the walk goes on into them.
         o.NumCounters = 1000;
         d.CounterNameTitleIndex = 1;
       }),
       -1, failed},
      {"counter of no length", with([](H&, O&, D& d, B&) { d.ByteLength = 0; }), -1, failed},
      {"value beyond the object", with([](H&, O&, D& d, B&) { d.CounterOffset = 0xFFFFFFF0; }), -1,
       failed},
      {"definitions beyond the object",
       with([](H&, O& o, D&, B&) { o.DefinitionLength = 0x7FFFFFFF; }), -1, failed},
      {"no frequency", with([](H&, O& o, D&, B&) { o.PerfFreq.QuadPart = 0; }), -1, failed},
      {"no up-time counter", with([](H&, O&, D& d, B&) { d.CounterNameTitleIndex = 1; }), -1, L""},
      {"started after the query", with([](H&, O& o, D&, B&) { o.PerfTime.QuadPart = 0; }), -1, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g = Answers{};
    // The walk asks for object "2", so the edited block replaces it.
    g.perfData[L"2"] = c.block;
    g_lines.clear();
    const EnvironmentCalls calls = FakeCalls();
    EXPECT_EQ(GetUpTimeSecs(Capture, &calls), c.seconds);
    if (c.line.empty()) {
      EXPECT_TRUE(g_lines.empty());
    } else {
      ASSERT_EQ(g_lines.size(), 1u);
      EXPECT_EQ(g_lines[0].text, c.line);
      EXPECT_EQ(g_lines[0].level, 3);
    }
    // The performance key is closed once, whatever path the walk took.
    EXPECT_EQ(g.perfCloses, 1);
  }
  // A refused query and one whose data never fits both give -1 and only the failure line.
  for (const bool moreForever : {false, true}) {
    SCOPED_TRACE(moreForever ? "always more data" : "query refused");
    g = Answers{};
    g.alwaysMoreData = moreForever;
    g.perfResult = moreForever ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    g_lines.clear();
    const EnvironmentCalls calls = FakeCalls();
    EXPECT_EQ(GetUpTimeSecs(Capture, &calls), -1);
    EXPECT_EQ(Texts(g_lines), std::vector<std::wstring>{failed});
  }
}

TEST_F(EnvironmentReportTest, NetworkAndComponentLines) {
  // There is no key for the 6.0 parser, so 4.0 is the first one tried.
  registry_.WriteRoot("HKLM",
                      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\ServiceProvider]\n"
                      "\"ProviderPath\"=\"/lib/wshtcpip.so\"\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{88d969c1-f192-11d4-a65f-0040963251e5}\\InprocServer32]\n"
                      "@=\"/lib/msxml4.so\"\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{f5078f33-c551-11d3-89b9-0000f81fe221}\\InprocServer32]\n"
                      "@=\"/lib/msxml3.so\"\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\DataAccess]\n"
                      "\"FullInstallVer\"=\"2.81.1117.0\"\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{00000507-0000-0010-8000-00AA006D2EA4}\\InprocServer32]\n"
                      "@=\"msado15\"\n");
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::vector<std::wstring> present;
    std::vector<std::wstring> absentPrefixes;
  };
  // Once 4.0 yields a version the walk stops, so no 3.0 line and no "Unable" line appear.
  const Case cases[] = {
      {"no versions anywhere", [] {},
       {L"[ENV] Unable to find TCP/IP provider (Winsock) file or read its version information",
        L"[ENV] Local machine IP Address = 192.0.2.7",
        L"[ENV] Unable to find Microsoft XML Parser Version information",
        L"[ENV] MDAC version: 2.81.1117.0", L"[ENV] Unable to find MSADO15.DLL Version information"},
       {L"[ENV] Microsoft XML Parser", L"[ENV] MSADO15.DLL: "}},
      {"versions found",
       [] {
         // 0x0A28 is 2600, so the provider reads as 5.1.2600.1.
         g.versions[L"/lib/wshtcpip.so"] = {0x00050001, 0x0A280001};
         g.versions[L"/lib/msxml4.so"] = {0x00040014, 0x00090001};
         g.versions[L"/lib/msxml3.so"] = {0x00030000, 0};
         // A loaded module's own file is asked, not the name.
         g.modules[L"msado15"] = L"/lib/msado15.so";
         g.versions[L"/lib/msado15.so"] = {0x0002001C, 0x0BB80002};
       },
       {L"[ENV] TCP/IP provider (Winsock) File Version: 5.1.2600.1 (/lib/wshtcpip.so)",
        L"[ENV] Microsoft XML Parser 4.0: /lib/msxml4.so, Version: 4.20.9.1",
        L"[ENV] MSADO15.DLL: msado15, Version: 2.28.3000.2"},
       {L"[ENV] Unable", L"[ENV] Microsoft XML Parser 3.0"}},
      {"only the oldest parser has a version", [] { g.versions[L"/lib/msxml3.so"] = {0x00030000, 0}; },
       {L"[ENV] Microsoft XML Parser 3.0: /lib/msxml3.so, Version: 3.0.0.0"}, {L"[ENV] Unable to find Microsoft XML"}},
      {"no host name", [] { g.gethostname = false; }, {L"[ENV] Unable to provide HostName "},
       {L"[ENV] Local machine IP Address", L"[ENV] HOSTINFO_ERROR"}},
      {"host not found", [] { g.addressError = WSAHOST_NOT_FOUND; },
       {L"[ENV] HOSTINFO_ERROR : " + ErrorText(WSAHOST_NOT_FOUND) + L" (11001)"},
       {L"[ENV] Local machine IP Address"}},
      {"two addresses", [] { g.addresses = {"10.0.0.1", "10.0.0.2"}; },
       {L"[ENV] Local machine IP Address = 10.0.0.1", L"[ENV] Local machine IP Address = 10.0.0.2"}, {}},
      {"providers",
       [] { g.providers = {L"SQLNCLI10", L"sqloledb", L"SQLNCLI X", L"SQLOLEDB.1", L"IBMDADB2", L"SQLNCLI"}; },
       {L"[ENV] SQLCLI provider is available: [SQLNCLI10]",
        L"[ENV] MSSQL OLEDB provider is available: [sqloledb]",
        L"[ENV] SQLCLI provider is available: [SQLNCLI]"},
       {L"[ENV] SQLCLI provider is available: [SQLNCLI X]", L"[ENV] MSSQL OLEDB provider is available: [SQLOLEDB.1]",
        L"[ENV] MSSQL OLEDB provider is available: [IBMDADB2]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g = Answers{};
    c.setUp();
    const std::vector<Line> lines = RunAll();
    for (const std::wstring& text : c.present) {
      EXPECT_TRUE(Has(lines, text)) << std::string(text.begin(), text.end()) << "\n" << Dump(lines);
    }
    for (const std::wstring& prefix : c.absentPrefixes) EXPECT_FALSE(HasPrefix(lines, prefix)) << std::string(prefix.begin(), prefix.end());
  }
  {
    // A throwing provider list writes its level-4 line, and the data-access step after it still
    // runs.
    SCOPED_TRACE("provider list raises");
    g = Answers{};
    g.providersThrow = true;
    const std::vector<Line> lines = RunAll();
    EXPECT_TRUE(Has(lines, L"Cannot get list of OLE DB providers [0]", 4));
    EXPECT_TRUE(HasPrefix(lines, L"[ENV] MDAC version"));
  }
}

// With no keys, the TCP/IP and XML steps write their "Unable" lines, while the data-access, ADO
// and Winsock steps write nothing.
TEST_F(EnvironmentReportTest, MissingComponentKeysWriteNothingOfTheirOwn) {
  const std::vector<Line> lines = RunAll();
  EXPECT_TRUE(Has(lines, L"[ENV] Unable to find TCP/IP provider (Winsock) file or read its version information"));
  EXPECT_TRUE(Has(lines, L"[ENV] Unable to find Microsoft XML Parser Version information"));
  EXPECT_FALSE(HasPrefix(lines, L"[ENV] MDAC"));
  EXPECT_FALSE(HasPrefix(lines, L"[ENV] Unable to find MSADO15"));
  EXPECT_FALSE(HasPrefix(lines, L"[ENV] Winsock2"));
}

TEST_F(EnvironmentReportTest, Winsock2CatalogueReportsItsFirst50Entries) {
  std::string reg =
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Winsock2\\Parameters]\n"
      "\"Current_NameSpace_Catalog\"=\"NameSpace_Catalog5\"\n";
  const std::string entries =
      "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Winsock2\\Parameters\\NameSpace_"
      "Catalog5\\Catalog_Entries\\";
  // Seventy entries, named with zero-padded 12-digit numbers so that name order and number order
  // agree.
  for (int i = 1; i <= 70; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%012d", i);
    reg += "[" + entries + name + "]\n";
    // Entry 3 has no library, entry 4 no display string: neither writes.
    if (i != 4) reg += "\"DisplayString\"=\"Provider " + std::to_string(i) + "\"\n";
    // Library paths start with %SystemRoot%, which is set to /win below.
    if (i != 3) reg += "\"LibraryPath\"=\"%SystemRoot%/lib" + std::to_string(i) + ".so\"\n";
  }
  registry_.WriteRoot("HKLM", reg);
  setenv("SystemRoot", "/win", 1);
  // Only entry 2 has a version.
  g.versions[L"/win/lib2.so"] = {0x00010002, 0x00030004};
  const std::vector<Line> lines =
      Run([](const ReportEnvironment& r) { r.ReportEnvironmentVersions(); });
  // Removed once the report has run, so later tests do not see it.
  unsetenv("SystemRoot");
  std::vector<std::wstring> winsock;
  for (const Line& line : lines) {
    if (line.text.rfind(L"[ENV] Winsock2 file:", 0) == 0) winsock.push_back(line.text);
  }
  // The 50 entries visited, minus entries 3 and 4, give 48 lines.
  ASSERT_EQ(winsock.size(), 48u);
  EXPECT_EQ(winsock[0], L"[ENV] Winsock2 file: Provider 1 (/win/lib1.so)");
  EXPECT_EQ(winsock[1], L"[ENV] Winsock2 file: Provider 2, Version: 1.2.3.4 (/win/lib2.so)");
  EXPECT_EQ(winsock[2], L"[ENV] Winsock2 file: Provider 5 (/win/lib5.so)");
  // The last line comes from entry 50; entries 51 to 70 are never visited.
  EXPECT_EQ(winsock.back(), L"[ENV] Winsock2 file: Provider 50 (/win/lib50.so)");
}

// The version of a path (or of a module's file) beyond 259 characters is not
// that of the file its first 259 characters name.
TEST_F(EnvironmentReportTest, VersionOfAPathTooLongIsNotThatOfItsCutName) {
  // 5 + 254 = 259 characters, the longest path that fits kPathChars with its terminator.
  const std::wstring cut = L"/lib/" + std::wstring(254, L'x');
  g.versions[cut] = {0x00010002, 0x00030004};
  calls_ = FakeCalls();
  int major = -1;
  int minor = -1;
  int build = -1;
  int revision = -1;
  // A 259-character path resolves normally.
  EXPECT_TRUE(GetFileVersionNumbers(cut.c_str(), &major, &minor, &build, &revision, nullptr, &calls_));
  EXPECT_EQ(major, 1);
  EXPECT_EQ(revision, 4);
  // The module's file is longer than 259 characters; cut to 259 it would name `cut`, which has a
  // version.
  g.modules[L"libz"] = cut + L"/libz.so";
  calls_ = FakeCalls();
  // On refusal, the outputs are zeroed.
  EXPECT_FALSE(GetModuleVersion(L"libz", &major, &minor, &build, &revision, nullptr, &calls_));
  EXPECT_EQ(major, 0);
  EXPECT_EQ(revision, 0);
  // Refused both as a plain path and with %Z% in it.
  for (const std::wstring& path : {cut + L"/libz.so", cut + L"%Z%/libz.so"}) {
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    EXPECT_FALSE(GetFileVersionNumbers(path.c_str(), &major, &minor, &build, &revision, nullptr, &calls_));
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(build, 0);
    EXPECT_EQ(revision, 0);
  }
}

TEST_F(EnvironmentReportTest, ProcessesFromTheSnapshot) {
  // Id 0 is skipped, and the rest come in snapshot order.
  g.processes = {{0, L"[System Process]"}, {4, L"init"}, {4242, L"agent"}};
  std::vector<Line> lines = Run([](const ReportEnvironment& r) { r.ReportCurrentProcesses(); });
  EXPECT_EQ(Texts(lines), (std::vector<std::wstring>{L"[ENV] Running Process: init, ID: 4",
                                                     L"[ENV] Running Process: agent, ID: 4242"}));

  // The walk throws on its second entry, after id 0 was skipped, so only the level-1 failure line
  // precedes the close line.
  g.walkThrows = true;
  g.closeThrows = true;
  lines = Run([](const ReportEnvironment& r) { r.ReportCurrentProcesses(); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, L"Failed to enumerate processes. An unknown exception occurred.");
  EXPECT_EQ(lines[0].level, 1);
  EXPECT_EQ(lines[1].text,
            L" Failed to close handle after enumerating processes. An unknown exception occurred.");
  EXPECT_EQ(lines[1].level, 1);
}

TEST_F(EnvironmentReportTest, ProcessesFromThePerformanceData) {
  // Processes 17 and 230 come from proc. The cmdline is built with an explicit length so that its
  // NULs stay in.
  proc_.Write("17/status", "Name:\tagent\nPPid:\t1\nThreads:\t3\n");
  proc_.Write("17/cmdline", std::string("/usr/sbin/agent\0-x\0", 19));
  proc_.Write("230/status", "Name:\tkworker/0:1\nPPid:\t2\nThreads:\t1\n");
  // A process block for object "230"; its first instance follows the object's definitions.
  const std::vector<BYTE> good = morvale::registry::BuildPerformanceData(L"230");
  PERF_DATA_BLOCK header;
  std::memcpy(&header, good.data(), sizeof header);
  PERF_OBJECT_TYPE object;
  std::memcpy(&object, good.data() + header.HeaderLength, sizeof object);
  const std::size_t firstInstance = header.HeaderLength + object.DefinitionLength;
  // Edits only the first instance definition.
  auto instanceWith = [&](auto change) {
    std::vector<BYTE> block = good;
    PERF_INSTANCE_DEFINITION instance;
    std::memcpy(&instance, block.data() + firstInstance, sizeof instance);
    change(instance);
    std::memcpy(block.data() + firstInstance, &instance, sizeof instance);
    return block;
  };
  // The line written for any block that cannot be read.
  const std::wstring noData = L"[ENV] Could Not Obtain Performance Data!";

  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::vector<std::wstring> lines;
  };
  // Each case expects the exact lines. Counter-name lists are built with explicit lengths to keep
  // their NULs: a list without the ID Process name gives the no-data line, and a list whose last
  // entry lacks the final terminator still matches. An instance name, instance length or zero
  // length that does not fit gives the no-data line.
  const Case cases[] = {
      {"whole", [] {},
       {L"[ENV] Running Process: agent, ID: 17", L"[ENV] Running Process: kworker/0:1, ID: 230"}},
      {"no perflib key", [] { g.perfKey = ERROR_FILE_NOT_FOUND; },
       {L"[ENV] Could not open performance registry key!"}},
      {"no counter names", [] { g.countersSize = ERROR_FILE_NOT_FOUND; },
       {L"[ENV] Could not open counter registry key!"}},
      {"counter names unreadable", [] { g.countersRead = ERROR_ACCESS_DENIED; },
       {L"[ENV] Could Not Read the counter Names!"}},
      {"no performance data", [] { g.perfResult = ERROR_ACCESS_DENIED; }, {noData}},
      {"data that never fits", [] { g.alwaysMoreData = true; },
       {L"[ENV] Could Not Allocate Performance Data!"}},
      {"not a block", [] { g.perfData[L"230"] = std::vector<BYTE>(200, 'x'); }, {noData}},
      {"counter names without the id counter",
       [] { g.counters = std::wstring(L"2\0System\0" L"230\0Process\0\0", 23); }, {noData}},
      {"names past the end of the list",
       [] { g.counters = std::wstring(L"230\0Process\0" L"784\0ID Process\0", 27); },
       {L"[ENV] Running Process: agent, ID: 17", L"[ENV] Running Process: kworker/0:1, ID: 230"}},
      {"instance name beyond the instance",
       [&] { g.perfData[L"230"] = instanceWith([](PERF_INSTANCE_DEFINITION& i) { i.NameLength = 4000; }); },
       {noData}},
      {"instance beyond the object",
       [&] { g.perfData[L"230"] = instanceWith([](PERF_INSTANCE_DEFINITION& i) { i.ByteLength = 0x7FFFFFF0; }); },
       {noData}},
      {"instance of no length",
       [&] { g.perfData[L"230"] = instanceWith([](PERF_INSTANCE_DEFINITION& i) { i.ByteLength = 0; }); },
       {noData}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g = Answers{};
    // Turning the snapshot off forces the performance-data path; this must be set before Run.
    g.toolhelp = false;
    c.setUp();
    const std::vector<Line> lines = Run([](const ReportEnvironment& r) { r.ReportCurrentProcesses(); });
    EXPECT_EQ(Texts(lines), c.lines);
    // Every case opens the same perflib path, including the one whose open is refused.
    EXPECT_EQ(g.openedPerfKey, L"software\\microsoft\\windows nt\\currentversion\\perflib\\009");
  }
}

// The block holds names in UTF-16: a character beyond U+FFFF is a pair of
// units there, and comes back as the one character.
TEST_F(EnvironmentReportTest, ProcessNamesFromThePerformanceDataKeepCharactersBeyondTheFirstPlane) {
  // Sets the ANSI code page to UTF-8 for this test; the destructor resets it with 0.
  struct Utf8CodePage {
    Utf8CodePage() { SetAnsiCodePageForTesting(CP_UTF8); }
    ~Utf8CodePage() { SetAnsiCodePageForTesting(0); }
  } utf8;
  // Process 17's name ends in a four-byte UTF-8 character, which the block carries as two UTF-16
  // units.
  proc_.Write("17/status", "Name:\tagent\xF0\x9F\x98\x80\nPPid:\t1\nThreads:\t3\n");
  g.toolhelp = false;
  const std::vector<Line> lines = Run([](const ReportEnvironment& r) { r.ReportCurrentProcesses(); });
  EXPECT_EQ(Texts(lines), (std::vector<std::wstring>{L"[ENV] Running Process: agent\U0001F600, ID: 17"}));
}

// The counter names are matched as the English names they are, whatever
// the locale: in a Turkish one, "ID Process" and "id process" differ for
// the C library's case-blind comparison ('I' folds to a dotless i).
TEST_F(EnvironmentReportTest, CounterNamesOfThePerformanceDataMatchWhateverTheLocale) {
  const BuiltLocale turkish("tr_TR.UTF-8", "tr_TR", "UTF-8");
  const ScopedLocale ctype(turkish, LC_CTYPE, "tr_TR.UTF-8");
  // The test fails here if the locale cannot be built and set.
  ASSERT_TRUE(ctype.set()) << "no tr_TR.UTF-8 locale could be made and set";
  proc_.Write("17/status", "Name:\tagent\nPPid:\t1\nThreads:\t3\n");
  g.toolhelp = false;
  const std::vector<Line> lines = Run([](const ReportEnvironment& r) { r.ReportCurrentProcesses(); });
  EXPECT_EQ(Texts(lines), (std::vector<std::wstring>{L"[ENV] Running Process: agent, ID: 17"}));
}

TEST_F(EnvironmentReportTest, WithoutCallbackNothingIsWrittenAndEveryStepRuns) {
  calls_ = FakeCalls();
  ReportEnvironment report(&calls_);
  // With no callback, no line is written, yet every step still runs.
  report.SetLogCallback(nullptr);
  // Reset after the constructor's clock call, so the count covers only the report's own calls.
  g.calls = 0;
  report.ReportEnvironmentVersions();
  EXPECT_TRUE(g_lines.empty());
  // The program file and the clock were still asked.
  EXPECT_GE(g.calls, 2);
  // The up-time walk closes the performance key once; the process list comes from the snapshot.
  EXPECT_EQ(g.perfCloses, 1);
}

TEST(ExpandFilePath, ResultsAndRefusals) {
  // The variable that the expansion cases refer to.
  setenv("MORVALE_EXPAND_TEST", "/var/lib", 1);
  struct Case {
    const wchar_t* in;
    int size;
    bool result;
    std::wstring out;
  };
  // Relative paths resolve against the current directory, with "." and ".." removed.
  const std::wstring cwd = std::filesystem::current_path().wstring();
  const std::wstring longPath = L"/lib/" + std::wstring(254, L'x') + L"/libz.so";
  const std::wstring longExpanded = L"%MORVALE_EXPAND_TEST%" + longPath;
  // A size of 0 returns false and leaves the output untouched ("unchanged"); any other refusal,
  // including a null or empty input, writes an empty string.
  const Case cases[] = {
      {L"/etc/hosts", 260, true, L"/etc/hosts"},
      {L"%MORVALE_EXPAND_TEST%/x.so", 260, true, L"/var/lib/x.so"},
      {L"%NOT_SET_ANYWHERE%/x", 260, true, L"%NOT_SET_ANYWHERE%/x"},
      {L"./lib/../x.so", 260, true, cwd + L"/x.so"},
      {L"", 260, false, L""},
      {nullptr, 260, false, L""},
      {L"/etc/hosts", 0, false, L"unchanged"},
      // What does not fit is refused, not cut or left unwritten.
      {L"/etc/hosts", 5, false, L""},
      {L"./x.so", 3, false, L""},
      // A path beyond 259 characters is refused, not cut to another file.
      {longPath.c_str(), 512, false, L""},
      {longExpanded.c_str(), 512, false, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in != nullptr ? std::string(c.in, c.in + std::wcslen(c.in)) : "null");
    wchar_t out[512];
    // A sentinel that shows whether the output was written at all.
    std::wcscpy(out, L"unchanged");
    EXPECT_EQ(ExpandFilePath(c.in, out, c.size), c.result);
    EXPECT_EQ(std::wstring(out), c.out);
  }
  // A null output buffer is refused.
  EXPECT_FALSE(ExpandFilePath(L"/etc/hosts", nullptr, 260));
  unsetenv("MORVALE_EXPAND_TEST");
}

TEST(SystemErrorText, TextsWithoutLineEnds) {
  // Code 0 has no text, and c_str then gives an empty string; an unknown code also has no text.
  const SystemErrorTextW none(0);
  EXPECT_EQ(none.text(), nullptr);
  EXPECT_STREQ(none.c_str(), L"");
  const SystemErrorTextW access(ERROR_ACCESS_DENIED);
  ASSERT_NE(access.text(), nullptr);
  EXPECT_STREQ(access.text(), L"Permission denied");
  const SystemErrorTextA narrow(ERROR_FILE_NOT_FOUND);
  EXPECT_STREQ(narrow.c_str(), "No such file or directory");
  const SystemErrorTextW unknown(0x7FFF1234);
  EXPECT_EQ(unknown.text(), nullptr);
}

// One run on this machine, through the platform's own calls.
TEST(EnvironmentReportOnThisMachine, DescribesTheProcessAndTheMachine) {
  g_lines.clear();
  // Built with the default calls, so the platform's own table is used.
  ReportEnvironment report;
  report.SetLogCallback(Capture);
  report.ReportEnvironmentVersions();
  std::vector<std::wstring> texts;
  for (const Line& line : g_lines) texts.push_back(line.text);
  auto has = [&](const std::wstring& prefix) {
    for (const std::wstring& text : texts) {
      if (text.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  char self[4096] = {};
  // readlink does not terminate its result; the array is zeroed and one byte is kept back.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  EXPECT_TRUE(has(L"[ENV] Current Process: " + std::wstring(self, self + std::strlen(self))));
  EXPECT_TRUE(has(L"[ENV] Current Process logged on as: "));
  EXPECT_TRUE(has(L"[ENV] Current Process id: " + std::to_wstring(getpid())));
  EXPECT_TRUE(has(L"[ENV] Computer Host Name: "));
  EXPECT_TRUE(has(L"[ENV] Number of Processors: "));
  EXPECT_TRUE(has(L"[ENV] Total size of physical memory: "));
  EXPECT_TRUE(has(L"[ENV] Size of private memory of the VEX process: "));
  EXPECT_TRUE(has(L"[ENV] Total HD bytes: "));
  EXPECT_TRUE(has(L"[ENV] System up time: "));
  EXPECT_TRUE(has(L"[ENV] Local Time Zone: "));
  EXPECT_TRUE(has(L"[ENV] Unable to find TCP/IP provider (Winsock) file or read its version information"));
  EXPECT_TRUE(has(L"[ENV] Unable to find Microsoft XML Parser Version information"));
  EXPECT_TRUE(has(L"[ENV] Running Process: "));
  // The running binary's name depends on which test target was built.
  EXPECT_TRUE(has(L"[ENV] Running Process: environment_report_tests, ID: " + std::to_wstring(getpid())) ||
              has(L"[ENV] Running Process: diagnostics_tests, ID: " + std::to_wstring(getpid())));
  // Every line stays under 512 characters, within the 511-character formatting limit, and every
  // line carries an operation name.
  for (const Line& line : g_lines) {
    EXPECT_LT(line.text.size(), 512u);
    EXPECT_FALSE(line.operation.empty());
  }
}

}  // namespace

namespace {

// A host of the library starts the logger with a debug file: the file
// opens with the report, written by the logger's own thread through its
// own queue. A queue of one record cannot hold the report; the lines are
// still all queued (the logger thread never waits on its own queue) and
// reach the file.
TEST(EnvironmentReportInDebugFile, NewFileOpensWithTheReportThroughATinyQueue) {
  TempFolder dir;
  DebugLogSettings settings;
  settings.debugFilePath = Wide(dir / "trace.txt");
  settings.DebugLogLevel = 3;
  settings.EventLogEnabled = false;
  settings.SysLogEnabled = false;
  // A queue of one record, far smaller than the report.
  settings.maxQueueLength = 1;
  DebugLogOutputs outputs;
  outputs[static_cast<int>(LogSlot::kDebugFile)] = std::make_unique<DebugFileOutput>();
  // Makes each new debug file start with the report.
  InstallEnvironmentReport();
  DebugLogger& logger = GetDebugLogger();
  ASSERT_TRUE(logger.Configure(settings, std::move(outputs)));
  ASSERT_TRUE(logger.Start());
  // Polls the file until the last step's process line appears.
  const bool written = WaitFor([&] {
    return ReadBytes(dir / "trace.txt").find("[ENV] Running Process: ") != std::string::npos;
  });
  // Stops the logger, detaches the report writer and reconfigures with empty settings, so later
  // tests start with no file and no report.
  logger.Stop();
  SetEnvironmentReportWriter(nullptr);
  logger.Configure(DebugLogSettings{}, DebugLogOutputs{});
  ASSERT_TRUE(written);

  const std::string file = ReadBytes(dir / "trace.txt");
  const std::size_t date = file.find("Current Date: ");
  const std::size_t process = file.find("[ENV] Current Process: ");
  const std::size_t system = file.find("[ENV] Number of Processors: ");
  const std::size_t zone = file.find("[ENV] Local Time Zone: ");
  ASSERT_NE(date, std::string::npos);
  ASSERT_NE(process, std::string::npos);
  // The date header comes first, then the report in its step order.
  EXPECT_LT(date, process);
  EXPECT_LT(process, system);
  EXPECT_LT(system, zone);
  // The overflow marker shows that the queue did overflow, yet every report line still arrived.
  EXPECT_NE(file.find("DebugLog_Max_Event_Queue_Exceeded"), std::string::npos);
}

}  // namespace
