// The settings accessors of the device object, one loop per rule over every
// accessor of that rule, on an object opened on a stand-in mailbox: each
// accessor reaches the value of its own tag, and the rule's special cases
// (null arguments, absent values, zero and negative values) hold.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/mailbox_fixture_for_tests.h"
#include "device/pager_imp.h"
#include "records/otacr_request.h"

namespace morvale::testing {
namespace {

// Selects which of the opened pager's two property stores holds a row's tag. StoreOf maps it to
// the config or stats store, so a test can read or write the property behind an accessor directly
// and compare the result with what the accessor reports.
enum class Where { kConfig, kStats };

// One accessor of one rule. The name is used as the SCOPED_TRACE text and, for the text and list
// setters, as the value written. The row also carries its store, its property tag and a pointer to
// the member, which is called as (pager_.*row.method)(...).
template <class Method>
struct Row {
  const char* name;
  Where where;
  ULONG tag;
  Method method;
};

struct Rows {
  // There is one vector per rule. Each element type carries that rule's exact member signature, so
  // an accessor whose signature differs from its rule's fails to compile here instead of being
  // called with the wrong arguments.
  std::vector<Row<bool (PagerImp::*)(std::uint32_t*)>> bSize;
  std::vector<Row<bool (PagerImp::*)(std::uint8_t*, std::uint32_t*)>> bGet;
  std::vector<Row<bool (PagerImp::*)(const std::uint8_t*, std::uint32_t)>> bSet;
  std::vector<Row<bool (PagerImp::*)(std::int32_t*)>> sSize;
  std::vector<Row<bool (PagerImp::*)(char*, std::int32_t)>> sGet;
  std::vector<Row<bool (PagerImp::*)(const char*)>> sSet;
  std::vector<Row<bool (PagerImp::*)(wchar_t*, std::int32_t)>> wGet;
  std::vector<Row<bool (PagerImp::*)(const wchar_t*)>> wSet;
  std::vector<Row<bool (PagerImp::*)(bool*)>> fGet;
  std::vector<Row<bool (PagerImp::*)(bool)>> fSet;
  std::vector<Row<bool (PagerImp::*)(std::int32_t*)>> lGet;
  std::vector<Row<bool (PagerImp::*)(std::int32_t)>> lSet;
  std::vector<Row<bool (PagerImp::*)(std::int64_t*)>> i64Get;
  std::vector<Row<bool (PagerImp::*)(std::int64_t)>> i64Set;
  std::vector<Row<bool (PagerImp::*)(std::int64_t*)>> tGet;
  std::vector<Row<bool (PagerImp::*)(std::int64_t)>> tSet;
  std::vector<Row<std::int64_t (PagerImp::*)()>> tRet;
  std::vector<Row<bool (PagerImp::*)()>> nInc;
  std::vector<Row<bool (PagerImp::*)(std::int32_t*)>> nGet;
  std::vector<Row<std::int32_t (PagerImp::*)()>> nRet;
  std::vector<Row<std::int32_t (PagerImp::*)()>> lRet;
  std::vector<Row<std::int64_t (PagerImp::*)()>> lRet64;
  std::vector<Row<bool (PagerImp::*)(const std::vector<std::string>&)>> lsSet;
};

// Rows of the rules tested here; the others are tested one by one below.
#define ROW_B_SIZE(name, where, tag) rows.bSize.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_B_GET(name, where, tag) rows.bGet.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_B_SET(name, where, tag) rows.bSet.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_S_SIZE(name, where, tag) rows.sSize.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_S_GET(name, where, tag) rows.sGet.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_S_SET(name, where, tag) rows.sSet.push_back({#name, Where::k##where, tag, &PagerImp::name});
// The twin setters take the same arguments as the plain setters, so they join the sSet and wSet
// loops and are checked by the same rules.
#define ROW_S_SET_TWIN ROW_S_SET
#define ROW_W_GET(name, where, tag) rows.wGet.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_W_SET(name, where, tag) rows.wSet.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_W_SET_TWIN ROW_W_SET
#define ROW_F_GET(name, where, tag) rows.fGet.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_F_SET(name, where, tag) rows.fSet.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_L_GET(name, where, tag) rows.lGet.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_LONG_SET(name, where, tag) rows.lSet.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_I64_GET(name, where, tag) rows.i64Get.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_I64_SET(name, where, tag) rows.i64Set.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_T_GET(name, where, tag) rows.tGet.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_T_SET(name, where, tag) rows.tSet.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_T_RET(name, where, tag) rows.tRet.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_N_INC(name, where, tag) rows.nInc.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_N_GET(name, where, tag) rows.nGet.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_N_RET(name, where, tag) rows.nRet.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_L_RET(name, where, tag) rows.lRet.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_L_RET64(name, where, tag) rows.lRet64.push_back({#name, Where::k##where, tag, &PagerImp::name});
#define ROW_LS_SET(name, where, tag) rows.lsSet.push_back({#name, Where::k##where, tag, &PagerImp::name});
// Rules with their own argument shapes expand to nothing here. The dedicated tests further down
// cover them one by one.
#define ROW_NONE(name, where, tag)
#define ROW_L_FLAGVAL ROW_NONE
#define ROW_L_BYTE ROW_NONE
#define ROW_L_BYTESET ROW_NONE
#define ROW_LISTS_GET ROW_NONE
#define ROW_R_GET_FLAG ROW_NONE
#define ROW_R_GET_INT ROW_NONE
#define ROW_R_SET_FLAG ROW_NONE
#define ROW_R_SET_INT ROW_NONE
#define ROW_KEYDATE_IS ROW_NONE
#define ROW_KEYDATE_SET ROW_NONE
#define ROW_KEY_KIND_GET ROW_NONE
#define ROW_KEY_KIND_SET ROW_NONE
#define ROW_CERT_SAVE ROW_NONE
#define ROW_CERT_LOAD ROW_NONE
#define ROW_ENTRY_ID ROW_NONE
// Dispatches each entry of the accessor list to the ROW_ macro of its rule. Each expansion refers
// to the local `rows` declared inside AllRows.
#define ROW(rule, name, where, tag) ROW_##rule(name, where, tag)

// The table is built on the first call by running the accessor list through ROW inside a lambda.
// Because it is a function-local static, the language guarantees it is constructed only once, even
// when tests call this from several threads.
const Rows& AllRows() {
  static const Rows kRows = [] {
    Rows rows;
    MORVALE_PAGER_ACCESSORS(ROW)
    return rows;
  }();
  return kRows;
}

class PagerAccessorsTest : public DeviceMailboxTest {
 protected:
  void SetUp() override {
    DeviceMailboxTest::SetUp();
    // Opens on the fixture's mailbox with create set, so the hidden folder and both messages
    // exist, and with the database reconciliation skipped. Every test below starts from this
    // opened pager.
    ASSERT_EQ(pager_.Open(store_, true, true), Pager::kOpened);
  }

