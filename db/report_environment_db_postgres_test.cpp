// The database report on the PostgreSQL test server: what a pool start
// logs for each state of the schema-version table.
#include "db/report_environment_db.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection_pool.h"
#include "db/test_support_for_tests.h"

namespace {

class PostgresReport : public ComDatabaseTest {
 protected:
  void SetUp() override {
    ComDatabaseTest::SetUp();
    // A skipped run or a failed base setup returns before installing, so no report hook is left
    // set for a server that isn't there.
    if (IsSkipped() || HasFatalFailure()) return;
    InstallDatabaseEnvironmentReport();
  }
  void TearDown() override {
    // The pool is released before the hook is cleared, so a pool left running by a failed check
    // cannot outlive the test. Clearing the hook means later tests' pool starts log no database
    // report.
    GetConnectionPool().ReleasePool(true);
    ConnectionPool::SetPostConnectReport(nullptr);
    ComDatabaseTest::TearDown();
  }

  // An ASSERT inside a void helper ends only this helper. The case's checks still run, against the
  // table as it was before the failed statement.
  static void Run(const std::string& sql) {
    std::string error;
    ASSERT_TRUE(database().Execute(sql, &error)) << error;
  }

  // The lines a pool start logs, the pool released again.
  static std::vector<CapturedLine> StartPool() {
    LoggedLines log;
    // The post-connect report runs inside InitializePool, so its lines land in the log started
    // just before.
    EXPECT_TRUE(GetConnectionPool().InitializePool(2, AdoString(), 0, false, true));
    std::vector<CapturedLine> lines = log.Stop();
    // Each case releases the pool, because the report runs only when the pool comes up.
    GetConnectionPool().ReleasePool(true);
    return lines;
  }
};

TEST_F(PostgresReport, PoolStartLogsPropertiesAndSchemaVersion) {
  if (!ComReady()) return;
  // Cases with no expected line leave eventCode and level at 0. The missing-table case expects a
  // level-6 detail line with no event code.
  struct Case {
    const char* name;
    const char* sql;
    std::wstring line;  // of the schema version; "" none
    unsigned eventCode;
    int level;
  };
  // Each state follows from the one before: the table gains rows, loses
  // its DisplayVersion column, and goes.
  const Case cases[] = {
      {"empty table", "", L"", 0, 0},
      {"dated rows",
       "INSERT INTO ServerDBVersion (CurrentVersion, BuildDateTime, DisplayVersion, CreateDateTime) VALUES "
       "('80', '2021-03-04 05:06:07', '8.0.0', '2021-03-05'), ('81', '2023-05-17 08:30:00', '8.1.0', '2023-05-18')",
       L"Configuration database schema version 8.1.0 (81), built 2023/05/17", 0x6FFF88CBu, 3},
      {"newest row without a build date",
       "INSERT INTO ServerDBVersion (CurrentVersion, BuildDateTime, DisplayVersion, CreateDateTime) VALUES "
       "('82', NULL, '8.2.0', '2024-01-01')",
       L"Configuration database schema version 82, build date unknown", 0x6FFF88CCu, 3},
      {"no DisplayVersion column", "ALTER TABLE ServerDBVersion DROP COLUMN DisplayVersion", L"", 0, 0},
      {"no table", "DROP TABLE ServerDBVersion",
       L"ReportEnvironmentDB::ReportDBSchemaVersion: ServerDBVersion doesn't exist", 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty statement marks the first case, which takes the table as the base fixture leaves it
    // and expects no schema line.
    if (c.sql[0] != 0) Run(c.sql);
    const std::vector<CapturedLine> lines = StartPool();

    const auto db = LinesWith(lines, L"[ENV] [DB] ");
    // Exactly two lines are expected: the connection string and the properties. The DB2-only
    // data-source line never appears here.
    ASSERT_EQ(db.size(), 2u);
    // rfind(prefix, 0) == 0 is a starts-with test. The message prints the line narrowed to chars
    // when it fails.
    EXPECT_EQ(db[0].text.rfind(L"[ENV] [DB] Connection String = Driver={PostgreSQL Unicode};", 0), 0u)
        << std::string(db[0].text.begin(), db[0].text.end());
    // Only the start is pinned, because the provider version that follows varies from server to
    // server.
    EXPECT_EQ(db[1].text.rfind(L"[ENV] [DB] Provider Name = SQLOLEDB;  Provider Friendly Name = SQLOLEDB;  "
                               L"OLE DB Version = 02.70;  Provider Version = ",
                               0),
              0u)
        << std::string(db[1].text.begin(), db[1].text.end());
    // The DBMS part is searched anywhere in the line, because the provider version before it has
    // no fixed length.
    EXPECT_NE(db[1].text.find(L";  DBMS Name = PostgreSQL;  DBMS Version = "), std::wstring::npos);
    for (const CapturedLine& line : db) EXPECT_EQ(line.level, 3);
    // The password of the test server never shows.
    const std::wstring password = [] {
      const std::wstring ado = AdoString();
      const std::size_t at = ado.find(L"pwd=");
      // Takes the text after "pwd=" up to the next ';'. For example, "pwd=abc;x" gives at+4 as the
      // start and a length of 3, so "abc". With no ';', npos minus the offset is huge and substr
      // runs to the end.
      return at == std::wstring::npos ? std::wstring() : ado.substr(at + 4, ado.find(L';', at) - at - 4);
    }();
    // An empty password would be found at position 0 of every line, so the check below would
    // always fail; the assertion stops the case there instead.
    ASSERT_FALSE(password.empty());
    // Every captured line is searched, not only the [ENV] [DB] ones.
    for (const CapturedLine& line : lines) EXPECT_EQ(line.text.find(password), std::wstring::npos);

    std::vector<CapturedLine> reported = LinesWith(lines, L"schema version");
    // The success lines contain "schema version" and the missing-table detail contains
    // "ServerDBVersion". Neither text contains the other, so each expected line is collected once.
    for (const CapturedLine& line : LinesWith(lines, L"ServerDBVersion")) reported.push_back(line);
    if (c.line.empty()) {
      // gtest streams the message only when the expectation fails, which is the only time
      // reported[0] exists.
      EXPECT_TRUE(reported.empty()) << std::string(reported[0].text.begin(), reported[0].text.end());
      continue;
    }
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].text, c.line);
    EXPECT_EQ(reported[0].eventCode, c.eventCode);
    EXPECT_EQ(reported[0].level, c.level);
  }
}

}  // namespace
