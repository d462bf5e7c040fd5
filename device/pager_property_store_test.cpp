/*
 * Tests a property store that attaches to one configuration message through a folder and an entry
 * id. It accepts only tags from a fixed list, keeps values in memory and writes only the changed
 * ones on Save. PropertyStoreTest gives each test a new message in the hidden handheld folder with
 * the fixture store already attached. Second sessions let another store or another writer reach
 * the same message. The tests set values, save, and read them back through a second store or after
 * Load, while FailMapiCallForTesting makes chosen MAPI calls fail to exercise conflicts, retries
 * and partial reads. A hand-built folder and message at the end let a test inspect the blocks the
 * store was handed.
 */
#include "device/pager_property_store.h"

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/mailbox_fixture_for_tests.h"
#include "foundation/time_convert.h"

namespace morvale::testing {
namespace {

// A tag whose property id the configuration list does not hold, as ListsHoldTheirFixedTags checks,
// so every call made with it must be refused.
constexpr ULONG kNotListed = 0x60960003;

// The index of `tag` in the configuration list.
ULONG IndexOf(ULONG tag) {
  const SPropTagArray* tags = HandheldConfigTags();
  for (ULONG i = 0; i < tags->cValues; ++i) {
    if (tags->aulPropTag[i] == tag) return i;
  }
  // An unlisted tag fails the test but still returns 0, so the caller's comparison runs on and
  // reports its own mismatch.
  ADD_FAILURE() << std::hex << tag << " is not listed";
  return 0;
}

// A configuration message in alice's hidden folder, and a store attached
// to it.
class PropertyStoreTest : public DeviceMailboxTest {
 protected:
  // Each test starts from a newly added configuration message, and the fixture's store is attached
  // before the test body runs, so every test can use it at once.
  void SetUp() override {
    DeviceMailboxTest::SetUp();
    ASSERT_EQ(OpenOrCreateFolder(root_, kHandheldInfoFolderName, true, &folder_), S_OK);
    entryId_ = AddMessage(folder_, kHandheldConfigClass);
    ASSERT_FALSE(entryId_.empty());
    ASSERT_TRUE(Attach(store, folder_));
  }

  // Binds a store to the fixture's message with the configuration tag list; the entry id bytes are
  // the ones AddMessage returned.
  bool Attach(PagerPropertyStore& target, IMAPIFolder* folder) {
    return target.Attach(folder, reinterpret_cast<const BYTE*>(entryId_.data()),
                         static_cast<ULONG>(entryId_.size()), HandheldConfigTags());
  }

  // The message as another session sees it, opened for writing.
  _com_ptr_t<IMessage> OtherHandle() {
    // The session is kept in a member so the returned message handle stays usable after this
    // returns.
    other_ = LogOn("Test");
    return OpenObject<IMessage>(OpenStoreByName(other_, kAliceMailbox), entryId_);
  }

  // A second store on the message, through another session.
  bool AttachFresh(PagerPropertyStore& target) {
    // Opening with false must find the folder SetUp created; a store attached here sees only what
    // was saved, not the fixture store's memory.
    fresh_ = LogOn("Test");
    auto store = OpenStoreByName(fresh_, kAliceMailbox);
    _com_ptr_t<IMAPIFolder> folder;
    EXPECT_EQ(OpenOrCreateFolder(Root(store), kHandheldInfoFolderName, false, &folder), S_OK);
    return Attach(target, folder);
  }

  _com_ptr_t<IMAPIFolder> folder_;
  std::string entryId_;
  PagerPropertyStore store;
  // Sessions kept alive for the handles and readers opened through them.
  _com_ptr_t<IMAPISession> other_;
  _com_ptr_t<IMAPISession> fresh_;
};

TEST_F(PropertyStoreTest, EveryKindOfValueIsSavedAndLoadedByAnotherStore) {
  const BYTE bytes[] = {0, 1, 2, 0xFF};
  ASSERT_TRUE(store.SetString(kText, "text"));
  ASSERT_TRUE(store.SetWideString(kWide, L"w\u00eede \u4e2d"));
  ASSERT_TRUE(store.SetLong(kLong, -42));
  ASSERT_TRUE(store.SetBool(kFlag, true));
  ASSERT_TRUE(store.SetBinary(kBinary, bytes, sizeof bytes));
  ASSERT_TRUE(store.SetTime(kTime, 1700000000));
  ASSERT_TRUE(store.SetStringList(kList, {"one", "", "three"}));
  std::set<ULONG> saved{999};
  std::uint64_t size = 0;
  // Save replaces the preset 999 with the list indexes of the tags it wrote and reports the bytes
  // written.
  ASSERT_EQ(store.Save(&saved, &size), S_OK);
  EXPECT_EQ(saved, (std::set<ULONG>{IndexOf(kText), IndexOf(kWide), IndexOf(kLong), IndexOf(kFlag),
                                    IndexOf(kBinary), IndexOf(kTime), IndexOf(kList)}));
  // Value bytes without terminators: 4 for "text", 6 wide characters, 4 each for the long, the
  // flag and the 4-byte block, 8 for the time and 3 + 0 + 5 for the list.
  EXPECT_EQ(size, 4u + 6 * sizeof(wchar_t) + 4 + 4 + 4 + 8 + 8);

  PagerPropertyStore reader;
  ASSERT_TRUE(AttachFresh(reader));
  char text[16];
  EXPECT_TRUE(reader.GetString(kText, text, sizeof text));
  EXPECT_STREQ(text, "text");
  wchar_t wide[16];
  EXPECT_TRUE(reader.GetWideString(kWide, wide, 16));
  EXPECT_STREQ(wide, L"w\u00eede \u4e2d");
  std::int32_t number = 0;
  EXPECT_TRUE(reader.GetLong(kLong, &number));
  EXPECT_EQ(number, -42);
  bool flag = false;
  EXPECT_TRUE(reader.GetBool(kFlag, &flag));
  EXPECT_TRUE(flag);
  BYTE block[8];
  std::uint32_t blockSize = sizeof block;
  EXPECT_TRUE(reader.GetBinary(kBinary, block, &blockSize));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), blockSize),
            std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
  std::int64_t seconds = 0;
  EXPECT_TRUE(reader.GetTime(kTime, &seconds));
  EXPECT_EQ(seconds, 1700000000);
  std::vector<std::string> list;
  EXPECT_TRUE(reader.GetStringList(kList, &list));
  // The empty string in the middle survives the round trip, and the order is kept.
  EXPECT_EQ(list, (std::vector<std::string>{"one", "", "three"}));
  std::int32_t length = 0;
  // The string size counts the terminator: 6 wide characters give 7, and "text" gives 5.
  EXPECT_TRUE(reader.GetStringSize(kWide, &length));
  EXPECT_EQ(length, 7);
  EXPECT_TRUE(reader.GetStringSize(kText, &length));
  EXPECT_EQ(length, 5);
}

