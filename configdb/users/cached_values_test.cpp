// Cached values applied to and read back from a cached user record by id,
// through the database object.
#include "configdb/pm_database_for_tests.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/fake_pager_for_tests.h"
#include "records/pager_record.h"

namespace {

// Copies length() bytes starting at bytes(), so byte values compare by content rather than by
// pointer.
std::vector<std::uint8_t> Bytes(const CachedValue& value) {
  return std::vector<std::uint8_t>(value.bytes(), value.bytes() + value.length());
}

// The cached record of one user, reached through the database object.
class CachedValueIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // AddUser returns the device object of a user it caches; Record reaches that user's cached
    // record, so the tests can set and inspect fields directly.
    pager_ = UserStoreTestAccess::AddUser(UserStoreOf(*database_), 42);
    record_ = UserStoreTestAccess::Record(UserStoreOf(*database_), pager_);
  }

  // A new database per test, so each test starts from a freshly added user.
  DatabasePtr database_ = NewDatabase();
  Pager* pager_ = nullptr;
  PagerRecord* record_ = nullptr;
};

TEST_F(CachedValueIdTest, EachIdIsAppliedAndReadBack) {
  const std::uint8_t data[] = {0x10, 0x20, 0x30};
  std::uint8_t key[80];
  // 80 distinct bytes from 0x80 upward; the key loop reads 72 of them starting at offset 1 to 3,
  // so the last byte read is key[74].
  for (int i = 0; i < 80; ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
  const auto integer = [](int value) { return CachedValue(3, value, nullptr); };

  struct Row {
    int id;
    CachedValue value;
    // The type a read reports, which can differ from the one written: ids 19 and 22 are written as
    // 202 and read as 130.
    int getType;
  };
  std::vector<Row> rows = {
      {1, CachedValue(200, "2A3B4C5D", true, "PIN"), 200},
      {4, integer(3), 3},
      {5, integer(0x1234), 3},
      {6, integer(7), 3},
      {7, integer(-2), 3},
      {8, CachedValue(204, 3u, data, "DeviceCapabilities"), 204},
      {9, CachedValue(204, 2u, data, "AckData"), 204},
      {10, CachedValue(200, "ann@x.example", false, "OverrideSMTPAddr"), 200},
      {12, CachedValue(205, std::int64_t{1700000000}, "KeyDate"), 205},
      {13, CachedValue(205, std::int64_t{1700000001}, "ActivationTime"), 205},
      {14, CachedValue(200, "relay-7", true, "RoutingInfo"), 200},
      {15, CachedValue(204, 1u, data, "DataSourceId"), 204},
      {16, CachedValue(202, L"Book ÿ", false, "ServiceBookName"), 202},
      {19, CachedValue(202, L"Sent from my handheld", false, "AutoSignature"), 130},
      {22, CachedValue(202, L"  rule one  ", false, "Filters"), 130},
      {24, integer(77), 3},
      {30, integer(4), 3},
      {31, integer(600), 3},
      {32, CachedValue(204, 3u, data, "UserCertificates"), 204},
      {33, CachedValue(204, 2u, data, "UserPeerToPeerKey"), 204},
      {34, integer(2), 3},
      {35, CachedValue(202, L"Mailbox - Ann", false, "MailStoreDisplayName"), 202},
      {39, integer(1234), 3},
  };
  // Each of these eleven ids takes and returns a type 11 value of true.
  for (int id : {2, 3, 17, 18, 20, 21, 23, 29, 36, 37, 38}) rows.push_back({id, CachedValue(11, true, nullptr), 11});

  // Each value is read right after it is written, so the read sees the value just set for that id.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    ASSERT_TRUE(database_->SetCachedValue(pager_, row.id, row.value));
    CachedValue out;
    ASSERT_TRUE(database_->GetCachedValue(pager_, row.id, &out));
    EXPECT_EQ(out.type, row.getType);
    // Types 3, 11 and 205 compare the scalar value, 204 compares the bytes, and the text types
    // compare the wide text.
    switch (row.getType) {
      case 3:
      case 11:
      case 205:
        EXPECT_EQ(out.value, row.value.value);
        break;
      case 204:
        EXPECT_EQ(Bytes(out), Bytes(row.value));
        break;
      default:
        // Id 22 trims its blanks: "  rule one  " reads back as "rule one".
        if (row.id == 22) {
          EXPECT_STREQ(out.text.GetWide(), L"rule one");
        } else {
          EXPECT_STREQ(out.text.GetWide(), row.value.text.GetWide());
        }
    }
  }

  // Id 11 by key kind.
  for (std::uint16_t kind = 1; kind <= 3; ++kind) {
    SCOPED_TRACE(kind);
    // Offsetting by kind makes each kind's bytes differ: kind 1 starts at 0x81, kind 3 at 0x83.
    CachedValue value(204, 72u, key + kind, "CurrentKey");
    value.keyKind = kind;
    ASSERT_TRUE(database_->SetCachedValue(pager_, 11, value));
    CachedValue out;
    // The read uses the holder's keyKind to choose which key it returns.
    out.keyKind = kind;
    ASSERT_TRUE(database_->GetCachedValue(pager_, 11, &out));
    EXPECT_EQ(out.type, 204);
    EXPECT_EQ(Bytes(out), Bytes(value));
  }
  CachedValue noKind;
  // A holder whose keyKind is left at its default is refused, and its type stays 0.
  EXPECT_FALSE(database_->GetCachedValue(pager_, 11, &noKind));
  EXPECT_EQ(noKind.type, 0);
}

