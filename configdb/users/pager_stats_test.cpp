// Per-user statistics records: accessors, the reset and the save.
#include <gtest/gtest.h>

#include "configdb/open_database_for_tests.h"
#include "records/fake_pager_for_tests.h"

namespace {

using UserAccess = UserStoreTestAccess;

// Each test gets user 5, with a FakePager that records the statistics set on it and its saves. The
// user has a cached record with MsgsSent 5.
class PagerStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pager_ = new FakePager;
    UserAccess::AddUser(UserStoreOf(*db_), pager_, 5);
    ServerPagerStats stats(50, 5);
    stats.MsgsSent = 5;
    UserAccess::PutStats(UserStoreOf(*db_), stats);
  }
  // This returns a reference into the store's cache, so tests can set flags directly and see what
  // the store changed.
  ServerPagerStats& Stats() { return *UserAccess::Stats(UserStoreOf(*db_), 5); }

  DatabasePtr db_ = NewDatabase();
  FakePager* pager_ = nullptr;
};

// Each setter is checked the same way: a repeated value marks nothing, and -1 is refused by the
// counts but taken by Status. The record is marked changed in both cases, and countersChanged
// follows the field's own flag.
TEST_F(PagerStatsTest, SettersMarkWhatChangedAndKeepCountsNonNegative) {
  using Setter = bool (PMDatabaseSQLImp::*)(Pager*, int);
  using Getter = bool (PMDatabaseSQLImp::*)(Pager*, int*);
  const struct {
    const char* name;
    Setter set;
    Getter get;
    bool counter;  // marks the counters changed
    bool count;    // never negative
  } fields[] = {
      {"Expired", &PMDatabaseSQLImp::SetExpiredMsgsCount, &PMDatabaseSQLImp::GetExpiredMsgsCount, true, true},
      {"Failed", &PMDatabaseSQLImp::SetFailedMsgsCount, &PMDatabaseSQLImp::GetFailedMsgsCount, false, true},
      {"Filtered", &PMDatabaseSQLImp::SetFilteredMsgsCount, &PMDatabaseSQLImp::GetFilteredMsgsCount, true, true},
      {"Pending", &PMDatabaseSQLImp::SetPendingMsgsCount, &PMDatabaseSQLImp::GetPendingMsgsCount, true, true},
      {"Sent", &PMDatabaseSQLImp::SetMsgsSent, &PMDatabaseSQLImp::GetMsgsSent, true, true},
      {"Rcvd", &PMDatabaseSQLImp::SetMsgsRcvd, &PMDatabaseSQLImp::GetMsgsRcvd, true, true},
      {"Status", &PMDatabaseSQLImp::SetStatus, &PMDatabaseSQLImp::GetStatus, false, false},
  };
  for (const auto& field : fields) {
    SCOPED_TRACE(field.name);
    // The flags are cleared before the first set as well, because for Sent the value 5 is already
    // held.
    Stats().changed = Stats().countersChanged = false;
    ASSERT_TRUE(((*db_).*field.set)(pager_, 5));
    // After 5 is stored, the flags are cleared again, so the next set of 5 can be seen to mark
    // nothing.
    Stats().changed = Stats().countersChanged = false;
    ASSERT_TRUE(((*db_).*field.set)(pager_, 5));
    EXPECT_FALSE(Stats().changed) << "the same value changes nothing";
    ASSERT_TRUE(((*db_).*field.set)(pager_, -1));
    int value = 0;
    ASSERT_TRUE(((*db_).*field.get)(pager_, &value));
    // Counts keep 5. Status is not a count, so it holds -1.
    EXPECT_EQ(value, field.count ? 5 : -1);
    EXPECT_TRUE(Stats().changed);
    EXPECT_EQ(Stats().countersChanged, field.counter);
    // A null output fails even for a user with a record.
    EXPECT_FALSE(((*db_).*field.get)(pager_, nullptr));
  }
  // A time field round-trips without change.
  ASSERT_TRUE(db_->SetLastMsgRcvd(pager_, 1700000000));
  std::int64_t time = 0;
  ASSERT_TRUE(db_->GetLastMsgRcvd(pager_, &time));
  EXPECT_EQ(time, 1700000000);

  // This pager's user has no record, so every accessor fails and the output keeps 7.
  FakePager stranger;
  int value = 7;
  EXPECT_FALSE(db_->GetMsgsSent(&stranger, &value));
  EXPECT_EQ(value, 7);
  EXPECT_FALSE(db_->SetMsgsSent(&stranger, 1));
  EXPECT_FALSE(db_->GetMsgsSent(nullptr, &value));
}

