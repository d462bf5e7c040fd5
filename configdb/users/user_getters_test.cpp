/*
 * Tests how the configuration database answers questions about cached users: text and blob
 * getters, match checks, Seek, PagerDump, change flags and user deletion. UserCacheTest gives each
 * test a fresh database and caches users in its user store through UserStoreTestAccess. Tests then
 * write fields straight into each user's PagerRecord, so every getter reads values the test set
 * itself. Text getters are checked against buffers that hold one spare 'x' past the size passed,
 * which shows any write beyond that size. ChangeFlagsTest and UserDeleteTest use UserRowsTest's
 * helpers, which add users backed by a UserConfig row and read rows back by SQL.
 */
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configdb/pm_database_for_tests.h"
#include "configdb/users/user_rows_for_tests.h"
#include "device/pager.h"
#include "foundation/string_conversion.h"
#include "foundation/string_util.h"
#include "platform/win32/codepage.h"
#include "testing/scoped_locale_for_tests.h"

namespace {

using UserAccess = UserStoreTestAccess;

// Add caches a user with the given id in this database's store. Record returns that user's cached
// PagerRecord, so fields can be set without going through the database's setters.
class UserCacheTest : public ::testing::Test {
 protected:
  Pager* Add(int id) { return UserAccess::AddUser(UserStoreOf(*database_), id); }
  PagerRecord* Record(Pager* pager) { return UserAccess::Record(UserStoreOf(*database_), pager); }

