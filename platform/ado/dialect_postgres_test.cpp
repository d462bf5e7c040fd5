// The system's SQL texts, rewritten for PostgreSQL, run against the test
// schema: the rewrite gives valid statements and the schema has what the
// texts name.
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ado/connection_string.h"
#include "platform/ado/dialect.h"
#include "testing/test_database.h"

namespace ado {
namespace {

// Each wide character becomes one char by plain conversion, so the texts passed here are kept to
// ASCII.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

using Param = std::variant<int, std::string>;

// ok stays false until the execution succeeds; diagnostics is filled only on failure, and rows
// holds only the last result that had columns, since each such result clears the earlier one.
struct Outcome {
  bool ok = false;
  std::string diagnostics;
  SQLSMALLINT columns = 0;               // of the last result that had columns
  std::vector<std::vector<std::string>> rows;  // of that result, as text
};

// Each test gets one ODBC connection of its own, opened in SetUp on the database the base fixture
// provides; Run sends every text over it.
class DialectOnPostgresTest : public morvale::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // Without a usable database nothing is allocated, and TearDown finds only null handles and
    // frees nothing.
    if (HasFatalFailure() || IsSkipped()) return;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    // The ODBC version must be set on the environment before a connection handle can be allocated
    // from it.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    const std::string odbc = database().odbc_connection_string();
    // A failed connect aborts the test here with connected_ still false, so TearDown frees the
    // handles without calling SQLDisconnect.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(
        dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(odbc.c_str())), SQL_NTS,
        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
    connected_ = true;
  }
  void TearDown() override {
    if (connected_) SQLDisconnect(dbc_);
    if (dbc_) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  // Runs the T-SQL text as the PostgreSQL rewrite of it.
  Outcome Run(const std::wstring& tsql, std::vector<Param> params = {}) {
    Outcome outcome;
    // The tables the system reads identities back from number their rows in Id.
    const std::string sql =
        Narrow(RewriteSql(tsql, Dialect::PostgreSql, [](std::wstring_view) { return std::wstring(L"Id"); }));
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt);
    // The lengths are allocated once, before binding, so the pointers SQLBindParameter keeps into
    // them stay valid until SQLExecDirect. The values themselves live in the by-value params.
    std::vector<SQLLEN> lengths(params.size(), 0);
    for (size_t i = 0; i < params.size(); ++i) {
      const auto number = static_cast<SQLUSMALLINT>(i + 1);
      if (auto* value = std::get_if<int>(&params[i])) {
        SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, value, 0,
                         &lengths[i]);
      } else {
        std::string& text = std::get<std::string>(params[i]);
        // The length is given explicitly, so the bound text needs no terminating NUL.
        lengths[i] = static_cast<SQLLEN>(text.size());
        SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, text.size(), 0,
                         text.data(), 0, &lengths[i]);
      }
    }
    SQLRETURN rc =
        SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    // SQL_NO_DATA counts as success because a searched UPDATE that matches no row returns it.
    outcome.ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    // Walks every result of the batch. Results without columns, such as row counts, are skipped,
    // and a later result with columns replaces the rows of an earlier one.
    while (outcome.ok) {
      SQLSMALLINT columns = 0;
      SQLNumResultCols(stmt, &columns);
      if (columns > 0) {
        outcome.columns = columns;
        outcome.rows.clear();
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
          std::vector<std::string> row;
          for (SQLUSMALLINT c = 1; c <= columns; ++c) {
            // SQLGetData truncates values longer than 511 bytes to fit this buffer.
            char buffer[512] = {};
            SQLLEN indicator = 0;
            SQLGetData(stmt, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
            // A NULL is reported as the text "NULL", as in the row of a RETURNING NULL.
            row.push_back(indicator == SQL_NULL_DATA ? "NULL" : buffer);
          }
          outcome.rows.push_back(row);
        }
      }
      // SQL_NO_DATA means no results are left and keeps ok true; any other failure sets ok false,
      // which ends the loop.
      rc = SQLMoreResults(stmt);
      if (rc == SQL_NO_DATA) break;
      outcome.ok = SQL_SUCCEEDED(rc);
    }
    if (!outcome.ok) {
      SQLCHAR state[6] = {};
      SQLCHAR message[512] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT length = 0;
      SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length);
      // The rewritten text is prefixed to the first diagnostic record, so a failure shows what
      // PostgreSQL was actually sent.
      outcome.diagnostics = sql + " -> " + reinterpret_cast<char*>(state) + " " +
                            reinterpret_cast<char*>(message);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return outcome;
  }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

