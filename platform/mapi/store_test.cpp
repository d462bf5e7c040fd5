/*
 * Runs Google Test cases against the MAPI message store opened through the session fixture.
 * StoreTest logs on in SetUp, opens the mailbox store and its root folder, and adds helpers that
 * create folders and messages, read entry identifiers and collect every row of a table. The tests
 * create, save, reopen and delete folders and messages, then check what later calls return:
 * property values and problem arrays, streams and seeks, concurrent saves, access rights,
 * restrictions, sorts and seeks on tables, creation times, and failures. Some tests go past the
 * MAPI calls: they put a trigger in the SQLite file behind the store, or use the testing hooks
 * that hold a call, shift the clock or make allocations fail. Each hook is reset or released
 * before the test goes on.
 */
#include <atomic>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/mapi/session_fixture_for_tests.h"

namespace morvale::testing {
namespace {

// Property tags of fixed type in the 0x6000 range; other tests reuse kConfig's identifier 0x6001
// with other types to see how a type mismatch is answered.
constexpr ULONG kConfig = PROP_TAG(PT_STRING8, 0x6001);
constexpr ULONG kCount = PROP_TAG(PT_LONG, 0x6006);
constexpr ULONG kBlob = PROP_TAG(PT_BINARY, 0x6002);

// Fixture whose tests each start logged on, with the mailbox store in store_ and its root folder
// in root_; the helpers below check each HRESULT with EXPECT so a test can go on after a refusal
// it expects.
class StoreTest : public MapiSessionTest {
 protected:
  void SetUp() override {
    MapiSessionTest::SetUp();
    // The ASSERT below ends the test in SetUp if the store cannot be opened, so no test body runs
    // with a null store_.
    session_ = BuildAndLogOn(kMailboxOrganisation);
    store_ = OpenStoreByName(session_, kMailboxName);
    ASSERT_TRUE(store_);
    root_ = Root(store_);
  }

  // Compares the result with expected instead of S_OK so tests can call it for refusals. The
  // folder pointer starts null, so a refused call that leaves it untouched yields an empty
  // wrapper. Passing false to _com_ptr_t takes over the reference the call handed out without
  // adding another.
  _com_ptr_t<IMAPIFolder> CreateFolder(IMAPIFolder* parent, const char* name, ULONG flags = 0,
                                       HRESULT expected = S_OK) {
    IMAPIFolder* folder = nullptr;
    EXPECT_EQ(parent->CreateFolder(FOLDER_GENERIC, const_cast<char*>(name), nullptr, nullptr, flags,
                                   &folder),
              expected);
    return _com_ptr_t<IMAPIFolder>(folder, false);
  }

  // The message exists only in this handle until SaveChanges succeeds; the wrapper takes over the
  // one reference as in CreateFolder.
  _com_ptr_t<IMessage> NewMessage(IMAPIFolder* folder) {
    IMessage* message = nullptr;
    EXPECT_EQ(folder->CreateMessage(nullptr, 0, &message), S_OK);
    return _com_ptr_t<IMessage>(message, false);
  }

  // Yields an empty string when PR_ENTRYID cannot be read, as for a message never saved, so
  // comparing with "" tells whether an object was saved.
  std::string EntryId(IMAPIProp* object) {
    auto id = Get(object, PR_ENTRYID);
    return id ? Bytes(id->Value.bin) : std::string();
  }

  _com_ptr_t<IMessage> OpenMessage(IMsgStore* store, const std::string& id, ULONG flags = MAPI_MODIFY) {
    return OpenObject<IMessage>(store, id, flags);
  }

  // Builds the SPropTagArray layout in one vector, a count followed by the tags: for {PR_ENTRYID}
  // the vector holds {1, PR_ENTRYID}. No restriction, no sort and no row limit (0) are passed.
  MapiRows AllRows(IMAPITable* table, std::vector<ULONG> columns) {
    std::vector<ULONG> list{static_cast<ULONG>(columns.size())};
    list.insert(list.end(), columns.begin(), columns.end());
    LPSRowSet rows = nullptr;
    EXPECT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(list.data()), nullptr, nullptr,
                             0, &rows),
              S_OK);
    return MapiRows(rows);
  }

  _com_ptr_t<IMAPISession> session_;
  _com_ptr_t<IMsgStore> store_;
  _com_ptr_t<IMAPIFolder> root_;
};

