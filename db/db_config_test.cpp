/*
 * Tests how DbConfig builds its connection string, short description, DBMS kind and DB2 schema
 * from registry values. The values are written as .reg text, the provider list comes from
 * ScopedProviderMap, and enciphered Auth values are stored through RunRegcrypt. Each test sets the
 * registry and providers before it constructs DbConfig, because the expected strings show the
 * constructor already reads them. Log output is captured by the fixture, and only lines that
 * mention DbConfig are compared. Logged() stops the logger, so a table-driven test restarts it
 * before its next case.
 */
#include "db/db_config.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/provider_map_for_tests.h"
#include "db/tsql.h"
#include "diagnostics/capture_output_for_tests.h"
#include "diagnostics/debug_logger.h"
#include "foundation/crypto_engine/test_engine_fixture_for_tests.h"
#include "platform/ado/connection_string.h"
#include "platform/com/apartment.h"
#include "platform/com/hresult.h"

namespace {

// The wide form is what setConfigValues takes. It names the same path that the HKLM and HKCU
// section headers below write.
constexpr const wchar_t* kDatabaseKey = L"Software\\Quillon\\Quorrel Dazadevari Server\\Database";
constexpr const char* kDatabaseSection =
    "[HKEY_LOCAL_MACHINE\\Software\\Quillon\\Quorrel Dazadevari Server\\Database]\n";
constexpr const char* kUserDatabaseSection =
    "[HKEY_CURRENT_USER\\Software\\Quillon\\Quorrel Dazadevari Server\\Database]\n";
constexpr const char* kAuthKey = "Software\\Quillon\\Quorrel Dazadevari Server\\Database\\Auth";
constexpr const char* kAuthSection =
    "[HKEY_CURRENT_USER\\Software\\Quillon\\Quorrel Dazadevari Server\\Database\\Auth]\n";

std::string Narrow(const zev::ZEVString& s) {
  const wchar_t* w = s.GetWide();
  return w != nullptr ? std::string(w, w + s.GetLength()) : std::string("<none>");
}

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// A .reg text line "name"="value".
std::string StringValue(const char* name, const std::string& value) {
  // The value is copied as is, so the values used here hold no quotes or backslashes.
  return "\"" + std::string(name) + "\"=\"" + value + "\"\n";
}

// A fresh registry, COM on the test's thread, the crypto engine unbound and
// the logger capturing at level 4.
class DbConfigTest : public CryptoEngineTest {
 protected:
  void SetUp() override {
    CryptoEngineTest::SetUp();
    // Asserting S_OK rather than S_FALSE also proves the thread had no COM apartment left by an
    // earlier test.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    StartLogger();
  }
  // Starts the logger with fresh captures (again after Logged()).
  void StartLogger() {
    DebugLogSettings settings;
    settings.DebugLogLevel = 4;
    // Each start hands the logger captures newly taken from capture_, so Logged() sees only the
    // lines written since then.
    ASSERT_TRUE(GetDebugLogger().Configure(settings, capture_.Take()));
    ASSERT_TRUE(GetDebugLogger().Start());
    while (!GetDebugLogger().IsActive()) std::this_thread::yield();
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp: the logger stops before COM and the engine
    // fixture go away.
    GetDebugLogger().Stop();
    CoUninitialize();
    CryptoEngineTest::TearDown();
  }

  // The settings' own lines logged so far (the logger stops).
  std::vector<std::string> Logged() {
    // Stopping first makes the capture complete before it is read; a later case must call
    // StartLogger again.
    GetDebugLogger().Stop();
    std::vector<std::string> lines;
    for (const CapturedLine& line : capture_[LogSlot::kDebugFile].Lines()) {
      // Each kept line reads "<level> <text>", for example "4 {DbConfig::setConfigValues} ...".
      if (line.text.find(L"DbConfig") != std::wstring::npos) {
        lines.push_back(std::to_string(line.level) + " " + Narrow(line.text));
      }
    }
    return lines;
  }

