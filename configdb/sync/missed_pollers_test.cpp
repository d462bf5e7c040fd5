/*
 * Tests the two missed-item scans, of MbMailSync and MbCalendarSync, against a live database
 * through the PollingTest fixture. kMissedPollers describes each scan: its table, the text of a
 * row that waits to be handed out, the index of its mark, pointers to the members of PollingState
 * that hold its window start and row limit, and an adapter that runs it. One test body can
 * therefore run both scans. Each test writes the marks, the window and the limit straight into
 * Polling(), inserts rows, polls, and compares the Ids and values handed out. The retry key
 * decides whether anything is handed out at all.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "configdb/sync/polling_for_tests.h"
#include "db/test_support_for_tests.h"

namespace {

using Ids = std::vector<std::int64_t>;
using Values = std::vector<std::vector<int>>;

class MissedPollersTest : public PollingTest {};

// The two scans, each with the columns of a row it hands out.
struct MissedPoller {
  // Shown by SCOPED_TRACE, so a failure names the scan.
  const char* name;
  // The bare table name, spliced into the TRUNCATE and INSERT text the tests build.
  const char* table;
  // The columns and values of a waiting row, after UserConfigId.
  const char* waiting;
  // The index of the scan's entry in PollingState::PeakRecordId, the mark the scan reads up to.
  SyncTable mark;
  // Pointers to members, so that one test reads and writes the right scan's window and limit
  // through Polling().*poller.windowStart.
  std::int64_t PollingState::*windowStart;
  std::int32_t PollingState::*rowLimit;
  // The adapter that calls the scan's member on the database under test with the given list.
  bool (*poll)(PMDatabaseSQLImp&, std::list<PollItem*>&);
};

// Each waiting text holds one %d for the user; the calendar text also writes a NULL MeetingStatus
// and status 8 where the mail text writes status 4.
const MissedPoller kMissedPollers[] = {
    {"PollMbMailSyncMissedMail", "MbMailSync", "DeliveryStatus, ModifyDate) VALUES (%d, 4, now() AT TIME ZONE 'UTC')",
     kMbMailSyncTable, &PollingState::MailMissedWindowStart, &PollingState::MailMissedMaxRows,
     PollInto<&PMDatabaseSQLImp::PollMbMailSyncMissedMail>},
    {"PollMbCalendarSyncMissedMail", "MbCalendarSync",
     "DeliveryStatus, MeetingStatus, ModifyDate) VALUES (%d, 8, NULL, now() AT TIME ZONE 'UTC')", kMbCalendarSyncTable,
     &PollingState::CalendarMissedWindowStart, &PollingState::CalendarMissedMaxRows,
     PollInto<&PMDatabaseSQLImp::PollMbCalendarSyncMissedMail>},
};

// For mail and user 10 this yields INSERT INTO MbMailSync (UserConfigId, DeliveryStatus,
// ModifyDate) VALUES (10, 4, now() ...). Callers may append more tuples after a comma. snprintf
// cuts a text longer than 255 characters.
std::string Waiting(const MissedPoller& poller, int user) {
  char values[256];
  std::snprintf(values, sizeof values, poller.waiting, user);
  return std::string("INSERT INTO ") + poller.table + " (UserConfigId, " + values;
}

TEST_F(MissedPollersTest, TheRetryLimitComesFromTheConnectorsKey) {
  // Rows 1 to 5 with NumFailures 0, 2, 3, 5 and 6.
  Sql("INSERT INTO MbMailSync (UserConfigId, DeliveryStatus, ModifyDate, NumFailures) "
      "SELECT 10, 4, now() AT TIME ZONE 'UTC', n FROM unnest(ARRAY[0, 2, 3, 5, 6]) n");
  // Mark 5 puts all five rows at or below the mark, so only the retry limit decides which rows
  // come out.
  Polling().PeakRecordId[kMbMailSyncTable] = 5;
  struct Case {
    const char* name;
    // The text of the key's values; an empty string makes a key that has no value.
    const char* values;  // null: no key
    Ids handedOut;
  };
  const Case cases[] = {
      {"no key: nothing", nullptr, {}},
      {"no value: 5", "", {1, 2, 3, 4}},
      {"a value", "\"MaxFailedMessageRetry\"=dword:00000002\n", {1, 2}},
      {"a value of another type: 5", "\"MaxFailedMessageRetry\"=\"2\"\n", {1, 2, 3, 4}},
      // A DWORD past 31 bits is a limit no row reaches, never a negative one.
      {"the largest 31-bit value", "\"MaxFailedMessageRetry\"=dword:7fffffff\n", {1, 2, 3, 4, 5}},
      {"just past 31 bits", "\"MaxFailedMessageRetry\"=dword:80000000\n", {1, 2, 3, 4, 5}},
      {"the largest DWORD", "\"MaxFailedMessageRetry\"=dword:ffffffff\n", {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The key exists for one iteration only; a null pointer means the key is absent while that
    // poll runs.
    std::unique_ptr<RetryKey> key(c.values != nullptr ? new RetryKey(c.values) : nullptr);
    PollItems items;
    // Even without the key the scan succeeds; it only hands out nothing.
    ASSERT_TRUE(database_->PollMbMailSyncMissedMail(items.list));
    // Traced on NumFailures 0, 2, 3, 5 and 6: a limit of 2 keeps rows 1 and 2, and the default of
    // 5 keeps rows 1 to 4.
    EXPECT_EQ(items.Ids(), c.handedOut);
  }
  // A missing key is said once, and once more after it was back.
  LoggedLines log;
  // Absent, absent, present, absent, absent: the message comes at the first absence and at the
  // first absence after the key returned, two lines in all.
  for (bool present : {false, false, true, false, false}) {
    std::unique_ptr<RetryKey> key(present ? new RetryKey("") : nullptr);
    PollItems items;
    ASSERT_TRUE(database_->PollMbMailSyncMissedMail(items.list));
  }
  const std::vector<CapturedLine> said =
      LinesWith(log.Stop(),
                L"[PMDatabaseSQLImp::PollMbMailSyncMissedMail] no key HKEY_LOCAL_MACHINE\\Software\\Quillon\\Quorrel "
                L"Dazadevari Server\\GroupWise: no missed mail is handed out until it exists");
  ASSERT_EQ(said.size(), 2u);
  // The warning is logged at level 2.
  EXPECT_EQ(said[0].level, 2);
}

// Row 1 (user 11) and row 2 (status 5) wait. Row 3 has status 8, row 4 has Filtered set and row 5
// has no ModifyDate. Row 6 belongs to user 20, of another server, and row 7 lies above mark 6.
TEST_F(MissedPollersTest, WaitingRowsOfThisServerAtOrBelowTheMarkAreHandedOutByUser) {
  RetryKey key("");
  Sql("INSERT INTO MbMailSync (UserConfigId, DeliveryStatus, Filtered, ModifyDate) VALUES "
      "(11, 4, 0, now() AT TIME ZONE 'UTC'), (10, 5, 0, now() AT TIME ZONE 'UTC'),"
      "(10, 8, 0, now() AT TIME ZONE 'UTC'), (10, 4, 1, now() AT TIME ZONE 'UTC'), (10, 4, 0, NULL),"
      "(20, 4, 0, now() AT TIME ZONE 'UTC'), (10, 4, 0, now() AT TIME ZONE 'UTC')");
  Polling().PeakRecordId[kMbMailSyncTable] = 6;
  PollItems mail;
  ASSERT_TRUE(database_->PollMbMailSyncMissedMail(mail.list));
  // The order follows the user, 10 before 11, not the Id.
  EXPECT_EQ(mail.Ids(), (Ids{2, 1}));
  EXPECT_EQ(mail.Values(), (Values{{10, 1}, {11, 0}})) << "the user again, and the flag of status 5";

  // Row 1 (status 8) and row 2 (status 5, no MeetingStatus) wait. Row 3 has a Revision, row 4 has
  // a VexRefId, row 5 has status 16, row 6 belongs to another server and row 7 lies above the
  // mark.
  Sql("INSERT INTO MbCalendarSync (UserConfigId, DeliveryStatus, Revision, VexRefId, MeetingStatus, ModifyDate) VALUES "
      "(11, 8, 0, 0, 3, now() AT TIME ZONE 'UTC'), (10, 5, 0, 0, NULL, now() AT TIME ZONE 'UTC'),"
      "(10, 4, 1, 0, 0, now() AT TIME ZONE 'UTC'), (10, 4, 0, 7, 0, now() AT TIME ZONE 'UTC'),"
      "(10, 16, 0, 0, 0, now() AT TIME ZONE 'UTC'), (20, 4, 0, 0, 0, now() AT TIME ZONE 'UTC'),"
      "(10, 4, 0, 0, 0, now() AT TIME ZONE 'UTC')");
  Polling().PeakRecordId[kMbCalendarSyncTable] = 6;
  PollItems calendar;
  ASSERT_TRUE(database_->PollMbCalendarSyncMissedMail(calendar.list));
  EXPECT_EQ(calendar.Ids(), (Ids{2, 1}));
  EXPECT_EQ(calendar.Values(), (Values{{0, 1}, {3, 0}})) << "no MeetingStatus: 0";
}

// The look-back counts day boundaries of the server's UTC date: a row of
// the first moment of the seventh day back qualifies, one of the last
// moment of the eighth does not.
TEST_F(MissedPollersTest, TheLookBackEndsAtTheEighthDayBoundaryInUtc) {
  // A key with no value takes the default limit; without a key nothing would be handed out.
  RetryKey key("");
  for (const MissedPoller& poller : kMissedPollers) {
    SCOPED_TRACE(poller.name);
    // At most two attempts: a day boundary crossed during the first one moves the cut-off, so the
    // test runs once more.
    for (int attempt = 0;; ++attempt) {
      // RESTART IDENTITY makes the three rows Ids 1, 2 and 3 on every attempt.
      Sql(std::string("TRUNCATE ") + poller.table + " RESTART IDENTITY");
      const std::wstring today = L"SELECT extract(epoch FROM CAST(now() AT TIME ZONE 'UTC' AS date))";
      const LONGLONG before = Scalar(today);
      // Row 2 is stamped at UTC midnight seven days back, row 3 one millisecond earlier. The
      // calendar rows take an extra 0 for MeetingStatus to match its column list.
      Sql(Waiting(poller, 10) + "," + "(11, 4, " + (poller.mark == kMbCalendarSyncTable ? "0, " : "") +
          "CAST(now() AT TIME ZONE 'UTC' AS date) - 7),"
          "(11, 4, " +
          (poller.mark == kMbCalendarSyncTable ? "0, " : "") +
          "CAST(now() AT TIME ZONE 'UTC' AS date) - 7 - interval '1 millisecond')");
      // A fresh PollingState starts the window at its beginning; mark 3 covers all three rows.
      Polling() = PollingState();
      Polling().PeakRecordId[poller.mark] = 3;
      PollItems items;
      ASSERT_TRUE(poller.poll(*database_, items.list));
      // Only the first attempt may be retried; the second one asserts whatever happens.
      if (Scalar(today) != before && attempt == 0) continue;  // midnight passed: once more
      EXPECT_EQ(items.Ids(), (Ids{1, 2}));
      break;
    }
  }
}

// Eight rows, mark 7 and a limit of 3. Row 8, above the mark, is never handed out.
TEST_F(MissedPollersTest, TheWindowMovesPageByPageUpToTheMarkAndStartsOver) {
  RetryKey key("");
  for (const MissedPoller& poller : kMissedPollers) {
    SCOPED_TRACE(poller.name);
    Sql(std::string("TRUNCATE ") + poller.table + " RESTART IDENTITY");
    for (int i = 0; i < 8; ++i) Sql(Waiting(poller, 10));
    Polling() = PollingState();
    Polling().PeakRecordId[poller.mark] = 7;
    // The limit is written through the member pointer, so each scan gets its own.
    Polling().*poller.rowLimit = 3;
    struct Page {
      Ids handedOut;
      std::int64_t nextStart;
    };
    // Full pages move it; the short page at the mark starts it over.
    const Page pages[] = {{{1, 2, 3}, 4}, {{4, 5, 6}, 7}, {{7}, 1}, {{1, 2, 3}, 4}};
    for (const Page& page : pages) {
      PollItems items;
      ASSERT_TRUE(poller.poll(*database_, items.list));
      EXPECT_EQ(items.Ids(), page.handedOut);
      EXPECT_EQ(Polling().*poller.windowStart, page.nextStart);
    }
    // A full page that reaches the mark starts it over too.
    Polling().PeakRecordId[poller.mark] = 6;
    PollItems items;
    ASSERT_TRUE(poller.poll(*database_, items.list));
    EXPECT_EQ(items.Ids(), (Ids{4, 5, 6}));
    EXPECT_EQ(Polling().*poller.windowStart, 1);
    // With no row limit, one page reads everything up to the mark.
    Polling().*poller.rowLimit = 0;
    PollItems all;
    ASSERT_TRUE(poller.poll(*database_, all.list));
    EXPECT_EQ(all.Ids(), (Ids{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Polling().*poller.windowStart, 1);
  }
}

TEST_F(MissedPollersTest, AFailedScanOrARefusingBackOffLeavesTheWindowWhereItIs) {
  RetryKey key("");
  // Pins the back-off's clock, so that MoveClock below decides when it retries.
  SetClock(Store(), 1000);
  for (const MissedPoller& poller : kMissedPollers) {
    SCOPED_TRACE(poller.name);
    // A window in the middle, so that a failed scan which moved it would show.
    Polling().*poller.windowStart = 4;
    {
      // The table is renamed away only inside this block, so both scans fail.
      Renamed gone(poller.table);
      PollItems items;
      EXPECT_FALSE(poller.poll(*database_, items.list));
      EXPECT_FALSE(poller.poll(*database_, items.list));
    }
    EXPECT_EQ(Polling().*poller.windowStart, 4);
    EXPECT_FALSE(Backoff().CanRetry());
    Sql(Waiting(poller, 10));
    // Row 1, mark 1 and window 1 make a row that would be handed out if the scan ran.
    Polling().PeakRecordId[poller.mark] = 1;
    Polling().*poller.windowStart = 1;
    PollItems items;
    // While refused, the scan answers true and runs no query.
    EXPECT_TRUE(poller.poll(*database_, items.list)) << "the back-off refuses: nothing to do";
    EXPECT_TRUE(items.list.empty());
    // Two minutes on the back-off allows a retry, and the success resets its failure count.
    MoveClock(120);
    ASSERT_TRUE(poller.poll(*database_, items.list));
    EXPECT_EQ(items.Ids(), Ids{1});
    EXPECT_EQ(Backoff().failureCount(), 0);
  }
}

// The list comes back sorted by user, the items already in it included; a
// user's items keep their order.
TEST_F(MissedPollersTest, TheWholeListIsSortedByUserKeepingEachUsersOrder) {
  // Rows 1 (user 11) and 2 (user 10) are new.
  Sql("INSERT INTO MbCalendarSync (UserConfigId, DeliveryStatus, ModifyDate) VALUES "
      "(11, 4, now() AT TIME ZONE 'UTC'), (10, 4, now() AT TIME ZONE 'UTC')");
  Polling().PeakRecordId[kMbCalendarSyncTable] = 2;
  PollItems items;
  // The list already holds items of both users and a null entry. The result (null first, then 901,
  // 2, 900, 902, 1) shows a stable sort on the user, with older items ahead of new ones for each
  // user.
  items.list = {new PollItem(11, 900), new PollItem(10, 901), nullptr, new PollItem(11, 902)};
  ASSERT_TRUE(database_->PollMbCalendarSyncMissedMail(items.list));
  ASSERT_EQ(items.list.front(), nullptr);
  items.list.pop_front();
  EXPECT_EQ(items.Ids(), (Ids{901, 2, 900, 902, 1}));
  EXPECT_EQ(items.Users(), (std::vector<int>{10, 10, 11, 11, 11}));
}

}  // namespace
