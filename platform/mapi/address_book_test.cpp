/*
 * Exercises the MAPI address book of a session logged on to a profile built from a test
 * organisation description. It covers ResolveName on the book and ResolveNames on containers,
 * OpenEntry of mail users and containers, hierarchy and contents tables restricted by PR_ANR,
 * PrepareRecips, and behaviour across profile rebuilds and failed allocations. The AddressBookTest
 * fixture logs on through MapiSessionTest, sets the ANSI code page to UTF-8 so the narrow literals
 * are read as UTF-8, and opens the book that each test goes through. Its helpers build one-entry
 * ADRLISTs the way the utility's front end does, find a property in an entry, open entries by
 * identifier, and reach the root container and the global list. Because ResolveName can swap an
 * entry's property array for a new one, tests free an entry's current array, never a saved
 * pointer.
 */
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mapi/session_fixture_for_tests.h"
#include "platform/win32/codepage.h"

namespace morvale::testing {
namespace {

// The PR_EMAIL_ADDRESS that the jsmith entry resolves to. Tests also pass it as a name, since a
// full address resolves too.
constexpr char kJohn[] = "/o=Quillon/ou=First Site/cn=Recipients/cn=jsmith";
// The PR_EMS_AB_HOME_MDB value that the jsmith mail user reports.
constexpr char kMail1[] =
    "/o=Quillon/ou=First Site/cn=Configuration/cn=Servers/cn=MAIL1/cn=Microsoft Private MDB";

// Members are destroyed in reverse order, so book_ is released before session_.
class AddressBookTest : public MapiSessionTest {
 protected:
  void SetUp() override {
    MapiSessionTest::SetUp();
    SetAnsiCodePageForTesting(CP_UTF8);  // the narrow names below are UTF-8
    // The profile comes from organisation.txt in the test data directory. Some tests later rebuild
    // it through profiles_ while objects opened from this book stay in use.
    session_ = BuildAndLogOn(ReadTextFile(std::string(MORVALE_MAPI_TESTDATA) + "/organisation.txt"));
    IAddrBook* book = nullptr;
    // An ASSERT in SetUp ends the test, so later code never runs with an empty book_.
    ASSERT_EQ(session_->OpenAddressBook(0, nullptr, 0, &book), S_OK);
    // Attach takes over the reference that OpenAddressBook returned without adding one, so the
    // book is released exactly once.
    book_.Attach(book);
  }

  // A one-entry address list as the utility's front end builds it: the list
  // in one buffer, the entry's values in another, their texts linked to it.
  static MapiBuffer<ADRLIST> OneEntry(const char* name) {
    void* block = nullptr;
    // CbNewADRLIST(1) covers the list header plus one ADRENTRY. Zeroing it leaves the reserved
    // fields and flags at zero.
    EXPECT_EQ(MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(1)), &block), S_OK);
    std::memset(block, 0, CbNewADRLIST(1));
    MapiBuffer<ADRLIST> list(static_cast<ADRLIST*>(block));
    void* values = nullptr;
    // Three value slots are allocated but only two are filled and cValues is 2. The zeroed third
    // slot lets a test add one more value and raise cValues to 3 without reallocating.
    EXPECT_EQ(MAPIAllocateBuffer(3 * sizeof(SPropValue), &values), S_OK);
    std::memset(values, 0, 3 * sizeof(SPropValue));
    auto* props = static_cast<SPropValue*>(values);
    void* text = nullptr;
    // The texts are allocated with MAPIAllocateMore on the values block, so freeing rgPropVals
    // frees them with it. A name of up to 511 bytes fits the 512-byte buffer.
    EXPECT_EQ(MAPIAllocateMore(512, values, &text), S_OK);
    std::strncpy(static_cast<char*>(text), name, 511);
    props[0] = TextProp(PR_DISPLAY_NAME, static_cast<char*>(text));
    // Three bytes hold "EX" and its terminator.
    EXPECT_EQ(MAPIAllocateMore(3, values, &text), S_OK);
    std::memcpy(text, "EX", 3);
    props[1] = TextProp(PR_ADDRTYPE, static_cast<char*>(text));
    list->cEntries = 1;
    // The list block and the values block are separate allocations. Callers either free
    // aEntries[0].rgPropVals themselves, as Resolve does, or hand the whole list to FreePadrlist.
    list->aEntries[0] = {0, 2, props};
    return list;
  }

  // Deleter for std::unique_ptr so that the list and each entry's property array are freed through
  // FreePadrlist.
  struct ListFree {
    void operator()(ADRLIST* list) const { FreePadrlist(list); }
  };

  // Linear search for the first value whose tag matches exactly. The tag includes the property
  // type, so PR_DISPLAY_NAME_A, PR_DISPLAY_NAME_W and a PT_ERROR value with the same id do not
  // match one another. The pointer it returns points into the entry's current array.
  static const SPropValue* Find(const ADRENTRY& entry, ULONG tag) {
    for (ULONG i = 0; i < entry.cValues; ++i) {
      if (entry.rgPropVals[i].ulPropTag == tag) return &entry.rgPropVals[i];
    }
    return nullptr;
  }

  // Resolves `name`; the e-mail address it resolved to, or nothing.
  HRESULT Resolve(const char* name, std::string* email) {
    auto list = OneEntry(name);
    // Flags of 0 ask for narrow strings. The result is not checked before reading the address: on
    // failure the entry keeps what OneEntry put in it, which has no PR_EMAIL_ADDRESS, so email
    // stays as it was.
    const HRESULT hr = book_->ResolveName(0, 0, nullptr, list.get());
    if (const SPropValue* address = Find(list->aEntries[0], PR_EMAIL_ADDRESS)) {
      *email = address->Value.lpszA;
    }
    // Frees whichever array the entry holds now: the replacement after a resolution, or the
    // original after a failure. The list block stays with `list`.
    MAPIFreeBuffer(list->aEntries[0].rgPropVals);
    return hr;
  }

