// The texts of configdb/sync/folder_sync.cpp, for the test that runs every
// SQL text against the test schema (configdb/sql_texts_test.cpp).
#include <vector>

#include "configdb/sql_texts_for_tests.h"
#include "configdb/sync/folder_sync_sql.h"

namespace {

using namespace sql_texts;

const SqlTextList kFolderSyncTexts("folder_sync", [] {
  return std::vector<SqlText>{
      {kGetMbFolderSync, {Int(70), Int(5), Int(6), Int(7)}},
      {kGetMbFolderSyncRescan, {Int(70), Int(5), Int(6), Int(7)}},
      {kGetSubscribedFolderList, {Int(70), Int(5), Int(6), Int(7)}},
      {kSelectFolderDeliveryStatus, {Int(70), Int(3)}},
      {kResetFolderDeliveryStatus, {Int(70), Int(3)}},
      {kUpdateMbFolderSyncSubscribed, {Int(1), Int(70), Int(3)}},
      {kDeleteFolderSync, {Int(70), Int(3)}},
  };
});

}  // namespace
