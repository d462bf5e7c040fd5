// The database reports against a scripted server that answers as SQL
// Server and DB2 would: no such server runs here, so the exact statements
// sent, the rows read back, several result sets and the lines written are
// checked against hand-made answers.
#include "db/report_environment_db.h"

#include <stdlib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection_pool.h"
#include "db/db_config.h"
#include "db/ms_sql.h"
#include "db/test_support_for_tests.h"
#include "foundation/registry_keys.h"
#include "platform/com/apartment.h"
#include "testing/registry_fixture.h"
#include "testing/scripted_backend.h"

namespace {

using ado::backend::ColumnInfo;
using ado::backend::RowSet;
using ado::backend::Value;
using ado::backend::ValueKind;

// The scripted connection opens with this string. Its server "db,1433" and database name are what
// the statements and the master connection are checked against.
constexpr wchar_t kConnectionString[] =
    L"Provider=SQLOLEDB.1;Server=db,1433;Database=VEXMgmt;uid=sa;pwd=secret";

Value Text(const wchar_t* text) {
  Value value;
  value.kind = ValueKind::Text;
  value.text = text;
  return value;
}
// Values are stored with the Int32 kind whatever the int64 argument holds; the tests pass only
// small numbers.
Value Number(std::int64_t number) {
  Value value;
  value.kind = ValueKind::Int32;
  value.integer = number;
  return value;
}
// A default-constructed Value, used as the NULL cell in the rows below.
const Value kNull{};

// A result with the named columns, of the kinds of the first row's values
// (text where the first row has NULL).
std::shared_ptr<RowSet> Rows(const std::vector<std::wstring>& names, const std::vector<std::vector<Value>>& rows) {
  // Each column's kind comes from the first row only. With no rows at all, every column is text;
  // with a NULL in the first row, that column is text too.
  std::vector<ColumnInfo> columns;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool number = !rows.empty() && rows[0][i].kind == ValueKind::Int32;
    columns.push_back({names[i], static_cast<std::int16_t>(number ? 4 : -9), 255, 0, true,
                       number ? ValueKind::Int32 : ValueKind::Text});
  }
  auto set = std::make_shared<RowSet>(columns);
  for (const std::vector<Value>& row : rows) {
    // Each row is opened with BeginRow and its values are put in column order. Seal closes the set
    // after the last row.
    set->BeginRow();
    for (const Value& value : row) set->Put(value);
  }
  set->Seal();
  return set;
}

// One scripted step that answers the next request with every given set, as consecutive result sets
// in this order.
ado::ScriptedDriver::Step Results(std::vector<std::shared_ptr<RowSet>> sets) {
  ado::ScriptedDriver::Step step;
  for (auto& set : sets) step.response.results.push_back(ado::backend::Result{std::move(set), -1});
  return step;
}

struct CallbackLine {
  int level;
  std::wstring text;
  std::string operation;
};
std::vector<CallbackLine> g_callback;
// A plain function is needed, so the lines go to a global. Each test clears it before the part it
// checks.
int Callback(int level, const wchar_t* text, const char* operation, int) {
  g_callback.push_back({level, text, operation});
  return 1;
}

std::vector<std::wstring> Texts(const std::vector<CapturedLine>& lines) {
  std::vector<std::wstring> texts;
  for (const CapturedLine& line : lines) texts.push_back(line.text);
  return texts;
}

// driver_ is declared before scope_, so scope_ points at a driver that is already built, and
// scope_ is destroyed before the driver. connection_ is declared last and goes first.
class ScriptedReport : public morvale::testing::RegistryTest {
 protected:
  void SetUp() override {
    unsetenv("MORVALE_ADO_PROVIDERS");
    // Only S_OK passes. S_FALSE, returned for an apartment the thread already has, fails the test.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    g_callback.clear();
    // The ADO classes are registered before CreateInstance, which needs them.
    ado::RegisterAdoClasses();
    ASSERT_EQ(connection_.CreateInstance(ado::CLSID_Connection), S_OK);
    try {
      connection_->Open(_bstr_t(kConnectionString), _bstr_t(L""), _bstr_t(L""));
    } catch (const _com_error& e) {
      // A fatal failure in SetUp keeps gtest from running the test body; TearDown still runs.
      FAIL() << "cannot open the scripted connection: " << static_cast<const char*>(_bstr_t(e.Description()));
    }
  }
  void TearDown() override {
    // A failed Open leaves the connection closed, so Close is called only on an open one.
    if (connection_ != nullptr && connection_->GetState() == ado::adStateOpen) connection_->Close();
    connection_ = nullptr;
    GetConnectionPool().ReleasePool(true);
    ConnectionPool::SetPostConnectReport(nullptr);
    // Runs after connection_ and the pool are released, so no COM object from this test outlives
    // the apartment.
    CoUninitialize();
  }

