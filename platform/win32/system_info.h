// The machine as the system-information calls of the system's home platform
// describe it, read from Linux:
//
//   GetVersionExA        the kernel's release ("6.1.0-18-amd64": version 6.1,
//                        build 0) from <proc>/sys/kernel/osrelease; no
//                        service pack (0.0, empty CSD text).
//   GetSystemInfo        the processors online (sysconf), the page size and
//                        the processor architecture of the build.
//   GlobalMemoryStatusEx <proc>/meminfo and <proc>/self/status: physical
//   GlobalMemoryStatus   memory MemTotal and MemAvailable; the commit limit
//                        MemTotal + SwapTotal, of which Committed_AS is
//                        taken; the user-mode address space of a 64-bit
//                        process (47 bits, less the top page), of which the
//                        process's VmSize is taken. The load is the part of
//                        physical memory not available, in percent.
//   GetDiskFreeSpaceExA  statvfs of the folder (null: the current folder).
//   GetDiskFreeSpaceA    the same in clusters of the file system's fragment
//                        size, sectors of 512 bytes (counts above 32 bits
//                        are capped, as on the home platform).
//   OutputDebugStringA   there is no debugger channel here: the text goes to
//                        the hook a test installed, else nowhere.
//
// Sizes are checked as the home platform checks them: a structure whose
// size field is not that of the structure fails with
// ERROR_INVALID_PARAMETER (GlobalMemoryStatusEx) or ERROR_INSUFFICIENT_BUFFER
// (GetVersionExA). A file of <proc> that cannot be read fails the call with
// ERROR_READ_FAULT. Wide counterparts are not offered: the system uses the
// narrow forms. <proc> is /proc unless a test moved it (proc_files.h).
//
// Thread safety: every call may come from any thread.
#pragma once

#include "platform/win32/types.h"

inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};

struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};

// `info` may point to either form; its dwOSVersionInfoSize says which.
BOOL GetVersionExA(OSVERSIONINFOA* info);

inline constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;
inline constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
inline constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

void GetSystemInfo(SYSTEM_INFO* info);

struct MEMORYSTATUSEX {
  DWORD dwLength;  // sizeof(MEMORYSTATUSEX), set by the caller
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;  // always 0
};

struct MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  SIZE_T dwTotalPhys;
  SIZE_T dwAvailPhys;
  SIZE_T dwTotalPageFile;
  SIZE_T dwAvailPageFile;
  SIZE_T dwTotalVirtual;
  SIZE_T dwAvailVirtual;
};

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);
// Sets dwLength itself; on failure every count is 0.
void GlobalMemoryStatus(MEMORYSTATUS* status);

// Each output is optional. FALSE with the error of statvfs mapped
// (ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ...).
BOOL GetDiskFreeSpaceExA(const char* directory, ULARGE_INTEGER* freeBytesAvailableToCaller,
                         ULARGE_INTEGER* totalBytes, ULARGE_INTEGER* totalFreeBytes);
BOOL GetDiskFreeSpaceA(const char* rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* freeClusters, DWORD* totalClusters);

void OutputDebugStringA(const char* text);
// Replaces where OutputDebugStringA's text goes (null: nowhere); returns the
// hook it replaced.
using DebugOutputHook = void (*)(const char* text);
DebugOutputHook SetDebugOutputHookForTesting(DebugOutputHook hook);
