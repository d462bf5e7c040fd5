#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "configdb/sync/polling_for_tests.h"
#include "db/test_support_for_tests.h"
#include "foundation/time_convert.h"

namespace {

using Ids = std::vector<std::int64_t>;
using Values = std::vector<std::vector<int>>;

class PollersTest : public PollingTest {
 protected:
  void Restart() {
    Sql("TRUNCATE MbMailSync, MbCalendarSync, MbPimSync, MbFolderSync, MbParm RESTART IDENTITY");
    Polling() = PollingState();
  }
};

// The four pollers of new rows, each with rows it hands out.
struct NewRowPoller {
  const char* name;
  SyncTable table;
  // An INSERT of rows it hands out: "%s" the user of row g, "%d" the count.
  const char* insert;
  bool (*poll)(PMDatabaseSQLImp&, std::list<PollItem*>&);
};

const NewRowPoller kNewRowPollers[] = {
    {"PollMbMailSyncNewMail", kMbMailSyncTable,
     "INSERT INTO MbMailSync (UserConfigId, DeliveryStatus) SELECT %s, 4 FROM generate_series(1, %d) g",
     PollInto<&PMDatabaseSQLImp::PollMbMailSyncNewMail>},
    {"PollMbCalendarSyncNewCal", kMbCalendarSyncTable,
     "INSERT INTO MbCalendarSync (UserConfigId, DeliveryStatus) SELECT %s, 8 FROM generate_series(1, %d) g",
     PollInto<&PMDatabaseSQLImp::PollMbCalendarSyncNewCal>},
    {"PollMbFolderSyncCreates", kMbFolderSyncTable,
     "INSERT INTO MbFolderSync (UserConfigId, FolderName, DeliveryStatus) "
     "SELECT %s, gen_random_uuid(), 5 FROM generate_series(1, %d) g",
     PollInto<&PMDatabaseSQLImp::PollMbFolderSyncCreates>},
    {"PollMbPimSyncNewPim", kMbPimSyncTable,
     "INSERT INTO MbPimSync (UserConfigId, DeliveryStatus) SELECT %s, 4 FROM generate_series(1, %d) g",
     PollInto<&PMDatabaseSQLImp::PollMbPimSyncNewPim>},
};

std::string Rows(const NewRowPoller& poller, const char* user, int count) {
  char text[512];
  std::snprintf(text, sizeof text, poller.insert, user, count);
  return text;
}

// Polls until a poll hands out nothing; the Ids in the order handed out.
Ids Drain(PMDatabaseSQLImp& db, const NewRowPoller& poller, int* polls) {
  Ids all;
  for (*polls = 0; *polls < 100; ++*polls) {
    PollItems items;
    EXPECT_TRUE(poller.poll(db, items.list));
    if (items.list.empty()) break;
    const Ids ids = items.Ids();
    all.insert(all.end(), ids.begin(), ids.end());
  }
  return all;
}

TEST_F(PollersTest, NewRowsOfThisServerAreHandedOutOnceInIdOrderAndNeverAnotherServers) {
  for (const NewRowPoller& poller : kNewRowPollers) {
    SCOPED_TRACE(poller.name);
    Restart();
    // 130 rows, every third of server S2's user.
    Sql(Rows(poller, "CASE g % 3 WHEN 0 THEN 20 WHEN 1 THEN 10 ELSE 11 END", 130));
    Ids mine;
    for (int id = 1; id <= 130; ++id) {
      if (id % 3 != 0) mine.push_back(id);
    }
    int polls = 0;
    EXPECT_EQ(Drain(*database_, poller, &polls), mine);
    EXPECT_EQ(polls, 3) << "40 rows a poll";
    EXPECT_EQ(Store().PeakRecordId(poller.table), mine.back());
    // A later row is handed out on its own.
    Sql(Rows(poller, "11", 1));
    PollItems later;
    ASSERT_TRUE(poller.poll(*database_, later.list));
    EXPECT_EQ(later.Ids(), Ids{131});
    EXPECT_EQ(later.Users(), std::vector<int>{11});
  }
}

// The marks are the opened server's: an object closed and opened again on
// another server starts that server's tables from the beginning, so that
// its rows below the first server's marks are handed out; opened again on
// the same server, it keeps them and hands out no row twice.
TEST_F(PollersTest, OpenedAgainOnAnotherServerThePollersStartAfreshOnItsRows) {
  for (const NewRowPoller& poller : kNewRowPollers) {
    SCOPED_TRACE(poller.name);
    Restart();
    database_->Close();
    ASSERT_TRUE(OpenServer(*database_, "S1"));
    // Rows 1 to 3 of S2's user, then 4 and 5 of S1's.
    Sql(Rows(poller, "20", 3));
    Sql(Rows(poller, "10", 2));
    int polls = 0;
    EXPECT_EQ(Drain(*database_, poller, &polls), (Ids{4, 5}));

    database_->Close();
    ASSERT_TRUE(OpenServer(*database_, "S1"));
    EXPECT_EQ(Drain(*database_, poller, &polls), Ids{}) << "the same server again";
    EXPECT_EQ(Store().PeakRecordId(poller.table), 5);

    database_->Close();
    ASSERT_TRUE(OpenServer(*database_, "S2"));
    EXPECT_EQ(Drain(*database_, poller, &polls), (Ids{1, 2, 3})) << "another server";
  }
  // The folder times too: S2's user changed its folders before S1's did.
  Restart();
  database_->Close();
  ASSERT_TRUE(OpenServer(*database_, "S1"));
  Sql("INSERT INTO MbParm (UserConfigId, FolderLM) VALUES (20, '2024-01-01'), (10, '2024-06-01')");
  std::list<int> users;
  ASSERT_TRUE(database_->PollMbMailSyncUpdates(users));
  EXPECT_EQ(users, std::list<int>{10});
  database_->Close();
  ASSERT_TRUE(OpenServer(*database_, "S2"));
  users.clear();
  ASSERT_TRUE(database_->PollMbMailSyncUpdates(users));
  EXPECT_EQ(users, std::list<int>{20});
}

TEST_F(PollersTest, NewMailAndCalendarRowsCarryTheirColumnAndTheStatusFiveFlag) {
  Sql("INSERT INTO MbMailSync (UserConfigId, DeliveryStatus) VALUES (10, 4), (10, 5), (11, 8);"
      "INSERT INTO MbCalendarSync (UserConfigId, DeliveryStatus, MeetingStatus) VALUES (10, 5, 3), (11, 4, NULL)");
  PollItems mail;
  ASSERT_TRUE(database_->PollMbMailSyncNewMail(mail.list));
  EXPECT_EQ(mail.Values(), (Values{{1, 0}, {2, 1}, {3, 0}}));
  PollItems calendar;
  ASSERT_TRUE(database_->PollMbCalendarSyncNewCal(calendar.list));
  EXPECT_EQ(calendar.Ids(), (Ids{1, 2}));
  EXPECT_EQ(calendar.Values(), (Values{{3, 1}, {0, 0}})) << "no MeetingStatus: 0";
  EXPECT_EQ(calendar.list.front()->Values[1].vt, VT_I4);
}

// Rows a poller refuses by rule are passed over for good: the mark moves
// past them, even when a whole page holds nothing else.
TEST_F(PollersTest, RefusedRowsAreSkippedAndTheMarkPassesThem) {
  LoggedLines log;
  Sql("INSERT INTO MbMailSync (UserConfigId, DeliveryStatus) SELECT 10, 0 FROM generate_series(1, 40);"
      "INSERT INTO MbMailSync (UserConfigId, DeliveryStatus) VALUES (10, NULL), (11, 16), (10, 4)");
  PollItems page;
  ASSERT_TRUE(database_->PollMbMailSyncNewMail(page.list));
  EXPECT_TRUE(page.list.empty());
  EXPECT_EQ(Store().PeakRecordId(kMbMailSyncTable), 40);
  PollItems next;
  ASSERT_TRUE(database_->PollMbMailSyncNewMail(next.list));
  EXPECT_EQ(next.Ids(), Ids{43});
  EXPECT_EQ(Store().PeakRecordId(kMbMailSyncTable), 43);
  const std::vector<CapturedLine> lines = log.Stop();
  const std::vector<CapturedLine> noStatus =
      LinesWith(lines, L"[PMDatabaseSQLImp::PollMbSyncTable] no DeliveryStatus returned for recordId=41");
  ASSERT_EQ(noStatus.size(), 1u);
  EXPECT_EQ(noStatus[0].level, 2);
  EXPECT_EQ(LinesWith(lines, L"skip over recordId=42 with DeliveryStatus=16").size(), 1u);
  EXPECT_EQ(LinesWith(lines, L"setting new peak record Id for MbMailSync, value 43").size(), 1u);

  // Folders: the types 5 to 7, a missing type and the other statuses.
  Sql("INSERT INTO MbFolderSync (UserConfigId, FolderName, FolderType, DeliveryStatus, VEXFolderID) VALUES "
      "(10, 'a', 5, 4, 1), (10, 'b', 6, 4, 1), (10, 'c', 7, 4, 1), (10, 'd', NULL, 4, 1), (10, 'e', 1, 0, 1),"
      "(10, 'f', 1, 8, 7), (11, 'g', 0, 5, NULL)");
  PollItems folders;
  ASSERT_TRUE(database_->PollMbFolderSyncCreates(folders.list));
  EXPECT_EQ(folders.Ids(), (Ids{6, 7}));
  EXPECT_EQ(folders.Values(), (Values{{7, 0}, {0, 1}}));
  EXPECT_EQ(Store().PeakRecordId(kMbFolderSyncTable), 7);

  // PIM rows: DeliveryStatus 4 alone; a page of rows without a type does
  // not hold the mark.
  Sql("INSERT INTO MbPimSync (UserConfigId, DeliveryStatus, PimType) SELECT 10, 4, NULL FROM generate_series(1, 40);"
      "INSERT INTO MbPimSync (UserConfigId, DeliveryStatus, PimType) VALUES (10, 5, 2), (11, 4, 3)");
  PollItems pimPage;
  ASSERT_TRUE(database_->PollMbPimSyncNewPim(pimPage.list));
  EXPECT_TRUE(pimPage.list.empty());
  PollItems pim;
  ASSERT_TRUE(database_->PollMbPimSyncNewPim(pim.list));
  EXPECT_EQ(pim.Ids(), Ids{42});
  EXPECT_EQ(pim.Values(), Values{{3}});
  EXPECT_EQ(Store().PeakRecordId(kMbPimSyncTable), 42);
}

// The generic poller names its table and column in its text: only plain
// identifiers that fit are taken, and nothing runs otherwise.
TEST_F(PollersTest, PollMbSyncTableTakesOnlyPlainNamesThatFit) {
  Sql("INSERT INTO MbMailSync (UserConfigId, DeliveryStatus) VALUES (10, 4)");
  const std::wstring longName(440, L'x');
  struct Case {
    const char* name;
    const wchar_t* table;
    const wchar_t* column;
    unsigned index;
    const wchar_t* logged;
  };
  const Case cases[] = {
      {"index 4", L"MbMailSync", L"Id", 4, L"table= MbMailSync, field= Id, index=4) MIN=0, MAX=4"},
      {"no table", nullptr, L"Id", 0, L"table= NULL, field= Id, index=0) MIN=0, MAX=4"},
      {"empty column", L"MbMailSync", L"", 0, L"table= MbMailSync, field= NULL, index=0"},
      {"two statements", L"MbMailSync; DELETE FROM MbMailSync --", L"Id", 0, L"field= Id, index=0"},
      {"quoted", L"\"MbMailSync\"", L"Id", 0, L"field= Id, index=0"},
      {"expression", L"MbMailSync", L"Id + 1", 0, L"field= Id + 1, index=0"},
      {"too long for the text", longName.c_str(), L"Id", 0, L"field= Id, index=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedLines log;
    PollItems items;
    EXPECT_FALSE(database_->PollMbSyncTable("Caller", c.table, c.column, c.index, items.list));
    EXPECT_TRUE(items.list.empty());
    const std::vector<CapturedLine> lines = log.Stop();
    const std::vector<CapturedLine> refused =
        LinesWith(lines, L"[PMDatabaseSQLImp::PollMbSyncTable] invalid parameters (fcn= Caller, ");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].level, 2);
    EXPECT_NE(refused[0].text.find(c.logged), std::wstring::npos)
        << std::string(refused[0].text.begin(), refused[0].text.end());
    EXPECT_EQ(Backoff().failureCount(), 0) << "no query ran";
  }
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbMailSync"), 1);
  // A table and column of the caller's own choosing.
  PollItems items;
  EXPECT_TRUE(database_->PollMbSyncTable("Caller", L"mbmailsync", L"DeliveryStatus", kMbMailSyncTable, items.list));
  EXPECT_EQ(items.Values(), (Values{{4, 0}}));
}