  // Returns the requests recorded from index first onward. For example, first = 5 with 8 recorded
  // gives the last three. Callers take the count before acting.
  std::vector<ado::ScriptedDriver::Recorded> RequestsSince(std::size_t first) const {
    const auto all = driver_.Requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(first), all.end()};
  }

  ado::ScriptedDriver driver_;
  ado::ScopedDriver scope_{&driver_};
  ado::_ConnectionPtr connection_;
};

// sp_helpfilegroup's two forms: the groups, then per group its files from
// the second result set.
TEST_F(ScriptedReport, FileGroupsAndTheirFiles) {
  const std::vector<std::wstring> groupColumns = {L"groupname", L"groupid", L"filecount"};
  const std::vector<std::wstring> fileColumns = {L"file_in_group", L"fileid", L"filename",
                                                 L"size",          L"maxsize", L"growth"};
  // The first, parameterless answer lists three groups in no name order. The one with a NULL name
  // is never asked for its files, so only two follow-up requests are expected.
  driver_.Push(Results({Rows(groupColumns, {{Text(L"SECONDARY"), Number(2), Number(1)},
                                            {Text(L"PRIMARY"), Number(1), Number(3)},
                                            {kNull, Number(3), Number(0)}})}));
  // PRIMARY first: the groups are reported by name.
  driver_.Push(Results(
      {Rows(groupColumns, {{Text(L"PRIMARY"), Number(1), Number(3)}}),
       Rows(fileColumns,
            {{Text(L"VEXMgmt"), Number(1), Text(L"  /data/VEXMgmt.mdf\r\n"), Text(L"204800 KB"),
              Text(L"UNLIMITED"), Text(L"10%")},
             {kNull, Number(9), Text(L"/data/nameless.ndf"), Text(L"1 KB"), Text(L"1 KB"), Text(L"1 KB")},
             {Text(L"VEXMgmt_2"), Number(3), Text(L"/data/VEXMgmt_2.ndf"), Text(L"1024 KB"),
              Text(L"35184372080640 KB"), Text(L"0 KB")},
             {Text(L"nofile"), Number(4), Text(L" \t"), Text(L"1 KB"), Text(L"1 KB"), Text(L"1 KB")}})}));
  // The log file's limit, 2147483648, is past the 32-bit range, and its growth is "-1". The
  // expected line keeps the limit as written and shows an empty growth.
  driver_.Push(Results({Rows(groupColumns, {{Text(L"SECONDARY"), Number(2), Number(1)}}),
                        Rows(fileColumns, {{Text(L"VEXMgmt_log"), Number(2), Text(L"/logs/VEXMgmt.ldf"),
                                            Text(L"512 KB"), Text(L"2147483648 KB"), Text(L"-1")}})}));
  // The request count is taken after the pushes, which add none.
  const std::size_t first = driver_.Requests().size();

  LoggedLines log;
  ReportEnvironmentDB report;
  report.ReportDatabaseConfigInfo(connection_, Callback);
  const std::vector<CapturedLine> lines = log.Stop();

  // Traced from the second answer: the file name is trimmed of spaces and CR LF; "KB" sizes become
  // "Kb"; UNLIMITED becomes "Unrestricted growth"; "0 KB" growth becomes the fixed-size text. The
  // row with a NULL name and the one whose file name is only blanks give no line.
  EXPECT_EQ(Texts(LinesWith(lines, L"[ENV] [DB] File Group")),
            (std::vector<std::wstring>{
                L"[ENV] [DB] File Group: PRIMARY, Log.File: VEXMgmt, #1, [/data/VEXMgmt.mdf], Size: 204800 Kb, "
                L"Limit: Unrestricted growth, Growth: 10%",
                L"[ENV] [DB] File Group: PRIMARY, Log.File: VEXMgmt_2, #3, [/data/VEXMgmt_2.ndf], Size: 1024 Kb, "
                L"Limit: 35184372080640 Kb, Growth: File is a fixed size KB",
                // (the logger drops the line's trailing blank)
                L"[ENV] [DB] File Group: SECONDARY, Log.File: VEXMgmt_log, #2, [/logs/VEXMgmt.ldf], Size: 512 "
                L"Kb, Limit: 2147483648 Kb, Growth:",
            }));
  for (const CapturedLine& line : LinesWith(lines, L"[ENV] [DB] File Group")) EXPECT_EQ(line.level, 3);
  // A successful run writes only through the logger; the callback gets nothing.
  EXPECT_TRUE(g_callback.empty());

  const auto requests = RequestsSince(first);
  ASSERT_EQ(requests.size(), 3u);
  // nullptr stands for the first, parameterless call. The named calls follow in name order, not in
  // the order the server listed them.
  const wchar_t* const groups[] = {nullptr, L"PRIMARY", L"SECONDARY"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].text, L"sp_helpfilegroup");
    EXPECT_TRUE(requests[i].procedure);
    // 10 seconds: every statement must carry the report's command time-out.
    EXPECT_EQ(requests[i].timeoutSeconds, 10);
    if (groups[i] == nullptr) {
      EXPECT_TRUE(requests[i].params.empty());
    } else {
      ASSERT_EQ(requests[i].params.size(), 1u);
      EXPECT_EQ(requests[i].params[0].value.text, groups[i]);
      // The group name goes as a wide parameter whose size is its length in characters.
      EXPECT_EQ(requests[i].params[0].size, std::wcslen(groups[i]));
      EXPECT_TRUE(requests[i].params[0].wide);
    }
  }
}

