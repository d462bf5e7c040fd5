// The PostgreSQL fixture of the synchronisation tests: a fresh database per
// suite (configdb/open_database_for_tests.h) with two servers, S1 (Id 1)
// and S2 (Id 2), users 10 and 11 of S1 and user 20 of S2, and the database
// object opened on S1 without its users. Each test starts with the sync
// tables empty and their identities restarted, so the first row a test
// inserts into a table gets Id 1.
//
//   class MyTest : public SyncRowsTest {};
//   TEST_F(MyTest, X) {
//     Sql("INSERT INTO MbMailSync (UserConfigId, MessageUID) VALUES (10, 'a')");
//     ... database_->GetMbMailSyncItem(10, &item, true, true) ...
//     EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbMailSync WHERE UserConfigId = 10"), 1);
//   }
//
// One test thread drives the fixture; suites run one after another.
#pragma once

#include "configdb/open_database_for_tests.h"
#include "configdb/sync/sync_store_for_tests.h"

class SyncRowsTest : public OpenDatabaseTest {
 protected:
  void SetUp() override {
    OpenDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("TRUNCATE MbMailSync, MbCalendarSync, MbPimSync, MbFolderSync, MbParm, MbConnectorGlobals RESTART IDENTITY;"
        "INSERT INTO ServerConfig (Id, ServiceName) VALUES (1, 'S1'), (2, 'S2') ON CONFLICT DO NOTHING;"
        "INSERT INTO UserConfig (Id, ServerConfigId) VALUES (10, 1), (11, 1), (20, 2) ON CONFLICT DO NOTHING");
    database_ = NewDatabase();
    ASSERT_TRUE(OpenServer(*database_, "S1"));
  }

  SyncStore& Store() { return SyncStoreOf(*database_); }
  PollingState& Polling() { return SyncStoreTestAccess::Polling(Store()); }
  QueryCore& Core() { return PMDatabaseSQLImpTestAccess::Core(*database_); }

  DatabasePtr database_;
};
