/*
 * Tests for the identity writers, checked against both the UserConfig row and the cached record.
 * The UserRowsTest fixtures add users whose row and cache start out equal, so each SetDNs change
 * mask is measured against known stored values. Each writer is then called and the test reads back
 * the columns with SQL and the cache through the getters. UncountedRowsTest instead scripts the
 * driver's affected-row count to show how -1 and 0 steer whether the cache follows. DeviceIdTest
 * covers the PIN guard, which reports a PIN held by another user through its out flag.
 */
#include <cstdint>
#include <cwchar>
#include <string>

#include <gtest/gtest.h>

#include "configdb/core/scripted_pool_for_tests.h"
#include "configdb/pm_database_for_tests.h"
#include "configdb/users/user_rows_for_tests.h"
#include "device/pager.h"
#include "testing/scripted_backend.h"

namespace {

using UserAccess = UserStoreTestAccess;

constexpr char kMailbox[] = "/o=Quillon/ou=Site/cn=Recipients/cn=jsmith";
constexpr char kServer[] = "/o=Quillon/ou=Site/cn=Servers/cn=MAIL1";
constexpr char kMovedServer[] = "/o=Quillon/ou=Site/cn=Servers/cn=MAIL2";
constexpr char kSmtp[] = "john.smith@quillon.example";

// A pager made outside the store is not in its map, so SetDNs stops at the first look-up; the out
// values were zeroed on entry, which is why the 99, 5 and true set here come back as 0, 0 and
// false.
TEST(SetDNsCacheTest, AnUnknownUserIsRefusedWithAnEmptyMask) {
  DatabasePtr database = NewDatabase();
  Pager* stranger = CreatePagerImp(database.get());
  std::uint8_t mask = 99;
  HRESULT result = 5;
  bool sanityFailed = true;
  EXPECT_FALSE(database->SetDNs(stranger, kMailbox, kServer, L"John", nullptr, kSmtp, &mask, &result, true,
                                &sanityFailed));
  EXPECT_EQ(mask, 0);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(sanityFailed);
  // The pager was created here and never handed to the store, so the test deletes it itself.
  delete stranger;
}

// Rows and cached records come from UserRowsTest; AddJohn writes the same values to both so that
// the change mask reflects only what the call passes in.
class SetDNsTest : public UserRowsTest {
 protected:
  // A user as the check finds him: stored mailbox, server, name, address.
  Pager* AddJohn(int id, const char* smtp = kSmtp, const char* override = nullptr) {
    // A null address is written as the SQL literal NULL, and the matching cache setter gets the
    // null pointer too.
    const std::string smtpValue = smtp != nullptr ? "'" + std::string(smtp) + "'" : "NULL";
    const std::string overrideValue = override != nullptr ? "'" + std::string(override) + "'" : "NULL";
    Pager* pager = AddUser(id, "MailboxDN, ServerDN, DisplayName, MailboxSMTPAddr, OverrideSMTPAddr",
                           "'" + std::string(kMailbox) + "', '" + kServer + "', 'John Smith', " + smtpValue + ", " +
                               overrideValue);
    PagerRecord* record = Record(pager);
    record->SetMailboxDN(kMailbox);
    record->SetServerDN(kServer);
    record->SetDisplayName(L"John Smith");
    record->SetMailboxSMTPAddr(smtp);
    record->SetOverrideSMTPAddr(override);
    return pager;
  }
  // Reads one column of one user as text; a NULL column reads back as the text "NULL", as the
  // display-name test below relies on.
  std::string Column(const char* column, int id) {
    return Text(std::string("SELECT ") + column + " FROM UserConfig WHERE Id = " + std::to_string(id));
  }
};

TEST_F(SetDNsTest, WritesExactlyTheChangedColumnsAndThenTheCache) {
  struct Case {
    const char* what;
    const char* mailbox;
    const char* server;
    const wchar_t* name;
    const char* home;
    const char* smtp;
    const char* storedSmtp;
    const char* storedOverride;
    // The expected mask: 1 mailbox DN, 2 server DN, 4 display name, 8 home store, 16 SMTP address.
    std::uint8_t mask;
  } cases[] = {
      {"all equal, case and null ignored", "/O=QUILLON/ou=Site/cn=Recipients/cn=JSMITH", kServer, L"john smith",
       nullptr, kSmtp, kSmtp, nullptr, 0},
      {"moved mailbox", kMailbox, kMovedServer, L"John Smith", nullptr, kSmtp, kSmtp, nullptr, 2},
      {"renamed", kMailbox, kServer, L"John Q. Smith", nullptr, kSmtp, kSmtp, nullptr, 4},
      {"new mailbox DN", "/o=Quillon/ou=Site/cn=Recipients/cn=jsmith2", kServer, L"John Smith", nullptr, kSmtp,
       kSmtp, nullptr, 1},
      {"new address", kMailbox, kServer, L"John Smith", nullptr, "js@quillon.example", kSmtp, nullptr, 16},
      {"first address of a user who had none", kMailbox, kServer, L"John Smith", nullptr, kSmtp, nullptr, nullptr,
       16},
      {"override equal to the stored address keeps it", kMailbox, kServer, L"John Smith", nullptr,
       "js@quillon.example", kSmtp, "JOHN.SMITH@quillon.example", 0},
      {"another override does not", kMailbox, kServer, L"John Smith", nullptr, "js@quillon.example", kSmtp,
       "other@quillon.example", 16},
      {"moved and new address", kMailbox, kMovedServer, L"John Smith", nullptr, "js@quillon.example", kSmtp,
       nullptr, 18},
      {"home store alone", kMailbox, kServer, L"John Smith", "/o=Quillon/cn=MDB2", kSmtp, kSmtp, nullptr, 8},
      {"everything", "/o=Quillon/cn=other", kMovedServer, L"Other", "/o=Quillon/cn=MDB2", "o@quillon.example",
       kSmtp, nullptr, 31},
  };
  // Each case gets a new id and row, so no case sees another's writes.
  int id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++id;
    Pager* pager = AddJohn(id, c.storedSmtp, c.storedOverride);
    // Both outputs start with values SetDNs never produces, so the checks show that it wrote them.
    std::uint8_t mask = 0xFF;
    HRESULT result = -1;
    ASSERT_TRUE(database_->SetDNs(pager, c.mailbox, c.server, c.name, c.home, c.smtp, &mask, &result, false,
                                  nullptr));
    EXPECT_EQ(mask, c.mask);

    // Columns: the new value where its bit is set, the old one elsewhere.
    const auto expected = [&](std::uint8_t bit, const char* now, const char* before) {
      // A column holds the new value only where its bit is in the expected mask; otherwise it
      // holds the value AddJohn stored, or NULL when that was null.
      return (c.mask & bit) != 0 ? std::string(now) : (before != nullptr ? std::string(before) : "NULL");
    };
    EXPECT_EQ(Column("MailboxDN", id), expected(1, c.mailbox, kMailbox));
    EXPECT_EQ(Column("ServerDN", id), expected(2, c.server, kServer));
    // The wide name is narrowed char by char for comparison; the test names are plain ASCII.
    EXPECT_EQ(Column("DisplayName", id), (c.mask & 4) != 0 ? std::string(c.name, c.name + wcslen(c.name))
                                                             : std::string("John Smith"));
    EXPECT_EQ(Column("MailboxSMTPAddr", id), expected(16, c.smtp, c.storedSmtp));

    char text[512] = {};
    ASSERT_TRUE(database_->GetServerDN(pager, text, sizeof text));
    EXPECT_STREQ(text, (c.mask & 2) != 0 ? c.server : kServer);
    text[0] = '\0';
    ASSERT_TRUE(database_->GetEmailAddress(pager, text, sizeof text));
    // Without bit 16 the cached address stays as stored, and a user stored without an address
    // reads back as an empty string.
    EXPECT_STREQ(text, (c.mask & 16) != 0 ? c.smtp : (c.storedSmtp != nullptr ? c.storedSmtp : ""));
    text[0] = '\0';
    ASSERT_TRUE(database_->GetHomeMDB(pager, text, sizeof text));
    // AddJohn sets no home store, so the cached home store is empty unless bit 8 wrote one; SetDNs
    // never puts the home store in the statement, so it is checked in the cache alone.
    EXPECT_STREQ(text, (c.mask & 8) != 0 ? c.home : "");
  }
}

