// The morvale command's whole job as a user runs it: a configuration
// database on the PostgreSQL test server reached through the registry's
// connection settings, a messaging profile built from a description, and
// the server's name typed at the prompt. The output is compared whole, and
// the database column by column afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/com_initializer.h"
#include "foundation/string_conversion.h"
#include "platform/ado/ado.h"
#include "platform/mapi/profile_fixture_for_tests.h"
#include "platform/win32/codepage.h"
#include "testing/built_locale_for_tests.h"
#include "testing/registry_fixture.h"
#include "testing/test_database.h"
#include "tool/command_runner_for_tests.h"
#include "tool/interruption.h"

namespace {

constexpr char kBanner[] = "Quorrel Dazadevari Server Utility - Morvale.exe, Version 2.0\n";
constexpr char kLogon[] =
    "Attempting MAPILogon....\n"
    "MAPILogon Success.\n"
    "Opening Default Message Store Mailbox - Quorrel Administrator.\n"
    "Please Enter VEXName: -> Scanning handhelds....this may take a while...\n";
constexpr char kMail1[] = "/o=Quillon/ou=First Site/cn=Configuration/cn=Servers/cn=MAIL1/cn=Microsoft Private MDB";
constexpr char kMail2[] = "/o=Quillon/ou=First Site/cn=Configuration/cn=Servers/cn=MAIL2/cn=Microsoft Private MDB";

std::string Recipient(const std::string& alias) { return "/o=Quillon/ou=First Site/cn=Recipients/cn=" + alias; }

std::string ChangeBlock(const std::string& name, const std::string& before, const std::string& server,
                        const std::string& serverBefore, const std::string& smtp, const std::string& smtpBefore) {
  return "\nChange detected for: \nCurrent DisplayName: " + name + "\nPrevious DisplayName: " + before +
         "\nCurrent ServerDN: " + server + "\nPrevious ServerDN " + serverBefore + "\nCurrent SMTP address: " + smtp +
         "\nPrevious SMTP address " + smtpBefore + "\n";
}

// One user's dump; no device line without a device.
std::string DumpLines(const std::string& name, const std::string& mailboxDN, const char* server, const char* device,
                      bool redirection, bool external) {
  return "\tUserName: " + name + "\n\tMailboxDN: " + mailboxDN + "\n\tServerDN: " + server + "\n" +
         (device != nullptr ? std::string("\tDevice Type:") + device + "\n" : std::string()) + "\t" +
         (redirection ? "Redirection Enabled" : "Redirection Disabled") + "\n\t" +
         (external ? "External Services Enabled" : "External Services Disabled") + "\n";
}

// The sample organisation after the update: each user's dump.
const std::string kJohn = DumpLines("John Smith", Recipient("jsmith"), kMail1, "GPRS <2A3B4C5D>", true, true);
const std::string kChris = DumpLines("Chris Lee", Recipient("clee"), kMail2, "Mobitex <100200>", true, false);
const std::string kZoe = DumpLines("Zo\u00EB M\u00FCller", Recipient("zmuller"), kMail2, "3G <2F00AB01>", false, false);
const std::string kPat = DumpLines("Pat Jones", Recipient("pjones"), kMail1, "GPRS <2A3B4C60>", true, true);
const std::string kSam = DumpLines("Sam Taylor", Recipient("staylor"), kMail2, "WiFi <300400>", false, false);

// "Zo\u00EB M\u00FCller" in SQL of ASCII only, which reaches the server
// whole whatever the locale of the test.
const std::string kZoeInSql = "U&'Zo\\00EB M\\00FCller'";

// The change reports of the sample organisation's first update.
const std::string kChrisMoved =
    ChangeBlock("Chris Lee", "Chris Lee", kMail2, kMail1, "chris.lee@quillon.example", "chris.lee@quillon.example");
const std::string kZoeRenamed = ChangeBlock("Zo\u00EB M\u00FCller", "Zoe Mueller", kMail2, kMail2,
                                            "zoe.mueller@quillon.example", "zoe.mueller@quillon.example");
const std::string kPatReaddressed = ChangeBlock("Pat Jones", "Pat Jones", kMail1, kMail1,
                                                "pat.jones@quillon.example", "pat.jones@old.quillon.example");
const std::string kSamAddressed =
    ChangeBlock("Sam Taylor", "Sam Taylor", kMail2, kMail2, "sam.taylor@quillon.example", "");

class MorvaleRunTest : public morvale::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("TRUNCATE UserConfig, ServerConfig, GlobalSettings CASCADE");
    WriteConnectionSettings();
  }

  // The registry's connection settings for the suite's database: server
  // and database name under HKEY_LOCAL_MACHINE, login and password under
  // HKEY_CURRENT_USER, as an administrator sets them.
  void WriteConnectionSettings() {
    const std::wstring& ado = database().ado_connection_string();
    std::string server, name, login, password;
    std::size_t start = 0;
    while (start < ado.size()) {
      std::size_t end = ado.find(L';', start);
      std::wstring pair = ado.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
      if (pair.rfind(L"pwd=", 0) == 0) {
        // The rest is the password, quoted with '"' doubled.
        pair = ado.substr(start + 4);
        std::wstring raw;
        for (std::size_t i = 1; i + 1 < pair.size(); ++i) {
          raw += pair[i];
          if (pair[i] == L'"') ++i;
        }
        password.assign(raw.begin(), raw.end());
        break;
      }
      const std::size_t equals = pair.find(L'=');
      const std::string key(pair.begin(), pair.begin() + static_cast<long>(equals));
      const std::string value(pair.begin() + static_cast<long>(equals) + 1, pair.end());
      if (key == "Server") server = value;
      if (key == "Database") name = value;
      if (key == "uid") login = value;
      start = end == std::wstring::npos ? ado.size() : end + 1;
    }
    registry_.WriteRoot("HKLM", "[HKEY_LOCAL_MACHINE\\Software\\Quillon\\Quorrel Dazadevari Server\\Database]\n"
                                "\"DatabaseServerMachineName\"=\"" + server + "\"\n\"DatabaseName\"=\"" + name +
                                    "\"\n");
    registry_.WriteRoot("HKCU", "[HKEY_CURRENT_USER\\Software\\Quillon\\Quorrel Dazadevari Server\\Database]\n"
                                "\"Login\"=\"" + login + "\"\n\"Password\"=\"" + password + "\"\n");
  }

  static void Sql(const std::string& sql) {
    std::string error;
    ASSERT_TRUE(database().Execute(sql, &error)) << error << "\n" << sql;
  }

  // The sample organisation of the demo: its database rows and its profile.
  void LoadSample() {
    Sql(morvale::testing::ReadTextFile(MORVALE_TESTDATA "/demo/organisation.sql"));
    profiles_.Build("Demo", morvale::testing::ReadTextFile(MORVALE_TESTDATA "/demo/organisation.txt"), true);
  }

  // One row's columns, '|'-separated.
  static std::string Row(int id) {
    return Query("SELECT concat_ws('|', DisplayName, MailboxDN, ServerDN, coalesce(MailboxSMTPAddr, 'NULL')) "
                 "FROM UserConfig WHERE Id = " +
                 std::to_string(id));
  }

  // The first column of the first row as UTF-8 text, read on a connection
  // of the test's own.
  static std::string Query(const std::string& sql) {
    ComInitializer com(COINIT_MULTITHREADED, false, false);
    ado::_ConnectionPtr connection = ado::MakeConnection();
    connection->Open(_bstr_t(database().ado_connection_string().c_str()), _bstr_t(L""), _bstr_t(L""), -1);
    ado::_RecordsetPtr rows = connection->Execute(_bstr_t(sql.c_str()), nullptr, -1);
    std::string text = "no row";
    if (!rows->GetEndOfFile()) {
      const _bstr_t value(rows->GetFields()->GetItem(_variant_t(0))->GetValue());
      text = ConvertToNarrowString(static_cast<const wchar_t*>(value), CP_UTF8);
    }
    connection->Close();
    return text;
  }

  // A server, "S1", of `count` users whose mailboxes all moved from MAIL1
  // to MAIL2 since the database last looked: each user's check writes and
  // reports a change. Profile "Moved", the default.
  void LoadMovedUsers(int count) {
    Sql("INSERT INTO GlobalSettings (Container) VALUES ('Site');"
        "INSERT INTO ServerConfig (Id, ServiceName) VALUES (1, 'S1');"
        "INSERT INTO UserConfig (Id, ServerConfigId, DisplayName, MailboxDN, ServerDN, MailboxSMTPAddr) "
        "SELECT i, 1, 'User ' || i, '/o=Q/cn=user' || i, '/o=Q/cn=MAIL1', 'user' || i || '@q.example' "
        "FROM generate_series(1, " + std::to_string(count) + ") AS i");
    std::string description = "[container gal]\ndisplay-name = GAL\nglobal = yes\n";
    for (int i = 1; i <= count; ++i) {
      const std::string n = std::to_string(i);
      description += "[user]\ndisplay-name = User " + n + "\nemail-address = /o=Q/cn=user" + n +
                     "\nsmtp-address = user" + n + "@q.example\nhome-mdb = /o=Q/cn=MAIL2\n";
    }
    description += "[store]\ndn = /o=Q/cn=admin\ndisplay-name = Admin\nrole = default\n";
    profiles_.Build("Moved", description, true);
  }

  // morvale with `args` on server S1, its output pipe too small to let it
  // run far ahead of what has been read, once `text` has shown in its
  // output; null, with a failure, when it did not.
  static std::unique_ptr<MorvaleProcess> StartOnS1(const std::vector<std::string>& args, const std::string& text) {
    MorvaleProcess::Options options;
    options.outputPipeBytes = 4096;
    auto run = std::make_unique<MorvaleProcess>(args, options);
    run->Write("S1\n");
    if (run->ReadUntil(text)) return run;
    ADD_FAILURE() << "no \"" << text << "\" in:\n" << run->out();
    return nullptr;
  }

  // The users of LoadMovedUsers whose move was written, in id order.
  static std::vector<int> MovedUserIds() {
    const std::string ids =
        Query("SELECT coalesce(string_agg(Id::text, ',' ORDER BY Id), '') FROM UserConfig WHERE ServerDN = "
              "'/o=Q/cn=MAIL2'");
    std::vector<int> result;
    for (std::size_t at = 0; at < ids.size();) {
      std::size_t end = ids.find(',', at);
      if (end == std::string::npos) end = ids.size();
      result.push_back(std::stoi(ids.substr(at, end - at)));
      at = end + 1;
    }
    return result;
  }

  morvale::testing::ScopedRegistryDirectory registry_;
  morvale::testing::ScopedMapiProfileDirectory profiles_;
};