  // Opens an entry of the book by its identifier. type receives the object's type, and
  // MAPI_BEST_ACCESS is the default access.
  _com_ptr_t<IUnknown> Open(IAddrBook* book, const SBinary& id, ULONG* type, ULONG flags = MAPI_BEST_ACCESS) {
    IUnknown* object = nullptr;
    EXPECT_EQ(book->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, flags, type, &object),
              S_OK);
    // Passing false makes the smart pointer adopt the reference OpenEntry returned instead of
    // adding a second one.
    return _com_ptr_t<IUnknown>(object, false);
  }

  // A zero-length entry identifier opens the root container of the address book, which is checked
  // to be an address-book container.
  _com_ptr_t<IABContainer> RootContainer() {
    ULONG type = 0;
    IUnknown* object = nullptr;
    EXPECT_EQ(book_->OpenEntry(0, nullptr, nullptr, 0, &type, &object), S_OK);
    EXPECT_EQ(type, MAPI_ABCONT);
    return _com_ptr_t<IABContainer>(static_cast<IABContainer*>(object), false);
  }

  // The global address list, the first container below the root.
  _com_ptr_t<IABContainer> GlobalList() {
    IMAPITable* raw = nullptr;
    EXPECT_EQ(RootContainer()->GetHierarchyTable(0, &raw), S_OK);
    _com_ptr_t<IMAPITable> hierarchy(raw, false);
    // Only PR_ENTRYID is requested, so lpProps[0] of each row is the child's identifier.
    SizedSPropTagArray(1, idColumn) = {1, {PR_ENTRYID}};
    LPSRowSet rows = nullptr;
    EXPECT_EQ(HrQueryAllRows(hierarchy, reinterpret_cast<LPSPropTagArray>(&idColumn), nullptr, nullptr, 0, &rows),
              S_OK);
    MapiRows owned(rows);
    // An empty result means the root has no children. Callers check the result with ASSERT_TRUE.
    if (rows == nullptr || rows->cRows == 0) return nullptr;
    ULONG type = 0;
    auto object = Open(book_, rows->aRow[0].lpProps[0].Value.bin, &type);
    // This constructor adds a reference, and `object` releases its own reference when it goes out
    // of scope, so the container ends up with exactly one.
    return _com_ptr_t<IABContainer>(static_cast<IABContainer*>(object.GetInterfacePtr()));
  }

  // Sets the code-page override back to 0 so that the page from SetUp, or the last page set in a
  // loop, does not carry over to later tests.
  void TearDown() override { SetAnsiCodePageForTesting(0); }

  // The session from BuildAndLogOn. book_ is opened from it.
  _com_ptr_t<IMAPISession> session_;
  _com_ptr_t<IAddrBook> book_;
};

TEST_F(AddressBookTest, ResolveNameMatchesNamesAndAddressesWithoutRegardToCase) {
  // Case table: surrounding spaces and letter case are ignored for display names, aliases, e-mail
  // addresses and SMTP addresses. The bracketed [EX:...] form matches only the e-mail address and
  // tolerates spaces inside the brackets. A bare smtp: prefix, a partial name and the empty string
  // are not found, and an ambiguous display name reports MAPI_E_AMBIGUOUS_RECIP without an
  // address.
  const struct {
    const char* name;
    HRESULT result;
    const char* email;
  } cases[] = {
      {"John Smith", S_OK, kJohn},
      {"  jOHN sMITH ", S_OK, kJohn},
      {"jsmith", S_OK, kJohn},
      {"/O=QUILLON/ou=First Site/cn=Recipients/cn=JSMITH", S_OK, kJohn},
      {"JOHN.SMITH@quillon.example", S_OK, kJohn},
      {"[EX:/o=Quillon/ou=First Site/cn=Recipients/cn=jsmith]", S_OK, kJohn},
      {"[ex: /o=quillon/ou=first site/cn=recipients/cn=clee ]", S_OK,
       "/o=Quillon/ou=First Site/cn=Recipients/cn=clee"},
      {"zoë müller", S_OK, "/o=Quillon/ou=First Site/cn=Recipients/cn=zmuller"},
      {"Chris Lee", MAPI_E_AMBIGUOUS_RECIP, nullptr},
      {"John", MAPI_E_NOT_FOUND, nullptr},
      {"[EX:john.smith@quillon.example]", MAPI_E_NOT_FOUND, nullptr},  // EX is the e-mail address only
      {"smtp:jsmith@quillon.example", MAPI_E_NOT_FOUND, nullptr},
      {"", MAPI_E_NOT_FOUND, nullptr},
  };
  for (const auto& c : cases) {
    // Labels any failure with the name being resolved.
    SCOPED_TRACE(c.name);
    std::string email;
    EXPECT_EQ(Resolve(c.name, &email), c.result);
    // A null expected address means an empty string, because Resolve leaves email untouched when
    // no PR_EMAIL_ADDRESS comes back.
    EXPECT_EQ(email, c.email != nullptr ? c.email : "");
  }
}

// Narrow names are read, and handed back, in the ANSI code page, whether
// they are ASCII (the same bytes in these pages) or not.
TEST_F(AddressBookTest, NarrowNamesAreTextInTheAnsiCodePage) {
  // In each case a code page is set and the same narrow bytes are resolved. displayName is the
  // PR_DISPLAY_NAME text the entry holds afterwards. A null displayName means the entry keeps its
  // input text, which is what happens when the call fails.
  const struct {
    UINT codePage;
    const char* name;
    HRESULT result;
    const char* displayName;  // as handed back
  } cases[] = {
      {1252, "zo\xEB m\xFCller", S_OK, "Zo\xEB M\xFCller"},
      {1252, "JOHN smith", S_OK, "John Smith"},
      {28591, "Zo\xEB M\xFCller", S_OK, "Zo\xEB M\xFCller"},
      {CP_UTF8, "Zo\xEB M\xFCller", MAPI_E_NOT_FOUND, nullptr},  // not UTF-8: no such name
      {20127, "zmuller", S_OK, "Zo? M?ller"},
      {20127, "jsmith", S_OK, "John Smith"},
  };
  // The first two cases show that a match hands back the stored casing. Under CP_UTF8 the same
  // bytes do not form the stored name, so nothing is found. Under 20127 the alias resolves, and
  // the name comes back with '?' for the two characters outside plain ASCII.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + " " + c.name);
    // The page is set before OneEntry so that both the input and the returned text are read in it.
    // TearDown clears the override afterwards.
    SetAnsiCodePageForTesting(c.codePage);
    auto list = OneEntry(c.name);
    EXPECT_EQ(book_->ResolveName(0, 0, nullptr, list.get()), c.result);
    const SPropValue* displayName = Find(list->aEntries[0], PR_DISPLAY_NAME);
    ASSERT_NE(displayName, nullptr);
    // A failed resolution leaves the entry as built, so its display name is still the input.
    EXPECT_STREQ(displayName->Value.lpszA, c.displayName != nullptr ? c.displayName : c.name);
    // Frees the entry's current array, whether the replacement or the original. The list block
    // goes with `list`.
    MAPIFreeBuffer(list->aEntries[0].rgPropVals);
  }
}

