/*
 * Tests the command-line parser and the registry reader of the connection string. Parse runs
 * ParseCommandLine over a vector that gets the program's name in front, sends any usage text to a
 * temporary file and copies the settings into a Parsed, so table rows compare plain strings. The
 * -c tests build the argument vector by hand, to check the 1023-character limit and the wiping of
 * the argument. The registry tests write .reg text into the fixture's HKLM and HKCU roots before
 * each ReadConnectionSettings call, and ConnectionValuesTest parses the built string back into
 * pairs to show that each value arrives whole.
 */
#include "tool/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/string_conversion.h"
#include "platform/ado/connection_string.h"
#include "platform/win32/codepage.h"
#include "tool/connection_settings.h"
#include "testing/registry_fixture.h"

namespace {

// What the arguments ask for; `accepted` says whether they were taken.
struct Parsed {
  bool accepted = false;
  bool dump = false;
  // "(none)" stands for a null pointer in the settings, which a row cannot otherwise tell from an
  // argument.
  std::string dumpFileName = "(none)";
  bool update = false;
  std::string profileName = "(none)";
};

// Taken by value because argv points into these strings' buffers, which must live through the call
// and the copies below.
Parsed Parse(std::vector<std::string> args) {
  // argv[0] is the program's name; the usage text names it.
  args.insert(args.begin(), "morvale");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  RunSettings settings;
  // The temporary file takes the usage text that a refusal prints.
  std::FILE* sink = std::tmpfile();
  Parsed parsed;
  parsed.accepted = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &settings, sink);
  std::fclose(sink);
  parsed.dump = settings.dump;
  // The settings point into `args`, so the text is copied before `args` goes away.
  if (settings.dumpFileName != nullptr) parsed.dumpFileName = settings.dumpFileName;
  parsed.update = settings.update;
  if (settings.profileName != nullptr) parsed.profileName = settings.profileName;
  // No row gives -c, so the flag must stay unset.
  EXPECT_FALSE(settings.connectionStringGiven);
  return parsed;
}

TEST(ParseCommandLineTest, AcceptedArgumentsGiveTheirSettings) {
  // Rows trace the rules: "/u" after -d is an option (two characters, '/'), while "/" alone is a
  // file name. -p takes the next argument even if it begins with '-'. A later -d without a name
  // keeps the earlier name.
  struct Case {
    std::vector<std::string> args;
    bool dump;
    const char* dumpFileName;
    bool update;
    const char* profileName;
  } cases[] = {
      {{"-u", "-d"}, true, "(none)", true, "(none)"},
      {{"-d", "-u"}, true, "(none)", true, "(none)"},
      {{"-d", "out.txt"}, true, "out.txt", false, "(none)"},
      {{"-d", "/tmp/out.txt"}, true, "/tmp/out.txt", false, "(none)"},
      {{"-d", "/u"}, true, "(none)", true, "(none)"},
      {{"-D", "/"}, true, "/", false, "(none)"},
      {{"-p", "-u"}, false, "(none)", false, "-u"},
      {{"/U"}, false, "(none)", true, "(none)"},
      {{"-Update"}, false, "(none)", true, "(none)"},
      {{"-dump", "-p", "Admin"}, true, "(none)", false, "Admin"},
      {{"-p", "First", "-p", "Second"}, false, "(none)", false, "Second"},
      {{"-d", "a.txt", "-d"}, true, "a.txt", false, "(none)"},
      {{"-d", "a.txt", "-d", "b.txt"}, true, "b.txt", false, "(none)"},
      {{"-p", "Admin"}, false, "(none)", false, "Admin"},
  };
  for (const Case& c : cases) {
    std::string trace;
    // The row's arguments, joined, name a failing row in the trace.
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    const Parsed parsed = Parse(c.args);
    ASSERT_TRUE(parsed.accepted);
    EXPECT_EQ(parsed.dump, c.dump);
    EXPECT_EQ(parsed.dumpFileName, c.dumpFileName);
    EXPECT_EQ(parsed.update, c.update);
    EXPECT_EQ(parsed.profileName, c.profileName);
  }
}

