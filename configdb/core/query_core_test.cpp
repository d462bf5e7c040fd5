// The query core against the PostgreSQL test server: real statement
// time-outs and real transient SQL states (raised by the server), with the
// pauses between tries recorded instead of slept.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configdb/core/operation_log.h"
#include "configdb/pm_database_for_tests.h"
#include "db/connection_holder.h"
#include "db/connection_pool.h"
#include "db/test_support_for_tests.h"
#include "db/test_support_vexdb_for_tests.h"

namespace {

// Each test uses the fixture's own database object, and each case sets its retry count before
// running.
class QueryCoreTest : public VexdbDatabaseTest {
 protected:
  // Runs `sql` through the chosen runner on a borrowed connection with the
  // given command time-out; true when it ran, false when the runner threw
  // a COM error (kept in error_).
  bool Run(const std::wstring& sql, bool rows, LONG timeout = 30) {
    ConnectionHolder holder;
    EXPECT_NE(holder.get(), nullptr);
    ado::_CommandPtr command;
    // EXPECT is used rather than ASSERT because gtest's ASSERT needs a void function and this
    // helper returns bool.
    EXPECT_TRUE(PrepareCommand("Test::Run", holder, sql.c_str(), command));
    // A 1-second time-out makes pg_sleep(2) fail with a statement time-out.
    command->PutCommandTimeout(timeout);
    try {
      if (rows) {
        // Both runners pass "Test::Retry", the name the retry lines are matched against below.
        database_->executeQuery("Test::Retry", rows_, command);
      } else {
        _variant_t affected;
        database_->executeStatement("Test::Retry", command, &affected);
      }
      return true;
    } catch (const _com_error& error) {
      error_ = error.Error();
      return false;
    }
  }

  DatabasePtr database_ = NewDatabase();
  ado::_RecordsetPtr rows_;
  // Not reset between runs, so it holds the HRESULT of the latest failing run.
  HRESULT error_ = S_OK;
};

TEST_F(QueryCoreTest, TransientStatesAreRetriedWithGrowingPauses) {
  Sql("CREATE SEQUENCE flaky");
  const std::wstring timeOut = L"SELECT pg_sleep(2)";
  const std::wstring deadlock = L"DO $$ BEGIN RAISE SQLSTATE '40001'; END $$";
  const std::wstring lockTimeOut = L"DO $$ BEGIN RAISE SQLSTATE '57033'; END $$";
  // The sequence starts at 1, so the first two tries raise 40001 and the third, reading 3,
  // succeeds.
  const std::wstring twiceFailing = L"DO $$ BEGIN IF nextval('flaky') < 3 THEN RAISE SQLSTATE '40001'; END IF; END $$";
  const std::wstring missingTable = L"SELECT * FROM NoSuchTable";
  // A retry count of 3 on the time-out gives three tries with pauses of 1000 and 4000 ms, 0 or 1
  // gives one try, 2 gives one pause of 1000 ms, and the missing table gets one try whatever the
  // count.
  const struct {
    const std::wstring& sql;
    bool rows;
    LONG timeout;
    int retryCount;
    bool ran;
    DWORD tries;
    std::vector<DWORD> sleeps;
  } cases[] = {
      {timeOut, true, 1, 3, false, 3, {1000, 4000}},
      {timeOut, false, 1, 0, false, 1, {}},
      {deadlock, false, 30, 2, false, 2, {1000}},
      {lockTimeOut, true, 30, 2, false, 2, {1000}},
      {deadlock, false, 30, 1, false, 1, {}},
      {twiceFailing, false, 30, 3, true, 3, {1000, 4000}},
      {missingTable, true, 30, 3, false, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sql.begin(), c.sql.end()) + " with retry count " + std::to_string(c.retryCount));
    RecordedSleeps().clear();
    database_->SetQueryRetryCount(c.retryCount);
    // Statistics are read before and after the run, so only this run's tries count.
    const ConnectionPool::Statistics before = GetConnectionPool().GetStatistics();
    LoggedLines log;
    EXPECT_EQ(Run(c.sql, c.rows, c.timeout), c.ran);
    const auto lines = log.Stop();
    const ConnectionPool::Statistics after = GetConnectionPool().GetStatistics();

    EXPECT_EQ(after.commandCount - before.commandCount, c.tries);
    // A run that succeeds failed on every try but the last.
    EXPECT_EQ(after.failureCount - before.failureCount, c.ran ? c.tries - 1 : c.tries);
    EXPECT_EQ(RecordedSleeps(), c.sleeps);
    std::vector<std::wstring> retries;
    for (const CapturedLine& line : lines) {
      // This is the retry line's event code, kEventRetrying in query_core.cpp.
      if (line.eventCode == 0x6FFF76EAu) retries.push_back(line.text);
    }
    ASSERT_EQ(retries.size(), c.sleeps.size());
    for (size_t i = 0; i < retries.size(); ++i) {
      // The first retry line reports retryCount - 1 tries left, so a count of 3 yields lines with
      // "2 tries" and then "1 try".
      const int left = c.retryCount - 1 - static_cast<int>(i);
      const std::wstring expected = L"Test::Retry: retrying, " + std::to_wstring(left) + (left > 1 ? L" tries" : L" try") +
                                    L" left: " + c.sql;
      EXPECT_NE(retries[i].find(expected), std::wstring::npos) << std::string(retries[i].begin(), retries[i].end());
    }
  }
  // missingTable is the last case, and error_ keeps the latest failure.
  EXPECT_EQ(error_, static_cast<HRESULT>(0x80040E37u)) << "the missing table's error reaches the caller";
}