  PagerPropertyStore& StoreOf(Where where) {
    return where == Where::kConfig ? pager_.GetConfigStore() : pager_.GetStatsStore();
  }

  // Built with no owning database. Tests that need a pager that was never opened construct another
  // one the same way.
  PagerImp pager_{nullptr};
};

// Pins the row count of four rules. An accessor dropped from or added to the list then shows up
// here instead of being silently skipped or silently added by the loops below.
TEST_F(PagerAccessorsTest, EveryRuleHasItsRows) {
  const Rows& rows = AllRows();
  EXPECT_EQ(rows.bGet.size(), 18u);
  EXPECT_EQ(rows.lSet.size(), 22u);
  EXPECT_EQ(rows.fSet.size(), 23u);
  EXPECT_EQ(rows.tRet.size(), 2u);
}

TEST_F(PagerAccessorsTest, BinaryAccessorsReadAndWriteTheirOwnProperty) {
  const Rows& rows = AllRows();
  // Each setter writes bytes that begin with its own name. Properties therefore hold different
  // contents, and a getter that reached the wrong tag would not match the direct read below.
  for (const auto& row : rows.bSet) {
    SCOPED_TRACE(row.name);
    const std::string bytes = std::string(row.name) + "\x01\x00\xFF";
    EXPECT_TRUE((pager_.*row.method)(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     static_cast<std::uint32_t>(bytes.size())));
  }
  for (const auto& row : rows.bGet) {
    SCOPED_TRACE(row.name);
    std::uint8_t buffer[64] = {};
    std::uint32_t size = sizeof buffer;
    // A null buffer or a null size must fail before any read of the store.
    EXPECT_FALSE((pager_.*row.method)(nullptr, &size));
    EXPECT_FALSE((pager_.*row.method)(buffer, nullptr));
    std::uint32_t stored = 0;
    // The getter is expected to succeed exactly when the store holds a non-empty value under the
    // row's tag.
    const bool written = StoreOf(row.where).GetBinarySize(row.tag, &stored) && stored > 0;
    size = sizeof buffer;
    ASSERT_EQ((pager_.*row.method)(buffer, &size), written);
    if (!written) continue;  // a property no setter writes (none are)
    std::uint8_t direct[64] = {};
    std::uint32_t directSize = sizeof direct;
    ASSERT_TRUE(StoreOf(row.where).GetBinary(row.tag, direct, &directSize));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), std::string(reinterpret_cast<char*>(direct), directSize));
    // With room for one byte fewer than the stored size, the read must fail rather than truncate.
    // For example, a 6-byte value is offered 5 bytes of room.
    size = stored - 1;
    EXPECT_FALSE((pager_.*row.method)(buffer, &size)) << "a buffer one byte short";
  }
  for (const auto& row : rows.bSize) {
    SCOPED_TRACE(row.name);
    std::uint32_t size = 0;
    // The size getter rejects a null output. Otherwise it must agree with the store's own size
    // query, both in its result and in the size it reports.
    EXPECT_FALSE((pager_.*row.method)(nullptr));
    std::uint32_t direct = 0;
    EXPECT_EQ((pager_.*row.method)(&size), StoreOf(row.where).GetBinarySize(row.tag, &direct));
    EXPECT_EQ(size, direct);
  }
}

