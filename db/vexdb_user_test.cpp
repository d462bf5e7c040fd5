/*
 * Tests the user operations of db/vexdb_user.h against a Postgres database through the
 * VexdbDatabaseTest fixture. Two tests need no database: the template stripping, and GetUserList's
 * refusal of a server id below 1. The suite sets the registry's exclude list to
 * MbMailSync,UserStats. When a connection string is configured, it also inserts servers 1 to 30
 * for the users to name. Each test inserts its own users and child rows with User and Children and
 * reads results back with Rows, Status and Scalar. Tests that change the registry, LC_ALL or the
 * pool put the suite's settings back, since later tests depend on them.
 */
#include "db/vexdb_user.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/test_support_for_tests.h"
#include "db/vexdb_command.h"
#include "db/test_support_vexdb_for_tests.h"
#include "platform/com/safearray.h"
#include "platform/win32/sync.h"
#include "testing/postgres.h"
#include "testing/scoped_locale_for_tests.h"

namespace {

// The third case shows the rule: both database elements go, but only the first of the two
// DBRelation elements. The last case keeps a stray closing tag that stands before any opening one.
TEST(VexdbStripServiceBookTemplate, RemovesDatabaseElementsAndTheFirstRelation) {
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"", L""},
      {L"<a>plain</a>", L"<a>plain</a>"},
      {L"<x><database id=1>a</database>k<database>b</database><DBRelation>1</DBRelation><DBRelation>2</DBRelation></x>",
       L"<x>k<DBRelation>2</DBRelation></x>"},
      // An unclosed element keeps everything from it on.
      {L"a<database>b</database>c<database>d", L"ac<database>d"},
      // Exact and case-sensitive.
      {L"<Database>x</Database><dbrelation>y</dbrelation>", L"<Database>x</Database><dbrelation>y</dbrelation>"},
      {L"<DBRelation>no end", L"<DBRelation>no end"},
      {L"</database><database>x</database>", L"</database>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::wstring text = c.in;
    VEXDB_StripServiceBookTemplate(text);
    EXPECT_EQ(text, c.out);
  }
}

TEST(VexdbGetUserList, ServerIdZeroFailsWithoutTheDatabase) {
  // Because `rows` starts as an integer, the VT_EMPTY check shows that GetUserList empties it even
  // when it refuses the id without a query.
  _variant_t rows(5);
  EXPECT_FALSE(GetUserList(rows, 0, 0));
  EXPECT_FALSE(GetUserList(rows, -3, 1));
  EXPECT_EQ(rows.vt, VT_EMPTY);
}

class VexdbUserTest : public VexdbDatabaseTest {
 protected:
  // The exclude list is written in any case; the servers only when a Postgres connection string is
  // configured.
  static void SetUpTestSuite() {
    VexdbDatabaseTest::SetUpTestSuite();
    RegistryValues("\"UserDeleteTableExcludeList\"=\"MbMailSync,UserStats\"\n");
    if (morvale::testing::PostgresConnectionString().empty()) return;
    Sql("INSERT INTO ServerConfig (Id, ServiceName) "
        "SELECT g, 'server' || g FROM generate_series(1, 30) g");
  }
  // A user of `server` in delete state `state`.
  static void User(int id, int server, int state, int agent = 0, const char* pending = "NULL") {
    // `pending` goes into the statement as it stands, so callers pass the SQL text NULL or a
    // number such as "11"; the other values are formatted from ints.
    Sql("INSERT INTO UserConfig (Id, DisplayName, ServerConfigId, PendingServerConfigId, UserDeleteStatus, AgentId) "
        "VALUES (" + std::to_string(id) + ", 'user " + std::to_string(id) + "', " + std::to_string(server) + ", " +
        pending + ", " + std::to_string(state) + ", " + std::to_string(agent) + ")");
  }
  // Inserts `count` rows of `user` in one statement through generate_series, leaving every other
  // column of `table` at its default.
  static void Children(const std::string& table, int user, int count) {
    Sql("INSERT INTO " + table + " (UserConfigId) SELECT " + std::to_string(user) + " FROM generate_series(1, " +
        std::to_string(count) + ")");
  }
  static LONGLONG Rows(const std::wstring& table, int user) {
    return Scalar(L"SELECT count(*) FROM " + table + L" WHERE UserConfigId = " + std::to_wstring(user));
  }
  static LONGLONG Status(int user) {
    // min over no rows is NULL, so -1 means the user's row is gone, as after a completed deletion.
    return Scalar(L"SELECT coalesce(min(UserDeleteStatus), -1) FROM UserConfig WHERE Id = " + std::to_wstring(user));
  }
};

