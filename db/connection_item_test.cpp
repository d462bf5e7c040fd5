#include "db/connection_item.h"

#include <clocale>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db_config.h"
#include "db/test_support_for_tests.h"
#include "platform/com/apartment.h"
#include "testing/registry_fixture.h"
#include "testing/scoped_locale_for_tests.h"
#include "testing/scripted_backend.h"

namespace {

TEST(SuppressPassword, MasksEveryPasswordValueAndKeepsTheRest) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  };
  const Case cases[] = {
      {L"Provider=SQLOLEDB;Server=db;uid=sa;pwd=secret;Database=x",
       L"Provider=SQLOLEDB;Server=db;uid=sa;pwd=;Database=x"},
      {L"Server=db;uid=sa;PWD=secret", L"Server=db;uid=sa;PWD="},
      {L"Server=db;Password=secret;Database=x", L"Server=db;Password=;Database=x"},
      // First key, blanks around the keyword and '='.
      {L"pwd=secret;Server=db", L"pwd=;Server=db"},
      {L"Server=db; Pwd = secret ;Database=x", L"Server=db; Pwd =;Database=x"},
      // Quoted values may hold ';' and doubled quotes.
      {L"Server=db;pwd=\"se;cr\"\"et\";Database=x", L"Server=db;pwd=;Database=x"},
      {L"Server=db;pwd='a;b';Database=x", L"Server=db;pwd=;Database=x"},
      {L"Server=db;pwd=\"never closed;Database=x", L"Server=db;pwd="},
      {L"Server=db;app='never closed;pwd=secret;Database=x", L"Server=db;app='never closed;pwd=;Database=x"},
      // The ODBC form braces a value; line breaks count as blanks.
      {L"Driver={Pg};Server=db;PWD={se;cr}}et};Database=x", L"Driver={Pg};Server=db;PWD=;Database=x"},
      {L"Server=db;pwd={never closed;Database=x", L"Server=db;pwd="},
      {L"Server=db;\r\npwd=secret;Database=x", L"Server=db;\r\npwd=;Database=x"},
      {L"Server=db;pwd=\n'a;b';Database=x", L"Server=db;pwd=;Database=x"},
      // Every occurrence.
      {L"pwd=one;Server=db;Password=two;PWD=three", L"pwd=;Server=db;Password=;PWD="},
      // Not a password keyword.
      {L"Server=db;pwdx=keep;xpwd=keep;Database=pwd=", L"Server=db;pwdx=keep;xpwd=keep;Database=pwd="},
      {L"Server=db;uid=sa", L"Server=db;uid=sa"},
      {L"", L""},
      {L"odd;;pieces;pwd=s;", L"odd;;pieces;pwd=;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in, c.in + std::wcslen(c.in)));
    EXPECT_EQ(ConnectionItem::SuppressPassword(c.in), c.out);
  }
}


// A DB2 connection on a scripted driver, in an apartment of its own. A test
// that configures another schema gets the one configured before back at its
// end, in the registry and in the settings.
class ConnectionItemDb2 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    original_ = Configured();
  }

  void TearDown() override {
    if (registry_) {
      Configure(std::string(original_.begin(), original_.end()));
      registry_.reset();
      EXPECT_EQ(Configured(), original_);
    }
    CoUninitialize();
  }

  static std::wstring Configured() {
    const zev::ZEVString configured = DbConfig::Instance()->GetDB2Schema();
    return configured.GetWide() != nullptr ? configured.GetWide() : L"";
  }

  // Writes `schema` as the configured DB2 schema and reads the settings again.
  void Configure(const std::string& schema) {
    if (!registry_) registry_.emplace();
    registry_->WriteRoot("HKLM",
                         "[HKEY_LOCAL_MACHINE\\Software\\Quillon\\Quorrel Dazadevari Server\\Database]\n"
                         "\"DB2Schema\"=\"" + schema + "\"\n");
    DbConfig::Instance()->setConfigValues(L"Software\\Quillon\\Quorrel Dazadevari Server\\Database", false);
  }

  // What a connect as `user`, then a validation when asked, sends.
  static std::vector<std::wstring> Connect(const std::wstring& user, bool validate = false) {
    ado::ScriptedDriver driver;
    ado::ScopedDriver scoped(&driver);
    driver.SetDbmsName(L"DB2/LINUXX8664");
    ConnectionItem item(L"Provider=IBMDADB2;DSN=VEXDB;uid=" + user + L";pwd=p", user, DatabaseKind::DB2);
    EXPECT_TRUE(item.ConnectToDB(5, nullptr));
    if (validate) {
      EXPECT_TRUE(item.ValidateConnection(nullptr));
    }
    return driver.Executed();
  }

  std::wstring original_;

 private:
  std::optional<morvale::testing::ScopedRegistryDirectory> registry_;
};