TEST_F(ScriptedReport, FileGroupFailuresAreLoggedAndWhatWasReadIsKept) {
  {
    SCOPED_TRACE("missing arguments");
    std::vector<MsSql::FileGroupFile> files;
    // Each call below fails on its arguments before anything is sent and writes one level-1
    // callback line, in call order.
    EXPECT_TRUE(MsSql::FileGroups(nullptr, Callback).empty());
    EXPECT_FALSE(MsSql::FilesInGroup(connection_, files, L"", Callback));
    EXPECT_FALSE(MsSql::FilesInGroup(nullptr, files, L"PRIMARY", Callback));
    ReportEnvironmentDB().ReportDatabaseConfigInfo(nullptr, Callback);
    ASSERT_EQ(g_callback.size(), 4u);
    EXPECT_EQ(g_callback[0].text, L" Connection not established ");
    EXPECT_EQ(g_callback[1].text, L" Name of file group is empty ");
    EXPECT_EQ(g_callback[2].text, L" Connection not established for PRIMARY");
    EXPECT_EQ(g_callback[3].text, L"Connection to database not established");
    // The operation text names the method that refused, here the report step itself.
    EXPECT_EQ(g_callback[3].operation, "ReportEnvironmentDB::ReportDatabaseConfigInfo");
    for (const CallbackLine& line : g_callback) EXPECT_EQ(line.level, 1);
  }
  {
    SCOPED_TRACE("the server refuses");
    g_callback.clear();
    // The scripted errors are consumed in push order: the first answers FileGroups, the second
    // FilesInGroup.
    driver_.PushError("42000", L"Could not find stored procedure 'sp_helpfilegroup'.", 2812);
    driver_.PushError("08S01", L"Communication link failure");
    LoggedLines log;
    EXPECT_TRUE(MsSql::FileGroups(connection_, Callback).empty());
    std::vector<MsSql::FileGroupFile> files;
    EXPECT_FALSE(MsSql::FilesInGroup(connection_, files, L"PRIMARY", Callback));
    const std::vector<CapturedLine> lines = log.Stop();
    const auto groups = LinesWith(lines, L"MsSql::FileGroups");
    ASSERT_FALSE(groups.empty());
    // A server refusal is logged under the COM-error event, with the server's message in the text.
    EXPECT_EQ(groups[0].eventCode, 0xAFFF61A8u);
    EXPECT_NE(groups[0].text.find(L"sp_helpfilegroup"), std::wstring::npos);
    const auto inGroup = LinesWith(lines, L"MsSql::FilesInGroup");
    ASSERT_FALSE(inGroup.empty());
    EXPECT_EQ(inGroup[0].eventCode, 0xAFFF61A8u);
    // Nothing was read before the failure, so the list the caller passed stays empty.
    EXPECT_TRUE(files.empty());
  }
  {
    SCOPED_TRACE("objects that cannot be made");
    g_callback.clear();
    LoggedLines log;
    {
      // Within this scope the recordset cannot be created, so FileGroups logs the creation-failure
      // event and returns no groups.
      ado::ScopedCreationFailure failure(ado::CLSID_Recordset, E_OUTOFMEMORY);
      EXPECT_TRUE(MsSql::FileGroups(connection_, Callback).empty());
    }
    {
      ado::ScopedCreationFailure failure(ado::CLSID_Command, E_OUTOFMEMORY);
      std::vector<MsSql::FileGroupFile> files;
      EXPECT_FALSE(MsSql::FilesInGroup(connection_, files, L"PRIMARY", Callback));
    }
    const std::vector<CapturedLine> lines = log.Stop();
    const auto created = LinesWith(lines, L"MsSql::FileGroups");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].eventCode, 0xAFFF61A9u);
    ASSERT_EQ(g_callback.size(), 1u);
    // A command that cannot be created in FilesInGroup is reported through the callback, not
    // logged. That is why only one FileGroups line is counted above.
    EXPECT_EQ(g_callback[0].text, L"Initialize the command object to get result from File group PRIMARY");
  }
}