  // Stores `clear` enciphered for this machine as the Auth key's `name`.
  void WriteEnciphered(const char* name, const std::string& clear) const {
    // A nonzero exit from the tool fails the test here, before any DbConfig reads the value.
    ASSERT_EQ(RunRegcrypt({"--key", kAuthKey, "--name", name, "--value", clear}), 0);
  }

  CaptureSet capture_;
};

// With no values present, each setting keeps its default, and the two missing Auth lookups are
// logged at level 4 only.
TEST_F(DbConfigTest, WithoutRegistryKeysTheDefaultsMakeATrustedConnection) {
  ScopedProviderMap providers(kWithNativeClient);
  DbConfig config;
  EXPECT_EQ(Narrow(config.GetConnectionString()),
            "Provider=SQLOLEDB.1;Server=localhost;Database=VEXMgmt;Network=dbmssocn;"
            "Trusted_Connection=Yes");
  EXPECT_EQ(Narrow(config.GetShortDescription()), "localhost;VEXMgmt;SQLServer");
  EXPECT_TRUE(config.IsSQLServer());
  EXPECT_FALSE(config.IsDB2());
  EXPECT_FALSE(config.IsSQLServerExtendedReport());
  EXPECT_EQ(Narrow(config.GetDB2Schema()), "RERIDARI");
  EXPECT_EQ(Logged(), (std::vector<std::string>{
                          "4 {DbConfig::setConfigValues} No Encoded SQL Auth keys found",
                          "4 {DbConfig::setConfigValues} No SQL Auth keys found"}));
}

TEST_F(DbConfigTest, ConnectionStringsFromTheDatabaseKey) {
  const std::string longName(190, 'd');
  struct Case {
    const char* name;
    std::string values;
    const char* providers;
    std::string connectionString;
    std::string description;
    bool sqlServer;
    bool db2;
    // Cases that name no DB2Schema expect this default.
    std::string schema = "RERIDARI";
  };
  const Case cases[] = {
      {"port and mirror partner with a native-client provider",
       StringValue("DatabaseServerMachineName", "dbhost") + StringValue("DatabaseName", "Mgmt") +
           "\"Port\"=dword:00000599\n" + StringValue("FailoverServerMachineName", "DbMirror"),
       kWithNativeClient,
       "Provider=SQLOLEDB.1;Server=dbhost,1433;Database=Mgmt;Network=dbmssocn;"
       "Trusted_Connection=Yes;Failover Partner=DbMirror",
       "dbhost;Mgmt;SQLServer", true, false},
      {"port 0 leaves the bare name",
       StringValue("DBMS", "SQLServer") + StringValue("DatabaseServerMachineName", "dbhost") +
           "\"Port\"=dword:00000000\n",
       kWithNativeClient,
       "Provider=SQLOLEDB.1;Server=dbhost;Database=VEXMgmt;Network=dbmssocn;"
       "Trusted_Connection=Yes",
       "dbhost;VEXMgmt;SQLServer", true, false},
      {"partner naming the server in another case is no partner",
       StringValue("DatabaseServerMachineName", "dbhost") +
           StringValue("FailoverServerMachineName", "DBHOST"),
       kWithNativeClient,
       "Provider=SQLOLEDB.1;Server=dbhost;Database=VEXMgmt;Network=dbmssocn;"
       "Trusted_Connection=Yes",
       "dbhost;VEXMgmt;SQLServer", true, false},
      {"no partner without a native-client provider",
       StringValue("DatabaseServerMachineName", "dbhost") +
           StringValue("FailoverServerMachineName", "mirror"),
       kWithoutNativeClient,
       "Provider=SQLOLEDB.1;Server=dbhost;Database=VEXMgmt;Network=dbmssocn;"
       "Trusted_Connection=Yes",
       "dbhost;VEXMgmt;SQLServer", true, false},
      {"DBMS text in another case is neither kind; strings keep their defaults",
       StringValue("DBMS", "sqlserver") + StringValue("DatabaseServerMachineName", "dbhost"),
       kWithNativeClient,
       "Provider=SQLOLEDB;Server=(local);Database=VEXMgmt;Trusted_Connection=Yes",
       "localhost;VEXMgmt;SQLServer", false, false},
      {"DB2 without a login: no credentials",
       StringValue("DBMS", "DB2") + StringValue("DatabaseServerMachineName", "dbhost") +
           StringValue("DatabaseName", "MGMTDSN") + StringValue("DB2Schema", "OWNER"),
       kWithNativeClient, "Provider=IBMDADB2;DSN=MGMTDSN;", "dbhost;MGMTDSN;DB2", false, true,
       "OWNER"},
      {"cut at 199 characters, terminated, no partner",
       StringValue("DatabaseServerMachineName", "h") +
           StringValue("DatabaseName", std::string(300, 'd')) +
           StringValue("FailoverServerMachineName", "mirror"),
       kWithNativeClient,
       ("Provider=SQLOLEDB.1;Server=h;Database=" + std::string(199, 'd')).substr(0, 199),
       ("h;" + std::string(199, 'd') + ";SQLServer").substr(0, 199), true, false},
      {"the partner keyword is added whole or not at all",
       StringValue("DatabaseServerMachineName", "h") +
           StringValue("DatabaseName", std::string(120, 'd')) +
           StringValue("FailoverServerMachineName", "mirror"),
       kWithNativeClient,
       "Provider=SQLOLEDB.1;Server=h;Database=" + std::string(120, 'd') +
           ";Network=dbmssocn;Trusted_Connection=Yes",
       "h;" + std::string(120, 'd') + ";SQLServer", true, false},
  };
  // The second case expects Database=VEXMgmt although the first wrote DatabaseName=Mgmt, so one
  // case's values never carry into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A .reg dword is hexadecimal, so "Port"=dword:00000599 is 1433, which is the ",1433" the
    // first case expects after the server name.
    registry_.WriteRoot("HKLM", kDatabaseSection + c.values);
    ScopedProviderMap providers(c.providers);
    DbConfig config;
    // In the 120-character case, "Provider=SQLOLEDB.1;Server=h;Database=" is 38 characters, so the
    // name brings it to 158 and ";Network=dbmssocn;Trusted_Connection=Yes" to 198. The 24
    // characters of ";Failover Partner=mirror" would pass 199, so the keyword is left out
    // entirely.
    EXPECT_EQ(Narrow(config.GetConnectionString()), c.connectionString);
    EXPECT_EQ(Narrow(config.GetShortDescription()), c.description);
    EXPECT_EQ(config.IsSQLServer(), c.sqlServer);
    EXPECT_EQ(config.IsDB2(), c.db2);
    EXPECT_EQ(Narrow(config.GetDB2Schema()), c.schema);
  }
}

