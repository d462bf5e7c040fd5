/*
 * Table-driven tests of the connection-string readers and edits in tsql, each case run under
 * SCOPED_TRACE so a failure names it. Collect stands in for the log function and appends every
 * call to the static list from Logged(), which TsqlTest::SetUp empties. That lets each test check
 * what an edit returned and also what it logged, or that it logged nothing. The last test, built
 * only without MORVALE_NO_FREED_BLOCK_WATCH, runs the swap and the report's edits under a
 * FreedBlockWatch. It checks that no block they free holds the password bytes, while the password
 * still survives in the results.
 */
#include "db/tsql.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/freed_block_watch_for_tests.h"

namespace tsql {
namespace {

// One call to Collect: the level, text and location it received. The source line is not kept.
struct LoggedLine {
  int level;
  std::wstring text;
  std::string location;
};

// A function-local static, so it outlives each test; TsqlTest::SetUp empties it so a test sees
// only the lines its own calls logged.
std::vector<LoggedLine>& Logged() {
  static std::vector<LoggedLine> lines;
  return lines;
}

// Has the LogFunction shape (level, text, location, source line) and copies the text and location
// into the list.
int Collect(int level, const wchar_t* text, const char* location, int) {
  Logged().push_back({level, text, location});
  return 1;
}

class TsqlTest : public ::testing::Test {
 protected:
  void SetUp() override { Logged().clear(); }
};

TEST_F(TsqlTest, LowerCasingFollowsWindows1252) {
  // Traced through ToLower1252: 'S' becomes 's' and U+00C0 becomes U+00E0 (+0x20). U+00DE becomes
  // U+00FE. U+00D7 is left out of the range rule and stays. U+0160, U+0152 and U+017D go up by 1,
  // and U+0178 becomes U+00FF. U+0100 matches no rule and is unchanged.
  EXPECT_EQ(ToLower1252(L"SERVER=Db\u00C0\u00DE\u00D7\u0160\u0152\u017D\u0178\u0100"),
            L"server=db\u00E0\u00FE\u00D7\u0161\u0153\u017E\u00FF\u0100");
}

TEST_F(TsqlTest, ParseKeepsPairsWithOneEqualsSignOutsideQuotes) {
  struct Case {
    const char* name;
    std::wstring text;
    ConnectionStringMap expected;
  };
  // Parse works on text that is already lower-cased and trims nothing, so " server = a " gives the
  // keyword " server " with its blanks. A quoted value keeps its quotes here, unlike the readers.
  const Case cases[] = {
      {"plain pairs, empty pieces and a trailing ';'",
       L"provider=sqloledb;;server=a;", {{L"provider", L"sqloledb"}, {L"server", L"a"}}},
      {"nothing trimmed", L" server = a ", {{L" server ", L" a "}}},
      {"a later keyword replaces an earlier one", L"server=a;server=b", {{L"server", L"b"}}},
      {"pieces without '=' or with two are ignored", L"junk;a=b=c;database=d",
       {{L"database", L"d"}}},
      {"a quoted value keeps its ';' and '='", L"pwd=\"x;server=evil=1\";server=a",
       {{L"pwd", L"\"x;server=evil=1\""}, {L"server", L"a"}}},
      {"a doubled quote stays inside the value", L"pwd='it''s;x';server=a",
       {{L"pwd", L"'it''s;x'"}, {L"server", L"a"}}},
      {"an unclosed quote runs to the end", L"server=a;pwd=\"x;database=d",
       {{L"server", L"a"}, {L"pwd", L"\"x;database=d"}}},
      {"empty text", L"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The map starts with a stale entry to show that ParseConnectionString clears it; the returned
    // count must equal the expected size.
    ConnectionStringMap map = {{L"stale", L"entry"}};
    EXPECT_EQ(ParseConnectionString(map, c.text), c.expected.size());
    EXPECT_EQ(map, c.expected);
  }
}

TEST_F(TsqlTest, ServerAndFailoverPartner) {
  struct Case {
    const char* name;
    std::wstring text;
    bool result;
    std::wstring server;
    int serverPort;
    std::wstring partner;
    int partnerPort;
  };
  // Port rules traced through SplitServerText: "abc" reads as 0 and "0" is not above 0, so both
  // give -1. "-5" gives -1 too. "1433x" keeps its leading digits, 1433, and the huge number comes
  // back as 2147483647. Names are read from the lowered copy, so "DbA" comes out "dba".
  const Case cases[] = {
      {"server with port, partner without",
       L"Provider=SQLNCLI;Server=DbA,1433;Database=VEXMgmt;Failover Partner=DbB", true, L"dba",
       1433, L"dbb", -1},
      {"data source wins over server; partner port",
       L"Server=x;Data Source=y;FAILOVER PARTNER=z,1434", true, L"y", -1, L"z", 1434},
      {"a port that is no number above 0 is dropped, the name still cut",
       L"Server=a,abc;Failover Partner=b,0", true, L"a", -1, L"b", -1},
      {"negative port", L"Server=a,-5;Failover Partner=b", true, L"a", -1, L"b", -1},
      {"digits then text", L"Server=a,1433x;Failover Partner=b", true, L"a", 1433, L"b", -1},
      {"huge port saturates", L"Server=a,99999999999;Failover Partner=b", true, L"a", 2147483647,
       L"b", -1},
      {"no partner", L"Server=a;Database=d", false, L"a", -1, L"", -1},
      {"no server, so no partner read", L"Database=d;Failover Partner=b", false, L"", -1, L"", -1},
      {"a password cannot name the server",
       L"Server=a;pwd=\"p;Server=evil;Failover Partner=evil\";Failover Partner=b", true, L"a", -1,
       L"b", -1},
      {"empty text", L"", false, L"", -1, L"", -1},
      // A quoted server text is read without its quotes.
      {"quoted names with ports", L"Server='DbA,1433';Failover Partner=\"DbB,1434\"", true, L"dba", 1433, L"dbb",
       1434},
      {"quoted name with a doubled quote", L"Server=a;Failover Partner=\"b\"\"c\"", true, L"a", -1, L"b\"c", -1},
      // Read as the ADO objects read them: blanks around keywords and
      // values are no part of them.
      {"blanks around keywords and values", L"Server = DbA,1433 ; Failover Partner = DbB ", true, L"dba", 1433,
       L"dbb", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The outputs start as "stale" and 7 so each case proves that every output is reset, even when
    // the result is false.
    std::wstring server = L"stale", partner = L"stale";
    int serverPort = 7, partnerPort = 7;
    EXPECT_EQ(GetServerAndFailoverPartner(c.text, &server, &serverPort, &partner, &partnerPort),
              c.result);
    EXPECT_EQ(server, c.server);
    EXPECT_EQ(serverPort, c.serverPort);
    EXPECT_EQ(partner, c.partner);
    EXPECT_EQ(partnerPort, c.partnerPort);
  }
}

TEST_F(TsqlTest, ServerAndDatabase) {
  struct Case {
    const char* name;
    std::wstring text;
    bool result;
    std::wstring database;
    std::wstring server;
    int port;
  };
  // "initial catalog" wins when a server keyword is there (first case). Without a server keyword,
  // "database" overwrites it (third case). "Catalog alone" returns false but still fills the
  // database with "cat".
  const Case cases[] = {
      {"server and initial catalog", L"Data Source=H,1500;Initial Catalog=Cat;Database=Other",
       true, L"cat", L"h", 1500},
      {"database when there is no initial catalog", L"Server=h;Database=Db", true, L"db", L"h",
       -1},
      {"without a server key database replaces the catalog",
       L"Initial Catalog=cat;Database=db", true, L"db", L"", -1},
      {"catalog alone, no server", L"Initial Catalog=cat", false, L"cat", L"", -1},
      {"server alone", L"Server=h", false, L"", L"h", -1},
      {"blanks around keywords and values", L"Data Source = h,1500 ; Initial Catalog = cat ", true, L"cat", L"h",
       1500},
      {"empty text", L"", false, L"", L"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring database = L"stale", server = L"stale";
    int port = 7;
    EXPECT_EQ(GetServerAndDatabase(c.text, &database, &server, &port), c.result);
    EXPECT_EQ(database, c.database);
    EXPECT_EQ(server, c.server);
    EXPECT_EQ(port, c.port);
  }
}

TEST_F(TsqlTest, SetServerNameReplacesTheValueOrAppendsTheKeyword) {
  struct Case {
    const char* name;
    std::wstring text;
    std::wstring newServer;
    int port;
    std::wstring expected;
  };
  // The edit is applied to the original text, so "SERVER" keeps its capitals, and the whole old
  // value, port included, is replaced. With port 0 the port comes from the new text, so " \tnew
  // \r\n,1434" gives "new,1434" after trimming. A given 99 wins over 1434. "Data Source" is
  // preferred even when "Server" comes first. The text up to '=' is kept, so " Server =" keeps its
  // blanks.
  const Case cases[] = {
      {"keyword in capitals keeps them; old port dropped",
       L"Provider=SQLOLEDB.1;SERVER=old,1433;Database=db", L"new", 0,
       L"Provider=SQLOLEDB.1;SERVER=new;Database=db"},
      {"given port", L"Server=old;Database=db", L"new", 1500, L"Server=new,1500;Database=db"},
      {"port from the new text, name trimmed", L"Server=old", L" \tnew \r\n,1434", 0,
       L"Server=new,1434"},
      {"a given port wins over the text's", L"Server=old", L"new,1434", 99, L"Server=new,99"},
      {"data source before server", L"Server=s;Data Source=d;x=y", L"new", 0,
       L"Server=s;Data Source=new;x=y"},
      {"value running to the end", L"Database=db;Server=old", L"new", 0,
       L"Database=db;Server=new"},
      {"blanks around the keyword", L"Database=db; Server =old", L"new", 0,
       L"Database=db; Server =new"},
      {"a keyword that merely ends in server is not it", L"MyServer=x;Server=old", L"new", 0,
       L"MyServer=x;Server=new"},
      {"a quoted password is not searched", L"pwd=\"a;Server=evil\";Server=old", L"new", 0,
       L"pwd=\"a;Server=evil\";Server=new"},
      {"no server keyword: appended", L"Provider=SQLOLEDB;Database=db", L"new", 1433,
       L"Provider=SQLOLEDB;Database=db;Server=new,1433"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SetServerName(c.text, c.newServer, c.port, &Collect), c.expected);
  }
  // Every case has a non-empty text and name, so none of them may log.
  EXPECT_TRUE(Logged().empty());
}

TEST_F(TsqlTest, SetFailoverServerNameReplacesOrAppendsThePartner) {
  // A replaced keyword keeps its spelling ("failover partner"); an appended one is spelled
  // "Failover Partner".
  EXPECT_EQ(SetFailoverServerName(L"Server=a;failover partner=b,1;x=y", L"c", 0, nullptr),
            L"Server=a;failover partner=c;x=y");
  EXPECT_EQ(SetFailoverServerName(L"Server=a", L"c,1434", 0, nullptr),
            L"Server=a;Failover Partner=c,1434");
}

TEST_F(TsqlTest, EditsOfNothingReturnTheTextAndLogWhy) {
  struct Case {
    const char* name;
    std::wstring result;
    std::wstring expected;
    std::wstring logged;
    std::string location;
  };
  // The edits run while the array is built, in order, so the i-th logged line belongs to the i-th
  // case.
  const Case cases[] = {
      {"empty text", SetServerName(L"", L"new", 0, &Collect), L"", L"Connection string is empty",
       "tsql::SetServerName"},
      {"empty server", SetServerName(L"Server=a", L"", 0, &Collect), L"Server=a",
       L"New sql server name is empty", "tsql::SetServerName"},
      {"blank server with only a port", SetServerName(L"Server=a", L" ,1433", 0, &Collect),
       L"Server=a", L"New sql server name is empty", "tsql::SetServerName"},
      {"empty partner", SetFailoverServerName(L"Server=a", L"", 0, &Collect), L"Server=a",
       L"New sql server name is empty", "tsql::SetFailoverServerName"},
      {"master of nothing", SetMasterDbName(L"", &Collect), L"", L"Connection string is empty",
       "tsql::SetMasterDbName"},
  };
  // Checked before the loop so that indexing Logged()[i] stays in range.
  ASSERT_EQ(Logged().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(cases[i].result, cases[i].expected);
    EXPECT_EQ(Logged()[i].level, 1);
    EXPECT_EQ(Logged()[i].text, cases[i].logged);
    EXPECT_EQ(Logged()[i].location, cases[i].location);
  }
  // A null log function is allowed.
  EXPECT_EQ(SetServerName(L"", L"new", 0, nullptr), L"");
}

TEST_F(TsqlTest, SetMasterDbName) {
  struct Case {
    const char* name;
    std::wstring text;
    std::wstring expected;
  };
  // "Initial Catalog" is preferred over "Database" whatever their order. A text already ending in
  // ';' gets no second ';' before "Database=master".
  const Case cases[] = {
      {"initial catalog replaced in place",
       L"Provider=SQLOLEDB.1;Initial Catalog=VEXMgmt;Server=h;uid=sa",
       L"Provider=SQLOLEDB.1;Initial Catalog=master;Server=h;uid=sa"},
      {"initial catalog before database", L"Database=a;INITIAL CATALOG=b",
       L"Database=a;INITIAL CATALOG=master"},
      {"database at the end", L"Server=h;Database=VEXMgmt", L"Server=h;Database=master"},
      {"none, ending in ';'", L"Server=h;", L"Server=h;Database=master"},
      {"none", L"Server=h", L"Server=h;Database=master"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SetMasterDbName(c.text, nullptr), c.expected);
  }
}

TEST_F(TsqlTest, SwapToFailoverPartner) {
  struct Case {
    const char* name;
    std::wstring text;
    bool swapped;
    std::wstring expected;
  };
  // Moved names come from the lowered reads, so "DbB" lands as "dbb", while untouched pairs keep
  // their spelling. "H,1434" and "h,1433" differ only by port, so they swap. With equal ports
  // nothing changes. A partner holding ';' is written back quoted. ReplaceValue cuts from '=' to
  // the pair's end, so "Server = a,1433 ;" becomes "Server =b;".
  const Case cases[] = {
      {"server with port and partner exchanged, names lower-cased",
       L"Provider=SQLNCLI;Server=DbA,1433;Database=VEXMgmt;uid=sa;pwd=Pw;Failover Partner=DbB",
       true, L"Provider=SQLNCLI;Server=dbb;Database=VEXMgmt;uid=sa;pwd=Pw;Failover Partner=dba,1433"},
      {"same name, other ports", L"Server=h,1433;Failover Partner=H,1434", true,
       L"Server=h,1434;Failover Partner=h,1433"},
      {"same name and port", L"Server=h,1433;Failover Partner=H,1433", false,
       L"Server=h,1433;Failover Partner=H,1433"},
      {"no partner", L"Server=h;Database=d", false, L"Server=h;Database=d"},
      {"empty", L"", false, L""},
      // A quoted password that holds a server keyword stays the password's.
      {"quoted password", L"Server=a;pwd=\"x;Server=evil;Failover Partner=evil\";Failover Partner=b", true,
       L"Server=b;pwd=\"x;Server=evil;Failover Partner=evil\";Failover Partner=a"},
      // A quoted server or partner with its port inside the quotes is moved
      // whole, with no quote left open.
      {"quoted partner with a port", L"Server=a;Failover Partner=\"b,1434\";Database=d", true,
       L"Server=b,1434;Failover Partner=a;Database=d"},
      {"quoted server with a port", L"Server='a,1433';Failover Partner=b;Database=d", true,
       L"Server=b;Failover Partner=a,1433;Database=d"},
      {"quoted partner holding a ';'", L"Server=a;Failover Partner=\"b;c\";Database=d", true,
       L"Server=\"b;c\";Failover Partner=a;Database=d"},
      {"blanks around keywords and values", L"Server = a,1433 ; Failover Partner = b ;Database=d", true,
       L"Server =b; Failover Partner =a,1433;Database=d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because SwapToFailoverPartner rewrites the string in place.
    std::wstring text = c.text;
    EXPECT_EQ(SwapToFailoverPartner(&text, &Collect), c.swapped);
    EXPECT_EQ(text, c.expected);
  }
  // A string with a server and a partner logs nothing on the swap.
  EXPECT_TRUE(Logged().empty());
}

#ifndef MORVALE_NO_FREED_BLOCK_WATCH
// The connection string may carry a password: no block that the failover
// swap or the report's edits (the master database, the reached server)
// free holds it, quoted or not, wherever it stands.
TEST_F(TsqlTest, EditsFreeNoBlockThatHoldsThePassword) {
  static const wchar_t kPassword[] = L"pw-9d31-zq-hunter2";
  // The watch looks for the raw bytes of the wide password, not for its text.
  const std::string_view needle = FreedBlockWatch::BytesOf(kPassword);
  const std::wstring password = kPassword;
  const std::wstring padding(40, L'x');
  // Three layouts: a bare password before the server keyword; a double-quoted password holding
  // ';'; and a single-quoted password at the end of a text with no failover partner.
  const std::wstring texts[] = {
      L"Provider=SQLOLEDB.1;pwd=" + password + L";Server=DbA,1433;Database=VEXMgmt;" + padding +
          L";Failover Partner=DbB",
      L"Provider=SQLOLEDB.1;Server=DbA;uid=sa;pwd=\"" + password + L";x\";Database=VEXMgmt;Failover Partner=DbB",
      L"Provider=SQLOLEDB.1;Data Source=DbA;" + padding + L";Password='" + password + L"'",
  };
  for (const std::wstring& text : texts) {
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    std::wstring swapped = text;
    std::wstring master;
    std::wstring reached;
    int found = 0;
    {
      // Only blocks freed inside this scope are checked. The count is read before the watch goes,
      // and the results are kept outside so they are not freed while it watches.
      const FreedBlockWatch watch({needle});
      // The third text has no failover partner, so the swap may return false there and the
      // assertion allows it.
      ASSERT_TRUE(SwapToFailoverPartner(&swapped, nullptr) || text.find(L"Failover") == std::wstring::npos);
      std::wstring database, server;
      int port = -1;
      GetServerAndDatabase(text, &database, &server, &port);
      master = SetMasterDbName(text, nullptr);
      reached = SetServerName(master, L"DbC", 1434, nullptr);
      found = watch.found();
    }
    EXPECT_EQ(found, 0);
    // The password must still be in the results, so a zero count cannot come from the edits having
    // dropped it.
    EXPECT_NE(swapped.find(password), std::wstring::npos);
    EXPECT_NE(reached.find(password), std::wstring::npos);
  }
}
#endif

}  // namespace
}  // namespace tsql
