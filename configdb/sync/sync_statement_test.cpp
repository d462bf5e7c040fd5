/*
 * Runs the single-statement helpers against the fixture's PostgreSQL database. One test checks
 * that each parameter kind lands in its own column. Another checks that a statement matching no
 * row still counts as run. A failed statement and a failed query each log one COM-error line
 * carrying the operation's name and SQL text. A query hands its recordset to the reader and closes
 * it afterwards.
 */
#include "configdb/sync/sync_statement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configdb/sync/sync_rows_for_tests.h"

namespace {

constexpr char kName[] = "PMDatabaseSQLImp::SyncStatementTest";

class SyncStatementTest : public SyncRowsTest {};

TEST_F(SyncStatementTest, EachParameterKindLandsInItsColumn) {
  // 2000-01-01 00:00 as an OLE date, and a text beyond the basic plane.
  ASSERT_TRUE(RunSyncStatement(Core(), kName,
                               L"INSERT INTO MbMailSync (UserConfigId, MessageUID, FolderId, ModifyDate, LastUpdate, "
                               L"DataText) VALUES (?, ?, ?, ?, ?, ?)",
                               {IntParameter(10), TextParameter(L"Bo\u00EEte \U0001F600 'q'"), IntParameter(-5),
                                TimeParameter(1700000000), DateParameter(36526.0), TextParameter(nullptr)}));

  // The U& literal writes the bound text in PostgreSQL escape syntax, and its doubled quotes stand
  // for the single quotes. A count of 1 shows the non-basic-plane character reached the column
  // intact.
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbMailSync WHERE UserConfigId = 10 AND FolderId = -5 AND "
                   L"MessageUID = U&'Bo\\00EEte \\+01F600 ''q''' AND DataText IS NULL"),
            1);
  // TimeParameter(1700000000) must read back as the same epoch seconds, so the conversion to an
  // OLE date and the timestamp column round-trip.
  EXPECT_EQ(Scalar(L"SELECT extract(epoch FROM ModifyDate)::bigint FROM MbMailSync"), 1700000000);
  EXPECT_EQ(Scalar(L"SELECT (LastUpdate = '2000-01-01 00:00')::int FROM MbMailSync"), 1);
}

TEST_F(SyncStatementTest, AStatementThatMatchesNoRowHasStillRun) {
  // Identities restart at 1, so Id -1 matches no row, yet the answer is true: the result reports
  // that the statement ran, not how many rows it touched.
  EXPECT_TRUE(RunSyncStatement(Core(), kName, L"UPDATE MbMailSync SET NumFailures = ? WHERE Id = ?",
                               {IntParameter(3), IntParameter(-1)}));
  // An empty parameter list binds nothing, and the delete still answers true on an empty table.
  EXPECT_TRUE(RunSyncStatement(Core(), kName, L"DELETE FROM MbMailSync", {}));
}

TEST_F(SyncStatementTest, AFailedStatementOrQueryIsLoggedWithItsTextAndFails) {
  const wchar_t* const statement = L"UPDATE MbNoSuchTable SET NumFailures = ? WHERE Id = ?";
  const wchar_t* const query = L"SELECT NumFailures FROM MbMailSync WHERE NoSuchColumn = ?";
  // Captures log lines until Stop, so only the lines of the two calls below are counted.
  LoggedLines log;
  EXPECT_FALSE(RunSyncStatement(Core(), kName, statement, {IntParameter(3), IntParameter(1)}));
  bool read = false;
  // The unknown column fails the query's execution, so RunOperation answers -1 before the reader
  // is reached.
  EXPECT_EQ(RunSyncQuery(Core(), kName, query, -1, {IntParameter(1)},
                         [&](ado::_RecordsetPtr&) {
                           read = true;
                           return 0;
                         }),
            -1);
  EXPECT_FALSE(read) << "the reader sees no rows of a failed query";

  // Keeps only the COM-error lines: the first belongs to the statement, the second to the query,
  // in call order.
  const auto lines = WithCode(log.Stop(), kEventOperationComError);
  ASSERT_EQ(lines.size(), 2u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(lines[i].text.find(L"PMDatabaseSQLImp::SyncStatementTest"), std::wstring::npos);
    EXPECT_NE(lines[i].text.find(i == 0 ? statement : query), std::wstring::npos);
  }
}

TEST_F(SyncStatementTest, AQueryHandsItsRowsToTheReaderAndClosesThem) {
  Sql("INSERT INTO MbMailSync (UserConfigId, MessageUID, NumFailures) VALUES (10, 'a', 1), (10, 'b', 2), "
      "(11, 'a', 4), (10, 'c', NULL)");
  const wchar_t* const sql =
      L"SELECT NumFailures FROM MbMailSync WHERE UserConfigId = ? AND MessageUID <> ? ORDER BY Id";
  ado::_RecordsetPtr seen;
  // The reader keeps the recordset it was handed so its state can be checked after RunSyncQuery
  // returns. It maps NULL to -100 to tell it apart from a count.
  const auto sum = [&](ado::_RecordsetPtr& rows) {
    seen = rows;
    std::vector<int> values;
    for (; !rows->GetEndOfFile(); rows->MoveNext()) {
      const _variant_t value = rows->GetFields()->GetItem(_variant_t(0))->GetValue();
      values.push_back(value.vt == VT_NULL ? -100 : static_cast<INT>(value));
    }
    return values;
  };
  const std::vector<int> failed = {-1};
  // For user 10 with MessageUID <> 'a', only rows b (2) and c (NULL) are left, in Id order, which
  // gives {2, -100}.
  EXPECT_EQ(RunSyncQuery(Core(), kName, sql, failed, {IntParameter(10), TextParameter(L"a")}, sum),
            (std::vector<int>{2, -100}));
  ASSERT_TRUE(seen);
  // The cleared adStateOpen bit shows closeRecordSet ran after the reader returned.
  EXPECT_EQ(seen->GetState() & ado::adStateOpen, 0) << "closed after the reader";

  // User 20 has no rows, so the reader starts at end of file and loops zero times. The result is
  // an empty vector, not the failed value {-1}.
  EXPECT_EQ(RunSyncQuery(Core(), kName, sql, failed, {IntParameter(20), TextParameter(L"a")}, sum),
            std::vector<int>{})
      << "no row: the reader starts at the end";
}

}  // namespace
