/*
 * Tests the mail rescan against seeded MbMailSync rows. The cases cover which rows qualify, how
 * each item is filled, how the Filtered mark keeps a row from coming out twice, how the peak
 * bounds the scan and how many ids are marked in runs. They also cover what a failed mark, or a
 * walk that fails part-way, leaves behind. Every list the store fills is held in Items, which
 * deletes its items.
 */
#include "configdb/sync/mail_rescan.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <set>

#include "configdb/sync/sync_rows_for_tests.h"

namespace {

// The store hands out items it allocated and leaves their deletion to the caller.
struct Items {
  ~Items() {
    for (MailRescanItem* item : list) delete item;
  }
  std::list<MailRescanItem*> list;
};

class MailRescanTest : public SyncRowsTest {
 protected:
  void TearDown() override {
    // Dropped here as well, so that a test that stops early leaves no trigger refusing updates for
    // the next test.
    if (!IsSkipped()) Sql("DROP TRIGGER IF EXISTS refuse_updates ON MbMailSync");
    SyncRowsTest::TearDown();
  }
};

// Rows of user 10 by Id (peak 8): 1 status 8, 2 status 16, 3 status 4, 4
// without VexRefId, 5 already filtered, 6 of user 11, 7 status 16, 9 status
// 8 above the peak.
constexpr char kRows[] =
    "INSERT INTO MbMailSync (Id, UserConfigId, VexRefId, DeliveryStatus, Filtered, FolderId, PrevFolderId, "
    "MessageStatus) VALUES (1, 10, 101, 8, 0, 11, 12, 13), (2, 10, 102, 16, 0, 21, 22, 23), "
    "(3, 10, 103, 4, 0, 31, 32, 33), (4, 10, 0, 8, 0, 41, 42, 43), (5, 10, 105, 8, 4, 51, 52, 53), "
    "(6, 11, 106, 8, 0, 61, 62, 63), (7, 10, 107, 16, 0, 71, 72, 73), (9, 10, 109, 8, 0, 91, 92, 93)";

TEST_F(MailRescanTest, TheRowsWaitingUpToThePeakAreHandedOutOnceAndMarked) {
  Sql(kRows);
  Polling().PeakRecordId[kMbMailSyncTable] = 8;
  Items items;
  // Only rows 1, 2 and 7 qualify: 3 has status 4, 4 has no VexRefId, 5 is already filtered, 6 is
  // user 11's and 9 is above peak 8.
  ASSERT_TRUE(database_->RescanMbMailSync(10, items.list, 500));
  struct Expected {
    int ref;
    int folder;
    int previous;
    int status;
  };
  // A row in DeliveryStatus 16 goes to the caller's folder.
  const std::map<int, Expected> expected = {
      {101, {101, 11, 12, 13}}, {102, {102, 500, 0, 23}}, {107, {107, 500, 0, 73}}};
  ASSERT_EQ(items.list.size(), expected.size());
  for (const MailRescanItem* item : items.list) {
    SCOPED_TRACE(item->VexRefId);
    const auto found = expected.find(item->VexRefId);
    ASSERT_NE(found, expected.end());
    EXPECT_EQ(item->FolderId, found->second.folder);
    EXPECT_EQ(item->PrevFolderId, found->second.previous);
    EXPECT_EQ(item->MessageStatus, found->second.status);
    // The rescan leaves Reserved1 as constructed.
    EXPECT_EQ(item->Reserved1, 0);
  }
  // Row 1 gets 8, rows 2 and 7 get 16, row 5 keeps its 4 and the others stay 0.
  EXPECT_EQ(Scalar(L"SELECT (string_agg(Id || ':' || Filtered, ',' ORDER BY Id) = '1:8,2:16,3:0,4:0,5:4,6:0,7:16,9:0')"
                   L"::int FROM MbMailSync"),
            1);

  Items again;
  LoggedLines log;
  // With nothing left to hand out, the rescan still succeeds and logs one No Entries Found line.
  EXPECT_TRUE(database_->RescanMbMailSync(10, again.list, 500));
  EXPECT_TRUE(again.list.empty()) << "each row is handed out once";
  EXPECT_EQ(LinesWith(log.Stop(), L"PMDatabaseSQLImp::RescanMbMailSync, No Entries Found (userid 10)").size(), 1u);
}

TEST_F(MailRescanTest, ThePeakBoundsTheRescanByItsLow32Bits) {
  Sql(kRows);
  // Cast to 32 bits the peak is 2, so only Ids 1 and 2 qualify.
  Polling().PeakRecordId[kMbMailSyncTable] = 0x1'0000'0002;
  Items items;
  ASSERT_TRUE(database_->RescanMbMailSync(10, items.list, 0));
  EXPECT_EQ(items.list.size(), 2u);
}

TEST_F(MailRescanTest, ManyRowsAreMarkedInRunsOfIds) {
  // Every third row is in status 16, so 833 rows are marked in one run, and the 1667 rows in
  // status 8 are marked in runs of 1000 and 667.
  Sql("INSERT INTO MbMailSync (UserConfigId, VexRefId, DeliveryStatus) SELECT 10, i, CASE WHEN i % 3 = 0 THEN 16 "
      "ELSE 8 END FROM generate_series(1, 2500) AS i");
  Polling().PeakRecordId[kMbMailSyncTable] = 2500;
  Items items;
  ASSERT_TRUE(database_->RescanMbMailSync(10, items.list, 0));
  EXPECT_EQ(items.list.size(), 2500u);
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbMailSync WHERE Filtered = 16 AND DeliveryStatus = 16"), 833);
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbMailSync WHERE Filtered = 8 AND DeliveryStatus = 8"), 1667);
}

// When the rows cannot be marked, the rescan says so: its items are the
// caller's, and the rows come again with the next rescan.
TEST_F(MailRescanTest, AMarkThatFailsFailsTheRescan) {
  Sql(kRows);
  // The trigger makes every update fail, so the marking fails after the walk.
  Sql("CREATE OR REPLACE FUNCTION refuse_updates() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN RAISE EXCEPTION 'refused'; END $$;"
      "CREATE TRIGGER refuse_updates BEFORE UPDATE ON MbMailSync FOR EACH ROW EXECUTE FUNCTION refuse_updates()");
  Polling().PeakRecordId[kMbMailSyncTable] = 8;
  Items items;
  EXPECT_FALSE(database_->RescanMbMailSync(10, items.list, 500));
  EXPECT_EQ(items.list.size(), 3u);
  // No row was marked: Filtered is still 0, or 4 for row 5.
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbMailSync WHERE Filtered NOT IN (0, 4)"), 0);

  Sql("DROP TRIGGER refuse_updates ON MbMailSync");
  Items again;
  // With the trigger gone, the same three rows come out again.
  EXPECT_TRUE(database_->RescanMbMailSync(10, again.list, 500));
  EXPECT_EQ(again.list.size(), 3u);
}

// A row that cannot be read stops the walk: the items handed out before it
// are the caller's and their rows are marked, so that the next rescan does
// not hand them out a second time.
class MailRescanPoisonRowTest : public MailRescanTest {
 protected:
  static void SetUpTestSuite() {
    MailRescanTest::SetUpTestSuite();
    if (morvale::testing::PostgresConnectionString().empty()) return;
    // Widened so that a VexRefId past 32 bits can be stored; without a connection string nothing
    // is altered.
    Sql("ALTER TABLE MbMailSync ALTER COLUMN VexRefId TYPE bigint");
  }
};

TEST_F(MailRescanPoisonRowTest, AWalkThatFailsPartWayMarksTheRowsItHandedOut) {
  Sql(kRows);
  // A VexRefId past 32 bits cannot be read as one.
  Sql("UPDATE MbMailSync SET VexRefId = 5000000000 WHERE Id = 7");
  Polling().PeakRecordId[kMbMailSyncTable] = 8;
  Items first;
  EXPECT_FALSE(database_->RescanMbMailSync(10, first.list, 500));
  std::set<int> handedOut;
  for (const MailRescanItem* item : first.list) handedOut.insert(item->VexRefId);
  // Rows 1 and 2 come out before row 7 stops the walk.
  ASSERT_EQ(handedOut, (std::set<int>{101, 102}));
  // Rows 1 and 2 are marked although the rescan failed; row 7 stays unmarked.
  EXPECT_EQ(Scalar(L"SELECT (string_agg(Id || ':' || Filtered, ',' ORDER BY Id) = '1:8,2:16,3:0,4:0,5:4,6:0,7:0,9:0')"
                   L"::int FROM MbMailSync"),
            1);

  Sql("UPDATE MbMailSync SET VexRefId = 107 WHERE Id = 7");
  Items again;
  EXPECT_TRUE(database_->RescanMbMailSync(10, again.list, 500));
  ASSERT_EQ(again.list.size(), 1u) << "rows 1 and 2 are not handed out again";
  EXPECT_EQ(again.list.front()->VexRefId, 107);
}

}  // namespace
