// Folder inserts of one folder from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "configdb/core/operation_log.h"
#include "configdb/sync/folder_state.h"
#include "configdb/sync/sync_rows_for_tests.h"

namespace {

class FolderSyncInsertThreadsTest : public SyncRowsTest {};

// Every round, four threads insert the same folder together: one of them
// inserts it, the others find it there, and none of them fails.
TEST_F(FolderSyncInsertThreadsTest, ConcurrentInsertsOfOneFolderLeaveOneRow) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  LoggedLines log;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::wstring name = L"Folder " + std::to_wstring(round);
    std::latch start(kThreads);
    std::atomic<int> inserted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        GWFolderState folder;
        folder.VexFolderId = round * kThreads + t;
        folder.ParentId = 1;
        folder.FolderName = name;
        start.arrive_and_wait();
        if (database_->UpdateMbFolderSync(1, 10, &folder, 0)) inserted.fetch_add(1);
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(inserted.load(), 1);
  }
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbFolderSync"), kRounds);
  EXPECT_EQ(Scalar(L"SELECT count(DISTINCT FolderName) FROM MbFolderSync"), kRounds);
  EXPECT_TRUE(WithCode(log.Stop(), kEventOperationComError).empty()) << "a folder found there is no error";
}

}  // namespace