// An ambiguous name keeps neither match, first nor last: its entry stays as
// it was, while the list's other entries are resolved all the same.
TEST_F(AddressBookTest, AnAmbiguousEntryKeepsNoMatchAndTheOthersAreResolved) {
  void* block = nullptr;
  // Three entries are built by hand, each with its own array from ScDupPropset, so ResolveName can
  // replace any one of them on its own.
  ASSERT_EQ(MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(3)), &block), S_OK);
  // ListFree frees every entry's array as well as the list when the test ends, including after a
  // failed ASSERT.
  std::unique_ptr<ADRLIST, ListFree> list(static_cast<ADRLIST*>(block));
  list->cEntries = 3;
  const char* names[] = {"jsmith", "Chris Lee", "zoe.mueller@quillon.example"};
  for (int i = 0; i < 3; ++i) {
    // TextProp and LongProp point at the literals. ScDupPropset copies the two values and their
    // text into one MAPIAllocateBuffer block.
    SPropValue values[2] = {TextProp(PR_DISPLAY_NAME, names[i]), LongProp(PR_RECIPIENT_TYPE, MAPI_TO)};
    LPSPropValue copy = nullptr;
    ASSERT_EQ(ScDupPropset(2, values, MAPIAllocateBuffer, &copy), S_OK);
    list->aEntries[i] = {0, 2, copy};
  }
  // The whole call reports the ambiguity even though entries 0 and 2 resolve.
  EXPECT_EQ(book_->ResolveName(0, 0, nullptr, list.get()), MAPI_E_AMBIGUOUS_RECIP);
  const ADRENTRY& ambiguous = list->aEntries[1];
  // The ambiguous entry keeps its two original values and gains no PR_ENTRYID.
  ASSERT_EQ(ambiguous.cValues, 2u);
  EXPECT_STREQ(ambiguous.rgPropVals[0].Value.lpszA, "Chris Lee");
  EXPECT_EQ(Find(ambiguous, PR_ENTRYID), nullptr);
  const char* resolved[] = {kJohn, "/o=Quillon/ou=First Site/cn=Recipients/cn=zmuller"};
  // resolved[i / 2] pairs the entries with addresses: i = 0 gives index 0 (kJohn), and i = 2 gives
  // index 1, the zmuller address reached from an SMTP address.
  for (int i : {0, 2}) {
    SCOPED_TRACE(names[i]);
    const SPropValue* address = Find(list->aEntries[i], PR_EMAIL_ADDRESS);
    ASSERT_NE(address, nullptr);
    EXPECT_STREQ(address->Value.lpszA, resolved[i / 2]);
  }
}

// What the utility does per user: resolve, open the mail user by the entry
// identifier, read its four columns.
TEST_F(AddressBookTest, AResolvedEntryOpensAsAMailUserWithTheColumnsTheUtilityReads) {
  // Resolves by the full e-mail address.
  auto list = OneEntry(kJohn);
  // Kept only to compare pointers after the call.
  SPropValue* old = list->aEntries[0].rgPropVals;
  SPropValue recipient = LongProp(PR_RECIPIENT_TYPE, MAPI_TO);
  // An entry value of another identifier survives the resolution.
  std::memcpy(&old[2], &recipient, sizeof recipient);
  // The recipient type placed in the spare third slot is now part of the entry.
  list->aEntries[0].cValues = 3;
  ASSERT_EQ(book_->ResolveName(0, 0, nullptr, list.get()), S_OK);
  ADRENTRY& entry = list->aEntries[0];
  EXPECT_NE(entry.rgPropVals, old);  // the old array was freed and replaced
  // The entry's own PR_RECIPIENT_TYPE is still present in the rebuilt array.
  ASSERT_NE(Find(entry, PR_RECIPIENT_TYPE), nullptr);
  EXPECT_STREQ(Find(entry, PR_DISPLAY_NAME)->Value.lpszA, "John Smith");
  EXPECT_STREQ(Find(entry, PR_ADDRTYPE)->Value.lpszA, "EX");
  // PR_SEND_RICH_INFO comes back as true.
  EXPECT_EQ(Find(entry, PR_SEND_RICH_INFO)->Value.b, 1);
  const SPropValue* id = Find(entry, PR_ENTRYID);
  ASSERT_NE(id, nullptr);

  ULONG type = 0;
  // The PR_ENTRYID from resolution opens the object, and its type must be MAPI_MAILUSER.
  auto object = Open(book_, id->Value.bin, &type);
  ASSERT_EQ(type, MAPI_MAILUSER);
  auto* user = static_cast<IMailUser*>(object.GetInterfacePtr());
  // Values come back in the order requested. The display name is requested in wide form while the
  // other three are narrow.
  SizedSPropTagArray(4, columns) = {
      4, {PR_DISPLAY_NAME_W, PR_EMS_AB_HOME_MDB, PR_EMAIL_ADDRESS, PR_SMTP_ADDRESS}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  ASSERT_EQ(user->GetProps(reinterpret_cast<LPSPropTagArray>(&columns), 0, &count, &values), S_OK);
  // The values are adopted before the checks below, so they are freed even if one of them fails.
  MapiBuffer<SPropValue> owned(values);
  EXPECT_STREQ(values[0].Value.lpszW, L"John Smith");
  EXPECT_STREQ(values[1].Value.lpszA, kMail1);
  EXPECT_STREQ(values[2].Value.lpszA, kJohn);
  EXPECT_STREQ(values[3].Value.lpszA, "john.smith@quillon.example");
  // The proxy addresses are multi-valued: three strings, the second of which is the SMTP form.
  auto proxies = Get(user, PR_EMS_AB_PROXY_ADDRESSES);
  ASSERT_EQ(proxies->Value.MVszA.cValues, 3u);
  EXPECT_STREQ(proxies->Value.MVszA.lppszA[1], "smtp:jsmith@quillon.example");
  // The mail user is read-only. Setting a property is refused with MAPI_E_NO_ACCESS.
  EXPECT_EQ(Set(user, LongProp(PR_DISPLAY_TYPE, 1)), MAPI_E_NO_ACCESS);
  IUnknown* writable = nullptr;
  // Opening the same identifier with MAPI_MODIFY is refused in the same way.
  EXPECT_EQ(book_->OpenEntry(id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb), nullptr,
                             MAPI_MODIFY, &type, &writable),
            MAPI_E_NO_ACCESS);
  // The entry's array is now the one ResolveName built. release hands the list to FreePadrlist,
  // which frees that array and the list together.
  FreePadrlist(list.release());
}

TEST_F(AddressBookTest, AMailUserWithoutAnSmtpAddressReportsItMissing) {
  auto list = OneEntry("Conference Room");
  // MAPI_UNICODE makes the rebuilt entry carry wide text, so the display name comes back as
  // PR_DISPLAY_NAME_W.
  ASSERT_EQ(book_->ResolveName(0, MAPI_UNICODE, nullptr, list.get()), S_OK);
  ADRENTRY& entry = list->aEntries[0];
  EXPECT_STREQ(Find(entry, PR_DISPLAY_NAME_W)->Value.lpszW, L"Conference Room");
  ULONG type = 0;
  auto object = Open(book_, Find(entry, PR_ENTRYID)->Value.bin, &type);
  HRESULT error = S_OK;
  // Get reports a property that is not there by returning nullptr and storing the error, here
  // MAPI_E_NOT_FOUND.
  EXPECT_EQ(Get(static_cast<IMailUser*>(object.GetInterfacePtr()), PR_SMTP_ADDRESS, &error), nullptr);
  EXPECT_EQ(error, MAPI_E_NOT_FOUND);
  FreePadrlist(list.release());
}