  DatabasePtr database_ = NewDatabase();
};

TEST_F(UserCacheTest, TextGettersCopyWhatFitsAndAlwaysTerminate) {
  Pager* pager = Add(1);
  Record(pager)->SetServerDN("abcdefgh");
  Record(pager)->SetDisplayName(L"abcdefgh");
  struct Case {
    int size;
    const char* expected;
  } cases[] = {{1, ""}, {5, "abcd"}, {8, "abcdefg"}, {9, "abcdefgh"}, {512, "abcdefgh"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<char> narrow(static_cast<std::size_t>(c.size) + 1, 'x');
    ASSERT_TRUE(database_->GetServerDN(pager, narrow.data(), c.size));
    EXPECT_STREQ(narrow.data(), c.expected);
    EXPECT_EQ(narrow[static_cast<std::size_t>(c.size)], 'x') << "written past the size";

    std::vector<wchar_t> wide(static_cast<std::size_t>(c.size) + 1, L'x');
    ASSERT_TRUE(database_->GetDisplayNameW(pager, wide.data(), c.size));
    // The expected wide text widens the ASCII case text one byte per character, so a single table
    // serves both the narrow and the wide getter.
    EXPECT_EQ(std::wstring(wide.data()), std::wstring(c.expected, c.expected + std::strlen(c.expected)));
    EXPECT_EQ(wide[static_cast<std::size_t>(c.size)], L'x');
  }

  char buffer[16] = "kept";
  // A zero size or a null buffer makes the getter fail. A field with no cached text still succeeds
  // and leaves the buffer as it was.
  EXPECT_FALSE(database_->GetServerDN(pager, buffer, 0));
  EXPECT_FALSE(database_->GetServerDN(pager, nullptr, 16));
  EXPECT_TRUE(database_->GetMailboxDN(pager, buffer, 16)) << "no cached text: the buffer stays";
  EXPECT_STREQ(buffer, "kept");
  EXPECT_TRUE(database_->GetServiceName(pager, buffer, 16));
  EXPECT_STREQ(buffer, "kept");

  // A pager made outside the store is not cached, so getters on it fail and checks on it return
  // -1.
  Pager* stranger = CreatePagerImp(database_.get());
  EXPECT_FALSE(database_->GetServerDN(stranger, buffer, 16));
  EXPECT_EQ(database_->CheckAutoSignature(stranger, L"x"), -1);
  delete stranger;
}

TEST_F(UserCacheTest, TheNarrowDisplayNameIsCutBetweenCharacters) {
  // The code page is set so the display name converts to multi-byte text whose byte counts match
  // the comment below.
  SetAnsiCodePageForTesting(65001);
  Pager* pager = Add(1);
  // "Zo" then e with diaeresis (2 bytes) and a CJK character (3 bytes).
  Record(pager)->SetDisplayName(L"Zo\u00EB\u4E2D");
  const struct {
    int size;
    const char* expected;
  } cases[] = {{1, ""},
               {3, "Zo"},
               {4, "Zo"},
               {5, "Zo\xC3\xAB"},
               {7, "Zo\xC3\xAB"},
               {8, "Zo\xC3\xAB\xE4\xB8\xAD"},
               {64, "Zo\xC3\xAB\xE4\xB8\xAD"}};
  // The cut never splits a character. Size 4 leaves room for three bytes, and "Zo" plus the
  // two-byte ë needs four, so only "Zo" is written. Size 7 leaves room for six bytes, short of the
  // three-byte CJK character, so "Zoë" is written. Size 8 holds all seven bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<char> buffer(static_cast<std::size_t>(c.size) + 1, 'x');
    ASSERT_TRUE(database_->GetDisplayName(pager, buffer.data(), c.size));
    EXPECT_STREQ(buffer.data(), c.expected);
    EXPECT_EQ(buffer[static_cast<std::size_t>(c.size)], 'x') << "written past the size";
  }
  // Restores the code page set at the start of this test before the remaining checks.
  SetAnsiCodePageForTesting(0);
  char kept[8] = "kept";
  // The user with id 2 has no display name, so the call succeeds and leaves the buffer untouched.
  EXPECT_TRUE(database_->GetDisplayName(Add(2), kept, sizeof kept)) << "no cached name: the buffer stays";
  EXPECT_STREQ(kept, "kept");
  EXPECT_FALSE(database_->GetDisplayName(pager, nullptr, 8));
}

TEST_F(UserCacheTest, BlobGettersKeepTheirOwnSizeRules) {
  Pager* pager = Add(1);
  PagerRecord* record = Record(pager);
  const std::string ten = "0123456789";
  record->SetPolicyBlob(ten.data(), 10);
  record->SetAckData(ten.data(), 10);
  record->SetDeviceCapabilities(ten.data(), 10);
  record->SetDataSourceId(ten.data(), 10);

  char out[16] = {};
  std::uint32_t size = 4;
  // All four blobs hold 10 bytes and the buffer offers 4. The policy blob is cut to 4 bytes and
  // reports 4. Acknowledgement data and device capabilities fail instead of cutting. The data
  // source id returns true, leaves the size at 4 and copies nothing.
  ASSERT_TRUE(database_->GetPolicyBlob(pager, out, &size)) << "the policy blob is cut to the buffer";
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::string(out, 4), "0123");
  size = 4;
  EXPECT_FALSE(database_->GetAckDataBlob(pager, out, &size)) << "acknowledgement data comes whole or not at all";
  EXPECT_FALSE(database_->GetDeviceCapabilitiesBlob(pager, out, &size));
  size = 4;
  ASSERT_TRUE(database_->GetDataSourceId(pager, out, &size)) << "too small: nothing copied, still true";
  EXPECT_EQ(size, 4u);
  size = 16;
  // With 16 bytes offered, the whole 10-byte blob is copied and the size is set to 10.
  ASSERT_TRUE(database_->GetAckDataBlob(pager, out, &size));
  EXPECT_EQ(size, 10u);
  size = 0;
  // A zero size fails for both the getter that cuts to fit and the one that copies nothing.
  EXPECT_FALSE(database_->GetPolicyBlob(pager, out, &size));
  EXPECT_FALSE(database_->GetDataSourceId(pager, out, &size));

  int count = 0;
  ASSERT_TRUE(database_->GetDeviceCapabilitiesSize(pager, &count));
  EXPECT_EQ(count, 10);