// The first call moves the server and sets a home store, giving mask 2|8 = 10; the statement
// writes only ServerDN and the cache takes both. The second call then matches the cache everywhere
// and returns mask 0.
TEST_F(SetDNsTest, ASecondCallWithTheSameValuesFindsNothingToChange) {
  Pager* pager = AddJohn(1);
  std::uint8_t mask = 0;
  HRESULT result = 0;
  ASSERT_TRUE(database_->SetDNs(pager, kMailbox, kMovedServer, L"John Smith", kMailbox, kSmtp, &mask, &result,
                                false, nullptr));
  EXPECT_EQ(mask, 2 | 8);
  ASSERT_TRUE(database_->SetDNs(pager, kMailbox, kMovedServer, L"John Smith", kMailbox, kSmtp, &mask, &result,
                                false, nullptr));
  EXPECT_EQ(mask, 0);
}

// A new mailbox DN, name and address give mask 1|4|16 = 21, which is 0x15, exactly the set
// SanityCheckDNChanges refuses. SetDNs answers false before any statement runs, so the row keeps
// its old values.
TEST_F(SetDNsTest, TheSanityCheckRefusesExcessiveChangesAndWritesNothing) {
  Pager* pager = AddJohn(1);
  std::uint8_t mask = 0;
  HRESULT result = 0;
  bool sanityFailed = false;
  EXPECT_FALSE(database_->SetDNs(pager, "/o=Quillon/cn=someone", kServer, L"Someone Else", nullptr,
                                 "someone@quillon.example", &mask, &result, true, &sanityFailed));
  // The server DN is unchanged, so bit 2 is absent from the reported mask.
  EXPECT_EQ(mask, 21);
  EXPECT_TRUE(sanityFailed);
  EXPECT_EQ(Column("MailboxDN", 1), kMailbox);
  EXPECT_EQ(Column("DisplayName", 1), "John Smith");

  // Without the check the same change is written.
  ASSERT_TRUE(database_->SetDNs(pager, "/o=Quillon/cn=someone", kServer, L"Someone Else", nullptr,
                                "someone@quillon.example", &mask, &result, false, nullptr));
  EXPECT_EQ(Column("MailboxDN", 1), "/o=Quillon/cn=someone");
}

