// The texts of configdb/users/user_keys.cpp, for the test that runs every
// SQL text against the test schema (configdb/sql_texts_test.cpp). The key
// and key-date writes are rows of configdb/users/column_setters.cpp.
#include <vector>

#include "configdb/sql_texts_for_tests.h"
#include "configdb/users/user_setter_sql.h"

namespace {

using namespace sql_texts;

const SqlTextList kUserKeyTexts("user_keys", [] {
  KeyGenColumns all;
  all.password = all.expiryTime = all.numAttempts = all.maxAttempts = all.swapAttempts = true;
  KeyGenColumns maxOnly;
  maxOnly.maxAttempts = true;
  return std::vector<SqlText>{
      {kSelectUserKeyGenProperties, {Int(70)}},
      {UserKeyGenUpdateSql(all), {Text("pw"), Date(), Int(1), Int(2), Int(3), Int(70)}},
      {UserKeyGenUpdateSql(maxOnly), {Int(2), Int(70)}},
  };
});

}  // namespace