// The utility's way out of an ambiguous name: the root's child containers,
// each restricted by PR_ANR to the stored address; the last match wins.
TEST_F(AddressBookTest, AnAmbiguousNameIsSettledThroughTheContainersAndAnAnrRestriction) {
  auto root = RootContainer();
  IMAPITable* raw = nullptr;
  ASSERT_EQ(root->GetHierarchyTable(0, &raw), S_OK);
  _com_ptr_t<IMAPITable> hierarchy(raw, false);
  // The same column set serves both tables. Hierarchy rows use only column 0. In contents rows,
  // column 1 tells mail users that have a home server apart from other entries.
  SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_EMS_AB_HOME_MDB}};
  ASSERT_EQ(hierarchy->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  std::vector<std::string> matches;
  int containers = 0;
  // Reads the hierarchy one row at a time until QueryRows returns zero rows, which marks the end
  // of the table.
  for (;;) {
    LPSRowSet rows = nullptr;
    ASSERT_EQ(hierarchy->QueryRows(1, 0, &rows), S_OK);
    MapiRows owned(rows);
    if (rows->cRows == 0) break;
    const SPropValue& id = rows->aRow[0].lpProps[0];
    ASSERT_EQ(id.ulPropTag, PR_ENTRYID);
    ULONG type = 0;
    IUnknown* object = nullptr;
    // Each child is opened through the root with default access and must be an address-book
    // container.
    ASSERT_EQ(root->OpenEntry(id.Value.bin.cb, reinterpret_cast<LPENTRYID>(id.Value.bin.lpb), nullptr, 0,
                              &type, &object),
              S_OK);
    ASSERT_EQ(type, MAPI_ABCONT);
    _com_ptr_t<IABContainer> container(static_cast<IABContainer*>(object), false);
    ++containers;
    ASSERT_EQ(container->GetContentsTable(0, &raw), S_OK);
    _com_ptr_t<IMAPITable> contents(raw, false);
    ASSERT_EQ(contents->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
    // Moves to the start of the contents table before restricting it.
    ASSERT_EQ(contents->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    // The SMTP address is given in a different case from the stored one.
    SPropValue address = TextProp(PR_ANR, "CHRISTINE.LEE@quillon.example");
    SRestriction anr{};
    anr.rt = RES_PROPERTY;
    anr.res.resProperty = {RELOP_EQ, PR_ANR, &address};
    ASSERT_EQ(contents->Restrict(&anr, 0), S_OK);
    for (;;) {
      LPSRowSet found = nullptr;
      ASSERT_EQ(contents->QueryRows(1, 0, &found), S_OK);
      MapiRows ownedFound(found);
      if (found->cRows == 0) break;
      // A column the row lacks comes back with a different tag, so only rows that really have
      // PR_EMS_AB_HOME_MDB are counted.
      if (found->aRow[0].lpProps[1].ulPropTag == PR_EMS_AB_HOME_MDB) {
        // The identifier's bytes are copied into a string so that matches from different tables
        // can be compared after the row sets are freed.
        matches.push_back(Bytes(found->aRow[0].lpProps[0].Value.bin));
      }
    }
  }
  EXPECT_EQ(containers, 2);  // the global list and All Users; Sales lies below All Users
  ASSERT_EQ(matches.size(), 2u);  // the same mail user through both containers
  // Both containers yield the same identifier, so whichever match is last is the same user.
  EXPECT_EQ(matches[0], matches[1]);
  ULONG type = 0;
  // The SBinary points into matches[1], which stays alive until the end of the test.
  SBinary id{static_cast<ULONG>(matches[1].size()), reinterpret_cast<BYTE*>(matches[1].data())};
  auto user = Open(book_, id, &type);
  // The address picks the clee2 account, which resolving by display name alone could not decide.
  EXPECT_STREQ(Get(static_cast<IMailUser*>(user.GetInterfacePtr()), PR_ACCOUNT)->Value.lpszA, "clee2");
}

TEST_F(AddressBookTest, AnrRestrictionsMatchWhatResolveNameMatchesWithinTheContainer) {
  auto root = RootContainer();
  IMAPITable* raw = nullptr;
  // CONVENIENT_DEPTH flattens the hierarchy, so nested containers appear as rows with their
  // PR_DEPTH.
  ASSERT_EQ(root->GetHierarchyTable(CONVENIENT_DEPTH, &raw), S_OK);
  _com_ptr_t<IMAPITable> hierarchy(raw, false);
  SizedSPropTagArray(3, columns) = {3, {PR_ENTRYID, PR_DISPLAY_NAME, PR_DEPTH}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(hierarchy, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows),
            S_OK);
  MapiRows containers(rows);
  // Three rows: the two children of the root, then Sales at depth 1 beneath the second child.
  ASSERT_EQ(rows->cRows, 3u);
  EXPECT_STREQ(rows->aRow[2].lpProps[1].Value.lpszA, "Sales");
  EXPECT_EQ(rows->aRow[2].lpProps[2].Value.l, 1);

  // Opens the container of one hierarchy row, restricts its contents table by PR_ANR with the
  // given relation, and returns each match's PR_EMAIL_ADDRESS. A null name leaves the table
  // unrestricted, and any failure of HrQueryAllRows yields {"error"}.
  auto namesIn = [&](int row, const char* name, ULONG relop = RELOP_EQ) {
    ULONG type = 0;
    auto object = Open(book_, rows->aRow[row].lpProps[0].Value.bin, &type);
    IMAPITable* table = nullptr;
    EXPECT_EQ(static_cast<IABContainer*>(object.GetInterfacePtr())->GetContentsTable(0, &table), S_OK);
    _com_ptr_t<IMAPITable> contents(table, false);
    SPropValue value = TextProp(PR_ANR, name);
    SRestriction anr{};
    anr.rt = RES_PROPERTY;
    anr.res.resProperty = {relop, PR_ANR, &value};
    SizedSPropTagArray(1, alias) = {1, {PR_EMAIL_ADDRESS}};
    LPSRowSet found = nullptr;
    std::vector<std::string> out;
    const HRESULT hr = HrQueryAllRows(contents, reinterpret_cast<LPSPropTagArray>(&alias),
                                      name != nullptr ? &anr : nullptr, nullptr, 0, &found);
    if (hr != S_OK) {
      out.push_back("error");
      return out;
    }
    // FreeProws frees the rows together with their values once the addresses have been copied into
    // strings.
    for (ULONG i = 0; i < found->cRows; ++i) out.push_back(found->aRow[i].lpProps[0].Value.lpszA);
    FreeProws(found);
    return out;
  };
  const std::string clee = "/o=Quillon/ou=First Site/cn=Recipients/cn=clee";
  // Row 0, the global list, matches both accounts in any case. Row 1 holds only clee2, and Sales
  // only clee.
  EXPECT_EQ(namesIn(0, "chris lee"), (std::vector<std::string>{clee, clee + "2"}));
  EXPECT_EQ(namesIn(1, "chris lee"), (std::vector<std::string>{clee + "2"}));
  EXPECT_EQ(namesIn(2, "Chris Lee"), (std::vector<std::string>{clee}));
  // The bracketed EX form works as an ANR value too and matches the full e-mail address.
  EXPECT_EQ(namesIn(2, "[EX:" "/o=Quillon/ou=First Site/cn=Recipients/cn=clee]"), (std::vector<std::string>{clee}));
  EXPECT_EQ(namesIn(2, "nobody"), (std::vector<std::string>{}));
  // Unrestricted, the global list has five members.
  EXPECT_EQ(namesIn(0, nullptr).size(), 5u);  // unrestricted: every member
  // PR_ANR accepts only RELOP_EQ. Any other relation fails the query.
  EXPECT_EQ(namesIn(0, "x", RELOP_NE), (std::vector<std::string>{"error"}));
}

// The rows of a PR_ANR restriction hold whatever the table's restriction
// and sort order test, beside its columns, and columns set after the rows
// were read give their values too.
TEST_F(AddressBookTest, AnAnrRestrictedTableGivesThePropertiesItsRestrictionSortAndLaterColumnsAsk) {
  auto gal = GlobalList();
  ASSERT_TRUE(gal);
  // The same home server as kMail1.
  const std::string mail1 = "/o=Quillon/ou=First Site/cn=Configuration/cn=Servers/cn=MAIL1/cn=Microsoft Private MDB";
  SPropValue name = TextProp(PR_ANR, "chris lee");
  SPropValue home = TextProp(PR_EMS_AB_HOME_MDB, mail1.c_str());
  SRestriction parts[2] = {};
  parts[0].rt = RES_PROPERTY;
  parts[0].res.resProperty = {RELOP_EQ, PR_ANR, &name};
  parts[1].rt = RES_PROPERTY;
  parts[1].res.resProperty = {RELOP_EQ, PR_EMS_AB_HOME_MDB, &home};
  // Both parts must hold: the ambiguous name and that home server.
  SRestriction both{};
  both.rt = RES_AND;
  both.res.resAnd = {2, parts};
  // One sort key, home server ascending, with no categories.
  SizedSSortOrderSet(1, byHome) = {1, 0, 0, {{PR_EMS_AB_HOME_MDB, TABLE_SORT_ASCEND}}};
  struct Case {
    const char* what;
    SRestriction* restriction;
    LPSSortOrderSet sort;
    std::vector<std::string> accounts;
  };
  // The name alone gives clee then clee2 in table order. Sorting by home server puts clee2 first.
  // Adding the home-server part leaves only clee2, so clee2's home is this server and sorts before
  // clee's.
  const Case cases[] = {
      {"the name alone", &parts[0], nullptr, {"clee", "clee2"}},
      {"sorted by home server", &parts[0], reinterpret_cast<LPSSortOrderSet>(&byHome), {"clee2", "clee"}},
      {"and of a home server", &both, nullptr, {"clee2"}},
  };
  SizedSPropTagArray(1, account) = {1, {PR_ACCOUNT}};
  // Each case gets a fresh contents table. Only PR_ACCOUNT is a column, yet the restriction and
  // the sort work on properties outside the column set.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IMAPITable* raw = nullptr;
    ASSERT_EQ(gal->GetContentsTable(0, &raw), S_OK);
    _com_ptr_t<IMAPITable> contents(raw, false);
    ASSERT_EQ(contents->SetColumns(reinterpret_cast<LPSPropTagArray>(&account), 0), S_OK);
    ASSERT_EQ(contents->Restrict(c.restriction, 0), S_OK);
    // A null sort order is passed in the cases that do not sort.
    ASSERT_EQ(contents->SortTable(c.sort, 0), S_OK);
    LPSRowSet rows = nullptr;
    // Ten rows is more than any case expects, so a single QueryRows reads them all.
    ASSERT_EQ(contents->QueryRows(10, 0, &rows), S_OK);
    MapiRows owned(rows);
    std::vector<std::string> accounts;
    for (ULONG i = 0; i < rows->cRows; ++i) accounts.push_back(rows->aRow[i].lpProps[0].Value.lpszA);
    EXPECT_EQ(accounts, c.accounts);
  }

  IMAPITable* raw = nullptr;
  ASSERT_EQ(gal->GetContentsTable(0, &raw), S_OK);
  _com_ptr_t<IMAPITable> contents(raw, false);
  SPropValue john = TextProp(PR_ANR, "jsmith");
  SRestriction anr{};
  anr.rt = RES_PROPERTY;
  anr.res.resProperty = {RELOP_EQ, PR_ANR, &john};
  ASSERT_EQ(contents->SetColumns(reinterpret_cast<LPSPropTagArray>(&account), 0), S_OK);
  ASSERT_EQ(contents->Restrict(&anr, 0), S_OK);
  LPSRowSet first = nullptr;
  // TBL_NOADVANCE reads the first row without moving the cursor, so the QueryRows after SetColumns
  // reads the same row again with the new columns.
  ASSERT_EQ(contents->QueryRows(1, TBL_NOADVANCE, &first), S_OK);
  MapiRows firstOwned(first);
  ASSERT_EQ(first->cRows, 1u);
  EXPECT_STREQ(first->aRow[0].lpProps[0].Value.lpszA, "jsmith");
  // None of these three properties was in the earlier column set.
  SizedSPropTagArray(3, later) = {3, {PR_ADDRTYPE, PR_SEND_RICH_INFO, PR_EMS_AB_PROXY_ADDRESSES}};
  ASSERT_EQ(contents->SetColumns(reinterpret_cast<LPSPropTagArray>(&later), 0), S_OK);
  LPSRowSet second = nullptr;
  ASSERT_EQ(contents->QueryRows(1, 0, &second), S_OK);
  MapiRows secondOwned(second);
  ASSERT_EQ(second->cRows, 1u);
  const SPropValue* values = second->aRow[0].lpProps;
  // Values follow the order of the new column set.
  ASSERT_EQ(values[0].ulPropTag, PR_ADDRTYPE);
  EXPECT_STREQ(values[0].Value.lpszA, "EX");
  ASSERT_EQ(values[1].ulPropTag, PR_SEND_RICH_INFO);
  EXPECT_EQ(values[1].Value.b, 1);
  ASSERT_EQ(values[2].ulPropTag, PR_EMS_AB_PROXY_ADDRESSES);
  EXPECT_EQ(values[2].Value.MVszA.cValues, 3u);
}

// How a client finds the global address list: the address-book provider's
// container whose container id is 0.
TEST_F(AddressBookTest, TheGlobalListIsTheOnlyContainerWithContainerIdZero) {
  auto root = RootContainer();
  IMAPITable* raw = nullptr;
  // MAPI_DEFERRED_ERRORS is combined with the flattened hierarchy, and the query must still
  // succeed.
  ASSERT_EQ(root->GetHierarchyTable(CONVENIENT_DEPTH | MAPI_DEFERRED_ERRORS, &raw), S_OK);
  _com_ptr_t<IMAPITable> hierarchy(raw, false);
  // A 16-byte provider identifier that the first restriction compares with PR_AB_PROVIDER_ID.
  static const BYTE provider[16] = {0xDC, 0xA7, 0x40, 0xC8, 0xC0, 0x42, 0x10, 0x1A,
                                    0xB4, 0xB9, 0x08, 0x00, 0x2B, 0x2F, 0xE1, 0x82};
  SPropValue providerValue{};
  providerValue.ulPropTag = PR_AB_PROVIDER_ID;
  // SBinary holds a non-const pointer, so the static array is passed through a const_cast.
  providerValue.Value.bin = {16, const_cast<BYTE*>(provider)};
  SPropValue zero = LongProp(PR_EMS_AB_CONTAINERID, 0);
  SRestriction parts[2] = {};
  parts[0].rt = RES_PROPERTY;
  parts[0].res.resProperty = {RELOP_EQ, PR_AB_PROVIDER_ID, &providerValue};
  parts[1].rt = RES_PROPERTY;
  // The second part requires a container id of 0.
  parts[1].res.resProperty = {RELOP_EQ, PR_EMS_AB_CONTAINERID, &zero};
  SRestriction both{};
  both.rt = RES_AND;
  both.res.resAnd = {2, parts};
  SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_DISPLAY_TYPE}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(hierarchy, reinterpret_cast<LPSPropTagArray>(&columns), &both, nullptr, 0, &rows),
            S_OK);
  MapiRows owned(rows);
  // Exactly one container meets both parts, and its display type is DT_GLOBAL.
  ASSERT_EQ(rows->cRows, 1u);
  EXPECT_EQ(rows->aRow[0].lpProps[1].Value.l, static_cast<LONG>(DT_GLOBAL));
  ULONG type = 0;
  auto gal = Open(book_, rows->aRow[0].lpProps[0].Value.bin, &type);
  EXPECT_STREQ(Get(static_cast<IABContainer*>(gal.GetInterfacePtr()), PR_DISPLAY_NAME)->Value.lpszA,
               "Global Address List");
}

