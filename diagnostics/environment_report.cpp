/*
 * Gathers facts about the running process and the machine through the EnvironmentCalls table and
 * the registry, and writes each fact as a line through the report's callback.
 * ReportEnvironmentVersions runs the steps in a fixed order; each step reads its own keys or
 * calls, formats its lines with Line and lets the next step run whether or not it found anything.
 * The steps share only three things: the callback, the call table and the start time taken when
 * the object is built. Several Registry objects live in inner blocks so that they end before the
 * next key is built, and file versions come from GetModuleVersion.
 */
#include "diagnostics/environment_report.h"

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>

#include "foundation/registry.h"
#include "foundation/string_util.h"
#include "platform/win32/error.h"
#include "foundation/string_conversion.h"
#include "platform/win32/codepage.h"

namespace {

// Path buffers in characters: at most 259 characters plus the terminator.
constexpr int kPathChars = 260;

// Operation names handed to the callback with each line, one for each area of the report.
constexpr char kVersions[] = "ReportEnvironment::ReportEnvironmentVersions";
constexpr char kServiceInfo[] = "ReportEnvironment::GetServiceInfo";
constexpr char kSystemInfo[] = "ReportEnvironment::ReportSystemInfo";
constexpr char kMemoryInfo[] = "ReportEnvironment::ReportSystemMemoryInfo";
constexpr char kProcesses[] = "ReportEnvironment::ReportCurrentProcesses";

// Keys read by the steps; the Winsock 2 path is also the prefix from which the catalogue's entry
// path is built.
constexpr char kProcessorKey[] = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr char kTcpIpProviderKey[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\ServiceProvider";
constexpr char kWinsock2Key[] = "SYSTEM\\CurrentControlSet\\Services\\Winsock2\\Parameters";
// Cap on the catalogue walk: with more subkeys than this, only the first 50 indices are visited.
constexpr DWORD kCatalogEntries = 50;

// Pairs a class-registration key with the name printed for that parser.
struct XmlParser {
  const char* key;
  const wchar_t* name;
};
// Tried in this order, and the first one that yields a version ends the walk, so the newest parser
// is listed first.
constexpr XmlParser kXmlParsers[] = {
    {"SOFTWARE\\Classes\\CLSID\\{88d96a06-f192-11d4-a65f-0040963251e5}\\InprocServer32",
     L"Microsoft XML Parser 6.0"},
    {"SOFTWARE\\Classes\\CLSID\\{88d969c1-f192-11d4-a65f-0040963251e5}\\InprocServer32",
     L"Microsoft XML Parser 4.0"},
    {"SOFTWARE\\Classes\\CLSID\\{f5078f33-c551-11d3-89b9-0000f81fe221}\\InprocServer32",
     L"Microsoft XML Parser 3.0"},
};
constexpr char kDataAccessKey[] = "SOFTWARE\\Microsoft\\DataAccess";
constexpr char kAdoKey[] =
    "SOFTWARE\\Classes\\CLSID\\{00000507-0000-0010-8000-00AA006D2EA4}\\InprocServer32";

// Converts with the ANSI code page; used for key paths in messages and for host addresses.
std::wstring Wide(const char* text) { return ConvertToWideString(text, CP_ACP); }

// A value of a key of HKEY_LOCAL_MACHINE; false (and `out` empty) when the
// key or the value is missing.
bool ReadText(Registry& key, const wchar_t* name, wchar_t* out, unsigned size) {
  // Cleared both before and after the read, so a failed read never leaves partial text, and the
  // XML and ADO steps may pass `out` on even when the read failed.
  out[0] = 0;
  if (!key.GetStringW(name, out, size)) {
    out[0] = 0;
    return false;
  }
  return true;
}

}  // namespace

// startTime_ comes from the call table's clock at construction. ReportProcess later prints the
// seconds elapsed since then, so a report built long before it runs shows that gap.
ReportEnvironment::ReportEnvironment(const EnvironmentCalls* calls)
    : logCallback_(ReportEnvironmentLine),
      calls_(calls != nullptr ? calls : &PlatformEnvironmentCalls()) {
  startTime_ = static_cast<std::int64_t>(calls_->Time(nullptr));
}

ReportEnvironment::~ReportEnvironment() = default;

// Forwards the variable arguments as a va_list to ReportLineV with this report's callback; va_end
// must run on every path after va_start.
void ReportEnvironment::Line(int level, const char* operation, int sourceLine, const wchar_t* format,
                             ...) const {
  va_list args;
  va_start(args, format);
  ReportLineV(logCallback_, level, operation, sourceLine, format, args);
  va_end(args);
}

// Steps run in the order the header lists; a step that writes nothing does not stop the later
// ones.
void ReportEnvironment::ReportEnvironmentVersions() const {
  try {
    ReportProcess();
    ReportHostAndSystem();
    ReportSystemInfo();
    ReportTcpIpProvider();
    ReportIpAddresses();
    ReportWinsock2Catalog();
    ReportXmlParser();
    ReportProviders();
    ReportDataAccess();
    ReportCurrentProcesses();
  } catch (...) {
    // Every step catches what it raises; this is the report's own edge.
  }
}

// Both outputs are cleared first, so after an early return the ones not reached stay empty.
void ReportEnvironment::GetServiceInfo(std::wstring& modulePath, std::wstring& account) const {
  modulePath.clear();
  account.clear();
  wchar_t path[kPathChars] = {};
  if (Calls().GetModuleFileNameW(nullptr, path, kPathChars) == 0) {
    SystemErrorTextW error(GetLastError());
    Line(2, kServiceInfo, __LINE__, L"GetModuleFileNameW Error: %s (%d)", error.c_str(),
         static_cast<int>(error.code()));
    return;
  }
  // Forces a terminator, because a name that does not fit may fill the buffer without one.
  path[kPathChars - 1] = 0;
  modulePath = path;

  HANDLE token = nullptr;
  if (!Calls().OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    SystemErrorTextW error(GetLastError());
    Line(1, kServiceInfo, __LINE__, L"OpenProcessToken Error: %s (%d)", error.c_str(),
         static_cast<int>(error.code()));
    return;
  }
  // Closes the token on every return below, including the allocation and lookup failures.
  struct TokenCloser {
    const EnvironmentCalls& calls;
    HANDLE token;
    ~TokenCloser() { calls.CloseHandle(token); }
  } closer{Calls(), token};

  // The caller's source line is passed in, so each failure point reports its own line.
  auto tokenError = [this](int sourceLine) {
    SystemErrorTextW error(GetLastError());
    Line(1, kServiceInfo, sourceLine, L"GetTokenInformation Error: %s (%d)", error.c_str(),
         static_cast<int>(error.code()));
  };
  // The first call has no buffer and only asks for the size, so its failure is expected; only a
  // zero size counts as an error.
  DWORD size = 0;
  Calls().GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) {
    tokenError(__LINE__);
    return;
  }
  // nothrow makes a failed allocation return null instead of throwing, which gives its own line.
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]);
  if (buffer == nullptr) {
    Line(1, kServiceInfo, __LINE__, L"Cannot allocate buffer for token information");
    return;
  }
  // The answer must hold the structure it is read as.
  if (!Calls().GetTokenInformation(token, TokenUser, buffer.get(), size, &size) ||
      size < sizeof(TOKEN_USER)) {
    tokenError(__LINE__);
    return;
  }
  // The structure is copied out rather than read through a cast pointer, so the byte buffer's
  // alignment does not matter. user.User.Sid still points into `buffer`, which lives until the
  // method ends, past the lookup.
  TOKEN_USER user;
  std::memcpy(&user, buffer.get(), sizeof user);
  wchar_t name[1024] = {};
  wchar_t domain[1024] = {};
  // Sizes are in characters and match the arrays.
  DWORD nameSize = 1024;
  DWORD domainSize = 1024;
  SID_NAME_USE use;
  if (!Calls().LookupAccountSidW(nullptr, user.User.Sid, name, &nameSize, domain, &domainSize, &use)) {
    SystemErrorTextW error(GetLastError());
    Line(1, kServiceInfo, __LINE__, L"LookupAccountSid Error: %s (%d)", error.c_str(),
         static_cast<int>(error.code()));
    return;
  }
  // Forced terminators, in case the lookup filled a buffer to its end.
  name[1023] = 0;
  domain[1023] = 0;
  // Builds "domain\name"; for example, domain "HOST7" and name "svc" give "HOST7\svc".
  account.append(domain).append(L"\\").append(name);
}

