/*
 * Checks the calendar item operations of the sync store against a Postgres test database. Each
 * test seeds MbCalendarSync with the fixture's raw SQL, calls one database_ method, and checks the
 * items it hands back or the rows it left, often through a Scalar query. Owned frees the items a
 * method pushes into a list, and LoggedLines captures log lines so a test can count those holding
 * a given text. A derived suite widens two columns to bigint so that a stored value cannot be read
 * as 32 bits. The last test checks PseudoRefIdNumber alone, without the fixture.
 */
#include "configdb/sync/calendar_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "configdb/sync/id_list_statement.h"
#include "configdb/sync/sync_rows_for_tests.h"

namespace {

using PMDBInterface::MbCalendarSyncChildItem;
using PMDBInterface::MbCalendarSyncItem;

// Each wide character is converted to char on its own, so only plain ASCII texts compare as
// written. A null pointer gives the empty text, so a NULL column and an empty one compare alike.
std::string Narrow(const wchar_t* text) {
  const std::wstring wide = text != nullptr ? text : L"";
  return std::string(wide.begin(), wide.end());
}

// Deletes every pointer in its list when it leaves scope, so the items a method pushed are freed
// even when an ASSERT returns early.
template <typename T>
struct Owned {
  ~Owned() {
    for (T* item : items) delete item;
  }
  std::list<T*> items;
};

// Adds nothing to SyncRowsTest; CalendarSyncPoisonRowTest derives from it.
class CalendarSyncTest : public SyncRowsTest {};

TEST_F(CalendarSyncTest, TheItemListHoldsMastersAndSingleItemsOfTheUserInIdOrder) {
  // The rows get Ids 1 to 7 in insert order. Row 2 is an exception (ParentRefID 1), row 5 belongs
  // to user 11, and row 6 has RecurrenceInfo -2, which is neither >= 1, -1 nor 0. That leaves 1,
  // 3, 4 and 7.
  Sql("INSERT INTO MbCalendarSync (UserConfigId, MessageUID, VexRefId, RecurrenceInfo, ParentRefID) VALUES "
      "(10, 'master', 101, 2, 0), (10, 'exception', 102, 0, 1), (10, 'single', 103, 0, 0), "
      "(10, 'minus one', 104, -1, 0), (11, 'other user', 105, 0, 0), (10, 'odd', 106, -2, 0), "
      "(10, NULL, 107, 1, 0)");
  Owned<MbCalendarSyncItem> list;
  ASSERT_TRUE(database_->GetMbCalendarSyncItems(10, list.items));
  struct Row {
    int id;
    int ref;
    const char* uid;
    int recurrence;
  };
  // Row 7's NULL MessageUID is expected to read as the empty text.
  const Row expected[] = {{1, 101, "master", 2}, {3, 103, "single", 0}, {4, 104, "minus one", -1}, {7, 107, "", 1}};
  ASSERT_EQ(list.items.size(), std::size(expected));
  auto item = list.items.begin();
  for (const Row& row : expected) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ((*item)->Id, row.id);
    EXPECT_EQ((*item)->VexRefId, row.ref);
    EXPECT_EQ(Narrow((*item)->MessageUID), row.uid);
    EXPECT_EQ((*item)->RecurrenceInfo, row.recurrence);
    ++item;
  }
}

TEST_F(CalendarSyncTest, AUserWithOnlyExceptionsHasAnEmptyListAndALine) {
  Sql("INSERT INTO MbCalendarSync (UserConfigId, RecurrenceInfo, ParentRefID) VALUES (10, 0, 5)");
  LoggedLines log;
  Owned<MbCalendarSyncItem> list;
  // Finding nothing is still a success; the empty result is only logged.
  EXPECT_TRUE(database_->GetMbCalendarSyncItems(10, list.items));
  EXPECT_TRUE(list.items.empty());
  EXPECT_EQ(LinesWith(log.Stop(), L"Polling Table MBCalendarSync; No Entries Found (userid 10)").size(), 1u);
}

