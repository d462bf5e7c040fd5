// The user store's side of the change-history poll: what the listener is
// told of the cached users, and from where.
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "configdb/pm_database_for_tests.h"
#include "platform/win32/thread.h"

namespace {

using UserAccess = UserStoreTestAccess;

// Notes each event with whether its thread held the user lock: the host
// hears of changes with none of the object's locks held.
class LockWatchingListener : public ChangeListener {
 public:
  using Event = std::tuple<int, Pager*, int, bool>;

  explicit LockWatchingListener(CriticalSection& userLock) : userLock_(userLock) {}
  void OnUserEvent(int event, Pager* pager) override { events.emplace_back(event, pager, 0, Held()); }
  void OnUserHistoryEvent(int event, Pager* pager, int value) override {
    events.emplace_back(event, pager, value, Held());
  }
  void OnServerSettingChanged(int) override {}

  std::vector<Event> events;

 private:
  bool Held() const { return userLock_.GetOwnerThreadId() == GetCurrentThreadId(); }

  CriticalSection& userLock_;
};

TEST(HistoryUsersTest, PolicyAndHistoryEventsReachTheListenerWithTheUserLockReleased) {
  DatabasePtr db = NewDatabase();
  UserStore& store = UserStoreOf(*db);
  LockWatchingListener listener(store.UserLock());
  UserAccess::SetListener(store, &listener);
  Pager* onPolicy = UserAccess::AddUser(store, 1);
  UserAccess::Record(store, onPolicy)->SetITPolicy2Id(7);
  Pager* other = UserAccess::AddUser(store, 2);
  UserAccess::Record(store, other)->SetITPolicy2Id(8);

  store.NotifyPolicyChanged(7);
  store.NotifyHistoryEvent(2, 42);
  store.NotifyHistoryEvent(99, 5);
  EXPECT_EQ(listener.events, (std::vector<LockWatchingListener::Event>{
                                 {4, onPolicy, 0, false}, {512, other, 42, false}, {512, nullptr, 5, false}}));
  UserAccess::SetListener(store, nullptr);
}

}  // namespace
