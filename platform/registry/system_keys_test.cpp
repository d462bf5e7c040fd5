/*
 * Tests the system keys and the performance data through the registry calls, using a scratch
 * <proc> folder whose files each test writes before it reads. The tests check that the generated
 * keys refuse every write, that paths open whatever their case, and that fields cpuinfo lacks
 * leave their values out. They also check that file keys sit beside the generated ones, and that
 * HKEY_PERFORMANCE_DATA returns a block whose objects, counters and instances can be walked by
 * their lengths.
 */
#include "platform/registry/system_keys.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/perf_data.h"
#include "platform/registry/registry.h"
#include "testing/proc_fixture.h"
#include "testing/registry_fixture.h"
#include "testing/scoped_locale_for_tests.h"

namespace {

using morvale::testing::RegistryTest;
using morvale::testing::ScopedProcFolder;

constexpr wchar_t kProcessors[] = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor";

constexpr char kIntelPair[] =
    "processor\t: 0\n"
    "vendor_id\t: GenuineIntel\n"
    "cpu family\t: 6\n"
    "model\t\t: 85\n"
    "model name\t: Intel(R) Xeon(R) Gold 6230 CPU @ 2.10GHz\n"
    "stepping\t: 7\n"
    "cpu MHz\t\t: 2094.501\n"
    "\n"
    "processor\t: 1\n"
    "vendor_id\t: GenuineIntel\n"
    "cpu family\t: 6\n"
    "model\t\t: 85\n"
    "model name\t: Intel(R) Xeon(R) Gold 6230 CPU @ 2.10GHz\n"
    "stepping\t: 7\n"
    "cpu MHz\t\t: 2094.499\n"
    "\n";

class SystemKeysTest : public RegistryTest {
 protected:
  // Returns the value's characters as stored, terminators included (the size comes back in bytes
  // and is divided by sizeof(wchar_t)), or "<missing>" on any failure. That sentinel is how the
  // tests detect an absent value, ~MHz included.
  std::wstring Text(HKEY key, const wchar_t* name) {
    wchar_t buffer[256] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS) {
      return L"<missing>";
    }
    EXPECT_TRUE(type == REG_SZ || type == REG_MULTI_SZ);
    return std::wstring(buffer, size / sizeof(wchar_t));
  }

  ScopedProcFolder proc_;
};