// 2023-11-14 22:13:20 UTC is 1700000000 seconds since 1970.
constexpr char kRowsOfOneUser[] =
    "INSERT INTO MbCalendarSync (UserConfigId, MessageUID, VexRefId, Sequence, Revision, ModifyDate, "
    "RecurrenceInfo, ParentRefID, PseudoRefId, DeliveryStatus, MeetingStatus) VALUES "
    "(10, 'single uid', 201, 3, 1, '2023-11-14 22:13:20', 0, 0, '12345', 8, 2), "
    "(10, 'master uid', 202, 4, 0, '2023-11-14 22:13:20', 1, 0, '12345', 16, 0), "
    "(11, 'other uid', 201, 5, 0, '2023-11-14 22:13:20', 0, 0, ' -77x', 4, 0)";

TEST_F(CalendarSyncTest, AnItemIsReadByIdOrByTheUsersVexRefId) {
  Sql(kRowsOfOneUser);
  struct Case {
    const char* name;
    int user;
    int id;
    int ref;
    int expectedId;
    const char* uid;
    std::int64_t pseudoNumber;
    int sequence;
    int status;
  };
  // A recurring master goes by its PseudoRefID text and keeps the number it
  // had (here -1); a single item keeps its MessageUID and gets the number.
  const Case cases[] = {
      {"single by Id", 10, 1, 0, 1, "single uid", 12345, 3, 8},
      {"master by Id", 10, 2, 0, 2, "12345", -1, 4, 16},
      {"by VexRefId of user 10", 10, 0, 201, 1, "single uid", 12345, 3, 8},
      {"by VexRefId of user 11", 11, 0, 201, 3, "other uid", -77, 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MbCalendarSyncItem item;
    // The VexRefId travels in the item itself; an Id of 0 makes the read go by the user and this
    // VexRefId instead.
    item.VexRefId = c.ref;
    // Preset so that the master case can show the number is left as it was.
    item.PseudoRefIdNumber = -1;
    // Preset to 9 to show that the read overwrites it with the constant 0 column.
    item.Revision = 9;
    ASSERT_TRUE(database_->GetMbCalendarSyncItem(c.user, c.id, &item));
    EXPECT_EQ(item.Id, c.expectedId);
    EXPECT_EQ(Narrow(item.MessageUID), c.uid);
    EXPECT_EQ(item.PseudoRefIdNumber, c.pseudoNumber);
    EXPECT_EQ(item.Sequence, c.sequence);
    EXPECT_EQ(item.DeliveryStatus, c.status);
    EXPECT_EQ(item.Revision, 0) << "the column read is the constant 0";
    EXPECT_EQ(item.ModifyDate, 1700000000) << "seconds since 1970, UTC";
  }
}

// Any case that finds no row returns false and leaves the caller's fields untouched. This includes
// Id 0 with VexRefId 0, and a VexRefId that exists only for another user.
TEST_F(CalendarSyncTest, AnItemThatIsNotThereReadsAsNotFoundAndStaysAsItWas) {
  Sql(kRowsOfOneUser);
  struct Case {
    const char* name;
    int user;
    int id;
    int ref;
  };
  const Case cases[] = {
      {"no such Id", 10, 99, 0},
      {"no such VexRefId", 10, 0, 999},
      {"VexRefId of another user", 20, 0, 201},
      {"neither key", 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedLines log;
    MbCalendarSyncItem item;
    item.VexRefId = c.ref;
    item.MessageUID = L"kept";
    item.Sequence = 77;
    EXPECT_FALSE(database_->GetMbCalendarSyncItem(c.user, c.id, &item));
    EXPECT_EQ(Narrow(item.MessageUID), "kept");
    EXPECT_EQ(item.Sequence, 77);
    EXPECT_EQ(item.Id, 0);
    // The line names the user that was passed in, for example 20 in the third case.
    const std::wstring line =
        L"PMDatabaseSQLImp::GetMbCalendarSyncItem, database item not found (userid " + std::to_wstring(c.user) + L")";
    EXPECT_EQ(LinesWith(log.Stop(), line).size(), 1u);
  }
}

TEST_F(CalendarSyncTest, AnItemReadChangedAndWrittenBackKeepsItsModifyDateInUtcSeconds) {
  Sql(kRowsOfOneUser);
  MbCalendarSyncItem item;
  ASSERT_TRUE(database_->GetMbCalendarSyncItem(10, 1, &item));
  item.Sequence = 6;
  // The write stamps ModifyDate with the current time, so the stamp must fall between these two
  // readings.
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  ASSERT_TRUE(database_->SetMbCalendarSyncItem(10, &item, false));
  const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_GE(item.ModifyDate, before);
  EXPECT_LE(item.ModifyDate, after);

  // The stored instant, read back as epoch seconds, must equal the stamp the write put on the
  // item.
  EXPECT_EQ(Scalar(L"SELECT extract(epoch FROM ModifyDate)::bigint FROM MbCalendarSync WHERE Id = 1"), item.ModifyDate);
  EXPECT_EQ(Scalar(L"SELECT (CAST((now() AT TIME ZONE 'UTC') AS date) - CAST(ModifyDate AS date)) FROM "
                   L"MbCalendarSync WHERE Id = 1"),
            0)
      << "inside the missed-item window, measured against the server's UTC date";
  // A second read must give back the same seconds and the changed Sequence.
  MbCalendarSyncItem again;
  ASSERT_TRUE(database_->GetMbCalendarSyncItem(10, 1, &again));
  EXPECT_EQ(again.ModifyDate, item.ModifyDate);
  EXPECT_EQ(again.Sequence, 6);
}

TEST_F(CalendarSyncTest, AnInsertWritesEveryColumnOfTheItem) {
  MbCalendarSyncItem item;
  // Two non-ASCII characters, which the U& escape in the check below must match.
  item.MessageUID = L"uid \u00E9t\u00E9";
  item.VexRefId = 301;
  item.Revision = 1;
  item.Sequence = 2;
  item.PseudoRefId = L"4242";
  item.MeetingStatus = 3;
  item.DeliveryStatus = 5;
  item.ParentRefID = 7;
  item.RecurrenceInfo = -1;
  ASSERT_TRUE(database_->SetMbCalendarSyncItem(11, &item, true));
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbCalendarSync WHERE UserConfigId = 11 AND MessageUID = U&'uid "
                   L"\\00E9t\\00E9' AND VexRefId = 301 AND Revision = 1 AND Sequence = 2 AND PseudoRefId = '4242' "
                   L"AND MeetingStatus = 3 AND DeliveryStatus = 5 AND ParentRefID = 7 AND RecurrenceInfo = -1"),
            1);
  EXPECT_EQ(Scalar(L"SELECT extract(epoch FROM ModifyDate)::bigint FROM MbCalendarSync"), item.ModifyDate);
  // The insert stamps CreationDate and ModifyDate with the same instant.
  EXPECT_EQ(Scalar(L"SELECT (CreationDate = ModifyDate)::int FROM MbCalendarSync"), 1);
}

