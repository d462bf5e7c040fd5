// The address-book helpers over the messaging stand-in's address book, and
// a small fake address book for an entry the stand-in never hands back.
#include "tool/address_book_helpers.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mapi/session_fixture_for_tests.h"
#include "platform/win32/codepage.h"

namespace {

using morvale::testing::LongProp;
using morvale::testing::MapiBuffer;
using morvale::testing::TextProp;
using morvale::testing::WideProp;

// The profile used by most tests: a container marked global and one that is not, then users and an
// admin store. The first user is in both containers and lists a lowercase "smtp:" proxy ahead of
// an uppercase one, so the first SMTP match is the lowercase one. Another user has address type
// SMTP and no proxies. One user has a proxy without a colon before a valid one. Two users share
// the display name "Twin", so resolving that name is ambiguous.
constexpr char kOrganisation[] =
    "[container gal]\ndisplay-name = Global Address List\nglobal = yes\n"
    "[container sales]\ndisplay-name = Sales\n"
    "[user]\ndisplay-name = Ann Able\nemail-address = /o=Q/cn=ann\nsmtp-address = ann@q.example\n"
    "proxy-address = X400:c=GB;a= ;p=Q;s=Able\nproxy-address = smtp:ann@q.example\n"
    "proxy-address = SMTP:ann.able@q.example\ncontainer = gal\ncontainer = sales\n"
    "[user]\ndisplay-name = Bob Mail\nemail-address = bob@q.example\naddress-type = SMTP\n"
    "[user]\ndisplay-name = Odd Proxy\nemail-address = /o=Q/cn=odd\nproxy-address = no colon here\n"
    "proxy-address = SMTP:odd@q.example\n"
    "[user]\ndisplay-name = Zo\xC3\xAB M\xC3\xBCller\nemail-address = /o=Q/cn=zoe\n"
    "[user]\ndisplay-name = Twin\nemail-address = /o=Q/cn=twin1\n"
    "[user]\ndisplay-name = Twin\nemail-address = /o=Q/cn=twin2\n"
    "[store]\ndn = /o=Q/cn=admin\ndisplay-name = Admin\nrole = default\n";

// This deleter lets OwnedList free a list built by the helpers with FreePadrlist, the way the
// header says such lists are freed.
struct ListFree {
  void operator()(ADRLIST* list) const { FreePadrlist(list); }
};
using OwnedList = std::unique_ptr<ADRLIST, ListFree>;

// Each test starts with a logged-on session for kOrganisation, its address book, and the global
// list opened as a container.
class AddressBookHelpersTest : public morvale::testing::MapiSessionTest {
 protected:
  void SetUp() override {
    MapiSessionTest::SetUp();
    // If the base SetUp failed fatally there is no usable session environment, so Open is skipped.
    if (HasFatalFailure()) return;
    Open(kOrganisation);
  }
  void TearDown() override {
    // Undoes any SetAnsiCodePageForTesting a test made, so the next test starts from the same code
    // page.
    SetAnsiCodePageForTesting(0);
    // The container and address book came from the session, so they are released before it, and
    // all three before the base class tears down.
    container_ = nullptr;
    addressBook_ = nullptr;
    session_ = nullptr;
    MapiSessionTest::TearDown();
  }

  // Logs on to a profile of `description` and opens its address book and
  // its global address list (when it has one).
  void Open(const char* description) {
    // Open is also called a second time, from a test that swaps in another organisation, so the
    // earlier objects are released before the new session replaces them.
    container_ = nullptr;
    addressBook_ = nullptr;
    session_ = BuildAndLogOn(description, "Helpers");
    ASSERT_TRUE(session_);
    ASSERT_EQ(session_->OpenAddressBook(0, nullptr, 0, &addressBook_), S_OK);
    ULONG size = 0;
    ENTRYID* id = nullptr;
    // An organisation without a global list is not a setup failure. container_ stays null, and the
    // test for that case checks GetGalEntryId's result itself.
    if (FAILED(GetGalEntryId(addressBook_, &size, &id))) return;
    MapiBuffer<ENTRYID> owned(id);
    ULONG type = 0;
    _com_ptr_t<IUnknown> opened;
    ASSERT_EQ(addressBook_->OpenEntry(size, id, nullptr, 0, &type, &opened), S_OK);
    // This check confirms the entry really is a container before the static_cast below treats it
    // as an IABContainer.
    ASSERT_EQ(type, MAPI_ABCONT);
    container_ = _com_ptr_t<IABContainer>(static_cast<IABContainer*>(opened.GetInterfacePtr()));
  }

