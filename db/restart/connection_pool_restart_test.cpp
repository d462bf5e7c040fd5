// The pool across a restart of the PostgreSQL server: eight threads borrow,
// run a statement and give back in a loop while the cluster is stopped and
// started again. Every failure must be a logged null or false, the pool
// must come back, no semaphore count may be lost, and nothing may crash.
//
// It restarts the cluster that every other test uses, so ctest runs it
// alone (RUN_SERIAL, db/CMakeLists.txt). It needs scripts/test's
// MORVALE_TEST_PG_SCRIPT and MORVALE_TEST_PG_CLUSTER.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection_pool.h"
#include "db/test_support_for_tests.h"
#include "platform/com/apartment.h"
#include "platform/win32/sync.h"
#include "testing/postgres.h"
#include "testing/registry_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr unsigned kPoolSize = 4;
constexpr long kMaxIterations = 200000;  // per thread
constexpr auto kDeadline = std::chrono::seconds(120);

struct Counts {
  std::atomic<long> borrowed{0};
  std::atomic<long> nullBorrows{0};
  std::atomic<long> statementFailures{0};
  std::atomic<long> statements{0};
};

class ConnectionPoolRestartTest : public ComDatabaseTest {
 protected:
  void SetUp() override {
    ComDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const char* script = std::getenv("MORVALE_TEST_PG_SCRIPT");
    const char* cluster = std::getenv("MORVALE_TEST_PG_CLUSTER");
    if (script == nullptr || cluster == nullptr) {
      if (morvale::testing::InContinuousIntegration()) FAIL() << "scripts/test names no cluster to restart";
      GTEST_SKIP() << "MORVALE_TEST_PG_SCRIPT / MORVALE_TEST_PG_CLUSTER not set; run scripts/test";
    }
    restart_ = std::string("\"") + script + "\" restart \"" + cluster + "\" >/dev/null";
    registry_.WriteRoot("HKLM",
                        "[HKEY_LOCAL_MACHINE\\Software\\Quillon\\Quorrel Dazadevari Server\\Database]\n"
                        "\"ConnectionTimeOut\"=dword:00000005\n"
                        "\"ConnectionReInitializeTimeOut\"=dword:00000005\n"
                        "\"ConnectionWaitAbandonTime\"=dword:0000000a\n"
                        "\"ConnectionPoolInitializeRetryDelaySecs\"=dword:00000001\n");
    pool_ = std::make_unique<ConnectionPool>();
  }
  void TearDown() override {
    pool_.reset();
    ComDatabaseTest::TearDown();
  }

  // One borrower: borrow, run a statement, give back; after a failure,
  // what the configuration database does: validate, else re-initialise.
  void Borrow(Counts* counts, const std::atomic<bool>* stop) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const Clock::time_point end = Clock::now() + kDeadline;
    for (long i = 0; i < kMaxIterations && !stop->load() && Clock::now() < end; ++i) {
      ConnectionItem* item = pool_->GetConnection();
      if (item == nullptr) {
        counts->nullBorrows.fetch_add(1);
        if (!pool_->IsUp()) pool_->ReInitializePool();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      counts->borrowed.fetch_add(1);
      bool ok = true;
      try {
        ado::_CommandPtr command = item->GetCommand();
        command->PutCommandText(_bstr_t(L"SELECT 1"));
        command->PutCommandType(ado::adCmdText);
        command->Execute(nullptr, nullptr, ado::adExecuteNoRecords);
        counts->statements.fetch_add(1);
      } catch (const _com_error&) {
        ok = false;
        counts->statementFailures.fetch_add(1);
      }
      pool_->ReleaseConnection(item);
      if (!ok && !pool_->ValidatePool()) pool_->ReInitializePool();
    }
    CoUninitialize();
  }

  morvale::testing::ScopedRegistryDirectory registry_;
  std::unique_ptr<ConnectionPool> pool_;
  std::string restart_;
};