TEST_F(CachedValueIdTest, IdsThatAreNotAppliedOrReadLeaveTheRecord) {
  // Set directly on the record, so the test can see that the refused calls below change nothing.
  record_->SetRichContentTrainingFileId(5);
  record_->SetServiceBookName(L"Keep");
  const std::uint8_t data[] = {1};
  // Ids 0, 25, 40, 41 and -1 refuse any value; id 25 can still be read, as the empty-byte test
  // shows.
  for (int id : {0, 25, 40, 41, -1}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(database_->SetCachedValue(pager_, id, CachedValue(204, 1u, data, "x")));
  }
  EXPECT_EQ(record_->GetRichContentTrainingFileId(), 5);
  const std::wstring tooLong(64, L'n');
  // A 64-character name is refused for id 16, and the earlier name stays.
  EXPECT_FALSE(database_->SetCachedValue(pager_, 16, CachedValue(202, tooLong.c_str(), false, "ServiceBookName")));
  EXPECT_STREQ(record_->GetServiceBookName(), L"Keep");

  for (int id : {0, 26, 27, 28, 40, 41}) {
    SCOPED_TRACE(id);
    // The holder starts as type 3, so the test sees a failed read set the type to 0 rather than
    // leave it.
    CachedValue out(3, 9, "x");
    EXPECT_FALSE(database_->GetCachedValue(pager_, id, &out));
    EXPECT_EQ(out.type, 0);
  }
  // 26 to 28 are applied although they cannot be read back: a device
  // object saves its rich-content settings by these ids, and the cache
  // takes what the row took.
  EXPECT_TRUE(database_->SetCachedValue(pager_, 26, CachedValue(3, 1, "RichContentEnabled")));
  EXPECT_TRUE(database_->SetCachedValue(pager_, 27, CachedValue(3, 1, "RichContentInlineEnabled")));
  EXPECT_TRUE(database_->SetCachedValue(pager_, 28, CachedValue(3, -3, "RichContentTrainingFileId")));
  // Read straight from the record, since GetCachedValue refuses these three ids.
  EXPECT_EQ(record_->GetRichContentEnabled(), 1);
  EXPECT_EQ(record_->GetRichContentInlineEnabled(), 1);
  EXPECT_EQ(record_->GetRichContentTrainingFileId(), -3);
}

TEST_F(CachedValueIdTest, EmptyByteFieldsReadAsNoValueOrAsEmptyBytes) {
  // On a freshly added user, ids 8, 9 and 15 (DeviceCapabilities, AckData and DataSourceId in the
  // first test) read successfully but as type 0, with no value.
  for (int id : {8, 9, 15}) {
    SCOPED_TRACE(id);
    CachedValue out;
    EXPECT_TRUE(database_->GetCachedValue(pager_, id, &out));
    EXPECT_EQ(out.type, 0);
  }
  // Ids 25, 32 and 33 instead read as type 204 with a length of 0.
  for (int id : {25, 32, 33}) {
    SCOPED_TRACE(id);
    CachedValue out;
    EXPECT_TRUE(database_->GetCachedValue(pager_, id, &out));
    EXPECT_EQ(out.type, 204);
    EXPECT_EQ(out.length(), 0u);
  }
  // A value read into a holder that had bytes keeps none of them.
  const std::uint8_t data[] = {5, 5};
  CachedValue out(204, 2u, data, "AckData");
  // Id 7 holds an integer (the first test writes -2 to it), so the read keeps no byte pointer.
  ASSERT_TRUE(database_->GetCachedValue(pager_, 7, &out));
  EXPECT_EQ(out.bytes(), nullptr);
}

TEST_F(CachedValueIdTest, AUserThatIsNotCachedIsRefused) {
  // A FakePager never passed to AddUser has no cached record, so FindRecord yields null and both
  // calls return false.
  FakePager stranger;
  CachedValue out;
  EXPECT_FALSE(database_->SetCachedValue(&stranger, 7, CachedValue(3, 1, "DeviceType")));
  EXPECT_FALSE(database_->GetCachedValue(&stranger, 7, &out));
  // A null device object and a null out pointer are refused the same way: both calls return false.
  EXPECT_FALSE(database_->SetCachedValue(nullptr, 7, CachedValue(3, 1, "DeviceType")));
  EXPECT_FALSE(database_->GetCachedValue(pager_, 7, nullptr));
}

}  // namespace