  // Empty values: only the acknowledgement size is written as 0.
  Pager* empty = Add(2);
  // count starts at 77 so an output that is never written stays visible. The policy and
  // data-source size getters leave it at 77, while the acknowledgement size getter writes 0.
  count = 77;
  ASSERT_TRUE(database_->GetPolicyBlobSize(empty, &count));
  ASSERT_TRUE(database_->GetDataSourceIdSize(empty, &count));
  EXPECT_EQ(count, 77);
  ASSERT_TRUE(database_->GetAckDataBlobSize(empty, &count));
  EXPECT_EQ(count, 0);
  size = 16;
  ASSERT_TRUE(database_->GetPeerToPeerKeyBlob(empty, out, &size));
  EXPECT_EQ(size, 0u);
  // The disclaimer size counts the terminating wide character: 1 for an empty text and 4 for
  // "abc".
  ASSERT_TRUE(database_->GetDisclaimerTextSize(empty, &count));
  EXPECT_EQ(count, 1);
  record->SetDisclaimerText(L"abc");
  ASSERT_TRUE(database_->GetDisclaimerTextSize(pager, &count));
  EXPECT_EQ(count, 4);

  // The setter rejects null data and a zero length.
  EXPECT_FALSE(database_->SetPolicyBlob(pager, nullptr, 3));
  EXPECT_FALSE(database_->SetPolicyBlob(pager, ten.data(), 0));
}

TEST_F(UserCacheTest, CheckOperationsAnswerOneZeroOrMinusOne) {
  Pager* pager = Add(1);
  PagerRecord* record = Record(pager);
  // Service-book names compare ignoring case, and a null name counts as empty. The auto signature
  // compares with case, and an empty signature never matches, not even another empty one.
  EXPECT_EQ(database_->CheckServiceBookName(pager, L""), 1) << "empty against empty";
  EXPECT_EQ(database_->CheckServiceBookName(pager, nullptr), 1);
  EXPECT_EQ(database_->CheckAutoSignature(pager, L""), 0) << "two empty signatures do not match";
  record->SetServiceBookName(L"Desktop");
  record->SetAutoSignature(zev::ZEVString(L"Sent from my handheld"));
  EXPECT_EQ(database_->CheckServiceBookName(pager, L"DESKTOP"), 1);
  EXPECT_EQ(database_->CheckServiceBookName(pager, L""), 0);
  EXPECT_EQ(database_->CheckAutoSignature(pager, L"Sent from my handheld"), 1);
  EXPECT_EQ(database_->CheckAutoSignature(pager, L"sent from my handheld"), 0);

  record->SetRoutingInfo("relay-1");
  record->SetActivationTime(1234);
  // Routing info compares with case. A null text is a plain mismatch (0), not an error; only a
  // null pager gives -1.
  EXPECT_EQ(database_->CheckRoutingInfo(pager, "relay-1"), 1);
  EXPECT_EQ(database_->CheckRoutingInfo(pager, "RELAY-1"), 0);
  EXPECT_EQ(database_->CheckRoutingInfo(pager, nullptr), 0);
  EXPECT_EQ(database_->CheckActivationTime(pager, 1234), 1);
  EXPECT_EQ(database_->CheckActivationTime(pager, 1235), 0);
  EXPECT_EQ(database_->CheckActivationTime(nullptr, 1234), -1);

  // A data source id longer than 512 bytes is compared whole.
  std::string big(600, 'a');
  record->SetDataSourceId(big.data(), static_cast<int>(big.size()));
  // The 600-byte id must match in full. Changing its last byte gives 0, and so does passing only
  // its first 512 bytes.
  EXPECT_EQ(database_->CheckDataSourceId(pager, big.data(), static_cast<int>(big.size())), 1);
  big[599] = 'b';
  EXPECT_EQ(database_->CheckDataSourceId(pager, big.data(), static_cast<int>(big.size())), 0);
  EXPECT_EQ(database_->CheckDataSourceId(pager, big.data(), 512), 0);
}

