/*
 * Checks the polling set-up of the sync store against a live database. It covers the start-up
 * reset of delivery states, the mail and calendar marks, row limits and folder time, and what
 * happens on a failed query or while the back-off refuses. Users 10 and 11 are this server's and
 * user 20 another server's, as the expected rows show. Renamed makes a statement fail, and
 * SetClock with two failures makes the back-off refuse.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "configdb/sync/polling_for_tests.h"
#include "foundation/time_convert.h"

namespace {

class PollingSetupTest : public PollingTest {
 protected:
  void SetUp() override {
    PollingTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Cleared so that the UserStats counts below see only the rows each test inserts.
    Sql("TRUNCATE UserStats");
  }
  // The OLE date of the database's UTC time now.
  static double DatabaseUtcNow() {
    double date = 0;
    // Read from the database clock rather than the process clock, since LastFolderLM comes from a
    // database query.
    TimeToVariantDate(Scalar(L"SELECT CAST(extract(epoch FROM now()) AS bigint)"), &date);
    return date;
  }
};

TEST_F(PollingSetupTest, StartUpResetsThisServersRowsInProgressOrHeldByAFilter) {
  Sql("INSERT INTO MbCalendarSync (UserConfigId, Revision) VALUES (10, 1), (20, 1), (11, 2);"
      "INSERT INTO MbMailSync (UserConfigId, DeliveryStatus, Filtered) VALUES "
      "(10, 8, 4), (10, 5, 3), (10, 0, 2), (20, 8, 4), (11, 8, 1)");
  ASSERT_TRUE(database_->SetStartupMBSyncDeliveryStatus());
  // User 10's calendar row drops to Revision 0, while user 20's and user 11's rows keep theirs.
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbCalendarSync WHERE (Id, Revision) IN ((1, 0), (2, 1), (3, 2))"), 3);
  // Row 1 goes from status 8 to 4 and loses Filtered 4, row 5 only loses Filtered, delivered row 3
  // keeps Filtered 2, and user 20's row 4 is untouched.
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbMailSync WHERE (Id, DeliveryStatus, Filtered) IN "
                   L"((1, 4, 0), (2, 5, 0), (3, 0, 2), (4, 8, 4), (5, 8, 0))"),
            5);

  // A statement that fails makes the answer false; the others run all the same.
  Sql("INSERT INTO MbMailSync (UserConfigId, DeliveryStatus, Filtered) VALUES (10, 8, 4)");
  {
    Renamed gone("MbCalendarSync");
    EXPECT_FALSE(database_->SetStartupMBSyncDeliveryStatus());
  }
  // Row 6 still went from 8 to 4, so the mail statements ran after the calendar one failed.
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbMailSync WHERE Id = 6 AND DeliveryStatus = 4 AND Filtered = 0"), 1);
}

TEST_F(PollingSetupTest, MailSetUpTakesThisServersMarkSetsStaleRowsAsideAndClearsLastContacts) {
  Sql("INSERT INTO MbMailSync (UserConfigId, VexRefId, DeliveryStatus, LastUpdate) VALUES "
      "(10, 5, 5, now() - interval '8 days'), (11, 0, 0, now() - interval '8 days'),"
      "(11, 9, 64, now() - interval '8 days'), (20, 7, 5, now() - interval '8 days'),"
      "(10, 0, 4, now() - interval '6 days'), (10, 0, 4, NULL);"
      "INSERT INTO UserStats (UserConfigId, LastContactTime) VALUES (10, now()), (11, now()), (20, now()), (11, NULL)");
  ASSERT_TRUE(database_->SetupMbSyncStatesForPolling(250));
  // VexRefId is non-zero on rows 1, 3 and 4; row 4 belongs to user 20, so this server's largest is
  // 3.
  EXPECT_EQ(Polling().PeakRecordId[kMbMailSyncTable], 3) << "not server S2's row 4";
  EXPECT_EQ(Polling().MailMissedMaxRows, 250);
  // An OLE date counts in days, so 60.0 / 86400 allows one minute.
  EXPECT_NEAR(Polling().LastFolderLM, DatabaseUtcNow(), 60.0 / 86400);
  // Rows not updated for 7 days are set aside, unless delivered (0) or set
  // aside already.
  EXPECT_EQ(
      Scalar(L"SELECT (string_agg(DeliveryStatus::text, ',' ORDER BY Id) = '64,0,64,5,4,4')::int FROM MbMailSync"), 1);
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM UserStats WHERE LastContactTime IS NOT NULL"), 1);
  EXPECT_EQ(Scalar(L"SELECT UserConfigId FROM UserStats WHERE LastContactTime IS NOT NULL"), 20);

  // A shorter look-back reaches newer rows; no known row gives the mark 0.
  ASSERT_TRUE(database_->SetPollingLookbackDays(5));
  Sql("UPDATE MbMailSync SET VexRefId = 0");
  ASSERT_TRUE(database_->SetupMbSyncStatesForPolling(250));
  EXPECT_EQ(Polling().PeakRecordId[kMbMailSyncTable], 0);
  // At six days old, row 5 is now past the five-day look-back.
  EXPECT_EQ(Scalar(L"SELECT DeliveryStatus FROM MbMailSync WHERE Id = 5"), 64);
}

TEST_F(PollingSetupTest, CalendarSetUpTakesTheMarkFromThisServersRowsThatWaitForNothingNew) {
  ASSERT_TRUE(database_->SetupMbCalendarPolling(77));
  EXPECT_EQ(Polling().PeakRecordId[kMbCalendarSyncTable], 0) << "no rows";
  EXPECT_EQ(Polling().CalendarMissedMaxRows, 77);
  // Rows new to the device (status 4 or 5, Revision 0, VexRefId 0) are
  // above the mark; so are other servers' rows.
  Sql("INSERT INTO MbCalendarSync (UserConfigId, DeliveryStatus, Revision, VexRefId) VALUES "
      "(10, 4, 0, 0), (10, 8, 0, 0), (11, 5, 1, 0), (10, 4, 0, 3), (10, 5, 0, 0), (20, 8, 0, 0)");
  ASSERT_TRUE(database_->SetupMbCalendarPolling(77));
  // Rows 1 and 5 are new and row 6 is user 20's; of rows 2, 3 and 4, the largest Id is 4.
  EXPECT_EQ(Polling().PeakRecordId[kMbCalendarSyncTable], 4);
}

// When the mark's query fails, the mark stays: a mark taken from every
// server's rows would pass this server's rows below it for good.
TEST_F(PollingSetupTest, AFailedMarkQueryKeepsTheMark) {
  Sql("INSERT INTO MbMailSync (UserConfigId, VexRefId) VALUES (10, 1), (20, 1);"
      "INSERT INTO MbCalendarSync (UserConfigId, DeliveryStatus) VALUES (10, 8), (20, 8);"
      "INSERT INTO UserStats (UserConfigId, LastContactTime) VALUES (10, now())");
  Polling().PeakRecordId[kMbMailSyncTable] = 1;
  Polling().PeakRecordId[kMbCalendarSyncTable] = 1;
  {
    Renamed gone("MbMailSync", "VexRefId");
    // Without the column the mark query fails, which is counted once by the back-off; the clearing
    // of last contacts still runs.
    EXPECT_FALSE(database_->SetupMbSyncStatesForPolling(10));
  }
  EXPECT_EQ(Polling().PeakRecordId[kMbMailSyncTable], 1);
  EXPECT_EQ(Backoff().failureCount(), 1);
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM UserStats WHERE LastContactTime IS NOT NULL"), 0);
  {
    Renamed gone("MbCalendarSync", "Revision");
    EXPECT_FALSE(database_->SetupMbCalendarPolling(10));
  }
  EXPECT_EQ(Polling().PeakRecordId[kMbCalendarSyncTable], 1);
  EXPECT_EQ(Backoff().failureCount(), 2);
}

TEST_F(PollingSetupTest, WhileTheBackOffRefusesSetUpKeepsItsMarksButStoresTheLimitsAndRunsItsUpdates) {
  Sql("INSERT INTO MbMailSync (UserConfigId, VexRefId, DeliveryStatus, LastUpdate) VALUES "
      "(10, 1, 5, now() - interval '8 days');"
      "INSERT INTO MbCalendarSync (UserConfigId, DeliveryStatus) VALUES (10, 8);"
      "INSERT INTO UserStats (UserConfigId, LastContactTime) VALUES (10, now())");
  SetClock(Store(), 1000);
  Backoff().RecordResult(true);
  Backoff().RecordResult(true);
  // Two recorded failures on a clock that stands at 1000 leave the back-off refusing.
  ASSERT_FALSE(Backoff().CanRetry());
  Polling().LastFolderLM = 1.5;

  EXPECT_FALSE(database_->SetupMbCalendarPolling(12));
  EXPECT_EQ(Polling().CalendarMissedMaxRows, 12);
  EXPECT_EQ(Polling().PeakRecordId[kMbCalendarSyncTable], 0);

  EXPECT_FALSE(database_->SetupMbSyncStatesForPolling(13));
  EXPECT_EQ(Polling().MailMissedMaxRows, 13);
  EXPECT_EQ(Polling().PeakRecordId[kMbMailSyncTable], 0);
  EXPECT_EQ(Polling().LastFolderLM, 1.5);
  EXPECT_EQ(Scalar(L"SELECT DeliveryStatus FROM MbMailSync"), 64);
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM UserStats WHERE LastContactTime IS NOT NULL"), 0);
  // Unchanged, since the mark queries never ran to report to the back-off.
  EXPECT_EQ(Backoff().failureCount(), 2);
}

}  // namespace