TEST_F(CalendarSyncTest, AnUpdateChangesTheUsersRowOfThatVexRefIdAlone) {
  Sql(kRowsOfOneUser);
  Sql("INSERT INTO MbCalendarSync (UserConfigId, MessageUID, VexRefId) VALUES (10, 'unknown a', 0), "
      "(10, 'unknown b', 0)");
  MbCalendarSyncItem item;
  item.VexRefId = 201;
  item.MessageUID = L"changed";
  // The update is keyed by user and VexRefId: user 11 also has VexRefId 201, and its row must keep
  // 'other uid'.
  ASSERT_TRUE(database_->SetMbCalendarSyncItem(10, &item, false));
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbCalendarSync WHERE MessageUID = 'changed'"), 1);
  EXPECT_EQ(Scalar(L"SELECT (MessageUID = 'other uid')::int FROM MbCalendarSync WHERE UserConfigId = 11"), 1);

  item.VexRefId = 999;
  EXPECT_TRUE(database_->SetMbCalendarSyncItem(10, &item, false)) << "no row to update is no failure";

  // VexRefId 0 would find every row the device does not know yet.
  item.VexRefId = 0;
  // ModifyDate is preset to 5 to show that the refused call stamps nothing.
  item.ModifyDate = 5;
  EXPECT_FALSE(database_->SetMbCalendarSyncItem(10, &item, false));
  EXPECT_EQ(item.ModifyDate, 5) << "refused before anything is done";
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbCalendarSync WHERE MessageUID LIKE 'unknown _'"), 2);
}