TEST_F(PagerAccessorsTest, TextAccessorsReadAndWriteTheirOwnProperty) {
  const Rows& rows = AllRows();
  for (const auto& row : rows.sSet) {
    SCOPED_TRACE(row.name);
    // Each text setter stores its own name. The getters below then compare what they return
    // against a direct read of the same tag.
    EXPECT_TRUE((pager_.*row.method)(row.name));
  }
  for (const auto& row : rows.sGet) {
    SCOPED_TRACE(row.name);
    char buffer[128];
    // Null buffers, zero room and negative room are all refused before the store is read.
    EXPECT_FALSE((pager_.*row.method)(nullptr, sizeof buffer));
    EXPECT_FALSE((pager_.*row.method)(buffer, 0));
    EXPECT_FALSE((pager_.*row.method)(buffer, -1)) << "a negative size is no room";
    ASSERT_TRUE((pager_.*row.method)(buffer, sizeof buffer));
    char direct[128];
    ASSERT_TRUE(StoreOf(row.where).GetString(row.tag, direct, sizeof direct));
    EXPECT_STREQ(buffer, direct);
    EXPECT_FALSE((pager_.*row.method)(buffer, static_cast<std::int32_t>(std::strlen(direct)))) << "no room for the terminator";
  }
  for (const auto& row : rows.sSize) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE((pager_.*row.method)(nullptr));
    std::int32_t length = 0;
    std::int32_t direct = 0;
    // The length getter must report the same success and the same length as the store's own query
    // for the tag.
    EXPECT_EQ((pager_.*row.method)(&length), StoreOf(row.where).GetStringSize(row.tag, &direct));
    EXPECT_EQ(length, direct);
  }
  for (const auto& row : rows.wSet) {
    SCOPED_TRACE(row.name);
    // The non-ASCII character checks that the wide setters keep the text exactly as given and that
    // the getters return it unchanged.
    EXPECT_TRUE((pager_.*row.method)(L"wide \u00e9"));
  }
  for (const auto& row : rows.wGet) {
    SCOPED_TRACE(row.name);
    wchar_t buffer[32];
    EXPECT_FALSE((pager_.*row.method)(nullptr, 32));
    EXPECT_FALSE((pager_.*row.method)(buffer, 0));
    ASSERT_TRUE((pager_.*row.method)(buffer, 32));
    EXPECT_STREQ(buffer, L"wide \u00e9");
  }
}

