/*
 * Exercises the event-log calls end to end with a ScopedEventLogDirectory in scope, reading the
 * log back through directory.Lines(). Each test registers a source, reports entries, deregisters,
 * then compares each line after its time stamp with the expected fields, matching the stamp
 * against a regular expression. Tests that change the log-directory variable, HOME or the
 * file-size limit set them back before returning, so later tests write where the scoped directory
 * expects.
 */
#include "platform/eventlog/eventlog.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/eventlog/eventlog_directory_for_tests.h"
#include "platform/win32/error.h"

namespace {

// Everything after the time stamp, which is checked on its own.
std::string AfterTime(const std::string& line) {
  // A line with no tab is returned whole, so a malformed line shows in full in the failed
  // comparison.
  const std::size_t tab = line.find('\t');
  return tab == std::string::npos ? line : line.substr(tab + 1);
}

TEST(EventLog, EachEntryIsOneLineWithTimeSourceTypeCodeAndText) {
  ScopedEventLogDirectory directory;
  HANDLE source = RegisterEventSourceW(nullptr, L"Agent");
  ASSERT_NE(source, nullptr);
  struct Case {
    WORD type;
    DWORD code;
    std::vector<const wchar_t*> strings;
    std::string fields;
  };
  // Between them the cases use all six type names, characters of two and three UTF-8 bytes, every
  // escape, no strings, two strings and one empty string.
  const Case cases[] = {
      {EVENTLOG_ERROR_TYPE, 0xEFFF2710, {L"disk full"}, "Agent\tError\t0xEFFF2710\tdisk full"},
      {EVENTLOG_WARNING_TYPE, 0xAFFF4E5D, {L"caf\u00e9 \u4e00"},
       "Agent\tWarning\t0xAFFF4E5D\tcaf\xc3\xa9 \xe4\xb8\x80"},
      {EVENTLOG_INFORMATION_TYPE, 0x6FFF7530, {L"a\tb\r\nc\\d"},
       "Agent\tInformation\t0x6FFF7530\ta\\tb\\r\\nc\\\\d"},
      {EVENTLOG_SUCCESS, 1, {}, "Agent\tSuccess\t0x00000001\t"},
      {EVENTLOG_AUDIT_SUCCESS, 2, {L"one", L"two"}, "Agent\tAudit Success\t0x00000002\tone\ttwo"},
      {EVENTLOG_AUDIT_FAILURE, 3, {L""}, "Agent\tAudit Failure\t0x00000003\t"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(ReportEventW(source, c.type, 0, c.code, nullptr,
                             static_cast<WORD>(c.strings.size()), 0,
                             const_cast<const wchar_t**>(c.strings.data()), nullptr));
  }
  EXPECT_TRUE(DeregisterEventSource(source));

  std::vector<std::string> lines = directory.Lines();
  // One thread reports in order, so line i belongs to case i.
  ASSERT_EQ(lines.size(), std::size(cases));
  // Anchored at the start; the fixed widths follow the head format, with three millisecond digits.
  const std::regex time(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\t)");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(std::regex_search(lines[i], time)) << lines[i];
    EXPECT_EQ(AfterTime(lines[i]), cases[i].fields);
  }
}

TEST(EventLog, RefusesWhatItCannotReport) {
  ScopedEventLogDirectory directory;
  SetLastError(ERROR_SUCCESS);
  // Any server name that is not null or empty is refused.
  EXPECT_EQ(RegisterEventSourceW(L"\\\\other", L"Agent"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegisterEventSourceW(nullptr, nullptr), nullptr);
  EXPECT_FALSE(DeregisterEventSource(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  const wchar_t* text[] = {L"x"};
  EXPECT_FALSE(ReportEventW(nullptr, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, text, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // An empty server name counts as the local machine.
  HANDLE source = RegisterEventSourceW(L"", L"Agent");
  ASSERT_NE(source, nullptr);
  // Type 3 combines the Error and Warning bits and is no single type.
  EXPECT_FALSE(ReportEventW(source, 3, 0, 1, nullptr, 1, 0, text, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  const wchar_t* missing[] = {nullptr};
  EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, missing, nullptr));
  // None of the refused calls left a line behind.
  EXPECT_TRUE(directory.Lines().empty());
  EXPECT_TRUE(DeregisterEventSource(source));
}

TEST(EventLog, CreatesItsDirectoryAndReportsOneItCannotOpen) {
  ScopedEventLogDirectory directory;
  // Two levels that do not exist yet, so the first report must create both a and a/b.
  const std::string nested = directory.path() + "/a/b";
  setenv("MORVALE_EVENTLOG_DIR", nested.c_str(), 1);
  HANDLE source = RegisterEventSourceW(nullptr, L"Agent");
  const wchar_t* text[] = {L"x"};
  EXPECT_TRUE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, text, nullptr));
  // Removing in reverse order succeeds only if exactly these were created and the log is inside.
  EXPECT_EQ(unlink((nested + "/Application.log").c_str()), 0);
  EXPECT_EQ(rmdir(nested.c_str()), 0);
  EXPECT_EQ(rmdir((directory.path() + "/a").c_str()), 0);

  // A directory that is a file cannot hold the log.
  const std::string file = directory.path() + "/Application.log";
  // A component of this path is a regular file, so open fails with ENOTDIR rather than ENOENT and
  // no directory creation is tried.
  setenv("MORVALE_EVENTLOG_DIR", (file + "/sub").c_str(), 1);
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, text, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(DeregisterEventSource(source));
  // Points the variable back at the scoped directory for the tests that follow.
  setenv("MORVALE_EVENTLOG_DIR", directory.path().c_str(), 1);
}

// Without MORVALE_EVENTLOG_DIR the log is in the home folder that HOME
// names; with neither there is no folder to write in, and the entry is
// refused rather than written below the root folder.
TEST(EventLog, WithNeitherVariableTheEntryIsRefused) {
  ScopedEventLogDirectory directory;
  const char* home = std::getenv("HOME");
  const std::string previousHome = home != nullptr ? home : "";
  // With the variable unset, HOME alone decides the directory.
  unsetenv("MORVALE_EVENTLOG_DIR");
  HANDLE source = RegisterEventSourceW(nullptr, L"Agent");
  ASSERT_NE(source, nullptr);
  const wchar_t* text[] = {L"x"};
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(value == nullptr ? "HOME unset" : "HOME empty");
    if (value == nullptr) {
      unsetenv("HOME");
    } else {
      setenv("HOME", value, 1);
    }
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, text, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  }
  // With HOME set, the log goes to .morvale/eventlog below it, created on this report.
  setenv("HOME", directory.path().c_str(), 1);
  EXPECT_TRUE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, text, nullptr));
  const std::string folder = directory.path() + "/.morvale/eventlog";
  // Removed in reverse order, which also proves where the entry went.
  EXPECT_EQ(unlink((folder + "/Application.log").c_str()), 0);
  EXPECT_EQ(rmdir(folder.c_str()), 0);
  EXPECT_EQ(rmdir((directory.path() + "/.morvale").c_str()), 0);
  // HOME is restored or unset as it was before the test.
  if (home != nullptr) {
    setenv("HOME", previousHome.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  EXPECT_TRUE(DeregisterEventSource(source));
}

TEST(EventLog, AnEntryThatCannotBeWrittenWholeLeavesNothingOfItself) {
  ScopedEventLogDirectory directory;
  HANDLE source = RegisterEventSourceW(nullptr, L"Agent");
  ASSERT_NE(source, nullptr);
  const wchar_t* first[] = {L"first"};
  ASSERT_TRUE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, first, nullptr));
  struct stat info;
  ASSERT_EQ(stat(directory.File().c_str(), &info), 0);

  // The file may grow by 10 bytes only: the entry is cut short.
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Past the file-size limit a write would otherwise raise SIGXFSZ, which ends the process;
  // ignored, the write instead falls short or fails with EFBIG.
  auto* previous = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Ten bytes above the first entry's size, well short of the second entry's line.
  small.rlim_cur = static_cast<rlim_t>(info.st_size) + 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const wchar_t* cut[] = {L"this entry does not fit"};
  SetLastError(ERROR_SUCCESS);
  const BOOL reported = ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 2, nullptr, 1, 0, cut, nullptr);
  const DWORD error = GetLastError();
  // Limit and signal are restored before any expectation, so a failure cannot leave them changed
  // for other tests.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(reported);
  EXPECT_EQ(error, ERROR_WRITE_FAULT);