TEST_F(UserCacheTest, TheUserRecordIsCopiedWithItsFlags) {
  Pager* pager = Add(4);
  Record(pager)->SetMailboxDN("/o=x/cn=a");
  // SetPagerFlag and ClearPagerFlag take the user id rather than the pager. GetUserConfigRecord
  // copies the changed flag along with the text fields.
  ASSERT_TRUE(database_->SetPagerFlag(4));
  PagerRecord copy(nullptr, 0);
  ASSERT_TRUE(database_->GetUserConfigRecord(pager, &copy));
  char* text = nullptr;
  copy.GetMailboxDN(&text);
  EXPECT_STREQ(text, "/o=x/cn=a");
  EXPECT_EQ(copy.GetChangedFlag(), 1);
  ASSERT_TRUE(database_->ClearPagerFlag(4));
  EXPECT_EQ(Record(pager)->GetChangedFlag(), 0);
  EXPECT_FALSE(database_->ClearPagerFlag(5));
  EXPECT_FALSE(database_->GetUserConfigRecord(nullptr, &copy));

  int id = 0;
  Pager* noId = Add(0);
  // A user cached with id 0 has no id to report, so GetUserId fails.
  EXPECT_FALSE(database_->GetUserId(noId, &id));
  ASSERT_TRUE(database_->GetUserId(pager, &id));
  EXPECT_EQ(id, 4);
}

TEST_F(UserCacheTest, SeekWalksTheActiveUsersInTheOrderOfTheirIds) {
  Pager* p30 = Add(30);
  Pager* p10 = Add(10);
  Pager* p25 = Add(25);
  Pager* p20 = Add(20);
  // Status 0 makes user 25 inactive. Users 20 and 25 share a PIN, so the search by PIN below can
  // show that inactive users are skipped.
  ASSERT_TRUE(database_->SetPagerDBStatus(p25, 0));
  Record(p20)->SetPINNumber(0x2A3B4C5D);
  Record(p25)->SetPINNumber(0x2A3B4C5D);
  Record(p30)->SetMailboxDN("/o=Quillon/cn=Zed");

  std::vector<Pager*> walk;
  Pager* pager = nullptr;
  // Mode 1 yields the first active user, and mode 2 the next one after the current user, ending
  // with null. The users were added out of order, yet the walk comes out sorted by id and leaves
  // out 25.
  ASSERT_TRUE(database_->Seek(1, &pager, 0, nullptr));
  while (pager != nullptr) {
    walk.push_back(pager);
    ASSERT_TRUE(database_->Seek(2, &pager, 0, nullptr));
  }
  EXPECT_EQ(walk, (std::vector<Pager*>{p10, p20, p30}));

  struct Case {
    const char* what;
    int mode;
    Pager* from;
    int value;
    const char* text;
    bool result;
    Pager* found;
  } cases[] = {
      {"previous skips the inactive", 3, p30, 0, nullptr, true, p20},
      {"previous of the first", 3, p10, 0, nullptr, true, nullptr},
      {"next of an inactive user", 2, p25, 0, nullptr, true, p30},
      {"by PIN, active only", 4, nullptr, 0x2A3B4C5D, nullptr, true, p20},
      {"by PIN, none", 4, nullptr, 7, nullptr, true, nullptr},
      {"by mailbox, case ignored", 5, nullptr, 0, "/O=QUILLON/CN=ZED", true, p30},
      {"by mailbox without a text", 5, nullptr, 0, nullptr, false, nullptr},
      {"tag 0: the first user, active or not", 6, nullptr, 0, nullptr, true, p10},
      {"another tag", 6, nullptr, 1, nullptr, true, nullptr},
      {"mode 0", 0, nullptr, 0, nullptr, false, nullptr},
      {"mode 7", 7, nullptr, 0, nullptr, false, nullptr},
  };
  // Mode 3 steps back, 4 searches by PIN, 5 by mailbox DN ignoring case, and 6 by tag. Stepping
  // from the first user, or a search with no match, still returns true with a null user. Mode 5
  // without a text fails, and so do modes 0 and 7. Mode 2 also works from an inactive current
  // user.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pager* current = c.from;
    EXPECT_EQ(database_->Seek(c.mode, &current, c.value, c.text), c.result);
    // The found user is checked only when the call succeeds.
    if (c.result) {
      EXPECT_EQ(current, c.found);
    }
  }
  EXPECT_FALSE(database_->Seek(1, nullptr, 0, nullptr));
  Pager* stranger = CreatePagerImp(database_.get());
  pager = stranger;
  // Stepping from a pager that is not in the store fails instead of restarting the walk.
  EXPECT_FALSE(database_->Seek(2, &pager, 0, nullptr)) << "a current user that is not cached";
  delete stranger;
}