// The device object's way of finding its folder: the root's hierarchy
// table, one row at a time, by display name.
TEST_F(StoreTest, AFolderIsCreatedOnceAndFoundByNameInAnyCase) {
  // The three names differ only in case, so the next two calls meet this folder.
  auto made = CreateFolder(root_, "QuorrelHandheldInfo");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  // A name that differs only in case collides, so names are compared without regard to case.
  CreateFolder(root_, "quorrelhandheldinfo", 0, MAPI_E_COLLISION);
  // With OPEN_IF_EXISTS the same request hands back the existing folder, which the entry
  // identifiers confirm.
  auto again = CreateFolder(root_, "QUORRELHANDHELDINFO", OPEN_IF_EXISTS);
  EXPECT_EQ(EntryId(again), EntryId(made));
  CreateFolder(root_, "Other");

  IMAPITable* raw = nullptr;
  ASSERT_EQ(root_->GetHierarchyTable(0, &raw), S_OK);
  _com_ptr_t<IMAPITable> table(raw, false);
  // Rows are read one at a time from the start until QueryRows hands back an empty row set, which
  // marks the end.
  ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  SizedSPropTagArray(3, columns) = {3, {PR_ENTRYID, PR_DISPLAY_NAME_A, PR_OBJECT_TYPE}};
  ASSERT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  std::vector<std::string> names;
  for (;;) {
    LPSRowSet rows = nullptr;
    ASSERT_EQ(table->QueryRows(1, 0, &rows), S_OK);
    MapiRows owned(rows);
    if (rows->cRows == 0) break;
    const SPropValue* row = rows->aRow[0].lpProps;
    // Columns come back in SetColumns order: 0 is the entry identifier, 1 the name, 2 the object
    // type.
    EXPECT_EQ(row[2].Value.l, static_cast<LONG>(MAPI_FOLDER));
    names.push_back(row[1].Value.lpszA);
    if (names.back() == "QuorrelHandheldInfo") {
      ULONG type = 0;
      IUnknown* object = nullptr;
      // The entry identifier from the table row is enough to open the folder for writing.
      ASSERT_EQ(root_->OpenEntry(row[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(row[0].Value.bin.lpb),
                                 nullptr, MAPI_MODIFY, &type, &object),
                S_OK);
      EXPECT_EQ(type, MAPI_FOLDER);
      object->Release();
    }
  }
  // Only two rows: the collision and OPEN_IF_EXISTS added no folder, and the rows come in creation
  // order.
  EXPECT_EQ(names, (std::vector<std::string>{"QuorrelHandheldInfo", "Other"}));
}

// Reading back through a second handle opened by entry identifier shows the values came from the
// store and not from the first handle.
TEST_F(StoreTest, EveryTypeOfValueIsSavedAndReadBackThroughAnotherHandle) {
  auto folder = CreateFolder(root_, "Info");
  auto message = NewMessage(folder);
  // The PT_CLSID value holds only a pointer to this GUID, so guid, texts and longs must outlive
  // SetProps.
  GUID guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  LPSTR texts[] = {const_cast<char*>("one"), const_cast<char*>("two")};
  LONG longs[] = {1, -2, 3};
  const std::string blob("\0\1\2\3", 4);
  std::vector<SPropValue> values(12);
  values[0] = TextProp(PR_MESSAGE_CLASS_A, "ZEV.Quorrel.Handheld.Config");
  values[1] = LongProp(kCount, -42);
  values[2] = BinaryProp(kBlob, blob);
  values[3].ulPropTag = PROP_TAG(PT_BOOLEAN, 0x6010);
  values[3].Value.b = 7;  // any non-zero boolean is stored as 1
  values[4].ulPropTag = PROP_TAG(PT_SYSTIME, 0x6025);
  values[4].Value.ft = {0x89ABCDEF, 0x01D00000};
  values[5].ulPropTag = PROP_TAG(PT_DOUBLE, 0x6030);
  values[5].Value.dbl = 2.5;
  values[6].ulPropTag = PROP_TAG(PT_I8, 0x6031);
  values[6].Value.li.QuadPart = -5000000000LL;
  values[7].ulPropTag = PROP_TAG(PT_CLSID, 0x6032);
  values[7].Value.lpguid = &guid;
  values[8].ulPropTag = PROP_TAG(PT_MV_STRING8, 0x6095);
  values[8].Value.MVszA = {2, texts};
  values[9].ulPropTag = PROP_TAG(PT_MV_LONG, 0x6097);
  values[9].Value.MVl = {3, longs};
  values[10] = WideProp(PROP_TAG(PT_UNICODE, 0x6046), L"Zoë ☃");
  values[11].ulPropTag = PROP_TAG(PT_I2, 0x6033);
  values[11].Value.i = -3;
  LPSPropProblemArray problems = nullptr;
  ASSERT_EQ(message->SetProps(static_cast<ULONG>(values.size()), values.data(), &problems), S_OK);
  EXPECT_EQ(problems, nullptr);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

  auto reopened = OpenMessage(store_, EntryId(message));
  // The tag array keeps the order of values, count first, and the loop below checks that GetProps
  // answers in that order.
  std::vector<ULONG> tags{static_cast<ULONG>(values.size())};
  for (const SPropValue& v : values) tags.push_back(v.ulPropTag);
  ULONG count = 0;
  LPSPropValue read = nullptr;
  ASSERT_EQ(reopened->GetProps(reinterpret_cast<LPSPropTagArray>(tags.data()), 0, &count, &read), S_OK);
  MapiBuffer<SPropValue> owned(read);
  ASSERT_EQ(count, values.size());
  for (ULONG i = 0; i < count; ++i) EXPECT_EQ(read[i].ulPropTag, values[i].ulPropTag) << i;
  EXPECT_STREQ(read[0].Value.lpszA, "ZEV.Quorrel.Handheld.Config");
  EXPECT_EQ(read[1].Value.l, -42);
  EXPECT_EQ(Bytes(read[2].Value.bin), std::string("\0\1\2\3", 4));
  // Reading the whole long rather than the boolean checks that the stored 7 became exactly 1 with
  // no leftover bytes.
  EXPECT_EQ(read[3].Value.l, 1);  // the rest of the value field is zero
  EXPECT_EQ(read[4].Value.ft.dwLowDateTime, 0x89ABCDEFu);
  EXPECT_EQ(read[4].Value.ft.dwHighDateTime, 0x01D00000u);
  EXPECT_EQ(read[5].Value.dbl, 2.5);
  EXPECT_EQ(read[6].Value.li.QuadPart, -5000000000LL);
  // Compares the GUIDs themselves, not the pointers.
  EXPECT_TRUE(*read[7].Value.lpguid == guid);
  ASSERT_EQ(read[8].Value.MVszA.cValues, 2u);
  EXPECT_STREQ(read[8].Value.MVszA.lppszA[1], "two");
  ASSERT_EQ(read[9].Value.MVl.cValues, 3u);
  EXPECT_EQ(read[9].Value.MVl.lpl[1], -2);
  // Wide text with characters outside ASCII comes back unchanged.
  EXPECT_STREQ(read[10].Value.lpszW, L"Zoë ☃");
  EXPECT_EQ(read[11].Value.i, -3);
}

// A value whose count cannot be what its array holds is a problem of the
// call, named in the problem array; the call's other values are taken.
TEST_F(StoreTest, SetPropsRefusesAMultiValuedValueWhoseCountItsArrayCannotHold) {
  // Each array holds one element while the counts below claim many more.
  short shorts[] = {1};
  LONG longs[] = {1};
  BYTE byte = 1;
  SBinary bins[] = {{1, &byte}};
  SBinary bytesMissing[] = {{1, nullptr}};
  LPWSTR texts[] = {const_cast<wchar_t*>(L"one")};
  auto multi = [](ULONG type, ULONG count, void* array) { return MultiProp(type, 0x6090, count, array); };
  struct Case {
    const char* name;
    SPropValue value;
  };
  // For the shorts, 0x80000000 two-byte values make 2^32 bytes, one more than a 32-bit size can
  // hold.
  const Case cases[] = {
      {"the largest count", multi(PT_MV_LONG, 0xFFFFFFFFu, longs)},
      // Arrays of more than 4 GiB, the largest buffer of this interface.
      {"shorts one past 4 GiB", multi(PT_MV_I2, 0x80000000u, shorts)},
      {"binaries of 4 GiB", multi(PT_MV_BINARY, 0x10000000u, bins)},
      {"texts of 4 GiB", multi(PT_MV_UNICODE, 0x20000000u, texts)},
      {"a count without its array", multi(PT_MV_STRING8, 3, nullptr)},
      {"a binary without its bytes", multi(PT_MV_BINARY, 1, bytesMissing)},
  };
  auto message = NewMessage(root_);
  // Each round pairs the bad value at index 0 with a good one at index 1: the call still returns
  // S_OK, and only index 0 is reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SPropValue values[] = {c.value, LongProp(kCount, 7)};
    LPSPropProblemArray problems = nullptr;
    ASSERT_EQ(message->SetProps(2, values, &problems), S_OK);
    MapiBuffer<SPropProblemArray> owned(problems);
    ASSERT_NE(problems, nullptr);
    ASSERT_EQ(problems->cProblem, 1u);
    EXPECT_EQ(problems->aProblem[0].ulIndex, 0u);
    EXPECT_EQ(problems->aProblem[0].ulPropTag, c.value.ulPropTag);
    EXPECT_EQ(problems->aProblem[0].scode, MAPI_E_INVALID_PARAMETER);
  }
  // The last round's good value 7 is saved, and no type of identifier 0x6090 is stored;
  // PT_UNSPECIFIED asks for the identifier under any type.
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  HRESULT error = S_OK;
  EXPECT_EQ(Get(message, PROP_TAG(PT_UNSPECIFIED, 0x6090), &error), nullptr);
  EXPECT_EQ(error, MAPI_E_NOT_FOUND);
  auto count = Get(message, kCount);
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->Value.l, 7);
}

TEST_F(StoreTest, GetPropsMarksAbsentAndMismatchedValuesAndServesTextInBothWidths) {
  auto message = NewMessage(root_);
  // The text is stored narrow under identifier 0x6001.
  ASSERT_EQ(Set(message, TextProp(kConfig, "narrow text")), S_OK);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  // Asks for the stored text in its wide and unspecified forms, an absent kCount, a PT_LONG under
  // the text's identifier and the computed object type.
  SizedSPropTagArray(5, tags) = {5, {PROP_TAG(PT_UNICODE, 0x6001), PROP_TAG(PT_UNSPECIFIED, 0x6001),
                                     kCount, PROP_TAG(PT_LONG, 0x6001), PR_OBJECT_TYPE}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  // Any entry that comes back as an error turns the whole call into this warning, yet the values
  // are still handed out.
  ASSERT_EQ(message->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values),
            MAPI_W_ERRORS_RETURNED);
  MapiBuffer<SPropValue> owned(values);
  // Narrow stored text is converted when it is asked for as PT_UNICODE.
  EXPECT_STREQ(values[0].Value.lpszW, L"narrow text");
  EXPECT_EQ(values[1].ulPropTag, kConfig);  // unspecified: narrow without MAPI_UNICODE
  EXPECT_EQ(values[2].ulPropTag, PROP_TAG(PT_ERROR, 0x6006));
  EXPECT_EQ(values[2].Value.err, MAPI_E_NOT_FOUND);
  // A request for another type under the same identifier gets an error entry, not a conversion.
  EXPECT_EQ(values[3].ulPropTag, PROP_TAG(PT_ERROR, 0x6001));
  EXPECT_EQ(values[4].Value.l, static_cast<LONG>(MAPI_MESSAGE));

  ULONG all = 0;
  LPSPropValue every = nullptr;
  // A null tag list asks for every property; with MAPI_UNICODE the stored narrow text is listed as
  // PT_UNICODE, which the loop looks for.
  ASSERT_EQ(message->GetProps(nullptr, MAPI_UNICODE, &all, &every), S_OK);
  MapiBuffer<SPropValue> ownedEvery(every);
  bool sawWide = false;
  for (ULONG i = 0; i < all; ++i) sawWide |= every[i].ulPropTag == PROP_TAG(PT_UNICODE, 0x6001);
  EXPECT_TRUE(sawWide);
}

