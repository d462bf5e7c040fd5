// The texts of configdb/servers/server_setters.cpp, for the test that runs
// every SQL text against the test schema (configdb/sql_texts_test.cpp).
#include <vector>

#include "configdb/core/column_values.h"
#include "configdb/servers/server_sql.h"
#include "configdb/sql_texts_for_tests.h"

namespace {

using namespace sql_texts;

const SqlTextList kServerSettersTexts("server_setters", [] {
  const std::uint8_t bytes[] = {1, 2};
  const SqlParameter binary = {ado::adVarBinary, BytesVariant(bytes, 2)};
  return std::vector<SqlText>{
      {kSaveGlobalFilter, {Text("<filter/>"), Int(7)}},
      {kSelectGlobalFilterBin, {Int(7)}},
      {kClearGlobalFilterBin, {Int(7)}},
      {kSetSitePeerToPeerKey, {binary}},
      {kSRPKeyColumnType, {}},
      // The key text goes into the test schema's binary column as bytes.
      {kSetSRPKeyText, {binary, Int(7)}},
      {ResetGlobalStatsSql(7), {}},
  };
});

}  // namespace