TEST_F(PropertyStoreTest, WhatTheMessageDoesNotHoldReadsAsNotFoundWithClearedOutput) {
  char text[8] = "old";
  // A failed text read clears the caller's buffer instead of leaving "old" in it.
  EXPECT_FALSE(store.GetString(kText, text, sizeof text));
  EXPECT_STREQ(text, "");
  wchar_t wide[8] = L"old";
  EXPECT_FALSE(store.GetWideString(kWide, wide, 8));
  EXPECT_STREQ(wide, L"");
  std::int32_t number = 5;
  EXPECT_FALSE(store.GetLong(kLong, &number));
  EXPECT_EQ(number, 0);
  bool flag = true;
  EXPECT_FALSE(store.GetBool(kFlag, &flag));
  EXPECT_TRUE(flag);  // untouched
  std::uint32_t size = 5;
  // The absent block is reported by GetBinarySize, whose size output is cleared too.
  EXPECT_FALSE(store.GetBinarySize(kBinary, &size));
  EXPECT_EQ(size, 0u);
  std::int64_t seconds = 5;
  EXPECT_FALSE(store.GetTime(kTime, &seconds));
  EXPECT_EQ(seconds, 0);
  std::vector<std::string> list{"old"};
  EXPECT_FALSE(store.GetStringList(kList, &list));
  EXPECT_TRUE(list.empty());
  std::int32_t length = 5;
  EXPECT_FALSE(store.GetStringSize(kText, &length));
  EXPECT_EQ(length, 0);
  length = 5;
  EXPECT_FALSE(store.GetStringSize(kWide, &length));
  EXPECT_EQ(length, 0);
}

TEST_F(PropertyStoreTest, TagsOutsideTheListOrOfAnotherTypeAreRefused) {
  std::int32_t number = 0;
  // Setting, reading and incrementing are all refused for a tag outside the list.
  EXPECT_FALSE(store.SetLong(kNotListed, 1));
  EXPECT_FALSE(store.GetLong(kNotListed, &number));
  EXPECT_FALSE(store.Increment(kNotListed));
  // 0x601D is listed as narrow and as wide text, nothing else.
  EXPECT_FALSE(store.SetLong(CHANGE_PROP_TYPE(kNarrowName, PT_LONG), 1));
  // A listed id used with another value type is refused in each direction: a long into text, text
  // into a long, a block into text, and so on.
  EXPECT_FALSE(store.SetLong(kText, 1));
  EXPECT_FALSE(store.SetString(kLong, "1"));
  EXPECT_FALSE(store.SetBinary(kText, reinterpret_cast<const BYTE*>("1"), 1));
  EXPECT_FALSE(store.SetTime(kLong, 1));
  EXPECT_FALSE(store.SetStringList(kText, {"1"}));
  ASSERT_TRUE(store.SetString(kText, "text"));
  char text[8];
  EXPECT_TRUE(store.GetString(kText, text, sizeof text));
  // After a successful text write, reading the same tag as a long or as a block still fails.
  EXPECT_FALSE(store.GetLong(kText, &number));
  std::uint32_t size = 0;
  EXPECT_FALSE(store.GetBinarySize(kText, &size));
  std::set<ULONG> saved;
  // Only the text was written, so the refused calls left nothing pending.
  ASSERT_EQ(store.Save(&saved), S_OK);
  EXPECT_EQ(saved, std::set<ULONG>{IndexOf(kText)});
}

