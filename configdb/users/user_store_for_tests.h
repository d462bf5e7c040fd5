// Test access to a UserStore: users put straight into its cache without a
// database, and the members a test checks after a load.
//
//   Pager* pager = UserStoreTestAccess::AddUser(store, 7);
//   UserStoreTestAccess::Record(store, pager)->SetServerDN("/o=x");
//
// A cached user is keyed by its device object in the pager map and by its
// id in the user-id map; its record owns the device object and has database
// status 1, as a user loaded from the database has.
//
// One test thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "configdb/users/user_store.h"
#include "device/pager.h"

class UserStoreTestAccess {
 public:
  // Caches user `userId` under `pager` (taken over by the record).
  static PagerRecord* AddUser(UserStore& store, Pager* pager, int userId) {
    pager->SetUserId(userId);
    PagerRecord* record = new PagerRecord(pager, userId);
    record->SetDBStatus(1);
    ScopedLock users(&store.userLock_);
    store.pagers_.emplace(pager, record);
    store.userRecords_.emplace(userId, record);
    return record;
  }
  // The same with a new device object of the store's database.
  static Pager* AddUser(UserStore& store, int userId) {
    Pager* pager = CreatePagerImp(&store.owner_);
    AddUser(store, pager, userId);
    return pager;
  }

  static PagerRecord* Record(UserStore& store, Pager* pager) { return store.FindRecord(pager); }
  static PagerRecord* RecordById(UserStore& store, int userId) {
    const auto found = store.userRecords_.find(userId);
    return found != store.userRecords_.end() ? found->second : nullptr;
  }
  static std::size_t CachedUsers(UserStore& store) { return store.pagers_.size(); }
  static std::size_t CachedUserIds(UserStore& store) { return store.userRecords_.size(); }

  static int DefaultPolicyId(UserStore& store) { return store.defaultPolicyId_; }
  static int DefaultPolicy(UserStore& store) { return store._GetDefaultPolicyId(); }
  static void SetListener(UserStore& store, ChangeListener* listener) { store.changeListener_ = listener; }
  static ChangeListener* Listener(UserStore& store) { return store.changeListener_; }
  static std::int64_t LastHistoryId(UserStore& store) { return store.lastHistoryId_; }
  static int AgentId(UserStore& store) { return store.agentId_; }
  static bool CreatePagerForUser(UserStore& store, int userId, const char* mailboxDN) {
    ScopedLock users(&store.userLock_);
    return store.CreatePagerForUser(userId, mailboxDN);
  }
  // The user's statistics record (null when none); read it on the test's
  // thread only.
  static ServerPagerStats* Stats(UserStore& store, int userId) {
    const auto found = store.stats_.find(userId);
    return found != store.stats_.end() ? found->second.get() : nullptr;
  }
  static void PutStats(UserStore& store, const ServerPagerStats& stats) { store.StorePagerStatRecord(stats); }
  static void AddPendingUser(UserStore& store, int userId) { store.pendingUsers_.insert(userId); }
  static bool IsPendingUser(UserStore& store, int userId) { return store.pendingUsers_.count(userId) != 0; }
};