void ReportEnvironment::ReportProcess() const {
  std::wstring modulePath;
  std::wstring account;
  GetServiceInfo(modulePath, account);
  Line(3, kVersions, __LINE__, L"[ENV] Current Process: %s", modulePath.c_str());

  // The start time is stored as int64 and converted back to time_t for the calendar and difference
  // functions.
  const std::time_t start = static_cast<std::time_t>(startTime_);
  wchar_t startText[128] = {};
  std::tm local{};
  // If the conversion fails, startText stays empty and the line shows no time. The limit of 127
  // leaves room for the terminator.
  if (localtime_r(&start, &local) != nullptr) {
    std::wcsftime(startText, 127, L"%b %d %Y %H:%M:%S", &local);
  }
  // Counts seconds since the object was built, not since the process started; %.f prints no
  // decimals, so 5.0 prints as 5.
  const double uptime = std::difftime(Calls().Time(nullptr), start);
  Line(3, kVersions, __LINE__,
       L"[ENV] Current Process logged on as: %s, Start Time: %s, Uptime (seconds): %.f",
       account.c_str(), startText, uptime);
  Line(3, kVersions, __LINE__, L"[ENV] Current Process id: %d",
       static_cast<int>(Calls().GetCurrentProcessId()));
}

void ReportEnvironment::ReportHostAndSystem() const {
  wchar_t host[256] = {};
  // 255 keeps the last element free for the terminator that is forced below.
  DWORD hostSize = 255;
  if (!Calls().GetComputerNameExW(ComputerNameDnsHostname, host, &hostSize)) {
    // A failed lookup writes a placeholder, so the host field of the line is never empty.
    std::wcscpy(host, L"Unknown");
  }
  host[255] = 0;
  OSVERSIONINFOEXA extended{};
  extended.dwOSVersionInfoSize = sizeof extended;
  // The extended structure is tried first, and the call tells the two forms apart by the size
  // field. If it is refused, the plain structure is tried; if both fail, no host line is written
  // at all.
  if (Calls().GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&extended))) {
    Line(3, kVersions, __LINE__,
         L"[ENV] Computer Host Name: %s, OS Version: %d.%d, Build number %d, ServicePack Major %d, "
         L"ServicePack Minor %d",
         host, static_cast<int>(extended.dwMajorVersion), static_cast<int>(extended.dwMinorVersion),
         static_cast<int>(extended.dwBuildNumber), static_cast<int>(extended.wServicePackMajor),
         static_cast<int>(extended.wServicePackMinor));
    return;
  }
  OSVERSIONINFOA plain{};
  plain.dwOSVersionInfoSize = sizeof plain;
  if (Calls().GetVersionExA(&plain)) {
    Line(3, kVersions, __LINE__, L"[ENV] Computer Host Name: %s, OS Version: %d.%d, Build number %d",
         host, static_cast<int>(plain.dwMajorVersion), static_cast<int>(plain.dwMinorVersion),
         static_cast<int>(plain.dwBuildNumber));
  }
}

