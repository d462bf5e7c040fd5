// Test access to a SyncStore: its polling state, its poll lock and its
// back-off, which a test sets or checks without polling, and the clock the
// back-off reads.
//
//   SyncStoreTestAccess::Polling(store).PeakRecordId[kMbMailSyncTable] = 40;
//   SyncStoreTestAccess::SetBackoffClock(store, &FakeSeconds);
//
// The polling state may be read and written directly only while no other
// thread polls the store; a threaded test holds PollLock around it.
#pragma once

#include "configdb/sync/sync_store.h"
#include "db/db_backoff.h"
#include "foundation/critical_section.h"

class SyncStoreTestAccess {
 public:
  static PollingState& Polling(SyncStore& store) { return store.polling_; }
  static CriticalSection& PollLock(SyncStore& store) { return store.pollLock_; }
  static DBBackoff& Backoff(SyncStore& store) { return store.backoff_; }
  // A new back-off (count 0, next allowed time 0) on `clock`.
  static void SetBackoffClock(SyncStore& store, DBBackoff::Clock clock) {
    ScopedLock poll(&store.pollLock_);
    store.backoff_ = DBBackoff(clock);
  }
  static bool IsOpen(SyncStore& store) { return store.open_.load(); }
  static QueryCore& Core(SyncStore& store) { return store.core_; }
};