// The command has no active connection, so HandleCommandError rethrows on the first failure
// despite a retry count of 3, and no pause is recorded.
TEST_F(QueryCoreTest, ACommandWithoutAConnectionFailsAtOnce) {
  database_->SetQueryRetryCount(3);
  ado::_CommandPtr command = ado::MakeCommand();
  command->PutCommandText(_bstr_t(L"SELECT 1"));
  _variant_t affected;
  EXPECT_THROW(database_->executeStatement("Test::NoConnection", command, &affected), _com_error);
  EXPECT_THROW(database_->executeQuery("Test::NoConnection", rows_, command), _com_error);
  EXPECT_TRUE(RecordedSleeps().empty());
}

TEST_F(QueryCoreTest, AnErrorTheAdoObjectsRaiseThemselvesIsNotJudgedByAnEarlierStatements) {
  // A deadlock leaves its transient state in the connection's Errors; a
  // parameter the ADO objects cannot bind, on the same connection, is a
  // permanent error all the same.
  ConnectionHolder holder;
  ASSERT_NE(holder.get(), nullptr);
  // With a count of 1 the deadlock is not retried; it only leaves its state in the Errors of the
  // held connection.
  database_->SetQueryRetryCount(1);
  ado::_CommandPtr deadlock;
  ASSERT_TRUE(PrepareCommand("Test::Deadlock", holder, L"DO $$ BEGIN RAISE SQLSTATE '40001'; END $$", deadlock));
  _variant_t affected;
  EXPECT_THROW(database_->executeStatement("Test::Deadlock", deadlock, &affected), _com_error);

  // The same held connection is reused, so the 40001 left above would make this error look
  // transient were Errors not emptied before each try.
  database_->SetQueryRetryCount(3);
  RecordedSleeps().clear();
  ado::_CommandPtr unbindable;
  ASSERT_TRUE(PrepareCommand("Test::Unbindable", holder, L"SELECT ?", unbindable));
  AppendParameter(unbindable, ado::adVarBinary, 4, _variant_t(static_cast<INT>(7)));
  const ConnectionPool::Statistics before = GetConnectionPool().GetStatistics();
  EXPECT_THROW(database_->executeQuery("Test::Unbindable", rows_, unbindable), _com_error);
  // A single counted command shows that the failure was not retried.
  EXPECT_EQ(GetConnectionPool().GetStatistics().commandCount - before.commandCount, 1u) << "one try";
  EXPECT_TRUE(RecordedSleeps().empty());
}

TEST_F(QueryCoreTest, FirstColumnReader) {
  // SELECT -1 expects 0xFFFFFFFF because the reader zero-extends the 32-bit value.
  const struct {
    const wchar_t* sql;
    bool read;
    bool result;
    std::int64_t value;
  } cases[] = {
      {L"SELECT 42", true, true, 42},
      {L"SELECT CAST(NULL AS integer)", true, true, 0},
      {L"SELECT -1", true, true, 0xFFFFFFFFLL},
      {L"SELECT 1 WHERE 1 = 0", true, false, -7},
      {L"SELECT 42", false, false, -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sql, c.sql + wcslen(c.sql)));
    ASSERT_TRUE(Run(c.sql, true));
    // -7 marks an untouched output, which the cases returning false keep.
    std::int64_t value = -7;
    EXPECT_EQ(ReadFirstColumnAsInt64(rows_, c.read, &value), c.result);
    EXPECT_EQ(value, c.value);
  }
  std::int64_t value = -7;
  // A null recordset returns false before *out is written.
  EXPECT_FALSE(ReadFirstColumnAsInt64(nullptr, true, &value));
  EXPECT_EQ(value, -7);
}

TEST_F(QueryCoreTest, CloseRecordSetClosesAnOpenRecordsetAndIgnoresTheRest) {
  ASSERT_TRUE(Run(L"SELECT 1", true));
  LoggedLines log;
  closeRecordSet(rows_);
  EXPECT_EQ(rows_->GetState(), ado::adStateClosed);
  // The second call finds the recordset closed and the null call skips it, so neither does
  // anything.
  closeRecordSet(rows_);
  closeRecordSet(nullptr);
  for (const CapturedLine& line : log.Stop()) {
    // Failures are logged at level 2, so any line at that level or below would mean closing threw.
    EXPECT_GT(line.level, 2) << std::string(line.text.begin(), line.text.end());
  }
}

}  // namespace
