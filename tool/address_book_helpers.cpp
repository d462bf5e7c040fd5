/*
 * Helpers over the MAPI address book: finding one container's entry ID in the hierarchy, resolving
 * a display name to an entry ID, reading an entry's address of a given type from its own e-mail
 * address or from its proxy addresses, and building and growing address lists. Every buffer handed
 * out comes from MAPIAllocateBuffer, and most public routines null their outputs before checking
 * other inputs, so an early failure leaves nothing to free. Narrow and wide entry points share
 * templates that pick tags and comparisons by character type. The Owned holders free a list,
 * buffer or row set on every return path of a routine.
 */
#include "tool/address_book_helpers.h"

#include <strings.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>
#include <string_view>

#include "platform/com/com_ptr.h"
#include "platform/win32/codepage.h"

namespace {

// PR_AB_PROVIDER_ID of the organisation's address-book provider.
constexpr BYTE kExchangeProvider[16] = {0xDC, 0xA7, 0x40, 0xC8, 0xC0, 0x42, 0x10, 0x1A,
                                        0xB4, 0xB9, 0x08, 0x00, 0x2B, 0x2F, 0xE1, 0x82};

// An address list or a buffer owned for the length of a routine.
struct OwnedList {
  // FreePadrlist releases each entry's value array together with the list, so every entry placed
  // in such a list must own its values.
  ~OwnedList() { FreePadrlist(list); }
  ADRLIST* list = nullptr;
};
struct OwnedBuffer {
  ~OwnedBuffer() { MAPIFreeBuffer(buffer); }
  void* buffer = nullptr;
};
struct OwnedRows {
  ~OwnedRows() { FreeProws(rows); }
  SRowSet* rows = nullptr;
};

// A messaging buffer of `bytes`; MAPI_E_NOT_ENOUGH_MEMORY for a size the
// allocator cannot be asked for.
template <typename T>
HRESULT Allocate(std::size_t bytes, T** block) {
  // Checked before the narrowing cast: where ULONG is 32 bits, a request of 2^32 bytes would
  // otherwise become a request for 0.
  if (bytes > std::numeric_limits<ULONG>::max()) return MAPI_E_NOT_ENOUGH_MEMORY;
  void* allocated = nullptr;
  const HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(bytes), &allocated);
  *block = static_cast<T*>(allocated);
  return hr;
}

// `length` characters of `text` and a terminator in a new buffer.
template <typename Char>
HRESULT CopyText(const Char* text, std::size_t length, Char** copy) {
  // Keeps (length + 1) * sizeof(Char) from wrapping; with char, a length of SIZE_MAX would make
  // length + 1 wrap to 0.
  if (length >= std::numeric_limits<std::size_t>::max() / sizeof(Char)) return MAPI_E_NOT_ENOUGH_MEMORY;
  Char* made = nullptr;
  const HRESULT hr = Allocate((length + 1) * sizeof(Char), &made);
  if (FAILED(hr)) return hr;
  std::memcpy(made, text, length * sizeof(Char));
  // The terminator is written at `length`, so the copy ends there even when `text` runs on beyond
  // it.
  made[length] = Char();
  *copy = made;
  return S_OK;
}

// Copies a binary entry ID into a buffer of its own; a zero-length ID skips the memcpy and reports
// size 0.
HRESULT CopyEntryId(const SBinary& id, ULONG* size, ENTRYID** copy) {
  ENTRYID* made = nullptr;
  const HRESULT hr = Allocate(id.cb, &made);
  if (FAILED(hr)) return hr;
  if (id.cb > 0) std::memcpy(made, id.lpb, id.cb);
  *copy = made;
  *size = id.cb;
  return S_OK;
}

// A copy of the values in one buffer; E_FAIL when it cannot be made.
HRESULT CopyValues(ULONG count, SPropValue* values, SPropValue** copy) {
  *copy = nullptr;
  // ScDupPropset takes an int count, hence the INT_MAX limit; *copy is nulled again so a failed
  // duplicate is never handed to the caller.
  if (count > static_cast<ULONG>(INT_MAX) || FAILED(ScDupPropset(static_cast<int>(count), values,
                                                                 MAPIAllocateBuffer, copy))) {
    *copy = nullptr;
    return E_FAIL;
  }
  return S_OK;
}

