// The walk over the server's users: per user the mailbox check against the
// address book (-u), which hands what the address book says now to SetDNs,
// and the dump (-d).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/string_conversion.h"
#include "platform/com/com_ptr.h"
#include "platform/crt/printf.h"
#include "platform/win32/codepage.h"
#include "tool/console.h"
#include "tool/front_end.h"

namespace {

// The bits of the SetDNs change mask that stand for a UserConfig column;
// the home store is kept only in the cache.
constexpr std::uint8_t kColumnChanges = 1 | 2 | 4 | 16;

// Copies at most 511 characters of a narrow or wide address-book value and
// ends it; the length of the whole value (above 511: the copy is cut).
template <typename Char>
std::size_t CopyValue(Char (&to)[512], const Char* from) {
  const std::basic_string_view<Char> text = from != nullptr ? from : std::basic_string_view<Char>();
  const std::size_t length = std::min(text.size(), std::size(to) - 1);
  std::copy_n(text.data(), length, to);
  to[length] = Char();
  return text.size();
}

// Whether a value taken from the address book is sound text: narrow text
// valid in the ANSI code page, wide text of code points only, and neither
// holding U+FFFD, which stands for text lost on its way here. Anything else
// would be written to the database mangled.
bool IsSoundText(const wchar_t* text) {
  for (; *text != L'\0'; ++text) {
    const auto c = static_cast<std::uint32_t>(*text);
    if (c == 0xFFFD || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  }
  return true;
}
bool IsSoundText(const char* text) {
  // ASCII is sound in a code page that keeps it, as most names and
  // addresses are.
  const char* end = text + std::strlen(text);
  // A byte past 0x7F is not ASCII whether char is signed or not.
  if (std::all_of(text, end, [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
      AnsiCodePageKeepsAscii()) {
    return true;
  }
  const int size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (size <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, wide.data(), size) == size &&
         IsSoundText(wide.c_str());
}

// The text of a string property, of the width of the text it goes to.
const char* TextOf(const SPropValue& value, const char (&)[512]) { return value.Value.lpszA; }
const wchar_t* TextOf(const SPropValue& value, const wchar_t (&)[512]) { return value.Value.lpszW; }

// The row set of one QueryRows, freed when it goes.
struct RowSet {
  ~RowSet() { FreeProws(rows); }
  SRowSet* rows = nullptr;
};

}  // namespace

bool FrontEnd::Morvale() {
  Pager* pager = nullptr;
  if (!database_->Seek(1, &pager, 0, nullptr)) {
    Print(out_, "Failed Getting pagers with PMDatabase::Seek()\n");
    return false;
  }
  Print(out_, "Scanning handhelds....this may take a while...\n");
  bool result = true;
  while (pager != nullptr) {
    if (MustStop()) return result;
    bool userHandled = true;
    if (settings_.update) userHandled = CheckUser(pager);
    if (settings_.dump && !DumpUser(pager)) userHandled = false;
    EndUserTurn();
    ++usersDone_;
    if (!userHandled) result = false;
    if (!database_->Seek(2, &pager, 0, nullptr)) {
      Print(out_, "Morvale(): Failed Getting pagers with PMDatabase::Seek()\n");
      return false;
    }
  }
  return result;
}

void FrontEnd::EndUserTurn() {
  ADRENTRY& entry = addressList_->aEntries[0];
  MAPIFreeBuffer(entry.rgPropVals);
  std::memset(addressList_, 0, CbNewADRLIST(1));
  // Nothing of one user may show in the next user's lines.
  std::memset(&texts_, 0, sizeof texts_);
}

bool FrontEnd::CheckUser(Pager* pager) {
  UserTexts& t = texts_;
  database_->GetDisplayNameW(pager, t.storedDisplayName, kTextChars);
  database_->GetServerDN(pager, t.storedServerDN, kTextChars);
  database_->GetMailboxDN(pager, t.storedMailboxDN, kTextChars + 1);
  database_->GetEmailAddress(pager, t.storedEmailAddress, kTextChars);
  // The stored name as the console shows it, made when a line needs it.
  std::optional<std::wstring> shownName;
  const auto name = [&] {
    if (!shownName) shownName = Showable(t.storedDisplayName);
    return shownName->c_str();
  };

  // An X.500 name, or one in brackets, is resolved as it stands; an
  // address by the display name, or else as an Exchange address.
  const char* mailboxDN = t.storedMailboxDN;
  // Whether the name to resolve is whole: cut, it could name another user,
  // whose mailbox would be written over this user's. So could the stored
  // name with '?' for what the locale's character set lacks: the name is
  // converted as it is stored, and one the character set cannot hold is
  // not resolved.
  bool whole = true;
  bool held = true;
  if (std::strpbrk(mailboxDN, "[]") != nullptr || std::strchr(mailboxDN, '@') == nullptr) {
    CopyValue(t.nameToResolve, mailboxDN);
  } else if (t.storedDisplayName[0] != L'\0') {
    whole = crt::snprintf(t.nameToResolve, kTextChars - 1, "%S", t.storedDisplayName) >= 0;
    held = whole || crt::snprintf(nullptr, 0, "%S", t.storedDisplayName) >= 0;
  } else {
    crt::snprintf(t.nameToResolve, kTextChars - 1, "[EX:%s]", mailboxDN);
  }
  t.nameToResolve[kTextChars - 1] = '\0';
  if (!held) {
    Print(out_, "The display name cannot be resolved: the locale's character set does not hold it. User:%S\n",
          name());
    return false;
  }
  if (t.storedDisplayName[0] == L'\0' || t.storedServerDN[0] == '\0' || t.nameToResolve[0] == '\0') {
    Print(out_, "Failed to retrieve display name or server dn for current pager object.\n");
    return false;
  }
  if (!whole) {
    Print(out_, "The display name is too long to resolve (more than %d bytes). User:%S\n", kTextChars - 1, name());
    return false;
  }
  if (std::strlen(mailboxDN) >= static_cast<std::size_t>(kTextChars)) {
    Print(out_, "The mailbox distinguished name is too long to resolve (more than %d characters). User:%S\n",
          kTextChars - 1, name());
    return false;
  }

  ADRENTRY& entry = addressList_->aEntries[0];
  void* values = nullptr;
  HRESULT hr = MAPIAllocateBuffer(3 * sizeof(SPropValue), &values);
  if (FAILED(hr)) {
    Print(out_, "Failed to MAPIAllocateBuffer in Morvale. User:%S hResult: <%08lx>\n", name(), hr);
    return false;
  }
  std::memset(values, 0, 3 * sizeof(SPropValue));
  entry.rgPropVals = static_cast<SPropValue*>(values);
  void* resolve = nullptr;
  void* addressType = nullptr;
  hr = MAPIAllocateMore(kTextChars, values, &resolve);
  if (SUCCEEDED(hr)) hr = MAPIAllocateMore(3, values, &addressType);
  if (FAILED(hr)) {
    Print(out_, "Failed to MAPIAllocateBuffer in Morvale. hResult: <%08lx>\n", hr);
    return false;
  }
  std::memcpy(resolve, t.nameToResolve, kTextChars);
  std::memcpy(addressType, "EX", 3);
  entry.rgPropVals[0].ulPropTag = PR_DISPLAY_NAME;
  entry.rgPropVals[0].Value.lpszA = static_cast<char*>(resolve);
  entry.rgPropVals[1].ulPropTag = PR_ADDRTYPE;
  entry.rgPropVals[1].Value.lpszA = static_cast<char*>(addressType);
  addressList_->cEntries = 1;
  entry.ulReserved1 = 0;
  entry.cValues = 2;

  hr = addressBook_->ResolveName(0, 0, nullptr, addressList_);
  if (hr == MAPI_E_AMBIGUOUS_RECIP) {
    if (!SearchContainers(&hr)) {
      // A search that ran through and found nothing leaves the name as
      // ambiguous as it was.
      if (SUCCEEDED(hr)) hr = MAPI_E_AMBIGUOUS_RECIP;
      Print(out_, "Failed to Resolve Name in Morvale. User:%S hResult: <%08lx>\n", name(), hr);
      return false;
    }
  } else if (FAILED(hr)) {
    Print(out_, "Failed to Resolve Name in Morvale. User:%S hResult: <%08lx>\n", name(), hr);
    return false;
  }

  const SPropValue* entryId = nullptr;
  for (ULONG i = 0; i < entry.cValues && entryId == nullptr; ++i) {
    if (entry.rgPropVals[i].ulPropTag == PR_ENTRYID) entryId = &entry.rgPropVals[i];
  }
  if (entryId == nullptr) return true;  // nothing to compare with

  _com_ptr_t<IUnknown> opened;
  ULONG objectType = 0;
  hr = addressBook_->OpenEntry(entryId->Value.bin.cb, reinterpret_cast<LPENTRYID>(entryId->Value.bin.lpb), nullptr,
                               MAPI_BEST_ACCESS, &objectType, &opened);
  if (FAILED(hr)) {
    Print(out_, "Could not open the recipient. User:%S hResult: <%08lx>\n", name(), hr);
    return false;
  }
  IMailUser* mailUser = static_cast<IMailUser*>(opened.GetInterfacePtr());
  SizedSPropTagArray(4, columns) = {4, {PR_DISPLAY_NAME_W, PR_EMS_AB_HOME_MDB, PR_EMAIL_ADDRESS, PR_SMTP_ADDRESS}};
  ULONG count = 0;
  SPropValue* properties = nullptr;
  hr = mailUser->GetProps(reinterpret_cast<LPSPropTagArray>(&columns), 0, &count, &properties);
  if (FAILED(hr)) {
    Print(out_, "Could not get properties for the mailbox selected. User:%S hResult: <%08lx>\n", name(), hr);
    return false;
  }
  const bool complete = ReadMailUser(properties, count);
  MAPIFreeBuffer(properties);
  opened = nullptr;
  if (!complete) return false;

  std::uint8_t changes = 0;
  HRESULT setResult = 0;
  if (!database_->SetDNs(pager, t.currentMailboxDN, t.currentServerDN, t.currentDisplayName, t.currentMailboxDN,
                         t.currentSmtpAddress, &changes, &setResult, false, nullptr)) {
    // The result says what failed when SetDNs knows; a failure it gives
    // no code for is still a failure, never 0.
    Print(out_, "Morvale():Failed to set Server Name. User:%S, hResult: <%x>\n", name(),
          FAILED(setResult) ? setResult : E_FAIL);
    return false;
  }
  // A change of the cached home store alone writes nothing, and is not a
  // change to report.
  if ((changes & kColumnChanges) != 0) {
    // The change is in the database: its report is flushed at once, so
    // that no later end of the process loses it, and goes to the console
    // when the output cannot take it.
    const std::wstring current = Showable(t.currentDisplayName);
    const auto report = [&](std::FILE* to) {
      return Print(to,
                   "\nChange detected for: \nCurrent DisplayName: %S\nPrevious DisplayName: %S\nCurrent ServerDN: "
                   "%s\nPrevious ServerDN %s\nCurrent SMTP address: %s\nPrevious SMTP address %s\n",
                   current.c_str(), name(), t.currentServerDN, t.storedServerDN, t.currentSmtpAddress,
                   t.storedEmailAddress) &&
             std::fflush(to) == 0;
    };
    if (!report(out_)) {
      if (outputError_ == 0) outputError_ = WriteError();
      if (!SameFile(out_, console_)) report(console_);
    }
  }
  return true;
}

bool FrontEnd::ReadMailUser(const SPropValue* values, ULONG count) {
  UserTexts& t = texts_;
  // The stored name as the console shows it, for a failure's line.
  const auto name = [&t] { return Showable(t.storedDisplayName); };
  // Takes value `index`, the user's `what`, into `to`; false, its line
  // printed, when it is missing, longer than `to` takes (cut, it would be
  // written to the database as another value) or not sound text.
  const auto take = [&](auto& to, ULONG index, ULONG tag, const char* what, const char* missing) {
    if (index >= count || values[index].ulPropTag != tag) {
      Print(out_, missing, name().c_str());
      return false;
    }
    const std::size_t length = CopyValue(to, TextOf(values[index], to));
    if (length >= std::size(to)) {
      Print(out_, "The %s is too long to take (%zu characters, at most %d). User:%S\n", what, length,
            kTextChars - 1, name().c_str());
      return false;
    }
    if (!IsSoundText(to)) {
      Print(out_, "The %s is not valid text: nothing is written. User:%S\n", what, name().c_str());
      return false;
    }
    return true;
  };
  return take(t.currentServerDN, 1, PR_EMS_AB_HOME_MDB, "server distinguished name",
              "Morvale():Could not find server distinguished name. User:%S\n") &&
         take(t.currentMailboxDN, 2, PR_EMAIL_ADDRESS, "email address",
              "Could not get email address for this mailbox. User:%S\n") &&
         take(t.currentDisplayName, 0, PR_DISPLAY_NAME_W, "display name",
              "Could not get display name for this mailbox. User:%S\n") &&
         take(t.currentSmtpAddress, 3, PR_SMTP_ADDRESS, "SMTP email address",
              "Could not get SMTP email address for this mailbox. User:%S\n");
}

bool FrontEnd::SearchContainers(HRESULT* result) {
  ADRENTRY& entry = addressList_->aEntries[0];
  SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_EMS_AB_HOME_MDB}};
  const LPSPropTagArray columnList = reinterpret_cast<LPSPropTagArray>(&columns);
  bool found = false;
  HRESULT& hr = *result;

  _com_ptr_t<IUnknown> rootObject;
  ULONG objectType = 0;
  hr = addressBook_->OpenEntry(0, nullptr, nullptr, 0, &objectType, &rootObject);
  if (FAILED(hr)) return false;
  IABContainer* root = static_cast<IABContainer*>(rootObject.GetInterfacePtr());
  _com_ptr_t<IMAPITable> hierarchy;
  hr = root->GetHierarchyTable(0, &hierarchy);
  if (FAILED(hr)) return false;
  hr = hierarchy->SetColumns(columnList, 0);
  if (FAILED(hr)) return false;

  SPropValue anr{};
  anr.ulPropTag = PR_ANR;
  anr.Value.lpszA = texts_.storedMailboxDN;
  SRestriction restriction{};
  restriction.rt = RES_PROPERTY;
  restriction.res.resProperty.relop = RELOP_EQ;
  restriction.res.resProperty.ulPropTag = PR_ANR;
  restriction.res.resProperty.lpProp = &anr;

  for (;;) {
    RowSet containerRow;
    hr = hierarchy->QueryRows(1, 0, &containerRow.rows);
    if (FAILED(hr) || containerRow.rows->cRows == 0) break;
    const SRow& row = containerRow.rows->aRow[0];
    if (row.cValues < 1 || row.lpProps[0].ulPropTag != PR_ENTRYID) continue;
    _com_ptr_t<IUnknown> containerObject;
    const SBinary& id = row.lpProps[0].Value.bin;
    hr = root->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0, &objectType, &containerObject);
    if (FAILED(hr)) break;
    if (objectType != MAPI_ABCONT) continue;
    IABContainer* container = static_cast<IABContainer*>(containerObject.GetInterfacePtr());
    _com_ptr_t<IMAPITable> contents;
    hr = container->GetContentsTable(0, &contents);
    if (FAILED(hr)) break;
    hr = contents->SetColumns(columnList, 0);
    if (SUCCEEDED(hr)) hr = contents->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
    if (SUCCEEDED(hr)) hr = contents->Restrict(&restriction, 0);
    if (FAILED(hr)) break;
    for (;;) {
      RowSet match;
      hr = contents->QueryRows(1, 0, &match.rows);
      if (FAILED(hr) || match.rows->cRows == 0) break;
      const SRow& user = match.rows->aRow[0];
      if (user.cValues < 2 || user.lpProps[1].ulPropTag != PR_EMS_AB_HOME_MDB ||
          user.lpProps[0].ulPropTag != PR_ENTRYID) {
        continue;
      }
      // The last match wins.
      const SBinary& userId = user.lpProps[0].Value.bin;
      void* copy = nullptr;
      hr = MAPIAllocateMore(userId.cb, entry.rgPropVals, &copy);
      if (FAILED(hr)) break;
      std::memcpy(copy, userId.lpb, userId.cb);
      entry.rgPropVals[2].ulPropTag = PR_ENTRYID;
      entry.rgPropVals[2].Value.bin.cb = userId.cb;
      entry.rgPropVals[2].Value.bin.lpb = static_cast<BYTE*>(copy);
      entry.cValues = 3;
      found = true;
    }
    if (FAILED(hr)) break;
  }
  // A search that failed part-way has not seen every match: the last one,
  // which wins, may be in what it did not search.
  return found && SUCCEEDED(hr);
}

bool FrontEnd::DumpUser(Pager* pager) {
  char* text = nullptr;
  int length = 0;
  const bool dumped = database_->PagerDump(pager, &text, &length);
  std::FILE* to = dumpFile_ != nullptr ? dumpFile_ : out_;
  if (!dumped) {
    std::free(text);
    // The dump lacks the user: the output says so, and so does the dump
    // file in the user's place.
    database_->GetDisplayNameW(pager, texts_.storedDisplayName, kTextChars);
    const std::wstring name = Showable(texts_.storedDisplayName);
    constexpr char kLine[] = "Failed to dump the Handheld info. User:%S\n";
    Print(out_, kLine, name.c_str());
    if (to != out_ && !Print(to, kLine, name.c_str()) && dumpError_ == 0) dumpError_ = WriteError();
    return false;
  }
  // The lines are written as they are: they need no formatting.
  const std::size_t size = text != nullptr ? std::strlen(text) : 0;
  if (size != 0 && std::fwrite(text, 1, size, to) != size) {
    int& error = to == out_ ? outputError_ : dumpError_;
    if (error == 0) error = WriteError();
  }
  std::free(text);
  return true;
}
