// The record layer over a scripted server: what no real server produces on
// demand (deadlocks, time-outs, a NULL identity, an unknown row count).
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/odbc_record.h"
#include "db/record_connections_for_tests.h"
#include "testing/scripted_backend.h"
#include "platform/com/apartment.h"
#include "platform/win32/time.h"
#include "testing/registry_fixture.h"

namespace {

constexpr wchar_t kConnectionString[] =
    L"Provider=SQLOLEDB.1;Server=db,1433;Database=VEXMgmt;uid=sa;pwd=secret";

// RecordSleep appends each sleep the record layer asks for here instead of sleeping, so a retry
// test runs at once and can compare the exact delays; SetUp and each retry case clear it.
std::vector<DWORD> g_sleeps;
void RecordSleep(DWORD milliseconds) { g_sleeps.push_back(milliseconds); }

// Builds a scripted step whose response holds one result with no rows, only the affected-row count
// `rows`; a count of -1 stands for a provider that does not know how many rows it touched.
ado::ScriptedDriver::Step Affected(std::int64_t rows) {
  ado::ScriptedDriver::Step step;
  step.response.results.push_back(ado::backend::Result{nullptr, rows});
  return step;
}

// A result of one row of one column of `kind`, its cell written by `put`.
template <typename Put>
std::shared_ptr<ado::backend::RowSet> OneCell(ado::backend::ValueKind kind, Put put) {
  // The column takes its kind from the caller; `put` writes the only cell of the only row, and
  // Seal closes the set before it is handed to the driver.
  auto rows = std::make_shared<ado::backend::RowSet>(
      std::vector<ado::backend::ColumnInfo>{{L"", 2, 38, 0, true, kind}});
  rows->BeginRow();
  put(*rows);
  rows->Seal();
  return rows;
}

class RecordScripted : public morvale::testing::RegistryTest {
 protected:
  void SetUp() override {
    // Removed so nothing in the calling environment reaches the record layer during a test.
    unsetenv("MORVALE_ADO_PROVIDERS");
    // COM is entered in the multithreaded apartment for each test and left in TearDown; a failure
    // here stops the test before any record is made.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    g_sleeps.clear();
    // The hook in force before is kept and put back in TearDown, so code after the test sleeps as
    // usual.
    previousSleep_ = SetSleepHookForTesting(RecordSleep);
  }
  void TearDown() override {
    SetSleepHookForTesting(previousSleep_);
    // Every connection the record layer borrowed from connections_ must have been handed back by
    // the end of each test, whatever it did.
    EXPECT_EQ(connections_.outstanding, 0) << "a connection was not given back";
    CoUninitialize();
  }

  // An UPDATE of one row by id, on its own or inside a transaction.
  bool Update(ODBCDatabase& database, bool inTransaction) {
    ODBCRecord record(&database);
    record.SetTableName(L"T");
    record.AddValueInt(L"a", 1);
    record.AddWhereInt(L"Id", 2, ODBCRecord::kAnd, ODBCRecord::kEqual);
    // A failed BeginTransaction ends the update before any statement is sent.
    if (inTransaction && !record.BeginTransaction()) return false;
    const bool updated = record.DoSetValue();
    // The rollback runs whatever DoSetValue returned, so no transaction stays open into the next
    // case; the answer is DoSetValue's alone.
    if (inTransaction) record.Rollback();
    return updated;
  }

  std::vector<std::wstring> Executed() const { return driver_.Executed(); }

  // What a SELECT of one cell (the rows pushed last) leaves in a 32-bit
  // output, or with `wide` a 64-bit one, each set to 99 before: the fetch's
  // answer, the output's value and what it printed.
  struct Fetched {
    bool fetched = false;
    std::int64_t value = 0;
    std::string printed;
  };
  Fetched FetchIntoOutput(ODBCDatabase& database, bool wide) {
    // Both outputs start at 99, so a failed fetch that leaves its output untouched shows 99 in the
    // result.
    std::int32_t narrow = 99;
    std::int64_t wideValue = 99;
    ODBCRecord record(&database);
    record.SetTableName(L"T");
    if (wide) {
      record.AddOutputInt64("v", &wideValue);
    } else {
      record.AddOutputInt(L"v", &narrow);
    }
    bool found = false;
    Fetched result;
    // Stdout is captured around the fetch alone, so the line a failure prints can be searched.
    testing::internal::CaptureStdout();
    result.fetched = record.GetFirstValue(&found);
    result.printed = testing::internal::GetCapturedStdout();
    // Only the registered output is read; the other still holds 99.
    result.value = wide ? wideValue : narrow;
    return result;
  }