TEST_F(StoreTest, ANewMessageExistsFromItsFirstSaveAndComputedValuesStayTheStores) {
  auto folder = CreateFolder(root_, "Info");
  auto message = NewMessage(folder);
  HRESULT error = S_OK;
  // Before its first save the message has no entry identifier and its folder's contents table has
  // no row for it.
  EXPECT_EQ(Get(message, PR_ENTRYID, &error), nullptr);
  EXPECT_EQ(error, MAPI_E_NOT_FOUND);
  IMAPITable* raw = nullptr;
  ASSERT_EQ(folder->GetContentsTable(0, &raw), S_OK);
  _com_ptr_t<IMAPITable> contents(raw, false);
  EXPECT_EQ(AllRows(contents, {PR_ENTRYID})->cRows, 0u);

  const std::string x = "x";
  // Both tags are computed by the store; both are refused, and the checks look at the second
  // entry's index and code.
  SPropValue computed[2] = {BinaryProp(PR_ENTRYID, x), LongProp(PR_OBJECT_TYPE, 9)};
  LPSPropProblemArray problems = nullptr;
  ASSERT_EQ(message->SetProps(2, computed, &problems), S_OK);
  ASSERT_NE(problems, nullptr);
  ASSERT_EQ(problems->cProblem, 2u);
  EXPECT_EQ(problems->aProblem[1].ulIndex, 1u);
  EXPECT_EQ(problems->aProblem[1].scode, MAPI_E_COMPUTED);
  // The problem array is released here directly with MAPIFreeBuffer.
  MAPIFreeBuffer(problems);

  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  // The first save gives the message an identifier and a row, and the parent identifier is the
  // folder's own.
  EXPECT_FALSE(EntryId(message).empty());
  EXPECT_EQ(AllRows(contents, {PR_ENTRYID})->cRows, 1u);
  auto parent = Get(message, PR_PARENT_ENTRYID);
  EXPECT_EQ(Bytes(parent->Value.bin), EntryId(folder));
}