TEST_F(UserCacheTest, SeekOverNoActiveUserFindsNone) {
  // The output starts as a non-null dummy, so the check shows Seek really sets it to null when
  // there are no users.
  Pager* pager = reinterpret_cast<Pager*>(1);
  ASSERT_TRUE(database_->Seek(2, &pager, 0, nullptr)) << "no users at all";
  EXPECT_EQ(pager, nullptr);
  database_->SetPagerDBStatus(Add(1), 0);
  database_->SetPagerDBStatus(Add(2), 0);
  pager = reinterpret_cast<Pager*>(1);
  ASSERT_TRUE(database_->Seek(1, &pager, 0, nullptr));
  EXPECT_EQ(pager, nullptr);
}

// The dump text of `pager`, freed as the caller must.
std::string Dump(PMDatabaseSQLImp& database, Pager* pager, bool* result, int start = 0) {
  // length starts at `start` and the dump is read from text + start. The check proves PagerDump
  // adds the dump's size to the length it is given. A null text is shown as "(none)", and the text
  // is released with free.
  char* text = nullptr;
  int length = start;
  *result = database.PagerDump(pager, &text, &length);
  std::string dumped = text != nullptr ? std::string(text + start) : "(none)";
  EXPECT_EQ(length, start + static_cast<int>(dumped.size()));
  std::free(text);
  return dumped;
}

// A Turkish locale folds 'I' to a dotless i: the look-up by mailbox and the
// service-book name's check fold case alike in every locale, so a name the
// directory hands back in other letter case is still the user's.
TEST_F(UserCacheTest, MailboxAndServiceBookNamesIgnoreCaseAlikeInATurkishLocale) {
  const BuiltLocale turkish("tr_TR.UTF-8", "tr_TR", "UTF-8");
  const ScopedLocale ctype(turkish, LC_CTYPE, "tr_TR.UTF-8");
  // Only LC_CTYPE is switched to the Turkish locale, and only for this test's scope.
  ASSERT_TRUE(ctype.set()) << "no tr_TR.UTF-8 locale could be made and set";
  Pager* jim = Add(1);
  Record(jim)->SetMailboxDN("/o=org/cn=recipients/cn=jim");
  Record(jim)->SetServiceBookName(L"Iris Desktop");

  const struct {
    const char* mailboxDN;
    Pager* found;
  } seeks[] = {
      {"/O=ORG/CN=RECIPIENTS/CN=JIM", jim},
      {"/o=org/cn=recipients/cn=jim", jim},
      // A dotted capital I (UTF-8) is no ASCII I.
      {"/o=org/cn=recipients/cn=j\xC4\xB0m", nullptr},
  };
  for (const auto& c : seeks) {
    SCOPED_TRACE(c.mailboxDN);
    Pager* found = reinterpret_cast<Pager*>(1);
    ASSERT_TRUE(database_->Seek(5, &found, 0, c.mailboxDN));
    EXPECT_EQ(found, c.found);
  }

  const struct {
    const wchar_t* name;
    int result;
  } checks[] = {{L"IRIS DESKTOP", 1}, {L"iris desktop", 1}, {L"\u0131ris desktop", 0}};
  for (const auto& c : checks) {
    SCOPED_TRACE(testing::Message() << c.result << " " << ToNarrowString(c.name, CP_UTF8));
    EXPECT_EQ(database_->CheckServiceBookName(jim, c.name), c.result);
  }
}