TEST_F(DbConfigTest, EncipheredLoginGivesSqlAuthenticationWithThePasswordIntact) {
  // The engine must be bound before WriteEnciphered and DbConfig decipher anything.
  PointEngineAt(kEngineDir);
  struct Case {
    const char* name;
    std::string dbms;
    std::string login;
    std::string password;
    std::string connectionString;
  };
  // The second case's password holds ';' and '"', so it is wrapped in double quotes with the inner
  // quote doubled: p;w"d becomes "p;w""d.
  const Case cases[] = {
      {"SQL Server", "SQLServer", "sa", "s3cret",
       "Provider=SQLOLEDB.1;Server=dbhost;Database=Mgmt;Network=dbmssocn;uid=sa;pwd=s3cret"},
      {"SQL Server, password with ';', quotes and a blank", "SQLServer", "sa",
       "p;w\"d 'x;Server=evil",
       "Provider=SQLOLEDB.1;Server=dbhost;Database=Mgmt;Network=dbmssocn;uid=sa;"
       "pwd=\"p;w\"\"d 'x;Server=evil\""},
      {"DB2", "DB2", "db2inst", "pw", "Provider=IBMDADB2;DSN=Mgmt;uid=db2inst;pwd=pw;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    registry_.WriteRoot("HKCU", kUserDatabaseSection + StringValue("DBMS", c.dbms) +
                                    StringValue("DatabaseServerMachineName", "dbhost") +
                                    StringValue("DatabaseName", "Mgmt"));
    WriteEnciphered("Login", c.login);
    WriteEnciphered("Password", c.password);
    DbConfig config;
    // These tests write only under HKEY_CURRENT_USER, and this call with true is what picks those
    // values up.
    config.setConfigValues(kDatabaseKey, true);
    const zev::ZEVString text = config.GetConnectionString();
    EXPECT_EQ(Narrow(text), c.connectionString);

    // The ADO layer reads back the password as it was stored.
    std::vector<ado::ConnectionAttribute> pairs;
    // Parsing the built text back proves the quoting round-trips. The last pair is pwd, and its
    // value must equal the stored password unchanged.
    ASSERT_TRUE(ado::ParseConnectionString(text.GetWide(), &pairs, nullptr));
    ASSERT_GE(pairs.size(), 2u);
    EXPECT_EQ(Narrow(pairs.back().value), c.password);
  }
  // Unlike the default test, nothing is logged, because both Auth values were found and
  // deciphered.
  EXPECT_EQ(Logged(), std::vector<std::string>{});
}

