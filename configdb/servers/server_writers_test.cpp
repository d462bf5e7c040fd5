// The column writers of the server's row and RemoveFromDB on PostgreSQL:
// what each binds and stores, what it refuses without SQL, and a writer
// without a pooled connection.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "configdb/servers/server_row_for_tests.h"

namespace {

// Reuses the server-row fixture unchanged under this suite's name.
class ServerWritersTest : public ServerRowTest {};

TEST_F(ServerWritersTest, EachWriterStoresItsValueInTheNamedColumnOfTheServersRow) {
  const std::uint8_t bytes[] = {0, 0xFF, 'a'};
  struct Case {
    const char* name;
    std::function<bool(ServerStore&)> write;
    const wchar_t* column;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"integer", [](ServerStore& s) { return s.SetLongInDB("LinkStatus", std::int32_t{-7}); }, L"LinkStatus", "-7"},
      {"true", [](ServerStore& s) { return s.SetLongInDB("LinkStatus", true); }, L"LinkStatus", "1"},
      {"false", [](ServerStore& s) { return s.SetLongInDB("LinkStatus", false); }, L"LinkStatus", "0"},
      {"text", [](ServerStore& s) { return s.SetStringInDB("HRT", "it's \xC3\xBC"); }, L"HRT", "it's \xC3\xBC"},
      {"empty text is not NULL", [](ServerStore& s) { return s.SetStringInDB("HRT", ""); }, L"HRT", ""},
      {"wide text", [](ServerStore& s) { return s.SetWStringInDB("DisclaimerText", L"\u2013 \U0001F600"); },
       L"DisclaimerText", "\xE2\x80\x93 \xF0\x9F\x98\x80"},
      {"empty wide text is not NULL", [](ServerStore& s) { return s.SetWStringInDB("DisclaimerText", L""); },
       L"DisclaimerText", ""},
      {"bytes", [&](ServerStore& s) { return s.SetBinaryInDB("SRPKey", bytes, 3); }, L"SRPKey", "\\x00ff61"},
      {"no bytes", [](ServerStore& s) { return s.SetBinaryInDB("SRPKey", nullptr, 0); }, L"SRPKey", "\\x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetServerRow();
    const DWORD before = Statements();
    EXPECT_TRUE(c.write(Servers()));
    // Each writer runs exactly one statement.
    EXPECT_EQ(Statements() - before, 1u);
    EXPECT_EQ(Column(c.column), c.stored);
    EXPECT_EQ(Text(L"SELECT count(*) FROM ServerConfig WHERE LinkStatus IS NULL AND Id = 32"), "1")
        << "only the server's own row";
  }
  // After every writer has run, the held row still has the values it started with: LinkStatus 2
  // and HRT "hrt".
  EXPECT_EQ(Held().LinkStatus, 2) << "writers change no held value";
  EXPECT_EQ(Held().HRT, "hrt");
}

TEST_F(ServerWritersTest, NullValuesAreRefusedWithoutAStatement) {
  const std::uint8_t bytes[] = {1};
  LoggedLines log;
  const DWORD before = Statements();
  EXPECT_FALSE(Servers().SetStringInDB("HRT", nullptr));
  EXPECT_FALSE(Servers().SetWStringInDB("DisclaimerText", nullptr));
  // Null data with size 1 and a negative size are refused before any statement. Null data with
  // size 0 is accepted, as the "no bytes" case above shows.
  EXPECT_FALSE(Servers().SetBinaryInDB("SRPKey", nullptr, 1));
  EXPECT_FALSE(Servers().SetBinaryInDB("SRPKey", bytes, -1));
  EXPECT_FALSE(Servers().RemoveFromDB(nullptr, 0, nullptr, false));
  EXPECT_EQ(Statements() - before, 0u);
  // A refusal logs nothing, and the column keeps its value.
  EXPECT_TRUE(log.Stop().empty());
  EXPECT_EQ(Column(L"HRT"), "hrt");
}

TEST_F(ServerWritersTest, AFailedStatementIsLoggedUnderTheWritersName) {
  LoggedLines log;
  // The unknown column makes the statement fail. A single line is logged with the writer's name
  // and the UPDATE text built from the column.
  EXPECT_FALSE(Servers().SetLongInDB("NoSuchColumn", std::int32_t{1}));
  const std::vector<CapturedLine> lines = WithCode(log.Stop(), kEventOperationComError);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find(L"PMDatabaseSQLImp::SetLongInDB"), std::wstring::npos);
  EXPECT_NE(lines[0].text.find(L"UPDATE ServerConfig SET NoSuchColumn = ? WHERE Id = ?"), std::wstring::npos);
}

TEST_F(ServerWritersTest, RemoveFromDBBindsTheFirstValueAndTheServiceNameOnceOrTwice) {
  struct Case {
    const char* name;
    const char* firstValue;
    const char* statement;
    bool twice;
    std::string machineName;
  };
  // Each statement marks the row of "Setters" when its parameters are the
  // ones expected, in that order.
  const std::vector<Case> cases = {
      {"name only", nullptr, "UPDATE ServerConfig SET MachineName = 'once' WHERE ServiceName = ?", false, "once"},
      {"name twice", nullptr,
       "UPDATE ServerConfig SET MachineName = 'twice' WHERE ServiceName = ? AND ServiceName = ?", true, "twice"},
      {"first value", "m2", "UPDATE ServerConfig SET MachineName = ? WHERE ServiceName = ?", false, "m2"},
      {"first value and name twice", "m3",
       "UPDATE ServerConfig SET MachineName = ? WHERE ServiceName = ? AND ServiceName = ?", true, "m3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetServerRow();
    // The size counts the terminator, so "m2" gives 3, the same way the string writers size their
    // parameters.
    const int size = c.firstValue != nullptr ? static_cast<int>(std::strlen(c.firstValue) + 1) : 0;
    EXPECT_TRUE(Servers().RemoveFromDB(c.firstValue, size, c.statement, c.twice));
    // MachineName shows which statement matched its parameters, and so which ones were bound, and
    // in what order.
    EXPECT_EQ(Column(L"MachineName"), c.machineName);
  }
}

TEST_F(ServerWritersTest, WithoutAPooledConnectionAWriterFailsAtOnceAndSilently) {
  // The object keeps its server; the pool goes down under it.
  while (GetConnectionPool().IsUp()) GetConnectionPool().ReleasePool(true);
  LoggedLines log;
  EXPECT_FALSE(Servers().SetLongInDB("LinkStatus", std::int32_t{9}));
  // The same write through the database interface fails too, and the held LinkStatus stays 2.
  EXPECT_FALSE(db_->SetLinkStatus(9));
  EXPECT_EQ(Held().LinkStatus, 2);
  // The pool says why it lent nothing; the writer adds nothing.
  const std::vector<CapturedLine> lines = log.Stop();
  // None of the operation's error codes is logged, and the column in the database keeps "2".
  for (unsigned code : {kEventOperationComError, kEventUnexpectedException, kEventCommandNotCreated}) {
    EXPECT_TRUE(WithCode(lines, code).empty()) << std::hex << code;
  }
  EXPECT_EQ(Column(L"LinkStatus"), "2");
}

}  // namespace
