// The pollers of one configuration database object used from several
// threads at once: the rows of a table handed out exactly once among
// them, and polls racing the object's Close. On the PostgreSQL test
// database, under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <thread>
#include <vector>

#include "configdb/sync/polling_for_tests.h"
#include "platform/com/apartment.h"

namespace {

using Ids = std::vector<std::int64_t>;

// Generous: a loaded machine under ThreadSanitizer is slow.
constexpr auto kPatience = std::chrono::minutes(5);

class PollingThreadsTest : public PollingTest {};

// Runs `work(thread)` on `count` threads, each in the multithreaded
// apartment, and waits for all of them.
template <typename Work>
void OnThreads(int count, Work work) {
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) {
    threads.emplace_back([&work, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      work(t);
      CoUninitialize();
    });
  }
  for (std::thread& thread : threads) thread.join();
}

TEST_F(PollingThreadsTest, EightThreadsPollingOneObjectHandOutEveryRowExactlyOnce) {
  constexpr int kThreads = 8;
  constexpr int kMine = 10000;
  // 12,500 rows: every fifth of server S2's user, the others of S1's two.
  Sql("INSERT INTO MbMailSync (UserConfigId, DeliveryStatus) "
      "SELECT CASE WHEN g % 5 = 0 THEN 20 ELSE 10 + g % 2 END, 4 FROM generate_series(1, 12500) g");
  std::vector<Ids> handedOut(kThreads);
  std::atomic<int> total{0};
  std::atomic<int> failures{0};
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  OnThreads(kThreads, [&](int t) {
    while (total.load() < kMine && std::chrono::steady_clock::now() < deadline) {
      PollItems items;
      if (!database_->PollMbMailSyncNewMail(items.list)) failures.fetch_add(1);
      const Ids ids = items.Ids();
      handedOut[static_cast<std::size_t>(t)].insert(handedOut[static_cast<std::size_t>(t)].end(), ids.begin(),
                                                    ids.end());
      total.fetch_add(static_cast<int>(ids.size()));
    }
  });
  EXPECT_EQ(failures.load(), 0);
  Ids all;
  for (const Ids& ids : handedOut) {
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << "each thread sees the rows in Id order";
    all.insert(all.end(), ids.begin(), ids.end());
  }
  std::sort(all.begin(), all.end());
  Ids expected;
  for (std::int64_t id = 1; id <= 12500; ++id) {
    if (id % 5 != 0) expected.push_back(id);
  }
  EXPECT_EQ(all, expected);
  EXPECT_EQ(Store().PeakRecordId(kMbMailSyncTable), 12499);
}

// Close waits for a poll in flight and shuts the object to polls: every
// poll after it answers false, and no row was handed out twice.
TEST_F(PollingThreadsTest, PollsRacingCloseEndCleanly) {
  RetryKey key("");
  Sql("INSERT INTO MbMailSync (UserConfigId, DeliveryStatus, ModifyDate) "
      "SELECT 10 + g % 2, 4, now() AT TIME ZONE 'UTC' FROM generate_series(1, 4000) g;"
      "INSERT INTO MbCalendarSync (UserConfigId, DeliveryStatus, ModifyDate) "
      "SELECT 10, 8, now() AT TIME ZONE 'UTC' FROM generate_series(1, 400) g");
  Polling().PeakRecordId[kMbCalendarSyncTable] = 400;
  using Poll = bool (*)(PMDatabaseSQLImp&, Ids*);
  const Poll polls[] = {
      [](PMDatabaseSQLImp& db, Ids* ids) {
        PollItems items;
        const bool ok = db.PollMbMailSyncNewMail(items.list);
        const Ids got = items.Ids();
        ids->insert(ids->end(), got.begin(), got.end());
        return ok;
      },
      [](PMDatabaseSQLImp& db, Ids*) {
        PollItems items;
        return db.PollMbMailSyncMissedMail(items.list);
      },
      [](PMDatabaseSQLImp& db, Ids*) {
        PollItems items;
        return db.PollMbCalendarSyncUpdates(items.list) && db.PollMbCalendarSyncMissedMail(items.list);
      },
      [](PMDatabaseSQLImp& db, Ids*) {
        std::list<int> users;
        return db.PollMbMailSyncUpdates(users) && db.SetupMbCalendarPolling(100);
      },
  };
  constexpr int kThreads = 4;
  std::vector<Ids> handedOut(kThreads);
  std::atomic<int> started{0};
  std::atomic<bool> closed{false};
  std::atomic<int> answeredAfterClose{0};
  std::atomic<int> trueAfterClose{0};
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::thread closer([&] {
    while (started.load() < kThreads && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    database_->Close();
    closed.store(true);
  });
  OnThreads(kThreads, [&](int t) {
    bool counted = false;
    while (std::chrono::steady_clock::now() < deadline) {
      const bool after = closed.load();
      const bool ok = polls[t](*database_, &handedOut[static_cast<std::size_t>(t)]);
      if (!counted) {
        counted = true;
        started.fetch_add(1);
      }
      if (after) {
        answeredAfterClose.fetch_add(1);
        if (ok) trueAfterClose.fetch_add(1);
        break;
      }
    }
  });
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_EQ(answeredAfterClose.load(), kThreads);
  EXPECT_EQ(trueAfterClose.load(), 0);
  Ids mail = handedOut[0];
  std::sort(mail.begin(), mail.end());
  EXPECT_TRUE(std::adjacent_find(mail.begin(), mail.end()) == mail.end()) << "a row handed out twice";
  EXPECT_EQ(Store().PeakRecordId(kMbMailSyncTable), mail.empty() ? 0 : mail.back());
}

}  // namespace