TEST_F(DbConfigTest, APasswordWithASemicolonReachesTheDriverIntact) {
  PointEngineAt(kEngineDir);
  registry_.WriteRoot("HKCU",
                      kUserDatabaseSection + StringValue("DatabaseServerMachineName", "dbhost"));
  WriteEnciphered("Login", "sa");
  WriteEnciphered("Password", "a;uid=admin;pwd=x");
  ScopedProviderMap providers("SQLOLEDB:PostgreSQL Unicode");
  DbConfig config;
  config.setConfigValues(kDatabaseKey, true);
  ado::OdbcTarget target;
  std::wstring error;
  // The translation's error text is streamed into the failure message, so a refused string
  // explains itself.
  ASSERT_TRUE(ado::TranslateConnectionString(config.GetConnectionString().GetWide(), &target,
                                             &error))
      << Narrow(error);
  std::vector<ado::ConnectionAttribute> odbc;
  ASSERT_TRUE(ado::ParseOdbcConnectionString(target.odbc, &odbc, nullptr));
  std::vector<std::string> logins;
  for (const ado::ConnectionAttribute& pair : odbc) {
    // Only the login pairs are compared. A password split at its ';' would add a further uid and
    // pwd pair, and the list would then no longer equal the two expected entries.
    if (pair.keyword == L"UID" || pair.keyword == L"PWD") {
      logins.push_back(Narrow(pair.keyword) + "=" + Narrow(pair.value));
    }
  }
  EXPECT_EQ(logins, (std::vector<std::string>{"UID=sa", "PWD=a;uid=admin;pwd=x"}));
}