// A first save that fails after the message's row was written leaves the
// message unsaved: the message saved next is another one, and the retry
// makes the first under a number of its own without touching the second.
TEST_F(StoreTest, AMessageWhoseFirstSaveFailedIsSavedLaterUnderANumberOfItsOwn) {
  auto folder = CreateFolder(root_, "Info");
  sqlite3* file = nullptr;
  // Opens the SQLite file behind the store, Test.mapi in the profiles path, to add a trigger the
  // store cannot see.
  ASSERT_EQ(sqlite3_open((profiles_.path() + "/Test.mapi").c_str(), &file), SQLITE_OK);
  auto exec = [&](const std::string& sql) { return sqlite3_exec(file, sql.c_str(), nullptr, nullptr, nullptr); };
  // The trigger aborts an insert into props whose id is kConfig's identifier 0x6001, so a save
  // that carries kConfig fails while one carrying only kCount passes.
  ASSERT_EQ(exec("CREATE TRIGGER refuse BEFORE INSERT ON props WHEN NEW.id = " +
                 std::to_string(PROP_ID(kConfig)) + " BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            SQLITE_OK);
  auto first = NewMessage(folder);
  ASSERT_EQ(Set(first, TextProp(kConfig, "first")), S_OK);
  // The failed save reports MAPI_E_CALL_FAILED and leaves no entry identifier on the handle.
  EXPECT_EQ(first->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_CALL_FAILED);
  EXPECT_EQ(EntryId(first), "");
  auto second = NewMessage(folder);
  ASSERT_EQ(Set(second, LongProp(kCount, 2)), S_OK);
  // The second message is saved while the first is still unsaved after its failed attempt.
  ASSERT_EQ(second->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

  // With the trigger gone the retry can write kConfig.
  ASSERT_EQ(exec("DROP TRIGGER refuse"), SQLITE_OK);
  sqlite3_close(file);
  ASSERT_EQ(first->SaveChanges(KEEP_OPEN_READWRITE | FORCE_SAVE), S_OK);
  ASSERT_NE(EntryId(first), EntryId(second));
  auto savedFirst = OpenMessage(store_, EntryId(first), 0);
  auto savedSecond = OpenMessage(store_, EntryId(second), 0);
  EXPECT_STREQ(Get(savedFirst, kConfig)->Value.lpszA, "first");
  HRESULT error = S_OK;
  // The second message has its own kCount 2 and not the first's kConfig, so the retry wrote
  // nothing into it.
  EXPECT_EQ(Get(savedSecond, kConfig, &error), nullptr);
  EXPECT_EQ(error, MAPI_E_NOT_FOUND);
  EXPECT_EQ(Get(savedSecond, kCount)->Value.l, 2);
  IMAPITable* raw = nullptr;
  ASSERT_EQ(folder->GetContentsTable(0, &raw), S_OK);
  _com_ptr_t<IMAPITable> contents(raw, false);
  // Two rows: the failed attempt left no row of its own behind.
  EXPECT_EQ(AllRows(contents, {PR_ENTRYID})->cRows, 2u);
}

TEST_F(StoreTest, DeletedValuesAreGoneAfterTheSave) {
  auto message = NewMessage(root_);
  ASSERT_EQ(Set(message, LongProp(kCount, 5)), S_OK);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  SizedSPropTagArray(2, tags) = {2, {kCount, PR_ENTRYID}};
  LPSPropProblemArray problems = nullptr;
  // PR_ENTRYID cannot be deleted and is named as a problem, while kCount is taken.
  ASSERT_EQ(message->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), &problems), S_OK);
  ASSERT_NE(problems, nullptr);
  EXPECT_EQ(problems->aProblem[0].ulPropTag, PR_ENTRYID);
  MAPIFreeBuffer(problems);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  HRESULT error = S_OK;
  // Reading through a freshly opened handle shows that the delete reached the store with the save.
  EXPECT_EQ(Get(OpenMessage(store_, EntryId(message)), kCount, &error), nullptr);
  EXPECT_EQ(error, MAPI_E_NOT_FOUND);
}

// Values larger than the bulk read hands back come through a stream.
TEST_F(StoreTest, ALargeValueIsReadThroughAStream) {
  auto message = NewMessage(root_);
  // One byte more than kMapiLargeValueBytes, so the value is just past the largest one a bulk read
  // hands out.
  const std::string big(kMapiLargeValueBytes + 1, 'b');
  ASSERT_EQ(Set(message, BinaryProp(kBlob, big)), S_OK);
  std::wstring wideText(100, L'€');
  ASSERT_EQ(Set(message, WideProp(PROP_TAG(PT_UNICODE, 0x6046), wideText.c_str())), S_OK);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

  HRESULT error = S_OK;
  // The bulk read reports MAPI_E_NOT_ENOUGH_MEMORY for the value instead of returning it.
  EXPECT_EQ(Get(message, kBlob, &error), nullptr);
  EXPECT_EQ(error, MAPI_E_NOT_ENOUGH_MEMORY);

  IUnknown* object = nullptr;
  ASSERT_EQ(message->OpenProperty(kBlob, &IID_IStream, 0, 0, &object), S_OK);
  _com_ptr_t<IStream> stream(static_cast<IStream*>(object), false);
  LARGE_INTEGER move{};
  ULARGE_INTEGER end{};
  // A zero move from the end reports the size; the next seek returns to the start before reading.
  ASSERT_EQ(stream->Seek(move, STREAM_SEEK_END, &end), S_OK);
  EXPECT_EQ(end.QuadPart, big.size());
  ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
  std::string read(big.size(), '\0');
  ULONG got = 0;
  // Asks for ten bytes more than the value holds; Read stops at the end and reports the true
  // count.
  ASSERT_EQ(stream->Read(read.data(), static_cast<ULONG>(read.size() + 10), &got), S_OK);
  EXPECT_EQ(got, big.size());
  EXPECT_EQ(read, big);

  ASSERT_EQ(message->OpenProperty(PROP_TAG(PT_UNICODE, 0x6046), &IID_IStream, 0, 0, &object), S_OK);
  _com_ptr_t<IStream> wide(static_cast<IStream*>(object), false);
  std::wstring units(100, L'\0');
  // The wide stream counts bytes, so 100 units need 100 * sizeof(wchar_t) bytes.
  ASSERT_EQ(wide->Read(units.data(), 100 * sizeof(wchar_t), &got), S_OK);
  EXPECT_EQ(got, 100 * sizeof(wchar_t));
  EXPECT_EQ(units, wideText);

  // An absent property gives MAPI_E_NOT_FOUND, a stream asked for with MAPI_MODIFY gives
  // MAPI_E_NO_SUPPORT, and only IStream is offered.
  EXPECT_EQ(message->OpenProperty(kCount, &IID_IStream, 0, 0, &object), MAPI_E_NOT_FOUND);
  EXPECT_EQ(message->OpenProperty(kBlob, &IID_IStream, 0, MAPI_MODIFY, &object), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(message->OpenProperty(kBlob, &IID_IMessage, 0, 0, &object), MAPI_E_INTERFACE_NOT_SUPPORTED);
}

// A seek to a position before the start or past the largest one is
// refused and leaves the stream where it was; any other position, past
// the end too, is taken.
TEST_F(StoreTest, AStreamRefusesASeekOutsideItsPositionsAndStaysWhereItWas) {
  auto message = NewMessage(root_);
  // The ten-byte value "0123456789" is never saved; the stream is opened on the unsaved value.
  ASSERT_EQ(Set(message, BinaryProp(kBlob, "0123456789")), S_OK);
  IUnknown* object = nullptr;
  ASSERT_EQ(message->OpenProperty(kBlob, &IID_IStream, 0, 0, &object), S_OK);
  _com_ptr_t<IStream> stream(static_cast<IStream*>(object), false);

  constexpr LONGLONG kMax = std::numeric_limits<LONGLONG>::max();
  constexpr LONGLONG kMin = std::numeric_limits<LONGLONG>::min();
  struct Step {
    DWORD origin;
    LONGLONG move;
    HRESULT result;
    ULONGLONG position;  // after the step
  };
  // From position 4 in ten bytes: SET -1 and CUR -5 land at -1, CUR kMax overflows, END -11 lands
  // at -1, and END kMax overflows. END kMax-10 lands exactly on kMax and is taken although it is
  // past the end. From kMax, CUR 1 overflows and CUR -kMax lands on 0. END -3 lands on 7, and
  // STREAM_SEEK_END + 1 is no origin.
  const Step steps[] = {
      {STREAM_SEEK_SET, 4, S_OK, 4},
      {STREAM_SEEK_SET, -1, STG_E_INVALIDFUNCTION, 4},
      {STREAM_SEEK_CUR, -5, STG_E_INVALIDFUNCTION, 4},
      {STREAM_SEEK_CUR, kMax, STG_E_INVALIDFUNCTION, 4},
      {STREAM_SEEK_CUR, kMin, STG_E_INVALIDFUNCTION, 4},
      {STREAM_SEEK_END, -11, STG_E_INVALIDFUNCTION, 4},
      {STREAM_SEEK_END, kMax, STG_E_INVALIDFUNCTION, 4},
      {STREAM_SEEK_END, kMin, STG_E_INVALIDFUNCTION, 4},
      {STREAM_SEEK_END, kMax - 10, S_OK, static_cast<ULONGLONG>(kMax)},
      {STREAM_SEEK_CUR, 1, STG_E_INVALIDFUNCTION, static_cast<ULONGLONG>(kMax)},
      {STREAM_SEEK_CUR, kMax, STG_E_INVALIDFUNCTION, static_cast<ULONGLONG>(kMax)},
      {STREAM_SEEK_CUR, kMin, STG_E_INVALIDFUNCTION, static_cast<ULONGLONG>(kMax)},
      {STREAM_SEEK_CUR, -kMax, S_OK, 0},
      {STREAM_SEEK_END, -3, S_OK, 7},
      {STREAM_SEEK_END + 1, 0, STG_E_INVALIDFUNCTION, 7},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "origin " << step.origin << ", move " << step.move);
    LARGE_INTEGER move{};
    move.QuadPart = step.move;
    ULARGE_INTEGER reported{};
    // The reported position is checked only on success; the zero seek after it checks where the
    // stream stands after every step.
    EXPECT_EQ(stream->Seek(move, step.origin, &reported), step.result);
    if (step.result == S_OK) {
      EXPECT_EQ(reported.QuadPart, step.position);
    }
    LARGE_INTEGER none{};
    ULARGE_INTEGER now{};
    ASSERT_EQ(stream->Seek(none, STREAM_SEEK_CUR, &now), S_OK);
    EXPECT_EQ(now.QuadPart, step.position);
  }
  // From position 7, an eight-byte read gets only the last three bytes.
  char read[8] = {};
  ULONG got = 0;
  ASSERT_EQ(stream->Read(read, sizeof read, &got), S_OK);
  EXPECT_EQ(std::string(read, got), "789");
}

// Two handles on one message: the second to save learns that the first
// saved, and a forced save writes only its own changes.
TEST_F(StoreTest, ASaveAfterAnotherHandleSavedFailsUnlessForcedAndLosesNothing) {
  auto created = NewMessage(root_);
  // Saved once so both handles below open the same stored message.
  ASSERT_EQ(created->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  const std::string id = EntryId(created);
  auto first = OpenMessage(store_, id);
  auto second = OpenMessage(store_, id);

  ASSERT_EQ(Set(first, LongProp(kCount, 1)), S_OK);
  ASSERT_EQ(first->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  ASSERT_EQ(Set(second, TextProp(kConfig, "second")), S_OK);
  // The second handle opened before the first saved, so its save is refused and writes nothing.
  EXPECT_EQ(second->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_OBJECT_CHANGED);
  HRESULT error = S_OK;
  EXPECT_EQ(Get(OpenMessage(store_, id, 0), kConfig, &error), nullptr);  // nothing was written
  // The handle that saved still reads the value it saved.
  EXPECT_EQ(Get(first, kCount)->Value.l, 1);  // the handle reads what is saved now

  // The forced save writes the second handle's kConfig and keeps the first handle's kCount 1.
  ASSERT_EQ(second->SaveChanges(KEEP_OPEN_READWRITE | FORCE_SAVE), S_OK);
  auto fresh = OpenMessage(store_, id, 0);
  EXPECT_EQ(Get(fresh, kCount)->Value.l, 1);
  EXPECT_STREQ(Get(fresh, kConfig)->Value.lpszA, "second");

  // A handle that saved keeps saving; the one that did not must reopen.
  ASSERT_EQ(Set(second, LongProp(kCount, 2)), S_OK);
  EXPECT_EQ(second->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  EXPECT_EQ(first->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_OBJECT_CHANGED);
  // Without KEEP_OPEN_READWRITE the handle is done writing.
  ASSERT_EQ(second->SaveChanges(0), S_OK);
  // After SaveChanges(0) the handle refuses further changes.
  EXPECT_EQ(Set(second, LongProp(kCount, 3)), MAPI_E_NO_ACCESS);
}

TEST_F(StoreTest, AReadOnlyStoreOrHandleRefusesChanges) {
  auto message = NewMessage(root_);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  const std::string id = EntryId(message);
  // The store opened this way refuses an OpenEntry with MAPI_MODIFY.
  auto readOnly = OpenStoreByName(session_, kMailboxName, 0);
  ULONG type = 0;
  IUnknown* object = nullptr;
  EXPECT_EQ(readOnly->OpenEntry(static_cast<ULONG>(id.size()),
                                reinterpret_cast<LPENTRYID>(const_cast<char*>(id.data())), nullptr,
                                MAPI_MODIFY, &type, &object),
            MAPI_E_NO_ACCESS);
  // MAPI_BEST_ACCESS opens the message on the read-only store, but the handle refuses changes and
  // saves.
  auto viewed = OpenMessage(readOnly, id, MAPI_BEST_ACCESS);
  EXPECT_EQ(Set(viewed, LongProp(kCount, 1)), MAPI_E_NO_ACCESS);
  EXPECT_EQ(viewed->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_NO_ACCESS);
  // A message opened with no flags on the writable store refuses changes as well.
  auto plain = OpenMessage(store_, id, 0);
  EXPECT_EQ(Set(plain, LongProp(kCount, 1)), MAPI_E_NO_ACCESS);
  EXPECT_EQ(Set(store_, LongProp(kCount, 1)), MAPI_E_NO_ACCESS);  // store properties are fixed
}

TEST_F(StoreTest, DeletingAFolderTakesItsContentsOnlyWhenAsked) {
  auto folder = CreateFolder(root_, "QuorrelHandheldInfo");
  auto below = CreateFolder(folder, "Below");
  auto message = NewMessage(below);
  // The folder holds the subfolder Below, which holds one saved message, so deletion has two
  // levels to refuse.
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  const std::string id = EntryId(folder);
  auto remove = [&](ULONG flags) {
    return root_->DeleteFolder(static_cast<ULONG>(id.size()),
                               reinterpret_cast<LPENTRYID>(const_cast<char*>(id.data())), 0, nullptr,
                               flags);
  };
  // Without flags the subfolder blocks the delete; with DEL_FOLDERS alone the message below blocks
  // it.
  EXPECT_EQ(remove(0), MAPI_E_HAS_FOLDERS);
  EXPECT_EQ(remove(DEL_FOLDERS), MAPI_E_HAS_MESSAGES);
  const std::string belowId = EntryId(below);
  // Below is a grandchild of the root, so the root does not find it even with both flags.
  EXPECT_EQ(root_->DeleteFolder(static_cast<ULONG>(belowId.size()),
                                reinterpret_cast<LPENTRYID>(const_cast<char*>(belowId.data())), 0,
                                nullptr, DEL_FOLDERS | DEL_MESSAGES),
            MAPI_E_NOT_FOUND);  // not a folder of the root
  EXPECT_EQ(remove(DEL_FOLDERS | DEL_MESSAGES), S_OK);
  // The folder is gone, so a second delete finds nothing.
  EXPECT_EQ(remove(DEL_FOLDERS | DEL_MESSAGES), MAPI_E_NOT_FOUND);

  HRESULT error = S_OK;
  // The open message handle survives, but reads report MAPI_E_OBJECT_DELETED; a change is taken in
  // memory, and the save is refused.
  EXPECT_EQ(Get(message, kCount, &error), nullptr);
  EXPECT_EQ(error, MAPI_E_OBJECT_DELETED);
  ASSERT_EQ(Set(message, LongProp(kCount, 1)), S_OK);
  EXPECT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_OBJECT_DELETED);
  auto orphan = NewMessage(below);
  EXPECT_EQ(orphan->SaveChanges(0), MAPI_E_OBJECT_DELETED);
  // Nor is a folder made in it, which would hang below nothing.
  for (const ULONG flags : {0u, static_cast<ULONG>(OPEN_IF_EXISTS)}) {
    SCOPED_TRACE(flags);
    EXPECT_FALSE(CreateFolder(below, "Orphan", flags, MAPI_E_OBJECT_DELETED));
  }
  // A folder of the same name gets a new entry identifier.
  auto recreated = CreateFolder(root_, "QuorrelHandheldInfo");
  EXPECT_NE(EntryId(recreated), id);
}

TEST_F(StoreTest, ContentsTablesRestrictSortAndSeek) {
  auto folder = CreateFolder(root_, "Info");
  const char* classes[] = {"ZEV.Quorrel.Handheld.Stats", "ZEV.Quorrel.Handheld.Config", "IPM.Note"};
  // The three messages get kCount 10, 20 and 30 in class order; the fourth gets neither value.
  for (int i = 0; i < 3; ++i) {
    auto message = NewMessage(folder);
    SPropValue values[2] = {TextProp(PR_MESSAGE_CLASS_A, classes[i]), LongProp(kCount, 10 * (i + 1))};
    ASSERT_EQ(message->SetProps(2, values, nullptr), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  auto extra = NewMessage(folder);  // no class, no count
  ASSERT_EQ(extra->SaveChanges(0), S_OK);
  IMAPITable* raw = nullptr;
  ASSERT_EQ(folder->GetContentsTable(0, &raw), S_OK);
  _com_ptr_t<IMAPITable> table(raw, false);

  // HrQueryAllRows puts the restriction and sort on the table, so both are cleared after each
  // query; a message with no class shows as "-".
  auto classesOf = [&](LPSRestriction restriction, LPSSortOrderSet sort) {
    SizedSPropTagArray(1, columns) = {1, {PR_MESSAGE_CLASS_A}};
    LPSRowSet rows = nullptr;
    EXPECT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), restriction, sort, 0, &rows),
              S_OK);
    MapiRows owned(rows);
    std::vector<std::string> out;
    for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) {
      const SPropValue& v = rows->aRow[i].lpProps[0];
      out.push_back(PROP_TYPE(v.ulPropTag) == PT_ERROR ? "-" : v.Value.lpszA);
    }
    EXPECT_EQ(table->Restrict(nullptr, 0), S_OK);
    EXPECT_EQ(table->SortTable(nullptr, 0), S_OK);
    return out;
  };

  // The lower-case value matches the stored class, so text comparison ignores case.
  SPropValue config = TextProp(PR_MESSAGE_CLASS_A, "zev.quorrel.handheld.config");
  SRestriction byClass{};
  byClass.rt = RES_PROPERTY;
  byClass.res.resProperty = {RELOP_EQ, PR_MESSAGE_CLASS_A, &config};
  EXPECT_EQ(classesOf(&byClass, nullptr), (std::vector<std::string>{"ZEV.Quorrel.Handheld.Config"}));

  SPropValue twenty = LongProp(kCount, 20);
  SRestriction parts[2] = {};
  parts[0].rt = RES_EXIST;
  parts[0].res.resExist.ulPropTag = kCount;
  parts[1].rt = RES_PROPERTY;
  parts[1].res.resProperty = {RELOP_GE, kCount, &twenty};
  SRestriction both{};
  both.rt = RES_AND;
  both.res.resAnd = {2, parts};
  // kCount exists and is at least 20 for Config (20) and IPM.Note (30) only.
  EXPECT_EQ(classesOf(&both, nullptr),
            (std::vector<std::string>{"ZEV.Quorrel.Handheld.Config", "IPM.Note"}));
  // The copy shares the parts array, so changing parts[0] also changes the OR: every saved message
  // has an entry identifier, so all four match.
  SRestriction either = both;
  either.rt = RES_OR;
  parts[0].res.resExist.ulPropTag = PR_ENTRYID;
  EXPECT_EQ(classesOf(&either, nullptr).size(), 4u);
  SRestriction negation{};
  negation.rt = RES_NOT;
  negation.res.resNot.lpRes = &byClass;
  // The negation of byClass leaves three of the four messages.
  EXPECT_EQ(classesOf(&negation, nullptr).size(), 3u);

  // Descending by count gives 30, 20, 10, then the message without kCount.
  SizedSSortOrderSet(1, byCountDown) = {1, 0, 0, {{kCount, TABLE_SORT_DESCEND}}};
  EXPECT_EQ(classesOf(nullptr, reinterpret_cast<LPSSortOrderSet>(&byCountDown)),
            (std::vector<std::string>{"IPM.Note", "ZEV.Quorrel.Handheld.Config",
                                      "ZEV.Quorrel.Handheld.Stats", "-"}));

  // Kinds this library does not evaluate, and ANR outside the address book.
  SRestriction content{};
  content.rt = 3;  // a content restriction
  // The refused restrictions leave the table unrestricted, so the seeks below see all four rows.
  EXPECT_EQ(table->Restrict(&content, 0), MAPI_E_TOO_COMPLEX);
  SPropValue name = TextProp(PR_ANR, "x");
  SRestriction anr{};
  anr.rt = RES_PROPERTY;
  anr.res.resProperty = {RELOP_EQ, PR_ANR, &name};
  EXPECT_EQ(table->Restrict(&anr, 0), MAPI_E_TOO_COMPLEX);

  LONG sought = 0;
  // END -1 lands on the last row, index 3; moving five from there passes only one row before the
  // end.
  ASSERT_EQ(table->SeekRow(BOOKMARK_END, -1, &sought), S_OK);
  EXPECT_EQ(sought, -1);
  ASSERT_EQ(table->SeekRow(BOOKMARK_CURRENT, 5, &sought), S_OK);
  EXPECT_EQ(sought, 1);  // only one row was left to pass
  // From row 2, ten rows asked for with TBL_NOADVANCE give the two left and leave the cursor in
  // place; the next read then still gets a row.
  ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 2, &sought), S_OK);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(table->QueryRows(10, TBL_NOADVANCE, &rows), S_OK);
  EXPECT_EQ(rows->cRows, 2u);
  FreeProws(rows);
  ASSERT_EQ(table->QueryRows(1, 0, &rows), S_OK);
  EXPECT_EQ(rows->cRows, 1u);
  FreeProws(rows);
  // Bookmark 7 is unknown, a negative row count is not supported, and a limit of 3 rows on four
  // gives MAPI_E_TABLE_TOO_BIG with rows left null.
  EXPECT_EQ(table->SeekRow(7, 0, nullptr), MAPI_E_INVALID_BOOKMARK);
  EXPECT_EQ(table->QueryRows(-1, 0, &rows), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(HrQueryAllRows(table, nullptr, nullptr, nullptr, 3, &rows), MAPI_E_TABLE_TOO_BIG);
  EXPECT_EQ(rows, nullptr);
}

