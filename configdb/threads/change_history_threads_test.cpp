// The change-history poll from several threads at once, beside a second
// connection that changes the users' rows, and beside a close.
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "configdb/users/user_rows_for_tests.h"
#include "device/pager.h"

namespace {

// Counts the events per (event, user id); any thread.
class CountingListener : public ChangeListener {
 public:
  // Counts under the key (event, user id); a null pager is counted under user id 0, so it never
  // adds to a real user's count.
  void OnUserEvent(int event, Pager* pager) override {
    std::lock_guard<std::mutex> hold(mutex_);
    ++counts_[{event, pager != nullptr ? pager->GetUserId() : 0}];
  }
  void OnUserHistoryEvent(int, Pager*, int) override {}
  void OnServerSettingChanged(int) override {}
  // Uses operator[], so a pair that was never reported reads as 0.
  int Count(int event, int userId) {
    std::lock_guard<std::mutex> hold(mutex_);
    return counts_[{event, userId}];
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<int, int>, int> counts_;
};

class ChangeHistoryThreadsTest : public UserRowsTest {
 protected:
  // Inserts users first through first + count - 1 on server 1, each with one ConfigHistory row of
  // change type 200; for example, first 100 and count 30 give the range "100, 129".
  static void AddUsersAndHistory(int first, int count) {
    const std::string range = std::to_string(first) + ", " + std::to_string(first + count - 1);
    Sql("INSERT INTO UserConfig (Id, ServerConfigId, DisplayName) SELECT n, 1, 'U' || n FROM generate_series(" +
        range + ") AS n;"
        "INSERT INTO ConfigHistory (ChangeType, ObjectId, ServerConfigId, Operation) SELECT 200, n, 1, 'U' FROM "
        "generate_series(" + range + ") AS n");
  }
};

TEST_F(ChangeHistoryThreadsTest, ConcurrentPollsCacheEachNewUserOnce) {
  CountingListener listener;
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S1", false, 0, &listener));
  constexpr int kThreads = 3;
  constexpr int kUsers = 30;
  AddUsersAndHistory(100, kUsers);
  // Counts the main thread as well as the pollers, so the rename below starts at the same moment
  // as the polls.
  std::latch start(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      char flags[8] = {};
      start.arrive_and_wait();
      EXPECT_TRUE(db->CheckDB(flags));
    });
  }
  // Meanwhile a second connection renames the users.
  start.arrive_and_wait();
  Sql("UPDATE UserConfig SET DisplayName = 'Renamed ' || Id WHERE Id >= 100");
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(UserStoreTestAccess::CachedUserIds(UserStoreOf(*db)), static_cast<std::size_t>(kUsers));
  // Each new user must be reported exactly once with event 1, whichever thread cached it, even
  // though the rename ran at the same time.
  for (int id = 100; id < 100 + kUsers; ++id) ASSERT_EQ(listener.Count(1, id), 1) << id;
  // The stored history position must reach the newest ConfigHistory row, so no poll left history
  // behind.
  EXPECT_EQ(UserStoreTestAccess::LastHistoryId(UserStoreOf(*db)), Scalar(L"SELECT max(Id) FROM ConfigHistory"));
}

TEST_F(ChangeHistoryThreadsTest, APollBesideACloseLeavesNoUserCached) {
  // Runs several rounds because each round can order the close and the poll differently.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Empties UserConfig so that each round holds only the users it adds itself.
    Sql("DELETE FROM UserConfig");
    CountingListener listener;
    DatabasePtr db = NewDatabase();
    ASSERT_TRUE(OpenServer(*db, "S1", false, 0, &listener));
    AddUsersAndHistory(200, 20);
    std::latch start(2);
    std::thread poll([&] {
      char flags[8] = {};
      start.arrive_and_wait();
      db->CheckDB(flags);
    });
    start.arrive_and_wait();
    db->Close();
    poll.join();
    EXPECT_EQ(UserStoreTestAccess::CachedUsers(UserStoreOf(*db)), 0u);
    char flags[8] = {};
    // Once closed, the object answers a poll with false and caches no user.
    EXPECT_FALSE(db->CheckDB(flags)) << "closed";
    EXPECT_EQ(UserStoreTestAccess::CachedUsers(UserStoreOf(*db)), 0u);
  }
}

}  // namespace