TEST_F(SystemKeysTest, ProcessorKeysFromCpuinfo) {
  // Writing cpuinfo just before opening is enough, since the processor keys are built from it at
  // read time.
  proc_.Write("cpuinfo", kIntelPair);
  HKEY key = nullptr;
  // A lower-case path still opens, because names are compared after folding.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"hardware\\description\\system\\centralprocessor\\1", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(Text(key, L"Identifier"), std::wstring(L"Intel64 Family 6 Model 85 Stepping 7") + L'\0');
  EXPECT_EQ(Text(key, L"VendorIdentifier"), std::wstring(L"GenuineIntel") + L'\0');
  EXPECT_EQ(Text(key, L"ProcessorNameString"),
            std::wstring(L"Intel(R) Xeon(R) Gold 6230 CPU @ 2.10GHz") + L'\0');
  DWORD mhz = 0, size = sizeof mhz, type = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"~MHz", nullptr, &type, reinterpret_cast<BYTE*>(&mhz), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  // Processor 1's 2094.499 rounds down.
  EXPECT_EQ(mhz, 2094u);

  // Read-only: no value, key or deletion gets through.
  EXPECT_EQ(RegSetValueExW(key, L"~MHz", 0, REG_DWORD, reinterpret_cast<BYTE*>(&mhz), sizeof mhz),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(key, L"~MHz"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  HKEY created = nullptr;
  // A processor key that does not exist yet cannot be created either.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\7",
                            0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &created, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\1"),
            ERROR_ACCESS_DENIED);
  // An existing one opens through the creating call too.
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                            0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &created, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(created);

  HKEY processors = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProcessors, 0, KEY_READ, &processors), ERROR_SUCCESS);
  DWORD count = 0;
  EXPECT_EQ(RegQueryInfoKeyW(processors, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // One key for each of the two entries of kIntelPair.
  EXPECT_EQ(count, 2u);
  wchar_t name[16];
  EXPECT_EQ(RegEnumKeyW(processors, 0, name, 16), ERROR_SUCCESS);
  // Enumeration gives processor 0 first.
  EXPECT_STREQ(name, L"0");
  // A handle below a processor key, opened from it.
  EXPECT_EQ(RegOpenKeyExW(processors, L"1", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  RegCloseKey(processors);
  // Nothing of it went to the file.
  EXPECT_EQ(registry_.ReadFile("HKLM.reg").find("CentralProcessor"), std::string::npos);
}

// Each case is a single entry without a blank-line separator, so the whole text is one entry. The
// arm case has a processor number but no family, model, stepping or vendor_id, so its key exists
// with no values. No case has model name or cpu MHz.
TEST_F(SystemKeysTest, WhatCpuinfoDoesNotSayIsLeftOut) {
  struct Case {
    const char* name;
    const char* cpuinfo;
    std::wstring identifier, vendor;
  } cases[] = {
      {"amd", "processor : 0\nvendor_id : AuthenticAMD\ncpu family : 25\nmodel : 1\nstepping : 1\n",
       std::wstring(L"AMD64 Family 25 Model 1 Stepping 1") + L'\0', std::wstring(L"AuthenticAMD") + L'\0'},
      {"other vendor", "processor : 0\nvendor_id : Zhaoxin\ncpu family : 7\nmodel : 11\nstepping : 0\n",
       std::wstring(L"x86_64 Family 7 Model 11 Stepping 0") + L'\0', std::wstring(L"Zhaoxin") + L'\0'},
      {"arm", "processor\t: 0\nBogoMIPS\t: 50.00\nCPU implementer\t: 0x41\n", L"<missing>", L"<missing>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proc_.Write("cpuinfo", c.cpuinfo);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(Text(key, L"Identifier"), c.identifier);
    EXPECT_EQ(Text(key, L"VendorIdentifier"), c.vendor);
    EXPECT_EQ(Text(key, L"ProcessorNameString"), L"<missing>");
    EXPECT_EQ(Text(key, L"~MHz"), L"<missing>");
    RegCloseKey(key);
  }
  // No cpuinfo, or one without processors: no key.
  for (const char* cpuinfo : {"", "Hardware : something\n"}) {
    proc_.Write("cpuinfo", cpuinfo);
    HKEY key = nullptr;
    // The CentralProcessor key itself is absent, not just empty.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProcessors, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  }
}

TEST_F(SystemKeysTest, CounterNamesAndTheFileKeysBeside) {
  // The HKLM file holds a key under SOFTWARE\Microsoft, a path the generated Perflib key also runs
  // through, so both trees have to show through the same parent.
  registry_.WriteRoot("HKLM", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\DataAccess]\n\"FullInstallVer\"=\"2.8\"\n");
  HKEY key = nullptr;
  // Opened with the ANSI call and in lower case.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\microsoft\\windows nt\\currentversion\\perflib\\009",
                          0, KEY_READ, &key),
            ERROR_SUCCESS);
  const std::wstring counters = Text(key, L"Counters");
  // The explicit length is needed because the literal holds embedded nulls. It is split before
  // each number so that "\0" followed by digits is not read as one longer octal escape. The parts
  // count 2+7+4+8+4+15+4+11 characters plus the final terminator, which makes 56.
  EXPECT_EQ(counters, std::wstring(L"2\0System\0" L"230\0Process\0" L"674\0System Up Time\0" L"784\0ID Process\0\0", 56));
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\DataAccess", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(Text(key, L"FullInstallVer"), std::wstring(L"2.8") + L'\0');
  RegCloseKey(key);
}

// A performance block read through the registry, and its first object of
// index `index` (null when absent).
class PerfBlock {
 public:
  // Starts with 16 bytes and grows to the size each ERROR_MORE_DATA reports, so the loop ends once
  // the block fits. The final resize trims to the bytes actually returned, which At checks offsets
  // against.
  explicit PerfBlock(const wchar_t* name) {
    DWORD size = 16;
    bytes_.resize(size);
    LONG rc;
    while ((rc = RegQueryValueExW(HKEY_PERFORMANCE_DATA, name, nullptr, nullptr, bytes_.data(), &size)) ==
           ERROR_MORE_DATA) {
      bytes_.resize(size);
    }
    EXPECT_EQ(rc, ERROR_SUCCESS);
    bytes_.resize(size);
    EXPECT_GE(size, sizeof(PERF_DATA_BLOCK));
    std::memcpy(&block, bytes_.data(), sizeof block);
  }
  template <typename T>
  T At(std::size_t offset) const {
    T value;
    EXPECT_LE(offset + sizeof(T), bytes_.size());
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }
  // Walks the objects from the end of the block header, each starting TotalByteLength after the
  // previous one. 0 means not found, since no object can start at offset 0, where the block header
  // is.
  std::size_t Object(DWORD index) const {
    std::size_t at = block.HeaderLength;
    for (DWORD i = 0; i < block.NumObjectTypes; ++i) {
      const auto object = At<PERF_OBJECT_TYPE>(at);
      if (object.ObjectNameTitleIndex == index) return at;
      at += object.TotalByteLength;
    }
    return 0;
  }
  // Reads UTF-16 units two bytes at a time, stopping at a null unit or when fewer than two of
  // `bytes` remain.
  std::wstring Name(std::size_t at, std::size_t bytes) const {
    std::wstring name;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
      const char16_t unit = At<char16_t>(at + i);
      if (unit == 0) break;
      name += static_cast<wchar_t>(unit);
    }
    return name;
  }

  PERF_DATA_BLOCK block{};

 private:
  std::vector<BYTE> bytes_;
};

TEST_F(SystemKeysTest, PerformanceDataOfTheSystemAndItsProcesses) {
  // Up time 93784.52 seconds; processes 7 (init) and 12 (agent, whose parent is 7).
  proc_.Write("uptime", "93784.52 1000.00\n");
  proc_.Write("7/status", "Name:\tinit\nPPid:\t0\n");
  proc_.Write("7/cmdline", std::string("/sbin/init\0", 11));
  proc_.Write("12/status", "Name:\tagent\nPPid:\t7\n");

  PerfBlock all(L"Global");
  EXPECT_EQ(std::u16string(all.block.Signature, 4), u"PERF");
  // "Global" gives both objects, System and Process.
  EXPECT_EQ(all.block.NumObjectTypes, 2u);
  // The whole block's length is a multiple of 8.
  EXPECT_EQ(all.block.TotalByteLength % 8, 0u);

  const std::size_t system = all.Object(kPerfSystemObject);
  ASSERT_NE(system, 0u);
  const auto object = all.At<PERF_OBJECT_TYPE>(system);
  EXPECT_EQ(object.NumInstances, PERF_NO_INSTANCES);
  ASSERT_EQ(object.NumCounters, 1u);
  const auto counter = all.At<PERF_COUNTER_DEFINITION>(system + object.HeaderLength);
  EXPECT_EQ(counter.CounterNameTitleIndex, kPerfSystemUpTime);
  // The counter holds the boot time in PerfTime's ticks. The object's time minus it, divided by
  // PerfFreq, gives whole seconds: 93784 from 93784.52, cut off by the integer division.
  const auto boot = all.At<LONGLONG>(system + object.DefinitionLength + counter.CounterOffset);
  EXPECT_EQ((object.PerfTime.QuadPart - boot) / object.PerfFreq.QuadPart, 93784);

  const std::size_t processes = all.Object(kPerfProcessObject);
  ASSERT_NE(processes, 0u);
  const auto table = all.At<PERF_OBJECT_TYPE>(processes);
  ASSERT_EQ(table.NumInstances, 2);
  const auto id = all.At<PERF_COUNTER_DEFINITION>(processes + table.HeaderLength);
  EXPECT_EQ(id.CounterNameTitleIndex, kPerfIdProcess);
  std::size_t at = processes + table.DefinitionLength;
  std::vector<std::pair<std::wstring, DWORD>> seen;
  // Each instance is its PERF_INSTANCE_DEFINITION of ByteLength bytes, name included, followed by
  // its counter block, whose own ByteLength leads to the next instance.
  for (LONG i = 0; i < table.NumInstances; ++i) {
    const auto instance = all.At<PERF_INSTANCE_DEFINITION>(at);
    const std::size_t counters = at + instance.ByteLength;
    seen.emplace_back(all.Name(at + instance.NameOffset, instance.NameLength),
                      all.At<DWORD>(counters + id.CounterOffset));
    at = counters + all.At<PERF_COUNTER_BLOCK>(counters).ByteLength;
  }
  // The walk has to end exactly at the object's end.
  EXPECT_EQ(at, processes + table.TotalByteLength);
  // Instances come in order of process id, each with its id as the ID Process counter.
  EXPECT_EQ(seen, (std::vector<std::pair<std::wstring, DWORD>>{{L"init", 7}, {L"agent", 12}}));

  // One object by its index; unknown names give none.
  EXPECT_EQ(PerfBlock(L"2").block.NumObjectTypes, 1u);
  // A space-separated list of indices: 230 (Process) and 2 (System), as the Counters list names
  // them.
  EXPECT_NE(PerfBlock(L"230 2").Object(kPerfProcessObject), 0u);
  EXPECT_EQ(PerfBlock(L"Costly").block.NumObjectTypes, 0u);
  // A number followed by other characters is not taken as an index.
  EXPECT_EQ(PerfBlock(L"2x").block.NumObjectTypes, 0u);
  // Without an up time the system object is left out.
  proc_.Write("uptime", "");
  EXPECT_EQ(PerfBlock(L"2").block.NumObjectTypes, 0u);
}

// The machine's files write their numbers with a decimal point whatever
// the process's locale says: under a locale whose mark is a comma, the
// fractions are still read, not cut off at the point.
TEST_F(SystemKeysTest, FractionsOfTheMachinesNumbersAreReadWhateverTheLocale) {
  // Builds and sets a German LC_NUMERIC, whose decimal mark is a comma, for the length of this
  // test only.
  const BuiltLocale german("de_DE.UTF-8", "de_DE", "UTF-8");
  const ScopedLocale numeric(german, LC_NUMERIC, "de_DE.UTF-8");
  ASSERT_TRUE(numeric.set()) << "no de_DE.UTF-8 locale could be made and set";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");

  proc_.Write("cpuinfo", kIntelPair);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kProcessors) + L"\\0").c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD mhz = 0, size = sizeof mhz;
  EXPECT_EQ(RegQueryValueExW(key, L"~MHz", nullptr, nullptr, reinterpret_cast<BYTE*>(&mhz), &size), ERROR_SUCCESS);
  EXPECT_EQ(mhz, 2095u);  // 2094.501, rounded
  RegCloseKey(key);

  proc_.Write("uptime", "93784.52 1000.00\n");
  // The up time's .52 has to survive the comma locale too.
  PerfBlock system(L"2");
  const std::size_t at = system.Object(kPerfSystemObject);
  ASSERT_NE(at, 0u);
  const auto object = system.At<PERF_OBJECT_TYPE>(at);
  const auto counter = system.At<PERF_COUNTER_DEFINITION>(at + object.HeaderLength);
  const auto boot = system.At<LONGLONG>(at + object.DefinitionLength + counter.CounterOffset);
  // 93784.52 seconds in ticks of 100 ns, give or take the rounding of the
  // double.
  EXPECT_NEAR(static_cast<double>(object.PerfTime.QuadPart - boot), 937845200000.0, 10.0);
}

