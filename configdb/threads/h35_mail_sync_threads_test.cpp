// The mail sync items of one configuration database object used from 16
// threads at once, each on a user of its own: rows created, read by each
// key, written, counted and pruned while the other threads do the same,
// every answer checked against the thread's own rows.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "configdb/sync/sync_rows_for_tests.h"

namespace {

constexpr int kThreads = 16;
constexpr int kItems = 8;
constexpr int kFirstUser = 100;

class MailSyncThreadsTest : public SyncRowsTest {};

// The rounds of one thread on user `userId`; the first surprise as text,
// or "" when there was none.
std::string Exercise(PMDatabaseSQLImp& db, int userId) {
  const std::wstring prefix = L"u" + std::to_wstring(userId) + L"-\u00E9-";
  std::vector<int> ids;
  for (int i = 0; i < kItems; ++i) {
    const std::wstring uid = prefix + std::to_wstring(i);
    // A half-made row of the message first, as a crashed create leaves it.
    MbMailSyncItem stale;
    stale.MessageUID = uid.c_str();
    if (!db.CreateMbMailSyncItem(userId, &stale)) return "stale create";
    if (!db.clearOutDuplicateMbMailSyncRows(userId, uid.c_str())) return "clear duplicates";
    MbMailSyncItem item;
    item.MessageUID = uid.c_str();
    item.FolderId = i + 1;
    item.ModifyDate = 1700000000 + i;
    if (!db.SetMbMailSyncItem(userId, &item, true) || item.Id <= stale.Id) return "create";
    if (db.getCountOfGWUID(userId, uid.c_str()) != 1) return "count";
    const int vexRefId = userId * 100 + i + 1;
    if (!db.SetMbMailSyncRefID(userId, vexRefId, item.Id, 0)) return "reference id";

    MbMailSyncItem byUid;
    byUid.MessageUID = uid.c_str();
    if (!db.GetMbMailSyncItem(userId, &byUid, true, true) || byUid.Id != item.Id || byUid.VexRefId != vexRefId ||
        byUid.FolderId != i + 1 || byUid.ModifyDate != item.ModifyDate) {
      return "read by MessageUID";
    }
    MbMailSyncItem byRefId;
    byRefId.VexRefId = vexRefId;
    if (!db.GetMbMailSyncItem(userId, &byRefId, true, false) || byRefId.Id != item.Id ||
        uid != static_cast<const wchar_t*>(byRefId.MessageUID)) {
      return "read by reference id";
    }
    if (!db.setMbMailScanFailure(userId, uid.c_str(), i) || db.getFailureCount(userId, uid.c_str()) != i) {
      return "failures";
    }
    byUid.MessageStatus = 2;
    if (!db.SetMbMailSyncItem(userId, &byUid, false) || !db.UpdateMbMailSyncDeliveryStatus(userId, &byUid, 0)) {
      return "write";
    }
    ids.push_back(vexRefId);
  }
  // The device keeps the even items: the odd ones are pruned.
  std::set<int> inUse;
  for (std::size_t i = 0; i < ids.size(); i += 2) inUse.insert(ids[i]);
  if (!db.PruneMbMailSync(userId, &inUse)) return "prune";
  for (int i = 0; i < kItems; ++i) {
    const std::wstring uid = prefix + std::to_wstring(i);
    if (db.getCountOfGWUID(userId, uid.c_str()) != (i % 2 == 0 ? 1 : 0)) return "pruned count";
  }
  return "";
}

TEST_F(MailSyncThreadsTest, SixteenThreadsWorkOnTheirUsersItemsAtOnce) {
  std::string users;
  for (int t = 0; t < kThreads; ++t) {
    users += (t > 0 ? ", (" : "(") + std::to_string(kFirstUser + t) + ", 1)";
  }
  Sql("INSERT INTO UserConfig (Id, ServerConfigId) VALUES " + users + " ON CONFLICT DO NOTHING");

  std::vector<std::string> failures(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      failures[static_cast<std::size_t>(t)] = Exercise(*database_, kFirstUser + t);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(failures[static_cast<std::size_t>(t)], "");
  }
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbMailSync"), kThreads * kItems / 2);
  EXPECT_EQ(Scalar(L"SELECT count(DISTINCT Id) FROM MbMailSync WHERE MessageStatus = 2 AND "
                   L"VexRefId = UserConfigId * 100 + 1 + (substring(MessageUID from '[0-9]+$'))::int"),
            kThreads * kItems / 2);
}

}  // namespace
