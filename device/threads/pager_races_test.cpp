// Threads that meet on one user's device information: two sessions making
// the hidden messages at once, a reload of a property store while a save of
// it waits for the message or has just written it, saves that reach the
// message out of turn, and a close that overtakes a reload. The stand-in's
// held calls put one thread's work at the point where the other's matters. A program of its own so that it runs under
// ThreadSanitizer too.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device/mailbox_fixture_for_tests.h"
#include "device/pager_imp.h"

namespace morvale::testing {
namespace {

constexpr std::chrono::seconds kLimit(60);

class PagerRacesTest : public DeviceMailboxTest {};

// Two sessions open the user's empty folder with create at once. The first
// has made its configuration message and is held before saving it; the
// second makes and saves both of its own meanwhile. Both end bound to the
// same two messages, which are all the folder holds.
TEST_F(PagerRacesTest, TwoCreatorsAtOnceEndWithOneMessageOfEachClass) {
  _com_ptr_t<IMAPIFolder> folder;
  ASSERT_EQ(OpenOrCreateFolder(root_, kHandheldInfoFolderName, true, &folder), S_OK);
  auto firstSession = LogOn("Test");
  auto secondSession = LogOn("Test");
  auto firstStore = OpenStoreByName(firstSession, kAliceMailbox);
  auto secondStore = OpenStoreByName(secondSession, kAliceMailbox);
  PagerImp first(nullptr);
  PagerImp second(nullptr);

  HoldMapiCallForTesting("IMAPIProp::SaveChanges");
  std::atomic<int> firstResult{-1};
  std::thread opener([&] { firstResult = first.Open(firstStore, true, true); });
  EXPECT_TRUE(WaitForHeldMapiCallForTesting("IMAPIProp::SaveChanges", kLimit));
  EXPECT_EQ(second.Open(secondStore, true, true), Pager::kOpened);
  ReleaseMapiCallForTesting("IMAPIProp::SaveChanges");
  opener.join();
  ASSERT_EQ(firstResult, Pager::kOpened);

  EXPECT_EQ(MessageClasses(folder), (std::vector<std::string>{kHandheldConfigClass, kHandheldStatsClass}));
  EXPECT_EQ(EntryIdOf(first, &PagerImp::GetConfigEntryId), EntryIdOf(second, &PagerImp::GetConfigEntryId));
  EXPECT_EQ(EntryIdOf(first, &PagerImp::GetStatsEntryId), EntryIdOf(second, &PagerImp::GetStatsEntryId));
  EXPECT_EQ(first.GetMessageCreationTime(), second.GetMessageCreationTime());
  ASSERT_TRUE(second.GetConfigStore().SetLong(kLong, 7));
  ASSERT_TRUE(second.SetHandheldStat6005(8));
  ASSERT_TRUE(second.SaveChanges());
  ASSERT_TRUE(first.Refresh());
  std::int32_t number = 0;
  EXPECT_TRUE(first.GetConfigStore().GetLong(kLong, &number));
  EXPECT_EQ(number, 7);
  EXPECT_TRUE(first.GetStatsStore().GetLong(kStat6005, &number));
  EXPECT_EQ(number, 8);
}

// Saves of one store on two threads at once. The first to take the changed
// values writes them; the other finds none left and returns at once, which
// shows that the values were taken while the message was still busy.
class TwoSavers {
 public:
  explicit TwoSavers(PagerPropertyStore& store) {
    for (HRESULT& result : results_) {
      threads_.emplace_back([this, &store, &result] {
        const HRESULT hr = store.Save();
        std::lock_guard<std::mutex> hold(lock_);
        result = hr;
        ++done_;
        changed_.notify_all();
      });
    }
  }
  ~TwoSavers() { Join(); }