void ReportEnvironment::ReportSystemInfo() const {
  // If the processor key cannot be opened, the step returns before the processor count, memory,
  // disk, up time and time zone, so one level-1 line is all it writes.
  Registry processor(kProcessorKey, false, false);
  if (!processor.Open(false)) {
    Line(1, kSystemInfo, __LINE__, L"[ENV] Cannot open CPU config registry key: %s",
         Wide(kProcessorKey).c_str());
    return;
  }
  // Each read resets `text`, so a missing value drops only its own line.
  wchar_t text[100];
  if (ReadText(processor, L"Identifier", text, 100)) {
    Line(3, kSystemInfo, __LINE__, L"[ENV] Processor Identifier: %s", text);
  }
  if (ReadText(processor, L"VendorIdentifier", text, 100)) {
    Line(3, kSystemInfo, __LINE__, L"[ENV] Processor Vendor Identifier: %s", text);
  }
  if (ReadText(processor, L"ProcessorNameString", text, 100)) {
    // Trims spaces and tabs around the name, which the stored value may carry as padding.
    const std::wstring name = TrimWideString(text, L" \t");
    Line(3, kSystemInfo, __LINE__, L"[ENV] Processor Name String: %s", name.c_str());
  }
  DWORD mhz = 0;
  if (processor.GetDWORDW(L"~MHz", &mhz)) {
    Line(3, kSystemInfo, __LINE__, L"[ENV] Processor Speed: %d", static_cast<int>(mhz));
  }
  processor.Close();

  SYSTEM_INFO system{};
  Calls().GetSystemInfo(&system);
  Line(3, kSystemInfo, __LINE__, L"[ENV] Number of Processors: %d",
       static_cast<int>(system.dwNumberOfProcessors));

  ReportSystemMemoryInfo();
  ReportDisk();

  // GetUpTimeSecs writes its own error lines through the same callback.
  const std::int64_t up = GetUpTimeSecs(logCallback_, calls_);
  // Only a positive count prints the up time; 0 (less than a second, truncated) and -1 both give
  // the "Could not" line with the value in brackets.
  if (up > 0) {
    // Worked: 90061 s gives 1 day with 3661 s left, 3661/3600 = 1 hour, 3661/60 = 61, and 61 % 60
    // = 1 minute, 3661 % 60 = 1 second.
    const std::int64_t rest = up % 86400;
    Line(3, kSystemInfo, __LINE__, L"[ENV] System up time: %d days %02d hrs %02d mins %02d secs",
         static_cast<int>(up / 86400), static_cast<int>(rest / 3600),
         static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  } else {
    Line(3, kSystemInfo, __LINE__, L"[ENV] Could not get System up time information. [%I64d]", up);
  }
  ReportTimeZone();
}

void ReportEnvironment::ReportDisk() const {
  // When the newer call exists, it alone is used; if it fails, nothing is written and there is no
  // fallback.
  if (Calls().GetDiskFreeSpaceExA != nullptr) {
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    ULARGE_INTEGER free{};
    if (Calls().GetDiskFreeSpaceExA(nullptr, &available, &total, &free)) {
      Line(3, kSystemInfo, __LINE__, L"[ENV] Total HD bytes: %I64d, Total free bytes = %I64d",
           static_cast<std::int64_t>(total.QuadPart), static_cast<std::int64_t>(free.QuadPart));
    }
    return;
  }
  DWORD sectorsPerCluster = 0;
  DWORD bytesPerSector = 0;
  DWORD freeClusters = 0;
  DWORD totalClusters = 0;
  if (Calls().GetDiskFreeSpaceA(nullptr, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                                &totalClusters)) {
    // Cluster size and products are computed in 64 bits: 8 sectors × 512 bytes = 4096, and ×
    // 3000000 clusters = 12288000000, which is beyond 32 bits.
    const std::int64_t cluster = static_cast<std::int64_t>(sectorsPerCluster) * bytesPerSector;
    Line(3, kSystemInfo, __LINE__, L"[ENV] Total HD bytes: %I64d, Total free bytes = %I64d",
         static_cast<std::int64_t>(totalClusters) * cluster,
         static_cast<std::int64_t>(freeClusters) * cluster);
  }
}

void ReportEnvironment::ReportTimeZone() const {
  std::wstring daylightName;
  std::wstring standardName;
  long bias = 0;
  Calls().TimeZone(&daylightName, &standardName, &bias);
  // The daylight name is used when it is non-empty; otherwise the standard name is used.
  const std::wstring& name = !daylightName.empty() ? daylightName : standardName;
  // The bias is in seconds and a positive bias prints as "GMT-": 19800 gives 5 hours and 19800/60
  // % 60 = 30 minutes, so "GMT-05:30"; -3600 gives "GMT+01:00".
  const long magnitude = bias < 0 ? -bias : bias;
  Line(3, kSystemInfo, __LINE__, L"[ENV] Local Time Zone: %s (GMT%s%02d:%02d)", name.c_str(),
       bias > 0 ? L"-" : L"+", static_cast<int>(magnitude / 3600),
       static_cast<int>(magnitude / 60 % 60));
}

void ReportEnvironment::ReportSystemMemoryInfo() const {
  constexpr std::uint64_t kKb = 1024;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  // The extended status is used only when the call exists and succeeds; otherwise the older call
  // fills the same lines as fixed-width values.
  if (Calls().GlobalMemoryStatusEx != nullptr && Calls().GlobalMemoryStatusEx(&status)) {
    Line(3, kMemoryInfo, __LINE__, L"[ENV] %ld percent of memory in use.", status.dwMemoryLoad);
    Line(3, kMemoryInfo, __LINE__, L"[ENV] Total size of physical memory: %I64d KB",
         static_cast<std::int64_t>(status.ullTotalPhys / kKb));
    Line(3, kMemoryInfo, __LINE__, L"[ENV] Size of physical memory available: %I64d KB",
         static_cast<std::int64_t>(status.ullAvailPhys / kKb));
    Line(3, kMemoryInfo, __LINE__, L"[ENV] Size of the committed memory limit: %I64d KB",
         static_cast<std::int64_t>(status.ullTotalPageFile / kKb));
    Line(3, kMemoryInfo, __LINE__, L"[ENV] Size of available memory to commit: %I64d KB",
         static_cast<std::int64_t>(status.ullAvailPageFile / kKb));
    Line(3, kMemoryInfo, __LINE__,
         L"[ENV] Total size of the user mode portion of the virtual address space of the VEX "
         L"process: %I64d KB",
         static_cast<std::int64_t>(status.ullTotalVirtual / kKb));
    Line(3, kMemoryInfo, __LINE__,
         L"[ENV] Size of unreserved and uncommitted memory in the user mode portion of the virtual "
         L"address space of the VEX process: %I64d KB",
         static_cast<std::int64_t>(status.ullAvailVirtual / kKb));
  } else {
    MEMORYSTATUS plain{};
    Calls().GlobalMemoryStatus(&plain);
    // The 32-bit counts of the older call; a count beyond them shows as the
    // largest.
    auto kb = [](SIZE_T bytes) {
      const std::uint64_t value = static_cast<std::uint64_t>(bytes) / kKb;
      return static_cast<LONG>(value > 0x7FFFFFFF ? 0x7FFFFFFF : value);
    };
    // %7ld pads to seven places, so 2048 KB prints as "   2048".
    Line(3, kMemoryInfo, __LINE__, L"[ENV] Total size of physical memory: %7ld KB", kb(plain.dwTotalPhys));
    Line(3, kMemoryInfo, __LINE__, L"[ENV] Size of physical memory available: %7ld KB",
         kb(plain.dwAvailPhys));
    Line(3, kMemoryInfo, __LINE__, L"[ENV] Size of the committed memory limit: %7ld KB",
         kb(plain.dwTotalPageFile));
    Line(3, kMemoryInfo, __LINE__, L"[ENV] Size of available memory to commit: %7ld KB",
         kb(plain.dwAvailPageFile));
    Line(3, kMemoryInfo, __LINE__,
         L"[ENV] Total size of the user mode portion of the virtual address space of the VEX "
         L"process: %7ld KB",
         kb(plain.dwTotalVirtual));
    Line(3, kMemoryInfo, __LINE__,
         L"[ENV] Size of unreserved and uncommitted memory in the user mode portion of the virtual "
         L"address space of the VEX process: %7ld KB",
         kb(plain.dwAvailVirtual));
  }

  // Private usage needs the extended counters; without this call the step ends after the
  // system-wide figures.
  if (Calls().GetProcessMemoryInfo == nullptr) return;
  // Opens its own process by id and closes that handle once the counters are read, on success and
  // on failure.
  HANDLE process = Calls().OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                       Calls().GetCurrentProcessId());
  if (process == nullptr) return;
  PROCESS_MEMORY_COUNTERS_EX counters{};
  // Both cb and the size argument name the extended structure, which the call fills through the
  // base pointer type.
  counters.cb = sizeof counters;
  if (Calls().GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                   sizeof counters)) {
    Line(3, kMemoryInfo, __LINE__, L"[ENV] Size of private memory of the VEX process: %I64d KB",
         static_cast<std::int64_t>(counters.PrivateUsage / kKb));
  }
  Calls().CloseHandle(process);
}