// The server's and the database's state through the master database, and
// the mirroring report where the server's version has it.
TEST_F(ScriptedReport, ServerAndDatabaseStateAndTheMirroringCondition) {
  struct Case {
    const char* name;
    const wchar_t* productVersion;
    const wchar_t* productLevel;
    int compatibility;
    bool mirrored;
  };
  // Going by these cases, mirroring is asked for on 9.0 at SP2 and on 10.50. It is skipped at
  // compatibility level 80, at SP1 and with an empty product level.
  const Case cases[] = {
      {"9.0 SP1", L"9.00.3042.00", L"SP1", 90, false},
      {"9.0 SP2", L"9.00.4035.00", L"SP2", 90, true},
      {"10.50 RTM", L"10.50.1600.1", L"RTM", 100, true},
      {"10.50 at level 80", L"10.50.1600.1", L"RTM", 80, false},
      {"9.0 without a level", L"9.00.1399.06", L"", 90, false},
  };
  // Counts new master connections over all cases. Only one is expected, because later cases take
  // the idle master connection again.
  int masterConnects = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_callback.clear();
    // The first answer: the database's row from sysdatabases, with its name, compatibility level
    // and creation text.
    driver_.Push(Results({Rows({L"name", L"cmptlevel", L"dt"},
                               {{Text(L"VEXMgmt"), Number(c.compatibility), Text(L"Jan  1 2020 10:00AM")}})}));
    // The second answer: twelve unnamed columns in the order the properties statement selects
    // them.
    driver_.Push(Results({Rows({L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L""},
                               {{Text(L"SQL01\\VEX"), Text(L"SQL01"), Text(L"Standard Edition"),
                                 Text(c.productVersion), Text(c.productLevel), Text(L"Latin1_General_CI_AS"),
                                 Text(L"1"), Text(L"0"), Text(L"1"), Text(L"FULL"), Text(L"ONLINE"),
                                 Text(L"SQL_Latin1_General_CP1_CI_AS")}})}));
    // A mirroring answer is pushed only for mirrored cases. A mirroring request in any other case
    // would make the request count check fail.
    if (c.mirrored) {
      driver_.Push(Results({Rows({L"", L"", L"", L"", L""},
                                 {{Text(L"SQL01\\VEX"), Text(L"PRINCIPAL"), Text(L"SQL02\\VEX"),
                                   Text(L"TCP://witness:5022"), Text(L"CONNECTED")}})}));
    }
    const std::size_t first = driver_.Requests().size();
    const std::size_t connects = driver_.ConnectStrings().size();

    LoggedLines log;
    ReportEnvironmentDB report;
    report.ReportSrvDbStateInfo(kConnectionString, L"db", 1433, Callback);
    const std::vector<CapturedLine> lines = log.Stop();

    const auto requests = RequestsSince(first);
    ASSERT_EQ(requests.size(), c.mirrored ? 3u : 2u);
    // The name appears lowercased inside UPPER('...'), so the match ignores case. The properties
    // statement below keeps it as written.
    EXPECT_EQ(requests[0].text,
              L" SELECT name, cmptlevel, CAST(crdate AS sysname) AS dt FROM master..sysdatabases WHERE "
              L"UPPER(name) = UPPER('vexmgmt') ");
    EXPECT_EQ(requests[1].text,
              L" SELECT cast(@@SERVERNAME as sysname) , cast(SERVERPROPERTY('ComputerNamePhysicalNetBIOS') as "
              L"sysname), cast(SERVERPROPERTY('Edition') as sysname), cast(SERVERPROPERTY('ProductVersion') as "
              L"sysname), cast(SERVERPROPERTY('ProductLevel') as sysname), cast(SERVERPROPERTY('Collation') as "
              L"sysname), cast(DATABASEPROPERTY('VEXMgmt', 'IsInRecovery') as sysname), "
              L"cast(DATABASEPROPERTY('VEXMgmt', 'IsNotRecovered') as sysname), "
              L"cast(DATABASEPROPERTYEX('VEXMgmt', 'IsAutoShrink') as sysname), "
              L"cast(DATABASEPROPERTYEX('VEXMgmt', 'Recovery') as sysname), "
              L"cast(DATABASEPROPERTYEX('VEXMgmt', 'Status') as sysname), "
              L"cast(DATABASEPROPERTYEX('VEXMgmt', 'Collation') as sysname)");
    for (const auto& request : requests) EXPECT_EQ(request.timeoutSeconds, 10);

    // The master database of the same server, over the SQL Server driver
    // (made once, then taken from the idle connections).
    const auto strings = driver_.ConnectStrings();
    if (strings.size() > connects) {
      EXPECT_EQ(strings.size(), connects + 1);
      // The master connection uses the server and port passed in, not those of the original
      // string, over the FreeTDS driver.
      EXPECT_EQ(strings.back().rfind(L"Driver={FreeTDS};Server=db;Port=1433;Database=master;", 0), 0u)
          << strings.back().c_str();
      ++masterConnects;
    }

    // The product level is always put in parentheses, so an empty level gives "Service Pack: ()".
    const std::wstring server = L"[ENV] [SRV: SQL01\\VEX] Comp. Name: SQL01, Edition: Standard Edition, "
                                L"Product Version: " + std::wstring(c.productVersion) + L", Service Pack: (" +
                                c.productLevel + L")  Srv Collation: Latin1_General_CI_AS";
    // Built from the scripted answer: IsInRecovery "1" gives "Is recovering", IsNotRecovered "0"
    // adds nothing, and IsAutoShrink "1" gives "Automatically shrinking".
    const std::wstring database = L"[ENV] [DB: VEXMgmt]  Is recovering Automatically shrinking, Status: ONLINE, "
                                  L"Recovery Model:FULL, Cmpt.level:" + std::to_wstring(c.compatibility) +
                                  L" Collation: SQL_Latin1_General_CP1_CI_AS Created:Jan  1 2020 10:00AM";
    EXPECT_EQ(Texts(LinesWith(lines, L"[ENV] [")), (std::vector<std::wstring>{server, database}));
    if (c.mirrored) {
      // The mirroring statement compares the name with '=' against DB_NAME and takes only mirrored
      // rows.
      EXPECT_NE(requests[2].text.find(L"FROM sys.database_mirroring  WHERE mirroring_guid IS NOT NULL AND "
                                      L"DB_NAME(database_id)='VEXMgmt' "),
                std::wstring::npos);
      ASSERT_FALSE(g_callback.empty());
      EXPECT_EQ(g_callback.back().text,
                L"Principal: SQL01\\VEX is PRINCIPAL | Failover: SQL02\\VEX | Whitness: TCP://witness:5022 has "
                L"CONNECTED");
      EXPECT_EQ(g_callback.back().level, 3);
      // The principal and partner read back are passed on to DbConfig as the failover state.
      EXPECT_STREQ(DbConfig::Instance()->GetRecordedPrincipal(), L"SQL01\\VEX");
      EXPECT_STREQ(DbConfig::Instance()->GetRecordedPartner(), L"SQL02\\VEX");
    } else {
      EXPECT_TRUE(g_callback.empty());
    }
  }
  EXPECT_EQ(masterConnects, 1);
}