// Address types are compared without regard to case.
bool SameIgnoringCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }
bool SameIgnoringCase(const wchar_t* a, const wchar_t* b) { return wcscasecmp(a, b) == 0; }
bool SameIgnoringCase(const char* a, const char* b, std::size_t n) { return strncasecmp(a, b, n) == 0; }
bool SameIgnoringCase(const wchar_t* a, const wchar_t* b, std::size_t n) { return wcsncasecmp(a, b, n) == 0; }

// The tags of an entry's addresses, narrow or wide.
template <typename Char>
struct AddressTags;
// Picks the string tags and the union members read for narrow text; the wide specialization below
// mirrors it.
template <>
struct AddressTags<char> {
  static constexpr ULONG kType = PR_ADDRTYPE_A;
  static constexpr ULONG kEmail = PR_EMAIL_ADDRESS_A;
  static constexpr ULONG kProxies = PR_EMS_AB_PROXY_ADDRESSES_A;
  static const char* Text(const SPropValue& value) { return value.Value.lpszA; }
  static const char* Proxy(const SPropValue& value, ULONG i) { return value.Value.MVszA.lppszA[i]; }
  static ULONG ProxyCount(const SPropValue& value) { return value.Value.MVszA.cValues; }
};
template <>
struct AddressTags<wchar_t> {
  static constexpr ULONG kType = PR_ADDRTYPE_W;
  static constexpr ULONG kEmail = PR_EMAIL_ADDRESS_W;
  static constexpr ULONG kProxies = PR_EMS_AB_PROXY_ADDRESSES_W;
  static const wchar_t* Text(const SPropValue& value) { return value.Value.lpszW; }
  static const wchar_t* Proxy(const SPropValue& value, ULONG i) { return value.Value.MVszW.lppszW[i]; }
  static ULONG ProxyCount(const SPropValue& value) { return value.Value.MVszW.cValues; }
};

// Splits a proxy such as "SMTP:user@host" at its first colon: with addressType "smtp" the colon at
// 4 equals the type's length, the first 4 characters match ignoring case, and the 14 - 4 - 1 = 9
// characters "user@host" are copied. No colon or a leading colon gives E_FAIL; another type gives
// kAddressBookNotFound.
template <typename Char>
HRESULT MatchProxy(const Char* addressType, const Char* proxyAddress, Char** address) {
  if (address == nullptr) return E_INVALIDARG;
  *address = nullptr;
  if (addressType == nullptr || proxyAddress == nullptr) return E_INVALIDARG;
  const std::basic_string_view<Char> proxy(proxyAddress);
  const std::size_t colon = proxy.find(Char(':'));
  if (colon == proxy.npos || colon == 0) return E_FAIL;
  // The length test comes first so that a type that is only a prefix, "SMTP" against "SMTPX:...",
  // does not match.
  if (colon != std::char_traits<Char>::length(addressType) ||
      !SameIgnoringCase(proxyAddress, addressType, colon)) {
    return kAddressBookNotFound;
  }
  return CopyText(proxyAddress + colon + 1, proxy.size() - colon - 1, address);
}

