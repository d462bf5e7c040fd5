// What the tests of the sync store's pollers and polling set-up share, on
// the sync tables' fixture (configdb/sync/sync_rows_for_tests.h):
//
//   PollItems items;                        // deletes what a poller handed out
//   ASSERT_TRUE(database_->PollMbMailSyncNewMail(items.list));
//   EXPECT_EQ(items.Ids(), (std::vector<std::int64_t>{1, 2}));
//
//   Renamed gone("MbMailSync");             // queries on it fail until the end of the scope
//   RetryKey key("");                       // the connector's key, for the scope
//   PollingTest::SetClock(Store(), 5000);   // the back-off on a clock the test moves
//
// One test thread drives the fixture; PollItems may be filled by a thread
// of its own each.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "configdb/sync/sync_rows_for_tests.h"
#include "foundation/registry_keys.h"

// A caller's list of PollItems, deleted with it.
struct PollItems {
  PollItems() = default;
  PollItems(const PollItems&) = delete;
  PollItems& operator=(const PollItems&) = delete;
  ~PollItems() {
    for (PollItem* item : list) delete item;
  }
  std::vector<std::int64_t> Ids() const {
    std::vector<std::int64_t> ids;
    for (const PollItem* item : list) ids.push_back(item->RecordId);
    return ids;
  }
  std::vector<int> Users() const {
    std::vector<int> users;
    for (const PollItem* item : list) users.push_back(item->UserConfigId);
    return users;
  }
  // The values of each item, as 32-bit integers (a NULL value as -1).
  std::vector<std::vector<int>> Values() const {
    std::vector<std::vector<int>> values;
    for (const PollItem* item : list) {
      std::vector<int>& row = values.emplace_back();
      for (const _variant_t& value : item->Values) row.push_back(value.vt == VT_NULL ? -1 : static_cast<INT>(value));
    }
    return values;
  }
  std::list<PollItem*> list;
};

// A poll of the object as a plain function, for tables of pollers: into
// the caller's list, into a list of its own, and a poll of user ids into
// a list of its own.
template <bool (PMDatabaseSQLImp::*Poll)(std::list<PollItem*>&)>
bool PollInto(PMDatabaseSQLImp& db, std::list<PollItem*>& out) {
  return (db.*Poll)(out);
}
template <bool (PMDatabaseSQLImp::*Poll)(std::list<PollItem*>&)>
bool PollOnce(PMDatabaseSQLImp& db) {
  PollItems items;
  return (db.*Poll)(items.list);
}
template <bool (PMDatabaseSQLImp::*Poll)(std::list<int>&)>
bool PollUsersOnce(PMDatabaseSQLImp& db) {
  std::list<int> users;
  return (db.*Poll)(users);
}

class PollingTest : public SyncRowsTest {
 protected:
  // The back-off anew on a clock at `seconds`, which MoveClock moves.
  static void SetClock(SyncStore& store, std::int64_t seconds) {
    now_ = seconds;
    SyncStoreTestAccess::SetBackoffClock(store, &Now);
  }
  static void MoveClock(std::int64_t seconds) { now_ += seconds; }
  DBBackoff& Backoff() { return SyncStoreTestAccess::Backoff(Store()); }

  // The connector's registry key for the scope, with these values (.reg
  // lines, such as "\"MaxFailedMessageRetry\"=dword:00000002\n"); without
  // one, the key is missing.
  class RetryKey {
   public:
    explicit RetryKey(const std::string& values) {
      RegistryValues("[HKEY_LOCAL_MACHINE\\" MORVALE_SERVER_KEY "\\GroupWise]\n" + values);
    }
    ~RetryKey() { RegistryValues(""); }
    RetryKey(const RetryKey&) = delete;
    RetryKey& operator=(const RetryKey&) = delete;
  };

  // Renames a table (or, with `column`, a column of it) for the scope, so
  // that the statements that name it fail.
  class Renamed {
   public:
    explicit Renamed(std::string table, std::string column = "")
        : table_(std::move(table)), column_(std::move(column)) {
      Sql(Rename(Name(), Name() + "Gone"));
    }
    ~Renamed() { Sql(Rename(Name() + "Gone", Name())); }
    Renamed(const Renamed&) = delete;
    Renamed& operator=(const Renamed&) = delete;

   private:
    const std::string& Name() const { return column_.empty() ? table_ : column_; }
    std::string Rename(const std::string& from, const std::string& to) const {
      return column_.empty() ? "ALTER TABLE " + from + " RENAME TO " + to
                             : "ALTER TABLE " + table_ + " RENAME COLUMN " + from + " TO " + to;
    }
    std::string table_;
    std::string column_;
  };

 private:
  static std::int64_t Now() { return now_; }
  static inline std::int64_t now_ = 0;
};