TEST_F(ConnectionPoolRestartTest, BorrowersSurviveAServerRestart) {
  const std::wstring& ado = database().ado_connection_string();
  const std::wstring target = ado;
  LoggedLines log(2);
  ASSERT_TRUE(pool_->InitializePool(kPoolSize, target, 0, false, true));

  Counts counts;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&] { Borrow(&counts, &stop); });

  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long before = counts.statements.load();
  EXPECT_EQ(std::system(restart_.c_str()), 0) << restart_;
  const long atRestart = counts.statements.load();
  // Borrowers carry on until statements run again (or the deadline).
  const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
  while (counts.statements.load() < atRestart + 200 && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();

  EXPECT_GT(before, 0);
  EXPECT_GE(counts.statements.load(), atRestart + 200) << "statements stopped after the restart";

  // The pool is back (a dead session may still be served once from the
  // ADO layer's idle cache: validate and re-initialise a few times).
  bool back = false;
  for (int i = 0; i < 10 && !back; ++i) back = pool_->ValidatePool() || pool_->ReInitializePool();
  EXPECT_TRUE(back);

  // No semaphore count was lost: pool-size borrows succeed at once.
  const Clock::time_point start = Clock::now();
  std::vector<ConnectionItem*> items;
  for (unsigned i = 0; i < kPoolSize; ++i) {
    ConnectionItem* item = pool_->GetConnection();
    EXPECT_NE(item, nullptr);
    if (item != nullptr) items.push_back(item);
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  for (ConnectionItem* item : items) pool_->ReleaseConnection(item);

  const std::vector<CapturedLine> lines = log.Stop();
  // Every null borrow was logged by the pool (at level 2 or, throttled, 6;
  // this capture keeps level 2 and below, so at least one).
  if (counts.nullBorrows.load() > 0) {
    EXPECT_FALSE(LinesWith(lines, L"ConnectionPool::GetConnection()").empty());
  }
  const std::size_t from = ado.find(L"pwd=\"") + 5;
  const std::wstring password = ado.substr(from, ado.rfind(L'"') - from);
  if (!password.empty()) {
    EXPECT_TRUE(LinesWith(lines, password).empty());
  }
  std::printf("borrowed %ld, null borrows %ld, statements %ld, failed statements %ld\n", counts.borrowed.load(),
              counts.nullBorrows.load(), counts.statements.load(), counts.statementFailures.load());
}

// A borrower that never re-initialises the pool itself, as the utility's
// path: the borrows after a restart are served again, because a borrow
// that finds the pool taken down by a failed connect brings it back.
TEST_F(ConnectionPoolRestartTest, ABorrowBringsBackAPoolThatARestartTookDown) {
  ASSERT_TRUE(pool_->InitializePool(kPoolSize, database().ado_connection_string(), 0, false, true));
  // A borrow fails only when its connect meets the server's short absence
  // (a cached session hides it): restart until one did.
  bool sawDown = false;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (int attempt = 0; attempt < 25 && !sawDown; ++attempt) {
    std::atomic<bool> restarted{false};
    int restartResult = -1;
    std::thread restart([&] {
      restartResult = std::system(restart_.c_str());
      restarted = true;
    });
    while (!restarted.load()) {
      pool_->ReleaseConnection(pool_->GetConnection());
      sawDown = sawDown || !pool_->IsUp();
    }
    restart.join();
    ASSERT_EQ(restartResult, 0) << restart_;
  }
  ASSERT_TRUE(sawDown) << "no borrow met the restart";

  // The first borrows may meet a dead session of the ADO layer's idle
  // cache; a statement must run again well within the deadline.
  bool ran = false;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
  while (!ran && Clock::now() < end) {
    ConnectionItem* item = pool_->GetConnection();
    if (item == nullptr) continue;
    try {
      ado::_CommandPtr command = item->GetCommand();
      command->PutCommandText(_bstr_t(L"SELECT 1"));
      command->PutCommandType(ado::adCmdText);
      command->Execute(nullptr, nullptr, ado::adExecuteNoRecords);
      ran = true;
    } catch (const _com_error&) {
    }
    pool_->ReleaseConnection(item);
  }
  CoUninitialize();
  EXPECT_TRUE(ran) << (sawDown ? "the pool went down and stayed down" : "no statement ran");
  EXPECT_TRUE(pool_->IsUp());
}

}  // namespace