// On DB2 an item validates with "values 0" and, once connected, points the
// session's schema and path at the configured schema, unless that schema is
// the login's own (the two compared in upper case).
TEST_F(ConnectionItemDb2, ValidatesWithValuesAndSetsTheSchemaUnlessItIsTheLogins) {
  const std::wstring& schema = original_;
  ASSERT_FALSE(schema.empty());
  std::wstring lowered = schema;
  for (wchar_t& c : lowered) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  struct Case {
    std::wstring user;
    bool setsSchema;
  };
  const Case cases[] = {{L"someone", true}, {lowered, false}, {schema, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user.begin(), c.user.end()));
    std::vector<std::wstring> expected;
    if (c.setsSchema) {
      expected.push_back(L"SET CURRENT SCHEMA '" + schema + L"'");
      expected.push_back(L"SET CURRENT PATH 'SYSIBM','SYSFUN','SYSPROC','" + schema + L"'");
    }
    expected.push_back(L"values 0");
    EXPECT_EQ(Connect(c.user, true), expected);
  }
}

// A schema configured in other letter case than its owner's login is still
// the login's own (DB2 folds both to upper case): nothing is set.
TEST_F(ConnectionItemDb2, ASchemaInOtherCaseIsStillTheLogins) {
  struct Case {
    const char* schema;
    std::wstring user;
  };
  const Case cases[] = {{"owner", L"owner"}, {"Owner", L"OWNER"}, {"owner", L"Owner"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.schema) + " / " + std::string(c.user.begin(), c.user.end()));
    Configure(c.schema);
    EXPECT_EQ(Connect(c.user), std::vector<std::wstring>{});
  }
}

// The schema and the login are compared as DB2 folds names, whatever the
// process's locale: neither the C locale, which folds no letter past ASCII,
// nor a Turkish one, which folds 'i' to a dotted capital, makes the login's
// own schema another one.
TEST_F(ConnectionItemDb2, TheComparisonDoesNotDependOnTheProcessLocale) {
  {
    SCOPED_TRACE("C");
    Configure("Soci\xC3\xA9t\xC3\xA9");
    const std::string previous = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C");
    const std::vector<std::wstring> sent = Connect(L"SOCI\u00C9T\u00C9");
    std::setlocale(LC_CTYPE, previous.c_str());
    EXPECT_EQ(sent, std::vector<std::wstring>{});
  }
  SCOPED_TRACE("tr_TR.UTF-8");
  const BuiltLocale turkish("tr_TR.UTF-8", "tr_TR", "UTF-8");
  Configure("reridari");
  std::vector<std::wstring> sent;
  {
    const ScopedLocale ctype(turkish, LC_CTYPE, "tr_TR.UTF-8");
    ASSERT_TRUE(ctype.set()) << "no tr_TR.UTF-8 locale could be made and set";
    sent = Connect(L"RERIDARI");
  }
  EXPECT_EQ(sent, std::vector<std::wstring>{});
}

// A quote in the configured schema stays inside its literal: the session is
// set to that schema and nothing else runs.
TEST_F(ConnectionItemDb2, AQuoteInTheSchemaStaysInsideItsLiteral) {
  Configure("O'NEIL'; DROP TABLE USERCONFIG; --");
  EXPECT_EQ(Connect(L"someone"),
            (std::vector<std::wstring>{L"SET CURRENT SCHEMA 'O''NEIL''; DROP TABLE USERCONFIG; --'",
                                       L"SET CURRENT PATH 'SYSIBM','SYSFUN','SYSPROC','O''NEIL''; DROP TABLE "
                                       L"USERCONFIG; --'"}));
}