  // A property of the entry an entry identifier names, as narrow text.
  std::string TextOfEntry(ULONG size, ENTRYID* id, ULONG tag) {
    ULONG type = 0;
    _com_ptr_t<IUnknown> opened;
    // Failures come back as texts instead of assertions, so the caller's EXPECT_EQ message shows
    // which step failed.
    if (addressBook_->OpenEntry(size, id, nullptr, 0, &type, &opened) != S_OK) return "(cannot open)";
    SPropValue* value = nullptr;
    if (FAILED(HrGetOneProp(static_cast<IMAPIProp*>(opened.GetInterfacePtr()), tag, &value))) {
      return "(no value)";
    }
    MapiBuffer<SPropValue> owned(value);
    // The std::string is built from the buffer before `owned` frees it on return.
    return value->Value.lpszA;
  }

  // The entry identifier `name` resolves to in the global address list.
  MapiBuffer<ENTRYID> EntryIdOf(const char* name, ULONG* size) {
    BOOL rich = FALSE;
    ENTRYID* id = nullptr;
    // EXPECT is used instead of ASSERT because the function returns a value. On failure the
    // returned buffer is null, which callers check with ASSERT_NE.
    EXPECT_EQ(ResolveNameToEntryId(container_, name, &rich, size, &id), S_OK) << name;
    return MapiBuffer<ENTRYID>(id);
  }