// One vector read with three counts: 3 sees a -c of exactly 1023 characters, 5 adds "-c Driver=x",
// and 7 adds a -c of 1024.
TEST(ParseCommandLineTest, AConnectionStringLongerThanItsBufferIsRefusedNotCut) {
  // Cut, the string would name another database or password and still be
  // used.
  std::vector<std::string> args = {"morvale", "-c", std::string(1023, 'c'), "-c", "Driver=x", "-c",
                                   std::string(1024, 'c')};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  RunSettings settings;
  ASSERT_TRUE(ParseCommandLine(3, argv.data(), &settings, stdout));
  EXPECT_TRUE(settings.connectionStringGiven);
  EXPECT_EQ(std::string(settings.connectionString), std::string(1023, 'c'));
  // The same settings are reused, so the second value must replace the first.
  ASSERT_TRUE(ParseCommandLine(5, argv.data(), &settings, stdout));
  EXPECT_STREQ(settings.connectionString, "Driver=x") << "a later -c replaces the earlier";

  // Fresh settings, so nothing from the accepted runs is left in them.
  RunSettings refused;
  std::FILE* sink = std::tmpfile();
  EXPECT_FALSE(ParseCommandLine(7, argv.data(), &refused, sink));
  std::rewind(sink);
  char first[64] = {};
  ASSERT_NE(std::fgets(first, sizeof first, sink), nullptr);
  // The second fgets overwrites `first` with the usage text's second line, which names the program
  // as invoked.
  ASSERT_NE(std::fgets(first, sizeof first, sink), nullptr);
  EXPECT_STREQ(first, "Usage: morvale -<flag>\n");
  std::fclose(sink);
}

TEST(ParseCommandLineTest, TheConnectionStringLeavesNoCopyInTheArguments) {
  // The arguments are what the process shows as its command line, to every
  // user of the machine, for the whole run.
  const std::string secret = "Provider=SQLOLEDB;Server=db;Database=x;uid=sa;pwd=Secret1";
  std::vector<std::string> args = {"morvale", "-d", "out.txt", "-c", secret, "-p", "Admin"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  RunSettings settings;
  std::FILE* sink = std::tmpfile();
  ASSERT_TRUE(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &settings, sink));
  std::fclose(sink);
  EXPECT_EQ(std::string(settings.connectionString), secret);
  // The argument keeps its length but every byte is zero: wiped in place, not removed from the
  // vector.
  EXPECT_EQ(args[4], std::string(secret.size(), '\0'));
  // The other arguments stay: the settings point into them.
  EXPECT_STREQ(settings.dumpFileName, "out.txt");
  EXPECT_STREQ(settings.profileName, "Admin");
  // Only the -c argument is wiped; the option itself stays.
  EXPECT_STREQ(argv[3], "-c");
}

constexpr char kDatabaseKey[] = "Software\\Quillon\\Quorrel Dazadevari Server\\Database";

// registry_ comes from RegistryTest; each test writes whole roots as .reg text.
class ConnectionSettingsTest : public morvale::testing::RegistryTest {
 protected:
  // The connection string of the registry as written; "(none)" when the
  // settings are missing.
  std::string Built() {
    // Fresh settings each call, so a refused read cannot show an earlier string.
    RunSettings settings;
    return ReadConnectionSettings(&settings) ? std::string(settings.connectionString) : "(none)";
  }
  // Builds a .reg section, "[ROOT\key]\n" followed by value lines; empty `values` gives a key
  // without values.
  static std::string Section(const char* root, const char* key, const std::string& values) {
    return std::string("[") + root + "\\" + key + "]\n" + values;
  }
};

