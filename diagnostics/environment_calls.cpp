/*
 * Fills the EnvironmentCalls table that PlatformEnvironmentCalls() hands out. Most entries are the
 * platform functions themselves; small adapters cover the entries whose run-time library form
 * differs: the time, the time zone, the host name and the provider list. The table is a constexpr
 * constant, so every caller gets the same unchanging answers.
 */
#include "diagnostics/environment_calls.h"

#include <unistd.h>

#include <cerrno>

#include "platform/ado/providers.h"
#include "platform/win32/environment.h"
#include "platform/win32/error.h"
#include "platform/win32/error_text.h"
#include "platform/win32/host_address.h"
#include "platform/win32/library.h"
#include "platform/win32/paths.h"
#include "platform/win32/sync.h"
#include "foundation/string_conversion.h"
#include "platform/win32/codepage.h"
#include "platform/win32/thread.h"

namespace {

void RunTimeTimeZone(std::wstring* daylightName, std::wstring* standardName, long* biasSeconds) {
  // tzset runs first so that tzname, daylight and timezone reflect the current time zone setting;
  // timezone is already seconds west of Greenwich, the sign the table promises.
  tzset();
  *standardName = ConvertToWideString(tzname[0] != nullptr ? tzname[0] : "", CP_ACP);
  // A zone without daylight time has no daylight name of its own.
  *daylightName = daylight != 0 && tzname[1] != nullptr ? ConvertToWideString(tzname[1], CP_ACP) : L"";
  *biasSeconds = timezone;
}

// Keeps gethostname's contract for the table: 0, or -1 with a Win32 error as the last error, with
// errno translated.
int HostName(char* name, int length) {
  if (name == nullptr || length <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (gethostname(name, static_cast<std::size_t>(length)) != 0) {
    SetLastError(win32_internal::Win32FromErrno(errno));
    return -1;
  }
  // Forces termination even when the name filled the buffer, so with a length of 4 at most 3
  // characters are kept.
  name[length - 1] = 0;
  return 0;
}

std::time_t RunTimeTime(std::time_t* out) { return std::time(out); }

std::vector<std::wstring> ProviderNames() { return ado::InstalledProviders(); }

// Aggregate initialization is positional, so the entries must stay in the member order of
// EnvironmentCalls; here even the entries that may be null are set.
constexpr EnvironmentCalls kPlatformCalls = {
    ::GetModuleFileNameW,
    ::GetModuleHandleW,
    ::GetCurrentProcessId,
    ::OpenProcess,
    ::OpenProcessToken,
    ::GetTokenInformation,
    ::LookupAccountSidW,
    ::CloseHandle,
    RunTimeTime,
    ::GetComputerNameExW,
    ::GetVersionExA,
    ::GetSystemInfo,
    ::GlobalMemoryStatusEx,
    ::GlobalMemoryStatus,
    ::GetProcessMemoryInfo,
    ::GetDiskFreeSpaceExA,
    ::GetDiskFreeSpaceA,
    RunTimeTimeZone,
    ::ExpandEnvironmentStringsW,
    ::GetFullPathNameW,
    ::GetFileVersionInfoSizeW,
    ::GetFileVersionInfoW,
    ::VerQueryValueW,
    HostName,
    ::GetHostAddresses,
    ProviderNames,
    ::CreateToolhelp32Snapshot,
    ::Process32FirstW,
    ::Process32NextW,
    ::RegOpenKeyExW,
    ::RegQueryValueExW,
    ::RegCloseKey,
};

}  // namespace

const EnvironmentCalls& PlatformEnvironmentCalls() { return kPlatformCalls; }