// The database name comes from a connection string anyone may write: it
// reaches the statements only as a literal, compared with "=", and a name
// no database can have is refused before anything is sent.
TEST_F(ScriptedReport, DatabaseNamesAreLiteralsNotSql) {
  {
    SCOPED_TRACE("quote and wildcards");
    // An empty set: the server has no row for this name.
    driver_.Push(Results({Rows({L"name", L"cmptlevel", L"dt"}, {})}));
    const std::size_t first = driver_.Requests().size();
    ReportEnvironmentDB report;
    report.ReportSrvDbStateInfo(L"Provider=SQLOLEDB;Server=db;Database=x') OR UPPER(name) LIKE UPPER('v_x%",
                                L"db", -1, Callback);
    const auto requests = RequestsSince(first);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].text,
              L" SELECT name, cmptlevel, CAST(crdate AS sysname) AS dt FROM master..sysdatabases WHERE "
              L"UPPER(name) = UPPER('x'') or upper(name) like upper(''v_x%') ");
    EXPECT_NE(requests[1].text.find(L"DATABASEPROPERTY('x'') or upper(name) like upper(''v_x%', 'IsInRecovery')"),
              std::wstring::npos);
    ASSERT_FALSE(g_callback.empty());
    EXPECT_EQ(g_callback[0].text,
              L"Cannot read database name [x') or upper(name) like upper('v_x%] from system tables ");
    // The missing row is a level-2 callback line that shows the lowered name with its quotes
    // undoubled.
    EXPECT_EQ(g_callback[0].level, 2);
  }
  {
    SCOPED_TRACE("a name longer than any database's");
    g_callback.clear();
    const std::size_t first = driver_.Requests().size();
    const std::size_t connects = driver_.ConnectStrings().size();
    // 129 characters is one more than a SQL Server name can have.
    const std::wstring name(129, L'a');
    ReportEnvironmentDB report;
    report.ReportSrvDbStateInfo((L"Provider=SQLOLEDB;Server=db;Database=" + name).c_str(), L"db", -1, Callback);
    report.ReportMirrorInfo(connection_, name.c_str(), Callback);
    EXPECT_EQ(driver_.Requests().size(), first);
    // Neither method sends a statement or opens a connection for such a name.
    EXPECT_EQ(driver_.ConnectStrings().size(), connects);
    ASSERT_EQ(g_callback.size(), 2u);
    for (const CallbackLine& line : g_callback) {
      EXPECT_EQ(line.text, L"Database name of 129 characters refused: no database has such a name");
    }
  }
  {
    SCOPED_TRACE("mirroring arguments");
    g_callback.clear();
    ReportEnvironmentDB report;
    // A null connection and an empty name each give one callback line, and nothing is sent.
    report.ReportMirrorInfo(nullptr, L"VEXMgmt", Callback);
    report.ReportMirrorInfo(connection_, L"", Callback);
    ASSERT_EQ(g_callback.size(), 2u);
    EXPECT_EQ(g_callback[0].text, L"Connection to database [VEXMgmt] not established");
    EXPECT_EQ(g_callback[1].text, L"Database name is empty");
  }
}