// The user SELECT, word for word as the system builds it.
constexpr wchar_t kUserSelect[] =
    L" SELECT DisplayName, MailboxDN, ServerDN,   DeviceType, PIN, RedirectionState, "
    L"ExtServicesState,   CalendarEnableState,  OTAFMUserConfig, OTAFMConflictResolution,  "
    L"OTAFMState, OverrideSMTPAddr, OTAPIMState,   lurnum, MailboxSMTPAddr, ServerConfigId, "
    L"PendingServerConfigId,   PendingKey, CurrentKey, PreviousKey, CreationTime, ITPolicy2Id,   "
    L"Id, DeviceCapabilities, KeyDate,  DataSourceId, ServiceBookName,  AckData, "
    L"ActivationTime, RoutingInfo, UserDeleteStatus, PendingRoutingInfo, KeyGenPassword, "
    L"KeyGenExpiryTime,   AutoSignature, RedirectWhenInCradle, DisableSentItems, "
    L"AutoKeyGenerate,  DefaultFilterAction, Filters, SMIMEEnabled, GlobalResourceId, "
    L"RefIdGenerator,  MailStoreDisplayName, UnId, NotesAdminServer, RedirectionSuspended, "
    L"UserName,  DisclaimerText, DisclaimerTextPrepended, RedirectFromSelectedFolders,  "
    L"RichContentEnabled, RichContentInlineEnabled, RichContentTrainingFileId,  "
    L"NumberOfSelectedFolders, SelectedFolderTime, UserCertificates, UserPeerToPeerKey,  "
    L"SyncingPersonalFolders, DisableRedirectRead, RedirectFromSentItems, "
    L"DeviceUserId,ClientCertificateInfo, OOOReturnDate FROM UserConfig ";

TEST_F(DialectOnPostgresTest, SystemTextsRunAgainstTheSchema) {
  // The record layer's INSERT with its identity read-back.
  Outcome server = Run(
      L"SET NOCOUNT ON; INSERT INTO ServerConfig (ServiceName) VALUES (?) ; "
      L"SELECT SCOPE_IDENTITY(); SET NOCOUNT OFF",
      {std::string("S1")});
  ASSERT_TRUE(server.ok) << server.diagnostics;
  ASSERT_EQ(server.rows.size(), 1u);
  // The row holds the Id that RETURNING produced; it becomes the foreign key of the user row, and
  // std::stoi throws if the value is not a number.
  const int serverId = std::stoi(server.rows[0][0]);

  Outcome user = Run(
      L" insert into UserConfig  (DisplayName, ServerDN, RedirectionState, ExtServicesState,   "
      L"OverrideSMTPAddr, MailboxDN, ServerConfigId, PendingServerConfigId, ITPolicy2Id,  "
      L"DeviceType, PIN, RoutingInfo ) VALUES(?,?,?,?,null,?,?,?,?,null,null,'') ",
      {std::string("User One"), std::string("/o=x/ou=s"), 1, 0, std::string("/o=x/cn=one"),
       serverId, serverId, 0});
  ASSERT_TRUE(user.ok) << user.diagnostics;

  Outcome byMailbox = Run(std::wstring(kUserSelect) + L" WHERE MailboxDN = ?",
                          {std::string("/o=x/cn=one")});
  ASSERT_TRUE(byMailbox.ok) << byMailbox.diagnostics;
  // Expects one column per name in kUserSelect, so each column the SELECT names must exist in the
  // schema.
  EXPECT_EQ(byMailbox.columns, 64);
  ASSERT_EQ(byMailbox.rows.size(), 1u);
  EXPECT_EQ(byMailbox.rows[0][0], "User One");

  // This exercises TOP 1, WITH (NOLOCK), dbo., GetUTCDate and a DATEDIFF whose sides hold no
  // parameter. The expected "0" requires the schema itself to fill CreationTime, which the INSERT
  // leaves out, with today's UTC date; a NULL would come back as "NULL".
  Outcome recent = Run(
      L"SELECT TOP 1 UC.Id, DATEDIFF(Day, UC.CreationTime, GetUTCDate()) FROM dbo.UserConfig UC "
      L"WITH (NOLOCK) WHERE UC.ServerConfigId = ? ORDER BY UC.Id DESC",
      {serverId});
  ASSERT_TRUE(recent.ok) << recent.diagnostics;
  ASSERT_EQ(recent.rows.size(), 1u);
  EXPECT_EQ(recent.rows[0][1], "0");

  // None of the rewrite rules apply, so the text goes unchanged. It succeeds even when no row is
  // in delete state 1 or 2.
  Outcome deleting = Run(
      L"UPDATE UserConfig SET UserDeleteStatus = ? WHERE Id = ? AND ServerConfigId = ? AND "
      L"(UserDeleteStatus = 1 OR UserDeleteStatus = 2)",
      {3, std::stoi(recent.rows[0][0]), serverId});
  EXPECT_TRUE(deleting.ok) << deleting.diagnostics;

  // This only checks that the version table and its three columns exist; it does not require any
  // row.
  Outcome version = Run(
      L"SELECT CurrentVersion, BuildDateTime, DisplayVersion FROM ServerDBVersion ORDER BY "
      L"CreateDateTime DESC");
  EXPECT_TRUE(version.ok) << version.diagnostics;
  EXPECT_EQ(version.columns, 3);
}