  // True once one of the two returned, within the limit.
  bool OneReturned() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, kLimit, [&] { return done_ >= 1; });
  }
  void Join() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  // After Join: the result of the save that wrote (the other's is S_OK).
  HRESULT WritersResult() const { return results_[0] != S_OK ? results_[0] : results_[1]; }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int done_ = 0;
  HRESULT results_[2] = {E_FAIL, E_FAIL};
  std::vector<std::thread> threads_;
};

// The reload reads the message first and is held there; a save takes the
// new value and waits for the message; the reload finishes, then the save
// writes. Whether the save fails or not, the value written stays in memory
// and reaches the message.
TEST_F(PagerRacesTest, AReloadWhileASaveWaitsForTheMessageKeepsTheValueBeingSaved) {
  for (const bool saveFails : {true, false}) {
    SCOPED_TRACE(saveFails ? "the save fails" : "the save succeeds");
    PagerImp pager(nullptr);
    ASSERT_EQ(pager.Open(store_, true, true), Pager::kOpened);
    PagerPropertyStore& config = pager.GetConfigStore();
    ASSERT_TRUE(config.SetLong(kLong, 1));
    ASSERT_EQ(config.Save(), S_OK);
    ASSERT_TRUE(config.SetLong(kLong, 5));

    HoldMapiCallForTesting("IMAPIProp::GetProps");
    std::atomic<bool> reloaded{false};
    std::thread reload([&] { reloaded = pager.Reload(); });
    EXPECT_TRUE(WaitForHeldMapiCallForTesting("IMAPIProp::GetProps", kLimit));
    if (saveFails) FailMapiCallForTesting("IMAPIProp::SetProps", MAPI_E_DISK_ERROR, 0, 1);
    TwoSavers savers(config);
    EXPECT_TRUE(savers.OneReturned());
    ReleaseMapiCallForTesting("IMAPIProp::GetProps");
    reload.join();
    savers.Join();
    ClearMapiFailuresForTesting();
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(savers.WritersResult(), saveFails ? E_FAIL : S_OK);

    std::int32_t number = 0;
    EXPECT_TRUE(config.GetLong(kLong, &number));
    EXPECT_EQ(number, 5);
    ASSERT_EQ(config.Save(), S_OK);
    PagerImp reader(nullptr);
    ASSERT_EQ(reader.Open(store_, false, true), Pager::kOpened);
    EXPECT_TRUE(reader.GetConfigStore().GetLong(kLong, &number));
    EXPECT_EQ(number, 5);
  }
}

// Only this object writes the message, so no reload may bring back a value
// it saved over, whatever the order in which the two threads meet.
TEST_F(PagerRacesTest, ReloadsNeverBringBackAValueTheObjectSavedOver) {
  constexpr int kRounds = 100;
  PagerImp pager(nullptr);
  ASSERT_EQ(pager.Open(store_, true, true), Pager::kOpened);
  PagerPropertyStore& config = pager.GetConfigStore();
  std::atomic<bool> writing{true};
  int stale = 0;
  bool saved = true;
  std::thread writer([&] {
    for (std::int32_t i = 1; i <= kRounds; ++i) {
      std::int32_t number = 0;
      saved = saved && config.SetLong(kLong, i) && config.Save() == S_OK;
      if (!config.GetLong(kLong, &number) || number != i) ++stale;
    }
    writing = false;
  });
  int reloads = 0;
  while (writing || reloads == 0) {
    if (pager.Reload()) ++reloads;
  }
  writer.join();
  EXPECT_TRUE(saved);
  EXPECT_EQ(stale, 0);
  EXPECT_GT(reloads, 0);
}

