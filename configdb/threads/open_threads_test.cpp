// Open beside the change-history poll: a poll that meets an object being
// opened again waits for the open, so it sees the object closed or whole.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>

#include "configdb/open_database_for_tests.h"

namespace {

class OpenThreadsTest : public OpenDatabaseTest {
 protected:
  static void SetUpTestSuite() {
    OpenDatabaseTest::SetUpTestSuite();
    if (morvale::testing::PostgresConnectionString().empty()) return;
    Sql("INSERT INTO ServerConfig (Id, ServiceName) VALUES (61, 'S61')");
  }
};

// Users written while the object is closed come before the history the
// reopened object starts from: a poll beside the reopen caches none of them,
// whether it ran before the open or after it.
TEST_F(OpenThreadsTest, APollBesideAReopenSeesTheObjectClosedOrWhole) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    DatabasePtr db = NewDatabase();
    ASSERT_TRUE(OpenServer(*db, "S61"));
    db->Close();
    const std::string range = std::to_string(300 + round * 10) + ", " + std::to_string(309 + round * 10);
    Sql("INSERT INTO UserConfig (Id, ServerConfigId, DisplayName) SELECT n, 61, 'U' || n FROM generate_series(" +
        range + ") AS n;"
        "INSERT INTO ConfigHistory (ChangeType, ObjectId, ServerConfigId, Operation) SELECT 200, n, 61, 'U' FROM "
        "generate_series(" + range + ") AS n");
    std::latch start(2);
    std::thread poll([&] {
      char flags[8] = {};
      start.arrive_and_wait();
      db->CheckDB(flags);
    });
    start.arrive_and_wait();
    const bool opened = OpenServer(*db, "S61");
    poll.join();
    EXPECT_TRUE(opened);
    EXPECT_EQ(UserStoreTestAccess::CachedUsers(UserStoreOf(*db)), 0u);
    char flags[8] = {};
    EXPECT_TRUE(db->CheckDB(flags));
    EXPECT_EQ(UserStoreTestAccess::CachedUsers(UserStoreOf(*db)), 0u) << "nothing new since the open";
  }
}

}  // namespace
