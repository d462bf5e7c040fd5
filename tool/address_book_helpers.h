// Address-book helpers of the messaging interface (platform/mapi/mapi.h):
// the global address list's entry identifier, one name resolved to an
// entry identifier, an entry's address of a given type (its e-mail address
// or one of its proxy addresses), address lists built and grown, and texts
// converted or copied into messaging buffers.
//
// Each routine returns an HRESULT (S_OK on success) and hands its results
// back in buffers from MAPIAllocateBuffer, which the caller frees with
// MAPIFreeBuffer (an address list with FreePadrlist). On failure every
// output is cleared and nothing is left allocated; a list given in and out
// (AppendAdrListEntry) is then left as it was. Narrow text is in the ANSI
// code page (GetACP), wide text one code point per wchar_t. A null input
// pointer gives E_INVALIDARG.
//
//   ULONG size = 0;
//   ENTRYID* gal = nullptr;
//   if (SUCCEEDED(GetGalEntryId(addressBook, &size, &gal))) { ...; MAPIFreeBuffer(gal); }
//
// Any thread, under the messaging interface's own rules for the objects
// passed in.
#pragma once

#include "platform/mapi/mapi.h"

// What GetGalEntryId, ResolveNameToEntryId and GetTypedAddress give when
// the entry or the address asked for is not there.
inline constexpr HRESULT kAddressBookNotFound = HResultFromBits(0x800B0001u);

// The entry identifier of the global address list: the one container of
// the address book's provider whose PR_EMS_AB_CONTAINERID is 0. E_FAIL when
// there is none or more than one.
HRESULT GetGalEntryId(IAddrBook* addressBook, ULONG* entryIdSize, ENTRYID** entryId);

// The entry identifier of the one entry of `container` that `name` resolves
// to, and its PR_SEND_RICH_INFO (false when the entry has none). E_FAIL
// when the name is ambiguous or the resolution failed; kAddressBookNotFound
// when it matches no entry.
HRESULT ResolveNameToEntryId(IABContainer* container, const char* name, BOOL* sendRichInfo,
                             ULONG* entryIdSize, ENTRYID** entryId);
HRESULT ResolveNameToEntryIdW(IABContainer* container, const wchar_t* name, BOOL* sendRichInfo,
                              ULONG* entryIdSize, ENTRYID** entryId);

// The address of type `addressType` (compared without regard to case) of
// the entry `entryId` names: its e-mail address when its PR_ADDRTYPE is that
// type, else the first of its proxy addresses of that type; and its
// PR_SEND_RICH_INFO. kAddressBookNotFound when it has neither; E_FAIL when
// the entry cannot be read or a proxy address before the match is malformed.
HRESULT GetTypedAddress(IAddrBook* addressBook, ULONG entryIdSize, ENTRYID* entryId,
                        const char* addressType, BOOL* sendRichInfo, char** address);
HRESULT GetTypedAddressW(IAddrBook* addressBook, ULONG entryIdSize, ENTRYID* entryId,
                         const wchar_t* addressType, BOOL* sendRichInfo, wchar_t** address);

// The address part of `proxyAddress` ("TYPE:address") when TYPE is
// `addressType` without regard to case; kAddressBookNotFound when it is
// another type, E_FAIL when there is no type before a ':'.
HRESULT MatchTypedProxy(const char* addressType, const char* proxyAddress, char** address);
HRESULT MatchTypedProxyW(const wchar_t* addressType, const wchar_t* proxyAddress, wchar_t** address);

// A zeroed address list of `count` entries whose count is `count`.
HRESULT AllocAdrList(ULONG count, ADRLIST** list);
// A one-entry list holding a copy (ScDupPropset) of the values.
HRESULT MakeAdrListFromProps(ULONG valueCount, SPropValue* values, ADRLIST** list);
// *list (null: an empty list) grown by one entry holding a copy of the
// values: a new list takes over the old entries' values and replaces the
// old list, which is freed.
HRESULT AppendAdrListEntry(ULONG valueCount, SPropValue* values, ADRLIST** list);
// Entry `index` of `list` given a copy of the values in place of its own,
// which are freed. E_FAIL when the index is not below the list's count.
HRESULT SetAdrListEntry(ULONG index, ULONG valueCount, SPropValue* values, ADRLIST* list);

// Conversions between the ANSI code page and wide text; an empty text gives
// an empty one, a text that does not convert E_FAIL.
HRESULT AnsiToWideMapiBuffer(const char* text, wchar_t** wide);
HRESULT WideToAnsiMapiBuffer(const wchar_t* text, char** narrow);

// Copies, terminator included.
HRESULT CopyStringMapiBuffer(const char* text, char** copy);
HRESULT CopyWideStringMapiBuffer(const wchar_t* text, wchar_t** copy);
