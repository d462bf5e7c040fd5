// The texts of configdb/sync/connector_globals.cpp, for the test that runs
// every SQL text against the test schema (configdb/sql_texts_test.cpp).
#include <vector>

#include "configdb/sql_texts_for_tests.h"
#include "configdb/sync/connector_globals_sql.h"

namespace {

using namespace sql_texts;

const SqlTextList kConnectorGlobalsTexts("connector_globals", [] {
  return std::vector<SqlText>{
      {kGetGWTrustedAppKey, {Int(7)}},
      {kGetAddressBookSubscribed, {Int(70)}},
      {kGetGWUserName, {Int(70)}},
      {kResetMessageState, {Int(70), Int(9), Int(70), Int(9), Int(8), Int(3), Int(1), Int(4), Int(5)}},
      {kDeleteMessageStateByRefId, {Int(70), Int(9)}},
      {kDeleteMessageStateById, {Int(70), Int(1)}},
  };
});

}  // namespace