// The fronts reach PollMbSyncTable through the object, so that a class
// that replaces it changes them too.
TEST_F(PollersTest, TheFrontsGoThroughTheObjectsPollMbSyncTable) {
  struct Call {
    std::string caller;
    std::wstring table;
    std::wstring column;
    unsigned index;
  };
  class Replacing : public PMDatabaseSQLImp {
   public:
    bool PollMbSyncTable(const char* caller, const wchar_t* table, const wchar_t* column, unsigned index,
                         std::list<PollItem*>&) override {
      calls.push_back({caller, table, column, index});
      return true;
    }
    std::vector<Call> calls;
  };
  auto* replacing = new Replacing();
  std::list<PollItem*> out;
  replacing->PollMbMailSyncNewMail(out);
  replacing->PollMbCalendarSyncNewCal(out);
  ASSERT_EQ(replacing->calls.size(), 2u);
  EXPECT_EQ(replacing->calls[0].caller, "PMDatabaseSQLImp::PollMbMailSyncNewMail");
  EXPECT_EQ(replacing->calls[0].table, L"MbMailSync");
  EXPECT_EQ(replacing->calls[0].column, L"Id");
  EXPECT_EQ(replacing->calls[0].index, 0u);
  EXPECT_EQ(replacing->calls[1].caller, "PMDatabaseSQLImp::PollMbCalendarSyncNewCal");
  EXPECT_EQ(replacing->calls[1].table, L"MbCalendarSync");
  EXPECT_EQ(replacing->calls[1].column, L"MeetingStatus");
  EXPECT_EQ(replacing->calls[1].index, 2u);
  replacing->Release();
}

