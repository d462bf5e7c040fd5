// The pool across restarts of a PostgreSQL server of the test's own
// (own_cluster_for_tests.h): borrowers on several threads that validate
// and re-initialise as a host does, and a walk of operations on one thread
// that never does, as the utility's. Only the operations under way when
// the server goes may fail.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/restart/own_cluster_for_tests.h"
#include "db/test_support_for_tests.h"
#include "platform/win32/sync.h"

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr unsigned kPoolSize = 4;
constexpr long kMaxIterations = 200000;  // per thread
constexpr auto kDeadline = std::chrono::seconds(120);

// Short connects, and re-initialisations that keep trying, a second apart,
// for as long as a restart on a loaded machine may take.
constexpr char kSettings[] =
    "\"ConnectionTimeOut\"=dword:00000005\n"
    "\"ConnectionReInitializeTimeOut\"=dword:00000005\n"
    "\"ConnectionWaitAbandonTime\"=dword:0000003c\n"
    "\"ConnectionPoolInitializeAttemptCount\"=dword:0000003c\n"
    "\"ConnectionPoolInitializeRetryDelaySecs\"=dword:00000001\n"
    "\"ConnectionPoolInitializeTimeOutSecs\"=dword:0000003c\n";

struct Counts {
  std::atomic<long> borrowed{0};
  std::atomic<long> nullBorrows{0};
  std::atomic<long> statementFailures{0};
  std::atomic<long> statements{0};
};

class ConnectionPoolRestartTest : public OwnClusterTest {
 protected:
  void SetUp() override {
    OwnClusterTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    MakePool(kSettings);
  }

  // One borrower: borrow, run a statement, give back; after a failure,
  // what the configuration database does: validate, else re-initialise.
  void Borrow(Counts* counts, const std::atomic<bool>* stop) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const Steady::time_point end = Steady::now() + kDeadline;
    for (long i = 0; i < kMaxIterations && !stop->load() && Steady::now() < end; ++i) {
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
        Run(item, L"SELECT 1");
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

  // One operation of a walk: borrow, insert `n`, give back.
  bool Insert(int n) {
    ConnectionItem* item = pool_->GetConnection();
    if (item == nullptr) return false;
    bool ok = true;
    try {
      Run(item, (L"INSERT INTO Walk VALUES (" + std::to_wstring(n) + L")").c_str());
    } catch (const _com_error&) {
      ok = false;
    }
    pool_->ReleaseConnection(item);
    return ok;
  }
};

TEST_F(ConnectionPoolRestartTest, BorrowersSurviveAServerRestart) {
  const std::wstring& odbc = cluster_.odbc();
  LoggedLines log(2);
  ASSERT_TRUE(pool_->InitializePool(kPoolSize, odbc, 0, false, true));

  Counts counts;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&] { Borrow(&counts, &stop); });

  // Borrowers are under way before the restart.
  const Steady::time_point started = Steady::now() + std::chrono::seconds(60);
  while (counts.statements.load() < 200 && Steady::now() < started) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const long before = counts.statements.load();
  EXPECT_TRUE(cluster_.Restart());
  const long atRestart = counts.statements.load();
  // Borrowers carry on until statements run again (or the deadline).
  const Steady::time_point end = Steady::now() + std::chrono::seconds(60);
  while (counts.statements.load() < atRestart + 200 && Steady::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();

  EXPECT_GT(before, 0);
  EXPECT_GE(counts.statements.load(), atRestart + 200) << "statements stopped after the restart";
  EXPECT_TRUE(pool_->ValidatePool() || pool_->ReInitializePool());

  // No semaphore count was lost: pool-size borrows succeed at once.
  const Steady::time_point start = Steady::now();
  std::vector<ConnectionItem*> items;
  for (unsigned i = 0; i < kPoolSize; ++i) {
    ConnectionItem* item = pool_->GetConnection();
    EXPECT_NE(item, nullptr);
    if (item != nullptr) items.push_back(item);
  }
  EXPECT_LT(Steady::now() - start, std::chrono::seconds(5));
  for (ConnectionItem* item : items) pool_->ReleaseConnection(item);

  const std::vector<CapturedLine> lines = log.Stop();
  // Every null borrow was logged by the pool (at level 2 or, throttled, 6;
  // this capture keeps level 2 and below, so at least one).
  if (counts.nullBorrows.load() > 0) {
    EXPECT_FALSE(LinesWith(lines, L"ConnectionPool::GetConnection()").empty());
  }
  const std::size_t from = odbc.find(L"Pwd=") + 4;
  const std::wstring password = odbc.substr(from, odbc.find(L';', from) - from);
  ASSERT_FALSE(password.empty());
  EXPECT_TRUE(LinesWith(lines, password).empty());
  std::printf("borrowed %ld, null borrows %ld, statements %ld, failed statements %ld\n", counts.borrowed.load(),
              counts.nullBorrows.load(), counts.statements.load(), counts.statementFailures.load());
}

