// The texts of configdb/users/user_queries.cpp, address_lookup.cpp and
// work_queue.cpp and the server store's pre-population read, for the
// test that runs every SQL text against the test schema (configdb/
// sql_texts_test.cpp). The reference-id write is a row of configdb/users/
// column_setters.cpp.
#include <string>
#include <vector>

#include "configdb/servers/server_sql.h"
#include "configdb/sql_texts_for_tests.h"
#include "configdb/users/user_sql.h"

namespace {

using namespace sql_texts;

const SqlTextList kUserQueryTexts("user_queries", [] {
  return std::vector<SqlText>{
      {kUserCompanyName, {Int(7), Wide(L"ann")}},
      {UserPinSql(1), {Wide(L"/o=x/cn=a")}},
      {UserPinSql(3), {Wide(L"/o=x/cn=a"), Wide(L"/o=x/cn=b"), Wide(L"/o=x/cn=c")}},
      {kUserCount, {Int(7), Int(7)}},
      {std::wstring(kUserCount) + kUserCountOfAgent, {Int(7), Int(7), Int(3)}},
      {kUserOnRelay, {Int(70), {ado::adChar, _variant_t("relay")}}},
      {kUserConfigData, {Int(70)}},
      {kUserServerStatus, {Int(70)}},
      {kAgentIdMap, {Int(7)}},
      {kSelectPrePopulation, {Int(7)}},
      {AddressLookupSql(false, false, true), {Text("a%"), Text("a%"), Text("a%"), Text("a%"), Text("a%")}},
      {AddressLookupSql(true, true, false),
       {Wide(L"Acme"), Text("a%"), Text("b%"), Text("b%"), Text("a%"), Text("a% b%")}},
      {PinsLookupSql(false), {Int(7), Text("%a%")}},
      {PinsLookupSql(true), {Int(7), Text("%a%"), Text("b%")}},
      {kMigratingUsers, {Int(7)}},
      {std::wstring(kMigratingUsers) + kMigratingUsersOfAgent, {Int(7), Int(3)}},
      {kRemoveMigratedUser, {Int(70)}},
  };
});

}  // namespace