// The name goes out as a wide text parameter, and the SQL comparison against a Unicode-escaped
// literal returns 1 only if every character survived the write.
TEST_F(SetDNsTest, ANonAsciiNameIsWrittenAsWideText) {
  Pager* pager = AddJohn(1);
  std::uint8_t mask = 0;
  HRESULT result = 0;
  ASSERT_TRUE(database_->SetDNs(pager, kMailbox, kServer, L"Zo\u00EB M\u00FCller \u4E2D", nullptr, kSmtp, &mask,
                                &result, false, nullptr));
  EXPECT_EQ(mask, 4);
  EXPECT_EQ(Text("SELECT (DisplayName = U&'Zo\\00EB M\\00FCller \\4E2D')::int FROM UserConfig WHERE Id = 1"), "1");
}

// A non-empty name is bound as a parameter; an empty one switches to the statement that sets the
// column to NULL, while the cache takes the empty string.
TEST_F(SetDNsTest, SetDisplayNameWritesTheNameOrNull) {
  Pager* pager = AddJohn(1);
  ASSERT_TRUE(database_->SetDisplayNameW(pager, L"Johnny"));
  EXPECT_EQ(Column("DisplayName", 1), "Johnny");
  wchar_t name[32] = {};
  ASSERT_TRUE(database_->GetDisplayNameW(pager, name, 32));
  EXPECT_STREQ(name, L"Johnny");

  ASSERT_TRUE(database_->SetDisplayNameW(pager, L""));
  EXPECT_EQ(Column("DisplayName", 1), "NULL");
  wchar_t* cached = name;
  Record(pager)->GetDisplayName(&cached);
  EXPECT_STREQ(cached, L"");
}

