// Device objects used from several threads at once: two users' objects
// saving and reloading in parallel, and one object whose settings are read
// and reloaded on one thread while another writes and saves them, an
// object marked trashed while a change is told to it, and one whose
// creation time is read while another thread opens and closes it. A program of its own
// so that it runs under ThreadSanitizer too.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "device/mailbox_fixture_for_tests.h"
#include "device/pager_imp.h"

namespace morvale::testing {
namespace {

constexpr int kRounds = 15;

class PagerThreadsTest : public DeviceMailboxTest {};

// Writes, saves, reloads and checks `rounds` times; false at the first
// surprise.
bool Exercise(PagerImp& pager, const std::string& name) {
  for (int i = 1; i <= kRounds; ++i) {
    const std::string text = name + " " + std::to_string(i);
    if (!pager.GetConfigStore().SetString(kText, text.c_str()) || !pager.GetConfigStore().SetLong(kLong, i) ||
        !pager.GetStatsStore().Increment(kStat6009) || !pager.SaveChanges() || !pager.Refresh()) {
      return false;
    }
    char read[64];
    std::int32_t number = 0;
    std::int32_t count = 0;
    if (!pager.GetConfigStore().GetString(kText, read, sizeof read) || text != read ||
        !pager.GetConfigStore().GetLong(kLong, &number) || number != i ||
        !pager.GetStatsStore().GetLong(kStat6009, &count) || count != i) {
      return false;
    }
  }
  return true;
}

TEST_F(PagerThreadsTest, TwoUsersObjectsWorkOnTheirMailboxesInParallel) {
  // Each user's object on a session and store of its own, as a host opens
  // them by the mailbox's distinguished name.
  auto aliceSession = LogOn("Test");
  auto bobSession = LogOn("Test");
  auto aliceStore = OpenStoreByName(aliceSession, kAliceMailbox);
  auto bobStore = OpenStoreByName(bobSession, kBobMailbox);
  PagerImp alice(nullptr);
  PagerImp bob(nullptr);
  alice.SetUserId(1);
  bob.SetUserId(2);

  std::atomic<bool> aliceOk{false};
  std::atomic<bool> bobOk{false};
  std::thread first([&] { aliceOk = alice.Open(aliceStore, true, true) == Pager::kOpened && Exercise(alice, "alice"); });
  std::thread second([&] { bobOk = bob.Open(bobStore, true, true) == Pager::kOpened && Exercise(bob, "bob"); });
  first.join();
  second.join();
  EXPECT_TRUE(aliceOk);
  EXPECT_TRUE(bobOk);

  // Each mailbox holds its own user's last values.
  const struct {
    const char* mailbox;
    const char* text;
  } expected[] = {{kAliceMailbox, "alice 15"}, {kBobMailbox, "bob 15"}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.mailbox);
    PagerImp reader(nullptr);
    ASSERT_EQ(reader.Open(OpenStoreByName(session_, e.mailbox), false, true), Pager::kOpened);
    char text[64];
    EXPECT_TRUE(reader.GetConfigStore().GetString(kText, text, sizeof text));
    EXPECT_STREQ(text, e.text);
  }
}

TEST_F(PagerThreadsTest, OneObjectIsReadAndReloadedWhileAnotherThreadSavesIt) {
  PagerImp pager(nullptr);
  ASSERT_EQ(pager.Open(store_, true, true), Pager::kOpened);
  std::atomic<bool> writing{true};
  std::atomic<bool> writerOk{true};
  std::thread writer([&] {
    for (int i = 1; i <= kRounds; ++i) {
      if (!pager.GetConfigStore().SetLong(kLong, i) || !pager.SaveChanges()) writerOk = false;
    }
    writing = false;
  });
  int reads = 0;
  bool inRange = true;
  while (writing || reads == 0) {
    std::int32_t number = 0;
    pager.GetConfigStore().GetLong(kLong, &number);
    inRange = inRange && number >= 0 && number <= kRounds;
    pager.Reload();
    pager.IsOpen();
    ++reads;
  }
  writer.join();
  EXPECT_TRUE(writerOk);
  EXPECT_TRUE(inRange);
  ASSERT_TRUE(pager.Reload());
  std::int32_t number = 0;
  EXPECT_TRUE(pager.GetConfigStore().GetLong(kLong, &number));
  EXPECT_EQ(number, kRounds);
}

class NullListener : public PagerChangeListener {
 public:
  void OnPagerChange(std::int32_t, void*) override { ++calls; }
  std::atomic<int> calls{0};
};

TEST_F(PagerThreadsTest, ObjectsAreDestroyedWhileSavesOfAnotherSessionNotifyThem) {
  NullListener listener;
  auto writerSession = LogOn("Test");
  auto writerStore = OpenStoreByName(writerSession, kAliceMailbox);
  {
    PagerImp first(nullptr);
    ASSERT_EQ(first.Open(store_, true, true), Pager::kOpened);
  }
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    PagerImp other(nullptr);
    if (other.Open(writerStore, false, true) != Pager::kOpened) return;
    for (std::int32_t i = 0; !stop; ++i) {
      other.SetCalendarEnableState(i);
      other.SaveChanges();
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    auto* pager = new PagerImp(nullptr);
    ASSERT_EQ(pager->Open(store_, false, true), Pager::kOpened);
    EXPECT_TRUE(pager->EnableNotifications(&listener));
    delete pager;  // callbacks of the session may be on their way
  }
  stop = true;
  writer.join();
}

// The host marks an object trashed on its thread while the store's
// dispatcher tells the object of a change on another; nothing orders the two.
TEST_F(PagerThreadsTest, TheTrashedMarkIsSetWhileAChangeIsTold) {
  NullListener listener;
  PagerImp pager(nullptr);
  EXPECT_FALSE(pager.EnableNotifications(&listener));  // kept, though closed
  std::thread dispatcher([&] { pager.OnMailboxChange(1); });
  pager.SetTrashed(true);
  dispatcher.join();
  EXPECT_TRUE(pager.IsTrashed());
  const int told = listener.calls;
  EXPECT_LE(told, 1);
  pager.OnMailboxChange(1);
  EXPECT_EQ(listener.calls, told) << "a trashed object tells no listener";
}

// The host reads the creation time and its free value on its thread while
// another opens and closes the object and sets the value: each read sees a
// value that was set, and the closed object has no creation time.
TEST_F(PagerThreadsTest, TheCreationTimeAndTheFreeValueAreReadWhileAnotherThreadOpensTheObject) {
  PagerImp pager(nullptr);
  ASSERT_EQ(pager.Open(store_, true, true), Pager::kOpened);
  const std::int64_t created = pager.GetMessageCreationTime();
  ASSERT_NE(created, 0);
  pager.Close();
  std::atomic<bool> done{false};
  std::thread opener([&] {
    for (int i = 1; i <= kRounds; ++i) {
      pager.Open(store_, false, true);
      pager.SetAuxValue(i);
      pager.Close();
    }
    done = true;
  });
  bool onlyTimesSet = true;
  bool onlyValuesSet = true;
  while (!done) {
    const std::int64_t time = pager.GetMessageCreationTime();
    const std::int32_t value = pager.GetAuxValue();
    if (time != 0 && time != created) onlyTimesSet = false;
    if (value < 0 || value > kRounds) onlyValuesSet = false;
  }
  opener.join();
  EXPECT_TRUE(onlyTimesSet);
  EXPECT_TRUE(onlyValuesSet);
  EXPECT_EQ(pager.GetAuxValue(), kRounds);
  EXPECT_EQ(pager.GetMessageCreationTime(), 0) << "closed";
}

}  // namespace
}  // namespace morvale::testing