TEST_F(AddressBookTest, ResolveNamesWorksWithinOneContainerAndReportsEachEntry) {
  auto gal = GlobalList();
  ASSERT_TRUE(gal);

  void* block = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(3)), &block), S_OK);
  std::unique_ptr<ADRLIST, ListFree> list(static_cast<ADRLIST*>(block));
  list->cEntries = 3;
  // The first name is a UTF-8 literal, which SetUp's code page lets the book read.
  const char* names[] = {"Zoë Müller", "Chris Lee", "Nobody"};
  for (int i = 0; i < 3; ++i) {
    SPropValue values[2] = {TextProp(PR_DISPLAY_NAME, names[i]), LongProp(PR_RECIPIENT_TYPE, MAPI_TO)};
    LPSPropValue copy = nullptr;
    ASSERT_EQ(ScDupPropset(2, values, MAPIAllocateBuffer, &copy), S_OK);
    list->aEntries[i] = {0, 2, copy};
  }
  // One flag per entry. Entries marked MAPI_UNRESOLVED are the ones ResolveNames attempts.
  ASSERT_EQ(MAPIAllocateBuffer(static_cast<ULONG>(CbNewFlagList(3)), &block), S_OK);
  MapiBuffer<FlagList> flags(static_cast<FlagList*>(block));
  flags->cFlags = 3;
  flags->ulFlag[0] = flags->ulFlag[1] = flags->ulFlag[2] = MAPI_UNRESOLVED;
  SizedSPropTagArray(2, wanted) = {2, {PR_ENTRYID, PR_SEND_RICH_INFO}};
  ASSERT_EQ(gal->ResolveNames(reinterpret_cast<LPSPropTagArray>(&wanted), EMS_AB_ADDRESS_LOOKUP, list.get(),
                              flags.get()),
            S_OK);
  EXPECT_EQ(flags->ulFlag[0], MAPI_RESOLVED);
  EXPECT_EQ(flags->ulFlag[1], MAPI_AMBIGUOUS);
  EXPECT_EQ(flags->ulFlag[2], MAPI_UNRESOLVED);
  // A resolved entry holds exactly the requested columns, in the requested order.
  ASSERT_EQ(list->aEntries[0].cValues, 2u);  // exactly the asked columns
  EXPECT_EQ(list->aEntries[0].rgPropVals[0].ulPropTag, PR_ENTRYID);
  EXPECT_EQ(list->aEntries[0].rgPropVals[1].Value.b, 1);
  // The ambiguous entry keeps its input values.
  EXPECT_EQ(list->aEntries[1].cValues, 2u);  // untouched
  EXPECT_STREQ(list->aEntries[1].rgPropVals[0].Value.lpszA, "Chris Lee");

  // PrepareRecips puts the asked properties of the resolved entry first.
  ASSERT_EQ(MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(1)), &block), S_OK);
  std::unique_ptr<ADRLIST, ListFree> one(static_cast<ADRLIST*>(block));
  one->cEntries = 1;
  one->aEntries[0] = {0, 0, nullptr};
  // Copies the resolved entry's two values into a separate list. cValues is set only once the copy
  // exists.
  ASSERT_EQ(ScDupPropset(2, list->aEntries[0].rgPropVals, MAPIAllocateBuffer, &one->aEntries[0].rgPropVals),
            S_OK);
  one->aEntries[0].cValues = 2;
  SizedSPropTagArray(3, asked) = {3, {PR_EMAIL_ADDRESS, PR_EMS_AB_PROXY_ADDRESSES, PR_ADDRTYPE}};
  ASSERT_EQ(book_->PrepareRecips(0, reinterpret_cast<LPSPropTagArray>(&asked), one.get()), S_OK);
  const ADRENTRY& prepared = one->aEntries[0];
  // 3 requested + 2 existing = 5 values. The requested ones come first in the requested order, and
  // PR_ENTRYID follows at index 3.
  ASSERT_EQ(prepared.cValues, 5u);
  EXPECT_STREQ(prepared.rgPropVals[0].Value.lpszA, "/o=Quillon/ou=First Site/cn=Recipients/cn=zmuller");
  // This user lacks proxy addresses, so that slot carries a PT_ERROR tag with the same property
  // id.
  EXPECT_EQ(prepared.rgPropVals[1].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_EMS_AB_PROXY_ADDRESSES)));
  EXPECT_STREQ(prepared.rgPropVals[2].Value.lpszA, "EX");
  EXPECT_EQ(prepared.rgPropVals[3].ulPropTag, PR_ENTRYID);
}