TEST_F(PollersTest, CalendarUpdatesWalkTheirWindowAPageOfTwentyAtATime) {
  // Rows 1 to 30 in DeliveryStatus 16 or 8 with Revision 0, and rows the
  // window never shows: in progress, another status, another server.
  Sql("INSERT INTO MbCalendarSync (UserConfigId, DeliveryStatus, MeetingStatus) "
      "SELECT 10, CASE WHEN g % 2 = 0 THEN 16 ELSE 8 END, g FROM generate_series(1, 30) g;"
      "INSERT INTO MbCalendarSync (UserConfigId, DeliveryStatus, Revision) VALUES (10, 16, 1), (10, 4, 0), (20, 16, "
      "0)");
  Polling().PeakRecordId[kMbCalendarSyncTable] = 40;
  struct Page {
    std::int64_t first, last;  // the Ids handed out
    std::int64_t nextStart;
  };
  const Page pages[] = {{1, 20, 21}, {21, 30, 1}, {1, 20, 21}};
  for (const Page& page : pages) {
    SCOPED_TRACE(page.first);
    PollItems items;
    ASSERT_TRUE(database_->PollMbCalendarSyncUpdates(items.list));
    Ids expected;
    for (std::int64_t id = page.first; id <= page.last; ++id) expected.push_back(id);
    EXPECT_EQ(items.Ids(), expected);
    EXPECT_EQ(items.Values().front(), (std::vector<int>{page.first % 2 == 0 ? 16 : 8, static_cast<int>(page.first)}));
    EXPECT_EQ(Polling().CalendarUpdatesWindowStart, page.nextStart);
  }
  // A full page that reaches the mark starts over too; the mark is not moved.
  Polling().PeakRecordId[kMbCalendarSyncTable] = 20;
  Polling().CalendarUpdatesWindowStart = 1;
  PollItems items;
  ASSERT_TRUE(database_->PollMbCalendarSyncUpdates(items.list));
  EXPECT_EQ(items.list.size(), 20u);
  EXPECT_EQ(Polling().CalendarUpdatesWindowStart, 1);
  EXPECT_EQ(Polling().PeakRecordId[kMbCalendarSyncTable], 20);
}