TEST_F(UserCacheTest, PagerDumpWritesTheUsersLinesInOrder) {
  Pager* pager = Add(1);
  PagerRecord* record = Record(pager);
  record->SetDisplayName(L"John Smith");
  record->SetMailboxDN("/o=Quillon/cn=jsmith");
  record->SetServerDN("/o=Quillon/cn=MAIL1");
  // Device type 3 prints as GPRS with its PIN in hex. The cases below print their PINs in decimal.
  record->SetDeviceIDCache(3, 0x2A3B4C5D);
  record->SetRedirectionState(1);
  bool result = false;
  EXPECT_EQ(Dump(*database_, pager, &result),
            "\tUserName: John Smith\n"
            "\tMailboxDN: /o=Quillon/cn=jsmith\n"
            "\tServerDN: /o=Quillon/cn=MAIL1\n"
            "\tDevice Type:GPRS <2A3B4C5D>\n"
            "\tRedirection Enabled\n"
            "\tExternal Services Disabled\n");
  EXPECT_TRUE(result);

  struct Case {
    int type;
    unsigned pin;
    const char* line;
  } cases[] = {{1, 100, "\tDevice Type:Mobitex <100>\n"}, {7, 0x1FFFFFFF, "\tDevice Type:3G <536870911>\n"},
               {9, 5, "\tDevice Type:Unknown <5>\n"}, {2, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case uses id 10 plus its type, so no two cached users share an id.
    Pager* other = Add(static_cast<int>(10 + c.type));
    Record(other)->SetDeviceIDCache(c.type, c.pin);
    Record(other)->SetExtServicesState(1);
    EXPECT_EQ(Dump(*database_, other, &result), std::string(c.line) + "\tRedirection Disabled\n"
                                                                      "\tExternal Services Enabled\n");
  }
}

TEST_F(UserCacheTest, PagerDumpGivesLongNamesWhole) {
  Pager* pager = Add(1);
  const std::string longDN = "/o=Quillon/ou=" + std::string(3000, 'r') + "/cn=jsmith";
  Record(pager)->SetMailboxDN(longDN.c_str());
  Record(pager)->SetServerDN(longDN.c_str());
  Record(pager)->SetDisplayName(std::wstring(1500, L'n').c_str());
  bool result = false;
  // Names thousands of characters long come out whole. Passing start 5 also checks that the length
  // grows from 5 instead of being reset.
  const std::string text = Dump(*database_, pager, &result, 5);
  ASSERT_TRUE(result);
  EXPECT_EQ(text, "\tUserName: " + std::string(1500, 'n') + "\n\tMailboxDN: " + longDN + "\n\tServerDN: " + longDN +
                      "\n\tRedirection Disabled\n\tExternal Services Disabled\n");
}

TEST_F(UserCacheTest, PagerDumpFailsWhenItsLinesCannotBeAppended) {
  Pager* pager = Add(1);
  Record(pager)->SetServerDN("/o=Quillon/cn=MAIL1");
  char* text = nullptr;
  int length = INT_MAX - 8;
  // Starting 8 below INT_MAX, adding the server line would overflow the int length. The call
  // fails, the length is left as it was, and an empty text is still handed out for the caller to
  // free.
  EXPECT_FALSE(database_->PagerDump(pager, &text, &length)) << "the length would pass the range of an int";
  EXPECT_EQ(length, INT_MAX - 8);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[0], '\0') << "the empty text is handed out";
  std::free(text);
}

TEST_F(UserCacheTest, PagerDumpOfAnUnknownUserHandsOutAnEmptyText) {
  Pager* stranger = CreatePagerImp(database_.get());
  bool result = true;
  // A pager not in the store yields an empty text and false.
  EXPECT_EQ(Dump(*database_, stranger, &result), "");
  EXPECT_FALSE(result);
  delete stranger;
}

TEST_F(UserCacheTest, PagerDumpShowsANameTheCodePageCannotHold) {
  SetAnsiCodePageForTesting(20127);
  Pager* pager = Add(1);
  Record(pager)->SetDisplayName(L"Zo\u00EB");
  bool result = false;
  const std::string text = Dump(*database_, pager, &result);
  SetAnsiCodePageForTesting(0);
  // The code page cannot hold ë, so the name line shows it as '?'.
  EXPECT_EQ(text.substr(0, 16), "\tUserName: Zo?\n\t");
}