TEST_F(PropertyStoreTest, BufferReadsNeedRoomForTheWholeValue) {
  ASSERT_TRUE(store.SetString(kText, "four"));
  ASSERT_TRUE(store.SetWideString(kWide, L"four"));
  const BYTE bytes[] = {1, 2, 3};
  ASSERT_TRUE(store.SetBinary(kBinary, bytes, sizeof bytes));

  char text[5];
  EXPECT_FALSE(store.GetString(kText, text, 4));  // no room for the terminator
  // The failed read still clears the buffer.
  EXPECT_STREQ(text, "");
  EXPECT_TRUE(store.GetString(kText, text, 5));
  EXPECT_STREQ(text, "four");
  wchar_t wide[5];
  // Wide text follows the same rule, counted in characters: room for 4 is one short for "four".
  EXPECT_FALSE(store.GetWideString(kWide, wide, 4));
  EXPECT_STREQ(wide, L"");
  EXPECT_TRUE(store.GetWideString(kWide, wide, 5));

  BYTE block[3] = {9, 9, 9};
  std::uint32_t size = 2;
  // Two bytes of room for a 3-byte block: the read fails, zeroes only the two bytes it was given
  // and sets the size to 0.
  EXPECT_FALSE(store.GetBinary(kBinary, block, &size));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[1], 0);
  EXPECT_EQ(block[2], 9);  // beyond the size given
  size = 3;
  EXPECT_TRUE(store.GetBinary(kBinary, block, &size));
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(block[2], 3);
}

TEST_F(PropertyStoreTest, WritingAnEqualValueMarksNothingAndSavesNothing) {
  ASSERT_TRUE(store.SetLong(kLong, 7));
  ASSERT_TRUE(store.SetStringList(kList, {"a", "b"}));
  // This save makes 7 and {a, b} the values the message holds.
  ASSERT_EQ(store.Save(), S_OK);

  EXPECT_TRUE(store.SetLong(kLong, 7));
  EXPECT_TRUE(store.SetStringList(kList, {"b", "a"}));  // same strings, other order
  // Every SetProps from here on fails, so a Save that returns S_OK must have written nothing.
  FailMapiCallForTesting("IMAPIProp::SetProps", MAPI_E_CALL_FAILED);
  std::set<ULONG> saved{42};
  std::uint64_t size = 9;
  EXPECT_EQ(store.Save(&saved, &size), S_OK);
  // With nothing written, the caller's set is left as it was and the size is 0.
  EXPECT_EQ(saved, std::set<ULONG>{42});
  EXPECT_EQ(size, 0u);
}

TEST_F(PropertyStoreTest, AnEmptyBlockIsEqualToTheEmptyBlockHeld) {
  const BYTE bytes[] = {1};
  // A length of 0 stores an empty block even though the pointer points at a byte.
  ASSERT_TRUE(store.SetBinary(kBinary, bytes, 0));
  ASSERT_EQ(store.Save(), S_OK);

  // However the caller points at its empty block, it is the value held.
  EXPECT_TRUE(store.SetBinary(kBinary, bytes, 0));
  EXPECT_TRUE(store.SetBinary(kBinary, nullptr, 0));
  // Failing SetProps proves that the two later writes marked nothing.
  FailMapiCallForTesting("IMAPIProp::SetProps", MAPI_E_CALL_FAILED);
  std::set<ULONG> saved{42};
  EXPECT_EQ(store.Save(&saved), S_OK);
  EXPECT_EQ(saved, std::set<ULONG>{42}) << "nothing was written";
}

TEST_F(PropertyStoreTest, ListsCountersAndTimesFollowTheirRules) {
  // An empty list is a held value: the read succeeds and clears the caller's list.
  ASSERT_TRUE(store.SetStringList(kList, {}));
  std::vector<std::string> list{"old"};
  EXPECT_TRUE(store.GetStringList(kList, &list));
  EXPECT_TRUE(list.empty());
  ASSERT_TRUE(store.SetStringList(kList, {"x", "x", "y"}));
  EXPECT_TRUE(store.SetStringList(kList, {"x", "y", "y"}));  // not the same: the counts differ
  EXPECT_TRUE(store.GetStringList(kList, &list));
  EXPECT_EQ(list, (std::vector<std::string>{"x", "y", "y"}));

  std::int32_t counter = 0;
  // An absent counter counts up from 0, so the first call gives 1.
  ASSERT_TRUE(store.Increment(kOtherLong, &counter));
  EXPECT_EQ(counter, 1);
  ASSERT_TRUE(store.Increment(kOtherLong, &counter));
  EXPECT_EQ(counter, 2);
  ASSERT_TRUE(store.SetLong(kOtherLong, 0x7FFFFFFF));
  // Increment wraps: 0x7FFFFFFF plus one reads back as the most negative 32-bit value.
  ASSERT_TRUE(store.Increment(kOtherLong, &counter));
  EXPECT_EQ(counter, -0x7FFFFFFF - 1);

  std::int64_t seconds = 1;
  // 1970 itself, before it, and the zero FILETIME (1601).
  for (std::int64_t stored : {std::int64_t{0}, std::int64_t{-3600}, std::int64_t{-11644473600}}) {
    SCOPED_TRACE(stored);
    ASSERT_TRUE(store.SetTime(kTime, stored));
    // A time of 0 or earlier is stored but reads as not found, with the output set to 0.
    EXPECT_FALSE(store.GetTime(kTime, &seconds));
    EXPECT_EQ(seconds, 0);
  }
  // 1 is the smallest time that reads back.
  ASSERT_TRUE(store.SetTime(kTime, 1));
  EXPECT_TRUE(store.GetTime(kTime, &seconds));
  EXPECT_EQ(seconds, 1);
}