TEST_F(PollersTest, FolderUpdatesListEachUserOncePerFolderTypeBelowTheMark) {
  Sql("INSERT INTO MbFolderSync (UserConfigId, FolderName, FolderType, DeliveryStatus) VALUES "
      "(10, 'a', 1, 2), (10, 'b', 1, 2), (10, 'c', 3, 1), (10, 'd', 5, 2), (11, 'e', 1, 0), (11, 'f', 1, 4),"
      "(20, 'g', 1, 2), (11, 'h', NULL, 2), (11, 'i', 1, 2)");
  Polling().PeakRecordId[kMbFolderSyncTable] = 8;
  std::list<int> users;
  ASSERT_TRUE(database_->PollMbFolderSyncUpdates(users));
  users.sort();
  EXPECT_EQ(users, (std::list<int>{10, 10, 11}));
  EXPECT_EQ(Polling().PeakRecordId[kMbFolderSyncTable], 8);
}

// The folder time moves to the newest one handed out; a time written with
// more precision than the column keeps comes back equal to the one read,
// so the user is not listed again.
TEST_F(PollersTest, MailUpdatesListUsersWhoseFoldersChangedSinceTheLastPoll) {
  Sql("INSERT INTO MbParm (UserConfigId, FolderLM) VALUES (10, '2030-01-02 12:00:00.123456'),"
      "(11, '2030-01-01 08:00:00'), (20, '2031-01-01 00:00:00'), (11, NULL)");
  std::list<int> users;
  ASSERT_TRUE(database_->PollMbMailSyncUpdates(users));
  users.sort();
  EXPECT_EQ(users, (std::list<int>{10, 11}));
  double expected = 0;
  TimeToVariantDate(static_cast<std::int64_t>(Scalar(L"SELECT extract(epoch FROM timestamp '2030-01-02 12:00:00')")),
                    &expected);
  EXPECT_NEAR(Polling().LastFolderLM, expected, 0.124 / 86400 + 1e-9);
  EXPECT_GT(Polling().LastFolderLM, expected);

  std::list<int> again;
  ASSERT_TRUE(database_->PollMbMailSyncUpdates(again));
  EXPECT_TRUE(again.empty());
  Sql("UPDATE MbParm SET FolderLM = '2030-01-02 12:00:00.124' WHERE UserConfigId = 11");
  ASSERT_TRUE(database_->PollMbMailSyncUpdates(again));
  EXPECT_EQ(again, std::list<int>{11});
}