// A walk of operations on one thread that never validates or re-initialises
// the pool, as the utility makes one user after another, while the server
// restarts: as the walk starts, or in its middle. The operation under way
// when the server goes may fail (and one that finds the server going as it
// begins); every operation begun after the restart ended succeeds, and no
// operation runs twice.
TEST_F(ConnectionPoolRestartTest, OperationsAfterARestartSucceed) {
  struct Case {
    const char* name;
    int restartAt;  // the operation the restart begins with
    int walk;       // operations at least, and after the restart
  };
  const Case cases[] = {{"as the walk starts", 0, 30}, {"in the middle of the walk", 40, 30}};
  {
    ado::_ConnectionPtr connection = ado::MakeConnection();
    connection->Open(_bstr_t(cluster_.odbc().c_str()), _bstr_t(L""), _bstr_t(L""));
    connection->Execute(_bstr_t(L"CREATE TABLE Walk (n int)"), nullptr);
    connection->Close();
  }
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    // This round's values.
    const int first = static_cast<int>(k + 1) * 100000;
    MakePool(kSettings);
    std::atomic<bool> restarted{false};
    bool restartOk = false;
    Steady::time_point restartEnd;
    std::thread restarter;
    auto restart = [&] {
      restartOk = cluster_.Restart();
      restartEnd = Steady::now();
      restarted = true;  // publishes the two above
    };
    if (c.restartAt == 0) restarter = std::thread(restart);
    ASSERT_TRUE(pool_->InitializePool(2, cluster_.odbc(), 0, false, true));

    struct Operation {
      int n;
      Steady::time_point begun;
      bool ok;
    };
    std::vector<Operation> operations;
    int after = 0;
    const Steady::time_point end = Steady::now() + kDeadline;
    for (int n = first; Steady::now() < end; ++n) {
      if (n - first == c.restartAt && c.restartAt > 0) restarter = std::thread(restart);
      if (restarted.load() && ++after > c.walk) break;
      const Steady::time_point begun = Steady::now();
      operations.push_back(Operation{n, begun, Insert(n)});
    }
    restarter.join();
    ASSERT_TRUE(restartOk);

    int failed = 0, succeeded = 0;
    for (const Operation& operation : operations) {
      if (operation.ok) {
        ++succeeded;
        continue;
      }
      ++failed;
      EXPECT_LT(operation.begun, restartEnd) << "operation " << operation.n << " failed after the restart";
    }
    EXPECT_GE(static_cast<int>(operations.size()), c.restartAt + c.walk);
    EXPECT_LE(failed, 2) << "more than the operations under way failed";

    // Each value once: no operation ran twice; the successful ones all did.
    ConnectionItem* item = pool_->GetConnection();
    ASSERT_NE(item, nullptr);
    const std::wstring range =
        L" FROM Walk WHERE n >= " + std::to_wstring(first) + L" AND n < " + std::to_wstring(first + 100000);
    const LONG rows = Scalar(item, (L"SELECT count(*)::int" + range).c_str());
    EXPECT_EQ(Scalar(item, (L"SELECT count(DISTINCT n)::int" + range).c_str()), rows);
    EXPECT_GE(rows, succeeded);
    EXPECT_LE(rows, succeeded + failed);
    pool_->ReleaseConnection(item);
    pool_.reset();
    std::printf("%s: %zu operations, %d failed\n", c.name, operations.size(), failed);
  }
}

}  // namespace