  const wchar_t* last[] = {L"last"};
  // This entry must start a fresh line; only two lines are found if the partial one was cut away.
  EXPECT_TRUE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 3, nullptr, 1, 0, last, nullptr));
  EXPECT_TRUE(DeregisterEventSource(source));
  const std::vector<std::string> lines = directory.Lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::regex time(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\t)");
  const std::string fields[] = {"Agent\tError\t0x00000001\tfirst", "Agent\tError\t0x00000003\tlast"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(std::regex_search(lines[i], time)) << lines[i];
    EXPECT_EQ(AfterTime(lines[i]), fields[i]);
  }
}

// Four threads of 50 reports give 200 lines; interleaved writes would change the count or a line's
// content.
TEST(EventLog, EntriesOfManyThreadsStayWholeLines) {
  ScopedEventLogDirectory directory;
  HANDLE source = RegisterEventSourceW(nullptr, L"Agent");
  std::vector<std::thread> threads;
  const std::wstring text(300, L'x');
  for (int t = 0; t < 4; ++t) {
    // The lambda captures text and source by reference; both outlive the threads, which are joined
    // before either goes.
    threads.emplace_back([&] {
      const wchar_t* strings[] = {text.c_str()};
      for (int i = 0; i < 50; ++i) {
        // Results are not checked per call; the line count catches any report that failed.
        ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, 7, nullptr, 1, 0, strings, nullptr);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  DeregisterEventSource(source);
  std::vector<std::string> lines = directory.Lines();
  ASSERT_EQ(lines.size(), 200u);
  for (const std::string& line : lines) {
    EXPECT_EQ(AfterTime(line), "Agent\tWarning\t0x00000007\t" + std::string(300, 'x'));
  }
}

}  // namespace