// Without asked columns, ResolveNames hands the texts of its default ones
// back in the width the call asks for, as ResolveName does.
TEST_F(AddressBookTest, ResolveNamesWithoutColumnsHandsTextsBackInTheAskedWidth) {
  auto gal = GlobalList();
  ASSERT_TRUE(gal);
  // The same resolution is run once narrow and once with MAPI_UNICODE.
  for (const ULONG flags : {0u, MAPI_UNICODE}) {
    SCOPED_TRACE(flags);
    auto list = OneEntry("jsmith");
    void* block = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(static_cast<ULONG>(CbNewFlagList(1)), &block), S_OK);
    MapiBuffer<FlagList> resolved(static_cast<FlagList*>(block));
    resolved->cFlags = 1;
    resolved->ulFlag[0] = MAPI_UNRESOLVED;
    // A null column set makes ResolveNames write its default columns.
    ASSERT_EQ(gal->ResolveNames(nullptr, flags, list.get(), resolved.get()), S_OK);
    ASSERT_EQ(resolved->ulFlag[0], MAPI_RESOLVED);
    const ADRENTRY& entry = list->aEntries[0];
    // Only the requested width is present: a wide call carries no narrow display name, and a
    // narrow call carries no wide one.
    if (flags == MAPI_UNICODE) {
      EXPECT_EQ(Find(entry, PR_DISPLAY_NAME_A), nullptr);
      const SPropValue* name = Find(entry, PR_DISPLAY_NAME_W);
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name->Value.lpszW, L"John Smith");
      ASSERT_NE(Find(entry, PR_EMAIL_ADDRESS_W), nullptr);
      EXPECT_STREQ(Find(entry, PR_ADDRTYPE_W)->Value.lpszW, L"EX");
    } else {
      EXPECT_EQ(Find(entry, PR_DISPLAY_NAME_W), nullptr);
      const SPropValue* name = Find(entry, PR_DISPLAY_NAME_A);
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name->Value.lpszA, "John Smith");
      EXPECT_STREQ(Find(entry, PR_EMAIL_ADDRESS_A)->Value.lpszA, kJohn);
    }
    EXPECT_NE(Find(entry, PR_ENTRYID), nullptr);
    // Frees the entry's current array before the next pass. The list block goes with `list`.
    MAPIFreeBuffer(entry.rgPropVals);
  }
}