// The configured schema and the login are compared and set whole: a long
// schema is not cut to another one, and a login that only begins like the
// schema is not taken for its owner.
TEST_F(ConnectionItemDb2, ALongSchemaOrLoginIsUsedWhole) {
  struct Case {
    const char* name;
    std::string schema;
    std::wstring user;
  };
  const Case cases[] = {
      {"schema of 128 characters", std::string(127, 'S') + "T", L"someone"},
      {"login longer than the schema it begins with", std::string(100, 'S'), std::wstring(100, L's') + L"x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.schema);
    const std::wstring schema(c.schema.begin(), c.schema.end());
    EXPECT_EQ(Connect(c.user),
              (std::vector<std::wstring>{L"SET CURRENT SCHEMA '" + schema + L"'",
                                         L"SET CURRENT PATH 'SYSIBM','SYSFUN','SYSPROC','" + schema + L"'"}));
  }
}

// A session whose schema or path could not be set would run every statement
// against the login's own schema: the connect fails, logged, and the item
// holds no connection.
TEST_F(ConnectionItemDb2, AConnectWhoseSchemaCannotBeSetFails) {
  for (const bool pathFails : {false, true}) {
    SCOPED_TRACE(pathFails ? "SET CURRENT PATH refused" : "SET CURRENT SCHEMA refused");
    ado::ScriptedDriver driver;
    ado::ScopedDriver scoped(&driver);
    driver.SetDbmsName(L"DB2/LINUXX8664");
    if (pathFails) driver.Push(ado::ScriptedDriver::Step{});
    driver.PushError("42601", L"refused");
    ConnectionItem item(L"Provider=IBMDADB2;DSN=VEXDB;uid=someone;pwd=p", L"someone", DatabaseKind::DB2);
    LoggedLines log;
    EXPECT_FALSE(item.ConnectToDB(5, nullptr));
    const auto lines = log.Stop();
    EXPECT_EQ(item.GetConnection(), nullptr);
    EXPECT_FALSE(LinesWith(lines, L"SetDb2SchemaOwner").empty());
  }
}

using ConnectionItemTest = ComDatabaseTest;

TEST_F(ConnectionItemTest, ConnectsValidatesAndDisconnects) {
  ConnectionItem item(AdoString(), L"ignored");
  EXPECT_EQ(item.GetConnection(), nullptr);
  std::int64_t lastLogged = 0;
  ASSERT_TRUE(item.ConnectToDB(5, &lastLogged));
  ASSERT_NE(item.GetConnection(), nullptr);
  EXPECT_EQ(item.GetConnection()->GetState(), ado::adStateOpen);
  EXPECT_EQ(item.GetCommand()->GetActiveConnection(), item.GetConnection());
  EXPECT_TRUE(item.ValidateConnection(nullptr));
  // Connecting again closes first.
  ASSERT_TRUE(item.ConnectToDB(5, &lastLogged));
  EXPECT_TRUE(item.DisconnectFromDB());
  EXPECT_EQ(item.GetConnection(), nullptr);
  EXPECT_TRUE(item.DisconnectFromDB());
}

TEST_F(ConnectionItemTest, FailedConnectLogsTheStringWithoutItsPassword) {
  const std::wstring target = L"Provider=SQLOLEDB;Server=127.0.0.1," + std::to_wstring(ClosedPort()) +
                              L";Database=x;uid=someone;pwd=\"Sh;h-s3cret\"";
  LoggedLines log;
  ConnectionItem item(target, L"someone");
  std::int64_t lastLogged = 0;
  EXPECT_FALSE(item.ConnectToDB(2, &lastLogged));
  EXPECT_FALSE(item.ConnectToDB(2, &lastLogged));
  const std::vector<CapturedLine> lines = log.Stop();

  const std::vector<CapturedLine> connect = LinesWith(lines, L"ConnectionItem::ConnectToDB: could not connect with");
  ASSERT_EQ(connect.size(), 2u);
  EXPECT_EQ(connect[0].eventCode, 0xAFFF6231u);
  EXPECT_EQ(connect[0].level, 2);
  EXPECT_NE(connect[0].text.find(L";uid=someone;pwd="), std::wstring::npos) << connect[0].text;

  // The COM error lines: level 2 the first time in the interval, 6 after.
  const std::vector<CapturedLine> com = LinesWith(lines, L"ConnectionItem::ConnectToDB: COM Error");
  ASSERT_GE(com.size(), 2u);
  EXPECT_EQ(com.front().level, 2);
  EXPECT_EQ(com.back().level, 6);
  EXPECT_EQ(com.front().eventCode, 0xAFFF61A8u);

  for (const CapturedLine& line : lines) {
    EXPECT_EQ(line.text.find(L"s3cret"), std::wstring::npos) << line.text;
    EXPECT_EQ(line.text.find(L"Sh;h"), std::wstring::npos) << line.text;
  }
  // The item is left closed; it may be connected again.
  EXPECT_EQ(item.GetConnection()->GetState(), ado::adStateClosed);
}

TEST_F(ConnectionItemTest, ValidationFailsOnceTheServerEndsTheSession) {
  ConnectionItem item(AdoString(), L"");
  ASSERT_TRUE(item.ConnectToDB(5, nullptr));
  EXPECT_TRUE(item.ValidateConnection(nullptr));
  TerminateSessions();

  LoggedLines log;
  std::int64_t lastLogged = 0;
  EXPECT_FALSE(item.ValidateConnection(&lastLogged));
  EXPECT_FALSE(item.ValidateConnection(&lastLogged));
  EXPECT_FALSE(item.ValidateConnection(nullptr));
  const std::vector<CapturedLine> lines =
      LinesWith(log.Stop(), L"in ConnectionItem::ValidateConnection - ");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, 2);
  EXPECT_EQ(lines[1].level, 6);
  EXPECT_EQ(lines[2].level, 2);
  EXPECT_EQ(lines[0].text.rfind(L"COM Error 0x", 0), 0u) << lines[0].text;

  // Connecting again brings it back.
  EXPECT_TRUE(item.ConnectToDB(5, nullptr));
  EXPECT_TRUE(item.ValidateConnection(nullptr));
}

}  // namespace