// The record is marked for reset but not changed, so the save writes nothing and needs no
// database.
TEST_F(PagerStatsTest, ARecordLoadedAtZeroStartsTheDeviceObjectsStatisticsAtZeroAtItsFirstSave) {
  Stats().resetMark = true;
  Stats().MsgsRcvd = 4;
  Stats().PendingMsgsCount = 2;
  bool countersChanged = true;
  bool hasPending = false;
  ASSERT_TRUE(db_->SaveServerPagerStats(5, &countersChanged, &hasPending)) << "nothing changed: nothing to write";
  EXPECT_FALSE(countersChanged);
  // Pending is 2 on the record, so hasPending is true.
  EXPECT_TRUE(hasPending);
  EXPECT_EQ(Stats().MsgsRcvd, 4) << "the record keeps what it holds";
  EXPECT_EQ(Stats().MsgsSent, 5);
  EXPECT_FALSE(Stats().resetMark);
  // The five device statistics are set to 0 in this order, then saved once.
  EXPECT_EQ(pager_->stats, (std::vector<std::pair<int, std::int32_t>>{
                               {0x6005, 0}, {0x6006, 0}, {0x6008, 0}, {0x6009, 0}, {0x600A, 0}}));
  EXPECT_EQ(pager_->saves, 1);

  // The mark was cleared by the first save, so this save leaves the device alone.
  ASSERT_TRUE(db_->SaveServerPagerStats(5, nullptr, nullptr));
  EXPECT_EQ(pager_->saves, 1) << "once";
  // User 6 has no record.
  EXPECT_FALSE(db_->SaveServerPagerStats(6, nullptr, nullptr));
}

// MarkStatisticsReset zeroes the five counters in the cache and keeps Pending and Status. It also
// sets resetMark, so the next save resets the device.
TEST_F(PagerStatsTest, AResetOfTheCountersZeroesThemInTheRecordAndStartsTheDeviceObjectsAtZero) {
  Stats().MsgsRcvd = 4;
  Stats().PendingMsgsCount = 2;
  Stats().FailedMsgsCount = 3;
  Stats().ExpiredMsgsCount = 6;
  Stats().FilteredMsgsCount = 7;
  Stats().Status = 9;
  ASSERT_TRUE(UserStoreOf(*db_).MarkStatisticsReset(5));
  EXPECT_TRUE(Stats().resetMark);
  const struct {
    const char* name;
    bool (PMDatabaseSQLImp::*get)(Pager*, int*);
    int expected;
  } fields[] = {
      {"Sent", &PMDatabaseSQLImp::GetMsgsSent, 0},
      {"Rcvd", &PMDatabaseSQLImp::GetMsgsRcvd, 0},
      {"Failed", &PMDatabaseSQLImp::GetFailedMsgsCount, 0},
      {"Expired", &PMDatabaseSQLImp::GetExpiredMsgsCount, 0},
      {"Filtered", &PMDatabaseSQLImp::GetFilteredMsgsCount, 0},
      {"Pending, not one of the five", &PMDatabaseSQLImp::GetPendingMsgsCount, 2},
      {"Status", &PMDatabaseSQLImp::GetStatus, 9},
  };
  for (const auto& field : fields) {
    SCOPED_TRACE(field.name);
    int value = -1;
    ASSERT_TRUE(((*db_).*field.get)(pager_, &value));
    EXPECT_EQ(value, field.expected);
  }
  // The device is saved once and the mark is gone.
  ASSERT_TRUE(db_->SaveServerPagerStats(5, nullptr, nullptr));
  EXPECT_EQ(pager_->saves, 1);
  EXPECT_FALSE(Stats().resetMark);
  // A user without a record cannot be marked.
  EXPECT_FALSE(UserStoreOf(*db_).MarkStatisticsReset(6)) << "no record";
}