TEST_F(PropertyStoreTest, AReloadKeepsUnsavedWritesAndTheChangedSetMatchesThem) {
  ASSERT_TRUE(store.SetLong(kLong, 1));
  ASSERT_EQ(store.Save(), S_OK);

  // Another writer changes one value and adds another.
  auto other = OtherHandle();
  ASSERT_EQ(Set(other, LongProp(kLong, 2)), S_OK);
  ASSERT_EQ(Set(other, LongProp(kFlag, 1)), S_OK);
  ASSERT_EQ(other->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

  // Unsaved here: a change of a value the message holds, and a value the
  // message does not hold yet.
  ASSERT_TRUE(store.SetLong(kFlag, 0));
  ASSERT_TRUE(store.SetString(kText, "pending"));
  // Load takes the message's 2 for kLong but keeps the unsaved kFlag and kText writes over what it
  // read.
  ASSERT_EQ(store.Load(), S_OK);
  std::int32_t number = 0;
  EXPECT_TRUE(store.GetLong(kLong, &number));
  EXPECT_EQ(number, 2);
  EXPECT_TRUE(store.GetLong(kFlag, &number));
  EXPECT_EQ(number, 0);
  char text[16];
  EXPECT_TRUE(store.GetString(kText, text, sizeof text));
  EXPECT_STREQ(text, "pending");

  std::set<ULONG> saved;
  ASSERT_EQ(store.Save(&saved), S_OK);
  // kLong came from the message, so only the two pending writes are saved.
  EXPECT_EQ(saved, (std::set<ULONG>{IndexOf(kFlag), IndexOf(kText)}));
  PagerPropertyStore reader;
  ASSERT_TRUE(AttachFresh(reader));
  EXPECT_TRUE(reader.GetLong(kLong, &number));
  EXPECT_EQ(number, 2);
  EXPECT_TRUE(reader.GetLong(kFlag, &number));
  EXPECT_EQ(number, 0);
  EXPECT_TRUE(reader.GetString(kText, text, sizeof text));
  EXPECT_STREQ(text, "pending");
}

TEST_F(PropertyStoreTest, ASaveConflictIsWrittenAgainOnTheMessageOpenedAfresh) {
  // Another writer saves after this store loaded the message.
  auto other = OtherHandle();
  ASSERT_EQ(Set(other, LongProp(kOtherLong, 5)), S_OK);
  ASSERT_EQ(other->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

  ASSERT_TRUE(store.SetLong(kLong, 6));
  std::set<ULONG> saved;
  // The message changed after the store loaded it, yet the save succeeds and writes only kLong.
  ASSERT_EQ(store.Save(&saved), S_OK);
  EXPECT_EQ(saved, std::set<ULONG>{IndexOf(kLong)});
  // Both writers' values are in the message.
  PagerPropertyStore reader;
  ASSERT_TRUE(AttachFresh(reader));
  std::int32_t number = 0;
  EXPECT_TRUE(reader.GetLong(kOtherLong, &number));
  EXPECT_EQ(number, 5);
  EXPECT_TRUE(reader.GetLong(kLong, &number));
  EXPECT_EQ(number, 6);
}

TEST_F(PropertyStoreTest, TenConflictsInARowLeaveTheValuesPendingForTheNextSave) {
  ASSERT_TRUE(store.SetLong(kLong, 6));
  // Ten SaveChanges calls answer with a conflict, which uses up all of the store's tries.
  FailMapiCallForTesting("IMAPIProp::SaveChanges", MAPI_E_OBJECT_CHANGED, 0, 10);
  std::set<ULONG> saved{42};
  EXPECT_EQ(store.Save(&saved), MAPI_E_OBJECT_CHANGED);
  // A failed save leaves the caller's set untouched.
  EXPECT_EQ(saved, std::set<ULONG>{42});
  MAPIERROR* error = nullptr;
  // The failure left an error for the caller, which is freed here.
  EXPECT_TRUE(store.TakeLastError(&error));
  MAPIFreeBuffer(error);
  PagerPropertyStore reader;
  ASSERT_TRUE(AttachFresh(reader));
  std::int32_t number = 0;
  // Nothing reached the message.
  EXPECT_FALSE(reader.GetLong(kLong, &number));

  // Nine conflicts: the tenth try succeeds.
  ASSERT_TRUE(store.SetLong(kOtherLong, 7));
  FailMapiCallForTesting("IMAPIProp::SaveChanges", MAPI_E_OBJECT_CHANGED, 0, 9);
  ASSERT_EQ(store.Save(&saved), S_OK);
  // kLong, still pending from the failed save, is written together with the new kOtherLong.
  EXPECT_EQ(saved, (std::set<ULONG>{IndexOf(kLong), IndexOf(kOtherLong)}));
  // Load on the reader picks up the value saved through the other store.
  ASSERT_EQ(reader.Load(), S_OK);
  EXPECT_TRUE(reader.GetLong(kLong, &number));
  EXPECT_EQ(number, 6);
}

TEST_F(PropertyStoreTest, OtherSaveFailuresKeepTheValuesPendingToo) {
  ASSERT_TRUE(store.SetLong(kLong, 6));
  // A failed save wrote nothing: its size is 0.
  std::uint64_t size = 99;
  FailMapiCallForTesting("IMAPIProp::SetProps", MAPI_E_NO_ACCESS, 0, 1);
  // A SetProps failure makes Save return E_FAIL, not the MAPI code.
  EXPECT_EQ(store.Save(nullptr, &size), E_FAIL);
  EXPECT_EQ(size, 0u);
  size = 99;
  FailMapiCallForTesting("IMAPIProp::SaveChanges", MAPI_E_DISK_ERROR, 0, 1);
  // A SaveChanges failure is passed through with its own code.
  EXPECT_EQ(store.Save(nullptr, &size), MAPI_E_DISK_ERROR);
  EXPECT_EQ(size, 0u);
  // A save answered with a warning is not taken for a whole one either.
  size = 99;
  FailMapiCallForTesting("IMAPIProp::SaveChanges", MAPI_W_ERRORS_RETURNED, 0, 1);
  EXPECT_TRUE(FAILED(store.Save(nullptr, &size)));
  EXPECT_EQ(size, 0u);
  std::set<ULONG> saved;
  // The change survived three failed saves and now writes its 4 bytes.
  ASSERT_EQ(store.Save(&saved, &size), S_OK);
  EXPECT_EQ(saved, std::set<ULONG>{IndexOf(kLong)});
  EXPECT_EQ(size, 4u);
}

TEST_F(PropertyStoreTest, ValuesTooLargeForOneReadComeThroughStreams) {
  const std::string bytes(40000, '\x5A');
  // Text and wide text each a little larger than kMapiLargeValueBytes, and a 40000-byte block, all
  // too large for one read.
  const std::string text(kMapiLargeValueBytes + 10, 'n');
  const std::wstring wide(kMapiLargeValueBytes / sizeof(wchar_t) + 10, L'\u00e9');
  ASSERT_TRUE(store.SetBinary(kBinary, reinterpret_cast<const BYTE*>(bytes.data()),
                              static_cast<std::uint32_t>(bytes.size())));
  ASSERT_TRUE(store.SetString(kText, text.c_str()));
  ASSERT_TRUE(store.SetWideString(kWide, wide.c_str()));
  ASSERT_TRUE(store.SetLong(kLong, 3));
  ASSERT_EQ(store.Save(), S_OK);

  PagerPropertyStore reader;
  ASSERT_TRUE(AttachFresh(reader));
  std::vector<BYTE> block(bytes.size());
  std::uint32_t size = static_cast<std::uint32_t>(block.size());
  ASSERT_TRUE(reader.GetBinary(kBinary, block.data(), &size));
  EXPECT_EQ(std::string(block.begin(), block.end()), bytes);
  std::string readText(text.size() + 1, '\0');
  ASSERT_TRUE(reader.GetString(kText, readText.data(), static_cast<ULONG>(readText.size())));
  EXPECT_EQ(readText.c_str(), text);
  std::wstring readWide(wide.size() + 1, L'\0');
  ASSERT_TRUE(reader.GetWideString(kWide, readWide.data(), static_cast<ULONG>(readWide.size())));
  EXPECT_EQ(readWide.c_str(), wide);
  std::int32_t number = 0;
  // A small value saved together with the large ones still loads.
  EXPECT_TRUE(reader.GetLong(kLong, &number));
}

TEST_F(PropertyStoreTest, WhenTheBulkReadRunsOutOfMemoryAbsentListsDoNotFailTheLoad) {
  ASSERT_TRUE(store.SetStringList(kList, {"held"}));
  ASSERT_TRUE(store.SetLong(kLong, 4));
  ASSERT_TRUE(store.SetString(kNarrowName, "name"));
  ASSERT_EQ(store.Save(), S_OK);

  // The first read of the whole list fails; the single-valued tags are read
  // in bulk, the lists one by one, and the last of them is not in the
  // message.
  FailMapiCallForTesting("IMAPIProp::GetProps", MAPI_E_NOT_ENOUGH_MEMORY, 0, 1);
  PagerPropertyStore reader;
  ASSERT_TRUE(AttachFresh(reader));
  std::vector<std::string> list;
  // The list was read on its own after the bulk read failed.
  EXPECT_TRUE(reader.GetStringList(kList, &list));
  EXPECT_EQ(list, std::vector<std::string>{"held"});
  // The second list is not in the message: it reads as not found and does not fail the load.
  EXPECT_FALSE(reader.GetStringList(kOtherList, &list));
  std::int32_t number = 0;
  EXPECT_TRUE(reader.GetLong(kLong, &number));
  EXPECT_EQ(number, 4);
  char text[8];
  EXPECT_TRUE(reader.GetString(kNarrowName, text, sizeof text));
  EXPECT_STREQ(text, "name");
}

TEST_F(PropertyStoreTest, AListTooLargeForOneReadDoesNotKeepTheMessageFromLoading) {
  // No stream carries a list: one that a single read cannot take reads as
  // not found, and every other value of the message still loads.
  const std::vector<std::string> large(40, std::string(1024, 'f'));
  // 40 strings of 1024 bytes each, too large for a single read.
  ASSERT_TRUE(store.SetStringList(kList, large));
  ASSERT_TRUE(store.SetStringList(kOtherList, {"small"}));
  ASSERT_TRUE(store.SetLong(kLong, 6));
  ASSERT_EQ(store.Save(), S_OK);

  for (const bool bulkRunsOut : {false, true}) {
    SCOPED_TRACE(bulkRunsOut ? "the bulk read runs out of memory" : "one bulk read");
    if (bulkRunsOut) FailMapiCallForTesting("IMAPIProp::GetProps", MAPI_E_NOT_ENOUGH_MEMORY, 0, 1);
    PagerPropertyStore reader;
    ASSERT_TRUE(AttachFresh(reader));
    std::vector<std::string> list{"old"};
    EXPECT_FALSE(reader.GetStringList(kList, &list));
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(reader.GetStringList(kOtherList, &list));
    EXPECT_EQ(list, std::vector<std::string>{"small"});
    std::int32_t number = 0;
    EXPECT_TRUE(reader.GetLong(kLong, &number));
    EXPECT_EQ(number, 6);
  }
  // The fixture store's own reload is not failed by the large list either.
  EXPECT_EQ(store.Load(), S_OK);
}

TEST_F(PropertyStoreTest, AValueThatCannotBeReadFailsTheLoadAndKeepsThePreviousValues) {
  const std::string bytes(40000, '\x5A');
  ASSERT_TRUE(store.SetBinary(kBinary, reinterpret_cast<const BYTE*>(bytes.data()),
                              static_cast<std::uint32_t>(bytes.size())));
  ASSERT_TRUE(store.SetLong(kLong, 4));
  ASSERT_EQ(store.Save(), S_OK);
  // This load holds 4 and the 40000-byte block, which needs a stream to read.
  ASSERT_EQ(store.Load(), S_OK);

  ASSERT_EQ(Set(OtherHandle(), LongProp(kLong, 5)), S_OK);
  // The one stream open fails, so the load fails.
  FailMapiCallForTesting("IMAPIProp::OpenProperty", MAPI_E_CALL_FAILED, 0, 1);
  EXPECT_EQ(store.Load(), MAPI_E_CALL_FAILED);
  std::int32_t number = 0;
  // The earlier values are kept: 4 rather than the other handle's 5, and the full block size.
  EXPECT_TRUE(store.GetLong(kLong, &number));
  EXPECT_EQ(number, 4);
  std::uint32_t size = 0;
  EXPECT_TRUE(store.GetBinarySize(kBinary, &size));
  EXPECT_EQ(size, bytes.size());
}

TEST_F(PropertyStoreTest, ALoadThatCannotOpenTheMessageKeepsValuesAndChanges) {
  ASSERT_TRUE(store.SetLong(kLong, 4));
  FailMapiCallForTesting("IMAPIContainer::OpenEntry", MAPI_E_NOT_FOUND, 0, 1);
  EXPECT_EQ(store.Load(), MAPI_E_NOT_FOUND);
  MAPIERROR* error = nullptr;
  // TakeLastError hands the error over once; the second call finds none.
  EXPECT_TRUE(store.TakeLastError(&error));
  MAPIFreeBuffer(error);
  EXPECT_FALSE(store.TakeLastError(&error));
  std::int32_t number = 0;
  EXPECT_TRUE(store.GetLong(kLong, &number));
  // No message is held now: the save fails and the change stays.
  EXPECT_EQ(store.Save(), E_FAIL);
  // A later successful load gets the message back, and the change kept in memory is then written.
  ASSERT_EQ(store.Load(), S_OK);
  std::set<ULONG> saved;
  ASSERT_EQ(store.Save(&saved), S_OK);
  EXPECT_EQ(saved, std::set<ULONG>{IndexOf(kLong)});
}

TEST_F(PropertyStoreTest, DeletedPropertiesLeaveMemoryAndMessage) {
  ASSERT_TRUE(store.SetLong(kLong, 4));
  ASSERT_TRUE(store.SetLong(kFlag, 1));
  ASSERT_EQ(store.Save(), S_OK);
  ASSERT_TRUE(store.SetLong(kFlag, 0));
  // Deleting the tag with an unsaved change removes both the value and its pending write.
  store.DeleteProperty(kFlag);
  store.DeleteProperty(kText);  // not held: nothing happens
  std::int32_t number = 0;
  EXPECT_FALSE(store.GetLong(kFlag, &number));
  std::set<ULONG> saved{42};
  EXPECT_EQ(store.Save(&saved), S_OK);
  EXPECT_EQ(saved, std::set<ULONG>{42});  // the pending change went with the value

  PagerPropertyStore reader;
  ASSERT_TRUE(AttachFresh(reader));
  // The reader finds kFlag gone from the message, although it was saved as 1 before.
  EXPECT_FALSE(reader.GetLong(kFlag, &number));
  EXPECT_TRUE(reader.GetLong(kLong, &number));
}

TEST_F(PropertyStoreTest, AttachRefusesWhatIsNoMessageAndClearForgetsEverything) {
  PagerPropertyStore other;
  const BYTE id[] = {1};
  // A null folder, an empty entry id and a null tag list are refused before any MAPI call, so no
  // error is recorded.
  EXPECT_FALSE(other.Attach(nullptr, id, 1, HandheldConfigTags()));
  EXPECT_FALSE(other.Attach(folder_, id, 0, HandheldConfigTags()));
  EXPECT_FALSE(other.Attach(folder_, id, 1, nullptr));
  MAPIERROR* error = nullptr;
  EXPECT_FALSE(other.TakeLastError(&error));

  // A bad entry id: the folder's error is kept for the caller.
  EXPECT_FALSE(other.Attach(folder_, id, 1, HandheldConfigTags()));
  EXPECT_TRUE(other.TakeLastError(&error));
  MAPIFreeBuffer(error);
  // The folder's own entry id is no message.
  auto folderId = Get(folder_, PR_ENTRYID);
  EXPECT_FALSE(other.Attach(folder_, folderId->Value.bin.lpb, folderId->Value.bin.cb, HandheldConfigTags()));
  std::vector<BYTE> entryId;
  // A failed attach leaves the store unattached: it has no entry id, takes no writes, and Save
  // fails.
  EXPECT_FALSE(other.GetEntryId(&entryId));
  EXPECT_FALSE(other.SetLong(kLong, 1));
  EXPECT_EQ(other.Save(), E_FAIL);

  // The attached store reports the entry id it was given, byte for byte.
  EXPECT_TRUE(store.GetEntryId(&entryId));
  EXPECT_EQ(std::string(entryId.begin(), entryId.end()), entryId_);
  ASSERT_TRUE(store.SetLong(kLong, 1));
  // Clear drops values, pending writes and the message, so the store acts like one that was never
  // attached.
  store.Clear();
  std::int32_t number = 0;
  EXPECT_FALSE(store.GetLong(kLong, &number));
  EXPECT_FALSE(store.SetLong(kLong, 2));
  EXPECT_FALSE(store.GetEntryId(&entryId));
  std::set<ULONG> saved{42};
  std::uint64_t size = 9;
  EXPECT_EQ(store.Save(&saved, &size), E_FAIL);
  EXPECT_EQ(size, 0u) << "nothing was written";
  EXPECT_EQ(saved, std::set<ULONG>{42});
  EXPECT_EQ(store.Load(), E_FAIL);
}

// A folder of one message that holds only a key property. The message
// hands its values out in blocks linked to a buffer of its own: a reader's
// MAPIFreeBuffer of a linked block frees nothing (only the root's free
// does), so the test sees what the reader left in the blocks it was given.
// With `keyTooLarge` the bulk read reports the key too large, so that it
// is read alone.
class KeyMessageFolder : public ComObject<IMAPIFolder> {
 public:
  KeyMessageFolder(std::vector<BYTE> key, bool keyTooLarge) : message_(new KeyMessage(std::move(key), keyTooLarge)) {}

  // Every key block the message handed out.
  const std::vector<SBinary>& KeysHandedOut() const { return message_->handedOut; }

  // Hands out the one message whatever entry id is asked for, adding a reference for the caller.
  HRESULT OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG* type, LPUNKNOWN* object) override {
    *type = MAPI_MESSAGE;
    *object = static_cast<IMessage*>(message_.GetInterfacePtr());
    (*object)->AddRef();
    return S_OK;
  }
  // No extended error is given: the output pointer is set to null.
  HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {
    *error = nullptr;
    return MAPI_E_CALL_FAILED;
  }
  HRESULT SaveChanges(ULONG) override { return E_NOTIMPL; }
  HRESULT GetProps(LPSPropTagArray, ULONG, ULONG*, LPSPropValue*) override { return E_NOTIMPL; }
  HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return E_NOTIMPL; }
  HRESULT SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override { return E_NOTIMPL; }
  HRESULT DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return E_NOTIMPL; }
  HRESULT GetContentsTable(ULONG, LPMAPITABLE*) override { return E_NOTIMPL; }
  HRESULT GetHierarchyTable(ULONG, LPMAPITABLE*) override { return E_NOTIMPL; }
  HRESULT CreateMessage(LPCIID, ULONG, LPMESSAGE*) override { return E_NOTIMPL; }
  HRESULT DeleteMessages(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) override { return E_NOTIMPL; }
  HRESULT CreateFolder(ULONG, LPTSTR, LPTSTR, LPCIID, ULONG, LPMAPIFOLDER*) override { return E_NOTIMPL; }
  HRESULT DeleteFolder(ULONG, LPENTRYID, ULONG_PTR, LPMAPIPROGRESS, ULONG) override { return E_NOTIMPL; }

 private:
  // The message behind the folder: it answers GetProps for the key tag only and records every key
  // block it gives out.
  class KeyMessage : public ComObject<IMessage> {
   public:
    KeyMessage(std::vector<BYTE> key, bool keyTooLarge) : key_(std::move(key)), keyTooLarge_(keyTooLarge) {
      // root_ anchors every block GetProps allocates, so the blocks stay readable until the
      // message is destroyed.
      MAPIAllocateBuffer(1, &root_);
    }
    ~KeyMessage() override { MAPIFreeBuffer(root_); }

    // Each requested tag gets a PT_ERROR entry of MAPI_E_NOT_FOUND, except kBinary, which gets a
    // new copy of the key; the call answers MAPI_W_ERRORS_RETURNED.
    HRESULT GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override {
      void* block = nullptr;
      if (FAILED(MAPIAllocateMore(tags->cValues * sizeof(SPropValue), root_, &block))) return E_OUTOFMEMORY;
      auto* out = static_cast<SPropValue*>(block);
      for (ULONG i = 0; i < tags->cValues; ++i) {
        const ULONG tag = tags->aulPropTag[i];
        out[i] = SPropValue{PROP_TAG(PT_ERROR, PROP_ID(tag)), 0, {}};
        out[i].Value.err = MAPI_E_NOT_FOUND;
        if (tag != kBinary) continue;
        // In a read of more than one tag with keyTooLarge_, the key reports out of memory so the
        // store must ask for it alone; a read of that tag by itself then returns it.
        if (keyTooLarge_ && tags->cValues > 1) {
          out[i].Value.err = MAPI_E_NOT_ENOUGH_MEMORY;
          continue;
        }
        void* bytes = nullptr;
        if (FAILED(MAPIAllocateMore(static_cast<ULONG>(key_.size()), root_, &bytes))) return E_OUTOFMEMORY;
        std::memcpy(bytes, key_.data(), key_.size());
        out[i].ulPropTag = tag;
        out[i].Value.bin = {static_cast<ULONG>(key_.size()), static_cast<LPBYTE>(bytes)};
        // The handed-out block is recorded so the test can check its bytes after the store is done
        // with them.
        handedOut.push_back(out[i].Value.bin);
      }
      *count = tags->cValues;
      *values = out;
      return MAPI_W_ERRORS_RETURNED;
    }
    HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {
      *error = nullptr;
      return MAPI_E_CALL_FAILED;
    }
    HRESULT SaveChanges(ULONG) override { return E_NOTIMPL; }
    HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return E_NOTIMPL; }
    HRESULT SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override { return E_NOTIMPL; }
    HRESULT DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return E_NOTIMPL; }

    std::vector<SBinary> handedOut;

   private:
    std::vector<BYTE> key_;
    bool keyTooLarge_;
    void* root_ = nullptr;
  };

  // The folder keeps a reference to its message for as long as the folder lives.
  _com_ptr_t<KeyMessage> message_;
};