void ReportEnvironment::ReportTcpIpProvider() const {
  Registry key(kTcpIpProviderKey, false, false);
  wchar_t path[kPathChars] = {};
  int major = 0, minor = 0, build = 0, revision = 0;
  // Any failing link (key, value or version) falls through to the same "Unable" line.
  if (key.Open(false) && ReadText(key, L"ProviderPath", path, kPathChars) &&
      GetModuleVersion(path, &major, &minor, &build, &revision, logCallback_, calls_)) {
    Line(3, kVersions, __LINE__, L"[ENV] TCP/IP provider (Winsock) File Version: %d.%d.%d.%d (%s)",
         major, minor, build, revision, path);
    return;
  }
  Line(3, kVersions, __LINE__,
       L"[ENV] Unable to find TCP/IP provider (Winsock) file or read its version information");
}

void ReportEnvironment::ReportIpAddresses() const {
  char host[256] = {};
  // A nonzero return is a failure; asking for 255 keeps the buffer's last character a terminator.
  if (Calls().GetHostName(host, 255) != 0) {
    Line(3, kVersions, __LINE__, L"[ENV] Unable to provide HostName ");
    return;
  }
  std::vector<std::string> addresses;
  // The error code is read right after the failure, before any other call can change it.
  if (!Calls().GetHostAddresses(host, &addresses)) {
    SystemErrorTextW error(GetLastError());
    Line(3, kVersions, __LINE__, L"[ENV] HOSTINFO_ERROR : %s (%d)", error.c_str(),
         static_cast<int>(error.code()));
    return;
  }
  for (const std::string& address : addresses) {
    Line(3, kVersions, __LINE__, L"[ENV] Local machine IP Address = %s", Wide(address.c_str()).c_str());
  }
}

