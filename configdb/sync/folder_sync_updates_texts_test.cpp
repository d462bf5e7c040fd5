// The texts of configdb/sync/folder_sync_updates.cpp, for the test that
// runs every SQL text against the test schema (configdb/sql_texts_test.cpp).
#include <vector>

#include "configdb/sql_texts_for_tests.h"
#include "configdb/sync/folder_sync_updates.h"

namespace {

using namespace sql_texts;

const SqlTextList kFolderSyncUpdatesTexts("folder_sync_updates", [] {
  return std::vector<SqlText>{
      {kInsertMbFolderSyncIfAbsent,
       {Int(0), Wide(L"Inbox"), Int(70), Int(70), Wide(L"gw"), Wide(L"Inbox"), Int(1), Int(1), Int(0), Int(9), Date(),
        Date(), Int(0)}},
      {kUpdateMbFolderSync,
       {Wide(L"gw"), Wide(L"Inbox"), Int(1), Int(0), Int(0), Int(9), Date(), Date(), Int(0), Int(70), Int(9)}},
      {kGetGWFolderID, {Int(70), Int(9)}},
      {kDeleteMbFolderSync, {Int(70), Int(9)}},
  };
});

}  // namespace