// Both cases are run through SetDNs (mask 2|4 = 6) and SetDisplayNameW. A deleted row gives an
// affected count of 0, and the check constraint makes the update fail; either way the row count is
// not positive and the cache update is skipped.
TEST_F(SetDNsTest, AWriteThatChangesNoRowLeavesTheCacheAsItWas) {
  // A refused statement and a row that is gone both leave the cached
  // identity as it was, and the write answers false.
  const struct {
    const char* what;
    const char* before;
    const char* after;
  } cases[] = {
      {"row deleted", "DELETE FROM UserConfig WHERE Id = 1", ""},
      {"statement refused",
       "ALTER TABLE UserConfig ADD CONSTRAINT Refuse CHECK (ServerDN <> 'refused' AND DisplayName <> 'Refused')",
       "ALTER TABLE UserConfig DROP CONSTRAINT Refuse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sql("DELETE FROM UserConfig");
    Pager* pager = AddJohn(1);
    Sql(c.before);
    std::uint8_t mask = 0;
    HRESULT result = 0;
    EXPECT_FALSE(database_->SetDNs(pager, kMailbox, "refused", L"Refused", nullptr, kSmtp, &mask, &result, false,
                                   nullptr));
    EXPECT_EQ(mask, 2 | 4);
    EXPECT_FALSE(database_->SetDisplayNameW(pager, L"Refused"));
    // The constraint is dropped before the next case's AddJohn; the deleted-row case has nothing
    // to undo.
    if (*c.after != '\0') Sql(c.after);

    char server[256] = {};
    ASSERT_TRUE(database_->GetServerDN(pager, server, sizeof server));
    EXPECT_STREQ(server, kServer);
    wchar_t name[64] = {};
    ASSERT_TRUE(database_->GetDisplayNameW(pager, name, 64));
    EXPECT_STREQ(name, L"John Smith");
  }
}

// The command cannot be created, so RunOperation fails and its creation HRESULT is handed out
// through result. The mask was worked out before the statement and still reports 2.
TEST_F(SetDNsTest, ACommandThatCannotBeMadeHandsOutItsHresult) {
  Pager* pager = AddJohn(1);
  std::uint8_t mask = 0;
  HRESULT result = 0;
  {
    ado::ScopedCreationFailure refused(ado::CLSID_Command, E_ACCESSDENIED);
    EXPECT_FALSE(database_->SetDNs(pager, kMailbox, kMovedServer, L"John Smith", nullptr, kSmtp, &mask, &result,
                                   false, nullptr));
  }
  EXPECT_EQ(mask, 2);
  EXPECT_EQ(result, E_ACCESSDENIED);
  char server[256] = {};
  ASSERT_TRUE(database_->GetServerDN(pager, server, sizeof server));
  EXPECT_STREQ(server, kServer);
}

// A driver that does not count the rows a statement changed (a count of
// -1) leaves the write to the statement: the row was written, so the cache
// follows and the write answers true, as every per-user writer does; a
// count of 0 is a row that is gone.
class UncountedRowsTest : public ScriptedPoolTest {
 protected:
  // Scripts one driver reply whose single result reports count as the rows affected.
  static void PushCount(ado::ScriptedDriver& driver, std::int64_t count) {
    ado::ScriptedDriver::Step step;
    ado::backend::Result result;
    result.rowsAffected = count;
    step.response.results.push_back(result);
    driver.Push(step);
  }
};

// Each writer runs twice on a fresh database. With a count of -1 the write answers true and the
// cache shows the written value; with 0 it answers false and the cache is left unchanged.
// SaveCachedValues leaves the cache alone either way, so only its answer differs.
TEST_F(UncountedRowsTest, AWriteTheDriverDoesNotCountChangesTheCache) {
  using Db = PMDatabaseSQLImp;
  const struct {
    const char* what;
    bool (*write)(Db& db, Pager* pager);
    // What the cache holds afterwards, as text.
    std::string (*cached)(Db& db, Pager* pager);
    const char* written;
  } cases[] = {
      {"SetDNs",
       [](Db& db, Pager* p) {
         std::uint8_t mask = 0;
         HRESULT result = 0;
         return db.SetDNs(p, kMailbox, kMovedServer, L"John Smith", nullptr, kSmtp, &mask, &result, false, nullptr);
       },
       [](Db& db, Pager* p) {
         char server[256] = {};
         db.GetServerDN(p, server, sizeof server);
         return std::string(server);
       },
       kMovedServer},
      {"SetDisplayNameW", [](Db& db, Pager* p) { return db.SetDisplayNameW(p, L"Jane"); },
       [](Db& db, Pager* p) {
         wchar_t name[64] = {};
         db.GetDisplayNameW(p, name, 64);
         return std::string(name, name + std::wcslen(name));
       },
       "Jane"},
      {"SaveCachedValues",
       [](Db& db, Pager*) {
         const CachedValueItemVector items = {CachedValueItem(14, CachedValue(200, "r-2", true, "RoutingInfo"))};
         return db.SaveCachedValues(&items, 7);
       },
       [](Db&, Pager*) { return std::string("(cache left alone)"); }, "(cache left alone)"},
      {"SetDeviceIDCache without the guard",
       [](Db& db, Pager* p) {
         DeviceIDRecord ids;
         ids.DeviceType = 4;
         ids.PIN = 0x2A3B4C5D;
         return db.SetDeviceIDCache(p, &ids, 0, false, nullptr);
       },
       [](Db& db, Pager* p) {
         DeviceIDRecord ids;
         std::uint32_t size = sizeof ids;
         db.GetDeviceIDCache(p, &ids, &size);
         return std::to_string(ids.DeviceType) + " " + std::to_string(ids.PIN);
       },
       "4 708529245"},
      {"a column setter", [](Db& db, Pager* p) { return db.SetRedirectionState(p, true); },
       [](Db& db, Pager* p) {
         std::uint8_t state = 9;
         db.GetRedirectionState(p, &state);
         return std::to_string(state);
       },
       "1"},
  };
  for (const auto& c : cases) {
    // -1 stands for a driver that does not count; 0 stands for a row that is gone.
    for (const std::int64_t count : {std::int64_t{-1}, std::int64_t{0}}) {
      SCOPED_TRACE(std::string(c.what) + (count < 0 ? ", not counted" : ", no row"));
      DatabasePtr db = NewDatabase();
      Pager* pager = UserAccess::AddUser(UserStoreOf(*db), 7);
      PagerRecord* record = UserAccess::Record(UserStoreOf(*db), pager);
      record->SetMailboxDN(kMailbox);
      record->SetServerDN(kServer);
      record->SetDisplayName(L"John Smith");
      record->SetMailboxSMTPAddr(kSmtp);
      const std::string before = c.cached(*db, pager);
      PushCount(driver_, count);
      // The writer answers true only when the driver did not count.
      EXPECT_EQ(c.write(*db, pager), count < 0);
      EXPECT_EQ(c.cached(*db, pager), count < 0 ? std::string(c.written) : before);
    }
  }
}

// Each added user starts with the same device type and PIN in its row and in its cache.
class DeviceIdTest : public UserRowsTest {
 protected:
  Pager* AddDevice(int id, int type, const char* pin) {
    Pager* pager = AddUser(id, "DeviceType, PIN", std::to_string(type) + ", '" + pin + "'");
    Record(pager)->SetDeviceType(type);
    Record(pager)->SetPIN(zev::ZEVString(pin));
    return pager;
  }
  // Returns the row's pair as "type PIN" text, so a single comparison checks both columns.
  std::string Pair(int id) {
    return Text("SELECT DeviceType || ' ' || PIN FROM UserConfig WHERE Id = " + std::to_string(id));
  }
};

// The guard is on and PIN 0x2A3B4C5D is non-zero, so the NOT EXISTS clause is added; no other user
// holds this PIN, so one row changes and both cache values follow. The PIN is stored as the hex
// text FormatPIN makes.
TEST_F(DeviceIdTest, ANewPairIsWrittenAndCached) {
  Pager* pager = AddDevice(1, 3, "100");
  DeviceIDRecord ids;
  ids.DeviceType = 4;
  ids.PIN = 0x2A3B4C5D;
  bool taken = false;
  ASSERT_TRUE(database_->SetDeviceIDCache(pager, &ids, 0, true, &taken));
  EXPECT_FALSE(taken);
  EXPECT_EQ(Pair(1), "4 2A3B4C5D");

  DeviceIDRecord out;
  std::uint32_t size = 64;
  ASSERT_TRUE(database_->GetDeviceIDCache(pager, &out, &size));
  // A buffer of 64 passes the size check and is set to the record size, 20; a size of 19 falls
  // below it and is refused.
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(out.DeviceType, 4);
  EXPECT_EQ(out.PIN, 0x2A3B4C5Du);
  size = 19;
  EXPECT_FALSE(database_->GetDeviceIDCache(pager, &out, &size));

  bool changed = true;
  char pinText[32] = {};
  // This overload only compares with the cache: it formats the PIN text and sets changed when the
  // type or the PIN differs.
  ASSERT_TRUE(database_->GetDeviceIDCache(pager, &ids, &changed, pinText, sizeof pinText));
  EXPECT_FALSE(changed);
  EXPECT_STREQ(pinText, "2A3B4C5D");
  ids.DeviceType = 5;
  ASSERT_TRUE(database_->GetDeviceIDCache(pager, &ids, &changed, pinText, sizeof pinText));
  EXPECT_TRUE(changed);
}

// The row's type is set to 9 behind the cache's back, so any write would show. The pair (3, 100)
// equals the cache and the PIN 0xFFFFFFFF is the no-PIN value; both return true before any
// statement.
TEST_F(DeviceIdTest, TheCachedPairAndTheNoPinValueWriteNothing) {
  Pager* pager = AddDevice(1, 3, "100");
  Sql("UPDATE UserConfig SET DeviceType = 9 WHERE Id = 1");  // shows any write
  DeviceIDRecord ids;
  ids.DeviceType = 3;
  ids.PIN = 100;
  EXPECT_TRUE(database_->SetDeviceIDCache(pager, &ids, 0, false, nullptr));
  ids.DeviceType = 4;
  ids.PIN = 0xFFFFFFFFu;
  EXPECT_TRUE(database_->SetDeviceIDCache(pager, &ids, 0, false, nullptr));
  EXPECT_EQ(Pair(1), "9 100");
}

// PIN 200 belongs to user 2, so NOT EXISTS stops the update and no row changes. The count query
// then finds user 1's row, sets taken and the call answers false with the cache untouched.
TEST_F(DeviceIdTest, TheGuardRefusesAPinOfAnotherUserButNotTheUsersOwn) {
  Pager* first = AddDevice(1, 3, "100");
  AddDevice(2, 3, "200");
  DeviceIDRecord ids;
  ids.DeviceType = 3;
  ids.PIN = 200;
  bool taken = false;
  EXPECT_FALSE(database_->SetDeviceIDCache(first, &ids, 0, true, &taken));
  EXPECT_TRUE(taken);
  EXPECT_EQ(Pair(1), "3 100");
  DeviceIDRecord cached;
  std::uint32_t size = sizeof cached;
  ASSERT_TRUE(database_->GetDeviceIDCache(first, &cached, &size));
  EXPECT_EQ(cached.DeviceType, 3) << "a refused pair is not cached";
  EXPECT_EQ(cached.PIN, 100u);

  // The user's own PIN with a new device type.
  ids.DeviceType = 7;
  ids.PIN = 100;
  taken = false;
  ASSERT_TRUE(database_->SetDeviceIDCache(first, &ids, 0, true, &taken));
  EXPECT_FALSE(taken);
  EXPECT_EQ(Pair(1), "7 100");
}

// The flag says on every call whether another user holds the PIN: a
// caller's earlier answer never stays behind in it.
TEST_F(DeviceIdTest, EveryCallAnswersWhetherThePinIsTaken) {
  Pager* pager = AddDevice(1, 3, "100");
  // This user has a cache entry but no UserConfig row, so the update changes nothing and the count
  // query finds 0 rows.
  Pager* ghost = UserAccess::AddUser(UserStoreOf(*database_), 50);
  struct Case {
    const char* what;
    Pager* pager;
    int type;
    unsigned pin;
    bool result;
  } cases[] = {
      {"a new pair written", pager, 4, 0x2A3B4C5D, true},
      {"the cached pair", pager, 4, 0x2A3B4C5D, true},
      {"the no-PIN value", pager, 5, 0xFFFFFFFFu, true},
      {"a user without a row", ghost, 3, 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceIDRecord ids;
    ids.DeviceType = c.type;
    ids.PIN = c.pin;
    bool taken = true;
    EXPECT_EQ(database_->SetDeviceIDCache(c.pager, &ids, 0, true, &taken), c.result);
    EXPECT_FALSE(taken);
  }
  {
    SCOPED_TRACE("a command that cannot be made");
    DeviceIDRecord ids;
    ids.DeviceType = 6;
    ids.PIN = 0x300;
    bool taken = true;
    // With the command refused, RunOperation fails and the call returns before the count query can
    // run.
    ado::ScopedCreationFailure refused(ado::CLSID_Command, E_ACCESSDENIED);
    EXPECT_FALSE(database_->SetDeviceIDCache(pager, &ids, 0, true, &taken));
    EXPECT_FALSE(taken);
  }
}

// A refused guarded write counts the user's own row, not the PIN holders, so a user with no row is
// not reported as a PIN clash.
TEST_F(DeviceIdTest, AUserWithoutARowIsNotReportedAsHoldingAnotherUsersPin) {
  Pager* ghost = UserAccess::AddUser(UserStoreOf(*database_), 50);
  DeviceIDRecord ids;
  ids.DeviceType = 3;
  ids.PIN = 300;
  bool taken = false;
  EXPECT_FALSE(database_->SetDeviceIDCache(ghost, &ids, 0, true, &taken));
  EXPECT_FALSE(taken);
}

}  // namespace