void ReportEnvironment::ReportWinsock2Catalog() const {
  wchar_t catalog[256] = {};
  {
    // The inner block ends the parameters key before the catalogue key is built.
    Registry parameters(kWinsock2Key, false, false);
    if (!parameters.Open(false) || !ReadText(parameters, L"Current_NameSpace_Catalog", catalog, 256)) {
      return;
    }
  }
  // For example, a catalogue named "NameSpace_Catalog5" gives
  // "...\Winsock2\Parameters\NameSpace_Catalog5\Catalog_Entries".
  const std::wstring entriesPath = Wide(kWinsock2Key) + L"\\" + catalog + L"\\Catalog_Entries";
  Registry entries(entriesPath.c_str(), false, false);
  DWORD count = 0;
  if (!entries.Open(false) || !entries.GetSubKeyCount(&count)) return;
  // For example, 70 subkeys are cut to indices 0 to 49.
  if (count > kCatalogEntries) count = kCatalogEntries;
  for (DWORD i = 0; i < count; ++i) {
    wchar_t entryPath[512] = {};
    // An index whose name cannot be read is skipped, and later indices are still tried.
    if (!entries.EnumSubKeyW(i, entryPath, 512, nullptr, 0)) continue;
    Registry entry(entryPath, false, false);
    wchar_t display[kPathChars];
    wchar_t library[kPathChars];
    // An entry that lacks either value is skipped entirely and writes no line.
    if (!entry.Open(false) || !ReadText(entry, L"DisplayString", display, kPathChars) ||
        !ReadText(entry, L"LibraryPath", library, kPathChars)) {
      continue;
    }
    wchar_t expanded[kPathChars] = {};
    // Expands variables such as %SystemRoot% in the stored library path before asking for its
    // version; the line shows the expanded path.
    ExpandFilePath(library, expanded, kPathChars, calls_);
    int major = 0, minor = 0, build = 0, revision = 0;
    // Without a version, the entry still gets its line, without the version part.
    if (GetModuleVersion(expanded, &major, &minor, &build, &revision, logCallback_, calls_)) {
      Line(3, kVersions, __LINE__, L"[ENV] Winsock2 file: %s, Version: %d.%d.%d.%d (%s)", display,
           major, minor, build, revision, expanded);
    } else {
      Line(3, kVersions, __LINE__, L"[ENV] Winsock2 file: %s (%s)", display, expanded);
    }
  }
}