// Reached through another server than the string names: the master
// connection goes where the connection really went.
TEST_F(ScriptedReport, MasterConnectionFollowsTheServerReached) {
  // A row with an empty creation text and compatibility level 80, so no mirroring request follows.
  driver_.Push(Results({Rows({L"name", L"cmptlevel", L"dt"}, {{Text(L"VEXMgmt"), Number(80), Text(L"")}})}));
  const std::size_t connects = driver_.ConnectStrings().size();
  ReportEnvironmentDB report;
  report.ReportSrvDbStateInfo(L"Provider=SQLOLEDB;Server=db,1433;Failover Partner=mirror;Database=VEXMgmt",
                              L"MIRROR", 1444, Callback);
  const auto strings = driver_.ConnectStrings();
  ASSERT_EQ(strings.size(), connects + 1);
  EXPECT_NE(strings.back().find(L"Server=MIRROR"), std::wstring::npos) << strings.back().c_str();
  EXPECT_NE(strings.back().find(L"1444"), std::wstring::npos);
}

// The schema version as SQL Server answers it, and its three quiet
// failures.
TEST_F(ScriptedReport, SchemaVersionAnswersAndFailures) {
  // A running pool gives ReportDBSchemaVersion a connection to borrow.
  ASSERT_TRUE(GetConnectionPool().InitializePool(2, kConnectionString, 0, false, true));
  struct Case {
    const char* name;
    std::function<void()> script;
    std::vector<std::wstring> lines;
    unsigned eventCode;
    int level;
  };
  // The newest row comes first, as the statement's ORDER BY ... DESC returns it.
  auto dated = [this](std::optional<ado::backend::Timestamp> built) {
    std::vector<ColumnInfo> columns = {{L"CurrentVersion", -9, 64, 0, true, ValueKind::Text},
                                       {L"BuildDateTime", 93, 23, 3, true, ValueKind::Timestamp},
                                       {L"DisplayVersion", -9, 64, 0, true, ValueKind::Text}};
    auto rows = std::make_shared<RowSet>(columns);
    rows->BeginRow();
    rows->PutText("81");
    if (built) {
      rows->PutTime(*built);
    } else {
      rows->PutNull();
    }
    rows->PutText("8.1.0");
    rows->BeginRow();  // an older version: not reported
    rows->PutText("80");
    rows->PutNull();
    rows->PutText("8.0.0");
    rows->Seal();
    driver_.PushRows(rows);
  };
  // A missing DisplayVersion column gives no line at all. Any other missing column is a COM error
  // at level 2, and a missing table is a level-6 detail.
  const Case cases[] = {
      {"dated", [&] { dated(ado::backend::Timestamp{2023, 5, 17, 8, 30, 0, 0}); },
       {L"Configuration database schema version 8.1.0 (81), built 2023/05/17"}, 0x6FFF88CBu, 3},
      {"no build date", [&] { dated(std::nullopt); },
       {L"Configuration database schema version 81, build date unknown"}, 0x6FFF88CCu, 3},
      {"no table", [this] { driver_.PushError("42S02", L"Invalid object name 'ServerDBVersion'.", 208); },
       {L"ReportEnvironmentDB::ReportDBSchemaVersion: ServerDBVersion doesn't exist"}, 0u, 6},
      {"no DisplayVersion", [this] { driver_.PushError("42S22", L"Invalid column name 'DisplayVersion'.", 207); },
       {}, 0u, 0},
      {"another column missing",
       [this] { driver_.PushError("42S22", L"Invalid column name 'BuildDateTime'.", 207); },
       {L"ReportEnvironmentDB::ReportDBSchemaVersion"}, 0xAFFF61A8u, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is pushed before the count is taken; pushing records no request.
    c.script();
    const std::size_t first = driver_.Requests().size();
    LoggedLines log;
    ReportEnvironmentDB report;
    report.ReportDBSchemaVersion();
    const std::vector<CapturedLine> lines = log.Stop();
    const auto requests = RequestsSince(first);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].text,
              L"SELECT CurrentVersion, BuildDateTime, DisplayVersion FROM ServerDBVersion ORDER BY CreateDateTime DESC");
    EXPECT_EQ(requests[0].timeoutSeconds, 10);
    // "ersion" matches the success lines, the missing-table detail and a failure line naming
    // ReportDBSchemaVersion.
    const auto reported = LinesWith(lines, L"ersion");
    if (c.lines.empty()) {
      EXPECT_TRUE(reported.empty()) << (reported.empty() ? "" : std::string(reported[0].text.begin(), reported[0].text.end()));
      continue;
    }
    ASSERT_EQ(reported.size(), 1u);
    // A starts-with test, since the failure line goes on with the error's text.
    EXPECT_EQ(reported[0].text.rfind(c.lines[0], 0), 0u);
    EXPECT_EQ(reported[0].eventCode, c.eventCode);
    EXPECT_EQ(reported[0].level, c.level);
  }
}