TEST_F(AddressBookTest, EntryIdentifiersOfOtherKindsAreRefused) {
  ULONG type = 0;
  IUnknown* object = nullptr;
  // Twelve bytes that the book does not accept as an entry identifier of its own.
  BYTE garbage[12] = {1};
  EXPECT_EQ(book_->OpenEntry(sizeof garbage, reinterpret_cast<LPENTRYID>(garbage), nullptr, 0, &type, &object),
            MAPI_E_INVALID_ENTRYID);
  // A well-formed identifier of another kind, the default store's, is refused with a different
  // error.
  auto store = OpenDefaultStore(session_);
  auto id = Get(store, PR_ENTRYID);
  EXPECT_EQ(book_->OpenEntry(id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb), nullptr, 0,
                             &type, &object),
            MAPI_E_UNKNOWN_ENTRYID);
  // After the refusals nothing has been written to object.
  EXPECT_EQ(object, nullptr);
  IMAPITable* table = nullptr;
  // The root container lists only containers. Asking it for a contents table returns
  // MAPI_E_NO_SUPPORT.
  EXPECT_EQ(RootContainer()->GetContentsTable(0, &table), MAPI_E_NO_SUPPORT);
}

// Another process may rebuild the address book under an opened mail user,
// with the users in another order: the object goes on reading its own
// user, is refused while that user is gone, and finds the user again when
// a later build brings the user back.
TEST_F(AddressBookTest, AnOpenedMailUserKeepsToItsUserAcrossRebuildsOfTheAddressBook) {
  // An organisation of these users, in this order.
  auto build = [&](std::initializer_list<const char*> aliases) {
    // Builds the description text: a global container section, then one [user] section per alias,
    // with the display name, alias and e-mail address derived from the alias.
    std::string description = "[container gal]\ndisplay-name = Global Address List\nglobal = yes\n";
    for (const char* alias : aliases) {
      description += std::string("[user]\ndisplay-name = User ") + alias + "\nalias = " + alias +
                     "\nemail-address = /o=Quillon/cn=" + alias + "\n";
    }
    // Rebuilds the profile in place, so objects opened from book_ before the rebuild stay in use.
    profiles_.Build("Test", description, true);
  };
  build({"ann", "bob", "cat"});
  auto list = OneEntry("bob");
  ASSERT_EQ(book_->ResolveName(0, 0, nullptr, list.get()), S_OK);
  ULONG type = 0;
  // Opens bob once. Every later read goes through this same object.
  auto object = Open(book_, Find(list->aEntries[0], PR_ENTRYID)->Value.bin, &type);
  // The resolved list is freed right away, because the opened object does not use it.
  FreePadrlist(list.release());
  ASSERT_EQ(type, MAPI_MAILUSER);
  auto* bob = static_cast<IMailUser*>(object.GetInterfacePtr());

  struct Build {
    std::initializer_list<const char*> aliases;
    HRESULT result;
  };
  // Covers the same order, a new order, bob removed, and bob restored at the end of the list.
  const Build builds[] = {
      {{"ann", "bob", "cat"}, S_OK},
      {{"bob", "cat", "ann"}, S_OK},
      {{"cat", "ann"}, MAPI_E_NOT_FOUND},
      {{"cat", "ann", "bob"}, S_OK},
  };
  for (const Build& b : builds) {
    SCOPED_TRACE(::testing::Message() << "users " << ::testing::PrintToString(std::vector<std::string>(
                                                        b.aliases.begin(), b.aliases.end())));
    // Each rebuild happens while bob is still open.
    build(b.aliases);
    SizedSPropTagArray(2, columns) = {2, {PR_ACCOUNT, PR_EMAIL_ADDRESS}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    const HRESULT hr = bob->GetProps(reinterpret_cast<LPSPropTagArray>(&columns), 0, &count, &values);
    // The values are adopted before the ASSERT so they are freed even when it ends the test.
    MapiBuffer<SPropValue> owned(values);
    ASSERT_EQ(hr, b.result);
    if (b.result != S_OK) {
      // While bob is absent the read fails with MAPI_E_NOT_FOUND and hands back no values.
      EXPECT_EQ(values, nullptr);
      continue;
    }
    ASSERT_EQ(count, 2u);
    // The account and address are bob's in every order, so the object follows its user and not a
    // position.
    EXPECT_STREQ(values[0].Value.lpszA, "bob");
    EXPECT_STREQ(values[1].Value.lpszA, "/o=Quillon/cn=bob");
    auto name = Get(bob, PR_DISPLAY_NAME);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name->Value.lpszA, "User bob");
  }
}