// These tests use a real database, so statements run and rows can be checked with Sql and Scalar.
class PagerStatsDatabaseTest : public OpenDatabaseTest {};

// The row is zeroed outside the store and the cache is brought in line. A later change writes the
// whole record, so without the mark the cached 5, 6, 2, 3 and 4 would be written back.
TEST_F(PagerStatsDatabaseTest, ASaveAfterAResetOfTheCountersDoesNotWriteTheOldCountsBack) {
  Sql("INSERT INTO ServerConfig (Id, ServiceName) VALUES (73, 'S73');"
      "INSERT INTO UserConfig (Id, DisplayName, ServerConfigId) VALUES (731, 'R', 73);"
      "INSERT INTO UserStats (Id, UserConfigId, MsgsSent, MsgsForwarded, MsgsPending, MsgsFailed, MsgsExpired, "
      "MsgsFiltered, Status) VALUES (7310, 731, 5, 6, 1, 2, 3, 4, 0)");
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S73", true));
  Pager* pager = UserAccess::RecordById(UserStoreOf(*db), 731)->GetPagerImp();
  // The statistics are reset in the database, and the change history says so.
  Sql("UPDATE UserStats SET MsgsSent = 0, MsgsForwarded = 0, MsgsFailed = 0, MsgsExpired = 0, MsgsFiltered = 0 "
      "WHERE Id = 7310");
  ASSERT_TRUE(UserStoreOf(*db).MarkStatisticsReset(731));
  ASSERT_TRUE(db->SetStatus(pager, 8));
  // Status 8 marks the record changed. The save writes zeroed counters, keeps Pending at 1 and
  // stores the new status.
  ASSERT_TRUE(db->SaveServerPagerStats(731, nullptr, nullptr));
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM UserStats WHERE Id = 7310 AND MsgsSent = 0 AND MsgsForwarded = 0 AND "
                   L"MsgsFailed = 0 AND MsgsExpired = 0 AND MsgsFiltered = 0 AND MsgsPending = 1 AND Status = 8"),
            1);
}