// Two threads set one value in turn and each saves what it set; a third
// reloads meanwhile, so that saves queue for the message and may reach it
// in another order than the one in which they took their values. After
// every run the message holds the value set last, as memory does.
TEST_F(PagerRacesTest, SavesThatReachTheMessageOutOfTurnLeaveTheLastValue) {
  constexpr int kRuns = 30;
  constexpr std::int32_t kSetsPerRun = 6;
  PagerImp pager(nullptr);
  ASSERT_EQ(pager.Open(store_, true, true), Pager::kOpened);
  PagerPropertyStore& config = pager.GetConfigStore();
  std::mutex turn;
  std::int32_t last = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    const std::int32_t end = last + kSetsPerRun;
    std::atomic<int> saving{2};
    const auto saver = [&] {
      for (;;) {
        {
          std::lock_guard<std::mutex> hold(turn);
          if (last == end) break;
          config.SetLong(kLong, ++last);
        }
        config.Save();
      }
      --saving;
    };
    std::thread first(saver);
    std::thread second(saver);
    std::thread reloader([&] {
      while (saving > 0) pager.Reload();
    });
    first.join();
    second.join();
    reloader.join();
    ASSERT_EQ(config.Save(), S_OK);
    ASSERT_TRUE(pager.Reload());
    std::int32_t number = 0;
    EXPECT_TRUE(config.GetLong(kLong, &number));
    EXPECT_EQ(number, end) << "an older value was written over the last one";
  }
}

// A reload has read the message and is held there; a close starts and
// clears the stores while the reload still has to take in what it read.
// Whichever thread gets on first, the closed object holds no value
// afterwards. Several rounds, as the close cannot be held at the point where
// it waits for the reload.
TEST_F(PagerRacesTest, AReloadOvertakenByACloseLeavesNoValueBehind) {
  constexpr int kRounds = 20;
  PagerImp pager(nullptr);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(pager.Open(store_, true, true), Pager::kOpened);
    ASSERT_TRUE(pager.GetConfigStore().SetLong(kLong, 7));
    ASSERT_EQ(pager.GetConfigStore().Save(), S_OK);

    HoldMapiCallForTesting("IMAPIProp::GetProps");
    std::thread reload([&] { pager.Reload(); });
    EXPECT_TRUE(WaitForHeldMapiCallForTesting("IMAPIProp::GetProps", kLimit));
    std::atomic<bool> closing{false};
    std::thread close([&] {
      closing = true;
      pager.Close();
    });
    const auto limit = std::chrono::steady_clock::now() + kLimit;
    while (!closing && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ReleaseMapiCallForTesting("IMAPIProp::GetProps");
    reload.join();
    close.join();
    ClearMapiFailuresForTesting();

    EXPECT_FALSE(pager.IsOpen());
    std::int32_t number = 0;
    EXPECT_FALSE(pager.GetConfigStore().GetLong(kLong, &number)) << "a value of the closed binding came back";
  }
}

// A device object makes each of its property stores at first use. When an
// Open and another thread's read of the store are that first use at once,
// both reach the one store: the Open's binding and its loaded values are
// what every later call sees.
TEST_F(PagerRacesTest, AStoreFirstUsedByTwoThreadsAtOnceIsOneStore) {
  {
    PagerImp writer(nullptr);
    ASSERT_EQ(writer.Open(store_, true, true), Pager::kOpened);
    ASSERT_TRUE(writer.GetConfigStore().SetLong(kLong, 7));
    ASSERT_EQ(writer.GetConfigStore().Save(), S_OK);
  }
  constexpr int kRounds = 1000;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    PagerImp pager(nullptr);
    std::atomic<int> ready{0};
    auto together = [&ready] {
      ready.fetch_add(1);
      const auto limit = std::chrono::steady_clock::now() + kLimit;
      while (ready.load() < 2 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    };
    std::thread reader([&] {
      together();
      std::int32_t ignored = 0;
      pager.GetConfigStore().GetLong(kLong, &ignored);
    });
    together();
    EXPECT_EQ(pager.Open(store_, false, true), Pager::kOpened);
    reader.join();

    std::int32_t number = 0;
    EXPECT_TRUE(pager.GetConfigStore().GetLong(kLong, &number));
    EXPECT_EQ(number, 7);
    EXPECT_FALSE(EntryIdOf(pager, &PagerImp::GetConfigEntryId).empty());
  }
}

}  // namespace
}  // namespace morvale::testing