// A restriction that cannot be what it says is refused, and the table
// keeps the restriction it had.
TEST_F(StoreTest, RestrictRefusesACountItsArrayCannotHoldAndKeepsTheRestrictionItHad) {
  auto folder = CreateFolder(root_, "Info");
  // Two messages with kCount 1 and 2; the kept restriction selects the second.
  for (LONG count : {1, 2}) {
    auto message = NewMessage(folder);
    ASSERT_EQ(Set(message, LongProp(kCount, count)), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  IMAPITable* raw = nullptr;
  ASSERT_EQ(folder->GetContentsTable(0, &raw), S_OK);
  _com_ptr_t<IMAPITable> table(raw, false);
  SPropValue two = LongProp(kCount, 2);
  SRestriction kept{};
  kept.rt = RES_PROPERTY;
  kept.res.resProperty = {RELOP_EQ, kCount, &two};
  ASSERT_EQ(table->Restrict(&kept, 0), S_OK);

  SRestriction child = kept;
  // Sets resAnd for both kinds: SAndRestriction and SOrRestriction share the layout of a count and
  // a pointer to the children.
  auto list = [](ULONG kind, ULONG count, SRestriction* children) {
    SRestriction restriction{};
    restriction.rt = kind;
    restriction.res.resAnd = {count, children};
    return restriction;
  };
  // One element while the count claims 0xFFFFFFFF longs.
  LONG longs[] = {2};
  SPropValue many{};
  many.ulPropTag = PROP_TAG(PT_MV_LONG, PROP_ID(kCount));
  many.Value.MVl = {0xFFFFFFFFu, longs};
  SRestriction manyValues{};
  manyValues.rt = RES_PROPERTY;
  manyValues.res.resProperty = {RELOP_EQ, many.ulPropTag, &many};
  struct Case {
    const char* name;
    SRestriction restriction;
  };
  const Case cases[] = {
      {"an AND of the largest count", list(RES_AND, 0xFFFFFFFFu, &child)},
      {"an OR of the largest count", list(RES_OR, 0xFFFFFFFFu, &child)},
      {"an AND whose count has no array", list(RES_AND, 2, nullptr)},
      {"a value of the largest count", manyValues},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table->Restrict(const_cast<SRestriction*>(&c.restriction), 0), MAPI_E_INVALID_PARAMETER);
  }
  // No restriction is passed to this query, so the single row with 2 shows the earlier restriction
  // still in force.
  SizedSPropTagArray(1, columns) = {1, {kCount}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows),
            S_OK);
  MapiRows owned(rows);
  ASSERT_EQ(rows->cRows, 1u);
  EXPECT_EQ(rows->aRow[0].lpProps[0].Value.l, 2);
}

