/*
 * Tests the sync store's message pruning against a real MbMailSync table: the paged listing of a
 * user's undelivered rows not in use, the deletion of listed Ids or of all the user's rows, and
 * PruneMbMailSync, which chains the two. PruneTest seeds rows with SQL and reads back the
 * remaining Ids in Id order. Looping cases truncate with RESTART IDENTITY before seeding, so the
 * Ids begin at 1 again.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "configdb/sync/sync_table_for_tests.h"
#include "db/connection_pool.h"

namespace {

using Table = std::vector<std::wstring>;

class PruneTest : public SyncTableTest {
 protected:
  // User 10: rows 1 to 6 with VexRefIds 1 to 6; row 4 delivered (status 3)
  // and row 6 known by no reference (NULL). User 11: row 7.
  void SeedRows() {
    // On an empty, restarted table the identity gives these rows Ids 1 to 7 in VALUES order.
    Sql("INSERT INTO MbMailSync (UserConfigId, MessageUID, VexRefId, DeliveryStatus) VALUES "
        "(10, 'a', 1, 0), (10, 'b', 2, 0), (10, 'c', 3, 0), (10, 'd', 4, 3), (10, 'e', 5, 0), (10, 'f', NULL, 0), "
        "(11, 'g', 7, 0)");
  }
  static Table Ids() { return Rows(L"SELECT Id FROM MbMailSync ORDER BY Id"); }
  // `count` undelivered rows of user 10 with VexRefId = Id.
  static void ManyRows(int count) {
    // On a fresh table, row i gets Id i, so a VexRefId in the in-use set excludes exactly that Id.
    Sql("INSERT INTO MbMailSync (UserConfigId, MessageUID, VexRefId) SELECT 10, 'm' || i, i FROM "
        "generate_series(1, " +
        std::to_string(count) + ") AS i");
  }
};

TEST_F(PruneTest, TheListingTakesTheUsersUndeliveredRowsNotInUseInIdOrder) {
  SeedRows();
  std::vector<int> ids = {99};
  // Row 2 is in use, row 4 is delivered, row 6 has no VexRefId and 7 belongs to user 11, which
  // leaves 1, 3 and 5.
  const std::set<int> inUse = {2, 7};
  ASSERT_TRUE(database_->GetListOfUserMsgsToPrune(10, &inUse, &ids));
  EXPECT_EQ(ids, (std::vector<int>{99, 1, 3, 5})) << "appended; no delivered row, none in use, none without a "
                                                     "reference, none of another user";
  EXPECT_FALSE(database_->GetListOfUserMsgsToPrune(10, nullptr, &ids));
  EXPECT_FALSE(database_->GetListOfUserMsgsToPrune(10, &inUse, nullptr));
}

TEST_F(PruneTest, TheListingSeesEveryRowOnceAfterRowsWereRewritten) {
  // Updated rows move in the heap: without an order, a pass's last Id is
  // not its highest and the next pass skips what lies between.
  ManyRows(2500);
  // This rewrites 1000 of the first 1250 rows, so only the ORDER BY of the listing keeps each pass
  // starting right after the last one.
  Sql("UPDATE MbMailSync SET MessageUID = MessageUID || 'x' WHERE Id % 5 <> 0 AND Id <= 1250");
  std::vector<int> ids;
  // -1 matches no VexRefId. Passes read 1000, 1000 and 500 rows, and a fourth finds nothing above
  // 2500 and ends the loop.
  const std::set<int> inUse = {-1};
  ASSERT_TRUE(database_->GetListOfUserMsgsToPrune(10, &inUse, &ids));
  ASSERT_EQ(ids.size(), 2500u);
  for (int i = 0; i < 2500; ++i) ASSERT_EQ(ids[static_cast<std::size_t>(i)], i + 1);
}

TEST_F(PruneTest, RowsWithoutAReferenceIdDoNotEndTheListing) {
  // A whole pass of rows the listing skips, then rows it lists.
  Sql("INSERT INTO MbMailSync (UserConfigId, MessageUID, VexRefId) SELECT 10, 'n' || i, NULL FROM "
      "generate_series(1, 1000) AS i");
  // The first pass skips 1000 rows that have no reference but still moves the bound to 1000. The
  // second pass lists 1001 and 1003, because Id 1002 carries VexRefId 2.
  ManyRows(3);
  std::vector<int> ids;
  const std::set<int> inUse = {2};
  ASSERT_TRUE(database_->GetListOfUserMsgsToPrune(10, &inUse, &ids));
  EXPECT_EQ(ids, (std::vector<int>{1001, 1003}));
}

TEST_F(PruneTest, OneListingStopsAtTenThousandIds) {
  // Ten passes list 9999 Ids, with 3 left out. The eleventh pass adds 10001, reaching the limit
  // and stopping both loops.
  ManyRows(25000);
  std::vector<int> ids;
  const std::set<int> inUse = {3};
  ASSERT_TRUE(database_->GetListOfUserMsgsToPrune(10, &inUse, &ids));
  ASSERT_EQ(ids.size(), 10000u);
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids[2], 4) << "3 is in use";
  EXPECT_EQ(ids.back(), 10001);
}

TEST_F(PruneTest, TheListedRowsOfTheUserAreDeleted) {
  const struct {
    const char* what;
    std::vector<int> ids;
    std::vector<int> kept;  // what the caller's list holds after
    Table rows;
    const wchar_t* log;
  } cases[] = {
      {"repeats go",
       {7, 3, 7},
       {3, 7},
       {L"1", L"2", L"4", L"5", L"6", L"7"},
       L"Successfully deleted 2 unused MbMailSync user records for user id 10"},
      {"ids that name no row go",
       {0, -4, 5, 0},
       {5},
       {L"1", L"2", L"3", L"4", L"6", L"7"},
       L"Successfully deleted 1 unused MbMailSync user records for user id 10"},
      {"nothing but zeros deletes nothing", {0, 0}, {}, {L"1", L"2", L"3", L"4", L"5", L"6", L"7"}, nullptr},
      {"an empty list: every row of the user",
       {},
       {},
       {L"7"},
       L"Successfully deleted existing MbMailSync user records for user id 10"},
  };
  // For {7, 3, 7}, the sort and unique steps leave {3, 7}. The user filter keeps row 7 of user 11,
  // yet the log counts 2. For {0, 0}, nothing is left, so no statement runs and no line is logged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sql("TRUNCATE MbMailSync RESTART IDENTITY");
    SeedRows();
    std::vector<int> ids = c.ids;
    LoggedLines log;
    EXPECT_TRUE(database_->PruneUserMessages(10, &ids));
    const auto lines = LinesWith(log.Stop(), L"MbMailSync user records");
    EXPECT_EQ(ids, c.kept);
    EXPECT_EQ(Ids(), c.rows);
    if (c.log == nullptr) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].text.find(c.log), std::wstring::npos);
      EXPECT_EQ(lines[0].level, 3);
    }
  }
  EXPECT_FALSE(database_->PruneUserMessages(10, nullptr));
}

TEST_F(PruneTest, ALongListIsDeletedInStatementsOfAThousandIds) {
  ManyRows(2500);
  Sql("INSERT INTO MbMailSync (UserConfigId, MessageUID) VALUES (11, 'other')");
  std::vector<int> ids;
  // The 2501 Ids are sorted and split into three DELETEs of 1000, 1000 and 501.
  for (int id = 2501; id >= 1; --id) ids.push_back(id);  // 2501 is user 11's: not deleted
  const DWORD before = GetConnectionPool().GetStatistics().commandCount;
  ASSERT_TRUE(database_->PruneUserMessages(10, &ids));
  EXPECT_EQ(GetConnectionPool().GetStatistics().commandCount - before, 3u);
  EXPECT_EQ(Ids(), Table{L"2501"});
}

TEST_F(PruneTest, APruneOfTheSetInUseDeletesTheRestOrEverything) {
  const struct {
    const char* what;
    int userId;
    std::set<int> inUse;
    bool result;
    Table rows;
  } cases[] = {
      {"rows not in use go", 10, {1, 2, 5}, true, {L"1", L"2", L"4", L"5", L"6", L"7"}},
      {"all in use: nothing to delete", 10, {1, 2, 3, 5}, true, {L"1", L"2", L"3", L"4", L"5", L"6", L"7"}},
      {"an empty set: every row of the user", 10, {}, true, {L"7"}},
      {"a negative user", -10, {}, false, {L"1", L"2", L"3", L"4", L"5", L"6", L"7"}},
  };
  // With {1, 2, 5} in use, only row 3 goes. An empty set skips the listing and deletes the whole
  // user. A negative user fails before any statement runs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sql("TRUNCATE MbMailSync RESTART IDENTITY");
    SeedRows();
    EXPECT_EQ(database_->PruneMbMailSync(c.userId, &c.inUse), c.result);
    EXPECT_EQ(Ids(), c.rows);
  }
  EXPECT_FALSE(database_->PruneMbMailSync(10, nullptr));
  EXPECT_EQ(Ids().size(), 7u);
}

TEST_F(PruneTest, AListingThatCannotRunDeletesNothing) {
  SeedRows();
  // Once the pool is released, both operations are expected to fail and leave all 7 rows.
  GetConnectionPool().ReleasePool(true);
  const std::set<int> inUse = {1};
  EXPECT_FALSE(database_->PruneMbMailSync(10, &inUse));
  std::vector<int> ids = {1};
  EXPECT_FALSE(database_->PruneUserMessages(10, &ids));
  EXPECT_EQ(Ids().size(), 7u);
}

}  // namespace