// The narrow and wide signature setters write one shared value, so each form reads back whatever
// the other form last wrote.
TEST_F(PagerAccessorsTest, TheAutoSignatureIsOneValueInBothForms) {
  ASSERT_TRUE(pager_.SetAutoSignature("narrow"));
  wchar_t wide[16];
  ASSERT_TRUE(pager_.GetAutoSignatureW(wide, 16));
  EXPECT_STREQ(wide, L"narrow");
  ASSERT_TRUE(pager_.SetAutoSignatureW(L"wide"));
  char narrow[16];
  ASSERT_TRUE(pager_.GetAutoSignature(narrow, sizeof narrow));
  EXPECT_STREQ(narrow, "wide");
  std::int32_t length = 0;
  ASSERT_TRUE(pager_.GetAutoSignatureSizeW(&length));
  // The expected length is 5 for the four characters of "wide", so the wide size includes the
  // terminator.
  EXPECT_EQ(length, 5);
}

TEST_F(PagerAccessorsTest, FlagAndLongAccessorsReadAndWriteTheirOwnProperty) {
  const Rows& rows = AllRows();
  for (const auto& row : rows.fGet) {
    SCOPED_TRACE(row.name);
    // The flag starts true, so a failed read that cleared it would be noticed.
    bool flag = true;
    EXPECT_FALSE((pager_.*row.method)(nullptr));
    EXPECT_FALSE((pager_.*row.method)(&flag)) << "absent";
    EXPECT_TRUE(flag) << "untouched when absent";
    // The test expects any non-zero stored long, here 7, to read back as true, not only 1.
    ASSERT_TRUE(StoreOf(row.where).SetLong(row.tag, 7));
    ASSERT_TRUE((pager_.*row.method)(&flag));
    EXPECT_TRUE(flag);
  }
  for (const auto& row : rows.fSet) {
    SCOPED_TRACE(row.name);
    // A flag setter stores true as the long 1 and false as the long 0. The direct reads check both
    // values.
    std::int32_t stored = -1;
    ASSERT_TRUE((pager_.*row.method)(true));
    ASSERT_TRUE(StoreOf(row.where).GetLong(row.tag, &stored));
    EXPECT_EQ(stored, 1);
    ASSERT_TRUE((pager_.*row.method)(false));
    ASSERT_TRUE(StoreOf(row.where).GetLong(row.tag, &stored));
    EXPECT_EQ(stored, 0);
  }
  for (const auto& row : rows.lSet) {
    SCOPED_TRACE(row.name);
    std::int32_t stored = 0;
    // A negative value must round-trip through each long setter unchanged.
    ASSERT_TRUE((pager_.*row.method)(-123456));
    ASSERT_TRUE(StoreOf(row.where).GetLong(row.tag, &stored));
    EXPECT_EQ(stored, -123456);
  }
  PagerImp fresh(nullptr);  // nothing loaded: every read finds nothing
  for (const auto& row : rows.lGet) {
    SCOPED_TRACE(row.name);
    std::int32_t value = 99;
    EXPECT_FALSE((pager_.*row.method)(nullptr));
    // On the never-opened pager nothing is stored, so the getter fails and must leave the 99 in
    // place.
    EXPECT_FALSE((fresh.*row.method)(&value));
    EXPECT_EQ(value, 99) << "written only on success";
    ASSERT_TRUE(StoreOf(row.where).SetLong(row.tag, -5));
    ASSERT_TRUE((pager_.*row.method)(&value));
    EXPECT_EQ(value, -5);
  }
  for (const auto& row : rows.lRet) {
    SCOPED_TRACE(row.name);
    // A plain-return getter has no failure result. It gives 0 on the never-opened pager and the
    // stored -5 on the opened one.
    EXPECT_EQ((fresh.*row.method)(), 0);
    ASSERT_TRUE(StoreOf(row.where).SetLong(row.tag, -5));
    EXPECT_EQ((pager_.*row.method)(), -5);
  }
}