// Builds a one-entry address list from the entry ID, lets PrepareRecips fill in type, e-mail,
// rich-info and proxy values, and takes the e-mail when the entry's own type matches, otherwise
// the first matching proxy.
template <typename Char>
HRESULT TypedAddress(IAddrBook* addressBook, ULONG entryIdSize, ENTRYID* entryId, const Char* addressType,
                     BOOL* sendRichInfo, Char** address) {
  using Tags = AddressTags<Char>;
  if (sendRichInfo == nullptr || address == nullptr) return E_INVALIDARG;
  *sendRichInfo = FALSE;
  *address = nullptr;
  if (addressBook == nullptr || addressType == nullptr || (entryId == nullptr && entryIdSize != 0)) {
    return E_INVALIDARG;
  }
  SPropValue given[2] = {};
  given[0].ulPropTag = PR_ENTRYID;
  given[0].Value.bin.cb = entryIdSize;
  given[0].Value.bin.lpb = reinterpret_cast<BYTE*>(entryId);
  given[1].ulPropTag = PR_RECIPIENT_TYPE;
  given[1].Value.l = MAPI_TO;
  OwnedList list;
  if (FAILED(MakeAdrListFromProps(2, given, &list.list))) return E_FAIL;
  SizedSPropTagArray(4, columns) = {4, {Tags::kType, Tags::kEmail, PR_SEND_RICH_INFO, Tags::kProxies}};
  if (FAILED(addressBook->PrepareRecips(0, reinterpret_cast<LPSPropTagArray>(&columns), list.list))) return E_FAIL;
  // The four asked for come first; the entry's own values may follow.
  const ADRENTRY& entry = list.list->aEntries[0];
  // The reads below index values 0 to 3 by position, so fewer than four values is a failure.
  if (entry.cValues < 4 || entry.rgPropVals == nullptr) return E_FAIL;
  const SPropValue* values = entry.rgPropVals;

  HRESULT hr = kAddressBookNotFound;
  // Tags are checked before the union is read, since a property that could not be fetched comes
  // back under a different (error) tag.
  if (values[0].ulPropTag == Tags::kType && values[1].ulPropTag == Tags::kEmail &&
      SameIgnoringCase(Tags::Text(values[0]), addressType)) {
    const Char* email = Tags::Text(values[1]);
    hr = CopyText(email, std::char_traits<Char>::length(email), address);
  } else if (values[3].ulPropTag == Tags::kProxies) {
    // The loop stops at the first proxy that does anything but miss: a match ends it with the
    // copy, and a malformed proxy ends it with E_FAIL for the whole call.
    for (ULONG i = 0; i < Tags::ProxyCount(values[3]) && hr == kAddressBookNotFound; ++i) {
      hr = MatchProxy(addressType, Tags::Proxy(values[3], i), address);
    }
  }
  // Rich-info is reported only when an address was found.
  if (SUCCEEDED(hr) && values[2].ulPropTag == PR_SEND_RICH_INFO) *sendRichInfo = values[2].Value.b != 0;
  return hr;
}

// Converts `text` with `convert(text, length, out, outCount)` (a code-page
// conversion that returns the characters written or, for outCount 0,
// needed) into a new buffer, terminated.
template <typename To, typename From, typename Convert>
HRESULT ConvertToBuffer(const From* text, To** converted, Convert convert) {
  if (converted == nullptr) return E_INVALIDARG;
  *converted = nullptr;
  if (text == nullptr) return E_INVALIDARG;
  const std::size_t length = std::char_traits<From>::length(text);
  // The converter takes an int length, so longer texts are refused rather than cut short.
  if (length > static_cast<std::size_t>(INT_MAX)) return E_FAIL;
  int count = 0;
  // Empty text skips the converter and yields a one-unit buffer holding only the terminator;
  // otherwise this first call measures, and a measure of 3 leads to 4 units allocated.
  if (length > 0) {
    count = convert(text, static_cast<int>(length), nullptr, 0);
    if (count <= 0) return E_FAIL;
  }
  To* made = nullptr;
  const HRESULT hr = Allocate((static_cast<std::size_t>(count) + 1) * sizeof(To), &made);
  if (FAILED(hr)) return hr;
  // The writing call must produce exactly the measured count; any other result frees the buffer
  // and fails.
  if (count > 0 && convert(text, static_cast<int>(length), made, count) != count) {
    MAPIFreeBuffer(made);
    return E_FAIL;
  }
  made[count] = To();
  *converted = made;
  return S_OK;
}

// UTF-8 and UTF-7 take none of the composition flags.
bool TakesCompositionFlags(UINT codePage) { return codePage != CP_UTF8 && codePage != CP_UTF7; }

}  // namespace

