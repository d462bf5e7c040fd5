/*
 * Tests the key-slot comparison, the key-date check and the key-generation properties, each
 * against a fresh database with one user added. The key tests put a slot straight into the cached
 * record and then ask CheckEncryptionKey or CheckKeyDate about it. KeyGenTest uses a statement tap
 * to see each UPDATE's text and parameters, and plain SQL (Text, Sql) to read or change the row
 * without going through the store. Cases inside one test run in order on the same row, so a case
 * can see values that an earlier case wrote.
 */
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configdb/pm_database_for_tests.h"
#include "configdb/users/setter_values_for_tests.h"
#include "configdb/users/statement_tap_for_tests.h"
#include "db/test_support_for_tests.h"
#include "device/pager.h"
#include "foundation/zev_string.h"
#include "platform/win32/codepage.h"

namespace {

using UserAccess = UserStoreTestAccess;
using Bytes = std::vector<std::uint8_t>;

// The comparison of a given key with the cached slot, as byte vectors.
TEST(EncryptionKeyCheckTest, ComparesTheKeySlotsFieldByField) {
  DatabasePtr database = NewDatabase();
  Pager* pager = UserAccess::AddUser(UserStoreOf(*database), 5);
  PagerRecord* record = UserAccess::Record(UserStoreOf(*database), pager);
  const std::string letters32(32, 'K');
  struct Case {
    const char* what;
    Bytes cached;
    Bytes given;
    int expected;
  } cases[] = {
      {"equal", KeySlot(7, "AES", {1, 2, 3}), KeySlot(7, "AES", {1, 2, 3}), 1},
      {"another head", KeySlot(7, "AES", {1, 2, 3}), KeySlot(8, "AES", {1, 2, 3}), 0},
      {"another text", KeySlot(7, "AES", {1, 2, 3}), KeySlot(7, "DES", {1, 2, 3}), 0},
      {"a longer text", KeySlot(7, "AES", {1, 2, 3}), KeySlot(7, "AES2", {1, 2, 3}), 0},
      {"another data byte", KeySlot(7, "AES", {1, 2, 3}), KeySlot(7, "AES", {1, 2, 4}), 0},
      {"another data length", KeySlot(7, "AES", {1, 2, 3}), KeySlot(7, "AES", {1, 2, 3, 0}), 0},
      {"no data on both sides: nothing else counts", KeySlot(7, "AES", {}), KeySlot(9, "DES", {}), 1},
      {"bytes beyond the data length do not count", KeySlot(7, "AES", {1, 2, 9}, 2), KeySlot(7, "AES", {1, 2, 8}, 2),
       1},
      {"a text of 32 bytes without a terminator",
       KeySlot(7, letters32, {1, 2, 9}, 2), KeySlot(7, letters32, {1, 2, 8}, 2), 1},
      {"a full slot", KeySlot(1, letters32, Bytes(32, 0xEE)), KeySlot(1, letters32, Bytes(32, 0xEE)), 1},
      {"a data length beyond the slot", KeySlot(7, "AES", {1}, 33), KeySlot(7, "AES", {1}, 33), -1},
      {"a huge data length", KeySlot(7, "AES", {1}, 0x7FFFFFFF), KeySlot(7, "AES", {1}, 0x7FFFFFFF), -1},
      {"a negative data length", KeySlot(7, "AES", {1}, -5), KeySlot(7, "AES", {1}, -5), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Kind 2's cached slot is replaced on every case, so no case depends on an earlier one. Where
    // the cases give a data length (the fourth KeySlot argument), it is the same on both sides, so
    // any -1 comes from the given slot's range check.
    ASSERT_TRUE(record->SetEncryptionKey(2, c.cached.data(), 72));
    // The given key in a block of exactly its size, so that a read beyond
    // it is caught.
    const std::unique_ptr<std::uint8_t[]> given(new std::uint8_t[72]);
    std::copy(c.given.begin(), c.given.end(), given.get());
    EXPECT_EQ(database->CheckEncryptionKey(pager, 2, given.get(), 72, true), c.expected);
  }
}

TEST(EncryptionKeyCheckTest, RefusesWhatIsNotAKeyAndComparesNoKeyByItsLength) {
  DatabasePtr database = NewDatabase();
  Pager* pager = UserAccess::AddUser(UserStoreOf(*database), 5);
  PagerRecord* record = UserAccess::Record(UserStoreOf(*database), pager);
  const Bytes key = KeySlot(7, "AES", {1, 2});
  // Before any key is set, the slot's data length reads as 0, so a length-0 check takes the early
  // path and answers 1.
  EXPECT_EQ(database->CheckEncryptionKey(pager, 1, nullptr, 0, true), 1) << "an empty slot holds no key";
  ASSERT_TRUE(record->SetEncryptionKey(1, key.data(), 72));
  EXPECT_EQ(database->CheckEncryptionKey(pager, 1, nullptr, 0, true), 0);
  // 40 and 73 are neither 0 nor a full slot, and a null key with length 72 is refused, so these
  // return -1 before any look-up.
  EXPECT_EQ(database->CheckEncryptionKey(pager, 1, key.data(), 40, true), -1);
  EXPECT_EQ(database->CheckEncryptionKey(pager, 1, key.data(), 73, true), -1);
  EXPECT_EQ(database->CheckEncryptionKey(pager, 1, nullptr, 72, true), -1);
  // The key is a valid slot and user 5 exists, so the -1 for kind 4 can only come from the record
  // giving no slot.
  EXPECT_EQ(database->CheckEncryptionKey(pager, 4, key.data(), 72, true), -1);
  // With compare false, the answer is 0 once the length checks pass, and the cache is never read.
  EXPECT_EQ(database->CheckEncryptionKey(pager, 1, key.data(), 72, false), 0) << "not compared";
  Pager* stranger = CreatePagerImp(database.get());
  // User 6 has no cached record, so both checks fail the look-up and return -1.
  stranger->SetUserId(6);
  EXPECT_EQ(database->CheckEncryptionKey(stranger, 1, key.data(), 72, true), -1);
  EXPECT_EQ(database->CheckKeyDate(stranger, 0), -1);
  delete stranger;
  record->SetKeyDate(100);
  // The key date must match exactly; 101 against 100 gives 0.
  EXPECT_EQ(database->CheckKeyDate(pager, 100), 1);
  EXPECT_EQ(database->CheckKeyDate(pager, 101), 0);
}

class KeyGenTest : public TappedUserRowsTest {
 protected:
  // Returns the cached record that the writes and loads below must keep in step with the row.
  PagerRecord& Cached(Pager* pager) { return *UserAccess::Record(UserStoreOf(*database_), pager); }
};

TEST_F(KeyGenTest, WritesTheGivenPropertiesAndNoOthers) {
  // The row starts as password old, expiry NULL, num 2, max NULL, swap 1. The first case's
  // expected row shows this.
  AddUser(7, "KeyGenPassword, KeyGenNumAttempts, DeviceSwapNumAttempts", "'old', 2, 1");
  const zev::ZEVString password(L"s3cret");
  const std::int64_t expiry = 1700000000;
  const std::int64_t noExpiry = 0;
  const int num = 3;
  const int max = 5;
  const int swap = 4;
  struct Case {
    const char* what;
    const zev::ZEVString* password;
    const std::int64_t* expiry;
    const int* num;
    const int* max;
    const int* swap;
    std::wstring statement;
    std::vector<std::string> parameters;
    std::string row;
  } cases[] = {
      {"the maximum alone", nullptr, nullptr, nullptr, &max, nullptr,
       L"UPDATE UserConfig SET KeyGenMaxAttempts = ? WHERE Id = ?", {"5", "7"}, "old,NULL,2,5,1"},
      {"every property",
       &password, &expiry, &num, &max, &swap,
       L"UPDATE UserConfig SET KeyGenPassword = ?, KeyGenExpiryTime = ?, KeyGenNumAttempts = ?, KeyGenMaxAttempts = "
       L"?, DeviceSwapNumAttempts = ? WHERE Id = ?",
       {"'s3cret'", "2023-11-14 22:13:20", "3", "5", "4", "7"}, "s3cret,2023-11-14 22:13:20,3,5,4"},
      {"no expiry is NULL", nullptr, &noExpiry, nullptr, nullptr, nullptr,
       L"UPDATE UserConfig SET KeyGenExpiryTime = ? WHERE Id = ?", {"NULL", "7"}, "s3cret,NULL,3,5,4"},
  };
  // The UPDATE names only the given columns, in a fixed order, and its parameters follow that
  // order with the user id last. The third case's row keeps the second case's values and only sets
  // the expiry to NULL, because an expiry of 0 is sent as NULL.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tap().Take();
    ASSERT_TRUE(database_->SetUserKeyGenProperties(7, c.password, c.expiry, c.num, c.max, c.swap));
    const std::vector<SentStatement> sent = UserConfigStatements();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, c.statement);
    EXPECT_EQ(sent[0].parameters, c.parameters);
    EXPECT_EQ(Text("SELECT concat_ws(',', coalesce(KeyGenPassword, 'NULL'), coalesce(KeyGenExpiryTime::text, 'NULL'), "
                   "KeyGenNumAttempts, KeyGenMaxAttempts, DeviceSwapNumAttempts) FROM UserConfig WHERE Id = 7"),
              c.row);
  }
  Tap().Take();
  // No property given returns false before any statement. User 8 has no row, so its UPDATE runs
  // but changes nothing and returns false. That makes exactly one statement for the two calls.
  EXPECT_FALSE(database_->SetUserKeyGenProperties(7, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(database_->SetUserKeyGenProperties(8, nullptr, nullptr, nullptr, &max, nullptr)) << "no row";
  EXPECT_EQ(UserConfigStatements().size(), 1u);
}

TEST_F(KeyGenTest, TheLogLineShowsNoPassword) {
  AddUser(7);
  const zev::ZEVString password(L"s3cret");
  const int max = 5;
  LoggedLines log;
  ASSERT_TRUE(database_->SetUserKeyGenProperties(7, &password, nullptr, nullptr, &max, nullptr));
  const std::vector<CapturedLine> lines = LinesWith(log.Stop(), L"SetUserKeyGenProperties");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 6);
  // The log line is built with the values written in but the password masked, so the real text
  // must not appear anywhere in it.
  EXPECT_NE(lines[0].text.find(L"KeyGenPassword = ****, KeyGenMaxAttempts = 5 WHERE Id = 7"), std::wstring::npos)
      << std::string(lines[0].text.begin(), lines[0].text.end());
  EXPECT_EQ(lines[0].text.find(L"s3cret"), std::wstring::npos);
}

// A password is the caller's wide text: it reaches the row whole, whatever
// the narrow code page of the process can hold, and reads back the same.
TEST_F(KeyGenTest, APasswordReachesTheRowWholeWhateverTheCodePageHolds) {
  AddUser(7);
  const zev::ZEVString password(L"p\u00e4ss \u65e5\u672c");
  struct Case {
    const char* what;
    UINT codePage;
    bool use1252;
  } cases[] = {{"ASCII", 20127, false}, {"Windows-1252", 1252, true}, {"UTF-8", 65001, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sql("UPDATE UserConfig SET KeyGenPassword = NULL WHERE Id = 7");
    // The ANSI code page and the 1252 flag are restored before any assertion, so a failing case
    // cannot leave them changed for the later cases or tests.
    SetAnsiCodePageForTesting(c.codePage);
    const bool was1252 = ProcessUsesCp1252.exchange(c.use1252);
    const bool written = database_->SetUserKeyGenProperties(7, &password, nullptr, nullptr, nullptr, nullptr);
    zev::ZEVString read(L"");
    const bool readBack = database_->GetUserKeyGenProperties(7, &read, nullptr, nullptr, nullptr, nullptr);
    ProcessUsesCp1252 = was1252;
    SetAnsiCodePageForTesting(0);
    ASSERT_TRUE(written);
    // The hex is the UTF-8 form of the full password, so every character reached the row whatever
    // the code page. A narrow copy would have turned the missing characters into '?'.
    EXPECT_EQ(Text("SELECT encode(convert_to(KeyGenPassword, 'UTF8'), 'hex') FROM UserConfig WHERE Id = 7"),
              "70c3a4737320e697a5e69cac");
    ASSERT_TRUE(readBack);
    EXPECT_STREQ(read.GetWide(), password.GetWide());
  }
}

TEST_F(KeyGenTest, ReadsTheRowAndLeavesWhatIsNull) {
  AddUser(7, "KeyGenPassword, KeyGenExpiryTime, KeyGenNumAttempts, KeyGenMaxAttempts, DeviceSwapNumAttempts",
          "'pw', '2023-11-14 22:13:20', 1, 2, 3");
  AddUser(8, "KeyGenNumAttempts", "4");
  zev::ZEVString password(L"before");
  std::int64_t expiry = -1;
  int num = -1;
  int max = -1;
  int swap = -1;
  ASSERT_TRUE(database_->GetUserKeyGenProperties(7, &password, &expiry, &num, &max, &swap));
  EXPECT_STREQ(password.GetWide(), L"pw");
  EXPECT_EQ(expiry, 1700000000);
  EXPECT_EQ(num, 1);
  EXPECT_EQ(max, 2);
  EXPECT_EQ(swap, 3);

  password = L"before";
  expiry = -1;
  max = -1;
  swap = -1;
  // num is not reset: user 8's row sets it to 4. The other outputs keep their -1 and before
  // because NULL fields have no size and are skipped.
  ASSERT_TRUE(database_->GetUserKeyGenProperties(8, &password, &expiry, &num, &max, &swap));
  EXPECT_STREQ(password.GetWide(), L"before");
  EXPECT_EQ(expiry, -1);
  EXPECT_EQ(num, 4);
  EXPECT_EQ(max, -1);
  EXPECT_TRUE(database_->GetUserKeyGenProperties(8, nullptr, nullptr, nullptr, nullptr, nullptr));
  // User 9 has no row, so the read reaches end of file and returns false.
  EXPECT_FALSE(database_->GetUserKeyGenProperties(9, &password, &expiry, &num, &max, &swap));
}

TEST_F(KeyGenTest, StoreAndLoadKeepTheCacheInStepWithTheRow) {
  Pager* pager = AddUser(7, "KeyGenPassword, KeyGenMaxAttempts", "'old', 9");
  PagerRecord& record = Cached(pager);
  record.SetKeyGenMaxAttempts(9);
  const zev::ZEVString password(L"new");
  const std::int64_t expiry = 1700000000;
  const int num = 2;
  const int swap = 6;
  // Store writes the row first, then sets the cache only for the properties it was given. Swap has
  // no cache setter, so it is checked in the row instead.
  ASSERT_TRUE(database_->StoreUserKeyGenProperties(pager, &password, &expiry, &num, nullptr, &swap));
  EXPECT_STREQ(record.GetKeyGenPassword().GetWide(), L"new");
  std::int64_t cachedExpiry = 0;
  record.GetKeyGenExpiryTime(&cachedExpiry);
  EXPECT_EQ(cachedExpiry, expiry);
  int cached = 0;
  record.GetKeyGenNumAttempts(&cached);
  EXPECT_EQ(cached, 2);
  record.GetKeyGenMaxAttempts(&cached);
  EXPECT_EQ(cached, 9) << "not given: kept";
  EXPECT_EQ(Text("SELECT DeviceSwapNumAttempts FROM UserConfig WHERE Id = 7"), "6");

  // A load brings the row into the cache, NULL columns as empty and 0.
  Sql("UPDATE UserConfig SET KeyGenPassword = NULL, KeyGenMaxAttempts = 4, KeyGenExpiryTime = NULL WHERE Id = 7");
  int max = -1;
  int swapRead = -1;
  // Load sets all four cached properties from the row, so the NULL password and expiry replace the
  // cached values with the read defaults, empty and 0.
  ASSERT_TRUE(database_->LoadUserKeyGenProperties(pager, nullptr, nullptr, nullptr, &max, &swapRead));
  EXPECT_EQ(max, 4);
  EXPECT_EQ(swapRead, 6);
  EXPECT_EQ(record.GetKeyGenPassword().GetLength(), 0);
  record.GetKeyGenExpiryTime(&cachedExpiry);
  EXPECT_EQ(cachedExpiry, 0);
  record.GetKeyGenMaxAttempts(&cached);
  EXPECT_EQ(cached, 4);

  Sql("DELETE FROM UserConfig WHERE Id = 7");
  // With the row gone, Store's UPDATE changes nothing and Load finds no row. Load fills its
  // outputs only after a read succeeds, so max stays 4.
  EXPECT_FALSE(database_->StoreUserKeyGenProperties(pager, &password, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(database_->LoadUserKeyGenProperties(pager, nullptr, nullptr, nullptr, &max, nullptr));
  EXPECT_EQ(max, 4);
}

}  // namespace