TEST_F(PagerAccessorsTest, SixtyFourBitAccessorsKeepTheLow32Bits) {
  const Rows& rows = AllRows();
  for (const auto& row : rows.i64Set) {
    SCOPED_TRACE(row.name);
    std::int32_t stored = 0;
    // 0x1234567890 has bits above bit 31. Only the low 32 bits, 0x34567890, are expected in the
    // store.
    ASSERT_TRUE((pager_.*row.method)(0x1234567890LL));
    ASSERT_TRUE(StoreOf(row.where).GetLong(row.tag, &stored));
    EXPECT_EQ(stored, 0x34567890);
  }
  for (const auto& row : rows.i64Get) {
    SCOPED_TRACE(row.name);
    std::int64_t value = 0;
    EXPECT_FALSE((pager_.*row.method)(nullptr));
    ASSERT_TRUE(StoreOf(row.where).SetLong(row.tag, 0));
    EXPECT_FALSE((pager_.*row.method)(&value)) << "0 reads as absent";
    ASSERT_TRUE(StoreOf(row.where).SetLong(row.tag, -1));
    // The stored -1 is 0xFFFFFFFF as 32 bits. It widens with a zero high half to 4294967295, not
    // to -1.
    ASSERT_TRUE((pager_.*row.method)(&value));
    EXPECT_EQ(value, 0xFFFFFFFFLL) << "a zero high half";
  }
  for (const auto& row : rows.lRet64) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(StoreOf(row.where).SetLong(row.tag, -2));
    // Likewise, -2 comes back as 0xFFFFFFFE, which is 4294967294.
    EXPECT_EQ((pager_.*row.method)(), 0xFFFFFFFELL);
  }
}

TEST_F(PagerAccessorsTest, TimeAccessorsWorkInSecondsSince1970) {
  const Rows& rows = AllRows();
  // A fixed count of seconds since 1970. Every time setter writes it, and every time getter is
  // expected to return it, so the getters rely on sharing their tags with the setters above.
  constexpr std::int64_t kWhen = 1700000000;
  for (const auto& row : rows.tSet) {
    SCOPED_TRACE(row.name);
    std::int64_t stored = 0;
    ASSERT_TRUE((pager_.*row.method)(kWhen));
    ASSERT_TRUE(StoreOf(row.where).GetTime(row.tag, &stored));
    EXPECT_EQ(stored, kWhen);
  }
  for (const auto& row : rows.tGet) {
    SCOPED_TRACE(row.name);
    std::int64_t value = 0;
    EXPECT_FALSE((pager_.*row.method)(nullptr));
    ASSERT_TRUE((pager_.*row.method)(&value));
    EXPECT_EQ(value, kWhen);
  }
  PagerImp fresh(nullptr);
  for (const auto& row : rows.tRet) {
    SCOPED_TRACE(row.name);
    // On a pager never opened, a return-form time getter gives 0.
    EXPECT_EQ((fresh.*row.method)(), 0) << "0 when absent";
    EXPECT_EQ((pager_.*row.method)(), kWhen);
  }
}

TEST_F(PagerAccessorsTest, CountersStartAtOneAndNeverReadNegative) {
  const Rows& rows = AllRows();
  for (const auto& row : rows.nInc) {
    SCOPED_TRACE(row.name);
    // The pager is fresh from SetUp, so the first increment of each counter must store exactly 1.
    ASSERT_TRUE((pager_.*row.method)());
    std::int32_t stored = 0;
    ASSERT_TRUE(StoreOf(row.where).GetLong(row.tag, &stored));
    EXPECT_EQ(stored, 1) << "a fresh counter";
  }
  for (const auto& row : rows.nGet) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE((pager_.*row.method)(nullptr));
    // A negative stored count reads as 0 and is written back as 0. The 7 must be overwritten even
    // though the read itself succeeds.
    ASSERT_TRUE(StoreOf(row.where).SetLong(row.tag, -4));
    std::int32_t value = 7;
    ASSERT_TRUE((pager_.*row.method)(&value));
    EXPECT_EQ(value, 0);
    std::int32_t stored = -1;
    ASSERT_TRUE(StoreOf(row.where).GetLong(row.tag, &stored));
    EXPECT_EQ(stored, 0) << "stored back as 0";
  }
  for (const auto& row : rows.nRet) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(StoreOf(row.where).SetLong(row.tag, -4));
    EXPECT_EQ((pager_.*row.method)(), 0);
    std::int32_t stored = -1;
    ASSERT_TRUE(StoreOf(row.where).GetLong(row.tag, &stored));
    EXPECT_EQ(stored, 0);
    // A non-negative count reads back unchanged.
    ASSERT_TRUE(StoreOf(row.where).SetLong(row.tag, 12));
    EXPECT_EQ((pager_.*row.method)(), 12);
  }
}