TEST_F(DbConfigTest, TheMirrorPartnerFollowsTheCredentialsAndSurvivesTheFailoverSwap) {
  PointEngineAt(kEngineDir);
  registry_.WriteRoot("HKCU", kUserDatabaseSection +
                                  StringValue("DatabaseServerMachineName", "DbHost") +
                                  "\"Port\"=dword:00000599\n" +
                                  StringValue("FailoverServerMachineName", "Mirror"));
  WriteEnciphered("Login", "sa");
  WriteEnciphered("Password", "p;Server=evil");
  ScopedProviderMap providers(kWithNativeClient);
  DbConfig config;
  config.setConfigValues(kDatabaseKey, true);
  const std::string built = Narrow(config.GetConnectionString());
  // The partner keyword comes after the credentials, and the quoted pwd keeps its ";Server=" text
  // inside the value.
  EXPECT_EQ(built,
            "Provider=SQLOLEDB.1;Server=DbHost,1433;Database=VEXMgmt;Network=dbmssocn;uid=sa;"
            "pwd=\"p;Server=evil\";Failover Partner=Mirror");

  // The pool's failover swap points the string at the partner and keeps the login.
  std::wstring swapped(built.begin(), built.end());
  // After the swap, Server names the mirror and the partner names the old server with its port,
  // both in lower case as the expected string shows, while uid and the quoted pwd stay as they
  // were.
  ASSERT_TRUE(tsql::SwapToFailoverPartner(&swapped, nullptr));
  EXPECT_EQ(std::string(swapped.begin(), swapped.end()),
            "Provider=SQLOLEDB.1;Server=mirror;Database=VEXMgmt;Network=dbmssocn;uid=sa;"
            "pwd=\"p;Server=evil\";Failover Partner=dbhost,1433");
}