// The cases run in order against the same rows. User 101 is checked unchanged by modes 0, 3 and 4
// before mode 2 marks it 4. User 102, in state 0, gets newStatus 3 while its row stays 0.
TEST_F(VexdbUserTest, InitiateUserDeleteMarksOnlyUsersInStateOneOrTwo) {
  User(101, 1, 1);
  User(102, 1, 0);
  User(103, 1, 1);
  User(104, 1, 2);
  const struct {
    unsigned mode;
    int user;
    bool ok;
    int newStatus;
    int statusAfter;
  } cases[] = {
      {0, 101, false, 0, 1},
      {3, 101, true, 0, 1},
      {4, 101, true, 0, 1},
      {7, 103, false, 0, 1},  // an unknown mode changes nothing
      {1, 102, true, 3, 0},   // state 0: no row changes, still true
      {2, 101, true, 4, 4},
      {1, 104, true, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " user " << c.user);
    int server = 1;
    int user = c.user;
    // Set to -1 so that an expected 0 shows the call writes *newStatus even when it marks nothing.
    int newStatus = -1;
    EXPECT_EQ(VEXDB_InitiateUserDelete(&server, &user, c.mode, &newStatus), c.ok);
    EXPECT_EQ(newStatus, c.newStatus);
    EXPECT_EQ(Status(c.user), c.statusAfter);
  }
  // Another server's id matches nothing.
  int server = 2;
  int user = 103;
  int newStatus = 0;
  // True although no row changed: the UPDATE ran and matched none.
  EXPECT_TRUE(VEXDB_InitiateUserDelete(&server, &user, 1, &newStatus));
  EXPECT_EQ(Status(103), 1);
}

// The map's keys are the catalogue's lower-case names. itpolicystatus is excluded without being in
// the registry list. Neither spelling of a name with a blank may enter the map, as it is not a
// plain identifier.
TEST_F(VexdbUserTest, ChildTableMapComesFromTheCatalogueWithoutExcludedTables) {
  LoggedLines log;
  UserChildTableMap map;
  ASSERT_TRUE(VEXDB_InitUserChildTableMap(map));
  const auto lines = log.Stop();
  EXPECT_EQ(map.count(L"mbpimsync"), 1u);
  EXPECT_EQ(map[L"mbpimsync"], L"userconfigid");
  for (const wchar_t* excluded : {L"mbmailsync", L"userstats", L"itpolicystatus", L"Odd Name", L"odd name"}) {
    SCOPED_TRACE(excluded);
    EXPECT_EQ(map.count(excluded), 0u);
  }
  // Each excluded table of the list is logged exactly once.
  EXPECT_EQ(LinesWith(lines, L"VEXDB_InitUserChildTableMap: table mbmailsync excluded").size(), 1u);
  EXPECT_EQ(LinesWith(lines, L"VEXDB_InitUserChildTableMap: table userstats excluded").size(), 1u);

  // A blank after the comma is part of the name; an existing key keeps its
  // column.
  RegistryValues("\"UserDeleteTableExcludeList\"=\"MbMailSync, UserStats\"\n");
  // With the blank, " UserStats" no longer equals userstats, which is why userstats enters this
  // map.
  UserChildTableMap second = {{L"mbpimsync", L"kept"}};
  ASSERT_TRUE(VEXDB_InitUserChildTableMap(second));
  // The suite's list goes back right after the call, before the checks, so later tests see it.
  RegistryValues("\"UserDeleteTableExcludeList\"=\"MbMailSync,UserStats\"\n");
  EXPECT_EQ(second.count(L"userstats"), 1u);
  EXPECT_EQ(second.count(L"mbmailsync"), 0u);
  EXPECT_EQ(second[L"mbpimsync"], L"kept");
}