TEST_F(PagerAccessorsTest, StringListsAreJoinedInOrder) {
  const Rows& rows = AllRows();
  // Exactly three list setters exist, matching the three lists the joined getter reads.
  ASSERT_EQ(rows.lsSet.size(), 3u);
  for (const auto& row : rows.lsSet) {
    SCOPED_TRACE(row.name);
    // Each list setter writes two entries named after itself. The joined result therefore shows
    // both the order of the lists and the order of entries within each list.
    ASSERT_TRUE((pager_.*row.method)({std::string(row.name) + " a", std::string(row.name) + " b"}));
  }
  // The getter replaces whatever the list held, so "old" must be gone from the result.
  std::vector<std::string> list{"old"};
  ASSERT_TRUE(pager_.GetHandheldConfigLists(list));
  const std::vector<std::string> expected{
      "SetHandheldConfigList6095 a", "SetHandheldConfigList6095 b", "SetHandheldConfigList6097 a",
      "SetHandheldConfigList6097 b", "SetHandheldConfigList6098 a", "SetHandheldConfigList6098 b"};
  EXPECT_EQ(list, expected);
  PagerImp fresh(nullptr);
  // A never-opened pager cannot read the lists, so the getter reports failure.
  EXPECT_FALSE(fresh.GetHandheldConfigLists(list));
}

TEST_F(PagerAccessorsTest, SpecialFormsOfLongValues) {
  bool flag = false;
  std::int32_t value = 0;
  EXPECT_FALSE(pager_.GetHandheldConfig6008(&flag, &value)) << "absent";
  ASSERT_TRUE(pager_.SetHandheldConfig6008(5));
  // The flag pointer is required. The value pointer may be null, in which case only the flag is
  // set.
  EXPECT_FALSE(pager_.GetHandheldConfig6008(nullptr, &value));
  ASSERT_TRUE(pager_.GetHandheldConfig6008(&flag, nullptr));
  EXPECT_TRUE(flag);
  ASSERT_TRUE(pager_.GetHandheldConfig6008(&flag, &value));
  EXPECT_EQ(value, 5);
  // After SetHandheldConfig6008Flag(false), the getter must report the flag as false.
  ASSERT_TRUE(pager_.SetHandheldConfig6008Flag(false));
  ASSERT_TRUE(pager_.GetHandheldConfig6008(&flag, &value));
  EXPECT_FALSE(flag);

  std::uint8_t byte = 0;
  EXPECT_FALSE(pager_.GetHandheldConfig6059(nullptr));
  ASSERT_TRUE(pager_.SetHandheldConfig6059(0xAB));
  ASSERT_TRUE(pager_.GetHandheldConfig6059(&byte));
  EXPECT_EQ(byte, 0xAB);
  // A long wider than a byte is written straight into the config store under the 6059 tag. The
  // getter keeps only its low byte, 0x34 of 0x1234.
  ASSERT_TRUE(pager_.GetConfigStore().SetLong(0x60590003, 0x1234));
  ASSERT_TRUE(pager_.GetHandheldConfig6059(&byte));
  EXPECT_EQ(byte, 0x34) << "the low byte";

  // The key-date flag lives in the pager object itself, not in either store, and it starts false.
  EXPECT_FALSE(pager_.IsKeyDateChanged());
  pager_.SetKeyDateChanged(true);
  EXPECT_TRUE(pager_.IsKeyDateChanged());

  ASSERT_TRUE(pager_.SetRefreshFlags(1));
  ASSERT_TRUE(pager_.GetRefreshFlags(&value));
  EXPECT_EQ(value, 1);
}

TEST_F(PagerAccessorsTest, KeysByKindReachTheirFourProperties) {
  // The four kinds map to config tags 0x10000 apart; kind 2, for example, maps to 0x60620102. Byte
  // 0 of each key is its kind, so the direct read proves which tag was written.
  for (std::uint32_t kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    const std::uint8_t key[3] = {static_cast<std::uint8_t>(kind), 1, 2};
    ASSERT_TRUE(pager_.SetKeyByKind(kind, key, sizeof key));
    std::uint8_t direct[8];
    std::uint32_t size = sizeof direct;
    ASSERT_TRUE(pager_.GetConfigStore().GetBinary(0x60600102 + (kind << 16), direct, &size));
    EXPECT_EQ(direct[0], kind);
    std::uint8_t read[8];
    size = sizeof read;
    ASSERT_TRUE(pager_.GetKeyByKind(kind, read, &size));
    EXPECT_EQ(std::memcmp(read, key, sizeof key), 0);
    EXPECT_FALSE(pager_.GetKeyByKind(kind, nullptr, &size));
  }
  std::uint8_t buffer[8];
  std::uint32_t size = sizeof buffer;
  // Kind 4 is past the end of the table, so both the read and the write fail.
  EXPECT_FALSE(pager_.GetKeyByKind(4, buffer, &size));
  EXPECT_FALSE(pager_.SetKeyByKind(4, buffer, size));
}