// MsgsRcvd is stored in MsgsForwarded, and LastMsgRcvd in LastFwdTime.
TEST_F(PagerStatsDatabaseTest, SaveWritesTheWholeRecordAndRetriesWhatItCouldNotWrite) {
  Sql("INSERT INTO ServerConfig (Id, ServiceName) VALUES (71, 'S71');"
      "INSERT INTO UserConfig (Id, DisplayName, ServerConfigId) VALUES (701, 'U', 71), (702, 'V', 71);"
      "INSERT INTO UserStats (Id, UserConfigId, MsgsSent) VALUES (7010, 701, 1)");
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S71", true));
  Pager* pager = UserAccess::RecordById(UserStoreOf(*db), 701)->GetPagerImp();
  ASSERT_TRUE(db->SetMsgsSent(pager, 10));
  ASSERT_TRUE(db->SetMsgsRcvd(pager, 11));
  ASSERT_TRUE(db->SetPendingMsgsCount(pager, 12));
  ASSERT_TRUE(db->SetExpiredMsgsCount(pager, 13));
  ASSERT_TRUE(db->SetFilteredMsgsCount(pager, 14));
  ASSERT_TRUE(db->SetFailedMsgsCount(pager, 15));
  ASSERT_TRUE(db->SetStatus(pager, 16));
  ASSERT_TRUE(db->SetLastMsgSent(pager, 1600000000));
  ASSERT_TRUE(db->SetLastMsgRcvd(pager, 1600000060));
  ASSERT_TRUE(db->SetLastMsgExpired(pager, 1600000120));
  // This value needs more than 32 bits. The row is expected to hold 17, its low 32 bits.
  ASSERT_TRUE(db->SetLastXPAction(pager, 0x100000011LL));
  bool countersChanged = false;
  ASSERT_TRUE(db->SaveServerPagerStats(701, &countersChanged, nullptr));
  EXPECT_TRUE(countersChanged);
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM UserStats WHERE Id = 7010 AND MsgsSent = 10 AND MsgsForwarded = 11 AND "
                   L"MsgsPending = 12 AND MsgsExpired = 13 AND MsgsFiltered = 14 AND MsgsFailed = 15 AND "
                   L"Status = 16 AND LastXPAction = 17 AND LastSentTime = '2020-09-13 12:26:40' AND "
                   L"LastFwdTime = '2020-09-13 12:27:40' AND LastMsgExpired = '2020-09-13 12:28:40'"),
            1);
  // A successful write clears the changed flag.
  EXPECT_FALSE(UserAccess::Stats(UserStoreOf(*db), 701)->changed);

  ASSERT_TRUE(db->SetMsgsSent(pager, 20));
  // With the table renamed, the UPDATE fails, so the save returns false.
  Sql("ALTER TABLE UserStats RENAME TO UserStatsAway");
  EXPECT_FALSE(db->SaveServerPagerStats(701, nullptr, nullptr));
  Sql("ALTER TABLE UserStatsAway RENAME TO UserStats");
  // The failed save raised the flags again, so the next save retries the write and reports the
  // counters.
  EXPECT_TRUE(UserAccess::Stats(UserStoreOf(*db), 701)->changed) << "marked again for the next save";
  EXPECT_TRUE(UserAccess::Stats(UserStoreOf(*db), 701)->countersChanged) << "the counters still wait to be written";
  countersChanged = false;
  ASSERT_TRUE(db->SaveServerPagerStats(701, &countersChanged, nullptr));
  EXPECT_TRUE(countersChanged);
  EXPECT_EQ(Scalar(L"SELECT MsgsSent FROM UserStats WHERE Id = 7010"), 20);

  // User 702 has no UserStats row, so loading succeeds and caches nothing.
  EXPECT_TRUE(db->LoadPagerStatRecord(702)) << "no row: nothing to load";
  EXPECT_EQ(UserAccess::Stats(UserStoreOf(*db), 702), nullptr);
}

// An all-zero row gives the record resetMark when it loads.
TEST_F(PagerStatsDatabaseTest, TheFirstSaveOfANewUsersStatisticsWritesWhatChangedSinceTheLoad) {
  Sql("INSERT INTO ServerConfig (Id, ServiceName) VALUES (72, 'S72');"
      "INSERT INTO UserConfig (Id, DisplayName, ServerConfigId) VALUES (721, 'New', 72);"
      "INSERT INTO UserStats (Id, UserConfigId, MsgsSent, MsgsForwarded, MsgsPending, MsgsFailed, MsgsExpired, "
      "MsgsFiltered, Status) VALUES (7210, 721, 0, 0, 0, 0, 0, 0, 0)");
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S72", true));
  ASSERT_TRUE(UserAccess::Stats(UserStoreOf(*db), 721)->resetMark);
  Pager* pager = UserAccess::RecordById(UserStoreOf(*db), 721)->GetPagerImp();
  ASSERT_TRUE(db->SetMsgsSent(pager, 3));
  ASSERT_TRUE(db->SetPendingMsgsCount(pager, 4));
  ASSERT_TRUE(db->SetStatus(pager, 9));
  ASSERT_TRUE(db->SetLastMsgSent(pager, 1600000000));
  bool countersChanged = false;
  // The first save both resets the device and writes the changes set since the load.
  ASSERT_TRUE(db->SaveServerPagerStats(721, &countersChanged, nullptr));
  EXPECT_TRUE(countersChanged);
  // Nothing has changed since the first save, so this save succeeds without writing.
  ASSERT_TRUE(db->SaveServerPagerStats(721, nullptr, nullptr));
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM UserStats WHERE Id = 7210 AND MsgsSent = 3 AND MsgsPending = 4 AND "
                   L"Status = 9 AND LastSentTime = '2020-09-13 12:26:40'"),
            1);
  int value = 0;
  // The cache keeps the value that was set.
  ASSERT_TRUE(db->GetMsgsSent(pager, &value));
  EXPECT_EQ(value, 3);
}

}  // namespace