TEST_F(PollersTest, PimSyncReadsEveryServersUntakenRowsAboveTheGivenId) {
  Sql("INSERT INTO MbPimSync (UserConfigId, MessageUID, PimType, DeliveryStatus) VALUES "
      "(10, '', 1, 4), (20, '', 2, 5), (11, 'taken', 3, 4), (11, '', 4, 0), (11, '', NULL, 2)");
  std::map<int, PMDBInterface::WorkQueue> work;
  work.emplace(2, PMDBInterface::WorkQueue(2, 99, 9, 9));
  ASSERT_TRUE(database_->PollMbPimSync(0, work));
  ASSERT_EQ(work.size(), 3u);
  EXPECT_EQ(work[1].UserConfigId, 10);
  EXPECT_EQ(work[1].Type, 1);
  EXPECT_EQ(work[1].Status, 4);
  EXPECT_EQ(work[2].UserConfigId, 99) << "an Id already in the map keeps its item";
  EXPECT_EQ(work[5].Type, 0);
  EXPECT_EQ(work[5].Status, 2);

  LoggedLines log;
  std::map<int, PMDBInterface::WorkQueue> none;
  EXPECT_TRUE(database_->PollMbPimSync(5, none));
  EXPECT_TRUE(none.empty());
  const std::vector<CapturedLine> lines = LinesWith(log.Stop(), L"Polling Table MBPIMSync; No Entries Found (MinId 5)");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 2);
}

