// The order in which the process-wide objects are built and torn down, seen
// from a program that starts and ends as morvale does.
#include "tool/start_up.h"

#include <stdio.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/built_locale_for_tests.h"

namespace {

struct Recording {
  int exitCode = -1;
  std::vector<std::string> lines;
};

// Runs the recorder with `environment` ("NAME=value ...") before it.
Recording Record(const std::string& environment, const std::string& arguments = "") {
  Recording run;
  const std::string command = environment + " " + MORVALE_START_UP_RECORDER + " " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
  return run;
}

// The environment that runs a child in `locale`, `name` of it.
std::string LocaleEnvironment(const BuiltLocale& locale, const std::string& name) {
  return "LOCPATH=" + locale.folder() + " LC_ALL=" + name + " LSAN_OPTIONS=suppressions=" +
         locale.LeakSuppressions() + ":print_suppressions=0";
}

// The recorder's lines without the rows' names: every row built in order,
// the code-page flag set from row 4 on, the logger's thread stopped before
// exit, and the rows torn down in reverse.
std::vector<std::string> Expected(const char* codePageFlagFrom4) {
  std::vector<std::string> lines;
  for (int row = 1; row <= 18; ++row) {
    lines.push_back("built " + std::to_string(row) + " cp1252=" + (row >= 4 ? codePageFlagFrom4 : "0"));
  }
  lines.push_back("main returns");
  lines.push_back("logger running=0");
  for (int row = 18; row >= 1; --row) lines.push_back("exit " + std::to_string(row));
  return lines;
}

// "built 5 charset table cp1252=1" -> "built 5 cp1252=1", "exit 7 debug
// logger" -> "exit 7".
std::vector<std::string> WithoutNames(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string kind, row, last;
    words >> kind >> row;
    if (kind != "built" && kind != "exit") {
      out.push_back(line);
      continue;
    }
    for (std::string word; words >> word;) last = word;
    out.push_back(kind + " " + row + (kind == "built" ? " " + last : ""));
  }
  return out;
}

TEST(StartUp, RowsAreBuiltInOrderAndTornDownInReverse) {
  struct Case {
    const char* name;
    std::string environment;
    const char* flag;
  };
  const BuiltLocale cp1252("en_US.CP1252", "en_US", "CP1252");
  ASSERT_TRUE(cp1252.made()) << "localedef could not make an en_US.CP1252 locale";
  const Case cases[] = {
      {"UTF-8 locale", "LC_ALL=C.UTF-8", "0"},
      {"code page 1252 locale", LocaleEnvironment(cp1252, "en_US.CP1252"), "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Recording run = Record(c.environment);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(WithoutNames(run.lines), Expected(c.flag));
  }
}

// A logger a host started still runs when main returns: it is stopped
// before the exit-time destructors run, not raced by them.
TEST(StartUp, AStartedLoggerIsStoppedBeforeExit) {
  const Recording run = Record("LC_ALL=C.UTF-8", "--start-logger");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(WithoutNames(run.lines), Expected("0"));
}

}  // namespace
