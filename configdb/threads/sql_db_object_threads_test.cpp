// The row object (configdb/servers/sql_db_object.h) emptied from two
// threads at once.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "configdb/open_database_for_tests.h"
#include "configdb/servers/sql_db_object.h"

namespace {

class SQLDBObjectThreadsTest : public OpenDatabaseTest {
 protected:
  // Creates the table once per suite, and only when a Postgres connection string is set.
  static void SetUpTestSuite() {
    OpenDatabaseTest::SetUpTestSuite();
    if (morvale::testing::PostgresConnectionString().empty()) return;
    Sql("CREATE TABLE RowObjectThreads (Name varchar(64), Counter integer)");
  }
};

// The pool use the object took goes back once, whichever Clear gives it.
TEST_F(SQLDBObjectThreadsTest, TwoClearsAtOnceGiveThePoolUseBackOnce) {
  DatabasePtr owner = NewDatabase();
  const std::vector<SQLDBValue> columns = {SQLDBValue("Counter", SQLDBValue::kInteger)};
  std::vector<SQLDBValue> keys = {SQLDBValue("Name", SQLDBValue::kString)};
  keys[0].SetString("cleared");
  // The pool's use count before any row exists; each round must come back to it.
  const LONG uses = PoolUses();
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    SQLDBObject row;
    row.SetDatabase(&PMDatabaseSQLImpTestAccess::Core(*owner));
    ASSERT_TRUE(row.Initialize("RowObjectThreads", &columns, &keys, connectionString_, 5));
    // Initialize takes one pool use, held until a Clear gives it back.
    ASSERT_EQ(PoolUses(), uses + 1);
    // Both threads block on the latch so that their Clear calls start together; forty rounds raise
    // the chance that they overlap.
    std::latch start(2);
    std::thread threads[2];
    for (std::thread& thread : threads) {
      thread = std::thread([&] {
        start.arrive_and_wait();
        // Each Clear must answer true, even the one that finds the use already given back.
        EXPECT_TRUE(row.Clear());
      });
    }
    for (std::thread& thread : threads) thread.join();
    // Exactly one give-back: uses + 1 must drop to uses, never to uses - 1.
    ASSERT_EQ(PoolUses(), uses);
  }
}

}  // namespace