  _com_ptr_t<IMAPISession> session_;
  _com_ptr_t<IAddrBook> addressBook_;
  _com_ptr_t<IABContainer> container_;
};

TEST_F(AddressBookHelpersTest, TheGlobalAddressListIsTheProvidersContainerZero) {
  ULONG size = 0;
  ENTRYID* id = nullptr;
  // The entry returned must be the container marked global, checked by its display name.
  ASSERT_EQ(GetGalEntryId(addressBook_, &size, &id), S_OK);
  MapiBuffer<ENTRYID> owned(id);
  EXPECT_EQ(TextOfEntry(size, id, PR_DISPLAY_NAME), "Global Address List");

  struct Case {
    const char* what;
    const char* failingCall;  // null: the organisation has no global list
    HRESULT expected;
  } cases[] = {
      {"the root cannot be opened", "IAddrBook::OpenEntry", MAPI_E_NO_ACCESS},
      {"no hierarchy table", "IMAPIContainer::GetHierarchyTable", MAPI_E_NO_SUPPORT},
      {"the rows cannot be read", "HrQueryAllRows", MAPI_E_NOT_ENOUGH_MEMORY},
      {"no global address list", nullptr, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This case swaps in an organisation with no global container. It is the last case, so the
    // cases before it run against the fixture's own session.
    if (c.failingCall == nullptr) {
      Open("[container people]\ndisplay-name = People\n"
           "[user]\ndisplay-name = Ann Able\nemail-address = /o=Q/cn=ann\ncontainer = people\n"
           "[store]\ndn = /o=Q/cn=admin\ndisplay-name = Admin\nrole = default\n");
    } else {
      FailMapiCallForTesting(c.failingCall, c.expected);
    }
    // Both outputs start as non-null junk, with id pointing at size, so the checks below prove
    // they are cleared on failure and not just left alone.
    size = 99;
    id = reinterpret_cast<ENTRYID*>(&size);
    EXPECT_EQ(GetGalEntryId(addressBook_, &size, &id), c.expected);
    // Cleared right after the call, so the injected failure cannot hit the next case's calls or
    // the checks.
    ClearMapiFailuresForTesting();
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(id, nullptr);
  }
}

TEST_F(AddressBookHelpersTest, ANameResolvesToItsOneEntry) {
  struct Case {
    const char* name;
    const char* failingCall;
    HRESULT expected;
    const char* emailAddress;  // of the entry found
  } cases[] = {
      {"Ann Able", nullptr, S_OK, "/o=Q/cn=ann"},
      {"ann@q.example", nullptr, S_OK, "/o=Q/cn=ann"},
      {"Twin", nullptr, E_FAIL, nullptr},
      {"Nobody", nullptr, kAddressBookNotFound, nullptr},
      // A call that failed is not a name that matched nothing.
      {"Ann Able", "IABContainer::ResolveNames", E_FAIL, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The injected MAPI error must come back as E_FAIL, not as kAddressBookNotFound.
    if (c.failingCall != nullptr) FailMapiCallForTesting(c.failingCall, MAPI_E_CALL_FAILED);
    // 7 is neither TRUE nor FALSE, so the checks below prove the function wrote the flag on both
    // success and failure.
    BOOL rich = 7;
    ULONG size = 99;
    ENTRYID* id = reinterpret_cast<ENTRYID*>(&size);
    EXPECT_EQ(ResolveNameToEntryId(container_, c.name, &rich, &size, &id), c.expected);
    ClearMapiFailuresForTesting();
    MapiBuffer<ENTRYID> owned(id);
    if (c.emailAddress != nullptr) {
      EXPECT_EQ(TextOfEntry(size, id, PR_EMAIL_ADDRESS), c.emailAddress);
      // Every entry found in this profile is expected to report PR_SEND_RICH_INFO as true.
      EXPECT_EQ(rich, TRUE);
    } else {
      EXPECT_EQ(id, nullptr);
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(rich, FALSE);
    }
  }
}

// The wide name goes through the ANSI code page, whichever it is: the
// composition flags a single-byte page takes are refused by UTF-8.
TEST_F(AddressBookHelpersTest, AWideNameResolvesInEveryAnsiCodePage) {
  for (const UINT codePage : {CP_UTF8, 1252u}) {
    SCOPED_TRACE(codePage);
    // This fixture's TearDown puts the code page back after the loop.
    SetAnsiCodePageForTesting(codePage);
    BOOL rich = FALSE;
    ULONG size = 0;
    ENTRYID* id = nullptr;
    ASSERT_EQ(ResolveNameToEntryIdW(container_, L"Zo\u00EB M\u00FCller", &rich, &size, &id), S_OK);
    MapiBuffer<ENTRYID> owned(id);
    // Both code pages must reach the same entry, identified by its e-mail address.
    EXPECT_EQ(TextOfEntry(size, id, PR_EMAIL_ADDRESS), "/o=Q/cn=zoe");
  }
}

// Each case is run narrow and wide.
TEST_F(AddressBookHelpersTest, AnEntrysAddressOfATypeComesFromItsAddressOrItsProxies) {
  struct Case {
    const char* user;
    const char* type;
    HRESULT expected;
    const char* address;
  } cases[] = {
      {"Ann Able", "EX", S_OK, "/o=Q/cn=ann"},
      {"Ann Able", "ex", S_OK, "/o=Q/cn=ann"},
      {"Ann Able", "SMTP", S_OK, "ann@q.example"},  // the first SMTP proxy
      {"Ann Able", "x400", S_OK, "c=GB;a= ;p=Q;s=Able"},
      {"Ann Able", "FAX", kAddressBookNotFound, nullptr},
      {"Bob Mail", "smtp", S_OK, "bob@q.example"},
      {"Bob Mail", "EX", kAddressBookNotFound, nullptr},  // no proxies
      {"Odd Proxy", "SMTP", E_FAIL, nullptr},             // a proxy without a type comes first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.type);
    ULONG size = 0;
    MapiBuffer<ENTRYID> id = EntryIdOf(c.user, &size);
    ASSERT_NE(id, nullptr);

    BOOL rich = 7;
    // A non-null junk pointer, so a failure that leaves the output alone would show here.
    char* address = reinterpret_cast<char*>(&rich);
    EXPECT_EQ(GetTypedAddress(addressBook_, size, id.get(), c.type, &rich, &address), c.expected);
    MapiBuffer<char> narrow(address);
    // The flag is TRUE exactly when an address is expected. Every failing case here expects it
    // cleared to FALSE.
    EXPECT_EQ(rich, c.address != nullptr ? TRUE : FALSE);
    if (c.address != nullptr) {
      ASSERT_NE(address, nullptr);
      EXPECT_STREQ(address, c.address);
    } else {
      EXPECT_EQ(address, nullptr);
    }

    // Widening one char at a time is enough because every type and address here is plain ASCII.
    const std::wstring type(c.type, c.type + std::strlen(c.type));
    wchar_t* wide = reinterpret_cast<wchar_t*>(&rich);
    EXPECT_EQ(GetTypedAddressW(addressBook_, size, id.get(), type.c_str(), &rich, &wide), c.expected);
    MapiBuffer<wchar_t> wideOwned(wide);
    if (c.address != nullptr) {
      ASSERT_NE(wide, nullptr);
      EXPECT_EQ(std::wstring(wide), std::wstring(c.address, c.address + std::strlen(c.address)));
    } else {
      EXPECT_EQ(wide, nullptr);
    }
  }

  ULONG size = 0;
  MapiBuffer<ENTRYID> id = EntryIdOf("Ann Able", &size);
  // PrepareRecips reads the entry. Its failure means the entry cannot be read, which gives E_FAIL
  // and no address.
  FailMapiCallForTesting("IAddrBook::PrepareRecips", MAPI_E_CALL_FAILED);
  BOOL rich = FALSE;
  char* address = nullptr;
  EXPECT_EQ(GetTypedAddress(addressBook_, size, id.get(), "EX", &rich, &address), E_FAIL);
  EXPECT_EQ(address, nullptr);
}

// An address book whose PrepareRecips hands back an entry of `count`
// values, each an error.
class ShortEntryAddressBook final : public IAddrBook {
 public:
  explicit ShortEntryAddressBook(ULONG count) : count_(count) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The object lives on the stack of its test, so reference counts are fixed at 1 and Release
  // never deletes it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SaveChanges(ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetProps(LPSPropTagArray, ULONG, ULONG*, LPSPropValue*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG*, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT ResolveName(ULONG_PTR, ULONG, LPTSTR, LPADRLIST) override { return MAPI_E_NO_SUPPORT; }
  HRESULT PrepareRecips(ULONG, LPSPropTagArray tags, LPADRLIST list) override {
    void* block = nullptr;
    if (MAPIAllocateBuffer(static_cast<ULONG>(count_ * sizeof(SPropValue)), &block) != S_OK) {
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    auto* values = static_cast<SPropValue*>(block);
    for (ULONG i = 0; i < count_; ++i) {
      // Each value keeps the requested property's id, but with type PT_ERROR and MAPI_E_NOT_FOUND,
      // so no property is present.
      values[i].ulPropTag = CHANGE_PROP_TYPE(tags->aulPropTag[i], PT_ERROR);
      values[i].Value.err = MAPI_E_NOT_FOUND;
    }
    // The entry's own values are freed and replaced by this buffer, which the caller then owns.
    // Only entry 0 is touched.
    MAPIFreeBuffer(list->aEntries[0].rgPropVals);
    list->aEntries[0].rgPropVals = values;
    list->aEntries[0].cValues = count_;
    return S_OK;
  }

 private:
  ULONG count_;
};

// Fewer values than the four asked for would be read past their array.
TEST(AddressBookHelpersShortEntryTest, AnEntryOfFewerThanFourValuesIsAFailure) {
  // The fake never looks at the identifier's bytes. It only needs something to pass.
  BYTE id[8] = {};
  // Counts 1 to 3 are short and must give E_FAIL. At 4 every requested value is present but all
  // are errors, so the result is not-found.
  for (ULONG count = 1; count <= 4; ++count) {
    SCOPED_TRACE(count);
    ShortEntryAddressBook book(count);
    BOOL rich = FALSE;
    char* address = nullptr;
    EXPECT_EQ(GetTypedAddress(&book, sizeof id, reinterpret_cast<ENTRYID*>(id), "SMTP", &rich, &address),
              count < 4 ? E_FAIL : kAddressBookNotFound);
    EXPECT_EQ(address, nullptr);
    wchar_t* wide = nullptr;
    EXPECT_EQ(GetTypedAddressW(&book, sizeof id, reinterpret_cast<ENTRYID*>(id), L"SMTP", &rich, &wide),
              count < 4 ? E_FAIL : kAddressBookNotFound);
    EXPECT_EQ(wide, nullptr);
  }
}

TEST(AddressBookHelpersProxyTest, AProxyAddressMatchesByItsTypeBeforeTheFirstColon) {
  struct Case {
    const char* type;
    const char* proxy;
    HRESULT expected;
    const char* address;
  } cases[] = {
      {"SMTP", "smtp:ann@q.example", S_OK, "ann@q.example"},
      {"smtp", "SMTP:", S_OK, ""},
      {"EX", "EX:/o=Q:cn=ann", S_OK, "/o=Q:cn=ann"},
      {"SMTP", "ann@q.example", E_FAIL, nullptr},
      {"SMTP", ":ann@q.example", E_FAIL, nullptr},
      {"SMTP", "X400:c=GB", kAddressBookNotFound, nullptr},
      {"SMTP", "SMTPX:ann@q.example", kAddressBookNotFound, nullptr},
      {"SMT", "SMTP:ann@q.example", kAddressBookNotFound, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.proxy);
    // A string literal as the start value shows whether the output is overwritten with null on
    // failure.
    char* address = const_cast<char*>("left over");
    EXPECT_EQ(MatchTypedProxy(c.type, c.proxy, &address), c.expected);
    MapiBuffer<char> narrow(address);
    const auto widen = [](const char* text) { return std::wstring(text, text + std::strlen(text)); };
    wchar_t* wide = const_cast<wchar_t*>(L"left over");
    EXPECT_EQ(MatchTypedProxyW(widen(c.type).c_str(), widen(c.proxy).c_str(), &wide), c.expected);
    MapiBuffer<wchar_t> wideOwned(wide);
    if (c.address != nullptr) {
      ASSERT_NE(address, nullptr);
      EXPECT_STREQ(address, c.address);
      ASSERT_NE(wide, nullptr);
      EXPECT_EQ(std::wstring(wide), widen(c.address));
    } else {
      EXPECT_EQ(address, nullptr);
      EXPECT_EQ(wide, nullptr);
    }
  }
}

class AddressListTest : public ::testing::Test {
 protected:
  // Allocation failures injected by a test that stopped early are cleared here. This TearDown does
  // not reset the code page.
  void TearDown() override { ClearMapiFailuresForTesting(); }

  // An entry's values as "tag=value" texts.
  static std::vector<std::string> Values(const ADRENTRY& entry) {
    std::vector<std::string> texts;
    for (ULONG i = 0; i < entry.cValues; ++i) {
      const SPropValue& v = entry.rgPropVals[i];
      texts.push_back(std::to_string(v.ulPropTag) + "=" +
                      (PROP_TYPE(v.ulPropTag) == PT_STRING8 ? std::string(v.Value.lpszA)
                                                            : std::to_string(v.Value.l)));
    }
    return texts;
  }
};

TEST_F(AddressListTest, ANewListHoldsItsCountOfEmptyEntries) {
  // A count of 0 is included: a list with no entries is still allocated and returned.
  for (const ULONG count : {0u, 1u, 3u}) {
    SCOPED_TRACE(count);
    ADRLIST* made = nullptr;
    ASSERT_EQ(AllocAdrList(count, &made), S_OK);
    OwnedList list(made);
    EXPECT_EQ(list->cEntries, count);
    for (ULONG i = 0; i < count; ++i) {
      EXPECT_EQ(list->aEntries[i].ulReserved1, 0u);
      EXPECT_EQ(list->aEntries[i].cValues, 0u);
      EXPECT_EQ(list->aEntries[i].rgPropVals, nullptr);
    }
  }
  FailMapiAllocationsForTesting(0, 1);
  // The fixture's own address as a non-null junk output, so the check shows it is cleared.
  ADRLIST* none = reinterpret_cast<ADRLIST*>(this);
  EXPECT_EQ(AllocAdrList(2, &none), E_OUTOFMEMORY);
  EXPECT_EQ(none, nullptr);
}

TEST_F(AddressListTest, ListsAreBuiltGrownAndChangedWithCopiesOfTheValues) {
  // An array, not a literal, so it can be changed after the list is made, to show the list holds
  // its own copy.
  char name[] = "Ann Able";
  SPropValue first[] = {TextProp(PR_DISPLAY_NAME, name), LongProp(PR_RECIPIENT_TYPE, MAPI_TO)};
  ADRLIST* made = nullptr;
  ASSERT_EQ(MakeAdrListFromProps(2, first, &made), S_OK);
  OwnedList list(made);
  name[0] = 'X';  // the list holds its own copy
  ASSERT_EQ(list->cEntries, 1u);
  const std::string tag = std::to_string(PR_DISPLAY_NAME) + "=";
  const std::string to = std::to_string(PR_RECIPIENT_TYPE) + "=1";
  EXPECT_EQ(Values(list->aEntries[0]), (std::vector<std::string>{tag + "Ann Able", to}));

  SPropValue second[] = {TextProp(PR_DISPLAY_NAME, "Bob Mail")};
  // Ownership is released first because AppendAdrListEntry frees the old list and replaces the
  // pointer. OwnedList takes the new one back afterwards.
  ADRLIST* grown = list.release();
  ASSERT_EQ(AppendAdrListEntry(1, second, &grown), S_OK);
  list.reset(grown);
  // Kept to check that the next append moves the first entry's values rather than copying them.
  const SPropValue* firstValues = list->aEntries[0].rgPropVals;
  SPropValue third[] = {TextProp(PR_DISPLAY_NAME, "Cy Third"), LongProp(PR_RECIPIENT_TYPE, MAPI_CC)};
  grown = list.release();
  ASSERT_EQ(AppendAdrListEntry(2, third, &grown), S_OK);
  list.reset(grown);
  ASSERT_EQ(list->cEntries, 3u);
  EXPECT_EQ(list->aEntries[0].rgPropVals, firstValues) << "the old entries' values are moved";
  EXPECT_EQ(Values(list->aEntries[0]), (std::vector<std::string>{tag + "Ann Able", to}));
  EXPECT_EQ(Values(list->aEntries[1]), (std::vector<std::string>{tag + "Bob Mail"}));
  EXPECT_EQ(Values(list->aEntries[2]),
            (std::vector<std::string>{tag + "Cy Third", std::to_string(PR_RECIPIENT_TYPE) + "=2"}));

  // Only the first value of `third`, its display name, is copied into entry 1. Entry 1's old
  // values are freed.
  EXPECT_EQ(SetAdrListEntry(1, 1, third, list.get()), S_OK);
  EXPECT_EQ(Values(list->aEntries[1]), (std::vector<std::string>{tag + "Cy Third"}));
  // Index 3 equals the count of 3, so it is out of range.
  EXPECT_EQ(SetAdrListEntry(3, 1, third, list.get()), E_FAIL);

  ADRLIST* fromNothing = nullptr;
  // Starting from a null list gives a new one-entry list.
  ASSERT_EQ(AppendAdrListEntry(1, second, &fromNothing), S_OK);
  OwnedList appended(fromNothing);
  ASSERT_EQ(appended->cEntries, 1u);
  EXPECT_EQ(Values(appended->aEntries[0]), (std::vector<std::string>{tag + "Bob Mail"}));
}

// Memory running out at the copy of the values or at the list: nothing is
// left allocated (the leak check sees it) and a grown list stays as it was.
TEST_F(AddressListTest, AFailedAllocationLeavesNothingBehind) {
  SPropValue values[] = {TextProp(PR_DISPLAY_NAME, "Ann Able")};
  struct Case {
    const char* what;
    ULONG skip;
    HRESULT expected;
  } cases[] = {
      {"the copy", 0, E_FAIL},
      {"the list", 1, E_OUTOFMEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ADRLIST* made = reinterpret_cast<ADRLIST*>(this);
    FailMapiAllocationsForTesting(c.skip, 1);
    EXPECT_EQ(MakeAdrListFromProps(1, values, &made), c.expected);
    ClearMapiFailuresForTesting();
    EXPECT_EQ(made, nullptr);

    // Built with failures cleared, so the append below has a real one-entry list to keep
    // unchanged.
    ASSERT_EQ(MakeAdrListFromProps(1, values, &made), S_OK);
    ADRLIST* const before = made;
    FailMapiAllocationsForTesting(c.skip, 1);
    EXPECT_EQ(AppendAdrListEntry(1, values, &made), c.expected);
    ClearMapiFailuresForTesting();
    // Same pointer and count: a failed append leaves the caller's list as it was.
    EXPECT_EQ(made, before);
    EXPECT_EQ(made->cEntries, 1u);
    // Freed by hand, since this list was never placed in an OwnedList.
    FreePadrlist(made);
  }
}

// A text the code page cannot hold whole is refused rather than converted
// with stand-ins ('?', U+FFFD), which could name another entry.
TEST_F(AddressListTest, TextsThatDoNotConvertAreRefused) {
  struct NarrowCase {
    UINT codePage;
    const char* narrow;
  } narrowCases[] = {
      {CP_UTF8, "Zo\xEB"},
      {CP_UTF8, "\xC3"},
  };
  for (const NarrowCase& c : narrowCases) {
    SCOPED_TRACE(c.narrow);
    SetAnsiCodePageForTesting(c.codePage);
    wchar_t* wide = const_cast<wchar_t*>(L"left over");
    EXPECT_EQ(AnsiToWideMapiBuffer(c.narrow, &wide), E_FAIL);
    MapiBuffer<wchar_t> owned(wide);
    EXPECT_EQ(wide, nullptr);
  }
  struct WideCase {
    UINT codePage;
    const wchar_t* wide;
  } wideCases[] = {
      {1252, L"\u0141ukasz"},
      {1252, L"Zo\u00EB \u4E2D"},
      {CP_UTF8, L"a\xD800"},
  };
  for (const WideCase& c : wideCases) {
    SCOPED_TRACE(c.codePage);
    SetAnsiCodePageForTesting(c.codePage);
    char* narrow = const_cast<char*>("left over");
    EXPECT_EQ(WideToAnsiMapiBuffer(c.wide, &narrow), E_FAIL);
    MapiBuffer<char> owned(narrow);
    EXPECT_EQ(narrow, nullptr);
  }
  // Reset here because this fixture's TearDown does not reset the code page.
  SetAnsiCodePageForTesting(0);
}

TEST_F(AddressListTest, TextsAreConvertedAndCopiedWhole) {
  struct Case {
    UINT codePage;
    const char* narrow;
    const wchar_t* wide;
  } cases[] = {
      {CP_UTF8, "", L""},
      {CP_UTF8, "Zo\xC3\xAB M\xC3\xBCller", L"Zo\u00EB M\u00FCller"},
      {1252, "Zo\xEB M\xFCller", L"Zo\u00EB M\u00FCller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.narrow);
    SetAnsiCodePageForTesting(c.codePage);
    wchar_t* wide = nullptr;
    ASSERT_EQ(AnsiToWideMapiBuffer(c.narrow, &wide), S_OK);
    MapiBuffer<wchar_t> wideOwned(wide);
    EXPECT_EQ(std::wstring(wide), c.wide);
    char* narrow = nullptr;
    ASSERT_EQ(WideToAnsiMapiBuffer(c.wide, &narrow), S_OK);
    MapiBuffer<char> narrowOwned(narrow);
    EXPECT_EQ(std::string(narrow), c.narrow);

    wchar_t* wideCopy = nullptr;
    ASSERT_EQ(CopyWideStringMapiBuffer(c.wide, &wideCopy), S_OK);
    MapiBuffer<wchar_t> wideCopyOwned(wideCopy);
    EXPECT_EQ(std::wstring(wideCopy), c.wide);
    char* copy = nullptr;
    ASSERT_EQ(CopyStringMapiBuffer(c.narrow, &copy), S_OK);
    MapiBuffer<char> copyOwned(copy);
    EXPECT_EQ(std::string(copy), c.narrow);
  }
  // Reset before the allocation checks, and because this fixture's TearDown would leave the page
  // set.
  SetAnsiCodePageForTesting(0);

  // Memory running out: the allocator's result, and no output.
  FailMapiAllocationsForTesting(0, 4);
  wchar_t* wide = const_cast<wchar_t*>(L"left over");
  char* narrow = const_cast<char*>("left over");
  EXPECT_EQ(AnsiToWideMapiBuffer("abc", &wide), E_OUTOFMEMORY);
  EXPECT_EQ(wide, nullptr);
  EXPECT_EQ(WideToAnsiMapiBuffer(L"abc", &narrow), E_OUTOFMEMORY);
  EXPECT_EQ(narrow, nullptr);
  wide = const_cast<wchar_t*>(L"left over");
  narrow = const_cast<char*>("left over");
  EXPECT_EQ(CopyWideStringMapiBuffer(L"abc", &wide), E_OUTOFMEMORY);
  EXPECT_EQ(wide, nullptr);
  EXPECT_EQ(CopyStringMapiBuffer("abc", &narrow), E_OUTOFMEMORY);
  EXPECT_EQ(narrow, nullptr);
}

}  // namespace