// HrQueryAllRows hands out the rows of one state of the table: a message
// another session saves while it runs, sorting before rows it read
// already, neither shows a row twice nor comes among them.
TEST_F(StoreTest, AllRowsOfATableComeFromOneStateOfIt) {
  // Two messages named b and d, saved before the table is opened.
  for (const char* name : {"b", "d"}) {
    auto message = NewMessage(root_);
    ASSERT_EQ(Set(message, TextProp(PR_DISPLAY_NAME_A, name)), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  IMAPITable* raw = nullptr;
  ASSERT_EQ(root_->GetContentsTable(0, &raw), S_OK);
  _com_ptr_t<IMAPITable> table(raw, false);
  // A second session on the same mailbox, which can save while the reader is held.
  auto other = LogOn("Test");
  auto otherStore = OpenStoreByName(other, kMailboxName);
  ASSERT_TRUE(otherStore);
  auto otherRoot = Root(otherStore);

  // A second read of the table, if there is one, waits until the other
  // session saved.
  constexpr char kQueryRows[] = "IMAPITable::QueryRows";
  // Arms the hold on QueryRows before the reader starts, so the reader cannot get past the held
  // call early.
  HoldMapiCallForTesting(kQueryRows, 1);
  SizedSPropTagArray(1, columns) = {1, {PR_DISPLAY_NAME_A}};
  SizedSSortOrderSet(1, byName) = {1, 0, 0, {{PR_DISPLAY_NAME_A, TABLE_SORT_ASCEND}}};
  LPSRowSet rows = nullptr;
  HRESULT hr = E_FAIL;
  std::atomic<bool> finished{false};
  // The read runs on its own thread so this thread can save while the read is held.
  std::thread reader([&] {
    hr = HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr,
                        reinterpret_cast<LPSSortOrderSet>(&byName), 0, &rows);
    finished.store(true);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool held = false;
  // Polls in 10 ms steps until the call is held, the reader finishes in one read, or 20 seconds
  // pass.
  while (!held && !finished.load() && std::chrono::steady_clock::now() < deadline) {
    held = WaitForHeldMapiCallForTesting(kQueryRows, std::chrono::milliseconds(10));
  }
  // Only when the reader is held part-way does the other session save "a", which sorts before b
  // and d.
  if (held) {
    auto added = NewMessage(otherRoot);
    EXPECT_EQ(Set(added, TextProp(PR_DISPLAY_NAME_A, "a")), S_OK);
    EXPECT_EQ(added->SaveChanges(0), S_OK);
  }
  // Released on every path so the reader can finish; the join comes before hr and rows are read.
  ReleaseMapiCallForTesting(kQueryRows);
  reader.join();
  ASSERT_EQ(hr, S_OK);
  MapiRows owned(rows);
  std::vector<std::string> names;
  for (ULONG i = 0; i < rows->cRows; ++i) names.push_back(rows->aRow[i].lpProps[0].Value.lpszA);
  // "a" is absent, so every row comes from the table as it was when the read started.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "d"}));
}

// The device object reads its two messages sorted by creation time.
TEST_F(StoreTest, MessagesSortByCreationTime) {
  auto folder = CreateFolder(root_, "Info");
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto message = NewMessage(folder);
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    // Entry identifiers are kept in save order for the comparison below.
    ids.push_back(EntryId(message));
  }
  IMAPITable* raw = nullptr;
  ASSERT_EQ(folder->GetContentsTable(0, &raw), S_OK);
  _com_ptr_t<IMAPITable> table(raw, false);
  SizedSPropTagArray(3, columns) = {3, {PR_ENTRYID, PR_MESSAGE_CLASS_A, PR_CREATION_TIME}};
  SizedSSortOrderSet(1, byTime) = {1, 0, 0, {{PR_CREATION_TIME, TABLE_SORT_ASCEND}}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr,
                           reinterpret_cast<LPSSortOrderSet>(&byTime), 0, &rows),
            S_OK);
  MapiRows owned(rows);
  ASSERT_EQ(rows->cRows, 3u);
  // Sorted by creation time the rows come in save order, and the time column holds a value, not an
  // error.
  for (ULONG i = 0; i < 3; ++i) {
    EXPECT_EQ(Bytes(rows->aRow[i].lpProps[0].Value.bin), ids[i]);
    EXPECT_EQ(rows->aRow[i].lpProps[2].ulPropTag, PR_CREATION_TIME);
  }
}

// A sort column whose property some messages hold with another type (a
// caller may save any type under an identifier) sorts those messages as
// if they lacked it, and still orders the others by their values.
TEST_F(StoreTest, SortingOrdersValuesOfTheSortTypeAndPutsOtherTypesWithTheMissing) {
  auto folder = CreateFolder(root_, "Info");
  constexpr ULONG kKey = PROP_TAG(PT_STRING8, 0x6010);
  struct Case {
    const char* label;
    SPropValue key;
  };
  // "number" stores kKey's identifier as PT_LONG 5, and "none" lacks the identifier; each message
  // is labelled through its class.
  const Case cases[] = {
      {"text b", TextProp(kKey, "b")},
      {"number", LongProp(CHANGE_PROP_TYPE(kKey, PT_LONG), 5)},
      {"text a", TextProp(kKey, "a")},
      {"text c", TextProp(kKey, "c")},
      {"none", LongProp(kCount, 1)},
  };
  for (const Case& c : cases) {
    auto message = NewMessage(folder);
    SPropValue values[2] = {TextProp(PR_MESSAGE_CLASS_A, c.label), c.key};
    ASSERT_EQ(message->SetProps(2, values, nullptr), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  IMAPITable* raw = nullptr;
  ASSERT_EQ(folder->GetContentsTable(0, &raw), S_OK);
  _com_ptr_t<IMAPITable> table(raw, false);
  // A column of no type takes every value, ordered by type first.
  const struct {
    ULONG tag;
    ULONG order;
    std::vector<std::string> expected;
  } sorts[] = {
      {kKey, TABLE_SORT_ASCEND, {"number", "none", "text a", "text b", "text c"}},
      {kKey, TABLE_SORT_DESCEND, {"text c", "text b", "text a", "number", "none"}},
      {CHANGE_PROP_TYPE(kKey, PT_UNSPECIFIED), TABLE_SORT_ASCEND,
       {"none", "number", "text a", "text b", "text c"}},
  };
  for (const auto& sort : sorts) {
    SizedSPropTagArray(1, columns) = {1, {PR_MESSAGE_CLASS_A}};
    SizedSSortOrderSet(1, byKey) = {1, 0, 0, {{sort.tag, sort.order}}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr,
                             reinterpret_cast<LPSSortOrderSet>(&byKey), 0, &rows),
              S_OK);
    MapiRows owned(rows);
    std::vector<std::string> labels;
    for (ULONG i = 0; i < rows->cRows; ++i) labels.push_back(rows->aRow[i].lpProps[0].Value.lpszA);
    EXPECT_EQ(labels, sort.expected) << std::hex << "tag " << sort.tag << " order " << sort.order;
  }
}

// A floating-point value that is no number equals no number and sorts after
// every number, in a restriction and in a sort alike, for either width.
TEST_F(StoreTest, AValueThatIsNoNumberEqualsNoNumberAndSortsAfterEveryNumber) {
  // The same checks run for both widths, each in its own folder.
  for (const ULONG type : {PT_DOUBLE, PT_R4}) {
    SCOPED_TRACE(type);
    auto folder = CreateFolder(root_, type == PT_DOUBLE ? "Doubles" : "Floats");
    const ULONG kValue = PROP_TAG(type, 0x6011);
    auto valueProp = [&](double number) {
      SPropValue value{};
      value.ulPropTag = kValue;
      if (type == PT_DOUBLE) {
        value.Value.dbl = number;
      } else {
        value.Value.flt = static_cast<float>(number);
      }
      return value;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
      const char* label;
      double number;
    } messages[] = {{"two", 2}, {"none", nan}, {"one", 1}, {"three", 3}};
    for (const auto& m : messages) {
      auto message = NewMessage(folder);
      SPropValue values[2] = {TextProp(PR_MESSAGE_CLASS_A, m.label), valueProp(m.number)};
      ASSERT_EQ(message->SetProps(2, values, nullptr), S_OK);
      ASSERT_EQ(message->SaveChanges(0), S_OK);
    }
    IMAPITable* raw = nullptr;
    ASSERT_EQ(folder->GetContentsTable(0, &raw), S_OK);
    _com_ptr_t<IMAPITable> table(raw, false);
    auto labels = [&](LPSRestriction restriction, LPSSortOrderSet sort) {
      SizedSPropTagArray(1, columns) = {1, {PR_MESSAGE_CLASS_A}};
      LPSRowSet rows = nullptr;
      EXPECT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), restriction, sort,
                               0, &rows),
                S_OK);
      MapiRows owned(rows);
      std::vector<std::string> out;
      for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) {
        out.push_back(rows->aRow[i].lpProps[0].Value.lpszA);
      }
      EXPECT_EQ(table->Restrict(nullptr, 0), S_OK);
      EXPECT_EQ(table->SortTable(nullptr, 0), S_OK);
      return out;
    };
    // NE 2 takes the NaN message with the other numbers, and LE 2 gives two and one in save order.
    // EQ NaN matches only NaN, and LT NaN takes every number, since NaN sorts after all of them.
    const struct {
      ULONG relop;
      double number;
      std::vector<std::string> expected;
    } restrictions[] = {
        {RELOP_EQ, 2, {"two"}},
        {RELOP_NE, 2, {"none", "one", "three"}},
        {RELOP_LE, 2, {"two", "one"}},
        {RELOP_EQ, nan, {"none"}},
        {RELOP_LT, nan, {"two", "one", "three"}},
    };
    for (const auto& r : restrictions) {
      SPropValue number = valueProp(r.number);
      SRestriction restriction{};
      restriction.rt = RES_PROPERTY;
      restriction.res.resProperty = {r.relop, kValue, &number};
      EXPECT_EQ(labels(&restriction, nullptr), r.expected) << "relop " << r.relop << " " << r.number;
    }
    // Ascending, the NaN message comes after the three numbers.
    SizedSSortOrderSet(1, up) = {1, 0, 0, {{kValue, TABLE_SORT_ASCEND}}};
    EXPECT_EQ(labels(nullptr, reinterpret_cast<LPSSortOrderSet>(&up)),
              (std::vector<std::string>{"one", "two", "three", "none"}));
  }
}

