/*
 * Reads HKEY_PERFORMANCE_DATA for two parts of the environment report: the system up time, and the
 * list of running processes when the Toolhelp calls are not used. Both grow a buffer until the
 * query fits, then read it only through Block, which refuses any structure that does not lie
 * inside the returned bytes. FirstObject and FindCounter locate the first object and one counter
 * definition by its title index, and every value is read only after its offset is checked against
 * the object's end. All platform access goes through EnvironmentCalls, so a test can feed a
 * malformed block. Failures become report lines at level 3.
 */
#include "diagnostics/environment_performance.h"

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "diagnostics/environment_support.h"
#include "platform/crt/printf.h"
#include "platform/registry/perf_data.h"
#include "platform/win32/error.h"
#include "platform/win32/utf16.h"

namespace {

// The function names these report lines give as their source.
constexpr char kUpTime[] = "GetUpTimeSecs";
constexpr char kProcessesNT[] = "ReportEnvironment::ReportCurrentProcessesNT";

// Starting sizes and growth steps: the up-time buffer starts at 8192 bytes and grows by 1024 per
// ERROR_MORE_DATA, so it reaches kLargestBlock (exactly 64 MiB) after 65528 resizes.
constexpr DWORD kUpTimeBufferBytes = 8192;
constexpr DWORD kUpTimeGrowthBytes = 1024;
constexpr DWORD kProcessBufferBytes = 51200;
constexpr DWORD kProcessGrowthBytes = 25600;
// A block never grows beyond this: a source that always wants more is
// treated as one that cannot be read.
constexpr DWORD kLargestBlock = 64u << 20;
// The process walk stops after this many instances; the rest are ignored.
constexpr LONG kMostInstances = 256;

constexpr wchar_t kUpTimeFailed[] =
    L"[ENV] Error occurred while collecting performance data from the registry for System uptime";

// The bytes of a block as the query returned them, read structure by
// structure: each read is refused unless the structure lies inside them.
class Block {
 public:
  // Keeps only a pointer into `bytes`, which must outlive the Block and not be resized. `size` is
  // the length of the answer, not the vector's capacity.
  Block(const std::vector<BYTE>& bytes, DWORD size) : bytes_(bytes.data()), size_(size) {}

  template <typename T>
  bool Read(std::uint64_t offset, T* out) const {
    // Written as a subtraction so that offset plus sizeof(T) cannot overflow. For example, with
    // size 100 and offset 96, an 8-byte read is refused because 4 < 8.
    if (offset > size_ || size_ - offset < sizeof(T)) return false;
    std::memcpy(out, bytes_ + offset, sizeof(T));
    return true;
  }
  // A name of `bytes` bytes of UTF-16 at `offset`, up to its terminator; a
  // surrogate pair is the one character it encodes.
  bool ReadName(std::uint64_t offset, std::uint64_t bytes, std::wstring* name) const {
    if (offset > size_ || size_ - offset < bytes) return false;
    // Each unit is copied out because the block's bytes need not be aligned for char16_t.
    const auto unitAt = [this, offset](std::size_t i) {
      char16_t unit;
      std::memcpy(&unit, bytes_ + offset + 2 * i, sizeof unit);
      return std::uint32_t{unit};
    };
    // Stops at the first zero unit or at bytes/2 units; an odd byte count drops the last byte, so
    // 9 bytes give at most 4 units.
    std::size_t units = 0;
    while (units < bytes / 2 && unitAt(units) != 0) ++units;
    name->clear();
    utf16::Decode(units, unitAt, [name](std::uint32_t c) { name->push_back(static_cast<wchar_t>(c)); }, false);
    return true;
  }
  DWORD size() const { return size_; }

