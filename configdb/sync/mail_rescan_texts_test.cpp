// The texts of configdb/sync/mail_rescan.cpp, for the test that runs every
// SQL text against the test schema (configdb/sql_texts_test.cpp).
#include <vector>

#include "configdb/sql_texts_for_tests.h"
#include "configdb/sync/id_list_statement.h"
#include "configdb/sync/mail_rescan.h"

namespace {

using namespace sql_texts;

const SqlTextList kMailRescanTexts("mail_rescan", [] {
  return std::vector<SqlText>{
      {kRescanMbMailSync, {Int(70), Int(100), Int(8), Int(16)}},
      {IdListStatement(kMarkMbMailSyncFiltered, 2), {Int(16), Int(1), Int(2)}},
  };
});

}  // namespace
