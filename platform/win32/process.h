// The processes of the machine as the system's home platform shows them:
// handles to a process, its memory counters, and a snapshot of the running
// processes (the Toolhelp calls), read from <proc> (/proc unless a test
// moved it: proc_files.h).
//
//   GetCurrentProcess     the pseudo-handle (HANDLE)-1 of the own process,
//                         valid in the calls below; it needs no close.
//   OpenProcess           a handle to process `id` while <proc>/<id> exists
//                         (null with ERROR_INVALID_PARAMETER otherwise);
//                         the access asked for is not checked. Closed with
//                         CloseHandle; a wait on it times out.
//   GetProcessMemoryInfo  from <proc>/<id>/status: WorkingSetSize VmRSS,
//                         PeakWorkingSetSize VmHWM, PagefileUsage and
//                         PrivateUsage the private memory VmData + VmStk,
//                         PeakPagefileUsage the same; page faults and quota
//                         counts 0. `size` names the structure
//                         (PROCESS_MEMORY_COUNTERS or _EX); another fails
//                         with ERROR_INSUFFICIENT_BUFFER, a process whose
//                         counters cannot be read with ERROR_ACCESS_DENIED.
//   CreateToolhelp32Snapshot  with TH32CS_SNAPPROCESS: the processes of
//                         <proc> at that moment, by ascending id (the other
//                         kinds are accepted and list nothing here), or
//                         INVALID_HANDLE_VALUE with ERROR_READ_FAULT when
//                         <proc> cannot be listed. Closed with CloseHandle.
//   Process32FirstW/NextW the snapshot's entries in turn: id, parent id,
//                         thread count, base priority 8 and the executable's
//                         name (the last part of the first word of the
//                         command line, or the kernel's name of the process
//                         when it has none, as kernel threads). dwSize must
//                         be sizeof(PROCESSENTRY32W) (ERROR_BAD_LENGTH);
//                         past the last, FALSE with ERROR_NO_MORE_FILES.
//
// Thread safety: every call may come from any thread; one snapshot handle
// is walked by one thread at a time.
#pragma once

#include <string>

#include "platform/win32/types.h"

inline constexpr DWORD PROCESS_VM_READ = 0x0010;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x1F0FFF;

HANDLE GetCurrentProcess();
HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);

struct PROCESS_MEMORY_COUNTERS {
  DWORD cb;
  DWORD PageFaultCount;
  SIZE_T PeakWorkingSetSize;
  SIZE_T WorkingSetSize;
  SIZE_T QuotaPeakPagedPoolUsage;
  SIZE_T QuotaPagedPoolUsage;
  SIZE_T QuotaPeakNonPagedPoolUsage;
  SIZE_T QuotaNonPagedPoolUsage;
  SIZE_T PagefileUsage;
  SIZE_T PeakPagefileUsage;
};

struct PROCESS_MEMORY_COUNTERS_EX {
  DWORD cb;
  DWORD PageFaultCount;
  SIZE_T PeakWorkingSetSize;
  SIZE_T WorkingSetSize;
  SIZE_T QuotaPeakPagedPoolUsage;
  SIZE_T QuotaPagedPoolUsage;
  SIZE_T QuotaPeakNonPagedPoolUsage;
  SIZE_T QuotaNonPagedPoolUsage;
  SIZE_T PagefileUsage;
  SIZE_T PeakPagefileUsage;
  SIZE_T PrivateUsage;
};

// `counters` points to either structure; `size` says which (cb is set).
BOOL GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD size);

inline constexpr DWORD TH32CS_SNAPHEAPLIST = 0x1;
inline constexpr DWORD TH32CS_SNAPPROCESS = 0x2;
inline constexpr DWORD TH32CS_SNAPTHREAD = 0x4;
inline constexpr DWORD TH32CS_SNAPMODULE = 0x8;
inline constexpr DWORD TH32CS_SNAPALL = 0xF;

struct PROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  wchar_t szExeFile[MAX_PATH];
};

// `processId` is not looked at: the process list is the whole machine's.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);

namespace win32_internal {

// The <proc> folder name of a process handle: "self" for the own process,
// else its id; false with ERROR_INVALID_HANDLE when it is no process handle.
bool ProcessFolder(HANDLE process, std::string* folder);

}  // namespace win32_internal