// A message's creation time is later than every message of its folder saved
// before it, whenever it was created and whatever the clock does.
TEST_F(StoreTest, CreationTimesFollowTheOrderOfFirstSaves) {
  auto folder = CreateFolder(root_, "Info");
  auto early = NewMessage(folder);
  auto late = NewMessage(folder);
  // late is saved before early although created after it.
  ASSERT_EQ(late->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  ASSERT_EQ(early->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  // With the clock a day back, yesterday's save still gets a time later than early's.
  ShiftMapiClockForTesting(-86400);
  auto yesterday = NewMessage(folder);
  ASSERT_EQ(yesterday->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  // The shift is set back to 0 after each use.
  ShiftMapiClockForTesting(0);
  ShiftMapiClockForTesting(-2 * 86400);
  // This message is saved two days back in the root; its time is earlier than late's, so a
  // folder's order does not push it after the Info folder's messages.
  auto elsewhere = NewMessage(root_);  // another folder's order is its own
  ASSERT_EQ(elsewhere->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  ShiftMapiClockForTesting(0);

  // Joins the two FILETIME halves into one 64-bit count for comparison.
  auto time = [&](IMessage* message) {
    auto value = Get(message, PR_CREATION_TIME);
    return (static_cast<std::uint64_t>(value->Value.ft.dwHighDateTime) << 32) | value->Value.ft.dwLowDateTime;
  };
  EXPECT_LT(time(late), time(early));
  EXPECT_LT(time(early), time(yesterday));
  EXPECT_LT(time(elsewhere), time(late));
  IMAPITable* raw = nullptr;
  ASSERT_EQ(folder->GetContentsTable(0, &raw), S_OK);
  _com_ptr_t<IMAPITable> table(raw, false);
  SizedSSortOrderSet(1, byTime) = {1, 0, 0, {{PR_CREATION_TIME, TABLE_SORT_ASCEND}}};
  SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr,
                           reinterpret_cast<LPSSortOrderSet>(&byTime), 0, &rows),
            S_OK);
  MapiRows owned(rows);
  // The table sorted by creation time gives the save order, not the creation order.
  ASSERT_EQ(rows->cRows, 3u);
  EXPECT_EQ(Bytes(rows->aRow[0].lpProps[0].Value.bin), EntryId(late));
  EXPECT_EQ(Bytes(rows->aRow[1].lpProps[0].Value.bin), EntryId(early));
  EXPECT_EQ(Bytes(rows->aRow[2].lpProps[0].Value.bin), EntryId(yesterday));
}

TEST_F(StoreTest, DeleteMessagesTakesOnlyTheListedMessagesOfTheFolder) {
  // Positions 0 to 2 in ids are the folder's messages, 3 is the root's message, and 4 is the
  // folder itself.
  auto folder = CreateFolder(root_, "Info");
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto message = NewMessage(folder);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
    ids.push_back(EntryId(message));
  }
  auto outside = NewMessage(root_);
  ASSERT_EQ(outside->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  ids.push_back(EntryId(outside));
  ids.push_back(EntryId(folder));
  // Each SBinary points into a string in ids, which outlives the call.
  auto remove = [&](IMAPIFolder* from, std::vector<int> which, ULONG flags = 0) {
    std::vector<SBinary> list;
    for (int i : which) {
      list.push_back({static_cast<ULONG>(ids[i].size()), reinterpret_cast<BYTE*>(ids[i].data())});
    }
    ENTRYLIST entries{static_cast<ULONG>(list.size()), list.data()};
    return from->DeleteMessages(&entries, 0, nullptr, flags);
  };
  IMAPITable* raw = nullptr;
  ASSERT_EQ(folder->GetContentsTable(0, &raw), S_OK);
  _com_ptr_t<IMAPITable> contents(raw, false);

  // The root's message and the folder itself are not messages of the
  // folder: they are passed over, and the others go.
  EXPECT_EQ(remove(folder, {0, 3, 2, 4}), MAPI_W_PARTIAL_COMPLETION);
  // Only message 1 remains in the folder.
  MapiRows left = AllRows(contents, {PR_ENTRYID});
  ASSERT_EQ(left->cRows, 1u);
  EXPECT_EQ(Bytes(left->aRow[0].lpProps[0].Value.bin), ids[1]);
  HRESULT error = S_OK;
  // MAPI_E_NOT_FOUND rather than MAPI_E_OBJECT_DELETED shows the root's message is still stored.
  EXPECT_EQ(Get(outside, kCount, &error), nullptr);
  EXPECT_EQ(error, MAPI_E_NOT_FOUND);  // the message is still there
  // A message deleted already makes the call only partly complete.
  EXPECT_EQ(remove(folder, {0}), MAPI_W_PARTIAL_COMPLETION);  // gone already
  EXPECT_EQ(remove(folder, {1}, 1), MAPI_E_UNKNOWN_FLAGS);
  // The folder opened without flags refuses to delete.
  auto readOnly = OpenObject<IMAPIFolder>(store_, EntryId(folder), 0);
  EXPECT_EQ(remove(readOnly, {1}), MAPI_E_NO_ACCESS);
  // MESSAGE_DIALOG is accepted, and the last message goes.
  EXPECT_EQ(remove(folder, {1}, MESSAGE_DIALOG), S_OK);
  EXPECT_EQ(AllRows(contents, {PR_ENTRYID})->cRows, 0u);
}

// A rebuild replaces the stores' folders and messages: an entry identifier
// kept from before it names none of those saved after it.
TEST_F(StoreTest, AnEntryIdentifierFromBeforeARebuildNamesNoLaterObject) {
  auto folder = CreateFolder(root_, "Info");
  auto before = NewMessage(folder);
  ASSERT_EQ(Set(before, LongProp(kCount, 1)), S_OK);
  ASSERT_EQ(before->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  const std::vector<std::string> old = {EntryId(folder), EntryId(before)};

  // Builds the Test profile again; the ASSERT requires a non-empty result before logging on to it.
  ASSERT_FALSE(profiles_.Build("Test", kMailboxOrganisation, true).empty());
  auto session = LogOn("Test");
  auto store = OpenStoreByName(session, kMailboxName);
  ASSERT_TRUE(store);
  auto root = Root(store);
  auto laterFolder = CreateFolder(root, "Info");
  auto later = NewMessage(laterFolder);
  ASSERT_EQ(Set(later, LongProp(kCount, 2)), S_OK);
  ASSERT_EQ(later->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

  // Each old identifier differs from the new ones, opens nothing, and leaves object null.
  for (const std::string& id : old) {
    EXPECT_NE(id, EntryId(laterFolder));
    EXPECT_NE(id, EntryId(later));
    ULONG type = 0;
    IUnknown* object = nullptr;
    EXPECT_EQ(store->OpenEntry(static_cast<ULONG>(id.size()),
                               reinterpret_cast<LPENTRYID>(const_cast<char*>(id.data())), nullptr, 0,
                               &type, &object),
              MAPI_E_NOT_FOUND);
    EXPECT_EQ(object, nullptr);
    if (object != nullptr) object->Release();
  }
  HRESULT error = S_OK;
  // The handle kept from before reports MAPI_E_OBJECT_DELETED.
  EXPECT_EQ(Get(before, kCount, &error), nullptr);
  EXPECT_EQ(error, MAPI_E_OBJECT_DELETED);
}

// A failure part-way through building rows leaves nothing allocated.
TEST_F(StoreTest, RunningOutOfMemoryInQueryRowsLeaksNothing) {
  auto folder = CreateFolder(root_, "Info");
  // Three rows of two columns give each QueryRows several allocations at which a failure can be
  // injected.
  for (int i = 0; i < 3; ++i) {
    auto message = NewMessage(folder);
    ASSERT_EQ(Set(message, TextProp(kConfig, "text")), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  IMAPITable* raw = nullptr;
  ASSERT_EQ(folder->GetContentsTable(0, &raw), S_OK);
  _com_ptr_t<IMAPITable> table(raw, false);
  SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, kConfig}};
  ASSERT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  // Each round passes a different skip value, 0 to 8, and clears failures right after the call so
  // only QueryRows meets them.
  for (ULONG skip = 0; skip < 9; ++skip) {
    SCOPED_TRACE(skip);
    // The seek comes first in every round because a successful read moves the cursor past the
    // three rows.
    ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    FailMapiAllocationsForTesting(skip, 1);
    LPSRowSet rows = nullptr;
    const HRESULT hr = table->QueryRows(10, 0, &rows);
    ClearMapiFailuresForTesting();
    // A round either succeeds and its rows are freed, or fails with MAPI_E_NOT_ENOUGH_MEMORY and
    // hands back no rows.
    if (hr == S_OK) {
      FreeProws(rows);
    } else {
      EXPECT_EQ(hr, MAPI_E_NOT_ENOUGH_MEMORY);
      EXPECT_EQ(rows, nullptr);
    }
  }
}

}  // namespace
}  // namespace morvale::testing