// DATEDIFF(Day, a, b) counts the days from a to b, its parameters bound in
// the order they are written whichever side holds them.
TEST_F(DialectOnPostgresTest, DateDiffCountsDaysFromItsFirstDateToItsSecond) {
  struct Case {
    const wchar_t* sql;
    std::vector<Param> params;
    const char* days;
  };
  // The first two cases put a parameter on both sides, so they take the negated form: 2024-01-11
  // 08:00 is cast to a date, giving 10, and 2024 being a leap year gives -2. The last two have one
  // parameter, so swapping the sides cannot reorder the parameters.
  const Case cases[] = {
      {L"SELECT DATEDIFF(day, ?, ?)", {std::string("2024-01-01"), std::string("2024-01-11 08:00")}, "10"},
      {L"SELECT DATEDIFF(dd, ?, ?)", {std::string("2024-03-01"), std::string("2024-02-28")}, "-2"},
      {L"SELECT DATEDIFF(d, CAST(? AS date), '2024-01-05')", {std::string("2024-01-01")}, "4"},
      {L"SELECT DATEDIFF(Day, '2024-01-01', ?)", {std::string("2024-01-03")}, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.sql));
    Outcome outcome = Run(c.sql, c.params);
    ASSERT_TRUE(outcome.ok) << outcome.diagnostics;
    ASSERT_EQ(outcome.rows.size(), 1u);
    EXPECT_EQ(outcome.rows[0][0], c.days);
  }
}

// The insert-if-absent batch answers with the new row's Id, or 0 when the
// row is there; its parameters keep their order.
TEST_F(DialectOnPostgresTest, InsertIfAbsentInsertsOnceAndAnswersZeroAfterwards) {
  // The temporary table lasts as long as this connection, and its identity starts at 1. The unique
  // index is what ON CONFLICT DO NOTHING uses to treat a concurrent duplicate as existing.
  ASSERT_TRUE(Run(L"CREATE TEMPORARY TABLE Folders (Id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
                  L"Parent integer, Name varchar(20), Kind integer)").ok);
  ASSERT_TRUE(Run(L"CREATE UNIQUE INDEX ON Folders (Parent, Name)").ok);
  const std::wstring batch =
      L"SET NOCOUNT ON; IF NOT EXISTS (SELECT Id FROM Folders WHERE Parent=? AND Name=?) BEGIN INSERT Folders "
      L"(Parent, Name, Kind) VALUES (?,?,?) SELECT @@IDENTITY END ELSE SELECT 0";
  struct Case {
    int parent;
    const char* name;
    const char* answer;
  };
  // (1,"a") is inserted as Id 1 and answers 0 when repeated. (1,"b") gets 2 and (2,"a") gets 3,
  // because uniqueness covers the pair.
  const Case cases[] = {{1, "a", "1"}, {1, "a", "0"}, {1, "b", "2"}, {2, "a", "3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.parent) + c.name);
    // Parameters are given in written order: two for the existence test, then three for VALUES,
    // with Kind always 7.
    Outcome outcome = Run(batch, {c.parent, std::string(c.name), c.parent, std::string(c.name), 7});
    ASSERT_TRUE(outcome.ok) << outcome.diagnostics;
    ASSERT_EQ(outcome.rows.size(), 1u);
    EXPECT_EQ(outcome.rows[0][0], c.answer);
  }
  Outcome rows = Run(L"SELECT count(*), sum(Kind) FROM Folders");
  ASSERT_EQ(rows.rows.size(), 1u);
  // Three rows of Kind 7 give a sum of 21, which proves the repeated case inserted nothing.
  EXPECT_EQ(rows.rows[0], (std::vector<std::string>{"3", "21"}));
}

}  // namespace
}  // namespace ado
