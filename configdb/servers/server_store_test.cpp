// The relay list the server store holds, on PostgreSQL: the change-history
// poll reloads it, and a reload that cannot read the list keeps the one
// held.
#include <gtest/gtest.h>

#include <string>

#include "configdb/servers/server_row_for_tests.h"

namespace {

class RelayListTest : public ServerRowTest {
 protected:
  static constexpr char kRelayChanged[] =
      "INSERT INTO ConfigHistory (ChangeType, ObjectId, ServerConfigId) VALUES (185, 0, 31)";

  // The hosts of the held list, joined by ",".
  std::string Hosts() {
    KwyRList relays;
    EXPECT_TRUE(db_->Reserved312(relays));
    std::string hosts;
    for (const KwyREndpoint& relay : relays) hosts += (hosts.empty() ? "" : ",") + relay.host;
    return hosts;
  }
};

TEST_F(RelayListTest, AReloadThatCannotReadTheListKeepsTheListHeld) {
  Sql("INSERT INTO ServerKwyRMap (ServerConfigId, Host, Port, Sequence) VALUES (31, 'relay-a', 3101, 1), "
      "(31, 'relay-b', 3102, 2)");
  Sql(kRelayChanged);
  char flags[8] = {};
  ASSERT_TRUE(db_->CheckDB(flags));
  ASSERT_EQ(Hosts(), "relay-a,relay-b");

  // The list's query fails: its table is away.
  Sql("ALTER TABLE ServerKwyRMap RENAME TO ServerKwyRMapAway");
  Sql(kRelayChanged);
  char failedFlags[8] = {};
  const bool polled = db_->CheckDB(failedFlags);
  Sql("ALTER TABLE ServerKwyRMapAway RENAME TO ServerKwyRMap");
  EXPECT_TRUE(polled);
  EXPECT_EQ(Hosts(), "relay-a,relay-b") << "a failed read is no news that the server has no relays";

  // A read that works again replaces the list whole.
  Sql("UPDATE ServerKwyRMap SET Host = 'relay-c' WHERE Sequence = 2");
  Sql(kRelayChanged);
  char laterFlags[8] = {};
  EXPECT_TRUE(db_->CheckDB(laterFlags));
  EXPECT_EQ(Hosts(), "relay-a,relay-c");
}

}  // namespace
