/*
 * Checks the mail sync item calls of PMDatabaseSQLImp against the test database of the
 * SyncTableTest fixture. Each test seeds MbMailSync or MbCalendarSync rows with raw SQL, calls one
 * method through database_, and compares what the tables hold afterwards as "|"-joined row texts.
 * Tests that truncate with RESTART IDENTITY can rely on seeded rows taking Ids 1 upward in
 * insertion order, and the expected Ids depend on that. Reads are checked through Fields, which
 * flattens an item into one text. Failures are provoked by TableAway, which hides a table for a
 * scope, and by releasing the connection pool.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "configdb/sync/sync_table_for_tests.h"
#include "db/connection_pool.h"

namespace {

using Table = std::vector<std::wstring>;

// 2023-11-14 22:13:20 UTC and 2001-09-09 01:46:40 UTC.
constexpr std::int64_t kTime = 1700000000;
constexpr std::int64_t kOtherTime = 1000000000;

class MailSyncTest : public SyncTableTest {
 protected:
  // The expected rows of the cases read in this column order: "4|11|a|8|0|4|0|3" is Id 4 of user
  // 11, MessageUID a, VexRefId 8, NumFailures 0, Filtered 4, DeliveryStatus 0, SearchID 3.
  static Table MailRows() {
    return Rows(
        L"SELECT Id, UserConfigId, MessageUID, VexRefId, NumFailures, Filtered, DeliveryStatus, SearchID "
        L"FROM MbMailSync ORDER BY Id");
  }
  // ModifyDate comes back as whole epoch seconds so it can be compared with kTime; a NULL date
  // shows as null, as in "1|10|0|null|6".
  static Table CalendarRows() {
    return Rows(
        L"SELECT Id, UserConfigId, MessageStatus, extract(epoch FROM ModifyDate)::bigint, DeliveryStatus "
        L"FROM MbCalendarSync ORDER BY Id");
  }
  // Rows 1 to 5 of MbMailSync: three of message "a" of user 10 (the second
  // known to the device, the third from remote search 3), one of user 11,
  // one of message "b".
  void SeedMessages() {
    // Columns not named here keep the table's defaults, which the expected rows show as 0 for
    // Filtered and DeliveryStatus.
    Sql("INSERT INTO MbMailSync (UserConfigId, MessageUID, VexRefId, NumFailures, SearchID) VALUES "
        "(10, 'a', 0, 0, 0), (10, 'a', 7, 0, 0), (10, 'a', 0, 0, 3), (11, 'a', 0, 0, 3), (10, 'b', 0, 2, 3)");
  }
};

// A table that is moved aside for the length of a test, so that every
// statement on it fails.
class TableAway {
 public:
  // The rename runs at once, so every statement of the enclosing scope meets a missing table; the
  // callback is kept so the destructor can undo it.
  TableAway(std::function<void(const std::string&)> sql, std::string table)
      : sql_(std::move(sql)), table_(std::move(table)) {
    sql_("ALTER TABLE " + table_ + " RENAME TO " + table_ + "Away");
  }
  // Renaming back at scope exit gives the statements after the scope their table again.
  ~TableAway() { sql_("ALTER TABLE " + table_ + "Away RENAME TO " + table_); }
  // Not copyable: a copy would run the rename back a second time, against a table already
  // restored.
  TableAway(const TableAway&) = delete;
  TableAway& operator=(const TableAway&) = delete;

 private:
  std::function<void(const std::string&)> sql_;
  std::string table_;
};

// Traced on the seed: failure count 4 lands on rows 1 to 3 (user 10, message a) but not on user
// 11's row 4 or row 5 of message b; the duplicate clear drops rows 1 and 3 and keeps row 2, whose
// VexRefId is 7; remote search 3 of user 10 drops rows 3 and 5 but not user 11's row 4.
TEST_F(MailSyncTest, EachStatementChangesOnlyTheRowsItNames) {
  MbMailSyncItem mailRow;
  mailRow.Id = 5;
  MbMailSyncItem othersRow;
  othersRow.Id = 4;
  // SetMbMailSyncRefID is given user 99 and a last argument 0, yet row 4 of user 11 gets VexRefId
  // 8 and Filtered 4, so the row is picked by its Id alone. The delivery status cases pick rows by
  // the item's Id: 5 of user 10, and 4 of user 11, which changes nothing.
  const struct {
    const char* what;
    std::function<bool(PMDatabaseSQLImp&)> run;
    Table rows;
  } cases[] = {
      {"scan failures of a message",
       [](PMDatabaseSQLImp& db) { return db.setMbMailScanFailure(10, L"a", 4); },
       {L"1|10|a|0|4|0|0|0", L"2|10|a|7|4|0|0|0", L"3|10|a|0|4|0|0|3", L"4|11|a|0|0|0|0|3", L"5|10|b|0|2|0|0|3"}},
      {"duplicates: the rows not known to the device",
       [](PMDatabaseSQLImp& db) { return db.clearOutDuplicateMbMailSyncRows(10, L"a"); },
       {L"2|10|a|7|0|0|0|0", L"4|11|a|0|0|0|0|3", L"5|10|b|0|2|0|0|3"}},
      {"a remote search's rows",
       [](PMDatabaseSQLImp& db) { return db.ClearMBMailSyncRemoteSearch(10, 3); },
       {L"1|10|a|0|0|0|0|0", L"2|10|a|7|0|0|0|0", L"4|11|a|0|0|0|0|3"}},
      {"a reference id, by the row's Id alone, filtered 4",
       [](PMDatabaseSQLImp& db) { return db.SetMbMailSyncRefID(99, 8, 4, 0); },
       {L"1|10|a|0|0|0|0|0", L"2|10|a|7|0|0|0|0", L"3|10|a|0|0|0|0|3", L"4|11|a|8|0|4|0|3", L"5|10|b|0|2|0|0|3"}},
      {"a delivery status",
       [&](PMDatabaseSQLImp& db) { return db.UpdateMbMailSyncDeliveryStatus(10, &mailRow, 8); },
       {L"1|10|a|0|0|0|0|0", L"2|10|a|7|0|0|0|0", L"3|10|a|0|0|0|0|3", L"4|11|a|0|0|0|0|3", L"5|10|b|0|2|0|8|3"}},
      {"another user's row: nothing, and still a success",
       [&](PMDatabaseSQLImp& db) { return db.UpdateMbMailSyncDeliveryStatus(10, &othersRow, 8); },
       {L"1|10|a|0|0|0|0|0", L"2|10|a|7|0|0|0|0", L"3|10|a|0|0|0|0|3", L"4|11|a|0|0|0|0|3", L"5|10|b|0|2|0|0|3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // RESTART IDENTITY makes the seed take Ids 1 to 5 again for every case, which the Ids of
    // mailRow, othersRow, the SetMbMailSyncRefID call and the expected rows depend on.
    Sql("TRUNCATE MbMailSync RESTART IDENTITY");
    SeedMessages();
    // True means the statement ran, not that a row matched, as the case of the other user's row
    // shows.
    EXPECT_TRUE(c.run(*database_));
    EXPECT_EQ(MailRows(), c.rows);
  }
}

// SearchID 0 is every row no remote search brought in: clearing it would
// take the user's own mail rows, so nothing is done.
TEST_F(MailSyncTest, SearchIdZeroNamesNoRemoteSearchToClear) {
  SeedMessages();
  const Table before = MailRows();
  // Rows 1 and 2 carry SearchID 0; they stay, and the call reports false.
  EXPECT_FALSE(database_->ClearMBMailSyncRemoteSearch(10, 0));
  EXPECT_EQ(MailRows(), before);
}

TEST_F(MailSyncTest, ADeliveryStatusOfACalendarItemIsWrittenToTheCalendarTable) {
  SeedMessages();
  // The calendar row takes Id 1, the same as mail row 1, so only IsCalendar decides which table
  // the update reaches.
  Sql("INSERT INTO MbCalendarSync (UserConfigId, MessageUID) VALUES (10, 'c')");
  MbMailSyncItem item;
  item.Id = 1;
  item.IsCalendar = true;
  EXPECT_TRUE(database_->UpdateMbMailSyncDeliveryStatus(10, &item, 6));
  // Only DeliveryStatus became 6; the status and the null date are what the insert left.
  EXPECT_EQ(CalendarRows(), Table{L"1|10|0|null|6"});
  EXPECT_EQ(Scalar(L"SELECT DeliveryStatus FROM MbMailSync WHERE Id = 1"), 0);
}

TEST_F(MailSyncTest, TheCountsAreZeroWithoutARowAndMinusOneWhenTheyCannotAsk) {
  SeedMessages();
  // Each count is of one user's rows with that MessageUID: rows 1 to 3 for user 10 and a, row 4
  // for user 11.
  EXPECT_EQ(database_->getCountOfGWUID(10, L"a"), 3);
  EXPECT_EQ(database_->getCountOfGWUID(11, L"a"), 1);
  EXPECT_EQ(database_->getCountOfGWUID(10, L"zz"), 0);
  EXPECT_EQ(database_->getFailureCount(10, L"b"), 2);
  EXPECT_EQ(database_->getFailureCount(10, L"zz"), 0);
  // A NULL NumFailures reads as 0, the same as a missing row.
  Sql("UPDATE MbMailSync SET NumFailures = NULL WHERE Id = 5");
  EXPECT_EQ(database_->getFailureCount(10, L"b"), 0);

  // A failed query is no answer: read as 0, it would make the caller
  // create the row again.
  {
    // With the table renamed, both statements fail at the database, and the reads give -1 instead
    // of the 0 of a missing row.
    TableAway away([](const std::string& sql) { Sql(sql); }, "MbMailSync");
    EXPECT_EQ(database_->getCountOfGWUID(10, L"a"), -1);
    EXPECT_EQ(database_->getFailureCount(10, L"b"), -1);
  }
  // The table is back by now, yet with the pool released both reads still give -1.
  GetConnectionPool().ReleasePool(true);
  EXPECT_EQ(database_->getCountOfGWUID(10, L"a"), -1);
  EXPECT_EQ(database_->getFailureCount(10, L"b"), -1);
}

// What a read leaves in the item, as one text: Id, MessageUID, FolderId,
// MessageStatus, ModifyDate, VexRefId, DeleteRow, IsCalendar, StatusFive.
std::wstring Fields(const MbMailSyncItem& item) {
  // A null MessageUID prints as null instead of being added to the text.
  const wchar_t* uid = item.MessageUID;
  // DeleteRow, IsCalendar and StatusFive follow one another with no separator: "110" is DeleteRow
  // 1, IsCalendar 1, StatusFive 0.
  return std::to_wstring(item.Id) + L"|" + (uid != nullptr ? uid : L"null") + L"|" + std::to_wstring(item.FolderId) +
         L"|" + std::to_wstring(item.MessageStatus) + L"|" + std::to_wstring(item.ModifyDate) + L"|" +
         std::to_wstring(item.VexRefId) + L"|" + std::to_wstring(item.DeleteRow) + std::to_wstring(item.IsCalendar) +
         std::to_wstring(item.StatusFive);
}

// DeliveryStatus 16 shows as DeleteRow 1 and 5 as StatusFive 1, so mail 1 gives "100" and mail 2
// "001"; calendar row 1, also 16, gives "110", with its folder and status read as 0.
TEST_F(MailSyncTest, AnItemIsReadByItsKeyFromEitherTable) {
  // Mail 1 (status 16), 2 (known as 9, status 5), 3 (another user's).
  // Calendar 1 (single), 2 (recurring, known as 12, pseudo id 777).
  Sql("INSERT INTO MbMailSync (UserConfigId, MessageUID, FolderId, MessageStatus, VexRefId, ModifyDate, "
      "DeliveryStatus) VALUES (10, 'm1', 3, 2, 0, to_timestamp(1700000000) AT TIME ZONE 'UTC', 16), "
      "(10, 'm2', 4, 1, 9, to_timestamp(1000000000) AT TIME ZONE 'UTC', 5), (11, 'm3', 1, 1, 0, NULL, 0);"
      "INSERT INTO MbCalendarSync (UserConfigId, MessageUID, VexRefId, ModifyDate, DeliveryStatus, "
      "RecurrenceInfo, PseudoRefID) VALUES (10, 'c1', 0, to_timestamp(1700000000) AT TIME ZONE 'UTC', 16, 0, 'p1'), "
      "(10, 'c2', 12, NULL, 0, 2, '777')");
  // Traced from the cases: a nonzero vexRefId reads by reference id even with byMessageUid set,
  // and fills only Id and MessageUID, leaving 50, 60 and 70; the calendar table ignores
  // byMessageUid; a recurring calendar row (RecurrenceInfo 2) yields PseudoRefID 777 as its
  // MessageUID; a NULL ModifyDate keeps the item's 70; a miss leaves the item as it started.
  const struct {
    const char* what;
    std::int32_t id;
    std::int32_t vexRefId;
    const wchar_t* uid;
    bool mailTable;
    bool byMessageUid;
    bool found;
    std::wstring fields;  // of an item that started as {id, uid, folder 50, status 60, date 70, vexRefId}
  } cases[] = {
      {"mail by Id", 1, 0, L"x", true, false, true, L"1|m1|3|2|1700000000|0|100"},
      {"mail by MessageUID", 0, 0, L"m2", true, true, true, L"2|m2|4|1|1000000000|9|001"},
      {"mail by reference id: Id and MessageUID", 0, 9, L"x", true, false, true, L"2|m2|50|60|70|9|000"},
      {"mail by reference id, the UID flag aside", 0, 9, L"x", true, true, true, L"2|m2|50|60|70|9|000"},
      {"calendar by Id", 1, 0, L"x", false, false, true, L"1|c1|0|0|1700000000|0|110"},
      {"calendar by Id, the UID flag aside", 1, 0, L"x", false, true, true, L"1|c1|0|0|1700000000|0|110"},
      {"recurring calendar by reference id: its pseudo id", 0, 12, L"x", false, false, true, L"2|777|50|60|70|12|010"},
      {"recurring calendar by Id", 2, 0, L"x", false, false, true, L"2|777|0|0|70|12|010"},
      {"another user's row", 3, 0, L"x", true, false, false, L"3|x|50|60|70|0|000"},
      {"no such reference id", 0, 44, L"x", true, false, false, L"0|x|50|60|70|44|000"},
      {"no such MessageUID", 0, 0, L"zz", true, true, false, L"0|zz|50|60|70|0|000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MbMailSyncItem item;
    item.Id = c.id;
    item.VexRefId = c.vexRefId;
    item.MessageUID = c.uid;
    item.FolderId = 50;
    item.MessageStatus = 60;
    item.ModifyDate = 70;
    // After the item come the table (MbMailSync when true, else MbCalendarSync) and whether to
    // look the row up by MessageUID.
    EXPECT_EQ(database_->GetMbMailSyncItem(10, &item, c.mailTable, c.byMessageUid), c.found);
    EXPECT_EQ(Fields(item), c.fields);
  }
  // A null item is refused with false.
  EXPECT_FALSE(database_->GetMbMailSyncItem(10, nullptr, true, false));
}

TEST_F(MailSyncTest, OnlyAReadByIdOrMessageUidLogsAnItemNotFound) {
  MbMailSyncItem byRefId;
  byRefId.VexRefId = 44;
  MbMailSyncItem byId;
  byId.Id = 44;
  LoggedLines log;
  // The miss by reference id logs no item-not-found line; the miss by Id, on the calendar table,
  // logs the one line checked below, at level 2.
  EXPECT_FALSE(database_->GetMbMailSyncItem(10, &byRefId, true, false));
  EXPECT_FALSE(database_->GetMbMailSyncItem(10, &byId, false, false));
  const auto lines = LinesWith(log.Stop(), L"item not found");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(
      lines[0].text.find(L"PMDatabaseSQLImp::GetMbMailSyncItem, Table MbCalendarSync; item not found (userid 10)"),
      std::wstring::npos);
  EXPECT_EQ(lines[0].level, 2);
}

TEST_F(MailSyncTest, AReusedItemTakesItsFlagsFromTheRowLastRead) {
  Sql("INSERT INTO MbMailSync (UserConfigId, MessageUID, DeliveryStatus) VALUES (10, 'gone', 16), (10, 'five', 5), "
      "(10, 'plain', 0);"
      "INSERT INTO MbCalendarSync (UserConfigId, MessageUID) VALUES (10, 'c')");
  // One item goes through four reads, and each read sets DeleteRow, IsCalendar and StatusFive from
  // the row it reads: row 2 (status 5) clears the DeleteRow of row 1 (status 16), and mail row 3
  // clears the IsCalendar of the calendar read.
  MbMailSyncItem item;
  item.Id = 1;
  ASSERT_TRUE(database_->GetMbMailSyncItem(10, &item, true, false));
  EXPECT_TRUE(item.DeleteRow);
  item.Id = 2;
  ASSERT_TRUE(database_->GetMbMailSyncItem(10, &item, true, false));
  EXPECT_FALSE(item.DeleteRow);
  EXPECT_TRUE(item.StatusFive);
  item.Id = 1;
  ASSERT_TRUE(database_->GetMbMailSyncItem(10, &item, false, false));
  EXPECT_TRUE(item.IsCalendar);
  item.Id = 3;
  ASSERT_TRUE(database_->GetMbMailSyncItem(10, &item, true, false));
  EXPECT_FALSE(item.IsCalendar);
  EXPECT_FALSE(item.StatusFive);

  // Written back, the row last read is updated, not deleted.
  item.MessageStatus = 3;
  // The read of row 3, with DeliveryStatus 0, left DeleteRow false, so the write updates row 3 and
  // row 1 of status 16 survives.
  EXPECT_TRUE(database_->SetMbMailSyncItem(10, &item, false));
  EXPECT_EQ(Rows(L"SELECT Id, MessageStatus FROM MbMailSync ORDER BY Id"), (Table{L"1|0", L"2|0", L"3|3"}));
}

TEST_F(MailSyncTest, AWriteUpdatesOrDeletesTheRowOfItsOwnTable) {
  // Traced from the cases: FolderId 7 on a mail row writes the folder and 0 keeps folder 2; a
  // calendar item goes to MbCalendarSync whatever its folder, leaving mail row 1 untouched;
  // DeleteRow removes row 1 from the item's own table only; user 11 matches no row, yet the call
  // returns true.
  const struct {
    const char* what;
    bool isCalendar;
    bool deleteRow;
    std::int32_t folderId;
    std::int32_t userId;
    Table mail;          // Id, MessageStatus, ModifyDate, FolderId
    Table calendarRows;  // Id, MessageStatus, ModifyDate
  } cases[] = {
      {"mail with a folder", false, false, 7, 10, {L"1|4|1700000000|7", L"2|0|1000000000|2"}, {L"1|0|1000000000"}},
      {"mail without a folder", false, false, 0, 10, {L"1|4|1700000000|2", L"2|0|1000000000|2"}, {L"1|0|1000000000"}},
      {"mail to delete", false, true, 7, 10, {L"2|0|1000000000|2"}, {L"1|0|1000000000"}},
      {"calendar with a folder", true, false, 7, 10, {L"1|0|1000000000|2", L"2|0|1000000000|2"}, {L"1|4|1700000000"}},
      {"calendar to delete", true, true, 0, 10, {L"1|0|1000000000|2", L"2|0|1000000000|2"}, {}},
      {"another user's Id", false, false, 7, 11, {L"1|0|1000000000|2", L"2|0|1000000000|2"}, {L"1|0|1000000000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both tables are rebuilt for every case with Ids from 1, so Id 1 names a row in each.
    Sql("TRUNCATE MbMailSync, MbCalendarSync RESTART IDENTITY;"
        "INSERT INTO MbMailSync (UserConfigId, MessageUID, FolderId, ModifyDate) VALUES "
        "(10, 'm', 2, to_timestamp(1000000000) AT TIME ZONE 'UTC'), "
        "(10, 'n', 2, to_timestamp(1000000000) AT TIME ZONE 'UTC');"
        "INSERT INTO MbCalendarSync (UserConfigId, MessageUID, ModifyDate) VALUES "
        "(10, 'c', to_timestamp(1000000000) AT TIME ZONE 'UTC')");
    MbMailSyncItem item;
    item.Id = 1;
    item.IsCalendar = c.isCalendar;
    item.DeleteRow = c.deleteRow;
    item.FolderId = c.folderId;
    item.MessageStatus = 4;
    item.ModifyDate = kTime;
    // The last argument false writes an existing row by item.Id; true creates one, as the create
    // test shows.
    EXPECT_TRUE(database_->SetMbMailSyncItem(c.userId, &item, false));
    EXPECT_EQ(Rows(L"SELECT Id, MessageStatus, extract(epoch FROM ModifyDate)::bigint, FolderId FROM MbMailSync "
                   L"ORDER BY Id"),
              c.mail);
    EXPECT_EQ(Rows(L"SELECT Id, MessageStatus, extract(epoch FROM ModifyDate)::bigint FROM MbCalendarSync "
                   L"ORDER BY Id"),
              c.calendarRows);
  }
  EXPECT_FALSE(database_->SetMbMailSyncItem(10, nullptr, false));
}

TEST_F(MailSyncTest, AnItemReadAndWrittenBackKeepsItsModifyDate) {
  Sql("INSERT INTO MbMailSync (UserConfigId, MessageUID, FolderId, ModifyDate) VALUES "
      "(10, 'm', 2, to_timestamp(1700000000) AT TIME ZONE 'UTC')");
  MbMailSyncItem item;
  item.Id = 1;
  ASSERT_TRUE(database_->GetMbMailSyncItem(10, &item, true, false));
  // ModifyDate comes back as epoch seconds, and the write below stores the same instant, so a
  // round trip shifts no time zone.
  EXPECT_EQ(item.ModifyDate, kTime);
  item.MessageStatus = 1;
  ASSERT_TRUE(database_->SetMbMailSyncItem(10, &item, false));
  EXPECT_EQ(Scalar(L"SELECT extract(epoch FROM ModifyDate)::bigint FROM MbMailSync"), kTime);
}

TEST_F(MailSyncTest, ACreatedItemGetsItsOwnRowsIdBesideAnOlderDuplicate) {
  Sql("INSERT INTO MbMailSync (UserConfigId, MessageUID) VALUES (10, 'dup'), (11, 'other')");
  const std::int64_t before = std::time(nullptr);
  MbMailSyncItem item;
  item.MessageUID = L"dup";
  item.FolderId = 3;
  item.VexRefId = 0;
  item.ModifyDate = kOtherTime;
  item.SearchID = 8;
  item.MessageStatus = 5;  // not written: a new row starts at 0
  item.Id = 77;
  // An older row already has this user and MessageUID; the create still inserts, and replaces Id
  // 77 with the new row's identity, 3.
  ASSERT_TRUE(database_->SetMbMailSyncItem(10, &item, true));
  EXPECT_EQ(item.Id, 3);
  // MessageStatus, Filtered and DeliveryStatus are fixed at 0 and DataText is empty; CreationDate
  // takes the item's ModifyDate, both 1000000000, while LastUpdate is the time of the call,
  // checked between clock readings taken before and after.
  EXPECT_EQ(Rows(L"SELECT Id, UserConfigId, MessageUID, FolderId, MessageStatus, Filtered, VexRefId, "
                 L"DeliveryStatus, DataText, SearchID, extract(epoch FROM ModifyDate)::bigint, "
                 L"extract(epoch FROM CreationDate)::bigint FROM MbMailSync WHERE Id = 3"),
            Table{L"3|10|dup|3|0|0|0|0||8|1000000000|1000000000"});
  const std::int64_t lastUpdate = Scalar(L"SELECT extract(epoch FROM LastUpdate)::bigint FROM MbMailSync WHERE Id = 3");
  EXPECT_GE(lastUpdate, before);
  EXPECT_LE(lastUpdate, std::time(nullptr));

  // Later writes through the item land on the new row.
  item.MessageStatus = 2;
  // The update finds row 3 through the Id the create wrote back into the item.
  ASSERT_TRUE(database_->SetMbMailSyncItem(10, &item, false));
  EXPECT_EQ(Rows(L"SELECT Id, MessageStatus FROM MbMailSync ORDER BY Id"), (Table{L"1|0", L"2|0", L"3|2"}));
}

TEST_F(MailSyncTest, AMessageUidBeyondAsciiRoundTrips) {
  // Accented, CJK and emoji characters with single quotes: a value narrowed on the way would not
  // come back equal, and the quotes would break a text with the value spliced in.
  const wchar_t* const uid = L"Bo\u00EEte \U0001F600 'q' \u4E2D\u6587";
  MbMailSyncItem created;
  created.MessageUID = uid;
  ASSERT_TRUE(database_->CreateMbMailSyncItem(10, &created));
  EXPECT_EQ(database_->getCountOfGWUID(10, uid), 1);
  EXPECT_TRUE(database_->setMbMailScanFailure(10, uid, 2));
  EXPECT_EQ(database_->getFailureCount(10, uid), 2);

  MbMailSyncItem read;
  read.MessageUID = uid;
  ASSERT_TRUE(database_->GetMbMailSyncItem(10, &read, true, true));
  EXPECT_EQ(read.Id, created.Id);
  read.Id = created.Id;
  // Reading by Id with an empty MessageUID shows the stored text comes back whole, not merely that
  // a lookup by it matches.
  read.MessageUID = L"";
  ASSERT_TRUE(database_->GetMbMailSyncItem(10, &read, true, false));
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(read.MessageUID)), uid);

  // The created row has VexRefId 0, so the duplicate clear takes it and the count drops to 0.
  EXPECT_TRUE(database_->clearOutDuplicateMbMailSyncRows(10, uid));
  EXPECT_EQ(database_->getCountOfGWUID(10, uid), 0);
}

TEST_F(MailSyncTest, ACreateThatCannotInsertFailsAndLeavesTheItem) {
  MbMailSyncItem item;
  item.MessageUID = L"m";
  item.Id = 77;
  // With user 99 the insert fails, and the item keeps Id 77 instead of taking an identity.
  EXPECT_FALSE(database_->CreateMbMailSyncItem(99, &item)) << "no such user";
  EXPECT_EQ(item.Id, 77);
  EXPECT_FALSE(database_->CreateMbMailSyncItem(10, nullptr));
  // Neither failed create left a row behind.
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbMailSync"), 0);
}

}  // namespace
