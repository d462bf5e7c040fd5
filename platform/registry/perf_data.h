// The performance data of the registry (HKEY_PERFORMANCE_DATA) and the
// counter names beside it: the byte layout of a performance data block and
// the block this machine gives, built from <proc> (platform/win32/
// proc_files.h) at every query.
//
// A block, all integers little-endian, every offset counted from the start
// of the structure it is found in:
//
//   PERF_DATA_BLOCK      (88 bytes) "PERF" in UTF-16, lengths, the time
//                        of the query; the machine's name in UTF-16 at
//                        SystemNameOffset; the first object at HeaderLength
//   PERF_OBJECT_TYPE     (64 bytes) one per object, TotalByteLength apart:
//                        its counter definitions at HeaderLength, its first
//                        instance (or, without instances, its counter block)
//                        at DefinitionLength
//   PERF_COUNTER_DEFINITION (40 bytes) NumCounters of them, ByteLength apart;
//                        a value lies CounterOffset bytes into a counter
//                        block
//   PERF_INSTANCE_DEFINITION (24 bytes) its name (UTF-16, terminated) at
//                        NameOffset, NameLength bytes; its counter block at
//                        ByteLength
//   PERF_COUNTER_BLOCK   its ByteLength, then the values
//
// Objects served (asked for by the value name "Global", or by a list of
// object indexes separated by blanks, as "2 230"):
//
//   2   System   counter 674 "System Up Time" (PERF_ELAPSED_TIME, 8 bytes):
//                the boot time on the object's clock, whose PerfTime is now
//                and PerfFreq 10,000,000 (FILETIME units), from the first
//                number of <proc>/uptime; no instances.
//   230 Process  counter 784 "ID Process" (PERF_COUNTER_RAWCOUNT, 4 bytes)
//                per instance, one instance per running process named as
//                the Toolhelp snapshot names it (platform/win32/process.h).
//
// Any other name gives a block without objects. A query with a buffer too
// small fails with ERROR_MORE_DATA; *size then receives the size needed,
// which may have grown by the next query (processes come and go), so
// callers grow their buffer and ask again. The type is REG_BINARY.
//
// The names: REG_MULTI_SZ "Counters" of HKEY_LOCAL_MACHINE
// "SOFTWARE\Microsoft\Windows NT\CurrentVersion\Perflib\009" (served by
// system_keys.h), pairs of index and English name for the four indexes
// above.
//
// Thread safety: any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/win32/time.h"
#include "platform/win32/types.h"

struct PERF_DATA_BLOCK {
  char16_t Signature[4];  // u"PERF"
  DWORD LittleEndian;     // 1
  DWORD Version;
  DWORD Revision;
  DWORD TotalByteLength;
  DWORD HeaderLength;
  DWORD NumObjectTypes;
  LONG DefaultObject;
  SYSTEMTIME SystemTime;  // UTC
  LARGE_INTEGER PerfTime;
  LARGE_INTEGER PerfFreq;
  LARGE_INTEGER PerfTime100nSec;
  DWORD SystemNameLength;  // bytes, terminator included
  DWORD SystemNameOffset;
};

struct PERF_OBJECT_TYPE {
  DWORD TotalByteLength;
  DWORD DefinitionLength;
  DWORD HeaderLength;
  DWORD ObjectNameTitleIndex;
  DWORD ObjectNameTitle;
  DWORD ObjectHelpTitleIndex;
  DWORD ObjectHelpTitle;
  DWORD DetailLevel;
  DWORD NumCounters;
  LONG DefaultCounter;
  LONG NumInstances;  // PERF_NO_INSTANCES without instances
  DWORD CodePage;     // 0: names in UTF-16
  LARGE_INTEGER PerfTime;
  LARGE_INTEGER PerfFreq;
};

struct PERF_COUNTER_DEFINITION {
  DWORD ByteLength;
  DWORD CounterNameTitleIndex;
  DWORD CounterNameTitle;
  DWORD CounterHelpTitleIndex;
  DWORD CounterHelpTitle;
  LONG DefaultScale;
  DWORD DetailLevel;
  DWORD CounterType;
  DWORD CounterSize;
  DWORD CounterOffset;
};

struct PERF_INSTANCE_DEFINITION {
  DWORD ByteLength;
  DWORD ParentObjectTitleIndex;
  DWORD ParentObjectInstance;
  LONG UniqueID;
  DWORD NameOffset;
  DWORD NameLength;
};

struct PERF_COUNTER_BLOCK {
  DWORD ByteLength;
};

static_assert(sizeof(PERF_DATA_BLOCK) == 88 && sizeof(PERF_OBJECT_TYPE) == 64 &&
              sizeof(PERF_COUNTER_DEFINITION) == 40 && sizeof(PERF_INSTANCE_DEFINITION) == 24);

inline constexpr LONG PERF_NO_INSTANCES = -1;
inline constexpr LONG PERF_NO_UNIQUE_ID = -1;
inline constexpr DWORD PERF_DETAIL_NOVICE = 100;
inline constexpr DWORD PERF_COUNTER_RAWCOUNT = 0x00010000;
inline constexpr DWORD PERF_ELAPSED_TIME = 0x30240500;

inline constexpr DWORD kPerfSystemObject = 2;
inline constexpr DWORD kPerfProcessObject = 230;
inline constexpr DWORD kPerfSystemUpTime = 674;
inline constexpr DWORD kPerfIdProcess = 784;

namespace morvale::registry {

// The block for a query of value `name`.
std::vector<BYTE> BuildPerformanceData(std::wstring_view name);

// The "Counters" text: "2", "System", "230", "Process", ... each ended by a
// NUL, and the final NUL of the list.
std::wstring PerformanceCounterNames();

}  // namespace morvale::registry