TEST_F(UserCacheTest, PagerDumpWritesTheNameAsTheFormattersWideConversionDoes) {
  // The name line holds the same bytes as "\tUserName: %S\n" of the
  // showable name, in every code page and locale: a character the locale
  // cannot write drops the line, as the formatter refuses it.
  const char* const locales[] = {"C", "C.UTF-8"};
  const UINT codePages[] = {65001, 1252, 20127};
  const wchar_t* const names[] = {L"John Smith", L"User 7 M\u00FCller", L"Zo\u00EB \u4E2D\u6587",
                                  L"\U0001F600 smile", L"tab\there", L"\u00E9"};
  // The current locale is saved so it can be restored after the loop changes it.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  Pager* pager = Add(1);
  for (const char* locale : locales) {
    // A locale this system cannot set is skipped.
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    for (UINT codePage : codePages) {
      SetAnsiCodePageForTesting(codePage);
      for (const wchar_t* name : names) {
        SCOPED_TRACE(std::string(locale) + " " + std::to_string(codePage) + " " + std::to_string(name[0]));
        Record(pager)->SetDisplayName(name);
        std::string expected;
        // The expected line is what "%S" formatting makes of the name reduced to what the code
        // page can show. When that formatting fails, no name line is expected.
        if (!AppendFormat(expected, "\tUserName: %S\n", ShowableInCodePage(name, CP_ACP).c_str())) expected.clear();
        bool result = false;
        const std::string text = Dump(*database_, pager, &result);
        EXPECT_TRUE(result);
        // Only the display name is set, so everything before "\tRedirection" is the name line
        // alone, or empty when that line is dropped.
        EXPECT_EQ(text.substr(0, text.find("\tRedirection")), expected);
      }
    }
  }
  SetAnsiCodePageForTesting(0);
  std::setlocale(LC_ALL, saved.c_str());
}

class ChangeFlagsTest : public UserRowsTest {
 protected:
  // Keeps only per-user events, as event and pager pairs, and ignores history and server-setting
  // events.
  struct Recorder : ChangeListener {
    void OnUserEvent(int event, Pager* pager) override { events.emplace_back(event, pager); }
    void OnUserHistoryEvent(int, Pager*, int) override {}
    void OnServerSettingChanged(int) override {}
    std::vector<std::pair<int, Pager*>> events;
  };
};

TEST_F(ChangeFlagsTest, EachUserIsReportedDeletedOnceAndChangedUntilCleared) {
  Recorder listener;
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S1", false, 0, &listener));
  Pager* pager = UserAccess::AddUser(UserStoreOf(*db), 8);

  // A user can be marked deleted once. A second mark, or an id that is not cached, returns false.
  EXPECT_TRUE(db->MarkPagerDeleted(8));
  EXPECT_FALSE(db->MarkPagerDeleted(8));
  EXPECT_FALSE(db->MarkPagerDeleted(9));
  EXPECT_TRUE(db->MarkPagerChanged(8, 3));
  // While the changed flag is set, a new change is refused and the stored change value stays 3.
  // Once ClearPagerFlag resets the flag, a change can be marked again.
  EXPECT_FALSE(db->MarkPagerChanged(8, 4)) << "already flagged";
  EXPECT_EQ(UserAccess::Record(UserStoreOf(*db), pager)->GetChangeValue(), 3);
  ASSERT_TRUE(db->ClearPagerFlag(8));
  EXPECT_TRUE(db->MarkPagerChanged(8, 5));
  // The deletion is reported as event 256 and each accepted change as event 2. The refused change
  // is not reported.
  EXPECT_EQ(listener.events, (std::vector<std::pair<int, Pager*>>{{256, pager}, {2, pager}, {2, pager}}));

  // Without a listener the flag is set but nobody is told.
  Pager* other = UserAccess::AddUser(UserStoreOf(*database_), 9);
  // database_ was opened without a listener: the call returns false yet still sets the changed
  // flag.
  EXPECT_FALSE(database_->MarkPagerChanged(9, 1));
  EXPECT_EQ(UserAccess::Record(UserStoreOf(*database_), other)->GetChangedFlag(), 1);
}