// The key bytes of the values the message handed out are wiped once the
// store has its own copy, whether they came in the bulk read or alone.
TEST(PropertyStoreKeys, KeyBytesTheMessageHandedOutAreWipedOnceCopied) {
  // Both passes read the same 72-byte key, once in the bulk read and once alone.
  const std::vector<BYTE> key(72, 0x5A);
  for (const bool alone : {false, true}) {
    SCOPED_TRACE(alone ? "read alone" : "bulk read");
    _com_ptr_t<KeyMessageFolder> folder(new KeyMessageFolder(key, alone));
    PagerPropertyStore store;
    const BYTE entryId[] = {1};
    ASSERT_TRUE(store.Attach(folder, entryId, sizeof entryId, HandheldConfigTags()));
    std::vector<BYTE> held(key.size());
    std::uint32_t size = static_cast<std::uint32_t>(held.size());
    ASSERT_TRUE(store.GetBinary(kBinary, held.data(), &size));
    EXPECT_EQ(held, key);
    // Exactly one key block was handed out in each pass: with keyTooLarge_, the bulk read gave an
    // error rather than a block.
    ASSERT_EQ(folder->KeysHandedOut().size(), 1u);
    const SBinary& handedOut = folder->KeysHandedOut().front();
    // The block still exists because root_ was not freed, so its bytes show that the store zeroed
    // it after copying.
    EXPECT_EQ(std::vector<BYTE>(handedOut.lpb, handedOut.lpb + handedOut.cb), std::vector<BYTE>(key.size(), 0));
  }
}

TEST(PropertyStoreTags, ListsHoldTheirFixedTags) {
  const SPropTagArray* config = HandheldConfigTags();
  // The configuration list holds 102 tags and the statistics list 11; the checks pin the first, a
  // middle and the last tag.
  ASSERT_EQ(config->cValues, 102u);
  EXPECT_EQ(config->aulPropTag[0], 0x6001001Eu);
  EXPECT_EQ(config->aulPropTag[27], 0x601D001Fu);
  EXPECT_EQ(config->aulPropTag[101], 0x6098101Eu);
  // No tag of the list has the id of kNotListed.
  for (ULONG i = 0; i < config->cValues; ++i) EXPECT_NE(PROP_ID(config->aulPropTag[i]), 0x6096u);
  const SPropTagArray* stats = HandheldStatsTags();
  ASSERT_EQ(stats->cValues, 11u);
  EXPECT_EQ(stats->aulPropTag[0], 0x60010040u);
  EXPECT_EQ(stats->aulPropTag[10], 0x600B0003u);
}

}  // namespace
}  // namespace morvale::testing
