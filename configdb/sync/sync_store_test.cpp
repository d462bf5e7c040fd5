/*
 * Tests the store's life cycle and settings through database objects on the fixture's servers. It
 * checks a new object's default polling state with its store closed, and that Open gives the
 * server id while Close shuts polls. A failed re-open must leave the store closed with its marks
 * kept. It also covers the look-back's refusal of negative counts and the back-off running on a
 * clock the test controls.
 */
#include "configdb/sync/sync_store.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "configdb/sync/polling_for_tests.h"

namespace {

// The clock handed to the back-off: the test moves it by hand, so elapsed time does not depend on
// the wall clock.
std::int64_t fakeSeconds = 0;
std::int64_t FakeSeconds() { return fakeSeconds; }

class SyncStoreTest : public SyncRowsTest {};

TEST_F(SyncStoreTest, ANewObjectStartsWithThePollersMarksAndIsClosedToPolls) {
  // A fresh, never-opened object, so its store shows the construction defaults rather than the
  // fixture's opened state.
  DatabasePtr fresh = NewDatabase();
  SyncStore& store = SyncStoreOf(*fresh);
  const PollingState& state = SyncStoreTestAccess::Polling(store);
  for (unsigned table = 0; table < kSyncTableCount; ++table) EXPECT_EQ(state.PeakRecordId[table], 0);
  EXPECT_EQ(state.LastFolderLM, 0.0);
  EXPECT_EQ(state.MailMissedMaxRows, 5000);
  EXPECT_EQ(state.CalendarMissedMaxRows, 5000);
  EXPECT_EQ(state.MailMissedWindowStart, 1);
  EXPECT_EQ(state.CalendarMissedWindowStart, 1);
  EXPECT_EQ(state.CalendarUpdatesWindowStart, 1);
  EXPECT_EQ(state.PollingLookbackDays, 7);
  EXPECT_TRUE(SyncStoreTestAccess::Backoff(store).CanRetry());
  EXPECT_FALSE(SyncStoreTestAccess::IsOpen(store));
  EXPECT_EQ(store.ServerConfigId(), 0);
}

TEST_F(SyncStoreTest, OpenGivesTheStoreItsServerAndCloseShutsItToPolls) {
  EXPECT_TRUE(SyncStoreTestAccess::IsOpen(Store()));
  EXPECT_EQ(Store().ServerConfigId(), 1);

  DatabasePtr second = NewDatabase();
  ASSERT_TRUE(OpenServer(*second, "S2"));
  EXPECT_TRUE(SyncStoreTestAccess::IsOpen(SyncStoreOf(*second)));
  EXPECT_EQ(SyncStoreOf(*second).ServerConfigId(), 2);
  second->Close();
  EXPECT_FALSE(SyncStoreTestAccess::IsOpen(SyncStoreOf(*second)));

  // S9 has no ServerConfig row in the fixture, so the open cannot succeed.
  DatabasePtr unknown = NewDatabase();
  EXPECT_FALSE(OpenServer(*unknown, "S9"));
  EXPECT_FALSE(SyncStoreTestAccess::IsOpen(SyncStoreOf(*unknown))) << "a failed Open leaves it closed";
}

// An object opened again that fails to open answers no poll, whatever
// step of the open failed: its earlier server's rows are not handed out
// in the meantime. Opened again on that server, it goes on where it was.
TEST_F(SyncStoreTest, AnObjectWhoseOpenAgainFailsIsClosedToPolls) {
  Sql("INSERT INTO MbMailSync (UserConfigId, DeliveryStatus) VALUES (10, 4), (11, 4)");
  {
    PollItems first;
    // Hands out rows 1 and 2 of users 10 and 11 and leaves the mail peak at 2. The next insert
    // then gets Id 3.
    ASSERT_TRUE(database_->PollMbMailSyncNewMail(first.list));
    ASSERT_EQ(first.Ids(), (std::vector<std::int64_t>{1, 2}));
  }
  Sql("INSERT INTO MbMailSync (UserConfigId, DeliveryStatus) VALUES (10, 4)");
  const struct {
    const char* label;
    const char* server;
  } failures[] = {{"unknown server", "S9"}, {"no server name", nullptr}};
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.label);
    EXPECT_FALSE(OpenServer(*database_, failure.server));
    EXPECT_FALSE(SyncStoreTestAccess::IsOpen(Store()));
    PollItems items;
    // While closed, the poll answers false and appends nothing, and the peak stays at 2 although
    // row 3 is waiting.
    EXPECT_FALSE(database_->PollMbMailSyncNewMail(items.list));
    EXPECT_TRUE(items.list.empty());
    EXPECT_EQ(Store().PeakRecordId(kMbMailSyncTable), 2);
  }
  // Reopened on the same server, the store keeps its marks, so only row 3 is handed out.
  ASSERT_TRUE(OpenServer(*database_, "S1"));
  PollItems items;
  EXPECT_TRUE(database_->PollMbMailSyncNewMail(items.list));
  EXPECT_EQ(items.Ids(), (std::vector<std::int64_t>{3}));
}

TEST_F(SyncStoreTest, TheLookBackAndThePeaksAreTheStoresOwn) {
  EXPECT_TRUE(database_->SetPollingLookbackDays(3));
  EXPECT_EQ(Polling().PollingLookbackDays, 3);
  // A negative count would put the cut-off of the next set-up in the
  // future and set every mail row aside: refused, the look-back kept.
  for (int days : {-1, INT_MIN}) {
    SCOPED_TRACE(days);
    EXPECT_FALSE(database_->SetPollingLookbackDays(days));
    EXPECT_EQ(Polling().PollingLookbackDays, 3);
  }
  EXPECT_TRUE(database_->SetPollingLookbackDays(0));
  EXPECT_EQ(Polling().PollingLookbackDays, 0);

  // A mark above 32 bits checks that PeakRecordId returns the full 64-bit value.
  Polling().PeakRecordId[kMbMailSyncTable] = 0x1'0000'0040;
  Polling().PeakRecordId[kMbCalendarSyncTable] = 9;
  EXPECT_EQ(Store().PeakRecordId(kMbMailSyncTable), 0x1'0000'0040);
  EXPECT_EQ(Store().PeakRecordId(kMbCalendarSyncTable), 9);
}

TEST_F(SyncStoreTest, TheBackOffRunsOnTheClockATestGives) {
  fakeSeconds = 5000;
  SyncStoreTestAccess::SetBackoffClock(Store(), &FakeSeconds);
  DBBackoff& backoff = SyncStoreTestAccess::Backoff(Store());
  // After two RecordResult(true) calls at second 5000 the back-off refuses, and 120 seconds later
  // it allows a retry again.
  backoff.RecordResult(true);
  backoff.RecordResult(true);
  EXPECT_FALSE(backoff.CanRetry());
  fakeSeconds += 120;
  EXPECT_TRUE(backoff.CanRetry());
}

}  // namespace