TEST_F(PagerAccessorsTest, EntryIdsAreCopiedForTheCaller) {
  PagerImp closed(nullptr);
  std::uint8_t* block = nullptr;
  std::uint32_t size = 0;
  // A pager never opened has no entry id to copy.
  EXPECT_FALSE(closed.GetConfigEntryId(&block, &size));
  EXPECT_FALSE(pager_.GetConfigEntryId(nullptr, &size));
  for (bool config : {true, false}) {
    SCOPED_TRACE(config);
    ASSERT_TRUE(config ? pager_.GetConfigEntryId(&block, &size) : pager_.GetStatsEntryId(&block, &size));
    std::vector<BYTE> direct;
    ASSERT_TRUE((config ? pager_.GetConfigStore() : pager_.GetStatsStore()).GetEntryId(&direct));
    EXPECT_EQ(std::vector<BYTE>(block, block + size), direct);
    // The copy is a new[] block that the caller owns and must free with delete[].
    delete[] block;
  }
}

// These settings live in the pager's in-memory record, not in its stores. A pager never opened
// reads the defaults (off, and file id -1) and then reads back whatever its setters wrote.
TEST_F(PagerAccessorsTest, RichContentIsReadFromTheObjectsRecord) {
  PagerImp closed(nullptr);
  bool flag = true;
  std::int32_t id = 0;
  EXPECT_FALSE(closed.GetRichContentEnabled(nullptr));
  ASSERT_TRUE(closed.GetRichContentEnabled(&flag));
  EXPECT_FALSE(flag);
  ASSERT_TRUE(closed.GetRichContentTrainingFileId(&id));
  EXPECT_EQ(id, -1);
  ASSERT_TRUE(closed.SetRichContentInlineEnabled(true));
  ASSERT_TRUE(closed.SetRichContentTrainingFileId(8));
  ASSERT_TRUE(closed.GetRichContentInlineEnabled(&flag));
  EXPECT_TRUE(flag);
  ASSERT_TRUE(closed.GetRichContentTrainingFileId(&id));
  EXPECT_EQ(id, 8);
}

// A request block of kind 3: header, name, bodies of the given lengths.
std::vector<std::uint8_t> RequestBlock(const std::string& name, std::uint32_t body1, std::uint32_t body2) {
  // Builds a 44-byte header of little-endian 32-bit words: the header size at 4, the body lengths
  // at 32 and 40, and positions computed from the name at 28 and 36. SetCertificateRequest reads
  // only the words at 32 and 40.
  std::vector<std::uint8_t> block(44, 0);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) block[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(4, 44);
  put(28, static_cast<std::uint32_t>(45 + name.size()));
  put(32, body1);
  put(36, static_cast<std::uint32_t>(45 + name.size() + body1));
  put(40, body2);
  block.insert(block.end(), name.begin(), name.end());
  block.push_back(0);
  // body1 + body2 bytes of 0x5A follow the name's terminator. For example, "name" with bodies of 3
  // and 2 gives 44 + 5 + 5 = 54 bytes.
  block.insert(block.end(), std::size_t{body1} + body2, 0x5A);
  return block;
}