// What a check of the users of LoadMovedUsers prints before the walk, and
// user `id`'s change report and dump.
constexpr char kMovedUsersStart[] =
    "Quorrel Dazadevari Server Utility - Morvale.exe, Version 2.0\n"
    "Attempting MAPILogon....\nMAPILogon Success.\nOpening Default Message Store Admin.\n"
    "Please Enter VEXName: -> Scanning handhelds....this may take a while...\n";
std::string MovedUserBlock(int id) {
  const std::string n = std::to_string(id);
  return ChangeBlock("User " + n, "User " + n, "/o=Q/cn=MAIL2", "/o=Q/cn=MAIL1", "user" + n + "@q.example",
                     "user" + n + "@q.example");
}
std::string MovedUserDump(int id, const char* server) {
  const std::string n = std::to_string(id);
  return DumpLines("User " + n, "/o=Q/cn=user" + n, server, nullptr, false, false);
}

// The ids of the users named in "Current DisplayName: User N" lines, in
// the order printed.
std::vector<int> ReportedUserIds(const std::string& text) {
  std::vector<int> ids;
  const std::string key = "Current DisplayName: User ";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    ids.push_back(std::stoi(text.substr(at + key.size())));
  }
  return ids;
}

TEST_F(MorvaleRunTest, UpdateReportsEachChangeOnceAndWritesItsColumns) {
  LoadSample();
  CommandOutcome run = RunMorvale({"-u"}, "Quorrel One\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, std::string(kBanner) + kLogon + kChrisMoved + kZoeRenamed + kPatReaddressed + kSamAddressed +
                         "Update Handhelds Complete\nmorvale finished\n");

  EXPECT_EQ(Row(1), "John Smith|" + Recipient("jsmith") + "|" + kMail1 + "|john.smith@quillon.example");
  EXPECT_EQ(Row(2), "Chris Lee|" + Recipient("clee") + "|" + kMail2 + "|chris.lee@quillon.example");
  EXPECT_EQ(Row(3), "Zo\u00EB M\u00FCller|" + Recipient("zmuller") + "|" + kMail2 + "|zoe.mueller@quillon.example");
  EXPECT_EQ(Row(4), "Pat Jones|" + Recipient("pjones") + "|" + kMail1 + "|pat.jones@quillon.example");
  EXPECT_EQ(Row(5), "Sam Taylor|" + Recipient("staylor") + "|" + kMail2 + "|sam.taylor@quillon.example");
  EXPECT_EQ(Row(6), "Christine Lee|" + Recipient("clee2") + "|" + kMail1 + "|christine.lee@quillon.example")
      << "a user of another server is left alone";

  // Nothing changed since: nothing is reported.
  run = RunMorvale({"-u"}, "Quorrel One\n");
  EXPECT_EQ(run.out, std::string(kBanner) + kLogon + "Update Handhelds Complete\nmorvale finished\n");
}

