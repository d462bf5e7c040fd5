// The platform calls the environment report (environment_report.h) asks
// its questions through: one table of function pointers, so that a test
// can give any answer (a token that cannot be opened, a processor key that
// is missing, a performance block with a bad offset) by copying the table
// and replacing the entries it cares about.
//
// PlatformEnvironmentCalls() answers with this machine (platform/win32,
// platform/registry, platform/ado). The entries that the report looks up at
// run time on the system's home platform (GlobalMemoryStatusEx,
// GetProcessMemoryInfo, GetDiskFreeSpaceExA and the three Toolhelp calls)
// may be null: the report then takes its fall-back path, as it does where
// the function is missing there. Every other entry must be set.
//
// The registry keys the report reads with the Registry class
// (foundation/registry.h) are not in the table: a test writes them into
// its own registry folder. The performance data and the counter names are,
// since they are built from the machine and cannot be written.
//
// Thread safety: the table is constant once built; the calls are the
// platform's and may be made from any thread.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/win32/account.h"
#include "platform/win32/computer_name.h"
#include "platform/win32/process.h"
#include "platform/win32/system_info.h"
#include "platform/win32/types.h"
#include "platform/win32/version_info.h"

struct EnvironmentCalls {
  // Process and account.
  DWORD (*GetModuleFileNameW)(HMODULE module, wchar_t* fileName, DWORD size);
  HMODULE (*GetModuleHandleW)(const wchar_t* moduleName);
  DWORD (*GetCurrentProcessId)();
  HANDLE (*OpenProcess)(DWORD access, BOOL inheritHandle, DWORD processId);
  BOOL (*OpenProcessToken)(HANDLE process, DWORD access, HANDLE* token);
  BOOL (*GetTokenInformation)(HANDLE token, TOKEN_INFORMATION_CLASS informationClass,
                              void* information, DWORD length, DWORD* returnLength);
  BOOL (*LookupAccountSidW)(const wchar_t* systemName, PSID sid, wchar_t* name, DWORD* nameSize,
                            wchar_t* domain, DWORD* domainSize, SID_NAME_USE* use);
  BOOL (*CloseHandle)(HANDLE handle);
  // Seconds since 1970 (the run-time library's time()).
  std::time_t (*Time)(std::time_t* out);

  // Host and system.
  BOOL (*GetComputerNameExW)(COMPUTER_NAME_FORMAT format, wchar_t* buffer, DWORD* size);
  BOOL (*GetVersionExA)(OSVERSIONINFOA* info);
  void (*GetSystemInfo)(SYSTEM_INFO* info);
  BOOL (*GlobalMemoryStatusEx)(MEMORYSTATUSEX* status);  // may be null
  void (*GlobalMemoryStatus)(MEMORYSTATUS* status);
  BOOL (*GetProcessMemoryInfo)(HANDLE process, PROCESS_MEMORY_COUNTERS* counters,
                               DWORD size);  // may be null
  BOOL (*GetDiskFreeSpaceExA)(const char* directory, ULARGE_INTEGER* freeBytesAvailableToCaller,
                              ULARGE_INTEGER* totalBytes,
                              ULARGE_INTEGER* totalFreeBytes);  // may be null
  BOOL (*GetDiskFreeSpaceA)(const char* rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                            DWORD* freeClusters, DWORD* totalClusters);
  // The run-time library's time zone: the daylight-time name (empty when
  // there is none), the standard name and the bias in seconds, positive
  // west of Greenwich.
  void (*TimeZone)(std::wstring* daylightName, std::wstring* standardName, long* biasSeconds);

  // Files and their versions.
  DWORD (*ExpandEnvironmentStringsW)(const wchar_t* source, wchar_t* destination, DWORD size);
  DWORD (*GetFullPathNameW)(const wchar_t* fileName, DWORD size, wchar_t* buffer,
                            wchar_t** filePart);
  DWORD (*GetFileVersionInfoSizeW)(const wchar_t* fileName, DWORD* handle);
  BOOL (*GetFileVersionInfoW)(const wchar_t* fileName, DWORD handle, DWORD length, void* data);
  BOOL (*VerQueryValueW)(const void* block, const wchar_t* subBlock, void** buffer, UINT* length);

  // Network: gethostname's contract (0, or -1 with the error as the last
  // error) and the host's IPv4 addresses (platform/win32/host_address.h).
  int (*GetHostName)(char* name, int length);
  BOOL (*GetHostAddresses)(const char* host, std::vector<std::string>* addresses);

  // The OLE DB provider names this machine can serve, in their order.
  std::vector<std::wstring> (*ProviderNames)();

  // Processes: the Toolhelp calls (all three, or the performance data is
  // walked instead) and the registry calls of the performance data and its
  // counter names.
  HANDLE (*CreateToolhelp32Snapshot)(DWORD flags, DWORD processId);  // may be null
  BOOL (*Process32FirstW)(HANDLE snapshot, PROCESSENTRY32W* entry);   // may be null
  BOOL (*Process32NextW)(HANDLE snapshot, PROCESSENTRY32W* entry);    // may be null
  LONG (*RegOpenKeyExW)(HKEY key, const wchar_t* subKey, DWORD options, REGSAM access,
                        PHKEY result);
  LONG (*RegQueryValueExW)(HKEY key, const wchar_t* valueName, DWORD* reserved, DWORD* type,
                           BYTE* data, DWORD* dataSize);
  LONG (*RegCloseKey)(HKEY key);
};

// The calls answered by this machine.
const EnvironmentCalls& PlatformEnvironmentCalls();
