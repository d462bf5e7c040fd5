// A server of the test's own that stops answering (its processes stopped,
// own_cluster_for_tests.h): a statement under way returns a little after
// its command time-out as a time-out, its session is never lent again, a
// borrow gives up within the pool's bounds, and the pool serves the next
// borrow once the server answers.
#include <atomic>
#include <chrono>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/restart/own_cluster_for_tests.h"
#include "db/vexdb_command.h"
#include "platform/ado/idle_cache.h"
#include "platform/com/hresult.h"

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::seconds;

// How long past its time-out a statement may wait for a server that does
// not answer.
constexpr auto kPastTimeOut = seconds(5);

// Connects that give up after 2 s, a re-initialisation that stops trying
// after 3 s, and commands that time out after 1 s and are tried again.
constexpr char kSettings[] =
    "\"ConnectionTimeOut\"=dword:00000002\n"
    "\"ConnectionReInitializeTimeOut\"=dword:00000002\n"
    "\"ConnectionWaitAbandonTime\"=dword:0000003c\n"
    "\"ConnectionPoolInitializeAttemptCount\"=dword:00000005\n"
    "\"ConnectionPoolInitializeRetryDelaySecs\"=dword:00000001\n"
    "\"ConnectionPoolInitializeTimeOutSecs\"=dword:00000003\n"
    "\"CommandTimeOut\"=dword:00000001\n"
    "\"CommandRetryCount\"=dword:00000005\n";

std::wstring Text(const _bstr_t& text) {
  const wchar_t* p = text;
  return p != nullptr ? std::wstring(p) : std::wstring();
}

class FrozenServerTest : public OwnClusterTest {
 protected:
  void SetUp() override {
    OwnClusterTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    MakePool(kSettings);
  }
};

TEST_F(FrozenServerTest, AStatementEndsAtItsTimeOutAndTheNextBorrowIsServedOnceTheServerAnswers) {
  ASSERT_TRUE(pool_->InitializePool(2, cluster_.odbc(), 0, false, true));
  ConnectionItem* item = pool_->GetConnection();
  ASSERT_NE(item, nullptr);
  const LONG pid = Scalar(item, L"SELECT pg_backend_pid()");

  HRESULT raised = S_OK;
  std::wstring state;
  Steady::duration took{};
  Steady::duration borrowTook{};
  ConnectionItem* frozenBorrow = item;
  {
    FrozenServer frozen(cluster_);
    ASSERT_TRUE(frozen.frozen());
    const Steady::time_point start = Steady::now();
    try {
      Run(item, L"SELECT 1", 1);
    } catch (const _com_error& e) {
      raised = e.Error();
      ado::ErrorsPtr errors = item->GetConnection()->GetErrors();
      if (errors->GetCount() > 0) state = Text(errors->GetItem(_variant_t(0))->GetSQLState());
    }
    took = Steady::now() - start;
    pool_->ReleaseConnection(item);

    // A borrow meanwhile fails within its connect and one re-initialisation
    // of two attempts (the pool's settings), rather than wait for the server.
    const Steady::time_point borrowed = Steady::now();
    frozenBorrow = pool_->GetConnection();
    borrowTook = Steady::now() - borrowed;
    pool_->ReleaseConnection(frozenBorrow);
  }
  EXPECT_EQ(raised, DB_E_ABORTLIMITREACHED) << std::hex << raised;
  EXPECT_EQ(state, L"HYT00");
  EXPECT_GE(took, seconds(1));
  EXPECT_LE(took, seconds(1) + kPastTimeOut);
  EXPECT_EQ(frozenBorrow, nullptr);
  EXPECT_LT(borrowTook, seconds(30));

  // Once the server answers again, the next borrow is served, on another
  // session than the one given up.
  ConnectionItem* next = pool_->GetConnection();
  ASSERT_NE(next, nullptr);
  EXPECT_NE(Scalar(next, L"SELECT pg_backend_pid()"), pid);
  pool_->ReleaseConnection(next);
  EXPECT_TRUE(pool_->IsUp());
}