void ReportEnvironment::ReportXmlParser() const {
  for (const XmlParser& parser : kXmlParsers) {
    // `path` is reset for each parser, so a failed read leaves it empty instead of holding an
    // earlier key's text.
    wchar_t path[kPathChars] = {};
    {
      Registry key(parser.key, false, false);
      if (!key.Open(false)) continue;
      // Reads the key's default value; if the read fails, GetModuleVersion is asked about an empty
      // path.
      ReadText(key, L"", path, kPathChars);
    }
    int major = 0, minor = 0, build = 0, revision = 0;
    if (GetModuleVersion(path, &major, &minor, &build, &revision, logCallback_, calls_)) {
      Line(3, kVersions, __LINE__, L"[ENV] %s: %s, Version: %d.%d.%d.%d", parser.name, path, major,
           minor, build, revision);
      // Returning here skips the "Unable" line and the older parsers.
      return;
    }
  }
  Line(3, kVersions, __LINE__, L"[ENV] Unable to find Microsoft XML Parser Version information");
}

void ReportEnvironment::ReportProviders() const {
  std::vector<std::wstring> names;
  try {
    // The provider list may throw; then `names` stays empty and only the level-4 line appears.
    names = Calls().ProviderNames();
  } catch (...) {
    Line(4, "provider_list", __LINE__, L"Cannot get list of OLE DB providers [%d]", 0);
  }
  for (const std::wstring& name : names) {
    // "SQLNCLI" anywhere with no space matches, so "SQLNCLI10" counts and "SQLNCLI X" does not.
    // Otherwise only a case-blind exact "SQLOLEDB" counts: "sqloledb" matches and "SQLOLEDB.1"
    // does not.
    if (name.find(L"SQLNCLI") != std::wstring::npos && name.find(L' ') == std::wstring::npos) {
      Line(3, kVersions, __LINE__, L"[ENV] SQLCLI provider is available: [%s]", name.c_str());
    } else if (SameAsciiNoCase(name, L"SQLOLEDB")) {
      Line(3, kVersions, __LINE__, L"[ENV] MSSQL OLEDB provider is available: [%s]", name.c_str());
    }
  }
}

