// Mailbox change notifications of the device object: a save through another
// session reaches the listener, a trashed object only logs, and ending the
// registration or the object stops them.
#include "device/pager_notify.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <atomic>

#include <gtest/gtest.h>

#include "device/mailbox_fixture_for_tests.h"
#include "device/pager_imp.h"

namespace morvale::testing {
namespace {

class CountingListener : public PagerChangeListener {
 public:
  void OnPagerChange(std::int32_t cookie, void* data) override {
    std::lock_guard<std::mutex> hold(lock_);
    ++calls_;
    lastCookie_ = cookie;
    lastData_ = data;
    changed_.notify_all();
  }
  // True once at least `count` calls came, within a generous limit.
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return calls_ >= count; });
  }
  int Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  std::int32_t lastCookie_ = 0;
  void* lastData_ = this;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int calls_ = 0;
};

class PagerNotifyTest : public DeviceMailboxTest {
 protected:
  // Changes the configuration message through a session of its own.
  void SaveFromElsewhere(std::int32_t value) {
    auto session = LogOn("Test");
    PagerImp other(nullptr);
    ASSERT_EQ(other.Open(OpenStoreByName(session, kAliceMailbox), false, true), Pager::kOpened);
    ASSERT_TRUE(other.SetCalendarEnableState(value));
    ASSERT_TRUE(other.SaveChanges());
  }
};

TEST_F(PagerNotifyTest, ASaveThroughAnotherSessionReachesTheListener) {
  PagerImp pager(nullptr);
  ASSERT_EQ(pager.Open(store_, true, true), Pager::kOpened);
  CountingListener listener;
  ASSERT_TRUE(pager.EnableNotifications(&listener));
  SaveFromElsewhere(1);
  ASSERT_TRUE(listener.WaitFor(1));
  EXPECT_EQ(listener.lastCookie_, 1);
  EXPECT_EQ(listener.lastData_, nullptr);

  // Registering again replaces the first registration: one call per save.
  ASSERT_TRUE(pager.EnableNotifications(&listener));
  const int before = listener.Calls();
  SaveFromElsewhere(2);
  ASSERT_TRUE(listener.WaitFor(before + 1));

  // A null listener ends the registration and is no failure.
  EXPECT_TRUE(pager.EnableNotifications(nullptr));
  EXPECT_EQ(pager.GetListener(), nullptr);
}

TEST_F(PagerNotifyTest, ATrashedObjectOnlyLogsAChange) {
  PagerImp pager(nullptr);
  ASSERT_EQ(pager.Open(store_, true, true), Pager::kOpened);
  CountingListener listener;
  ASSERT_TRUE(pager.EnableNotifications(&listener));
  pager.SetTrashed(true);
  pager.OnMailboxChange(1);
  EXPECT_EQ(listener.Calls(), 0);
  pager.SetTrashed(false);
  pager.OnMailboxChange(1);
  EXPECT_EQ(listener.Calls(), 1);
}

TEST_F(PagerNotifyTest, AClosedObjectKeepsTheListenerButRegistersNothing) {
  PagerImp pager(nullptr);
  CountingListener listener;
  EXPECT_FALSE(pager.EnableNotifications(&listener));
  EXPECT_EQ(pager.GetListener(), &listener);
}

TEST(NotifyGateTest, ADetachedGateLetsNoCallbackThroughAndIdleWaitsForTheOnesInFlight) {
  auto gate = std::make_shared<NotifyGate>();
  PagerImp pager(nullptr);
  gate->Attach(&pager);
  ASSERT_EQ(gate->Enter(), &pager);
  gate->Detach();
  EXPECT_EQ(gate->Enter(), nullptr);
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    gate->WaitIdle();
    waited = true;
  });
  EXPECT_FALSE(waited.load());
  gate->Leave();
  waiter.join();
  EXPECT_TRUE(waited.load());

  // A sink whose gate was detached touches nothing.
  auto* sink = new PagerNotify(gate, 1);
  sink->AddRef();
  EXPECT_EQ(sink->OnNotify(0, nullptr), 0u);
  void* asked = nullptr;
  EXPECT_EQ(sink->QueryInterface(IID_IMAPIAdviseSink, &asked), S_OK);
  EXPECT_EQ(asked, static_cast<IMAPIAdviseSink*>(sink));
  EXPECT_EQ(sink->Release(), 1u);
  EXPECT_EQ(sink->Release(), 0u);
}

}  // namespace
}  // namespace morvale::testing