 private:
  const BYTE* bytes_;
  DWORD size_;
};

// Queries a value of HKEY_PERFORMANCE_DATA into `buffer`, growing it by
// `growth` while the answer is ERROR_MORE_DATA; the size of the answer, or
// the error.
LONG QueryPerformanceData(const EnvironmentCalls& calls, const wchar_t* name, DWORD growth,
                          std::vector<BYTE>* buffer, DWORD* size) {
  // Each pass resets `size` to the whole buffer, because the query overwrites it with the answer's
  // size.
  for (;;) {
    *size = static_cast<DWORD>(buffer->size());
    const LONG rc = calls.RegQueryValueExW(HKEY_PERFORMANCE_DATA, name, nullptr, nullptr,
                                           buffer->data(), size);
    if (rc != ERROR_MORE_DATA) {
      // A success that claims more bytes than the buffer holds is treated as bad data, so a Block
      // never gets a size past its vector.
      if (rc == ERROR_SUCCESS && *size > buffer->size()) return ERROR_INVALID_DATA;
      return rc;
    }
    // Growth beyond kLargestBlock reports ERROR_NOT_ENOUGH_MEMORY, which the process listing
    // reports as an allocation failure.
    if (buffer->size() + growth > kLargestBlock) return ERROR_NOT_ENOUGH_MEMORY;
    buffer->resize(buffer->size() + growth);
  }
}

// The first object of a block and where it ends; false when the block
// holds no whole object.
bool FirstObject(const Block& block, const PERF_DATA_BLOCK& header, PERF_OBJECT_TYPE* object,
                 std::uint64_t* end) {
  // The first object starts right after the data block's header.
  if (!block.Read(header.HeaderLength, object)) return false;
  *end = static_cast<std::uint64_t>(header.HeaderLength) + object->TotalByteLength;
  // The object must hold at least its own header and end within TotalByteLength; callers use `end`
  // as the bound for every later read.
  return object->TotalByteLength >= sizeof(PERF_OBJECT_TYPE) && *end <= header.TotalByteLength;
}

// The definition of counter `index` in the object at `at`: found, missing,
// or a definition that lies outside the object's definitions.
enum class Counter { kFound, kMissing, kMalformed };
Counter FindCounter(const Block& block, std::uint64_t at, const PERF_OBJECT_TYPE& object,
                    DWORD index, PERF_COUNTER_DEFINITION* found) {
  const std::uint64_t end = at + object.DefinitionLength;
  if (object.DefinitionLength > object.TotalByteLength) return Counter::kMalformed;
  // Definitions follow the object's header, and each step advances by that definition's
  // ByteLength.
  std::uint64_t offset = at + object.HeaderLength;
  for (DWORD i = 0; i < object.NumCounters; ++i) {
    PERF_COUNTER_DEFINITION counter;
    // Requiring ByteLength of at least one full definition means every step moves forward past
    // what was just read.
    if (offset + sizeof counter > end || !block.Read(offset, &counter) ||
        counter.ByteLength < sizeof counter) {
      return Counter::kMalformed;
    }
    if (counter.CounterNameTitleIndex == index) {
      *found = counter;
      return Counter::kFound;
    }
    offset += counter.ByteLength;
  }
  return Counter::kMissing;
}

}  // namespace

// A null `calls` means the platform's calls. The result is the up time in whole seconds, or -1 on
// any failure.
std::int64_t GetUpTimeSecs(ReportLogCallback callback, const EnvironmentCalls* calls) {
  const EnvironmentCalls& c = calls != nullptr ? *calls : PlatformEnvironmentCalls();
  auto line = [callback](int sourceLine, const wchar_t* format, auto... args) {
    ReportLine(callback, 3, kUpTime, sourceLine, format, args...);
  };

  std::int64_t seconds = -1;
  try {
    std::vector<BYTE> buffer(kUpTimeBufferBytes);
    DWORD size = 0;
    // Any error, including a buffer that would grow past kLargestBlock, gives the failure line and
    // -1.
    if (QueryPerformanceData(c, L"2", kUpTimeGrowthBytes, &buffer, &size) != ERROR_SUCCESS) {
      line(__LINE__, kUpTimeFailed);
    } else {
      const Block block(buffer, size);
      PERF_DATA_BLOCK header{};
      PERF_OBJECT_TYPE object{};
      PERF_COUNTER_DEFINITION counter{};
      std::uint64_t end = 0;
      std::int64_t boot = 0;
      if (!block.Read(0, &header)) {
        line(__LINE__, kUpTimeFailed);
      } else if (header.HeaderLength >= header.TotalByteLength) {
        line(__LINE__, L"%s (HeaderLength = %d, TotalByteLength = %d)", kUpTimeFailed,
             static_cast<int>(header.HeaderLength), static_cast<int>(header.TotalByteLength));
      } else if (header.TotalByteLength > size || !FirstObject(block, header, &object, &end)) {
        line(__LINE__, kUpTimeFailed);
      } else if (const Counter found =
                     FindCounter(block, header.HeaderLength, object, kPerfSystemUpTime, &counter);
                 found != Counter::kFound) {
        // Without an up-time counter there is nothing to tell.
        if (found == Counter::kMalformed) line(__LINE__, kUpTimeFailed);
      } else if (const std::uint64_t at = static_cast<std::uint64_t>(header.HeaderLength) +
                                          object.DefinitionLength + counter.CounterOffset;
                 at + sizeof boot > end || !block.Read(at, &boot) || object.PerfFreq.QuadPart <= 0) {
        // The counter's value follows the object's definitions at CounterOffset and must fit
        // before the object's end. A frequency of zero or less is refused, because it is the
        // divisor below.
        line(__LINE__, kUpTimeFailed);
      } else if (boot <= object.PerfTime.QuadPart) {
        // With PerfTime 5000000, boot 2000000 and PerfFreq 10000, the result is 300 seconds,
        // truncated. A boot time later than PerfTime leaves -1 without a line.
        seconds = (object.PerfTime.QuadPart - boot) / object.PerfFreq.QuadPart;
      }
    }
  } catch (...) {
    // An exception, such as a failed allocation, writes this line and leaves -1.
    line(__LINE__,
         L"[ENV] Exception occurred while collecting performance data from the registry for System "
         L"uptime");
  }
  // Closes the performance data key on every path, including after an exception.
  c.RegCloseKey(HKEY_PERFORMANCE_DATA);
  return seconds;
}