class UserDeleteTest : public UserRowsTest {};

TEST_F(UserDeleteTest, TheCachedDeleteStatusFollowsWhatTheRowHolds) {
  // A deletion is initiated only from status 1 or 2; any other status, and
  // the modes that change nothing, leave the row and the cached status alone.
  const struct {
    // Worked cases: status 1 with mode 1 reports 3 and stores 3, and status 2 with mode 2 reports
    // and stores 4. Status 0 with mode 1 still reports 3 but keeps 0. Mode 0 fails and leaves
    // status 1.
    int status;    // of the row and the cached record before
    unsigned mode;
    bool result;
    int reported;  // the new status handed out
    int after;     // of the row and the cached record
  } cases[] = {{1, 1, true, 3, 3}, {2, 2, true, 4, 4}, {0, 1, true, 3, 0}, {3, 2, true, 4, 3},
               {3, 3, true, 0, 3}, {4, 4, true, 0, 4}, {1, 0, false, 0, 1}};
  int id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " mode " + std::to_string(c.mode));
    Pager* pager = AddUser(id, "UserDeleteStatus", std::to_string(c.status));
    Record(pager)->SetUserDeleteStatus(c.status);
    int reported = -1;
    EXPECT_EQ(database_->InitiateUserDelete(pager, c.mode, &reported), c.result);
    if (c.result) {
      EXPECT_EQ(reported, c.reported);
    }
    // The row and a copy of the cached record must agree after each call.
    EXPECT_EQ(Text("SELECT UserDeleteStatus FROM UserConfig WHERE Id = " + std::to_string(id)),
              std::to_string(c.after));
    PagerRecord copy(nullptr, id);
    ASSERT_TRUE(database_->GetUserConfigRecord(pager, &copy));
    EXPECT_EQ(copy.GetUserDeleteStatus(), c.after);
    ++id;
  }
}

TEST_F(UserDeleteTest, AStaleCachedStatusTakesWhatTheRowHoldsAfterTheUpdate) {
  const struct {
    int row;
    int cached;
    int after;  // of the row and, after the call, of the cached record
  } cases[] = {{5, 1, 5}, {1, 5, 3}, {2, 0, 3}};
  int id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.row) + ", cached " + std::to_string(c.cached));
    Pager* pager = AddUser(id, "UserDeleteStatus", std::to_string(c.row));
    Record(pager)->SetUserDeleteStatus(c.cached);
    int reported = -1;
    // The outcome follows the row, not the cache. A row at 5 stays 5 and the cache is overwritten
    // with 5. Rows at 1 or 2 become 3 whatever the cache held, and 3 is reported every time.
    ASSERT_TRUE(database_->InitiateUserDelete(pager, 1, &reported));
    EXPECT_EQ(reported, 3);
    EXPECT_EQ(Text("SELECT UserDeleteStatus FROM UserConfig WHERE Id = " + std::to_string(id)),
              std::to_string(c.after));
    EXPECT_EQ(Record(pager)->GetUserDeleteStatus(), c.after);
    ++id;
  }
}

TEST_F(UserDeleteTest, CompletionDeletesAMarkedRowWithOrWithoutAFailureOutput) {
  Pager* reported = AddUser(1, "UserDeleteStatus", "3");
  bool failed = true;
  // A row marked 3 is deleted and the failure output is set to false. The second user shows a row
  // marked 4 is deleted too, with no failure output given.
  ASSERT_TRUE(database_->CompleteUserDelete(reported, &failed));
  EXPECT_FALSE(failed);
  EXPECT_EQ(Text("SELECT COUNT(*) FROM UserConfig WHERE Id = 1"), "0");

  Pager* quiet = AddUser(2, "UserDeleteStatus", "4");
  EXPECT_TRUE(database_->CompleteUserDelete(quiet, nullptr));
  EXPECT_EQ(Text("SELECT COUNT(*) FROM UserConfig WHERE Id = 2"), "0");
}

}  // namespace
