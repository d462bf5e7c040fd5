// The texts of configdb/sync/sync_store.cpp, for the test that runs every
// SQL text against the test schema (configdb/sql_texts_test.cpp).
#include <vector>

#include "configdb/sql_texts_for_tests.h"
#include "configdb/sync/sync_store.h"

namespace {

using namespace sql_texts;

const SqlTextList kSyncStoreTexts("sync_store", [] {
  return std::vector<SqlText>{
      {SyncStore::FolderSyncByVexFolderIdSql(70, 3), {}},
      {SyncStore::FolderSyncByFolderIdSql(70, "it's"), {}},
  };
});

}  // namespace
