// The texts of configdb/servers/server_lookups.cpp, for the test that runs
// every SQL text against the test schema (configdb/sql_texts_test.cpp).
#include <vector>

#include "configdb/servers/server_sql.h"
#include "configdb/sql_texts_for_tests.h"

namespace {

using namespace sql_texts;

const SqlTextList kServerLookupsTexts("server_lookups", [] {
  return std::vector<SqlText>{
      {kSelectConnectorConfigData, {Int(3)}},
      {kSelectAppConfigCredentials, {Text("s7")}},
      {kSelectServiceBookAppTemplates, {Int(7), Int(9)}},
  };
});

}  // namespace