TEST_F(CalendarSyncTest, TheItemIsStampedAlsoWhenItsWriteFails) {
  MbCalendarSyncItem item;
  item.MessageUID = std::wstring(600, L'x').c_str();  // longer than the column takes
  // The write fails, yet ModifyDate is already stamped and no row is left behind.
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_FALSE(database_->SetMbCalendarSyncItem(10, &item, true));
  EXPECT_GE(item.ModifyDate, before);
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbCalendarSync"), 0);
}

// Ids 1 to 7 in insert order. Row 1 is a master with exceptions 2 and 3. Row 4 is user 11's and is
// skipped. Row 5 is a master without exceptions, row 6 points to a missing master 99, and row 7 is
// a single item.
TEST_F(CalendarSyncTest, AMasterComesWithItsExceptionsAndAnExceptionWithItsMastersVexRefId) {
  Sql("INSERT INTO MbCalendarSync (UserConfigId, MessageUID, VexRefId, RecurrenceInfo, ParentRefID, PseudoRefId) "
      "VALUES (10, 'm', 401, 1, 0, 'p'), (10, 'e1', 402, 0, 1, '17'), (10, 'e2', 403, -3, 1, 'n/a'), "
      "(11, 'not mine', 404, 0, 1, '5'), (10, 'lonely', 405, 2, 0, NULL), (10, 'orphan', 406, 0, 99, NULL), "
      "(10, 'single', 407, 0, 0, NULL)");
  {
    MbCalendarSyncItem master;
    Owned<MbCalendarSyncChildItem> children;
    ASSERT_TRUE(database_->GetMbCalendarSyncItemAndExceptions(10, 1, &master, children.items));
    ASSERT_EQ(children.items.size(), 2u);
    const MbCalendarSyncChildItem& first = *children.items.front();
    const MbCalendarSyncChildItem& second = *children.items.back();
    EXPECT_EQ(first.Id, 2);
    EXPECT_EQ(Narrow(first.MessageUID), "e1");
    // PseudoRefID '17' reads as 17; 'n/a' below has no digits and reads as 0.
    EXPECT_EQ(first.PseudoRefId, 17);
    EXPECT_EQ(first.RecurrenceInfo, 0);
    EXPECT_EQ(second.Id, 3);
    EXPECT_EQ(second.PseudoRefId, 0);
    // An exception is found by its ParentRefID, whatever its RecurrenceInfo, even -3.
    EXPECT_EQ(second.RecurrenceInfo, -3);
  }
  {
    MbCalendarSyncItem exception;
    Owned<MbCalendarSyncChildItem> children;
    // Reading an exception gives no children and replaces its ParentRefID with the master's
    // VexRefId.
    ASSERT_TRUE(database_->GetMbCalendarSyncItemAndExceptions(10, 2, &exception, children.items));
    EXPECT_TRUE(children.items.empty());
    EXPECT_EQ(exception.ParentRefID, 401) << "the master's VexRefId, not its Id";
  }
  struct Case {
    const char* name;
    int id;
    const wchar_t* line;
    int parent;
  };
  // Each of these still returns true. The first two log one "not found" line; the single item logs
  // none.
  const Case quiet[] = {
      {"master without exceptions", 5,
       L"PMDatabaseSQLImp::GetMbCalendarSyncItemAndExceptions, Table MBCalendarSync; Recurrence=2 not found "
       L"(userid 10)",
       0},
      {"exception whose master is gone", 6,
       L"PMDatabaseSQLImp::GetMbCalendarSyncItemAndExceptions, Table MBCalendarSync; Parent Id=99 not found "
       L"(userid 10)",
       99},
      {"single item", 7, nullptr, 0},
  };
  for (const Case& c : quiet) {
    SCOPED_TRACE(c.name);
    LoggedLines log;
    MbCalendarSyncItem item;
    Owned<MbCalendarSyncChildItem> children;
    EXPECT_TRUE(database_->GetMbCalendarSyncItemAndExceptions(10, c.id, &item, children.items));
    EXPECT_TRUE(children.items.empty());
    // An exception whose master is gone keeps its own ParentRefID, 99.
    EXPECT_EQ(item.ParentRefID, c.parent);
    const auto lines = log.Stop();
    if (c.line != nullptr) {
      EXPECT_EQ(LinesWith(lines, c.line).size(), 1u);
    }
    EXPECT_TRUE(LinesWith(lines, L"not found (userid").size() == (c.line != nullptr ? 1u : 0u));
  }
  MbCalendarSyncItem missing;
  Owned<MbCalendarSyncChildItem> none;
  // Only an item that is missing itself makes the call fail.
  EXPECT_FALSE(database_->GetMbCalendarSyncItemAndExceptions(10, 99, &missing, none.items));
}