TEST_F(MorvaleRunTest, DumpWritesEveryUserToTheScreenOrToAFile) {
  LoadSample();
  Sql("UPDATE UserConfig SET PIN = NULL WHERE Id = 5");
  const std::string before =
      kJohn + DumpLines("Chris Lee", "chris.lee@quillon.example", kMail1, "Mobitex <100200>", true, false) +
      DumpLines("Zoe Mueller", Recipient("zmuller"), kMail2, "3G <2F00AB01>", false, false) + kPat +
      DumpLines("Sam Taylor", Recipient("staylor"), kMail2, nullptr, false, false);
  CommandOutcome run = RunMorvale({"-d"}, "Quorrel One\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, std::string(kBanner) + kLogon + before + "morvale finished\n");

  const std::string file = profiles_.path() + "/dump.txt";
  run = RunMorvale({"-d", file, "-p", "Demo"}, "Quorrel One\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, std::string(kBanner) + kLogon + "morvale finished\n");
  EXPECT_EQ(morvale::testing::ReadTextFile(file), before);
  EXPECT_EQ(Row(2), "Chris Lee|chris.lee@quillon.example|" + std::string(kMail1) + "|chris.lee@quillon.example")
      << "a dump changes nothing";

  // The C locale of a scheduled job has no character set of its own: the
  // run takes UTF-8, and a name beyond ASCII shows whole.
  Sql("UPDATE UserConfig SET DisplayName = " + kZoeInSql + " WHERE Id = 3");
  run = RunMorvale({"-d"}, "Quorrel One\n", "C");
  EXPECT_NE(run.out.find("\tUserName: Zo\u00EB M\u00FCller\n"), std::string::npos) << run.out;
}

// A job scheduler starts the command in the C locale, or with no locale at
// all: a user stored by address is still resolved by a display name beyond
// ASCII, and reported with it.
TEST_F(MorvaleRunTest, AUserWithANameBeyondAsciiResolvesWithoutAUtf8Locale) {
  LoadSample();
  for (const char* locale : {"C", "POSIX", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(locale != nullptr ? locale : "no locale");
    // Stored by address, so looked up by the name.
    Sql("UPDATE UserConfig SET DisplayName = " + kZoeInSql + ", MailboxDN = 'zoe.mueller@quillon.example', "
        "ServerDN = '" + std::string(kMail1) + "' WHERE Id = 3");
    const CommandOutcome run = RunMorvale({"-u"}, "Quorrel One\n", locale);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find(ChangeBlock("Zo\u00EB M\u00FCller", "Zo\u00EB M\u00FCller", kMail2, kMail1,
                                       "zoe.mueller@quillon.example", "zoe.mueller@quillon.example")),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("Failed to Resolve Name"), std::string::npos) << run.out;
    EXPECT_EQ(Query("SELECT ServerDN FROM UserConfig WHERE Id = 3"), kMail2);
  }
}

// Under a locale whose character set lacks a character of the stored
// display name (U+0141 in ISO-8859-1), the user stored by an address is not
// resolved by the name with '?' in its place: that is another user's name,
// whose mailbox would be written over the user's own.
TEST_F(MorvaleRunTest, ADisplayNameTheLocaleCannotHoldIsNotResolvedAsAnotherName) {
  const BuiltLocale latin1("en_US.ISO-8859-1", "en_US", "ISO-8859-1");
  ASSERT_TRUE(latin1.made()) << "localedef could not make an en_US.ISO-8859-1 locale";
  Sql("INSERT INTO GlobalSettings (Container) VALUES ('Site');"
      "INSERT INTO ServerConfig (Id, ServiceName) VALUES (1, 'S1');"
      "INSERT INTO UserConfig (Id, ServerConfigId, DisplayName, MailboxDN, ServerDN, MailboxSMTPAddr) VALUES "
      "(1, 1, U&'\\0141ukasz Nowak', 'lukasz@q.example', '/o=Q/cn=MAIL1', 'lukasz@q.example'),"
      "(2, 1, U&'Zo\\00EB', 'zoe@q.example', '/o=Q/cn=MAIL1', 'zoe@q.example')");
  profiles_.Build("Latin",
                  "[container gal]\ndisplay-name = GAL\nglobal = yes\n"
                  "[user]\ndisplay-name = ?ukasz Nowak\nemail-address = /o=Q/cn=other\n"
                  "smtp-address = other@q.example\nhome-mdb = /o=Q/cn=MAIL2\n"
                  "[user]\ndisplay-name = Zo\u00EB\nemail-address = zoe@q.example\n"
                  "smtp-address = zoe@q.example\nhome-mdb = /o=Q/cn=MAIL2\n"
                  "[store]\ndn = /o=Q/cn=admin\ndisplay-name = Admin\nrole = default\n");
  // Only the command finds the locale: this process keeps no path list.
  const char* lsan = std::getenv("LSAN_OPTIONS");
  const std::string lsanBefore = lsan != nullptr ? lsan : "";
  ASSERT_EQ(setenv("LOCPATH", latin1.folder().c_str(), 1), 0);
  ASSERT_EQ(setenv("LSAN_OPTIONS", ("suppressions=" + latin1.LeakSuppressions() + ":print_suppressions=0").c_str(), 1),
            0);
  const CommandOutcome run = RunMorvale({"-u", "-p", "Latin"}, "S1\n", "en_US.ISO-8859-1");
  unsetenv("LOCPATH");
  if (lsan != nullptr) {
    setenv("LSAN_OPTIONS", lsanBefore.c_str(), 1);
  } else {
    unsetenv("LSAN_OPTIONS");
  }
  EXPECT_EQ(run.exitCode, 0);
  // A name the character set holds, beyond ASCII, still resolves. The
  // output is in ISO-8859-1.
  EXPECT_EQ(run.out, std::string(kBanner) +
                         "Attempting MAPILogon....\nMAPILogon Success.\nOpening Default Message Store Admin.\n"
                         "Please Enter VEXName: -> Scanning handhelds....this may take a while...\n"
                         "The display name cannot be resolved: the locale's character set does not hold it. "
                         "User:?ukasz Nowak\n" +
                         ChangeBlock("Zo\xEB", "Zo\xEB", "/o=Q/cn=MAIL2", "/o=Q/cn=MAIL1", "zoe@q.example",
                                     "zoe@q.example") +
                         "Error(s) encountered while dealing with Handheld Info\nmorvale finished\n");
  EXPECT_EQ(Row(1), "\u0141ukasz Nowak|lukasz@q.example|/o=Q/cn=MAIL1|lukasz@q.example");
  EXPECT_EQ(Query("SELECT ServerDN FROM UserConfig WHERE Id = 2"), "/o=Q/cn=MAIL2");
}

TEST_F(MorvaleRunTest, UpdateAndDumpTogetherDumpTheUpdatedValues) {
  LoadSample();
  const CommandOutcome run = RunMorvale({"-d", "-u"}, "Quorrel One\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, std::string(kBanner) + kLogon + kJohn + kChrisMoved + kChris + kZoeRenamed + kZoe +
                         kPatReaddressed + kPat + kSamAddressed + kSam +
                         "Update Handhelds Complete\nmorvale finished\n");
}

TEST_F(MorvaleRunTest, AConnectionStringOnTheCommandLineReplacesTheRegistry) {
  LoadSample();
  registry_.WriteRoot("HKLM", "");
  registry_.WriteRoot("HKCU", "");
  const std::wstring& ado = database().ado_connection_string();
  const CommandOutcome run = RunMorvale({"-c", std::string(ado.begin(), ado.end()), "-d"}, "quorrel one\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out.substr(0, std::string(kBanner).size() + std::string(kLogon).size()),
            std::string(kBanner) + kLogon)
      << "server names compare without regard to case";
  EXPECT_NE(run.out.find(kJohn), std::string::npos);
}

TEST_F(MorvaleRunTest, AnUnknownServerAndAnEmptyOneAreToldApart) {
  LoadSample();
  CommandOutcome run = RunMorvale({"-u"}, "Quorrel Three\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, std::string(kBanner) +
                         "Attempting MAPILogon....\nMAPILogon Success.\nOpening Default Message Store Mailbox - "
                         "Quorrel Administrator.\nPlease Enter VEXName: -> Open() failed for Quorrel Three\n"
                         "OpenDB failed to open Database\n");

  Sql("INSERT INTO ServerConfig (Id, ServiceName) VALUES (3, 'Quorrel Three')");
  run = RunMorvale({"-u", "-d"}, "Quorrel Three\n");
  EXPECT_EQ(run.out, std::string(kBanner) + kLogon + "Update Handhelds Complete\nmorvale finished\n");
}

TEST_F(MorvaleRunTest, AServerNameLongerThanThePromptTakesOpensNoOtherServer) {
  LoadSample();
  // Cut to the 199 characters the prompt takes, the answer would name this
  // server.
  const std::string kept(199, 'Q');
  Sql("INSERT INTO ServerConfig (Id, ServiceName) VALUES (3, '" + kept + "');"
      "INSERT INTO UserConfig (Id, ServerConfigId, DisplayName, MailboxDN, ServerDN) VALUES "
      "(90, 3, 'Kept Server User', '/o=Q/cn=kept', '/o=Q/cn=MAIL1')");
  const std::string answer = kept + "Q";
  const CommandOutcome run = RunMorvale({"-d"}, answer + "\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, std::string(kBanner) +
                         "Attempting MAPILogon....\nMAPILogon Success.\nOpening Default Message Store Mailbox - "
                         "Quorrel Administrator.\nPlease Enter VEXName: -> Open() failed for " + answer +
                         "\nOpenDB failed to open Database\n");
}

TEST_F(MorvaleRunTest, AServerNameWithANulByteOpensNoServer) {
  LoadSample();
  const CommandOutcome run = RunMorvale({"-d"}, std::string("Quorrel One\0garbage\n", 20));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, std::string(kBanner) +
                         "Attempting MAPILogon....\nMAPILogon Success.\nOpening Default Message Store Mailbox - "
                         "Quorrel Administrator.\nPlease Enter VEXName: -> Server name refused: it holds a NUL byte\n"
                         "OpenDB failed to open Database\n");
}

TEST_F(MorvaleRunTest, AServerNameWithACarriageReturnInsideOpensNoOtherServer) {
  LoadSample();
  // Only the carriage return of a line that ends in CR LF goes; one inside
  // the answer is part of it, and the part before it names another server.
  const CommandOutcome run = RunMorvale({"-d"}, "Quorrel One\rgarbage\r\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, std::string(kBanner) +
                         "Attempting MAPILogon....\nMAPILogon Success.\nOpening Default Message Store Mailbox - "
                         "Quorrel Administrator.\nPlease Enter VEXName: -> Open() failed for Quorrel One\rgarbage\n"
                         "OpenDB failed to open Database\n");
}

// Users whose check fails, each with the line that says why; the walk goes
// on with the next user, and every user is dumped.
TEST_F(MorvaleRunTest, EachFailedUserIsReportedAndTheWalkGoesOn) {
  Sql("INSERT INTO GlobalSettings (Container) VALUES ('Site');"
      "INSERT INTO ServerConfig (Id, ServiceName) VALUES (1, 'S1');"
      "INSERT INTO UserConfig (Id, ServerConfigId, DisplayName, MailboxDN, ServerDN, MailboxSMTPAddr) VALUES "
      "(1, 1, 'No Server', '/o=Q/cn=noserver', NULL, NULL),"
      "(2, 1, 'Gone Away', '/o=Q/cn=gone', '/o=Q/cn=MAIL1', NULL),"
      "(3, 1, 'Twin', 'twin@q.example', '/o=Q/cn=MAIL1', NULL),"
      "(4, 1, 'Conference Room', '/o=Q/cn=room', '/o=Q/cn=MAIL1', NULL),"
      "(5, 1, 'Homeless', '/o=Q/cn=homeless', '/o=Q/cn=MAIL1', NULL),"
      "(6, 1, 'Locked', '/o=Q/cn=locked', '/o=Q/cn=MAIL1', NULL),"
      "(7, 1, 'Fine', '/o=Q/cn=fine', '/o=Q/cn=MAIL1', 'fine@q.example'),"
      "(8, 1, 'Far Away', '/o=Q/cn=far', '/o=Q/cn=MAIL1', 'far@q.example'),"
      "(9, 1, 'Mangled', '/o=Q/cn=mangled', '/o=Q/cn=MAIL1', 'mangle@q.example'),"
      "(10, 1, repeat(U&'\\20AC', 170) || 'ab', 'long@q.example', '/o=Q/cn=MAIL1', 'long@q.example'),"
      "(11, 1, 'Long DN', '/o=Q/cn=' || repeat('x', 600), '/o=Q/cn=MAIL1', 'longdn@q.example');"
      "CREATE OR REPLACE FUNCTION RefuseUpdate() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN RAISE EXCEPTION 'row is locked'; END $$;"
      "CREATE TRIGGER Locked BEFORE UPDATE ON UserConfig FOR EACH ROW WHEN (OLD.Id = 6) "
      "EXECUTE FUNCTION RefuseUpdate();");
  // User 10, stored by an address, is resolved by the stored display name,
  // 512 bytes of UTF-8: cut to the 511 the name to resolve takes, it names
  // another user, whose mailbox would be written over the user's own.
  std::string cutName;
  for (int i = 0; i < 170; ++i) cutName += "\u20AC";
  cutName += "a";
  const std::string name = cutName + "b";
  // User 11's mailbox distinguished name, resolved as it stands, is longer
  // than the 511 characters a user's text takes: cut, it names another
  // user too.
  const std::string longDN = "/o=Q/cn=" + std::string(600, 'x');
  const std::string profile = profiles_.Build("Failures",
                  "[container gal]\ndisplay-name = GAL\nglobal = yes\n"
                  "[user]\ndisplay-name = Twin\nemail-address = /o=Q/cn=twin1\nhome-mdb = /o=Q/cn=MAIL1\n"
                  "[user]\ndisplay-name = Twin\nemail-address = /o=Q/cn=twin2\nhome-mdb = /o=Q/cn=MAIL1\n"
                  "[user]\ndisplay-name = Conference Room\nemail-address = /o=Q/cn=room\nhome-mdb = /o=Q/cn=MAIL1\n"
                  "[user]\ndisplay-name = Homeless\nemail-address = /o=Q/cn=homeless\nsmtp-address = h@q.example\n"
                  "[user]\ndisplay-name = Locked\nemail-address = /o=Q/cn=locked\nsmtp-address = l@q.example\n"
                  "home-mdb = /o=Q/cn=MAIL2\n"
                  "[user]\ndisplay-name = Fine\nemail-address = /o=Q/cn=fine\nsmtp-address = fine@q.example\n"
                  "home-mdb = /o=Q/cn=MAIL2\n"
                  // Longer than the 511 characters a user's text takes: not
                  // written cut.
                  "[user]\ndisplay-name = Far Away\nemail-address = /o=Q/cn=far\nsmtp-address = far@q.example\n"
                  "home-mdb = /o=Q/cn=Servers/cn=" + std::string(600, 'M') + "\n"
                  "[user]\ndisplay-name = Mangled\nemail-address = /o=Q/cn=mangled\n"
                  "smtp-address = mangled@q.example\nhome-mdb = /o=Q/cn=MAIL2\n"
                  "[user]\ndisplay-name = " + cutName + "\nemail-address = /o=Q/cn=other\n"
                  "smtp-address = other@q.example\nhome-mdb = /o=Q/cn=MAIL2\n"
                  "[user]\ndisplay-name = Short DN\nemail-address = " + longDN.substr(0, 511) + "\n"
                  "smtp-address = shortdn@q.example\nhome-mdb = /o=Q/cn=MAIL2\n"
                  "[store]\ndn = /o=Q/cn=admin\ndisplay-name = Admin\nrole = default\n");
  // An address that is not UTF-8 ("mang\xE9@q.example"): read, it holds
  // U+FFFD, and it would be written so.
  sqlite3* store = nullptr;
  ASSERT_EQ(sqlite3_open(profile.c_str(), &store), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(store,
                         "UPDATE users SET smtp_address = CAST(X'6D616E67E940712E6578616D706C65' AS TEXT) "
                         "WHERE display_name = 'Mangled'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(store);
  const CommandOutcome run = RunMorvale({"-u", "-p", "Failures"}, "S1\n");
  EXPECT_EQ(run.exitCode, 0);
  // The refused update's own result: a failure code, whichever the
  // database layer names.
  std::smatch locked;
  ASSERT_TRUE(std::regex_search(
      run.out, locked,
      std::regex("Morvale\\(\\):Failed to set Server Name\\. User:Locked, hResult: <8[0-9a-f]{7}>\n")))
      << run.out;
  EXPECT_EQ(run.out, std::string(kBanner) +
                         "Attempting MAPILogon....\nMAPILogon Success.\nOpening Default Message Store Admin.\n"
                         "Please Enter VEXName: -> Scanning handhelds....this may take a while...\n"
                         "Failed to retrieve display name or server dn for current pager object.\n"
                         "Failed to Resolve Name in Morvale. User:Gone Away hResult: <8004010f>\n"
                         "Failed to Resolve Name in Morvale. User:Twin hResult: <80040700>\n"
                         "Could not get SMTP email address for this mailbox. User:Conference Room\n"
                         "Morvale():Could not find server distinguished name. User:Homeless\n" +
                         locked.str() +
                         ChangeBlock("Fine", "Fine", "/o=Q/cn=MAIL2", "/o=Q/cn=MAIL1", "fine@q.example",
                                     "fine@q.example") +
                         "The server distinguished name is too long to take (619 characters, at most 511). "
                         "User:Far Away\n"
                         "The SMTP email address is not valid text: nothing is written. User:Mangled\n"
                         "The display name is too long to resolve (more than 511 bytes). User:" + name + "\n"
                         "The mailbox distinguished name is too long to resolve (more than 511 characters). "
                         "User:Long DN\n"
                         "Error(s) encountered while dealing with Handheld Info\nmorvale finished\n");
  EXPECT_EQ(Query("SELECT ServerDN FROM UserConfig WHERE Id = 6"), "/o=Q/cn=MAIL1");
  EXPECT_EQ(Query("SELECT ServerDN FROM UserConfig WHERE Id = 7"), "/o=Q/cn=MAIL2");
  EXPECT_EQ(Query("SELECT ServerDN FROM UserConfig WHERE Id = 8"), "/o=Q/cn=MAIL1");
  EXPECT_EQ(Row(9), "Mangled|/o=Q/cn=mangled|/o=Q/cn=MAIL1|mangle@q.example");
  EXPECT_EQ(Row(10), name + "|long@q.example|/o=Q/cn=MAIL1|long@q.example");
  EXPECT_EQ(Row(11), "Long DN|" + longDN + "|/o=Q/cn=MAIL1|longdn@q.example");
  Sql("DROP TRIGGER Locked ON UserConfig");
}

}  // namespace

namespace {

// The run is stopped while it walks: by Ctrl-C, by a scheduler's or a
// shutdown's SIGTERM, by a terminal that went away. The output pipe holds
// little, so the command cannot run far ahead of what the test has read;
// the signal comes once the first change report has been read. The user in
// hand is finished, every change written to the database has its whole
// report, nothing after it was changed, and the run ends with its usual
// closing and the signal in its exit code.
TEST_F(MorvaleRunTest, AnInterruptedCheckReportsEveryChangeItWroteAndStops) {
  constexpr int kUsers = 200;
  LoadMovedUsers(kUsers);
  const std::string dumpFile = profiles_.path() + "/dump.txt";
  struct Case {
    const char* what;
    int signal;
    std::vector<std::string> args;
  } cases[] = {
      {"Ctrl-C", SIGINT, {"-u"}},
      {"a scheduler's stop, with a dump file", SIGTERM, {"-u", "-d", dumpFile}},
      {"a terminal that went away", SIGHUP, {"-u"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sql("UPDATE UserConfig SET ServerDN = '/o=Q/cn=MAIL1'");
    const std::unique_ptr<MorvaleProcess> run = StartOnS1(c.args, "Previous SMTP address");
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(kill(run->pid(), c.signal), 0);
    const CommandOutcome outcome = run->Finish();
    EXPECT_EQ(outcome.exitCode, 128 + c.signal);

    const std::vector<int> written = MovedUserIds();
    ASSERT_FALSE(written.empty());
    EXPECT_LT(written.size(), static_cast<std::size_t>(kUsers)) << "stopped before the end";
    std::vector<int> reported = ReportedUserIds(outcome.out);
    const std::string why = std::string("interrupted by ") + DeferredInterruptions::Name(c.signal);
    std::string expected = kMovedUsersStart;
    for (const int id : reported) expected += MovedUserBlock(id);
    expected += "Stopped after " + std::to_string(reported.size()) + " users: " + why +
                "; the other users were not dealt with\nmorvale finished\n";
    EXPECT_EQ(outcome.out, expected) << "every report whole";
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, written) << "every change written is reported, and no other";

    if (c.args.size() == 3) {
      std::string dump;
      for (const int id : ReportedUserIds(outcome.out)) dump += MovedUserDump(id, "/o=Q/cn=MAIL2");
      dump += "Dump cut short after " + std::to_string(written.size()) + " users: " + why + "\n";
      EXPECT_EQ(morvale::testing::ReadTextFile(dumpFile), dump);
    }
  }
}

// A second stopping signal ends the run at once, as it would have ended it
// without the deferral, whichever the first was: Ctrl-C and a scheduler's
// stop, a terminal that went away and Ctrl-C. The run is held stopped
// while both are sent, and takes both when it goes on (in an order of the
// system's choosing): the one it takes second ends it.
TEST_F(MorvaleRunTest, ASecondInterruptionOfAnotherKindEndsTheRunAtOnce) {
  LoadMovedUsers(200);
  struct Case {
    const char* what;
    int first;
    int second;
  } cases[] = {
      {"Ctrl-C and a scheduler's stop", SIGINT, SIGTERM},
      {"a terminal that went away and Ctrl-C", SIGHUP, SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sql("UPDATE UserConfig SET ServerDN = '/o=Q/cn=MAIL1'");
    const std::unique_ptr<MorvaleProcess> run = StartOnS1({"-u"}, "Previous SMTP address");
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(kill(run->pid(), SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(run->pid(), &status, WUNTRACED), run->pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    ASSERT_EQ(kill(run->pid(), c.first), 0);
    ASSERT_EQ(kill(run->pid(), c.second), 0);
    ASSERT_EQ(kill(run->pid(), SIGCONT), 0);
    const CommandOutcome outcome = run->Finish();
    EXPECT_TRUE(outcome.signal == c.first || outcome.signal == c.second)
        << "signal " << outcome.signal << ", exit code " << outcome.exitCode;
  }
}

// SIGKILL gives the command no chance to finish anything: what reached its
// output file is all there is. Each change report reaches the file as soon
// as its change is written, so at most the change in hand, written but not
// yet reported, lacks its block. The kill comes once the database holds
// some dozens of changes, a moment that has nothing to do with when the
// output was last written.
TEST_F(MorvaleRunTest, AKilledCheckHasReportedEveryEarlierChange) {
  constexpr int kUsers = 2000;
  LoadMovedUsers(kUsers);
  const std::string outputFile = profiles_.path() + "/out.txt";
  MorvaleProcess::Options options;
  options.outputFile = outputFile.c_str();
  MorvaleProcess run({"-u"}, options);
  run.Write("S1\n");
  const auto limit = std::chrono::steady_clock::now() + MorvaleProcess::kLimit;
  while (std::stoi(Query("SELECT count(*) FROM UserConfig WHERE ServerDN = '/o=Q/cn=MAIL2'")) < 30) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the check wrote too few changes";
  }
  ASSERT_EQ(kill(run.pid(), SIGKILL), 0);
  EXPECT_EQ(run.Finish().signal, SIGKILL);

  const std::vector<int> written = MovedUserIds();
  EXPECT_LT(written.size(), static_cast<std::size_t>(kUsers)) << "killed before the end";
  std::vector<int> reported = ReportedUserIds(morvale::testing::ReadTextFile(outputFile));
  std::sort(reported.begin(), reported.end());
  EXPECT_TRUE(std::includes(written.begin(), written.end(), reported.begin(), reported.end()))
      << "a report without its change";
  EXPECT_LE(written.size(), reported.size() + 1) << written.size() - reported.size() << " changes unreported";
}

// The reader of the output goes away (the run piped into a pager that was
// quit): the user in hand, whose change is written, is reported on the
// console, and the run stops there.
TEST_F(MorvaleRunTest, AClosedOutputPipeStopsTheCheckAfterReportingTheUserInHand) {
  constexpr int kUsers = 200;
  LoadMovedUsers(kUsers);
  const std::unique_ptr<MorvaleProcess> run = StartOnS1({"-u"}, "Previous SMTP address");
  ASSERT_NE(run, nullptr);
  run->CloseOutput();
  const CommandOutcome outcome = run->Finish();
  EXPECT_EQ(outcome.exitCode, 128 + SIGPIPE);

  const std::vector<int> written = MovedUserIds();
  ASSERT_FALSE(written.empty());
  EXPECT_LT(written.size(), static_cast<std::size_t>(kUsers));
  const std::vector<int> onConsole = ReportedUserIds(outcome.err);
  ASSERT_EQ(onConsole.size(), 1u) << outcome.err;
  EXPECT_NE(std::find(written.begin(), written.end(), onConsole[0]), written.end()) << "its change is written";
  EXPECT_EQ(outcome.err, MovedUserBlock(onConsole[0]) + "Stopped after " + std::to_string(written.size()) +
                             " users: interrupted by SIGPIPE; the other users were not dealt with\n");
}

// A dump to the screen stopped by Ctrl-C ends with the whole of the last
// user's dump and says that it was cut.
TEST_F(MorvaleRunTest, AnInterruptedDumpEndsWithAWholeUserAndSaysItWasCut) {
  constexpr int kUsers = 300;
  LoadMovedUsers(kUsers);
  const std::unique_ptr<MorvaleProcess> run = StartOnS1({"-d"}, "\tUserName: ");
  ASSERT_NE(run, nullptr);
  ASSERT_EQ(kill(run->pid(), SIGINT), 0);
  const CommandOutcome outcome = run->Finish();
  EXPECT_EQ(outcome.exitCode, 128 + SIGINT);
  const std::string key = "\tUserName: ";
  std::size_t users = 0;
  for (std::size_t at = outcome.out.find(key); at != std::string::npos; at = outcome.out.find(key, at + 1)) ++users;
  ASSERT_GT(users, 0u);
  EXPECT_LT(users, static_cast<std::size_t>(kUsers));
  std::string expected = kMovedUsersStart;
  for (std::size_t i = 0; i < users; ++i) {
    // Seek's order; the names are read back to build the expected text.
    const std::size_t at = outcome.out.find(key + "User ", expected.size());
    ASSERT_NE(at, std::string::npos);
    expected += MovedUserDump(std::stoi(outcome.out.substr(at + key.size() + 5)), "/o=Q/cn=MAIL1");
  }
  expected += "Stopped after " + std::to_string(users) +
              " users: interrupted by SIGINT; the other users were not dealt with\nmorvale finished\n";
  EXPECT_EQ(outcome.out, expected);
}

// A run stopped by a signal whose dump then cannot be written whole (its
// reader, at the end of a pipe, went away) still ends with the signal's
// exit code; the lost dump is said on the console. The run is held stopped
// while Ctrl-C comes and the reader goes, so that nothing it does falls
// between the two; when it goes on, its next write to the dump may meet the
// closed pipe before it takes Ctrl-C, and then SIGPIPE is the signal that
// stopped it.
TEST_F(MorvaleRunTest, AnInterruptedRunWhoseDumpCannotBeWrittenEndsWithTheSignal) {
  LoadMovedUsers(200);
  const std::string fifo = profiles_.path() + "/dump.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const std::unique_ptr<MorvaleProcess> run = StartOnS1({"-u", "-d", fifo}, "Previous SMTP address");
  if (run == nullptr) close(reader);
  ASSERT_NE(run, nullptr);
  ASSERT_EQ(kill(run->pid(), SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(run->pid(), &status, WUNTRACED), run->pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(kill(run->pid(), SIGINT), 0);
  close(reader);
  ASSERT_EQ(kill(run->pid(), SIGCONT), 0);
  const CommandOutcome outcome = run->Finish();
  EXPECT_TRUE(outcome.exitCode == 128 + SIGINT || outcome.exitCode == 128 + SIGPIPE)
      << "exit code " << outcome.exitCode << ", signal " << outcome.signal;
  const std::string lost =
      "The dump could not be written to " + fifo + " (Broken pipe): the file does not hold the whole dump\n";
  EXPECT_NE(outcome.err.find(lost), std::string::npos) << outcome.err;
}

// A dump or an output that cannot be written (a full disk) is not reported
// as done: the run says so, on the console too, and ends with 1; an output
// that fails before the walk changes nothing.
TEST_F(MorvaleRunTest, ADumpOrOutputThatCannotBeWrittenFailsTheRun) {
  LoadSample();
  CommandOutcome run = RunMorvale({"-d", "/dev/full"}, "Quorrel One\n");
  EXPECT_EQ(run.exitCode, 1);
  const std::string line =
      "The dump could not be written to /dev/full (No space left on device): the file does not hold the whole "
      "dump\n";
  EXPECT_EQ(run.out, std::string(kBanner) + kLogon + line + "morvale finished\n");
  EXPECT_EQ(run.err, line);

  MorvaleProcess::Options options;
  options.outputFile = "/dev/full";
  MorvaleProcess full({"-u"}, options);
  full.Write("Quorrel One\n");
  run = full.Finish();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "Stopped after 0 users: the output could not be written (No space left on device); the other users were "
            "not dealt with\n");
  EXPECT_EQ(Query("SELECT ServerDN FROM UserConfig WHERE Id = 2"), kMail1) << "nothing written unreported";
}

}  // namespace