// What the pool runs once it is up: on SQL Server the properties and the
// schema version, and, with the extended report, the SQL Server steps on
// the primary connection; on DB2 the data source as the server's name.
TEST_F(ScriptedReport, PostConnectReportOfTheTwoServerKinds) {
  {
    SCOPED_TRACE("SQL Server, installed");
    // Installed before the start, so the report runs inside InitializePool.
    InstallDatabaseEnvironmentReport();
    LoggedLines log;
    ASSERT_TRUE(GetConnectionPool().InitializePool(2, kConnectionString, 0, false, true));
    const std::vector<CapturedLine> lines = log.Stop();
    const auto db = LinesWith(lines, L"[ENV] [DB] ");
    ASSERT_EQ(db.size(), 2u);
    // The SQLOLEDB string is reported in its FreeTDS form, with the password emptied after "PWD=".
    EXPECT_EQ(db[0].text,
              L"[ENV] [DB] Connection String = Driver={FreeTDS};Server=db;Port=1433;Database=VEXMgmt;UID=sa;PWD=;"
              L"ClientCharset=UTF-8");
    EXPECT_EQ(db[1].text,
              L"[ENV] [DB] Provider Name = SQLOLEDB.1;  Provider Friendly Name = SQLOLEDB.1;  OLE DB Version = "
              L"02.70;  Provider Version = ;  DBMS Name = Microsoft SQL Server;  DBMS Version = 1.0");
    // The scripted server answers the schema query with nothing.
    EXPECT_TRUE(LinesWith(lines, L"schema version").empty());
    GetConnectionPool().ReleasePool(true);
  }
  {
    SCOPED_TRACE("SQL Server, extended");
    // With the hook cleared, the pool start below logs no report; the extended report is then
    // called directly.
    ConnectionPool::SetPostConnectReport(nullptr);
    ASSERT_TRUE(GetConnectionPool().InitializePool(2, kConnectionString, 0, false, true));
    // The pool's primary reached db,1433; the scripted server has no file
    // groups and no row for the database.
    ConnectionItem primary(kConnectionString, L"sa");
    ASSERT_TRUE(primary.ConnectToDB(10, nullptr));
    const std::size_t first = driver_.Requests().size();
    const std::size_t connects = driver_.ConnectStrings().size();
    ReportDatabaseEnvironment(&primary, true);
    std::vector<std::wstring> texts;
    for (const auto& request : RequestsSince(first)) texts.push_back(request.text);
    // The order is schema version, group list, database row, then properties. The empty answers
    // give no groups to ask about and no row to build mirroring on.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0].rfind(L"SELECT CurrentVersion", 0), 0u);
    EXPECT_EQ(texts[1], L"sp_helpfilegroup");
    EXPECT_EQ(texts[2].rfind(L" SELECT name, cmptlevel", 0), 0u);
    EXPECT_EQ(texts[3].rfind(L" SELECT cast(@@SERVERNAME as sysname)", 0), 0u);
    // Connections: one lent for the schema version, the master database's.
    const auto strings = driver_.ConnectStrings();
    ASSERT_GE(strings.size(), connects + 1);
    // The last new connection is the master database's.
    EXPECT_NE(strings.back().find(L"Database=master"), std::wstring::npos);
    GetConnectionPool().ReleasePool(true);
  }
  {
    SCOPED_TRACE("DB2");
    // DBMS is switched to DB2 and the configuration is reloaded. It is switched back before
    // ASSERT_TRUE(started), so a failed start cannot leave DB2 set for later tests.
    registry_.WriteRoot("HKLM", "[HKEY_LOCAL_MACHINE\\Software\\Quillon\\Quorrel Dazadevari Server\\Database]\n"
                                "\"DBMS\"=\"DB2\"\n");
    DbConfig::Instance()->setConfigValues(registry_keys::kDatabaseW, false);
    ASSERT_TRUE(DbConfig::Instance()->IsDB2());
    InstallDatabaseEnvironmentReport();
    LoggedLines log;
    const bool started = GetConnectionPool().InitializePool(2, L"Provider=IBMDADB2;DSN=VEXDSN;uid=db2;pwd=secret",
                                                            0, false, true);
    const std::vector<CapturedLine> lines = log.Stop();
    GetConnectionPool().ReleasePool(true);
    registry_.WriteRoot("HKLM", "[HKEY_LOCAL_MACHINE\\Software\\Quillon\\Quorrel Dazadevari Server\\Database]\n"
                                "\"DBMS\"=\"SQLServer\"\n");
    DbConfig::Instance()->setConfigValues(registry_keys::kDatabaseW, false);
    ASSERT_TRUE(started);
    const auto db = LinesWith(lines, L"[ENV] [DB] ");
    ASSERT_EQ(db.size(), 2u);
    EXPECT_EQ(db[0].text, L"[ENV] [DB] Connection String = DSN=VEXDSN;UID=db2;PWD=");
    // On DB2 the DSN is reported as the server database name, and no SQL Server lines follow.
    EXPECT_EQ(db[1].text, L"[ENV] [DB] Server Database Name = VEXDSN");
    EXPECT_TRUE(LinesWith(lines, L"[ENV] [SRV").empty());
  }
}

