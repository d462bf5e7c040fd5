// Setters of the server values from several threads at once, the getters
// beside a setter whose statement waits, and the relay list beside a
// change-history poll whose reload of it waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <string>
#include <thread>

#include "configdb/servers/server_row_for_tests.h"

namespace {

class ServerSettersThreadsTest : public ServerRowTest {
 protected:
  // Waits until `condition` holds, a minute at most; whether it held.
  template <typename Condition>
  static bool WaitFor(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
};

// Two setters of one column started together: whichever reaches the
// database last is the value both the row and the held copy end with.
TEST_F(ServerSettersThreadsTest, TwoSettersOfOneColumnLeaveTheRowAndTheHeldValueAlike) {
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::latch start(4);
    const std::string versions[2] = {"a" + std::to_string(round), "b" + std::to_string(round)};
    std::thread threads[4];
    for (int t = 0; t < 2; ++t) {
      threads[t] = std::thread([&, t] {
        start.arrive_and_wait();
        EXPECT_TRUE(db_->SetLinkStatus(round * 2 + t));
      });
      threads[t + 2] = std::thread([&, t] {
        start.arrive_and_wait();
        EXPECT_TRUE(db_->SetVexVersion(versions[t].c_str()));
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(Column(L"LinkStatus"), std::to_string(db_->GetLinkStatus()));
    char version[16] = {};
    ASSERT_TRUE(db_->GetVexVersion(version, sizeof version));
    EXPECT_EQ(Column(L"VEXVersion"), version);
  }
}

TEST_F(ServerSettersThreadsTest, GettersDoNotWaitForASetterWhoseStatementWaits) {
  // A transaction of the test's own holds the row, so the setter's UPDATE
  // waits for it.
  ado::_ConnectionPtr holder = ado::MakeConnection();
  holder->Open(_bstr_t(database().ado_connection_string().c_str()), _bstr_t(L""), _bstr_t(L""), -1);
  holder->BeginTrans();
  holder->Execute(_bstr_t(L"SELECT Id FROM ServerConfig WHERE Id = 31 FOR UPDATE"), nullptr, -1);

  std::atomic<bool> setterDone{false};
  std::thread setter([&] {
    EXPECT_TRUE(db_->SetHRT("slow"));
    setterDone = true;
  });
  EXPECT_TRUE(WaitFor([] {
    return Scalar(L"SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                  L"wait_event_type = 'Lock'") == 1;
  })) << "the setter's statement waits for the row";

  std::promise<std::string> read;
  std::thread getter([&] {
    char hrt[16] = {};
    db_->GetHRT(hrt, sizeof hrt);
    read.set_value(std::string(hrt) + "/" + std::to_string(db_->GetLinkStatus()));
  });
  std::future<std::string> answer = read.get_future();
  const bool answered = answer.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the getter waited for the setter's statement";
  EXPECT_FALSE(setterDone.load());
  holder->RollbackTrans();
  setter.join();
  getter.join();
  if (answered) {
    EXPECT_EQ(answer.get(), "hrt/2") << "the value held before the setter's";
  }
  char hrt[16] = {};
  ASSERT_TRUE(db_->GetHRT(hrt, sizeof hrt));
  EXPECT_STREQ(hrt, "slow");
  holder->Close();
}

// The poll's reload of the relay list waits for a lock on its table; a
// reader meanwhile gets the list whole, as it was before the reload.
TEST_F(ServerSettersThreadsTest, TheRelayListStaysWholeWhileAPollReloadsIt) {
  Sql("INSERT INTO ServerKwyRMap (ServerConfigId, Host, Port, Sequence) VALUES (31, 'relay-a', 3101, 1), "
      "(31, 'relay-b', 3102, 2)");
  const std::string history = "INSERT INTO ConfigHistory (ChangeType, ObjectId, ServerConfigId) VALUES (185, 0, 31)";
  Sql(history);
  char flags[8] = {};
  ASSERT_TRUE(db_->CheckDB(flags));
  KwyRList relays;
  ASSERT_TRUE(db_->Reserved312(relays));
  ASSERT_EQ(relays.size(), 2u);

  Sql(history);
  ado::_ConnectionPtr holder = ado::MakeConnection();
  holder->Open(_bstr_t(database().ado_connection_string().c_str()), _bstr_t(L""), _bstr_t(L""), -1);
  holder->BeginTrans();
  holder->Execute(_bstr_t(L"LOCK TABLE ServerKwyRMap IN ACCESS EXCLUSIVE MODE"), nullptr, -1);
  std::thread poll([&] {
    char pollFlags[8] = {};
    EXPECT_TRUE(db_->CheckDB(pollFlags));
    EXPECT_EQ(pollFlags[2], 1) << "the relay list was reloaded";
  });
  EXPECT_TRUE(WaitFor([] {
    return Scalar(L"SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                  L"wait_event_type = 'Lock'") == 1;
  })) << "the reload's statement waits for the table";

  std::future<std::size_t> read = std::async(std::launch::async, [&] {
    KwyRList during;
    db_->Reserved312(during);
    return during.size();
  });
  const bool answered = read.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the reader waited for the reload's statement";
  holder->RollbackTrans();
  poll.join();
  if (answered) {
    EXPECT_EQ(read.get(), 2u);
  }
  relays.clear();
  ASSERT_TRUE(db_->Reserved312(relays));
  EXPECT_EQ(relays.size(), 2u);
  holder->Close();
}

}  // namespace
