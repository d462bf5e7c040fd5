/*
 * Checks ODBCDatabase against a scratch registry: its settings' defaults and read values, the kind
 * taken from the database settings, the console line that Log prints and its cut at 1023
 * characters, and the order Validate then ReInitialize inside CheckConnection. Each test builds
 * its own object over null or fake connections; the kind test runs in a child process so that
 * DbConfig reads the key written for it.
 */
#include "db/odbc_database.h"

#include <cstdlib>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "db/db_config.h"
#include "db/odbc_record.h"
#include "testing/registry_fixture.h"

namespace {

// The registry-file header of the Database key; each case appends its own values after it.
constexpr char kKey[] = "[HKEY_LOCAL_MACHINE\\Software\\Quillon\\Quorrel Dazadevari Server\\Database]\n";

using ODBCDatabaseTest = morvale::testing::RegistryTest;

TEST_F(ODBCDatabaseTest, SettingsDefaultWhenAbsentAndReadWhenPresent) {
  {
    SCOPED_TRACE("no key");
    ODBCDatabase database(DatabaseKind::SqlServer, nullptr);
    EXPECT_EQ(database.GetMsdeConnectionCountWrapper(), 2);
    EXPECT_EQ(database.GetCommandTimeOut(), 30);
    EXPECT_EQ(database.GetCommandRetryCount(), 5);
  }
  {
    SCOPED_TRACE("key without the values");
    // The key exists but holds only an unrelated value, so every setting must still keep its
    // default.
    registry_.WriteRoot("HKLM", std::string(kKey) + "\"Other\"=dword:00000001\n");
    ODBCDatabase database(DatabaseKind::SqlServer, nullptr);
    EXPECT_EQ(database.GetMsdeConnectionCountWrapper(), 2);
    EXPECT_EQ(database.GetCommandTimeOut(), 30);
    EXPECT_EQ(database.GetCommandRetryCount(), 5);
  }
  {
    SCOPED_TRACE("values set");
    registry_.WriteRoot("HKLM", std::string(kKey) +
                                    "\"MsdeConnectionCountWrapper\"=dword:00000007\n"
                                    "\"CommandTimeOut\"=dword:0000000a\n"
                                    "\"CommandRetryCount\"=dword:00000001\n");
    // The kind is given here, so IsDB2 shows that the two-argument constructor keeps it.
    ODBCDatabase database(DatabaseKind::DB2, nullptr);
    EXPECT_EQ(database.GetMsdeConnectionCountWrapper(), 7);
    EXPECT_EQ(database.GetCommandTimeOut(), 10);
    EXPECT_EQ(database.GetCommandRetryCount(), 1);
    EXPECT_TRUE(database.IsDB2());
  }
  // A time-out past the int's range is its end, not a negative time-out
  // (which would be none at all).
  for (const char* timeOut : {"80000000", "ffffffff"}) {
    SCOPED_TRACE(timeOut);
    registry_.WriteRoot("HKLM", std::string(kKey) + "\"CommandTimeOut\"=dword:" + timeOut + "\n");
    ODBCDatabase database(DatabaseKind::SqlServer, nullptr);
    // 0x80000000 and 0xffffffff both lie above 2147483647, so both are clamped to it.
    EXPECT_EQ(database.GetCommandTimeOut(), 2147483647);
  }
}

TEST_F(ODBCDatabaseTest, KindFollowsTheDatabaseSettings) {
  // DbConfig is read once per process: look at it from a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  registry_.WriteRoot("HKLM", std::string(kKey) + "\"DBMS\"=\"DB2\"\n");
  // The child exits 0 only when both the one-argument constructor's kind and DbConfig report DB2.
  EXPECT_EXIT(
      {
        ODBCDatabase database(nullptr);
        std::exit(database.IsDB2() && DbConfig::Instance()->IsDB2() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ODBCDatabaseTest, ConsoleLineWhenTheLoggerIsInactive) {
  ODBCDatabase database(DatabaseKind::SqlServer, nullptr);
  zev::ZEVString last;
  ::testing::internal::CaptureStdout();
  // No throttle time at level 2; the line is expected on standard output, the form Log takes when
  // the debug logger is not running.
  database.Log(nullptr, &last, 2, L"[%s] value %d", L"Here", 42);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Date, time, upper-case hex thread id, the fixed tag, then the formatted text in quotes.
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d \(TID 0x[0-9A-F]+\) DAZududo '\[Here\] value 42'\n)")))
      << out;
  // The line is kept as the caller's last message.
  const std::wstring line = last.GetWide();
  // The kept message lacks the line break; narrowing each wide character works here because the
  // text is plain ASCII.
  EXPECT_EQ(std::string(line.begin(), line.end()) + "\n", out);
}

TEST_F(ODBCDatabaseTest, LongConsoleLineIsCutAndEndsInAQuote) {
  ODBCDatabase database(DatabaseKind::SqlServer, nullptr);
  // 3000 characters, far past the 1023-character cap.
  const std::wstring text(3000, L'x');
  ::testing::internal::CaptureStdout();
  database.Log(nullptr, nullptr, 2, L"%s", text.c_str());
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(out.size(), 1024u);  // 1023 characters and the line break
  // Position 1021 is the last kept x, 1022 is the quote that replaces the rest, then the line
  // break.
  EXPECT_EQ(out.substr(1021), "x'\n");
}

class FakeConnections : public RecordConnections {
 public:
  // Borrow always fails; only Validate and ReInitialize matter to CheckConnection.
  bool Borrow(Lent*) override { return false; }
  void GiveBack(Lent&) override {}
  void UpdateStatistics(DWORD, bool, HRESULT) override {}
  bool Validate() override { return validate; }
  bool ReInitialize() override {
    ++reinitialized;
    return reinitialize;
  }
  bool validate = false;
  bool reinitialize = false;
  int reinitialized = 0;
};

TEST_F(ODBCDatabaseTest, CheckConnectionValidatesThenReinitialises) {
  struct Case {
    bool validate, reinitialize, result;
    int reinitialized;
    bool logged;
  };
  // Valid source: no re-initialisation. Invalid but recoverable: one ReInitialize, true, no log.
  // Both failing: one ReInitialize, false, and the failure logged.
  for (const Case& c : {Case{true, false, true, 0, false}, Case{false, true, true, 1, false},
                        Case{false, false, false, 1, true}}) {
    SCOPED_TRACE(::testing::Message() << c.validate << c.reinitialize);
    FakeConnections connections;
    connections.validate = c.validate;
    connections.reinitialize = c.reinitialize;
    ODBCDatabase database(DatabaseKind::SqlServer, &connections);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(database.CheckConnection(), c.result);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(connections.reinitialized, c.reinitialized);
    // The failure is looked for as its text in the captured console output.
    EXPECT_EQ(out.find("[ODBCDatabase::CheckConnection] ReInitializePool failed") != std::string::npos, c.logged)
        << out;
  }
}

}  // namespace