// A list of up to 1000 characters is taken whole, its last name too; a
// longer one, or one that is not text, builds no map: cut, or taken as
// empty, it would leave its tables' rows of the user to the deletion.
TEST_F(VexdbUserTest, AnExcludeListIsTakenWholeOrNotAtAll) {
  const std::string head = "MbMailSync";
  const std::string tail = ",UserStats";
  // 979 'x's follow the comma, so head, filler and tail make exactly 1000 characters; the 1001
  // case adds one 'y' in front of the tail.
  const std::string filler = "," + std::string(1000 - head.size() - tail.size() - 1, 'x');
  ASSERT_EQ((head + filler + tail).size(), 1000u);
  struct Case {
    const char* what;
    std::string value;  // the registry file's text of the value
    bool built;
  };
  const Case cases[] = {
      {"1000 characters", "\"" + head + filler + tail + "\"", true},
      {"1001 characters", "\"" + head + filler + "y" + tail + "\"", false},
      {"far longer", "\"MbMailSync," + std::string(5000, 'x') + ",UserStats\"", false},
      {"not text", "dword:00000001", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryValues("\"UserDeleteTableExcludeList\"=" + c.value + "\n");
    UserChildTableMap map;
    LoggedLines log;
    const bool built = VEXDB_InitUserChildTableMap(map);
    const auto lines = log.Stop();
    EXPECT_EQ(built, c.built);
    // userstats is never in the map: it is excluded when the list is taken, and no map is built
    // otherwise. mbpimsync tells the two outcomes apart.
    EXPECT_EQ(map.count(L"userstats"), 0u);
    EXPECT_EQ(map.count(L"mbpimsync"), c.built ? 1u : 0u);
    EXPECT_EQ(LinesWith(lines, L"UserDeleteTableExcludeList cannot be read whole").size(), c.built ? 0u : 1u);
  }
  // The suite's list is restored for the tests that follow.
  RegistryValues("\"UserDeleteTableExcludeList\"=\"MbMailSync,UserStats\"\n");
}

// The excluded names are compared folded the same in every locale: under a
// Turkish one, where 'I' folds to a dotless i, ITPolicyStatus is still left
// out. The environment names the locale too, as the ODBC driver takes it
// from there again at each connect.
TEST_F(VexdbUserTest, ExcludedTablesAreMatchedWhateverTheProcessLocale) {
  const BuiltLocale turkish("tr_TR.UTF-8", "tr_TR", "UTF-8");
  // Copied into a string at once, since a later setenv may overwrite what getenv pointed to.
  const char* const environment = std::getenv("LC_ALL");
  const std::optional<std::string> previousEnvironment =
      environment != nullptr ? std::optional<std::string>(environment) : std::nullopt;
  UserChildTableMap map;
  bool read = false;
  {
    const ScopedLocale all(turkish, LC_ALL, "tr_TR.UTF-8");
    // Failing here returns before LC_ALL is changed, so there is nothing to put back.
    ASSERT_TRUE(all.set()) << "no tr_TR.UTF-8 locale could be made and set";
    setenv("LC_ALL", "tr_TR.UTF-8", 1);
    // The result is kept and checked only after the environment is restored, so a failed check
    // cannot leave LC_ALL set for later tests.
    read = VEXDB_InitUserChildTableMap(map);
    if (previousEnvironment) {
      setenv("LC_ALL", previousEnvironment->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }
  ASSERT_TRUE(read);
  // Under a locale-dependent fold, ITPolicyStatus would not match itpolicystatus and would enter
  // the map.
  EXPECT_EQ(map.count(L"itpolicystatus"), 0u);
  EXPECT_EQ(map.count(L"mbpimsync"), 1u);
}

// User 301 has 12002 MbPimSync rows, including the one at Id -5. At the default chunk size of 5000
// they take three DELETE statements (5000, 5000, 2002), which the statement-level trigger counts.
// User 302's rows must stay, and so must 301's MbMailSync rows, since that table is absent from
// the map.
TEST_F(VexdbUserTest, ChildRowsAreDeletedInChunksOfTheUserOnly) {
  User(301, 3, 3);
  User(302, 3, 3);
  Children("MbPimSync", 301, 12001);
  Sql("INSERT INTO MbPimSync (Id, UserConfigId) VALUES (-5, 301)");  // below the first bound of old
  Children("MbPimSync", 302, 10);
  Children("MbMailSync", 301, 4);
  Sql("CREATE TABLE DeleteStatements (n integer);"
      "CREATE FUNCTION CountDelete() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN INSERT INTO DeleteStatements VALUES (1); RETURN NULL; END $$;"
      "CREATE TRIGGER MbPimSyncDeletes AFTER DELETE ON MbPimSync FOR EACH STATEMENT EXECUTE FUNCTION CountDelete()");

  const UserChildTableMap map = {{L"mbpimsync", L"userconfigid"}};
  const std::wstring check = L"SELECT Id FROM UserConfig WHERE Id = ? AND ServerConfigId = ? AND UserDeleteStatus IN (3, 4)";
  EXPECT_TRUE(VEXDB_DeleteUserChildTables(check.c_str(), map, 301, 3));
  EXPECT_EQ(Rows(L"MbPimSync", 301), 0);
  EXPECT_EQ(Rows(L"MbPimSync", 302), 10);
  EXPECT_EQ(Rows(L"MbMailSync", 301), 4);
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM DeleteStatements"), 3);
  // Dropped so that later deletions from MbPimSync are no longer counted.
  Sql("DROP TRIGGER MbPimSyncDeletes ON MbPimSync; DROP TABLE DeleteStatements");

  // The check query finds no marked user: nothing is deleted.
  LoggedLines log;
  // User 302 belongs to server 3, so the check with server 4 finds no row.
  EXPECT_FALSE(VEXDB_DeleteUserChildTables(check.c_str(), map, 302, 4));
  const auto lines = log.Stop();
  EXPECT_EQ(Rows(L"MbPimSync", 302), 10);
  EXPECT_EQ(LinesWith(lines, L"VEXDB_DeleteUserChildTables: user 302 of server 4 is not marked for deletion").size(), 1u);
}

TEST_F(VexdbUserTest, ChildRowsUpToTheLargestIdAreDeleted) {
  // The last chunk ends at the largest 64-bit Id: there is no next bound.
  User(311, 3, 3);
  // One row at each end of the bigint range and one in between; all three belong to user 311 and
  // must be deleted.
  Sql("CREATE TABLE BigIdChild (Id bigint PRIMARY KEY, UserConfigId integer NOT NULL REFERENCES UserConfig (Id));"
      "INSERT INTO BigIdChild VALUES (-9223372036854775808, 311), (7, 311), (9223372036854775807, 311)");
  const UserChildTableMap map = {{L"bigidchild", L"userconfigid"}};
  const std::wstring check = L"SELECT Id FROM UserConfig WHERE Id = ? AND ServerConfigId = ? AND UserDeleteStatus IN (3, 4)";
  EXPECT_TRUE(VEXDB_DeleteUserChildTables(check.c_str(), map, 311, 3));
  EXPECT_EQ(Rows(L"BigIdChild", 311), 0);
  Sql("DROP TABLE BigIdChild");
}

TEST_F(VexdbUserTest, AChunkSizeBelowOneDeletesInChunksOfTheDefault) {
  // Taken as it stands, such a size selects no chunk at all, and the
  // user's rows would stay for good.
  const std::wstring check = L"SELECT Id FROM UserConfig WHERE Id = ? AND ServerConfigId = ? AND UserDeleteStatus IN (3, 4)";
  const struct {
    const char* value;
    int user;
  } cases[] = {{"dword:00000000", 321}, {"dword:ffffffff", 322}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    User(c.user, 3, 3);
    Children("MbPimSync", c.user, 7);
    RegistryValues(std::string("\"UserDeleteTableExcludeList\"=\"MbMailSync,UserStats\"\n\"UserDeleteChunkSize\"=") +
                   c.value + "\n");
    UserChildTableMap map;
    // The map is built again in each case because VEXDB_InitUserChildTableMap is what reads the
    // chunk size.
    ASSERT_TRUE(VEXDB_InitUserChildTableMap(map));
    EXPECT_TRUE(VEXDB_DeleteUserChildTables(check.c_str(), map, c.user, 3));
    EXPECT_EQ(Rows(L"MbPimSync", c.user), 0);
  }
  // The suite's settings back, the chunk size at its default again.
  RegistryValues("\"UserDeleteTableExcludeList\"=\"MbMailSync,UserStats\"\n");
  // Building a map once more reads the default chunk size back into the process-wide setting.
  UserChildTableMap map;
  ASSERT_TRUE(VEXDB_InitUserChildTableMap(map));
}

// Users 201 (state 1), 202 and 203 (state 3) belong to server 4. Only 203 has a row in MbMailSync,
// which is excluded from the deletion.
TEST_F(VexdbUserTest, CompleteUserDeleteRemovesAMarkedUserAndItsRows) {
  User(201, 4, 1);
  User(202, 4, 3);
  User(203, 4, 3);
  Children("MbPimSync", 201, 2);
  Children("MbPimSync", 202, 3);
  Children("MbPimSync", 203, 5);
  Children("MbMailSync", 203, 1);

  // State 1: nothing is deleted, the DELETE simply matches no row.
  int server = 4;
  int user = 201;
  bool failed = true;
  EXPECT_TRUE(VEXDB_CompleteUserDelete(&server, &user, &failed));
  EXPECT_FALSE(failed);
  EXPECT_EQ(Status(201), 1);
  EXPECT_EQ(Rows(L"MbPimSync", 201), 2);

  // User 202 goes with its MbPimSync rows, while user 203's five stay.
  user = 202;
  failed = true;
  EXPECT_TRUE(VEXDB_CompleteUserDelete(&server, &user, &failed));
  EXPECT_FALSE(failed);
  EXPECT_EQ(Status(202), -1);
  EXPECT_EQ(Rows(L"MbPimSync", 202), 0);
  EXPECT_EQ(Rows(L"MbPimSync", 203), 5);

  // A row left in an excluded table blocks the user's DELETE: a failure.
  user = 203;
  // failed is still false from the previous call, so true here shows this call set it.
  EXPECT_FALSE(VEXDB_CompleteUserDelete(&server, &user, &failed));
  EXPECT_TRUE(failed);
  EXPECT_EQ(Status(203), 3);
}

// A pool of one connection still deletes a user with its rows: the
// deletion never needs a second connection while it holds one.
TEST_F(VexdbUserTest, CompleteUserDeleteWorksOnAPoolOfOneConnection) {
  User(211, 5, 3);
  Children("MbPimSync", 211, 3);
  // The previous hook is kept so it can be put back once the pool is released.
  const WaitTimeoutHook previousWait = SetWaitTimeoutHookForTesting(ShortAbandonWait);
  GetConnectionPool().ReleasePool(true);
  ASSERT_TRUE(GetConnectionPool().InitializePool(1, database().ado_connection_string(), 0, false, true));

  int server = 5;
  int user = 211;
  bool failed = true;
  EXPECT_TRUE(VEXDB_CompleteUserDelete(&server, &user, &failed));
  EXPECT_FALSE(failed);
  // The pool's one connection is back.
  ConnectionItem* item = GetConnectionPool().GetConnection();
  EXPECT_NE(item, nullptr);
  GetConnectionPool().ReleaseConnection(item);

  // Back to the suite's pool of four for the next test.
  GetConnectionPool().ReleasePool(true);
  SetWaitTimeoutHookForTesting(previousWait);
  EXPECT_EQ(Status(211), -1);
  EXPECT_EQ(Rows(L"MbPimSync", 211), 0);
}

// User 403 belongs to server 12 but is pending for 11, so it is listed for 11. User 404 belongs to
// 12 with agent 7, so server 12 with agent 8 finds nobody.
TEST_F(VexdbUserTest, GetUserListReadsTheServersUsersAndAgents) {
  User(401, 11, 0, 7);
  User(402, 11, 0, 8);
  User(403, 12, 0, 7, "11");
  User(404, 12, 0, 7);
  const struct {
    int server;
    int agent;
    std::vector<int> ids;
  } cases[] = {
      {11, 0, {401, 402, 403}},
      {11, 7, {401, 403}},
      {12, 8, {}},
      {13, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "server " << c.server << " agent " << c.agent);
    _variant_t rows;
    ASSERT_TRUE(GetUserList(rows, c.server, c.agent));
    // A query with no rows leaves `rows` empty rather than an array of zero rows.
    if (c.ids.empty()) {
      EXPECT_EQ(rows.vt, VT_EMPTY);
      continue;
    }
    ASSERT_EQ(rows.vt, VT_ARRAY | VT_VARIANT);
    LONG columns = 0;
    LONG count = 0;
    // Dimension 1 runs over the columns and dimension 2 over the rows, both from 0, so each upper
    // bound plus one is a count.
    ASSERT_EQ(SafeArrayGetUBound(rows.parray, 1, &columns), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(rows.parray, 2, &count), S_OK);
    EXPECT_EQ(columns + 1, 64);
    ASSERT_EQ(count + 1, static_cast<LONG>(c.ids.size()));
    std::vector<int> ids;
    for (int row = 0; row <= count; ++row) {
      // In the 64-column order, the test reads the Id from column 22 and the DisplayName from
      // column 0.
      int idColumn = 22;
      int nameColumn = 0;
      _variant_t id;
      std::wstring name;
      ASSERT_TRUE(VEXDB_GetArrayValue(&id, &row, &idColumn, rows.parray));
      ASSERT_TRUE(VEXDB_GetArrayWString(name, &row, &nameColumn, rows.parray));
      ids.push_back(static_cast<INT>(id));
      EXPECT_EQ(name, L"user " + std::to_wstring(ids.back()));
    }
    // Sorted, as the row order is not part of what is checked.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids);
  }
}

// value starts VT_EMPTY, so the empty-text and NULL cases show VEXDB_RunSelectImpl leaves it
// untouched while still returning true. text starts as "stale", so the same cases show
// VEXDB_SelectString writes an empty string. An integer value makes only the string select fail.
TEST_F(VexdbUserTest, SingleValueSelects) {
  Sql("CREATE TABLE SelectValues (k integer, t varchar(20), n integer)");
  Sql("INSERT INTO SelectValues VALUES (1, 'text', 5), (2, '', NULL), (3, NULL, 0)");
  const struct {
    const wchar_t* sql;
    bool ok;
    VARTYPE vt;
    bool stringOk;
    const wchar_t* text;
  } cases[] = {
      {L"SELECT t FROM SelectValues WHERE k = 1", true, VT_BSTR, true, L"text"},
      {L"SELECT t FROM SelectValues WHERE k = 2", true, VT_EMPTY, true, L""},  // empty: nothing copied
      {L"SELECT t FROM SelectValues WHERE k = 3", true, VT_EMPTY, true, L""},  // NULL: nothing copied
      {L"SELECT n FROM SelectValues WHERE k = 1", true, VT_I4, false, L""},
      {L"SELECT t FROM SelectValues WHERE k = 9", false, VT_EMPTY, false, L""},
      {L"SELECT t FROM NoSuchTable", false, VT_EMPTY, false, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    _variant_t value;
    EXPECT_EQ(VEXDB_RunSelectImpl(c.sql, &value), c.ok);
    EXPECT_EQ(value.vt, c.vt);
    std::wstring text = L"stale";
    EXPECT_EQ(VEXDB_SelectString(c.sql, text), c.stringOk);
    if (c.stringOk) {
      EXPECT_EQ(text, c.text);
    }
  }
}

// Rows are inserted out of Sequence order, with a NULL host and port that must come back as empty
// strings. Ports come back as decimal text, and the stale entry must be replaced, not appended to.
TEST_F(VexdbUserTest, RouterEndpointsInSequenceOrder) {
  Sql("INSERT INTO ServerKwyRMap (ServerConfigId, Host, Port, Sequence) VALUES "
      "(21, 'b.example', 3102, 2), (21, 'a.example', 3101, 1), (21, NULL, NULL, 3), (22, 'c.example', 1, 1)");
  int server = 21;
  KwyRList list = {{"stale", "1"}};
  ASSERT_TRUE(VEXDB_LoadKwyRList(&server, list));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].host, "a.example");
  EXPECT_EQ(list[0].port, "3101");
  EXPECT_EQ(list[1].host, "b.example");
  EXPECT_EQ(list[1].port, "3102");
  EXPECT_EQ(list[2].host, "");
  EXPECT_EQ(list[2].port, "");
  // A server with no endpoints: true, with the list emptied.
  server = 23;
  ASSERT_TRUE(VEXDB_LoadKwyRList(&server, list));
  EXPECT_TRUE(list.empty());
}

// The first call fails with no Site row and logs once. Afterwards only the Site row is read and
// the Other row is ignored. The empty template is a success with an empty result, also logged
// once.
TEST_F(VexdbUserTest, ServiceBookTemplateIsReadAndStripped) {
  std::wstring text = L"stale";
  LoggedLines log;
  EXPECT_FALSE(VEXDB_GetServiceBookDataTemplate(text));  // no Site row
  Sql("INSERT INTO GlobalSettings (Container, ServiceBookDataTemplate) VALUES ('Other', 'x'), ('Site', "
      "'<t><database>secret</database><DBRelation>1</DBRelation><DBRelation>2</DBRelation></t>')");
  EXPECT_TRUE(VEXDB_GetServiceBookDataTemplate(text));
  EXPECT_EQ(text, L"<t><DBRelation>2</DBRelation></t>");
  Sql("UPDATE GlobalSettings SET ServiceBookDataTemplate = '' WHERE Container = 'Site'");
  EXPECT_TRUE(VEXDB_GetServiceBookDataTemplate(text));
  EXPECT_EQ(text, L"");
  // Cleared so later tests find no GlobalSettings rows.
  Sql("DELETE FROM GlobalSettings");
  const auto lines = log.Stop();
  EXPECT_EQ(LinesWith(lines, L"VEXDB_GetServiceBookDataTemplate: Failed to get dataTemplate").size(), 1u);
  EXPECT_EQ(LinesWith(lines, L"VEXDB_GetServiceBookDataTemplate: empty DataTemplate").size(), 1u);
}

}  // namespace
