// The texts of configdb/servers/server_writers.cpp, for the test that runs
// every SQL text against the test schema (configdb/sql_texts_test.cpp):
// the column writer's UPDATE of every column a setter writes, and the
// server removal.
#include <vector>

#include "configdb/core/column_values.h"
#include "configdb/servers/server_sql.h"
#include "configdb/sql_texts_for_tests.h"
#include "foundation/string_conversion.h"

namespace {

using namespace sql_texts;

const SqlTextList kServerWritersTexts("server_writers", [] {
  const std::uint8_t bytes[] = {1, 2};
  const SqlParameter binary = {ado::adVarBinary, BytesVariant(bytes, 2)};
  std::vector<SqlText> texts;
  for (const char* column : {"LinkStatus", "ExternalServices", "EnableSMIME", "ExternalServicesPort", "OTAFMSupport",
                             "OTAFMEnable"}) {
    texts.push_back({UpdateServerColumnSql(column), {Int(1), Int(7)}});
  }
  for (const char* column : {"ServiceName", "SRPID", "MachineName", "RPCEndPoint", "HRT", "DisclaimerText",
                             "DisclaimerTextPrepended", "AutoBCCName", "AutoBCCAddr", "VEXVersion"}) {
    texts.push_back({UpdateServerColumnSql(column), {column == std::string("ServiceName") ? Text("S7") : Text("t"),
                                                      Int(7)}});
  }
  for (const char* column : {"DisclaimerText", "DisclaimerTextPrepended"}) {
    texts.push_back({UpdateServerColumnSql(column), {Wide(L"\u00e4"), Int(7)}});
  }
  for (const char* column : {"SRPKey", "ServerLTKeyPair", "GlobalFilterBin"}) {
    texts.push_back({UpdateServerColumnSql(column), {binary, Int(7)}});
  }
  texts.push_back({ToWideString(kDeleteServerConfig, 65001), {Text("No such server")}});
  return texts;
});

}  // namespace
