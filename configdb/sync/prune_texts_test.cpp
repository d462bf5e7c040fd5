// The texts of configdb/sync/prune.cpp, for the test that runs every SQL
// text against the test schema (configdb/sql_texts_test.cpp).
#include <vector>

#include "configdb/sql_texts_for_tests.h"
#include "configdb/sync/prune_sql.h"

namespace {

using namespace sql_texts;

const SqlTextList kPruneTexts("prune", [] {
  return std::vector<SqlText>{
      {kListUserMsgsToPrune, {Int(70), Int(0)}},
      {PruneListedUserMessagesSql(1), {Int(70), Int(1)}},
      {PruneListedUserMessagesSql(3), {Int(70), Int(1), Int(2), Int(3)}},
      {kPruneUserMessages, {Int(70)}},
  };
});

}  // namespace