TEST_F(CalendarSyncTest, TheRecurrencesAreTheMessageUidsOfTheUsersExceptionsOfTheMaster) {
  Sql("INSERT INTO MbCalendarSync (UserConfigId, MessageUID, ParentRefID) VALUES (10, 'b', 7), (10, 'a', 7), "
      "(10, NULL, 7), (11, 'x', 7), (10, 'y', 8)");
  // The stale entry shows that the list is emptied before it is filled.
  std::vector<std::wstring> uids = {L"stale"};
  ASSERT_TRUE(database_->GetMbCalendarSyncRecurrences(10, 7, uids));
  // The query has no ORDER BY, so the order is normalised before comparing.
  std::sort(uids.begin(), uids.end());
  // The NULL MessageUID comes back as the empty text; user 11's 'x' and master 8's 'y' are left
  // out.
  EXPECT_EQ(uids, (std::vector<std::wstring>{L"", L"a", L"b"}));

  LoggedLines log;
  // A master without exceptions gives an empty list, true, and one logged line.
  EXPECT_TRUE(database_->GetMbCalendarSyncRecurrences(10, 9, uids));
  EXPECT_TRUE(uids.empty());
  EXPECT_EQ(LinesWith(log.Stop(), L"Polling Table MBCalendarSync; No Entries Found (userid 10)").size(), 1u);

  // Id 0 is no master's: the items of ParentRefID 0 are those that are not
  // exceptions.
  Sql("INSERT INTO MbCalendarSync (UserConfigId, MessageUID, ParentRefID) VALUES (10, 'single', 0)");
  uids = {L"stale"};
  EXPECT_TRUE(database_->GetMbCalendarSyncRecurrences(10, 0, uids));
  EXPECT_TRUE(uids.empty());
}

TEST_F(CalendarSyncTest, TheMeetingStatusAndTheVexRefIdAreSetOnTheRowOfTheId) {
  Sql("INSERT INTO MbCalendarSync (UserConfigId, VexRefId, MeetingStatus) VALUES (10, 0, 0), (10, 0, 0)");
  EXPECT_TRUE(database_->UpdateMbCalendarSyncMeetingStatus(2, 4));
  // The row is chosen by its Id alone: the first argument, 99, is no user of the row, yet row 2
  // gets VexRefId 555.
  EXPECT_TRUE(database_->SetMbCalendarSyncRefID(99, 555, 2));
  EXPECT_TRUE(database_->UpdateMbCalendarSyncMeetingStatus(9, 4)) << "no row to update is no failure";
  EXPECT_TRUE(database_->SetMbCalendarSyncRefID(10, 556, 9));
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbCalendarSync WHERE Id = 2 AND MeetingStatus = 4 AND VexRefId = 555"), 1);
  // Row 1 is untouched by both calls.
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbCalendarSync WHERE Id = 1 AND MeetingStatus = 0 AND VexRefId = 0"), 1);
}