TEST_F(PagerAccessorsTest, CertificateRequestBlocksAreCheckedAgainstTheirOwnLengths) {
  std::vector<std::uint8_t> good = RequestBlock("name", 3, 2);
  std::vector<std::uint8_t> longer = good;
  // Seven extra bytes that the lengths do not cover. Only the first 54 bytes are expected to be
  // stored.
  longer.insert(longer.end(), 7, 0xEE);
  std::vector<std::uint8_t> unterminated(60, 'x');
  std::vector<std::uint8_t> huge = RequestBlock("n", 0, 0);
  // The body lengths become 0xFFFFFFFE and 0xFFFFFFFF, whose sum passes 32 bits. The setter must
  // see the total as larger than the block instead of wrapping.
  for (int i = 0; i < 4; ++i) huge[32 + i] = 0xFF, huge[40 + i] = 0xFF;  // lengths that wrap in 32 bits
  huge[32] = 0xFE;
  // With no byte after the header, no name terminator can be found, so this block fails.
  std::vector<std::uint8_t> header(44, 0);
  const struct {
    const char* name;
    const std::vector<std::uint8_t>* block;
    bool ok;
    std::uint32_t stored;
  } cases[] = {
      {"exact", &good, true, static_cast<std::uint32_t>(good.size())},
      {"trailing bytes are not stored", &longer, true, static_cast<std::uint32_t>(good.size())},
      {"44 bytes of zeros", &header, false, 0},
      {"name without a terminator in the block", &unterminated, false, 0},
      {"lengths that overflow 32 bits", &huge, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pager_.SetCertificateRequest(c.block->data(), static_cast<std::uint32_t>(c.block->size())), c.ok);
    if (!c.ok) continue;
    std::uint32_t size = 0;
    ASSERT_TRUE(pager_.GetCertificateRequestSize(&size));
    EXPECT_EQ(size, c.stored);
  }
  // A null block fails whatever size is given.
  EXPECT_FALSE(pager_.SetCertificateRequest(nullptr, 100));
}

TEST_F(PagerAccessorsTest, ACertificateRequestIsSavedAndLoadedAgain) {
  OTACRRequest request;
  // Only kind 3 requests are saved or loaded; kind 9 below is refused both ways.
  request.SetKind(3);
  request.SetName("device request");
  request.SetValue2(77);
  for (std::uint8_t b : {1, 2, 3}) request.GetBody1().WriteByte(b);
  ASSERT_TRUE(pager_.SaveCertificateRequest(&request));
  // SaveChanges followed by Reload puts the block through the store's save and load before it is
  // parsed again.
  ASSERT_TRUE(pager_.SaveChanges());
  ASSERT_TRUE(pager_.Reload());

  OTACRRequest loaded;
  loaded.SetKind(3);
  ASSERT_TRUE(pager_.LoadCertificateRequest(&loaded));
  EXPECT_EQ(loaded.GetName(), "device request");
  EXPECT_EQ(loaded.GetValue2(), 77);

  OTACRRequest other;
  other.SetKind(9);
  EXPECT_FALSE(pager_.SaveCertificateRequest(&other));
  EXPECT_FALSE(pager_.LoadCertificateRequest(&other));
  EXPECT_FALSE(pager_.SaveCertificateRequest(nullptr));
  PagerImp closed(nullptr);
  // The never-opened pager has no stored request to load.
  EXPECT_FALSE(closed.LoadCertificateRequest(&loaded));
}

TEST(PagerCertificateBodyTest, CopiesStayInsideBothBlocks) {
  PagerImp pager(nullptr);
  std::vector<std::uint8_t> record(36);
  // Each record byte equals its offset, so the memcmp below shows that the copy starts at byte 1.
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i);
  // The reported size is the word at byte 28 plus 34, but never less than 35. A value of 0 gives
  // 35, 10 gives 44, and 0xFFFFFFF0 gives more than 32 bits and fails.
  const struct {
    const char* name;
    std::uint32_t value;  // at byte 28
    bool ok;
    std::uint32_t size;
  } cases[] = {
      {"value 0 still holds the 35 bytes", 0, true, 35},
      {"value 10", 10, true, 44},
      {"a size past 32 bits", 0xFFFFFFF0u, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 4; ++i) record[28 + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
    std::uint8_t* block = nullptr;
    std::uint32_t size = 0;
    ASSERT_EQ(pager.CopyCertificateRequestBody(record.data(), 36, &block, &size), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(size, c.size);
    // Only 35 bytes come from the record, even when the block is larger.
    EXPECT_EQ(std::memcmp(block, record.data() + 1, 35), 0);
    delete[] block;
  }
  std::uint8_t* block = nullptr;
  std::uint32_t size = 0;
  // A 35-byte record is one byte short of the 36 the copy requires.
  EXPECT_FALSE(pager.CopyCertificateRequestBody(record.data(), 35, &block, &size)) << "a record too short";
  EXPECT_FALSE(pager.CopyCertificateRequestBody(nullptr, 36, &block, &size));
  // UnsupportedOperation2 is expected to report -1 whatever its arguments.
  EXPECT_EQ(pager.UnsupportedOperation2(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

}  // namespace
}  // namespace morvale::testing