// A failing database slows the pollers down: each failed query is told to
// the back-off, and while it refuses nothing runs.
TEST_F(PollersTest, TheBackOffEngagesAfterFailedQueriesAndEndsAtTheFirstSuccess) {
  SetClock(Store(), 1000);
  Sql("INSERT INTO MbMailSync (UserConfigId, DeliveryStatus) VALUES (10, 4)");
  {
    Renamed gone("MbMailSync");
    PollItems items;
    EXPECT_FALSE(database_->PollMbMailSyncNewMail(items.list));
    EXPECT_EQ(Backoff().failureCount(), 1);
    EXPECT_TRUE(Backoff().CanRetry()) << "one failure: the next poll may run at once";
    LoggedLines log;
    EXPECT_FALSE(database_->PollMbMailSyncNewMail(items.list));
    EXPECT_EQ(Backoff().failureCount(), 2);
    EXPECT_FALSE(Backoff().CanRetry());
    EXPECT_EQ(Store().PeakRecordId(kMbMailSyncTable), 0);
    const std::vector<CapturedLine> lines = log.Stop();
    const std::vector<CapturedLine> failed = LinesWith(
        lines,
        L"ERROR, query failed: SELECT top 40 MbF.Id, MbF.UserConfigId, MbF.Id, MbF.DeliveryStatus AS expr FROM "
        L"ServerConfig SC INNER JOIN UserConfig UC ON SC.Id = UC.ServerConfigId INNER JOIN MbMailSync MbF ON "
        L"UC.Id = MbF.UserConfigId WHERE (SC.Id = 1 And MbF.Id > 0) ORDER BY MbF.Id");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, 4);
  }
  // While it refuses, four pollers answer true and two false, and none
  // runs its query.
  struct Refused {
    const char* name;
    bool (*poll)(PMDatabaseSQLImp&);
    bool answer;
  };
  const Refused refused[] = {
      {"PollMbMailSyncNewMail", PollOnce<&PMDatabaseSQLImp::PollMbMailSyncNewMail>, true},
      {"PollMbFolderSyncCreates", PollOnce<&PMDatabaseSQLImp::PollMbFolderSyncCreates>, true},
      {"PollMbPimSyncNewPim", PollOnce<&PMDatabaseSQLImp::PollMbPimSyncNewPim>, true},
      {"PollMbCalendarSyncUpdates", PollOnce<&PMDatabaseSQLImp::PollMbCalendarSyncUpdates>, true},
      {"PollMbFolderSyncUpdates", PollUsersOnce<&PMDatabaseSQLImp::PollMbFolderSyncUpdates>, false},
      {"PollMbMailSyncUpdates", PollUsersOnce<&PMDatabaseSQLImp::PollMbMailSyncUpdates>, false},
  };
  LoggedLines log;
  for (const Refused& poller : refused) {
    SCOPED_TRACE(poller.name);
    EXPECT_EQ(poller.poll(*database_), poller.answer);
  }
  EXPECT_EQ(Backoff().failureCount(), 2);
  EXPECT_EQ(Store().PeakRecordId(kMbMailSyncTable), 0) << "the row waits";
  const std::vector<CapturedLine> lines = log.Stop();
  EXPECT_EQ(LinesWith(lines,
                      L"[PMDatabaseSQLImp::PollMbSyncTable] backing off from db access due to "
                      L"connectivity/network problems")
                .size(),
            1u);
  // Two minutes later the poll runs, and its success clears the count.
  MoveClock(120);
  PollItems items;
  ASSERT_TRUE(database_->PollMbMailSyncNewMail(items.list));
  EXPECT_EQ(items.Ids(), Ids{1});
  EXPECT_EQ(Backoff().failureCount(), 0);
}