// Opens the root container (null entry ID), reads its hierarchy table at convenient depth, and
// keeps rows whose provider ID equals kExchangeProvider and whose container ID is 0.
HRESULT GetGalEntryId(IAddrBook* addressBook, ULONG* entryIdSize, ENTRYID** entryId) {
  if (entryIdSize == nullptr || entryId == nullptr) return E_INVALIDARG;
  *entryIdSize = 0;
  *entryId = nullptr;
  if (addressBook == nullptr) return E_INVALIDARG;

  _com_ptr_t<IUnknown> opened;
  ULONG objectType = 0;
  HRESULT hr = addressBook->OpenEntry(0, nullptr, nullptr, MAPI_DEFERRED_ERRORS, &objectType, &opened);
  if (FAILED(hr)) return hr;
  // Anything but a container fails here, because the opened pointer is cast to IABContainer next.
  if (objectType != MAPI_ABCONT) return E_FAIL;
  _com_ptr_t<IMAPITable> containers;
  hr = static_cast<IABContainer*>(opened.GetInterfacePtr())
           ->GetHierarchyTable(CONVENIENT_DEPTH | MAPI_DEFERRED_ERRORS, &containers);
  if (FAILED(hr)) return hr;

  SPropValue provider{};
  provider.ulPropTag = PR_AB_PROVIDER_ID;
  provider.Value.bin.cb = sizeof kExchangeProvider;
  provider.Value.bin.lpb = const_cast<BYTE*>(kExchangeProvider);
  SPropValue global{};
  global.ulPropTag = PR_EMS_AB_CONTAINERID;
  global.Value.l = 0;
  SRestriction both[2] = {};
  both[0].rt = RES_PROPERTY;
  both[0].res.resProperty = {RELOP_EQ, PR_AB_PROVIDER_ID, &provider};
  both[1].rt = RES_PROPERTY;
  both[1].res.resProperty = {RELOP_EQ, PR_EMS_AB_CONTAINERID, &global};
  SRestriction restriction{};
  restriction.rt = RES_AND;
  restriction.res.resAnd = {2, both};
  SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
  OwnedRows rows;
  hr = HrQueryAllRows(containers, reinterpret_cast<LPSPropTagArray>(&columns), &restriction, nullptr, 0,
                      &rows.rows);
  if (FAILED(hr)) return hr;
  // No row and several rows are both failures: the caller gets an entry ID only when exactly one
  // container matched.
  if (rows.rows->cRows != 1) return E_FAIL;
  const SRow& row = rows.rows->aRow[0];
  // A row lacking a readable entry ID is reported as not found rather than as a failure.
  if (row.cValues < 1 || row.lpProps[0].ulPropTag != PR_ENTRYID) return kAddressBookNotFound;
  return CopyEntryId(row.lpProps[0].Value.bin, entryIdSize, entryId);
}

HRESULT ResolveNameToEntryId(IABContainer* container, const char* name, BOOL* sendRichInfo, ULONG* entryIdSize,
                             ENTRYID** entryId) {
  if (sendRichInfo == nullptr || entryIdSize == nullptr || entryId == nullptr) return E_INVALIDARG;
  *sendRichInfo = FALSE;
  *entryIdSize = 0;
  *entryId = nullptr;
  if (container == nullptr || name == nullptr) return E_INVALIDARG;

  // The flag list marks the single entry unresolved, which is what ResolveNames acts on; it
  // reports the outcome by rewriting that flag.
  OwnedBuffer flagBlock;
  if (FAILED(Allocate(CbNewFlagList(1), &flagBlock.buffer))) return E_OUTOFMEMORY;
  auto* flags = static_cast<FlagList*>(flagBlock.buffer);
  flags->cFlags = 1;
  flags->ulFlag[0] = MAPI_UNRESOLVED;
  OwnedList list;
  if (FAILED(AllocAdrList(1, &list.list))) return E_FAIL;
  SPropValue given[2] = {};
  given[0].ulPropTag = PR_DISPLAY_NAME;
  given[0].Value.lpszA = const_cast<char*>(name);
  given[1].ulPropTag = PR_RECIPIENT_TYPE;
  given[1].Value.l = MAPI_TO;
  if (FAILED(SetAdrListEntry(0, 2, given, list.list))) return E_FAIL;

  SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_SEND_RICH_INFO}};
  HRESULT hr = container->ResolveNames(reinterpret_cast<LPSPropTagArray>(&columns), EMS_AB_ADDRESS_LOOKUP,
                                       list.list, flags);
  // A call that failed is a failure, not a name that matched nothing.
  if (SUCCEEDED(hr) && flags->ulFlag[0] != MAPI_RESOLVED) {
    // For example MAPI_AMBIGUOUS becomes MAPI_E_AMBIGUOUS_RECIP, which the next line turns into
    // E_FAIL; only MAPI_E_NOT_FOUND maps to kAddressBookNotFound.
    hr = flags->ulFlag[0] == MAPI_AMBIGUOUS ? MAPI_E_AMBIGUOUS_RECIP : MAPI_E_NOT_FOUND;
  }
  if (FAILED(hr)) return hr == MAPI_E_NOT_FOUND ? kAddressBookNotFound : E_FAIL;

  const ADRENTRY& entry = list.list->aEntries[0];
  // The resolved entry's first two values are expected to be the requested entry ID and rich-info
  // columns, in that order.
  if (entry.cValues < 2 || entry.rgPropVals[0].ulPropTag != PR_ENTRYID) return E_FAIL;
  if (FAILED(CopyEntryId(entry.rgPropVals[0].Value.bin, entryIdSize, entryId))) return E_OUTOFMEMORY;
  *sendRichInfo = entry.rgPropVals[1].ulPropTag == PR_SEND_RICH_INFO && entry.rgPropVals[1].Value.b != 0;
  // Returns ResolveNames' own success code, which may be a warning rather than S_OK.
  return hr;
}