// Lists processes from performance data. It reads the counter names to find the index of the
// "process" object and of the "id process" counter, queries that object, checks every instance,
// and only then writes one line per process.
void ReportProcessesFromPerformanceData(ReportLogCallback callback, const EnvironmentCalls& c) {
  wchar_t keyPath[128];
  // Builds the key path from the perflib path and the number formatted as three hex digits;
  // element 127 is set to NUL explicitly.
  crt::snwprintf(keyPath, 127, L"%s\\%03x", L"software\\microsoft\\windows nt\\currentversion\\perflib", 9);
  keyPath[127] = 0;
  HKEY key = nullptr;
  if (c.RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    ReportLine(callback, 3, kProcessesNT, __LINE__, L"[ENV] Could not open performance registry key!");
    return;
  }
  // From here on, every return closes both the opened key and HKEY_PERFORMANCE_DATA.
  struct KeyCloser {
    const EnvironmentCalls& calls;
    HKEY key;
    ~KeyCloser() {
      calls.RegCloseKey(key);
      calls.RegCloseKey(HKEY_PERFORMANCE_DATA);
    }
  } closer{c, key};

  // The counter names: pairs of an index and a name, each ended by a NUL.
  DWORD namesSize = 0;
  // A first query with no buffer returns the size in bytes.
  if (c.RegQueryValueExW(key, L"Counters", nullptr, nullptr, nullptr, &namesSize) != ERROR_SUCCESS) {
    ReportLine(callback, 3, kProcessesNT, __LINE__, L"[ENV] Could not open counter registry key!");
    return;
  }
  std::vector<wchar_t> names;
  try {
    // One extra character is reserved for the terminator written below.
    names.resize(namesSize / sizeof(wchar_t) + 1);
  } catch (...) {
    ReportLine(callback, 3, kProcessesNT, __LINE__, L"[ENV] Out of Memory!");
    return;
  }
  // An answer that grew past the buffer, not counting its terminator, is refused.
  if (c.RegQueryValueExW(key, L"Counters", nullptr, nullptr, reinterpret_cast<BYTE*>(names.data()),
                         &namesSize) != ERROR_SUCCESS ||
      namesSize > (names.size() - 1) * sizeof(wchar_t)) {
    ReportLine(callback, 3, kProcessesNT, __LINE__, L"[ENV] Could Not Read the counter Names!");
    return;
  }
  names.back() = 0;  // the walk below never runs past the buffer
  std::wstring processObject;
  DWORD idProcess = 0;
  bool idFound = false;
  const wchar_t* at = names.data();
  const wchar_t* const last = names.data() + names.size() - 1;
  // Walks pairs of an index string and a name string. A later match replaces an earlier one, so a
  // pair "12", "Process" makes processObject "12", the text the query takes as its value name.
  while (at < last && *at != 0) {
    const wchar_t* index = at;
    at += std::wcslen(at) + 1;
    // A trailing index with no name ends the walk.
    if (at >= last) break;
    const wchar_t* name = at;
    at += std::wcslen(at) + 1;
    if (SameAsciiNoCase(name, L"process")) processObject = index;
    if (SameAsciiNoCase(name, L"id process")) {
      idProcess = static_cast<DWORD>(std::wcstoul(index, nullptr, 10));
      idFound = true;
    }
  }

  std::vector<BYTE> buffer;
  DWORD size = 0;
  LONG rc = ERROR_NOT_ENOUGH_MEMORY;
  try {
    buffer.resize(kProcessBufferBytes);
    rc = QueryPerformanceData(c, processObject.c_str(), kProcessGrowthBytes, &buffer, &size);
  } catch (...) {
    rc = ERROR_NOT_ENOUGH_MEMORY;
  }
  // Only an allocation failure is reported here; any other error falls through to the check below.
  if (rc == ERROR_NOT_ENOUGH_MEMORY) {
    ReportLine(callback, 3, kProcessesNT, __LINE__, L"[ENV] Could Not Allocate Performance Data!");
    return;
  }
  const Block block(buffer, size);
  PERF_DATA_BLOCK header{};
  if (rc != ERROR_SUCCESS || !block.Read(0, &header) ||
      std::memcmp(header.Signature, u"PERF", sizeof header.Signature) != 0) {
    ReportLine(callback, 3, kProcessesNT, __LINE__, L"[ENV] Could Not Obtain Performance Data!");
    return;
  }

  // Every instance is checked before anything of it is written: a block
  // that does not hold together writes the error line and no process.
  struct Process {
    std::wstring name;
    DWORD id;
  };
  std::vector<Process> processes;
  PERF_OBJECT_TYPE object{};
  PERF_COUNTER_DEFINITION counter{};
  std::uint64_t end = 0;
  // The walk starts only when the id counter was named, the header holds together and the object
  // defines that counter.
  bool whole = idFound && header.TotalByteLength <= size && header.HeaderLength < header.TotalByteLength &&
               FirstObject(block, header, &object, &end) &&
               FindCounter(block, header.HeaderLength, object, idProcess, &counter) == Counter::kFound;
  std::uint64_t offset = static_cast<std::uint64_t>(header.HeaderLength) + object.DefinitionLength;
  // A NumInstances of zero or less runs no iteration, so no process and no error line are written.
  const LONG count = object.NumInstances < kMostInstances ? object.NumInstances : kMostInstances;
  for (LONG i = 0; whole && i < count; ++i) {
    PERF_INSTANCE_DEFINITION instance;
    PERF_COUNTER_BLOCK counters;
    Process process;
    // The instance definition must lie inside the object, and its name must lie inside the
    // definition.
    whole = offset + sizeof instance <= end && block.Read(offset, &instance) &&
            instance.ByteLength >= sizeof instance &&
            static_cast<std::uint64_t>(instance.NameOffset) + instance.NameLength <= instance.ByteLength &&
            block.ReadName(offset + instance.NameOffset, instance.NameLength, &process.name);
    if (!whole) break;
    // The instance's counter block follows its definition, and the id is read at CounterOffset
    // within it. For example, an instance at 400 with ByteLength 64 has its counters at 464, and a
    // counter block of 24 bytes puts the next instance at 488.
    const std::uint64_t countersAt = offset + instance.ByteLength;
    whole = countersAt + sizeof counters <= end && block.Read(countersAt, &counters) &&
            counters.ByteLength >= sizeof counters &&
            static_cast<std::uint64_t>(counter.CounterOffset) + sizeof process.id <= counters.ByteLength &&
            countersAt + counters.ByteLength <= end &&
            block.Read(countersAt + counter.CounterOffset, &process.id);
    if (!whole) break;
    processes.push_back(std::move(process));
    offset = countersAt + counters.ByteLength;
  }
  if (!whole) {
    ReportLine(callback, 3, kProcessesNT, __LINE__, L"[ENV] Could Not Obtain Performance Data!");
    return;
  }
  // Reached only when every instance passed, so a partial list is never written.
  for (const Process& process : processes) {
    ReportLine(callback, 3, kProcessesNT, __LINE__, L"[ENV] Running Process: %s, ID: %u", process.name.c_str(),
         process.id);
  }
}