TEST_F(PollersTest, PimSyncFailsWithoutItsTable) {
  Renamed gone("MbPimSync");
  std::map<int, PMDBInterface::WorkQueue> work;
  EXPECT_FALSE(database_->PollMbPimSync(0, work));
  EXPECT_TRUE(work.empty());
  EXPECT_EQ(Backoff().failureCount(), 0) << "the older form has no back-off";
}

// A poll of a closed object does nothing and is no failure of the database.
TEST_F(PollersTest, AClosedObjectAnswersFalseToEveryPollAndSetUp) {
  Sql("INSERT INTO MbMailSync (UserConfigId, DeliveryStatus) VALUES (10, 4)");
  database_->Close();
  struct Operation {
    const char* name;
    bool (*run)(PMDatabaseSQLImp&);
  };
  const Operation operations[] = {
      {"PollMbMailSyncNewMail", PollOnce<&PMDatabaseSQLImp::PollMbMailSyncNewMail>},
      {"PollMbCalendarSyncNewCal", PollOnce<&PMDatabaseSQLImp::PollMbCalendarSyncNewCal>},
      {"PollMbFolderSyncCreates", PollOnce<&PMDatabaseSQLImp::PollMbFolderSyncCreates>},
      {"PollMbPimSyncNewPim", PollOnce<&PMDatabaseSQLImp::PollMbPimSyncNewPim>},
      {"PollMbCalendarSyncUpdates", PollOnce<&PMDatabaseSQLImp::PollMbCalendarSyncUpdates>},
      {"PollMbFolderSyncUpdates", PollUsersOnce<&PMDatabaseSQLImp::PollMbFolderSyncUpdates>},
      {"PollMbMailSyncUpdates", PollUsersOnce<&PMDatabaseSQLImp::PollMbMailSyncUpdates>},
      {"PollMbPimSync",
       [](PMDatabaseSQLImp& db) {
         std::map<int, PMDBInterface::WorkQueue> w;
         return db.PollMbPimSync(0, w);
       }},
      {"PollMbMailSyncMissedMail", PollOnce<&PMDatabaseSQLImp::PollMbMailSyncMissedMail>},
      {"PollMbCalendarSyncMissedMail", PollOnce<&PMDatabaseSQLImp::PollMbCalendarSyncMissedMail>},
      {"SetStartupMBSyncDeliveryStatus", [](PMDatabaseSQLImp& db) { return db.SetStartupMBSyncDeliveryStatus(); }},
      {"SetupMbSyncStatesForPolling", [](PMDatabaseSQLImp& db) { return db.SetupMbSyncStatesForPolling(10); }},
      {"SetupMbCalendarPolling", [](PMDatabaseSQLImp& db) { return db.SetupMbCalendarPolling(10); }},
  };
  for (const Operation& operation : operations) {
    SCOPED_TRACE(operation.name);
    EXPECT_FALSE(operation.run(*database_));
  }
  EXPECT_EQ(Backoff().failureCount(), 0);
  EXPECT_EQ(Polling().PeakRecordId[kMbMailSyncTable], 0);
  EXPECT_EQ(Polling().MailMissedMaxRows, 5000);
}