TEST_F(ConnectionSettingsTest, TheRegistryGivesTheConnectionString) {
  const std::string machine = Section("HKEY_LOCAL_MACHINE", kDatabaseKey, "");
  const std::string user = Section("HKEY_CURRENT_USER", kDatabaseKey, "");
  // 300 characters fit the 512-byte read but not the 256-byte field; the 600-character rows
  // overflow the read itself.
  const std::string longServer(300, 's');
  // In the login row the password s;e"cret comes back quoted, its quote doubled: pwd="s;e""cret".
  struct Case {
    const char* what;
    std::string hklm;
    std::string hkcu;
    std::string expected;
  } cases[] = {
      {"no keys", "", "", "(none)"},
      {"the Database key without values: the defaults, trusted", machine, "",
       "Provider=SQLOLEDB;Server=(local);Database=VEXMgmt;Trusted_Connection=Yes"},
      {"a login", machine + "\"DatabaseServerMachineName\"=\"db1,1433\"\n\"DatabaseName\"=\"Mgmt\"\n",
       user + "\"Login\"=\"sa\"\n\"Password\"=\"s;e\\\"cret\"\n",
       "Provider=SQLOLEDB;Server=db1,1433;Database=Mgmt;uid=sa;pwd=\"s;e\"\"cret\""},
      {"an empty login: trusted", machine, user + "\"Login\"=\"\"\n\"Password\"=\"x\"\n",
       "Provider=SQLOLEDB;Server=(local);Database=VEXMgmt;Trusted_Connection=Yes"},
      {"a server name longer than 255 characters is refused, not cut into another name",
       machine + "\"DatabaseServerMachineName\"=\"" + longServer + "\"\n", "", "(none)"},
      {"a password longer than 255 characters is refused", machine,
       user + "\"Login\"=\"sa\"\n\"Password\"=\"" + std::string(256, 'p') + "\"\n", "(none)"},
      {"a server name too long for the registry's read is refused, not replaced by the default",
       machine + "\"DatabaseServerMachineName\"=\"" + std::string(600, 's') + "\"\n", "", "(none)"},
      {"a password too long for the registry's read is refused, not replaced by an empty one", machine,
       user + "\"Login\"=\"sa\"\n\"Password\"=\"" + std::string(600, 'p') + "\"\n", "(none)"},
      {"a database name of another type is refused, not replaced by the default",
       machine + "\"DatabaseName\"=dword:00000001\n", "", "(none)"},
      {"a login of another type is refused, not taken for none and a trusted connection", machine,
       user + "\"Login\"=hex:73,61\n\"Password\"=\"x\"\n", "(none)"},
      {"a password of another type is refused, not replaced by an empty one", machine,
       user + "\"Login\"=\"sa\"\n\"Password\"=hex(7):70,00,00,00,00,00\n", "(none)"},
      {"no Database key: the application's data source",
       Section("HKEY_LOCAL_MACHINE", "Software\\Quillon\\Quorrel Dazadevari Server\\Management",
               "\"AppDSN\"=\"VEXDSN\"\n"),
       "", "DSN=VEXDSN"},
      {"an AppDSN value that would add a keyword is quoted whole",
       Section("HKEY_LOCAL_MACHINE", "Software\\Quillon\\Quorrel Dazadevari Server\\Management",
               "\"AppDSN\"=\"VEXDSN;Database=other\"\n"),
       "", "DSN=\"VEXDSN;Database=other\""},
      {"a Management key without AppDSN",
       Section("HKEY_LOCAL_MACHINE", "Software\\Quillon\\Quorrel Dazadevari Server\\Management", ""), "",
       "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row writes both roots, an empty text where it wants no keys.
    registry_.WriteRoot("HKLM", c.hklm);
    registry_.WriteRoot("HKCU", c.hkcu);
    EXPECT_EQ(Built(), c.expected);
  }
}

// The four values as the registry holds them; each `std::string` is written
// as a .reg string (quotes and backslashes escaped).
struct Values {
  // Server and database go under HKLM, login and password under HKCU, as BuiltFrom writes them.
  std::string server;
  std::string database;
  std::string login;
  std::string password;
};

// Escapes for a .reg string: a"b\c becomes "a\"b\\c".
std::string RegString(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return "\"" + escaped + "\"";
}

class ConnectionValuesTest : public ConnectionSettingsTest {
 protected:
  // Writes all four values, so the result always takes the login branch, "uid=...;pwd=...".
  std::string BuiltFrom(const Values& v) {
    registry_.WriteRoot("HKLM", Section("HKEY_LOCAL_MACHINE", kDatabaseKey,
                                        "\"DatabaseServerMachineName\"=" + RegString(v.server) +
                                            "\n\"DatabaseName\"=" + RegString(v.database) + "\n"));
    registry_.WriteRoot("HKCU", Section("HKEY_CURRENT_USER", kDatabaseKey,
                                        "\"Login\"=" + RegString(v.login) + "\n\"Password\"=" +
                                            RegString(v.password) + "\n"));
    return Built();
  }
};

// Each row holds a value that, unquoted, would split into another keyword, lose blanks or be read
// as braced.
TEST_F(ConnectionValuesTest, TheConnectionStringHoldsEveryValueWhole) {
  const Values cases[] = {
      {"db1,1433", "Mgmt", "sa", "plain"},
      {"db1", "Mgmt", "sa", "=starts with equals"},
      {"db1", "Mgmt", "sa", "a=b"},
      {"db1", "Mgmt", "sa", "{braced}"},
      {"db1", "Mgmt", "sa", "ends;with;semicolons;"},
      {"db1", "Mgmt", "sa", "'single' and \"double\""},
      {"db1", "Mgmt;Trusted_Connection=Yes", "sa", "x"},
      {"db1;Database=other", "Mgmt", "domain user", "x"},
      {"db1", "Mgmt", "=sa", " blank at both ends "},
  };
  for (const Values& c : cases) {
    SCOPED_TRACE(c.server + " | " + c.database + " | " + c.login + " | " + c.password);
    const std::string built = BuiltFrom(c);
    std::vector<ado::ConnectionAttribute> pairs;
    std::wstring error;
    // A parse failure prints the built string and the parser's error.
    ASSERT_TRUE(ado::ParseConnectionString(ConvertToWideString(built, CP_ACP), &pairs, &error))
        << built << ": " << ConvertToNarrowString(error, CP_ACP);
    std::vector<std::string> read;
    for (const ado::ConnectionAttribute& pair : pairs) {
      read.push_back(ConvertToNarrowString(pair.keyword, CP_ACP) + "=" + ConvertToNarrowString(pair.value, CP_ACP));
    }
    // Exactly five pairs, in order, with each value as given: quoting added no pair and lost no
    // character.
    EXPECT_EQ(read, (std::vector<std::string>{"Provider=SQLOLEDB", "Server=" + c.server, "Database=" + c.database,
                                              "uid=" + c.login, "pwd=" + c.password}))
        << built;
  }
}

TEST_F(ConnectionValuesTest, AConnectionStringLongerThanItsBufferIsRefusedNotCut) {
  // 25 + 10 + 5 + 5 characters of keywords: four values of 978 characters
  // together make exactly 1023.
  const Values fits = {std::string(255, 's'), std::string(255, 'd'), std::string(255, 'u'), std::string(213, 'p')};
  const std::string built = BuiltFrom(fits);
  EXPECT_EQ(built.size(), 1023u);
  // The last 217 characters are "pwd=" (4) and the 213-character password, all there.
  EXPECT_EQ(built.substr(built.size() - 217), "pwd=" + std::string(213, 'p'));

  // 214 makes 1024. Four values of 255 make 1065. 250 quotes quote to 502 characters, 1257 in all,
  // though each value alone is under 256.
  for (const Values& tooLong : {Values{std::string(255, 's'), std::string(255, 'd'), std::string(255, 'u'),
                                       std::string(214, 'p')},
                                Values{std::string(255, 'v'), std::string(255, 'v'), std::string(255, 'v'),
                                       std::string(255, 'v')},
                                // Quoting makes the password longer than it is.
                                Values{std::string(255, 's'), std::string(255, 'd'), std::string(200, 'u'),
                                       std::string(250, '"')}}) {
    EXPECT_EQ(BuiltFrom(tooLong), "(none)");
  }
}

}  // namespace