HRESULT ResolveNameToEntryIdW(IABContainer* container, const wchar_t* name, BOOL* sendRichInfo, ULONG* entryIdSize,
                              ENTRYID** entryId) {
  if (sendRichInfo == nullptr || entryIdSize == nullptr || entryId == nullptr) return E_INVALIDARG;
  *sendRichInfo = FALSE;
  *entryIdSize = 0;
  *entryId = nullptr;
  char* narrow = nullptr;
  // A name that does not convert whole fails here, before any lookup; a null name comes back as
  // E_INVALIDARG.
  const HRESULT hr = WideToAnsiMapiBuffer(name, &narrow);
  if (FAILED(hr)) return hr;
  const HRESULT resolved = ResolveNameToEntryId(container, narrow, sendRichInfo, entryIdSize, entryId);
  MAPIFreeBuffer(narrow);
  return resolved;
}

// This and the three entry points below only fix the character type of the shared templates.
HRESULT GetTypedAddress(IAddrBook* addressBook, ULONG entryIdSize, ENTRYID* entryId, const char* addressType,
                        BOOL* sendRichInfo, char** address) {
  return TypedAddress(addressBook, entryIdSize, entryId, addressType, sendRichInfo, address);
}

HRESULT GetTypedAddressW(IAddrBook* addressBook, ULONG entryIdSize, ENTRYID* entryId, const wchar_t* addressType,
                         BOOL* sendRichInfo, wchar_t** address) {
  return TypedAddress(addressBook, entryIdSize, entryId, addressType, sendRichInfo, address);
}

HRESULT MatchTypedProxy(const char* addressType, const char* proxyAddress, char** address) {
  return MatchProxy(addressType, proxyAddress, address);
}

HRESULT MatchTypedProxyW(const wchar_t* addressType, const wchar_t* proxyAddress, wchar_t** address) {
  return MatchProxy(addressType, proxyAddress, address);
}

// The block is zeroed so every entry starts with no values and a null value array, which
// FreePadrlist and SetAdrListEntry then meet in untouched entries.
HRESULT AllocAdrList(ULONG count, ADRLIST** list) {
  if (list == nullptr) return E_INVALIDARG;
  *list = nullptr;
  ADRLIST* made = nullptr;
  if (FAILED(Allocate(CbNewADRLIST(count), &made))) return E_OUTOFMEMORY;
  std::memset(made, 0, CbNewADRLIST(count));
  made->cEntries = count;
  *list = made;
  return S_OK;
}

// On success the new single-entry list owns the duplicate and the caller keeps its own values; if
// the list cannot be made, the duplicate is freed.
HRESULT MakeAdrListFromProps(ULONG valueCount, SPropValue* values, ADRLIST** list) {
  if (list == nullptr) return E_INVALIDARG;
  *list = nullptr;
  if (values == nullptr && valueCount != 0) return E_INVALIDARG;
  SPropValue* copy = nullptr;
  if (FAILED(CopyValues(valueCount, values, &copy))) return E_FAIL;
  if (FAILED(AllocAdrList(1, list))) {
    MAPIFreeBuffer(copy);
    return E_OUTOFMEMORY;
  }
  (*list)->aEntries[0].cValues = valueCount;
  (*list)->aEntries[0].rgPropVals = copy;
  return S_OK;
}