// Edge cases of the HKEY_PERFORMANCE_DATA pseudo-key: reporting the size, a missing size pointer,
// closing it, and calls it does not support.
TEST_F(SystemKeysTest, PerformanceDataCallsAndSizes) {
  BYTE small[8];
  DWORD size = sizeof small;
  DWORD type = 0;
  // An 8-byte buffer is too small for any block, so the call reports the full size needed along
  // with the type.
  EXPECT_EQ(RegQueryValueExW(HKEY_PERFORMANCE_DATA, L"2", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_GT(size, sizeof small);
  EXPECT_EQ(type, REG_BINARY);
  // A call with no size pointer is refused.
  EXPECT_EQ(RegQueryValueExW(HKEY_PERFORMANCE_DATA, L"2", nullptr, nullptr, small, nullptr),
            ERROR_INVALID_PARAMETER);
  // Closing the predefined handle is accepted.
  EXPECT_EQ(RegCloseKey(HKEY_PERFORMANCE_DATA), ERROR_SUCCESS);
  HKEY key = nullptr;
  // The pseudo-key has no subkeys to open and takes no writes; both attempts give
  // ERROR_INVALID_HANDLE.
  EXPECT_EQ(RegOpenKeyExW(HKEY_PERFORMANCE_DATA, L"x", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegSetValueExW(HKEY_PERFORMANCE_DATA, L"2", 0, REG_BINARY, small, 1), ERROR_INVALID_HANDLE);
}

}  // namespace