// The mark sees a row once its Id passes it: a row committed after a
// higher Id was handed out stays below the mark, and only the missed-mail
// scan finds it.
TEST_F(PollersTest, ARowCommittedBelowThePassedMarkIsLeftToTheMissedMailScan) {
  RetryKey key("");
  ado::_ConnectionPtr slow = ado::MakeConnection();
  slow->Open(_bstr_t(database().ado_connection_string().c_str()), _bstr_t(L""), _bstr_t(L""), -1);
  slow->BeginTrans();
  slow->Execute(_bstr_t(L"INSERT INTO MbMailSync (UserConfigId, DeliveryStatus, ModifyDate) VALUES "
                        L"(10, 4, now() AT TIME ZONE 'UTC')"),
                nullptr, -1);
  Sql("INSERT INTO MbMailSync (UserConfigId, DeliveryStatus, ModifyDate) VALUES (10, 4, now() AT TIME ZONE 'UTC')");
  PollItems first;
  ASSERT_TRUE(database_->PollMbMailSyncNewMail(first.list));
  EXPECT_EQ(first.Ids(), Ids{2});
  slow->CommitTrans();
  slow->Close();

  PollItems next;
  ASSERT_TRUE(database_->PollMbMailSyncNewMail(next.list));
  EXPECT_TRUE(next.list.empty()) << "row 1 is below the mark";
  PollItems missed;
  ASSERT_TRUE(database_->PollMbMailSyncMissedMail(missed.list));
  EXPECT_EQ(missed.Ids(), (Ids{1, 2}));
}

// A row that cannot be read stops the walk: the rows handed out before it
// stay handed out, and the mark stands after the last of them.
class PollersPoisonRowTest : public PollersTest {
 protected:
  static void SetUpTestSuite() {
    PollersTest::SetUpTestSuite();
    if (morvale::testing::PostgresConnectionString().empty()) return;
    Sql("ALTER TABLE MbMailSync ALTER COLUMN Id TYPE bigint; ALTER TABLE MbCalendarSync ALTER COLUMN Id TYPE bigint;"
        "ALTER TABLE MbFolderSync ALTER COLUMN Id TYPE bigint; ALTER TABLE MbPimSync ALTER COLUMN Id TYPE bigint");
  }
};

TEST_F(PollersPoisonRowTest, AWalkThatFailsPartWayKeepsItsItemsAndMovesTheMarkOverThem) {
  for (const NewRowPoller& poller : kNewRowPollers) {
    SCOPED_TRACE(poller.name);
    Restart();
    SetClock(Store(), 1000);
    Sql(Rows(poller, "10 + g % 2", 3));
    // An Id past 32 bits cannot be read as one.
    const std::string table = poller.table == kMbMailSyncTable       ? "MbMailSync"
                              : poller.table == kMbCalendarSyncTable ? "MbCalendarSync"
                              : poller.table == kMbFolderSyncTable   ? "MbFolderSync"
                                                                     : "MbPimSync";
    Sql("UPDATE " + table + " SET Id = 5000000000 WHERE Id = 3");
    PollItems first;
    EXPECT_FALSE(poller.poll(*database_, first.list));
    EXPECT_EQ(first.Ids(), (Ids{1, 2}));
    EXPECT_EQ(Store().PeakRecordId(poller.table), 2);
    EXPECT_EQ(Backoff().failureCount(), 1);
    PollItems second;
    EXPECT_FALSE(poller.poll(*database_, second.list));
    EXPECT_TRUE(second.list.empty()) << "rows 1 and 2 are not handed out again";
    EXPECT_EQ(Store().PeakRecordId(poller.table), 2);
  }
}

}  // namespace