HRESULT AppendAdrListEntry(ULONG valueCount, SPropValue* values, ADRLIST** list) {
  if (list == nullptr || (values == nullptr && valueCount != 0)) return E_INVALIDARG;
  ADRLIST* old = *list;
  const ULONG count = old != nullptr ? old->cEntries : 0;
  // At the ULONG maximum, count + 1 would wrap to 0.
  if (count == std::numeric_limits<ULONG>::max()) return E_OUTOFMEMORY;
  SPropValue* copy = nullptr;
  if (FAILED(CopyValues(valueCount, values, &copy))) return E_FAIL;
  ADRLIST* grown = nullptr;
  if (FAILED(AllocAdrList(count + 1, &grown))) {
    MAPIFreeBuffer(copy);
    return E_OUTOFMEMORY;
  }
  // Value arrays move to the grown list by pointer and only the old list block is freed below, so
  // a list of 2 becomes 3 with entries 0 and 1 unchanged and the copy at 2. A null *list yields a
  // new one-entry list, and on failure *list is left as it was.
  for (ULONG i = 0; i < count; ++i) {
    grown->aEntries[i].cValues = old->aEntries[i].cValues;
    grown->aEntries[i].rgPropVals = old->aEntries[i].rgPropVals;
  }
  grown->aEntries[count].cValues = valueCount;
  grown->aEntries[count].rgPropVals = copy;
  MAPIFreeBuffer(old);
  *list = grown;
  return S_OK;
}

HRESULT SetAdrListEntry(ULONG index, ULONG valueCount, SPropValue* values, ADRLIST* list) {
  if (list == nullptr || (values == nullptr && valueCount != 0)) return E_INVALIDARG;
  if (index >= list->cEntries) return E_FAIL;
  SPropValue* copy = nullptr;
  if (FAILED(CopyValues(valueCount, values, &copy))) return E_FAIL;
  ADRENTRY& entry = list->aEntries[index];
  // The old values are freed only after the copy succeeded, so a failed call leaves the entry
  // intact.
  MAPIFreeBuffer(entry.rgPropVals);
  entry.cValues = valueCount;
  entry.rgPropVals = copy;
  return S_OK;
}

// A text that does not convert whole fails instead of taking stand-ins
// (U+FFFD, '?'), which could name another entry.
HRESULT AnsiToWideMapiBuffer(const char* text, wchar_t** wide) {
  const UINT codePage = GetACP();
  // MB_PRECOMPOSED is left out for UTF-8 and UTF-7, which refuse it; MB_ERR_INVALID_CHARS makes a
  // bad byte sequence return 0, which ConvertToBuffer turns into E_FAIL.
  const DWORD flags = (TakesCompositionFlags(codePage) ? MB_PRECOMPOSED : 0) | MB_ERR_INVALID_CHARS;
  return ConvertToBuffer(text, wide, [&](const char* from, int length, wchar_t* to, int size) {
    return MultiByteToWideChar(codePage, flags, from, length, to, size);
  });
}

HRESULT WideToAnsiMapiBuffer(const wchar_t* text, char** narrow) {
  const UINT codePage = GetACP();
  const bool composing = TakesCompositionFlags(codePage);
  const DWORD flags = composing ? WC_COMPOSITECHECK | WC_SEPCHARS : WC_ERR_INVALID_CHARS;
  return ConvertToBuffer(text, narrow, [&](const wchar_t* from, int length, char* to, int size) {
    // UTF-8 and UTF-7 refuse what they cannot hold; other pages say when
    // they put their default character in.
    BOOL usedDefault = FALSE;
    // The used-default pointer is passed only to pages that accept one; UTF-8 and UTF-7 get null.
    const int written =
        WideCharToMultiByte(codePage, flags, from, length, to, size, nullptr, composing ? &usedDefault : nullptr);
    // Returning 0 makes both the measuring and the writing call count as failures in
    // ConvertToBuffer.
    return usedDefault ? 0 : written;
  });
}

// A null `copy` or `text` gives E_INVALIDARG, with `copy` nulled first whenever it can be.
HRESULT CopyStringMapiBuffer(const char* text, char** copy) {
  if (copy == nullptr) return E_INVALIDARG;
  *copy = nullptr;
  if (text == nullptr) return E_INVALIDARG;
  return CopyText(text, std::strlen(text), copy);
}

HRESULT CopyWideStringMapiBuffer(const wchar_t* text, wchar_t** copy) {
  if (copy == nullptr) return E_INVALIDARG;
  *copy = nullptr;
  if (text == nullptr) return E_INVALIDARG;
  return CopyText(text, std::wcslen(text), copy);
}