TEST_F(CalendarSyncTest, ADeleteTakesTheExceptionsOfTheUserOnlyWhenAsked) {
  const char* rows =
      "INSERT INTO MbCalendarSync (Id, UserConfigId, ParentRefID) VALUES (1, 10, 0), (2, 10, 1), (3, 10, 1), "
      "(4, 11, 1), (5, 10, 0)";
  Sql(rows);
  // Without exceptions, only row 1 goes.
  EXPECT_TRUE(database_->DeleteMbCalendarSyncItem(10, 1, false));
  EXPECT_EQ(Scalar(L"SELECT (string_agg(Id::text, ',' ORDER BY Id) = '2,3,4,5')::int FROM MbCalendarSync"), 1);
  Sql("DELETE FROM MbCalendarSync");
  Sql(rows);
  // With exceptions, row 1 goes together with user 10's rows of ParentRefID 1 (2 and 3). User 11's
  // row 4 stays.
  EXPECT_TRUE(database_->DeleteMbCalendarSyncItem(10, 1, true));
  EXPECT_EQ(Scalar(L"SELECT (string_agg(Id::text, ',' ORDER BY Id) = '4,5')::int FROM MbCalendarSync"), 1);
  EXPECT_TRUE(database_->DeleteMbCalendarSyncItem(10, 77, true)) << "no row to delete is no failure";
  // Id 0 is no row's, and ParentRefID 0 is every item that is not an
  // exception: none of them goes with it.
  EXPECT_TRUE(database_->DeleteMbCalendarSyncItem(10, 0, true)) << "no row to delete is no failure";
  EXPECT_EQ(Scalar(L"SELECT (string_agg(Id::text, ',' ORDER BY Id) = '4,5')::int FROM MbCalendarSync"), 1);
}

// Ids 1 to 2600, each Revision 0; the listed ones (and only those) become 1.
TEST_F(CalendarSyncTest, AnyNumberOfItemsIsMarkedInProgress) {
  // Rows with Ids 1 to 2600, all for user 10.
  Sql("INSERT INTO MbCalendarSync (UserConfigId) SELECT 10 FROM generate_series(1, 2600)");
  // 0 checks an empty list. 1000 and 1001 lie on both sides of the run of 1000 Ids that the next
  // test shows.
  for (int count : {0, 1, 3, 228, 229, 1000, 1001, 2500}) {
    SCOPED_TRACE(count);
    Sql("UPDATE MbCalendarSync SET Revision = 0");
    // Every other Id from 2600 down, so that runs are neither sorted nor adjacent.
    std::list<int> ids;
    // For i from 0 to 1299 the Ids run 2600, 2598, … 2. From 1300 on they run 2599, 2597, …, so
    // each of the 2500 Ids is distinct.
    for (int i = 0; i < count; ++i) ids.push_back(2600 - 2 * (i % 1300) - (i >= 1300 ? 1 : 0));
    EXPECT_TRUE(database_->SetMbCalendarSyncItemsInProgress(ids));
    // Exactly count rows must change: none missed, none extra.
    EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbCalendarSync WHERE Revision = 1"), count);
    if (count > 0) {
      // The last listed Id is set too, so the final, shorter run is not dropped.
      EXPECT_EQ(Scalar(L"SELECT Revision FROM MbCalendarSync WHERE Id = " + std::to_wstring(ids.back())), 1);
    }
  }
}