// The SQL Server form of a connection string goes to the SQL Server driver;
// with nothing listening the report fails with its line, password-free.
TEST_F(ScriptedReport, SqlServerStringAgainstAClosedPortFailsCleanly) {
  // The scripted driver is taken away for this scope, so the real driver meets a port with nothing
  // listening.
  ado::ScopedDriver real(nullptr);
  const std::wstring target = L"127.0.0.1," + std::to_wstring(ClosedPort());
  LoggedLines log;
  ReportEnvironmentDB report;
  report.ReportSrvDbStateInfo((L"Provider=SQLOLEDB.1;Server=" + target + L";Database=VEXMgmt;uid=sa;pwd=secret").c_str(),
                              L"127.0.0.1", -1, Callback);
  const std::vector<CapturedLine> lines = log.Stop();
  const auto failed = LinesWith(lines, L"ReportEnvironmentDB::ReportSrvDbStateInfo");
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed[0].eventCode, 0xAFFF61A8u);
  // The failure text carries the FreeTDS driver's message.
  EXPECT_NE(failed[0].text.find(L"[FreeTDS]"), std::wstring::npos);
  // Every line is searched for the password from the connection string.
  for (const CapturedLine& line : lines) EXPECT_EQ(line.text.find(L"secret"), std::wstring::npos);
  EXPECT_TRUE(LinesWith(lines, L"[ENV] [SRV").empty());
}

}  // namespace