void ReportEnvironment::ReportDataAccess() const {
  {
    // The MDAC key sits in its own block; if it is missing, nothing is written for it.
    Registry key(kDataAccessKey, false, false);
    wchar_t version[256];
    if (key.Open(false) && ReadText(key, L"FullInstallVer", version, 256)) {
      Line(3, kVersions, __LINE__, L"[ENV] MDAC version: %s", version);
    }
  }
  Registry key(kAdoKey, false, false);
  // A missing ADO key writes no line at all, unlike a key whose file has no version.
  if (!key.Open(false)) return;
  wchar_t path[kPathChars] = {};
  ReadText(key, L"", path, kPathChars);
  int major = 0, minor = 0, build = 0, revision = 0;
  if (GetModuleVersion(path, &major, &minor, &build, &revision, logCallback_, calls_)) {
    // The line shows the registry text, which may be a module name rather than a path.
    Line(3, kVersions, __LINE__, L"[ENV] MSADO15.DLL: %s, Version: %d.%d.%d.%d", path, major, minor,
         build, revision);
  } else {
    Line(3, kVersions, __LINE__, L"[ENV] Unable to find MSADO15.DLL Version information");
  }
}

void ReportEnvironment::ReportCurrentProcessesNT() const {
  ReportProcessesFromPerformanceData(logCallback_, Calls());
}

void ReportEnvironment::ReportCurrentProcesses() const {
  // If any of the three snapshot entry points is missing, the process list comes from the
  // performance data.
  if (Calls().CreateToolhelp32Snapshot == nullptr || Calls().Process32FirstW == nullptr ||
      Calls().Process32NextW == nullptr) {
    ReportCurrentProcessesNT();
    return;
  }
  HANDLE snapshot = INVALID_HANDLE_VALUE;
  try {
    snapshot = Calls().CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
    // A failed snapshot returns without any line.
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Calls().Process32FirstW(snapshot, &entry); more;
         more = Calls().Process32NextW(snapshot, &entry)) {
      // Process id 0 is skipped.
      if (entry.th32ProcessID == 0) continue;
      // Forces a terminator before the name is formatted.
      entry.szExeFile[MAX_PATH - 1] = 0;
      Line(3, kProcesses, __LINE__, L"[ENV] Running Process: %s, ID: %u", entry.szExeFile,
           entry.th32ProcessID);
    }
  } catch (...) {
    Line(1, kProcesses, __LINE__, L"Failed to enumerate processes. An unknown exception occurred.");
  }
  // Closing runs in its own try, so it still happens after a throw from the walk, and a throw from
  // the close gets its own line.
  try {
    Calls().CloseHandle(snapshot);
  } catch (...) {
    Line(1, kProcesses, __LINE__,
         L" Failed to close handle after enumerating processes. An unknown exception occurred.");
  }
}