// A container is its name, as its entry identifier says: an opened one, and
// a contents table it gave, keep to that container across rebuilds that
// number the containers anew; while the profile holds no such container it
// lists, resolves and matches (PR_ANR) no one, and its properties are not
// found.
TEST_F(AddressBookTest, AnOpenedContainerKeepsToItsContainerAcrossRebuildsOfTheAddressBook) {
  // An organisation of these containers, in this order, each listing one
  // user of its name.
  auto build = [&](std::initializer_list<const char*> names) {
    // Builds a description with the global container, one container per name, and one user per
    // name placed in the container of the same name.
    std::string description = "[container gal]\ndisplay-name = Global Address List\nglobal = yes\n";
    for (const char* name : names) {
      description += std::string("[container ") + name + "]\ndisplay-name = List " + name + "\n";
    }
    for (const char* name : names) {
      description += std::string("[user]\ndisplay-name = User ") + name + "\nalias = " + name +
                     "\nemail-address = /o=Quillon/cn=" + name + "\ncontainer = " + name + "\n";
    }
    profiles_.Build("Test", description, true);
  };
  build({"east", "west"});
  IMAPITable* raw = nullptr;
  // Depth 0 lists only the root's direct children.
  ASSERT_EQ(RootContainer()->GetHierarchyTable(0, &raw), S_OK);
  _com_ptr_t<IMAPITable> hierarchy(raw, false);
  SizedSPropTagArray(2, containerColumns) = {2, {PR_ENTRYID, PR_DISPLAY_NAME}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(hierarchy, reinterpret_cast<LPSPropTagArray>(&containerColumns), nullptr, nullptr, 0,
                           &rows),
            S_OK);
  MapiRows containers(rows);
  // The global list plus east and west. Row 2 must be west.
  ASSERT_EQ(containers->cRows, 3u);
  ASSERT_STREQ(containers->aRow[2].lpProps[1].Value.lpszA, "List west");
  ULONG type = 0;
  auto object = Open(book_, containers->aRow[2].lpProps[0].Value.bin, &type);
  ASSERT_EQ(type, MAPI_ABCONT);
  auto* west = static_cast<IABContainer*>(object.GetInterfacePtr());
  // Opened once before the rebuilds and kept across them, together with the container.
  ASSERT_EQ(west->GetContentsTable(0, &raw), S_OK);
  _com_ptr_t<IMAPITable> contents(raw, false);
  SizedSPropTagArray(1, userColumns) = {1, {PR_ACCOUNT}};
  ASSERT_EQ(contents->SetColumns(reinterpret_cast<LPSPropTagArray>(&userColumns), 0), S_OK);

  struct Build {
    std::initializer_list<const char*> names;
    bool holdsWest;
  };
  // Covers the same order, a new order, west removed, and a new container added ahead of the
  // others.
  const Build builds[] = {
      {{"east", "west"}, true},
      {{"west", "east"}, true},
      {{"east"}, false},
      {{"north", "east", "west"}, true},
  };
  for (const Build& b : builds) {
    SCOPED_TRACE(::testing::Message() << "containers " << ::testing::PrintToString(std::vector<std::string>(
                                                             b.names.begin(), b.names.end())));
    build(b.names);
    std::vector<std::string> listed;
    // The previous pass left the cursor at the end, so it is moved back to the start before
    // reading.
    ASSERT_EQ(contents->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    LPSRowSet read = nullptr;
    ASSERT_EQ(contents->QueryRows(10, 0, &read), S_OK);
    MapiRows users(read);
    for (ULONG i = 0; i < users->cRows; ++i) listed.push_back(users->aRow[i].lpProps[0].Value.lpszA);
    EXPECT_EQ(listed, b.holdsWest ? std::vector<std::string>{"west"} : std::vector<std::string>{});

    // For each user, the check is whether ResolveNames on west and a PR_ANR restriction on a fresh
    // contents table both find them.
    for (const char* name : {"User west", "User east"}) {
      SCOPED_TRACE(name);
      auto list = OneEntry(name);
      void* block = nullptr;
      ASSERT_EQ(MAPIAllocateBuffer(static_cast<ULONG>(CbNewFlagList(1)), &block), S_OK);
      MapiBuffer<FlagList> flags(static_cast<FlagList*>(block));
      flags->cFlags = 1;
      flags->ulFlag[0] = MAPI_UNRESOLVED;
      ASSERT_EQ(west->ResolveNames(nullptr, 0, list.get(), flags.get()), S_OK);
      // Only the west user, and only while west exists, should resolve or match.
      const bool expected = b.holdsWest && std::string(name) == "User west";
      EXPECT_EQ(flags->ulFlag[0], expected ? MAPI_RESOLVED : MAPI_UNRESOLVED);
      // Frees the entry's current array after a match or after none.
      MAPIFreeBuffer(list->aEntries[0].rgPropVals);

      ASSERT_EQ(west->GetContentsTable(0, &raw), S_OK);
      _com_ptr_t<IMAPITable> restricted(raw, false);
      SPropValue value = TextProp(PR_ANR, name);
      SRestriction anr{};
      anr.rt = RES_PROPERTY;
      anr.res.resProperty = {RELOP_EQ, PR_ANR, &value};
      LPSRowSet matched = nullptr;
      ASSERT_EQ(HrQueryAllRows(restricted, reinterpret_cast<LPSPropTagArray>(&userColumns), &anr, nullptr, 0,
                               &matched),
                S_OK);
      MapiRows matches(matched);
      ASSERT_EQ(matches->cRows, expected ? 1u : 0u);
      if (expected) {
        EXPECT_STREQ(matches->aRow[0].lpProps[0].Value.lpszA, "west");
      }
    }

    HRESULT error = S_OK;
    // While west is absent, its own properties report MAPI_E_NOT_FOUND.
    auto display = Get(west, PR_DISPLAY_NAME, &error);
    if (b.holdsWest) {
      ASSERT_NE(display, nullptr);
      EXPECT_STREQ(display->Value.lpszA, "List west");
    } else {
      EXPECT_EQ(display, nullptr);
      EXPECT_EQ(error, MAPI_E_NOT_FOUND);
    }
  }
}

// An entry value to keep that cannot be what it says is not copied: the
// call is refused and the entry left as it was.
TEST_F(AddressBookTest, ResolveNameRefusesAnEntryHoldingAValueItCannotCopy) {
  auto list = OneEntry("jsmith");
  SPropValue* before = list->aEntries[0].rgPropVals;
  LONG longs[] = {1};
  // Fills the spare slot with a multi-valued long whose count claims 0xFFFFFFFF values while the
  // array holds one. ResolveName keeps values of other properties, so it would have to copy this
  // one.
  before[2].ulPropTag = PROP_TAG(PT_MV_LONG, 0x6001);
  before[2].Value.MVl = {0xFFFFFFFFu, longs};
  list->aEntries[0].cValues = 3;
  // The call is refused with MAPI_E_INVALID_PARAMETER instead of copying the value.
  EXPECT_EQ(book_->ResolveName(0, 0, nullptr, list.get()), MAPI_E_INVALID_PARAMETER);
  // The entry keeps its array pointer, its count of 3 and its text.
  EXPECT_EQ(list->aEntries[0].rgPropVals, before);
  EXPECT_EQ(list->aEntries[0].cValues, 3u);
  EXPECT_STREQ(before[0].Value.lpszA, "jsmith");
  FreePadrlist(list.release());
}

// Running out of memory while the entry is rebuilt leaves it as it was.
TEST_F(AddressBookTest, AFailedAllocationInResolveNameLeavesTheEntryWhole) {
  // A failure is armed at each skip value from 0 to 11 in turn, around one ResolveName call.
  for (ULONG skip = 0; skip < 12; ++skip) {
    SCOPED_TRACE(skip);
    auto list = OneEntry("jsmith");
    SPropValue* before = list->aEntries[0].rgPropVals;
    FailMapiAllocationsForTesting(skip, 1);
    const HRESULT hr = book_->ResolveName(0, 0, nullptr, list.get());
    // Cleared right after the call so that FreePadrlist and the next pass's OneEntry allocate
    // normally.
    ClearMapiFailuresForTesting();
    // A call that still succeeds is not checked further. A failure must be
    // MAPI_E_NOT_ENOUGH_MEMORY with the original array and text still in place.
    if (hr != S_OK) {
      EXPECT_EQ(hr, MAPI_E_NOT_ENOUGH_MEMORY);
      EXPECT_EQ(list->aEntries[0].rgPropVals, before);
      EXPECT_STREQ(list->aEntries[0].rgPropVals[0].Value.lpszA, "jsmith");
    }
    // Frees whichever array the entry holds, along with the list.
    FreePadrlist(list.release());
  }
}

}  // namespace
}  // namespace morvale::testing
