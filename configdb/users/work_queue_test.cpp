// The work queue and the moves of users between servers, on PostgreSQL.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "configdb/pm_database_for_tests.h"
#include "configdb/users/user_rows_for_tests.h"

namespace {

// Each test starts from empty WorkQueue, WorkDefn and ObjectDefn tables, with work definition 1
// named 'MigrateServiceName' and object kind 1 named 'UserConfig'; only rows with both ids count
// as moves below.
class WorkQueueTest : public UserRowsTest {
 protected:
  void SetUp() override {
    UserRowsTest::SetUp();
    // The base fixture may skip the test when no database is reachable, and the table setup must
    // not run then.
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("DELETE FROM WorkQueue; DELETE FROM WorkDefn; DELETE FROM ObjectDefn;"
        "INSERT INTO WorkDefn (Id, Type) VALUES (1, 'MigrateServiceName'), (2, 'Other');"
        "INSERT INTO ObjectDefn (Id, Name) VALUES (1, 'UserConfig'), (2, 'ServerConfig')");
  }
  // A move row (work 1, object kind 1) of `user` naming `server`.
  static void Move(int user, int server, int work = 1, int kind = 1) {
    // The statement is built from integers only, so nothing in it needs quoting.
    Sql("INSERT INTO WorkQueue (WorkDefnId, ObjectDefnId, ObjectId, ServerConfigId) VALUES (" + std::to_string(work) +
        ", " + std::to_string(kind) + ", " + std::to_string(user) + ", " + std::to_string(server) + ")");
  }
};

TEST_F(WorkQueueTest, ANewRowIsPendingWorkOfThisServer) {
  // The arguments are user, work definition, object kind, object id and data; the stored row is
  // checked below with the user in UserConfigId, server 1 of the opened server and status 0.
  ASSERT_TRUE(database_->AddWorkQueue(7, 2, 1, 70, L"d\u00e4ta"));
  ASSERT_TRUE(database_->AddWorkQueue(8, 1, 2, 80, L""));
  // A null data pointer is refused before any statement runs, so no row for user 9 appears.
  EXPECT_FALSE(database_->AddWorkQueue(9, 1, 2, 90, nullptr));
  // Non-ASCII data comes back as UTF-8, and an empty string stays empty rather than NULL.
  EXPECT_EQ(Text("SELECT string_agg(concat_ws('|', WorkDefnId, ObjectDefnId, ObjectId, coalesce(DataText, 'NULL'), "
                 "UserConfigId, ServerConfigId, Status), ';' ORDER BY Id) FROM WorkQueue"),
            "2|1|70|d\xC3\xA4ta|7|1|0;1|2|80||8|1|0");
  EXPECT_FALSE(database_->AddWorkQueue(9, 99, 2, 90, L"x")) << "no such work definition";
}

TEST_F(WorkQueueTest, MigratingUsersAreThoseOfThisServerWithAMoveRow) {
  Sql("INSERT INTO UserConfig (Id, ServerConfigId, AgentId) VALUES "
      "(1, 1, 4), (2, 1, 5), (3, 2, 4), (4, 1, 4), (5, 1, 4), (6, 1, 4)");
  Move(1, 1);
  Move(1, 1);  // twice: listed once
  Move(2, 1);
  Move(3, 2);  // another server's user
  Move(4, 2);  // a row naming another server
  Move(5, 1, 2);     // other work
  Move(6, 1, 1, 2);  // another kind of object
  const struct {
    int agent;
    std::set<std::int32_t> users;
  } cases[] = {{0, {1, 2}}, {4, {1}}, {5, {2}}, {6, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    DatabasePtr db = NewDatabase();
    ASSERT_TRUE(OpenServer(*db, "S1", false, c.agent));
    // The 99 shows that the result replaces the caller's set rather than adding to it.
    std::set<std::int32_t> users = {99};
    ASSERT_TRUE(db->GetMigratingUsers(users));
    EXPECT_EQ(users, c.users);
  }

  // Done: every move row of the user goes, whatever server it names;
  // other work stays.
  Move(1, 2);
  // User 1's three rows go, two naming server 1 and one naming server 2, leaving 5 of the 8 rows.
  ASSERT_TRUE(database_->RemoveMigratedUser(1));
  EXPECT_EQ(Text("SELECT count(*) FROM WorkQueue WHERE ObjectId = 1"), "0");
  EXPECT_EQ(Text("SELECT count(*) FROM WorkQueue"), "5");
  // User 5 has only a row of other work, which stays; the call still succeeds.
  ASSERT_TRUE(database_->RemoveMigratedUser(5)) << "no move rows";
  EXPECT_EQ(Text("SELECT count(*) FROM WorkQueue"), "5");
  std::set<std::int32_t> users;
  ASSERT_TRUE(database_->GetMigratingUsers(users));
  EXPECT_EQ(users, (std::set<std::int32_t>{2}));
}

TEST_F(WorkQueueTest, AFailedQueryLeavesTheCallersSet) {
  // Renaming WorkDefn makes the migrating-users query fail.
  Sql("ALTER TABLE WorkDefn RENAME TO WorkDefnGone");
  std::set<std::int32_t> users = {42};
  EXPECT_FALSE(database_->GetMigratingUsers(users));
  Sql("ALTER TABLE WorkDefnGone RENAME TO WorkDefn");
  // The set is swapped only after every row was read, so the failure leaves 42 in place.
  EXPECT_EQ(users, (std::set<std::int32_t>{42}));
}

}  // namespace