// Sessions that connected at the same moment (whose sockets the sessions
// tell apart by what the server sees) each end at their own time-out.
TEST_F(FrozenServerTest, StatementsOfSessionsThatConnectedTogetherEachEndAtTheirTimeOut) {
  constexpr int kSessions = 4;
  ASSERT_TRUE(pool_->InitializePool(kSessions, cluster_.odbc(), 0, false, true));
  std::latch start(kSessions);
  std::atomic<int> connected{0}, done{0};
  std::atomic<bool> go{false};
  std::vector<Steady::duration> took(kSessions);
  std::vector<HRESULT> raised(kSessions, S_OK);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSessions; ++i) {
    threads.emplace_back([&, i] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      start.arrive_and_wait();
      ConnectionItem* item = pool_->GetConnection();
      connected.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      const Steady::time_point begun = Steady::now();
      try {
        if (item != nullptr) Run(item, L"SELECT 1", 1);
      } catch (const _com_error& e) {
        raised[i] = e.Error();
      }
      took[i] = Steady::now() - begun;
      pool_->ReleaseConnection(item);
      done.fetch_add(1);
      CoUninitialize();
    });
  }
  // Every session connected before the server stops.
  const Steady::time_point limit = Steady::now() + std::chrono::seconds(60);
  while (connected.load() < kSessions && Steady::now() < limit) std::this_thread::yield();
  {
    FrozenServer frozen(cluster_);
    EXPECT_TRUE(frozen.frozen());
    go = true;
    // Thawed, whatever happened, once the statements ended or could have.
    const Steady::time_point end = Steady::now() + std::chrono::seconds(60);
    while (done.load() < kSessions && Steady::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kSessions; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(raised[i], DB_E_ABORTLIMITREACHED) << std::hex << raised[i];
    EXPECT_LE(took[i], seconds(1) + kPastTimeOut);
  }
}

// The command runner, as the configuration database's operations run:
// its retry rule tries a timed-out statement again on the same connection,
// which is given up, so the call still ends a few seconds after the time-out.
TEST_F(FrozenServerTest, ARunnerStatementCostsItsTimeOutAndAFewSeconds) {
  GetConnectionPool();  // made now, with the settings above
  VEXDB_ReadCommandSettings();
  ASSERT_TRUE(GetConnectionPool().InitializePool(2, cluster_.odbc(), 0, false, true));
  ASSERT_TRUE(VEXDB_RunParameterizedUpdate("frozen", L"CREATE TABLE Frozen (n int)", 0));
  bool ran = true;
  Steady::duration took{};
  {
    FrozenServer frozen(cluster_);
    ASSERT_TRUE(frozen.frozen());
    int n = 1;
    const Steady::time_point start = Steady::now();
    ran = VEXDB_RunParameterizedUpdate("frozen", L"INSERT INTO Frozen VALUES (?)", 3, &n, 0);
    took = Steady::now() - start;
  }
  EXPECT_FALSE(ran);
  EXPECT_LE(took, seconds(1) + kPastTimeOut);
  int n = 2;
  EXPECT_TRUE(VEXDB_RunParameterizedUpdate("thawed", L"INSERT INTO Frozen VALUES (?)", 3, &n, 0));
  GetConnectionPool().ReleasePool(true);
}

// Sessions idle in the cache that hold prepared statements close within a
// few seconds when their server stops answering: the server is asked to
// forget the statements, but not waited for past the answer's grace.
TEST_F(FrozenServerTest, IdleSessionsWithPreparedStatementsCloseAtOnceWhenTheServerStopsAnswering) {
  ASSERT_TRUE(pool_->InitializePool(2, cluster_.odbc(), 0, false, true));
  ConnectionItem* item = pool_->GetConnection();
  ASSERT_NE(item, nullptr);
  // Prepared at its second run.
  for (int n = 0; n < 3; ++n) {
    ado::_CommandPtr command;
    ASSERT_EQ(command.CreateInstance(ado::CLSID_Command), S_OK);
    command->PutRefActiveConnection(item->GetConnection());
    command->PutCommandText(_bstr_t(L"SELECT count(*) FROM pg_class WHERE relpages > ?"));
    command->PutCommandType(ado::adCmdText);
    command->GetParameters()->Append(
        command->CreateParameter(_bstr_t(L""), ado::adInteger, ado::adParamInput, 0, _variant_t(n)));
    command->Execute(nullptr, nullptr, 0);
  }
  EXPECT_GE(Scalar(item, L"SELECT count(*) FROM pg_prepared_statements"), 1);
  pool_->ReleaseConnection(item);
  pool_->ReleasePool(true);
  ASSERT_GE(ado::IdleCache::Shared().Size(), 1u);

  std::atomic<bool> closed{false};
  std::optional<FrozenServer> frozen(std::in_place, cluster_);
  ASSERT_TRUE(frozen->frozen());
  std::thread closing([&] {
    ado::IdleCache::Shared().Clear();
    closed = true;
  });
  const Steady::time_point start = Steady::now();
  while (!closed && Steady::now() - start < seconds(60)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const Steady::duration took = Steady::now() - start;
  // Thawed, a close that waits for the server's answer ends too.
  frozen.reset();
  closing.join();
  EXPECT_LT(took, seconds(10));
}

}  // namespace
