/*
 * Runs a DebugLogger end to end with StandardLogOutputs. The settings come from registry values
 * written under settingsKeyPath, with a fake clock and a captured event log directory. The first
 * test checks the encoded debug file and the one event log entry that passes EventLogLevel. The
 * second test logs from eight threads while the registry values change, and checks that every
 * record arrives once and in order per thread.
 */
#include "diagnostics/log_outputs.h"

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/wait_for_tests.h"

#include "diagnostics/fake_log_clock_for_tests.h"
#include "diagnostics/log_files_for_tests.h"
#include "platform/eventlog/eventlog_directory_for_tests.h"
#include "platform/win32/thread.h"
#include "testing/registry_fixture.h"

namespace {


// Each test gets its own temporary folder for trace.txt, a captured event log, and a fake clock
// shared by the logger and its outputs.
class StandardOutputs : public morvale::testing::RegistryTest {
 protected:
  StandardOutputs() {
    settings_.applicationName = L"Agent";
    settings_.debugFilePath = Wide(dir_ / "trace.txt");
    settings_.settingsKeyPath = L"Software\\Test\\Logging";
    logger_.SetClock(&clock_);
  }
  void Values(const std::string& values) {
    registry_.WriteRoot("HKLM", "[HKEY_LOCAL_MACHINE\\Software\\Test\\Logging]\n" + values);
  }

  TempFolder dir_;
  ScopedEventLogDirectory events_;
  FakeLogClock clock_;
  DebugLogSettings settings_;
  DebugLogger logger_;
};

TEST_F(StandardOutputs, ALoggerConfiguredThroughTheRegistryWritesItsOutputs) {
  // DebugLogEncoding 1 gives the UTF-8 byte order mark and "UTF-8 encoded" header. EventLogLevel 2
  // lets the level-2 warning reach the event log but not the level-3 information record.
  Values("\"DebugLogEncoding\"=dword:00000001\n\"EventLogLevel\"=dword:00000002\n");
  ASSERT_TRUE(logger_.Configure(settings_, StandardLogOutputs(&clock_)));
  ASSERT_TRUE(logger_.Start());
  logger_.Log(2, 0xAFFF4E5D, 77, L"caf\u00e9 warning", nullptr);
  logger_.Log(3, 0, 77, L"information", nullptr);
  logger_.Stop();

  const std::string file = ReadBytes(dir_ / "trace.txt");
  EXPECT_EQ(file.rfind("\xef\xbb\xbfUTF-8 encoded\r\n[30000] (01/31 09:15:02.517):{0x", 0), 0u);
  EXPECT_NE(file.find("Current Date: 2024/01/31\r\n"), std::string::npos);
  // 0xAFFF4E5D masked with 0xFFFF is 0x4E5D, which is 20061, and 77 prints as {0x4D}. The file
  // ends with the end-of-log line written by Stop.
  EXPECT_NE(file.find("[20061] (01/31 09:15:02.517):{0x4D} caf\xc3\xa9 warning\r\n"
                      "[30000] (01/31 09:15:02.517):{0x4D} information\r\n"
                      "====== END OF LOG ======\r\n"),
            std::string::npos);

  const std::vector<std::string> entries = events_.Lines();
  ASSERT_EQ(entries.size(), 1u);
  // Everything up to the first tab is cut off before comparing, and only the fields after it are
  // checked.
  EXPECT_EQ(entries[0].substr(entries[0].find('\t')), "\tAgent\tWarning\t0xAFFF4E5D\tcaf\xc3\xa9 warning");
}

// Eight threads log while the main thread changes the registry and moves the
// clock on, so that the logger re-reads its settings again and again.
TEST_F(StandardOutputs, EightThreadsLogWhileTheSettingsAreReRead) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1500;
  settings_.EventLogEnabled = false;
  Values("\"EventLogEnabled\"=dword:00000000\n");
  ASSERT_TRUE(logger_.Configure(settings_, StandardLogOutputs(&clock_)));
  ASSERT_TRUE(logger_.Start());
  // The logger thread reads the clock when it starts: moving the clock on
  // before that would not count as time passed.
  ASSERT_TRUE(WaitFor([&] { return logger_.IsActive(); }));

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::wstring text = L"t" + std::to_wstring(t) + L" n" + std::to_wstring(i);
        logger_.Log(2, 0, 1000 + t, text.c_str(), nullptr);
      }
    });
  }
  // Each round writes a different EventLogTimeThreshold, 100 + round, written in hex as a dword
  // expects. Waiting until the logger reports that value proves the round's settings were read
  // before the next round changes them.
  for (int round = 1; round <= 6; ++round) {
    std::ostringstream values;
    values << "\"EventLogEnabled\"=dword:00000000\n"
           << "\"EventLogTimeThreshold\"=dword:" << std::hex << (100 + round) << "\n"
           << "\"DebugLogLevel\"=dword:0000000" << (round % 2 == 0 ? 3 : 4) << "\n"
           << "\"SysLogLevel\"=dword:0000000" << (round % 3) << "\n";
    Values(values.str());
    // Moves the fake clock on by 30001 so the logger sees time pass and reads the registry again.
    clock_.Advance(30001);
    // A failure still joins the threads below, rather than ending the
    // process with threads left running.
    if (!WaitFor([&] { return logger_.GetEventLogTimeThreshold() == 100 + round; })) {
      ADD_FAILURE() << "round " << round << ": the settings were not re-read";
      break;
    }
  }
  for (std::thread& t : threads) t.join();
  logger_.Stop();

  std::istringstream file(ReadBytes(dir_ / "trace.txt"));
  std::map<int, int> next;
  int records = 0;
  // Lines without "} t" are headers or other records. For each thread, the numbers must run 0, 1,
  // 2 ... with no gap or repeat, and the total must be all 12000 records.
  for (std::string line; std::getline(file, line);) {
    const std::size_t text = line.find("} t");
    if (text == std::string::npos) continue;
    int thread = 0, number = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + text, "} t%d n%d", &thread, &number), 2) << line;
    ASSERT_EQ(number, next[thread]) << line;
    ++next[thread];
    ++records;
  }
  EXPECT_EQ(records, kThreads * kPerThread);
}

}  // namespace