  // driver_ is declared before scope_, so it is built before scope_ installs it and, members being
  // destroyed in reverse order, outlives it.
  ado::ScriptedDriver driver_;
  ado::ScopedDriver scope_{&driver_};
  // The pool the databases under test borrow connections from; TearDown checks its outstanding
  // count.
  AdoRecordConnections connections_{kConnectionString};
  SleepHook previousSleep_ = nullptr;
};

TEST_F(RecordScripted, RetryRule) {
  struct Case {
    const char* name;
    const char* retryCount;  // registry value, or null for the default 5
    bool inTransaction;
    std::vector<std::string> failures;  // SQLSTATEs of the failing tries, in order
    bool result;
    std::vector<DWORD> sleeps;
  };
  // Sleeps grow as 1000 ms times the square of the retry number: 1000, 4000, 9000, 16000. With the
  // default five tries, five deadlocks give four sleeps, none after the last try, and then
  // failure. The registry cases set the count: one try means no retry, and zero is still taken as
  // one try.
  const std::vector<Case> cases = {
      {"deadlock five times: four sleeps, then reported", nullptr, false,
       {"40001", "40001", "40001", "40001", "40001"}, false, {1000, 4000, 9000, 16000}},
      {"deadlock twice, then through", nullptr, false, {"40001", "40001"}, true, {1000, 4000}},
      {"DB2 lock time-out retried outside a transaction", nullptr, false, {"57033"}, true, {1000}},
      {"deadlock inside a transaction is not retried", nullptr, true, {"40001"}, false, {}},
      {"time-out inside a transaction is retried", nullptr, true, {"HYT00"}, true, {1000}},
      {"other errors are not retried", nullptr, false, {"42000"}, false, {}},
      {"one try only", "00000001", false, {"HYT00"}, false, {}},
      {"no tries configured still tries once", "00000000", false, {"HYT00"}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_sleeps.clear();
    if (c.retryCount != nullptr) {
      // Writes CommandRetryCount as a DWORD under the server's Database key; the empty root of a
      // default case drops any count an earlier case wrote.
      registry_.WriteRoot("HKLM", std::string("[HKEY_LOCAL_MACHINE\\Software\\Quillon\\Quorrel Dazadevari "
                                              "Server\\Database]\n\"CommandRetryCount\"=dword:") +
                                      c.retryCount + "\n");
    } else {
      registry_.WriteRoot("HKLM", "");
    }
    ODBCDatabase database(DatabaseKind::SqlServer, &connections_);
    const std::size_t before = Executed().size();
    // One scripted error per failing try, answered in order, then one success when the case
    // expects the update to go through.
    for (const std::string& state : c.failures) driver_.PushError(state, L"scripted failure");
    if (c.result) driver_.Push(Affected(1));
    testing::internal::CaptureStdout();
    EXPECT_EQ(Update(database, c.inTransaction), c.result);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_sleeps, c.sleeps);
    // Every try sends one statement: for "deadlock twice, then through" that is 2 + 1 = 3.
    const std::size_t tries = c.failures.size() + (c.result ? 1 : 0);
    EXPECT_EQ(Executed().size() - before, tries);
    // The time-out or deadlock line is printed exactly when a retry slept.
    EXPECT_EQ(out.find("[ODBCRecord::DoSetValue] Timeout or deadlock.  ") != std::string::npos, !c.sleeps.empty())
        << out;
  }
}

// An ADO object that cannot be made fails the operation with its line;
// nothing escapes and nothing runs.
TEST_F(RecordScripted, ObjectsThatCannotBeMadeFailTheOperationWithTheirLine) {
  ODBCDatabase database(DatabaseKind::SqlServer, &connections_);
  struct Case {
    CLSID clsid;
    const char* line;
  };
  const Case cases[] = {{ado::CLSID_Command, "Command create failed"},
                        {ado::CLSID_Recordset, "Recordset create failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // While `failure` lives, making an object of class c.clsid fails with E_OUTOFMEMORY; it ends
    // with each case.
    ado::ScopedCreationFailure failure(c.clsid, E_OUTOFMEMORY);
    ODBCRecord record(&database);
    std::int32_t value = 0;
    record.SetTableName(L"T");
    record.AddOutputInt(L"a", &value);
    record.AddValueInt(L"a", 1);
    record.AddWhereInt(L"Id", 2, ODBCRecord::kAnd, ODBCRecord::kEqual);
    // Narrows the record's last message character by character so it can be searched as a
    // std::string.
    auto lastLine = [&record] {
      const wchar_t* text = record.GetLastMessage().GetWide();
      return std::string(text, text + std::wcslen(text));
    };
    testing::internal::CaptureStdout();
    bool found = true;
    EXPECT_FALSE(record.GetFirstValue(&found));
    EXPECT_NE(lastLine().find(std::string("[ODBCRecord::DoGetFirstValue] ") + c.line), std::string::npos)
        << lastLine();
    EXPECT_FALSE(record.DoCreateRecord());
    EXPECT_NE(lastLine().find(std::string("[ODBCRecord::DoCreateRecord] ") + c.line), std::string::npos);
    // Only a failing Command is checked against DoSetValue and DeleteRecord; with a failing
    // Recordset those two are not called.
    if (c.clsid == ado::CLSID_Command) {
      EXPECT_FALSE(record.DoSetValue());
      EXPECT_NE(lastLine().find("[ODBCRecord::DoSetValue] Command create failed"), std::string::npos);
      EXPECT_FALSE(record.DeleteRecord());
      EXPECT_NE(lastLine().find("[ODBCRecord::DeleteRecord] Command create failed"), std::string::npos);
    }
    testing::internal::GetCapturedStdout();
  }
  // No case reached the driver: every failure came before a statement was sent.
  EXPECT_TRUE(Executed().empty());
}

TEST_F(RecordScripted, InsertWithoutIdentitySucceedsWithoutIdentifier) {
  ODBCDatabase database(DatabaseKind::SqlServer, &connections_);
  // The identity query answers one NULL decimal cell.
  driver_.PushRows(OneCell(ado::backend::ValueKind::Decimal, [](ado::backend::RowSet& rows) { rows.PutNull(); }));
  ODBCRecord record(&database);
  record.SetTableName(L"NoIdentity");
  record.AddValueInt(L"a", 1);
  ASSERT_TRUE(record.DoCreateRecord());
  zev::ZEVString id;
  // GetIdentifier is false for the NULL identity, yet the record's status stays kStatusOk.
  EXPECT_FALSE(record.GetIdentifier(id));
  EXPECT_EQ(record.GetStatus(), ODBCRecord::kStatusOk);
}

// The identity comes back as decimal text under the name "Id" whatever
// the cell's type; a record that has run no INSERT gives no text at all,
// one whose INSERT read none, or that was Reset, gives empty texts.
TEST_F(RecordScripted, TheIdentityIsGivenAsDecimalText) {
  using ado::backend::ValueKind;
  ODBCDatabase database(DatabaseKind::SqlServer, &connections_);
  struct Case {
    ValueKind kind;
    std::int64_t integer;
    ado::backend::Decimal decimal;
    const wchar_t* text;
  };
  // Decimals are {lo, hi, scale, negative}: lo 4294967296, which is 2^32, with the negative flag
  // reads as -4294967296.
  const Case cases[] = {
      {ValueKind::Int32, 7, {}, L"7"},
      {ValueKind::Int32, -1, {}, L"-1"},
      {ValueKind::Int64, 0, {}, L"0"},
      {ValueKind::Int64, INT64_MAX, {}, L"9223372036854775807"},
      {ValueKind::Int64, INT64_MIN, {}, L"-9223372036854775808"},
      {ValueKind::Decimal, 0, {12345, 0, 0, false}, L"12345"},
      {ValueKind::Decimal, 0, {4294967296, 0, 0, true}, L"-4294967296"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    const auto identity = OneCell(c.kind, [&c](ado::backend::RowSet& rows) {
      if (c.kind == ValueKind::Decimal) {
        rows.PutDecimal(c.decimal);
      } else {
        rows.PutInteger(c.integer);
      }
    });
    // Three answers in order for the three DoCreateRecord calls below: an identity, a response
    // with no result to read one from, and the identity again.
    driver_.PushRows(identity);
    driver_.Push(Affected(1));  // no result to read an identity from
    driver_.PushRows(identity);
    ODBCRecord record(&database);
    record.SetTableName(L"T");
    record.AddValueInt(L"a", 1);
    // Both strings start as "stale" to show that GetIdentifier overwrites them even when it
    // returns false.
    zev::ZEVString id = L"stale";
    zev::ZEVString name = L"stale";
    auto expect = [&](bool read, const wchar_t* value, const wchar_t* column) {
      EXPECT_EQ(record.GetIdentifier(id, &name), read);
      EXPECT_EQ(id.GetWide() == nullptr ? L"(no text)" : std::wstring(id.GetWide()), value);
      EXPECT_EQ(name.GetWide() == nullptr ? L"(no text)" : std::wstring(name.GetWide()), column);
    };
    // Before any INSERT both strings are left with no text at all, a null wide pointer, rather
    // than "".
    expect(false, L"(no text)", L"(no text)");
    ASSERT_TRUE(record.DoCreateRecord());
    expect(true, c.text, L"Id");
    // The INSERT without an identity result prints a line; it is captured to keep the test output
    // quiet.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(record.DoCreateRecord());
    testing::internal::GetCapturedStdout();
    expect(false, L"", L"");
    ASSERT_TRUE(record.DoCreateRecord());
    expect(true, c.text, L"Id");
    // Reset brings the identity back to empty texts, not to no text.
    record.Reset();
    expect(false, L"", L"");
  }
}

// Outputs are read from the fetched rows by position: a row of fewer
// columns than outputs fails the fetch with the position it lacked, after
// filling the outputs before it.
TEST_F(RecordScripted, FetchReadsEachRowsCellsAndReportsAMissingOne) {
  ODBCDatabase database(DatabaseKind::SqlServer, &connections_);
  auto rows = std::make_shared<ado::backend::RowSet>(std::vector<ado::backend::ColumnInfo>{
      {L"a", 4, 10, 0, true, ado::backend::ValueKind::Int32}, {L"b", -9, 20, 0, true, ado::backend::ValueKind::Text}});
  // Three rows, (1, "row 1") to (3, "row 3"), in columns a and b.
  for (int i = 1; i <= 3; ++i) {
    rows->BeginRow();
    rows->PutInteger(i);
    rows->PutText("row " + std::to_string(i));
  }
  rows->Seal();
  driver_.PushRows(rows);
  std::int32_t a = 0;
  std::wstring b;
  ODBCRecord record(&database);
  record.SetTableName(L"T");
  record.AddOutputInt(L"a", &a);
  record.AddOutputString(L"b", &b);
  bool found = false;
  ASSERT_TRUE(record.GetFirstValue(&found));
  ASSERT_TRUE(found);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, L"row 1");
  for (int i = 2; i <= 3; ++i) {
    ASSERT_TRUE(record.GetNextRow(&found));
    ASSERT_TRUE(found);
    EXPECT_EQ(a, i);
    EXPECT_EQ(b, L"row " + std::to_wstring(i));
  }
  // Past the last row GetNextRow still succeeds but sets found to false.
  ASSERT_TRUE(record.GetNextRow(&found));
  EXPECT_FALSE(found);

  // One column for two outputs: a at position 0 is filled with 9, then position [0][1] for b is
  // found missing, so b keeps "kept" and the fetch fails.
  driver_.PushRows(OneCell(ado::backend::ValueKind::Int32, [](ado::backend::RowSet& rows) { rows.PutInteger(9); }));
  b = L"kept";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(record.GetFirstValue(&found));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ODBCRecord::GetArrayValue: Cannot get value from array position [0][1]'"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[ODBCRecord::FetchData] SQL = \"SELECT a, b FROM T\".'"), std::string::npos) << out;
  EXPECT_EQ(a, 9);
  EXPECT_EQ(b, L"kept");
}

// A text cell reaches its output whole: a NUL inside it (which SQL Server
// text may hold) does not end the value.
TEST_F(RecordScripted, ATextCellIsCopiedWholeWithANulInside) {
  ODBCDatabase database(DatabaseKind::SqlServer, &connections_);
  using namespace std::string_literals;
  driver_.PushRows(OneCell(ado::backend::ValueKind::Text, [](ado::backend::RowSet& rows) {
    // The "s" literal keeps the embedded NUL, so the cell holds five characters.
    ASSERT_TRUE(rows.PutText("ab\0cd"s));
  }));
  std::wstring text = L"before";
  ODBCRecord record(&database);
  record.SetTableName(L"T");
  record.AddOutputString(L"v", &text);
  bool found = false;
  ASSERT_TRUE(record.GetFirstValue(&found));
  ASSERT_TRUE(found);
  EXPECT_EQ(text, L"ab\0cd"s);
}

// A decimal cell (NUMERIC) fills an integer output with its value rounded
// half to even; one beyond the output's range fails the fetch, as a 64-bit
// value too large for a 32-bit output does, rather than being cut to a
// wrong number.
TEST_F(RecordScripted, ADecimalFillsAnIntegerOutputWhenItFits) {
  ODBCDatabase database(DatabaseKind::SqlServer, &connections_);
  // 2^63, the magnitude of INT64_MIN, which fits 64 bits only with the negative flag.
  constexpr std::uint64_t k2To63 = std::uint64_t{1} << 63;
  struct Case {
    const char* name;
    ado::backend::Decimal cell;  // lo, hi, scale, negative
    bool wide;                   // a 64-bit output
    bool fetched;
    std::int64_t value;
  };
  // A cell's value is (hi * 2^64 + lo) / 10^scale, negated under the flag. Traced: {125, 0, 1} is
  // 12.5, rounded half to even to 12, while 13.5 goes to 14; {0, 10, 3} is 10 * 2^64 / 1000 =
  // 184467440737095516.16, giving 184467440737095516, whereas scale 1 leaves 2^64, beyond 64 bits.
  const Case cases[] = {
      {"-5", {5, 0, 0, true}, false, true, -5},
      {"15.00", {1500, 0, 2, false}, false, true, 15},
      {"-0.0", {0, 0, 1, true}, false, true, 0},
      {"12.5", {125, 0, 1, false}, false, true, 12},
      {"13.5", {135, 0, 1, false}, false, true, 14},
      {"-2.7 into 64 bits", {27, 0, 1, true}, true, true, -3},
      {"0.4", {4, 0, 1, false}, false, true, 0},
      {"2^31 - 1", {2147483647, 0, 0, false}, false, true, 2147483647},
      {"-2^31", {2147483648, 0, 0, true}, false, true, -2147483648LL},
      {"2^31", {2147483648, 0, 0, false}, false, false, 0},
      {"-2^31 - 1", {2147483649, 0, 0, true}, false, false, 0},
      {"5000000000", {5000000000, 0, 0, false}, false, false, 0},
      {"5000000000 into 64 bits", {5000000000, 0, 0, false}, true, true, 5000000000},
      {"-2^63 into 64 bits", {k2To63, 0, 0, true}, true, true, INT64_MIN},
      {"2^63 into 64 bits", {k2To63, 0, 0, false}, true, false, 0},
      {"2^64 into 64 bits", {0, 1, 0, false}, true, false, 0},
      {"2^64 * 10 / 10^1 into 64 bits", {0, 10, 1, false}, true, false, 0},
      {"2^64 * 10 / 10^3 into 64 bits", {0, 10, 3, false}, true, true, 184467440737095516},
      {"10^19 / 10^1 into 64 bits", {10000000000000000000ULL, 0, 1, false}, true, true, 1000000000000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver_.PushRows(
        OneCell(ado::backend::ValueKind::Decimal, [&c](ado::backend::RowSet& rows) { rows.PutDecimal(c.cell); }));
    const Fetched got = FetchIntoOutput(database, c.wide);
    EXPECT_EQ(got.fetched, c.fetched);
    if (c.fetched) {
      EXPECT_EQ(got.value, c.value);
    } else {
      // A failed fetch leaves the output at 99 and prints the variant-type line naming column 1
      // and the query.
      EXPECT_EQ(got.value, 99);
      EXPECT_NE(got.printed.find(
                    "[ODBCRecord::FetchData] Unexpected variant type 14.  Column # 1.  Query:  SELECT v FROM T'"),
                std::string::npos)
          << got.printed;
    }
  }
}

// Every integer cell fills an output whose range holds its value, the
// 64-bit output from the narrower cells as the 32-bit one does.
TEST_F(RecordScripted, AnIntegerCellFillsEitherIntegerOutputWhenItFits) {
  using ado::backend::ValueKind;
  ODBCDatabase database(DatabaseKind::SqlServer, &connections_);
  struct Case {
    const char* name;
    ValueKind kind;
    std::int64_t cell;
    bool wide;  // a 64-bit output
    bool fetched;
    std::int64_t value;
  };
  // A true boolean cell fills the output with -1, the VARIANT_TRUE value, in either width.
  const Case cases[] = {
      {"smallint", ValueKind::Int16, -7, false, true, -7},
      {"smallint into 64 bits", ValueKind::Int16, -7, true, true, -7},
      {"boolean", ValueKind::Bool, 1, false, true, -1},
      {"boolean into 64 bits", ValueKind::Bool, 1, true, true, -1},
      {"integer into 64 bits", ValueKind::Int32, -2147483647 - 1, true, true, -2147483648LL},
      {"bigint that fits", ValueKind::Int64, 12, false, true, 12},
      {"bigint beyond 32 bits", ValueKind::Int64, 5000000000, false, false, 0},
      {"bigint into 64 bits", ValueKind::Int64, INT64_MIN, true, true, INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver_.PushRows(OneCell(c.kind, [&c](ado::backend::RowSet& rows) { rows.PutInteger(c.cell); }));
    const Fetched got = FetchIntoOutput(database, c.wide);
    EXPECT_EQ(got.fetched, c.fetched);
    // On failure the output keeps its 99; the printed text is shown to help read a mismatch.
    EXPECT_EQ(got.value, c.fetched ? c.value : 99) << got.printed;
  }
}

TEST_F(RecordScripted, SetValueInsertsOnlyWhenNoRowCertainlyMatched) {
  struct Case {
    std::int64_t updated;
    bool inserts;
  };
  // A count of 0 means no row matched, so an INSERT follows; 1 means a row was updated, and -1, an
  // unknown count, is not taken as 0, so neither of those sends an INSERT.
  for (const Case& c : {Case{-1, false}, Case{0, true}, Case{1, false}}) {
    SCOPED_TRACE(c.updated);
    ODBCDatabase database(DatabaseKind::SqlServer, &connections_);
    const std::size_t before = Executed().size();
    driver_.Push(Affected(c.updated));
    ODBCRecord record(&database);
    record.SetTableName(L"T");
    record.AddValueInt(L"a", 1);
    record.AddWhereInt(L"Id", 2, ODBCRecord::kAnd, ODBCRecord::kEqual);
    std::int32_t count = 7;
    // The count output starts at 7; only DoSetValue's answer and the statements sent are checked
    // here.
    EXPECT_TRUE(record.DoSetValue(true, &count));
    const std::vector<std::wstring> executed = Executed();
    ASSERT_EQ(executed.size() - before, c.inserts ? 2u : 1u);
    // rfind from position 0 checks that the statement begins with the UPDATE text.
    EXPECT_EQ(executed[before].rfind(L"UPDATE T SET a = ?", 0), 0u);
    if (c.inserts) {
      EXPECT_NE(executed[before + 1].find(L"INSERT INTO T (a, Id)"), std::wstring::npos);
    }
  }
}

TEST_F(RecordScripted, InformationalLinesReachTheConsoleWhenNoLoggerRuns) {
  // Unlike the SQL, DATA and row-count traces, these lines are always
  // passed to the log sink, which prints them while the logger is off.
  ODBCDatabase database(DatabaseKind::SqlServer, &connections_);
  // The INSERT's response: an affected count of 1, then a second result holding a NULL identity,
  // which DoCreateRecord moves on to with its "next RecordSet called" line.
  ado::ScriptedDriver::Step insert = Affected(1);
  insert.response.results.push_back(ado::backend::Result{
      OneCell(ado::backend::ValueKind::Decimal, [](ado::backend::RowSet& rows) { rows.PutNull(); }), -1});
  driver_.Push(std::move(insert));
  // The UPDATE answers with an unknown row count, which brings the informational line with its SQL
  // and DATA.
  driver_.Push(Affected(-1));
  ODBCRecord record(&database);
  record.SetTableName(L"T");
  record.AddValueInt(L"a", 1);
  record.AddWhereInt(L"Id", 2, ODBCRecord::kAnd, ODBCRecord::kEqual);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(record.DoCreateRecord());
  EXPECT_TRUE(record.DoSetValue());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[ODBCRecord::DoCreateRecord] next RecordSet called'"), std::string::npos) << out;
  EXPECT_NE(out.find("[ODBCRecord::DoSetValue] Database provider returned unknown number of rows updated.  "
                     "SQL = \"UPDATE T SET a = ? WHERE Id = ?\".'"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[ODBCRecord::DoSetValue] DATA = \"a[1] Id[2] \".'"), std::string::npos) << out;
  // No traced statement text beginning SET NOCOUNT ON appears: the SQL trace stays off while the
  // informational lines print.
  EXPECT_EQ(out.find("SQL = \"SET NOCOUNT ON"), std::string::npos) << "the SQL trace stays off: " << out;
}

}  // namespace
