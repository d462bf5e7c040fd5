// Every SQL text of the configuration database object, as PostgreSQL gets
// it after the dialect rewrite of the ADO layer, runs against the test
// schema with parameters of the types the object binds: the texts of the
// server and user stores below, and every list registered with SqlTextList
// (configdb/sql_texts_for_tests.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configdb/servers/server_sql.h"
#include "configdb/servers/sql_db_object.h"
#include "configdb/sql_texts_for_tests.h"
#include "configdb/users/user_sql.h"
#include "db/vexdb_command.h"
#include "db/vexdb_user.h"
#include "platform/ado/ado.h"

namespace {

using namespace sql_texts;

// Builds the ServerStats select and insert from maps of columns and keys, then pins their exact
// text before running them. A change in the builder then shows as a text mismatch rather than a
// schema error. The expected select lists the columns in name order, not the order they were
// added.
TEST_F(SqlTextsTest, EveryTextRunsOnTheTestSchema) {
  SQLDBValueMap columns;
  for (const char* name : {"MsgsForwarded", "MsgsSent", "MsgsPending", "MsgsExpired", "MsgsFiltered"}) {
    columns[name] = std::make_unique<SQLDBValue>(name, SQLDBValue::kInteger);
  }
  SQLDBValueMap keys;
  keys["ServerConfigId"] = std::make_unique<SQLDBValue>("ServerConfigId", SQLDBValue::kInteger);
  const std::wstring statsSelect = SQLDBObject::BuildSelect("ServerStats", columns, keys);
  const std::wstring statsInsert = SQLDBObject::BuildInsert("ServerStats", keys);
  ASSERT_EQ(statsSelect,
            L" select MsgsExpired,MsgsFiltered,MsgsForwarded,MsgsPending,MsgsSent from ServerStats where "
            L"ServerConfigId = ?");
  ASSERT_EQ(statsInsert, L"insert into ServerStats (ServerConfigId) VALUES(?)");

  // Each entry holds a text and its parameters in placeholder order, with a third member for
  // stored-procedure calls. A true flag passed to the Sql builders adds bound parameters, as the
  // longer lists show. The GetAgentUserListWithMaxHistId entries give a type, a value and, for the
  // last one, the output direction.
  const std::vector<SqlText> texts = {
      {kServerConfigByName, {Wide(L"s7")}},
      {kServerConfigById, {Int(7)}},
      {statsSelect, {Int(7)}},
      {statsInsert, {Int(7)}},
      {kSelectServerCapabilities, {Int(7)}},
      {kServerCapabilitiesSet, {Int(7), Wide(L"SYNC"), Wide(L"<caps service=\"SYNC\"/>")}, ado::adCmdStoredProc},
      {UserListSql(false), {Int(7), Int(7)}},
      {UserListSql(true), {Int(7), Int(7), Int(2)}},
      {UserRowSql(true, false), {Int(70)}},
      {UserRowSql(true, true), {Int(70), Int(2)}},
      {UserRowSql(false, false), {Text("/o=x/cn=u")}},
      {UserRowSql(false, true), {Text("/o=x/cn=u"), Int(2)}},
      {L"GetAgentUserListWithMaxHistId",
       {{ado::adBigInt, _variant_t("0")}, Int(7), Int(0), {ado::adBigInt, _variant_t(), ado::adParamOutput}},
       ado::adCmdStoredProc},
      {kSelectUserStats, {Int(70)}},
      {kUpdateUserStats,
       {Int(1), Int(2), Int(3), Int(4), Int(5), Int(6), Int(7), Date(), Date(), Date(), Int(8), Int(700)}},
      {ServerStatRowsSql(false), {Int(7), Int(7)}},
      {ServerStatRowsSql(true), {Int(7), Int(7), Int(2)}},
      {kUserIdByEmail, {Wide(L"kim@example.com")}},
      {kUserIdByMailboxDN, {Text("/o=x/cn=u")}},
      {kDefaultPolicy, {}},
      {kAgentOfUser, {Int(70)}},
      {AddPagerInsertSql(false, false, false),
       {Wide(L"A"), Text("/s"), Int(1), Int(0), Text("/o=x/cn=a"), Int(7), Int(7), Int(0)}},
      {AddPagerInsertSql(true, true, true),
       {Wide(L"B"), Text("/s"), Int(1), Int(0), Text("b@example.com"), Text("/o=x/cn=b"), Int(7), Int(7), Int(0),
        Int(5), Text("2000ABCD"), Text("r")}},
      {AddPagerUpdateSql(false), {Int(7), Int(7), Int(70)}},
      {AddPagerUpdateSql(true), {Int(7), Int(7), Text("r"), Int(70)}},
  };
  ExpectEveryTextRuns(connection_, texts);
}

// The suite is parameterized over every registered SqlTextList, so lists defined in other test
// files run here without being named. Each list's Name() becomes its test name.
class SqlTextListTest : public SqlTextsTest, public ::testing::WithParamInterface<const SqlTextList*> {};

TEST_P(SqlTextListTest, EveryTextRunsOnTheTestSchema) {
  ExpectEveryTextRuns(connection_, GetParam()->Texts());
}

INSTANTIATE_TEST_SUITE_P(Registered, SqlTextListTest, ::testing::ValuesIn(SqlTextList::Registered()),
                         [](const ::testing::TestParamInfo<const SqlTextList*>& info) { return info.param->Name(); });

}  // namespace
