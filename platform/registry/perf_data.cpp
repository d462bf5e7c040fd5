/*
 * Builds the bytes answered for a performance-data query and the counter-name text beside it.
 * BuildPerformanceData appends a PERF_DATA_BLOCK placeholder and the machine name through Writer,
 * then one object per asked index: System from the up-time file, Process from a Toolhelp snapshot.
 * Once all lengths are known, it rewrites the header. Structures are tracked by byte offset into
 * one growing vector, so appends that reallocate leave them valid. Objects and instances are
 * padded to 8 bytes to keep their 64-bit values aligned.
 */
#include "platform/registry/perf_data.h"

#include <charconv>
#include <cstring>
#include <string>

#include "platform/registry/reg_file.h"
#include "platform/win32/computer_name.h"
#include "platform/win32/process.h"
#include "platform/win32/proc_files.h"
#include "platform/win32/sync.h"

namespace morvale::registry {
namespace {

// FILETIME ticks (100 ns) per second: the PerfFreq of every clock here, and the factor that turns
// up-time seconds into ticks.
constexpr LONGLONG kFileTimeFrequency = 10000000;

// A block under construction: structures are appended and patched in place.
class Writer {
 public:
  std::size_t size() const { return bytes_.size(); }
  template <typename T>
  std::size_t Append(const T& value) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + sizeof(T));
    std::memcpy(bytes_.data() + at, &value, sizeof(T));
    return at;
  }
  void AppendBytes(const std::vector<BYTE>& bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  // Pads with zero bytes up to the next multiple: at 8, a size of 140 becomes 144, and an aligned
  // size stays as it is.
  void Pad(std::size_t alignment) { bytes_.resize((bytes_.size() + alignment - 1) / alignment * alignment); }
  template <typename T>
  T Read(std::size_t at) const {
    T value;
    std::memcpy(&value, bytes_.data() + at, sizeof(T));
    return value;
  }
  template <typename T>
  void Write(std::size_t at, const T& value) {
    std::memcpy(bytes_.data() + at, &value, sizeof(T));
  }
  std::vector<BYTE> Take() { return std::move(bytes_); }

 private:
  std::vector<BYTE> bytes_;
};

// A UTF-16 name with its terminator.
std::vector<BYTE> Utf16Name(const std::wstring& name) {
  // ToUtf16Le adds no terminator, so two zero bytes are appended: "ab" becomes 6 bytes, the length
  // NameLength and SystemNameLength count.
  std::vector<BYTE> bytes = ToUtf16Le(name);
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

LONGLONG Now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return static_cast<LONGLONG>((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

// The help index is the name index plus one. DefinitionLength covers the header and all counter
// definitions: with one counter 64 + 40 = 104, where the first instance or counter block starts.
// TotalByteLength stays 0 until EndObject.
PERF_OBJECT_TYPE ObjectHeader(DWORD index, DWORD counters, LONG instances, LONGLONG now) {
  PERF_OBJECT_TYPE object{};
  object.HeaderLength = sizeof(PERF_OBJECT_TYPE);
  object.DefinitionLength = sizeof(PERF_OBJECT_TYPE) + counters * sizeof(PERF_COUNTER_DEFINITION);
  object.ObjectNameTitleIndex = index;
  object.ObjectHelpTitleIndex = index + 1;
  object.DetailLevel = PERF_DETAIL_NOVICE;
  object.NumCounters = counters;
  object.NumInstances = instances;
  object.PerfTime.QuadPart = now;
  object.PerfFreq.QuadPart = kFileTimeFrequency;
  return object;
}

PERF_COUNTER_DEFINITION Counter(DWORD index, DWORD type, DWORD size, DWORD offset) {
  PERF_COUNTER_DEFINITION counter{};
  counter.ByteLength = sizeof(PERF_COUNTER_DEFINITION);
  counter.CounterNameTitleIndex = index;
  counter.CounterHelpTitleIndex = index + 1;
  counter.DetailLevel = PERF_DETAIL_NOVICE;
  counter.CounterType = type;
  counter.CounterSize = size;
  counter.CounterOffset = offset;
  return counter;
}

// Closes the object that starts at `at`: its total length.
void EndObject(Writer& out, std::size_t at) {
  // Padding comes first so the length is a multiple of 8 and the next object starts aligned.
  out.Pad(8);
  auto object = out.Read<PERF_OBJECT_TYPE>(at);
  object.TotalByteLength = static_cast<DWORD>(out.size() - at);
  out.Write(at, object);
}

// False when the up time cannot be read: the object is left out.
bool AppendSystem(Writer& out, LONGLONG now) {
  std::string uptime;
  if (!win32_internal::ReadProcFile("uptime", &uptime)) return false;
  // The file's decimal point, whatever the locale's mark is.
  double seconds = 0;
  if (std::from_chars(uptime.data(), uptime.data() + uptime.size(), seconds).ec != std::errc() || seconds < 0) {
    return false;
  }
  const std::size_t at = out.Append(ObjectHeader(kPerfSystemObject, 1, PERF_NO_INSTANCES, now));
  // The value sits 8 bytes into the counter block, after its length and
  // padding, so that it is aligned.
  out.Append(Counter(kPerfSystemUpTime, PERF_ELAPSED_TIME, 8, 8));
  // 16 bytes: the 4-byte length, 4 bytes of padding, then the 8-byte value.
  out.Append(PERF_COUNTER_BLOCK{16});
  out.Append(DWORD{0});
  // The boot time in ticks: with 100.5 s of up time, now minus 1,005,000,000.
  out.Append(static_cast<LONGLONG>(now - static_cast<LONGLONG>(seconds * kFileTimeFrequency)));
  EndObject(out, at);
  return true;
}

bool AppendProcesses(Writer& out, LONGLONG now) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  // NumInstances starts at 0 and is patched after the walk, because the count is only known then.
  const std::size_t at = out.Append(ObjectHeader(kPerfProcessObject, 1, 0, now));
  out.Append(Counter(kPerfIdProcess, PERF_COUNTER_RAWCOUNT, 4, 4));
  LONG instances = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    const std::vector<BYTE> name = Utf16Name(entry.szExeFile);
    PERF_INSTANCE_DEFINITION instance{};
    instance.UniqueID = PERF_NO_UNIQUE_ID;
    instance.NameOffset = sizeof(PERF_INSTANCE_DEFINITION);
    instance.NameLength = static_cast<DWORD>(name.size());
    // Header plus name rounded to 8, which is where the counter block lands after the Pad below: a
    // 12-byte name gives 24 + 12 = 36, so 40.
    instance.ByteLength = static_cast<DWORD>((sizeof(PERF_INSTANCE_DEFINITION) + name.size() + 7) / 8 * 8);
    out.Append(instance);
    out.AppendBytes(name);
    out.Pad(8);
    // 8 bytes: the length and the 4-byte id at offset 4, so the next instance also starts aligned.
    out.Append(PERF_COUNTER_BLOCK{8});
    out.Append(static_cast<DWORD>(entry.th32ProcessID));
    ++instances;
  }
  CloseHandle(snapshot);
  auto object = out.Read<PERF_OBJECT_TYPE>(at);
  object.NumInstances = instances;
  out.Write(at, object);
  EndObject(out, at);
  return true;
}

// The object indexes a value name asks for.
std::vector<DWORD> Asked(std::wstring_view name) {
  // "Global", in any case, asks for both objects. Otherwise only blank-separated decimal indexes
  // are accepted, and any other character empties the list: "2 230" gives {2, 230}, "2x" gives
  // none.
  if (FoldName(name) == FoldName(L"Global")) return {kPerfSystemObject, kPerfProcessObject};
  std::vector<DWORD> indexes;
  std::size_t at = 0;
  while (at < name.size()) {
    while (at < name.size() && name[at] == L' ') ++at;
    std::size_t end = at;
    DWORD index = 0;
    while (end < name.size() && name[end] >= L'0' && name[end] <= L'9') {
      index = index * 10 + static_cast<DWORD>(name[end] - L'0');
      ++end;
    }
    if (end == at || (end < name.size() && name[end] != L' ')) return {};
    indexes.push_back(index);
    at = end;
  }
  return indexes;
}

}  // namespace

std::vector<BYTE> BuildPerformanceData(std::wstring_view name) {
  const LONGLONG now = Now();
  wchar_t host[256] = {};
  DWORD hostSize = 256;
  // On failure the name stays empty, and only its terminator is written.
  if (!GetComputerNameExW(ComputerNameNetBIOS, host, &hostSize)) hostSize = 0;
  const std::vector<BYTE> systemName = Utf16Name(std::wstring(host, hostSize));

  Writer out;
  // Appended as a placeholder and written again over offset 0 at the end, once HeaderLength,
  // NumObjectTypes and TotalByteLength are set.
  PERF_DATA_BLOCK block{};
  std::memcpy(block.Signature, u"PERF", sizeof block.Signature);
  block.LittleEndian = 1;
  block.Version = 1;
  block.Revision = 1;
  block.DefaultObject = static_cast<LONG>(kPerfSystemObject);
  GetSystemTime(&block.SystemTime);
  block.PerfTime.QuadPart = now;
  block.PerfFreq.QuadPart = kFileTimeFrequency;
  block.PerfTime100nSec.QuadPart = now;
  block.SystemNameLength = static_cast<DWORD>(systemName.size());
  block.SystemNameOffset = sizeof(PERF_DATA_BLOCK);
  out.Append(block);
  out.AppendBytes(systemName);
  out.Pad(8);
  block.HeaderLength = static_cast<DWORD>(out.size());
  bool system = false, processes = false;
  // Each object is added at most once, in the order asked, and unknown indexes are skipped. An
  // object that cannot be read is not counted, and a repeat of its index tries it again.
  for (DWORD index : Asked(name)) {
    if (index == kPerfSystemObject && !system) {
      system = AppendSystem(out, now);
      block.NumObjectTypes += system ? 1 : 0;
    } else if (index == kPerfProcessObject && !processes) {
      processes = AppendProcesses(out, now);
      block.NumObjectTypes += processes ? 1 : 0;
    }
  }
  block.TotalByteLength = static_cast<DWORD>(out.size());
  out.Write(0, block);
  return out.Take();
}

// REG_MULTI_SZ form: a NUL after each index and each name, and one more NUL after the last to end
// the list.
std::wstring PerformanceCounterNames() {
  static constexpr std::wstring_view kNames[] = {L"2", L"System", L"230", L"Process",
                                                 L"674", L"System Up Time", L"784", L"ID Process"};
  std::wstring text;
  for (std::wstring_view name : kNames) {
    text += name;
    text += L'\0';
  }
  text += L'\0';
  return text;
}

}  // namespace morvale::registry
