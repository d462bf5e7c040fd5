// Rescans of one user's mail rows asked for from several threads at once,
// on the PostgreSQL test database: each waiting row is handed out by one
// rescan only.
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <map>
#include <thread>
#include <vector>

#include "configdb/sync/sync_rows_for_tests.h"
#include "platform/com/apartment.h"

namespace {

constexpr int kThreads = 4;
constexpr int kRows = 2000;
constexpr int kRounds = 3;

class MailRescanThreadsTest : public SyncRowsTest {};

TEST_F(MailRescanThreadsTest, RescansOfOneUserAtOnceHandOutEachRowOnce) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    Sql("TRUNCATE MbMailSync RESTART IDENTITY;"
        "INSERT INTO MbMailSync (UserConfigId, VexRefId, DeliveryStatus) SELECT 10, i, 8 FROM "
        "generate_series(1, " +
        std::to_string(kRows) + ") AS i");
    Polling().PeakRecordId[kMbMailSyncTable] = kRows;
    std::vector<std::list<MailRescanItem*>> lists(kThreads);
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        if (!database_->RescanMbMailSync(10, lists[static_cast<std::size_t>(t)], 0)) failures.fetch_add(1);
        CoUninitialize();
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // How many rescans handed out each row, by its VexRefId.
    std::map<int, int> handedOut;
    for (std::list<MailRescanItem*>& list : lists) {
      for (MailRescanItem* item : list) {
        ++handedOut[item->VexRefId];
        delete item;
      }
    }
    int twice = 0;
    for (const auto& [ref, count] : handedOut) twice += count > 1;
    EXPECT_EQ(handedOut.size(), static_cast<std::size_t>(kRows)) << "every row is handed out";
    EXPECT_EQ(twice, 0) << "no row is handed out by two rescans";
  }
}

}  // namespace