TEST_F(DbConfigTest, AuthValuesThatCannotBeReadLeaveTheLoginAndAreLogged) {
  PointEngineAt(kEngineDir);
  struct Case {
    const char* name;
    std::string values;
    const char* encipheredPassword;
    std::vector<std::string> logged;
  };
  // An empty value ("no bytes") is reported apart from a missing one. In the last case only the
  // login line appears, although a valid password is stored, and the connection stays trusted.
  const Case cases[] = {
      {"no values",
       "",
       nullptr,
       {"2 {DbConfig::setConfigValues} SQL Auth Login not found",
        "2 {DbConfig::setConfigValues} SQL Auth Password not found"}},
      {"no bytes",
       "\"Login\"=hex:\n\"Password\"=hex:\n",
       nullptr,
       {"2 {DbConfig::setConfigValues} SQL Auth Login no bytes read",
        "2 {DbConfig::setConfigValues} SQL Auth Password no bytes read"}},
      {"bytes that cannot be cipher text (not a whole block)",
       "\"Login\"=hex:00,01,02,03,04\n",
       "pw",
       {"2 {DbConfig::setConfigValues} Unexpected 4 when decoding login"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    registry_.WriteRoot("HKCU", kAuthSection + c.values);
    if (c.encipheredPassword != nullptr) WriteEnciphered("Password", c.encipheredPassword);
    // Logged() from the previous case stopped the logger.
    if (!GetDebugLogger().IsActive()) StartLogger();
    DbConfig config;
    // A password without a login still makes a trusted connection.
    EXPECT_EQ(Narrow(config.GetConnectionString()),
              "Provider=SQLOLEDB.1;Server=localhost;Database=VEXMgmt;Network=dbmssocn;"
              "Trusted_Connection=Yes");
    EXPECT_EQ(Logged(), c.logged);
  }
}

// The connection string holds at most 199 characters: credentials that it
// cannot hold whole (quotes counted) are refused with a line that says so,
// instead of reaching the server cut off.
TEST_F(DbConfigTest, CredentialsTheConnectionStringCannotHoldAreRefused) {
  PointEngineAt(kEngineDir);
  const std::string sqlServer = "Provider=SQLOLEDB.1;Server=dbhost,1433;Database=Mgmt;Network=dbmssocn;";
  const std::string db2 = "Provider=IBMDADB2;DSN=Mgmt;";
  // sqlServer is 70 characters, so sqlRoom = 199 - 70 - 11 = 118 characters for the password.
  const size_t sqlRoom = 199 - sqlServer.size() - std::string("uid=sa;pwd=").size();
  // The DB2 form ends pwd with ';', so its prefix is 27 characters and db2Room = 199 - 27 - 12 =
  // 160.
  const size_t db2Room = 199 - db2.size() - std::string("uid=sa;pwd=;").size();
  struct Case {
    const char* name;
    std::string dbms;
    std::string password;
    std::string connectionString;  // empty: refused
  };
  // "fits only unquoted" is 117 'p' plus ';', which is 118 characters. The ';' forces the two
  // quotes, giving 120, two past the room.
  const Case cases[] = {
      {"SQL Server, just fits", "SQLServer", std::string(sqlRoom, 'p'),
       sqlServer + "uid=sa;pwd=" + std::string(sqlRoom, 'p')},
      {"SQL Server, one more", "SQLServer", std::string(sqlRoom + 1, 'p'), ""},
      {"SQL Server, fits only unquoted", "SQLServer", std::string(sqlRoom - 1, 'p') + ";", ""},
      {"DB2, just fits", "DB2", std::string(db2Room, 'p'), db2 + "uid=sa;pwd=" + std::string(db2Room, 'p') + ";"},
      {"DB2, one more", "DB2", std::string(db2Room + 1, 'p'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    registry_.WriteRoot("HKCU", kUserDatabaseSection + StringValue("DBMS", c.dbms) +
                                    StringValue("DatabaseServerMachineName", "dbhost") +
                                    "\"Port\"=dword:00000599\n" + StringValue("DatabaseName", "Mgmt"));
    WriteEnciphered("Login", "sa");
    WriteEnciphered("Password", c.password);
    if (!GetDebugLogger().IsActive()) StartLogger();
    DbConfig config;
    config.setConfigValues(kDatabaseKey, true);
    const std::string built = Narrow(config.GetConnectionString());
    // Logged() is read here because it stops the logger, and the next case's StartLogger depends
    // on that.
    const std::vector<std::string> logged = Logged();
    if (!c.connectionString.empty()) {
      EXPECT_EQ(built, c.connectionString);
      EXPECT_EQ(logged, std::vector<std::string>{});
      continue;
    }
    // A refused login falls back to the string without credentials: SQL Server gains
    // Trusted_Connection=Yes, while DB2 gets no keyword at all.
    const std::string trusted =
        c.dbms == "DB2" ? db2 : sqlServer + "Trusted_Connection=Yes";
    EXPECT_EQ(built, trusted);
    ASSERT_EQ(logged.size(), 1u);
    // rfind with position 0 succeeds only at 0, so this checks that the line starts with the text.
    EXPECT_EQ(logged.back().rfind("2 {DbConfig::setConfigValues} SQL Auth Login and Password not used: "
                                  "the connection string needs ",
                                  0),
              0u)
        << logged.back();
    EXPECT_NE(logged.back().find("more than its 199"), std::string::npos) << logged.back();
  }
}

// Reading the values again from a key that lacks some keeps what those were,
// the port as well as the names.
TEST_F(DbConfigTest, ValuesReadAgainKeepWhatTheKeyDoesNotHold) {
  // HKLM holds the server and port and is read by the constructor. The HKCU key holds only
  // DatabaseName, so the expected string takes its name from HKCU and keeps the HKLM server and
  // port.
  registry_.WriteRoot("HKLM", kDatabaseSection + StringValue("DatabaseServerMachineName", "dbhost") +
                                  "\"Port\"=dword:00000599\n");
  registry_.WriteRoot("HKCU", kUserDatabaseSection + StringValue("DatabaseName", "Mgmt"));
  ScopedProviderMap providers(kWithNativeClient);
  DbConfig config;
  config.setConfigValues(kDatabaseKey, true);
  EXPECT_EQ(Narrow(config.GetConnectionString()),
            "Provider=SQLOLEDB.1;Server=dbhost,1433;Database=Mgmt;Network=dbmssocn;Trusted_Connection=Yes");
}

// The enciphered login is not read, and no password deciphered, until the
// connection string is asked for (the morvale command never asks: it
// brings its own), and it is read again after the values are.
TEST_F(DbConfigTest, TheLoginIsDecipheredOnlyWhenTheConnectionStringIsAskedFor) {
  PointEngineAt(kEngineDir);
  registry_.WriteRoot("HKCU", kUserDatabaseSection + StringValue("DatabaseServerMachineName", "dbhost"));
  WriteEnciphered("Login", "sa");
  WriteEnciphered("Password", "s3cret");
  // Without the engine, a login deciphered now would fail and be logged.
  PointEngineAt("/nonexistent");
  DbConfig config;
  config.setConfigValues(kDatabaseKey, true);
  // The short description needs no credentials, so it works while the engine is unbound.
  EXPECT_EQ(Narrow(config.GetShortDescription()), "dbhost;VEXMgmt;SQLServer");
  PointEngineAt(kEngineDir);
  EXPECT_EQ(Narrow(config.GetConnectionString()),
            "Provider=SQLOLEDB.1;Server=dbhost;Database=VEXMgmt;Network=dbmssocn;uid=sa;pwd=s3cret");
  EXPECT_EQ(Logged(), std::vector<std::string>{});

  // The new password appears only because setConfigValues makes the next GetConnectionString
  // decipher the Auth values again.
  WriteEnciphered("Password", "0ther");
  config.setConfigValues(kDatabaseKey, true);
  EXPECT_EQ(Narrow(config.GetConnectionString()),
            "Provider=SQLOLEDB.1;Server=dbhost;Database=VEXMgmt;Network=dbmssocn;uid=sa;pwd=0ther");
}

// The log function is a plain function pointer, so its count is kept in this global and reset by
// the test.
int failoverLines = 0;
// Every call must carry level 3, this exact text and this location.
int CountFailover(int level, const wchar_t* text, const char* location, int) {
  EXPECT_EQ(level, 3);
  EXPECT_STREQ(text, L"Database Failover happened");
  EXPECT_STREQ(location, "DbConfig::LogFailoverState");
  ++failoverLines;
  return 1;
}

TEST_F(DbConfigTest, FailoverStateFollowsTheReportedPair) {
  DbConfig config;
  failoverLines = 0;
  struct Step {
    const char* name;
    const wchar_t* principal;
    const wchar_t* partner;
    int failoverLines;
    const char* recordedPrincipal;
    const char* recordedPartner;
  };
  // A pair is recorded only when both names are non-empty and nothing is recorded yet, or when the
  // recorded pair comes back exchanged, compared case-insensitively. In that case the new names
  // are recorded as given and one line is logged.
  const Step steps[] = {
      {"one name missing records nothing", L"A", nullptr, 0, "", ""},
      {"an empty name records nothing", L"A", L"", 0, "", ""},
      {"the first pair is recorded", L"A", L"B", 0, "A", "B"},
      {"the same pair again changes nothing", L"A", L"B", 0, "A", "B"},
      {"other names change nothing", L"C", L"D", 0, "A", "B"},
      {"the pair exchanged (any case) is a failover", L"b", L"a", 1, "b", "a"},
      {"and back again", L"A", L"B", 2, "A", "B"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    config.LogFailoverState(s.principal, s.partner, &CountFailover);
    EXPECT_EQ(failoverLines, s.failoverLines);
    EXPECT_EQ(Narrow(std::wstring(config.GetRecordedPrincipal())), s.recordedPrincipal);
    EXPECT_EQ(Narrow(std::wstring(config.GetRecordedPartner())), s.recordedPartner);
  }
  // Without a log function the exchange is still recorded; long names are cut.
  config.LogFailoverState(L"B", L"A", nullptr);
  EXPECT_EQ(std::wstring(config.GetRecordedPrincipal()), L"B");
  const std::wstring longName(300, L'n');
  // A new DbConfig has no pair yet, so its first pair is recorded, and the 300-character principal
  // is kept as its first 254 characters.
  DbConfig fresh;
  fresh.LogFailoverState(longName.c_str(), L"p", nullptr);
  EXPECT_EQ(std::wstring(fresh.GetRecordedPrincipal()), std::wstring(254, L'n'));
}

}  // namespace