TEST_F(CalendarSyncTest, ARunOfIdsThatFailsStopsTheRunsAfterIt) {
  Sql("INSERT INTO MbCalendarSync (UserConfigId) SELECT 10 FROM generate_series(1, 2500)");
  std::vector<std::int32_t> ids;
  for (int id = 1; id <= 2500; ++id) ids.push_back(id);
  // Id 1500, in the second run, divides by zero.
  EXPECT_FALSE(RunForIdChunks(Core(), "PMDatabaseSQLImp::ARunOfIds",
                              L"UPDATE MbCalendarSync SET Revision = 1 / (Id - 1500) + 1 WHERE Id IN (", {}, ids));
  // Ids 1 to 1000 divide 1 by a negative number and get 0 in integer division, so they set
  // Revision 1. The second run fails as one statement, and the third never runs.
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbCalendarSync WHERE Revision <> 0"), 1000) << "the first run stays done";
  EXPECT_EQ(Scalar(L"SELECT max(Id) FROM MbCalendarSync WHERE Revision <> 0"), 1000);

  // IdListStatement appends one placeholder per Id, separated by commas, and a closing
  // parenthesis: 3 gives "?,?,?)".
  EXPECT_EQ(IdListStatement(kSetMbCalendarSyncItemsInProgress, 3),
            L" UPDATE MbCalendarSync  SET Revision = 1 WHERE  Id IN (?,?,?)");
}

// A look-up that fails while the item's exceptions or its master are read
// fails the read: the caller is not handed an item that looks whole.
class CalendarSyncPoisonRowTest : public CalendarSyncTest {
 protected:
  // The columns are widened once for the whole suite. Without a database connection the change is
  // skipped.
  static void SetUpTestSuite() {
    CalendarSyncTest::SetUpTestSuite();
    if (morvale::testing::PostgresConnectionString().empty()) return;
    Sql("ALTER TABLE MbCalendarSync ALTER COLUMN RecurrenceInfo TYPE bigint, ALTER COLUMN VexRefId TYPE bigint");
  }
};

TEST_F(CalendarSyncPoisonRowTest, AnItemWhoseExceptionsOrMasterCannotBeReadIsNotFound) {
  // A value past 32 bits cannot be read as one: row 3, the second exception
  // of master 1, and row 4, the master of exception 5.
  Sql("INSERT INTO MbCalendarSync (UserConfigId, MessageUID, VexRefId, RecurrenceInfo, ParentRefID) VALUES "
      "(10, 'm', 401, 1, 0), (10, 'e1', 402, 0, 1), (10, 'e2', 403, 5000000000, 1), "
      "(10, 'm2', 5000000000, 1, 0), (10, 'e3', 405, 0, 4)");
  struct Case {
    const char* name;
    int id;
  };
  const Case cases[] = {{"the exceptions of a master", 1}, {"the master of an exception", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MbCalendarSyncItem item;
    Owned<MbCalendarSyncChildItem> children;
    // Both calls return false even though the item's own row can be read.
    EXPECT_FALSE(database_->GetMbCalendarSyncItemAndExceptions(10, c.id, &item, children.items));
  }
}

// "2147483648" clamps to INT32_MAX. "- 1" gives 0 because the blank after the sign ends the
// number. Tabs and newlines count as leading blanks.
TEST(PseudoRefIdNumber, ReadsTheTextAsA32BitAtolDoes) {
  struct Case {
    const wchar_t* text;
    std::int32_t number;
  };
  const Case cases[] = {
      {L"12345", 12345},
      {L"  -42abc", -42},
      {L"+7", 7},
      {L"", 0},
      {L"x1", 0},
      {L"2147483647", 2147483647},
      {L"2147483648", INT32_MAX},
      {L"-2147483648", INT32_MIN},
      {L"-99999999999999999999", INT32_MIN},
      {L"\t\n 9", 9},
      {L"- 1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(PseudoRefIdNumber(c.text), c.number);
  }
}

}  // namespace
