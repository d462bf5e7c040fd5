// The reconciliation of a device object's mailbox settings with the user's
// cached row (declared in device/pager_imp.h).
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "configdb/pm_database.h"
#include "device/directives/desktop_directives_xml.h"
#include "device/pager_imp.h"
#include "diagnostics/log.h"
#include "diagnostics/message_table.h"
#include "foundation/secure_wipe.h"
#include "foundation/string_conversion.h"
#include "foundation/utf.h"
#include "platform/win32/codepage.h"
#include "records/device_id_record.h"

namespace {

constexpr unsigned kEventOperationException = 0xAFFF4E5Du;  // message 20061

// Value types of the database's cached values.
constexpr int kInteger = 3;
constexpr int kBoolean = 11;
constexpr int kNarrowText = 200;
constexpr int kWideText = 202;
constexpr int kBytes = 204;
constexpr int kTime = 205;

// Keys: 72-byte blocks whose first word names the algorithm and whose word
// at byte 36 is not 0 in a key that is present.
constexpr std::uint32_t kKeySize = 72;
constexpr std::size_t kKeyPresentAt = 36;
constexpr std::uint32_t kFirstAlgorithm = 1;
// By kind (1 previous, 2 current, 3 pending): the property of the key of
// the first algorithm and of the other one, and the column.
constexpr ULONG kFirstAlgorithmKey[] = {0, 0x60040102, 0x60030102, 0x60020102};
constexpr ULONG kOtherAlgorithmKey[] = {0, 0x60920102, 0x60910102, 0x60900102};
// Column names used when a key is queued for the database, indexed by kind.
constexpr const char* kKeyColumn[] = {nullptr, "PreviousKey", "CurrentKey", "PendingKey"};
constexpr int kPreviousKey = 1;
constexpr int kCurrentKey = 2;

// The property GetOTAPIMState reads; Reconcile deletes it from the store only after a successful
// save.
constexpr ULONG kOTAPIMState = 0x60430003;
// Bit of the refresh flags that makes ProcessKeyDateAndDirectives copy the keys from the database;
// that function then clears the bit.
constexpr std::int32_t kRefreshFromDatabase = 1;
// The most bytes of the override address kept in the mailbox.
constexpr std::size_t kOverrideAddressBytes = 256;
// The data source id is sent to the database as exactly this many bytes, zero-filled when shorter.
constexpr std::size_t kDataSourceIdBytes = 8;
// Size of the service book name buffer without the terminator, which takes one more byte.
constexpr std::int32_t kServiceBookNameBytes = 64;

// Copies the word out byte by byte, so a block at any alignment can be read; the word comes out in
// native byte order.
std::uint32_t WordAt(const std::uint8_t* block, std::size_t at) {
  std::uint32_t word = 0;
  std::memcpy(&word, block + at, sizeof(word));
  return word;
}

// Only type and PIN count; other fields of the record may differ without the ids differing.
bool Differs(const DeviceIDRecord& a, const DeviceIDRecord& b) { return a.DeviceType != b.DeviceType || a.PIN != b.PIN; }

// Who wins a setting kept on both sides.
enum class Winner { kNone, kMailbox, kDatabase };

// With a previous record: the mailbox when it was read and changed since,
// else the database when it changed since or the mailbox was not read. On
// a first run: the database when the mailbox was not read, the mailbox when
// it differs.
Winner Decide(bool previousValid, bool mailboxRead, bool mailboxDiffersPrevious, bool previousDiffersDatabase,
              bool mailboxDiffersDatabase) {
  // Worked through: with a previous record, a mailbox read as on where it was off before gives
  // kMailbox. An unchanged mailbox with previous off and database on gives kDatabase, all three
  // equal gives kNone, and an unread mailbox always gives kDatabase. On a first run, an unread
  // mailbox gives kDatabase.
  if (previousValid) {
    if (mailboxRead && mailboxDiffersPrevious) return Winner::kMailbox;
    return previousDiffersDatabase || !mailboxRead ? Winner::kDatabase : Winner::kNone;
  }
  if (!mailboxRead) return Winner::kDatabase;
  return mailboxDiffersDatabase ? Winner::kMailbox : Winner::kNone;
}

// A flag kept on both sides.
struct SharedFlag {
  // Reads and writes the flag in the mailbox.
  bool (PagerImp::*get)(bool*);
  bool (PagerImp::*set)(bool);
  // Id and column name carried by the flag's cached value item.
  int id;
  const char* column;
  // Reads and writes the flag in the own record.
  std::uint8_t (PagerRecord::*read)() const;
  void (PagerRecord::*write)(int);
};

// Reconcile indexes previousFlag and mailboxWonFlag by position in this table, so each entry's
// state stays aligned across the capture, the decision and the rollback.
constexpr SharedFlag kSharedFlags[] = {
    {&PagerImp::GetRedirectionState, &PagerImp::SetRedirectionState, 2, "RedirectionState",
     &PagerRecord::GetRedirectionState, &PagerRecord::SetRedirectionState},
    {&PagerImp::GetRedirectWhenInCradle, &PagerImp::SetRedirectWhenInCradle, 17, "RedirectWhenInCradle",
     &PagerRecord::GetRedirectWhenInCradle, &PagerRecord::SetRedirectWhenInCradle},
    {&PagerImp::GetDisableSentItems, &PagerImp::SetDisableSentItems, 18, "DisableSentItems",
     &PagerRecord::GetDisableSentItems, &PagerRecord::SetDisableSentItems},
    {&PagerImp::GetAutoKeyGenerate, &PagerImp::SetAutoKeyGenerate, 21, "AutoKeyGenerate",
     &PagerRecord::GetAutoKeyGenerate, &PagerRecord::SetAutoKeyGenerate},
    {&PagerImp::GetSMIMEEnabled, &PagerImp::SetSMIMEEnabled, 23, "SMIMEEnabled", &PagerRecord::GetSMIMEEnabled,
     &PagerRecord::SetSMIMEEnabled},
    {&PagerImp::GetExtServicesState, &PagerImp::SetExtServicesState, 3, "ExtServicesState",
     &PagerRecord::GetExtServicesState, &PagerRecord::SetExtServicesState},
};
constexpr std::size_t kSharedFlagCount = std::size(kSharedFlags);

// The wide text of `text`, empty for null.
const wchar_t* OrEmpty(const wchar_t* text) { return text != nullptr ? text : L""; }
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// `text` without its trailing blanks and cut to at most `bytes` bytes, never
// inside a UTF-8 sequence.
std::string TrimmedAddress(std::string text, std::size_t bytes) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Example: with bytes 4, "abc" followed by a two-byte UTF-8 character has a continuation byte at
  // index 4, so cut moves back to 3 and the whole character is dropped.
  if (text.size() > bytes) {
    std::size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

}  // namespace

// Holds lock_ for the whole reconciliation; any exception is logged as an event and reported as
// false.
bool PagerImp::SyncWithDatabase(bool createdNow) {
  ScopedLock hold(&lock_);
  try {
    return Reconcile(createdNow);
  } catch (...) {
    LogEvent(2, kEventOperationException, LoadResString(kEventOperationException), "PagerImp::SyncWithDatabase");
    return false;
  }
}

// Returns true when the run changed values in the mailbox. It returns false without work when no
// owner or configuration message is set, or when the owner cannot supply the user's record.
bool PagerImp::Reconcile(bool createdNow) {
  if (owner_ == nullptr || configEntryId_.empty()) return false;
  // The own record holds the previous run's values until it takes the
  // database's copy of the user in place, so that no second copy is made:
  // the previous values the settings kept on both sides compare with are
  // read before. From then on it is the database's side, which the run
  // changes where the mailbox wins and leaves as the next run's previous
  // values; its id and event flags, which a record copy never takes, stay
  // its own.
  PagerRecord& database = OwnRecord();
  // A nonzero user id means an earlier run filled the record, so it holds that run's values.
  const bool previousValid = database.GetUserId() != 0;
  DeviceIDRecord before;
  database.GetDeviceIDCache(&before);
  // These are captured now because GetUserConfigRecord below overwrites the whole record.
  std::uint8_t previousFlag[kSharedFlagCount] = {};
  for (std::size_t i = 0; i < kSharedFlagCount; ++i) {
    const SharedFlag& flag = kSharedFlags[i];
    previousFlag[i] = (database.*flag.read)();
  }
  const zev::ZEVString previousSignature = database.GetAutoSignature();
  const std::uint8_t changedFlag = database.GetChangedFlag();
  const std::uint8_t deletedFlag = database.GetDeletedFlag();
  const std::uint8_t changeValue = database.GetChangeValue();
  if (!owner_->GetUserConfigRecord(this, &database)) return false;
  // The copy replaced these too, so the values read beforehand are put back.
  database.SetChangedFlag(changedFlag);
  database.SetDeletedFlag(deletedFlag);
  database.SetChangeValue(changeValue);
  int userId = 0;
  if (owner_->GetUserId(this, &userId)) SetUserId(userId);
  // On a first run the record takes the user id, so the next run sees a previous record; a failed
  // save resets it to 0.
  if (!previousValid) database.SetUserId(userId);

  // The queued settings go first. They stay queued (nothing else queues
  // while the lock is held) until the save takes them.
  CachedValueItemVector items = pendingItems_;
  bool changed = false;

  // The device id: type and PIN.
  {
    DeviceIDRecord mailbox;
    std::uint32_t size = sizeof(mailbox);
    // An unread mailbox id counts as the empty record.
    const bool read = GetDeviceId(reinterpret_cast<std::uint8_t*>(&mailbox), &size);
    if (!read) mailbox = DeviceIDRecord();
    DeviceIDRecord inDatabase;
    database.GetDeviceIDCache(&inDatabase);
    bool mailboxChanged = false;
    bool databaseChanged = false;
    // With a previous record, a read mailbox differing from before wins. The database wins if it
    // changed since, or if the mailbox has no id while the database has a PIN. On a first run, a
    // read mailbox is compared directly with the database.
    if (previousValid) {
      mailboxChanged = read && Differs(mailbox, before);
      databaseChanged = Differs(before, inDatabase) || (!read && inDatabase.PIN != 0);
    } else if (read) {
      mailboxChanged = Differs(mailbox, inDatabase);
    } else {
      databaseChanged = inDatabase.PIN != 0 || Differs(inDatabase, DeviceIDRecord());
    }
    const DeviceIDRecord none;
    if (mailboxChanged) {
      bool refused = false;
      // The owner may take the mailbox id or refuse it. A refused id is cleared in the mailbox;
      // any other failure leaves both sides as they are.
      if (owner_->SetDeviceIDCache(this, &mailbox, sizeof(mailbox), !previousValid, &refused)) {
        database.SetDeviceIDCache(mailbox.DeviceType, mailbox.PIN);
      } else if (refused) {
        SetDeviceId(reinterpret_cast<const std::uint8_t*>(&none), sizeof(none));
        changed = true;
      }
    } else if (databaseChanged) {
      // A database PIN is written into the mailbox and logged; otherwise the mailbox gets the
      // empty id.
      if (inDatabase.PIN != 0) {
        SetDeviceId(reinterpret_cast<const std::uint8_t*>(&inDatabase), sizeof(inDatabase));
        LogMessage(4, "PIN reset, DB Cache was %s, MB Value was %s", previousValid ? "true" : "false",
                   read ? "true" : "false");
      } else {
        SetDeviceId(reinterpret_cast<const std::uint8_t*>(&none), sizeof(none));
      }
      changed = true;
    }
  }

  // The flags and the auto signature, kept on both sides. What the mailbox
  // won is remembered: after a failed save the own record keeps its old
  // value there, so that the next run finds the mailbox changed again.
  bool mailboxWonFlag[kSharedFlagCount] = {};
  for (std::size_t i = 0; i < kSharedFlagCount; ++i) {
    const SharedFlag& flag = kSharedFlags[i];
    bool mailbox = false;
    const bool read = (this->*flag.get)(&mailbox);
    const bool inDatabase = (database.*flag.read)() != 0;
    const bool before = previousFlag[i] != 0;
    switch (Decide(previousValid, read, mailbox != before, before != inDatabase, mailbox != inDatabase)) {
      case Winner::kMailbox:
        // The mailbox's value is queued for the database and set in the record at once, so later
        // steps read the new value.
        items.emplace_back(flag.id, CachedValue(kInteger, mailbox ? 1 : 0, flag.column));
        (database.*flag.write)(mailbox ? 1 : 0);
        mailboxWonFlag[i] = true;
        break;
      case Winner::kDatabase:
        (this->*flag.set)(inDatabase);
        changed = true;
        break;
      case Winner::kNone:
        break;
    }
  }
  bool mailboxWonSignature = false;
  {
    std::int32_t count = 0;
    std::wstring mailbox;
    // count is in wide characters without the terminator, hence count + 1 for the read; an empty
    // or absent signature counts as not read.
    bool read = GetAutoSignatureSizeW(&count) && count > 0;
    if (read) {
      mailbox.resize(static_cast<std::size_t>(count));
      read = GetAutoSignatureW(mailbox.data(), count + 1);
      // Cut to the text actually read, which may be shorter than the size reported.
      mailbox.resize(read ? std::wcslen(mailbox.c_str()) : 0);
    }
    const zev::ZEVString inDatabase = database.GetAutoSignature();
    const wchar_t* databaseText = OrEmpty(inDatabase.GetWide());
    const wchar_t* beforeText = OrEmpty(previousSignature.GetWide());
    switch (Decide(previousValid, read, mailbox != beforeText, std::wcscmp(beforeText, databaseText) != 0,
                   mailbox != databaseText)) {
      case Winner::kMailbox:
        items.emplace_back(19, CachedValue(kWideText, mailbox.c_str(), false, "AutoSignature"));
        database.SetAutoSignature(zev::ZEVString(mailbox.c_str()));
        mailboxWonSignature = true;
        break;
      case Winner::kDatabase:
        SetAutoSignatureW(databaseText);
        changed = true;
        break;
      case Winner::kNone:
        break;
    }
  }

  // Mailbox to database only.
  std::int32_t number = 0;
  // These settings flow only from the mailbox to the database: each is queued when it is read and
  // differs from the record, and the mailbox is not updated.
  if (GetCalendarEnableState(&number) && number != database.GetCalendarEnableState()) {
    items.emplace_back(4, CachedValue(kInteger, static_cast<int>(number), "CalendarEnableState"));
  }
  if (GetOTAFMUserConfig(&number)) {
    int inDatabase = 0;
    // Also queued when the owner has no value to compare with.
    if (!owner_->GetOTAFMUserConfig(this, &inDatabase) || inDatabase != number) {
      items.emplace_back(5, CachedValue(kInteger, static_cast<int>(number), "OTAFMUserConfig"));
    }
  }
  // The state is the device's one-time report: the mailbox drops it once
  // the database holds it, not before, so that a failed save sends it again.
  const bool tookPIMState = GetOTAPIMState(&number);
  if (tookPIMState && number != database.GetOTAPIMState()) {
    items.emplace_back(6, CachedValue(kInteger, static_cast<int>(number), "OTAPIMState"));
  }
  // A value a new message does not hold yet is no value of the mailbox's:
  // the database's goes into the message below instead of being cleared.
  {
    std::uint32_t size = 0;
    std::vector<std::uint8_t> capabilities;
    const bool read = GetDeviceCapabilitiesSize(&size);
    // A size of 0 leaves the vector empty, and a failed read keeps the size at 0, so an empty blob
    // is what gets checked.
    if (read && size > 0) {
      capabilities.assign(size, 0);
      if (!GetDeviceCapabilities(capabilities.data(), &size)) size = 0;
      capabilities.resize(size);
    }
    // An existing message sends its value even when absent, as an empty blob; a new message sends
    // only a value it holds.
    if ((read || !createdNow) &&
        owner_->CheckDeviceCapabilitiesBlob(this, capabilities.data(), static_cast<int>(capabilities.size())) == 0) {
      items.emplace_back(8, CachedValue(kBytes, static_cast<unsigned>(capabilities.size()), capabilities.data(),
                                        "DeviceCapabilities"));
    }
  }
  {
    std::uint8_t* ackData = nullptr;
    std::uint32_t ackSize = 0;
    std::uint32_t held = 0;
    // For a new message the ack data is looked at only when the mailbox holds some; the update
    // check can hand back a block even when it answers no.
    const bool required = (!createdNow || GetAckDataSize(&held)) && IsAskDataUpdateRequired(&ackData, &ackSize);
    // owned frees that block when the scope ends, after the item was queued from it.
    const std::unique_ptr<std::uint8_t[]> owned(ackData);
    if (required) items.emplace_back(9, CachedValue(kBytes, ackSize, ackData, "AckData"));
  }
  ProcessKeyDateAndDirectives(items, &changed, database, createdNow);
  // Keys moved between the properties of their kind are saved too.
  changed = changed || keysMoved_;
  // Reset after each run, so a move counts once.
  keysMoved_ = false;
  std::int64_t time = 0;
  // As with the other Check calls here, an answer of 0 means the value is queued.
  if (GetActivationTime(&time) && owner_->CheckActivationTime(this, time) == 0) {
    items.emplace_back(13, CachedValue(kTime, time, "ActivationTime"));
  }
  {
    std::int32_t size = 0;
    if (GetRoutingInfoSize(&size) && size > 0) {
      // One byte more than the reported size for the terminator, zero-filled.
      std::vector<char> text(static_cast<std::size_t>(size) + 1, '\0');
      if (GetRoutingInfo(text.data(), size + 1) && owner_->CheckRoutingInfo(this, text.data()) == 0) {
        items.emplace_back(14, CachedValue(kNarrowText, text.data(), false, "RoutingInfo"));
      }
    }
  }
  {
    // The whole text, however long: one longer than the mailbox keeps is cut
    // like any other, not read as none.
    std::vector<char> text(1, '\0');
    std::int32_t size = 0;
    bool read = false;
    // The upper bound keeps size + 1 from overflowing.
    if (GetOverrideSMTPAddrSize(&size) && size >= 0 && size < INT32_MAX) {
      text.assign(static_cast<std::size_t>(size) + 1, '\0');
      read = GetOverrideSMTPAddr(text.data(), size + 1);
      if (!read) text.assign(1, '\0');
    }
    // Kept is the text or a shorter start of it.
    const std::string kept = TrimmedAddress(text.data(), kOverrideAddressBytes);
    // When trimming shortened the text, the trimmed form is written back to the mailbox; for
    // example, an address with a trailing blank is stored without it.
    if (kept.size() != std::strlen(text.data())) {
      SetOverrideSMTPAddr(kept.c_str());
      changed = true;
    }
    char* inDatabase = nullptr;
    database.GetOverrideSMTPAddr(&inDatabase);
    // Compared after trimming, so only a kept text that differs from the record is queued.
    if ((read || !createdNow) && kept != OrEmpty(inDatabase)) {
      items.emplace_back(10, CachedValue(kNarrowText, kept.c_str(), true, "OverrideSMTPAddr"));
    }
  }
  {
    // The text's size counts its terminator: an id of 8 characters, as a
    // new message receives it, is read too. A longer one is not read, and
    // is no value for the row: its 8 zero bytes would replace the row's id.
    char block[kDataSourceIdBytes + 1] = {};
    std::int32_t size = 0;
    const bool read = GetDataSourceIdSize(&size);
    // Example: an 8-character id reports 9 and fits; one of 9 characters reports 10 and is dropped
    // altogether.
    const bool fits = size <= static_cast<std::int32_t>(kDataSourceIdBytes) + 1;
    // A size of 0 or 1 leaves the block all zero, and a failed read zeroes it, so those zeros are
    // what gets checked and sent.
    if (read && size >= 2 && fits) {
      if (!GetDataSourceId(block, static_cast<std::int32_t>(sizeof(block)))) std::memset(block, 0, sizeof(block));
    }
    if (fits && (read || !createdNow) && owner_->CheckDataSourceId(this, block, kDataSourceIdBytes) == 0) {
      items.emplace_back(15, CachedValue(kBytes, static_cast<unsigned>(kDataSourceIdBytes), block, "DataSourceId"));
    }
  }
  // The name sent last stays the one the database holds until the save
  // succeeds: after a failed one the next run sends the new name again.
  const zev::ZEVString previousServiceBookName = lastServiceBookName_;
  {
    char text[kServiceBookNameBytes + 1] = {};
    if (GetServiceBookName(text, kServiceBookNameBytes + 1)) {
      const zev::ZEVString name(text);
      // Compared with the name sent last, not with the record, so an unchanged name is not sent
      // again.
      if (name.Compare(lastServiceBookName_) != 0) {
        lastServiceBookName_ = name;
        if (owner_->CheckServiceBookName(this, OrEmpty(name.GetWide())) == 0) {
          items.emplace_back(16, CachedValue(kWideText, OrEmpty(name.GetWide()), true, "ServiceBookName"));
        }
      }
    }
  }
  bool flag = false;
  if (GetRedirectFromSelectedFolders(&flag)) {
    if (flag != (database.GetRedirectFromSelectedFolders() != 0)) {
      items.emplace_back(29, CachedValue(kBoolean, flag, "RedirectFromSelectedFolders"));
    }
  } else {
    // An absent value is written into the mailbox as false.
    SetRedirectFromSelectedFolders(false);
  }
  if (GetNumberOfSelectedFolders(&number) && number != database.GetNumberOfSelectedFolders()) {
    items.emplace_back(30, CachedValue(kInteger, static_cast<int>(number), "NumberOfSelectedFolders"));
  }
  if (GetSelectedFolderTime(&time)) {
    // Only the low 32 bits are compared and sent; for example, 0x100000005 becomes 5.
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(time));
    if (low != database.GetSelectedFolderTime()) {
      items.emplace_back(31, CachedValue(kInteger, static_cast<int>(low), "SelectedFolderTime"));
    }
  }
  {
    std::uint32_t size = 0;
    if (GetUserCertificatesSize(&size) && size > 0) {
      std::vector<std::uint8_t> certificates(size, 0);
      // Queued only when the record does not report the certificates as equal.
      if (GetUserCertificates(certificates.data(), &size) && !database.IsEqualUserCertificates(certificates.data(), size)) {
        items.emplace_back(32, CachedValue(kBytes, size, certificates.data(), "UserCertificates"));
      }
    }
  }
  if (GetOTAFMConflictResolution(&number) && number != database.GetOTAFMConflictResolution()) {
    items.emplace_back(34, CachedValue(kInteger, static_cast<int>(number), "OTAFMConflictResolution"));
  }
  {
    std::int32_t count = 0;
    // A count below 2 is treated as no name.
    if (GetMailStoreDisplayNameSize(&count) && count >= 2) {
      std::vector<wchar_t> name(static_cast<std::size_t>(count) + 1, L'\0');
      if (GetMailStoreDisplayNameW(name.data(), count + 1) && !database.CheckMailStoreDisplayName(name.data())) {
        items.emplace_back(35, CachedValue(kWideText, name.data(), true, "MailStoreDisplayName"));
      }
    }
  }
  if (GetSyncingPersonalFolders(&flag) && flag != (database.GetSyncingPersonalFolders() != 0)) {
    items.emplace_back(36, CachedValue(kBoolean, flag, "SyncingPersonalFolders"));
  }
  if (GetDisableRedirectRead(&flag) && flag != (database.GetDisableRedirectRead() != 0)) {
    items.emplace_back(37, CachedValue(kBoolean, flag, "DisableRedirectRead"));
  }
  if (GetRedirectFromSentItems(&flag)) {
    if (flag != (database.GetRedirectFromSentItems() != 0)) {
      items.emplace_back(38, CachedValue(kBoolean, flag, "RedirectFromSentItems"));
    }
  } else {
    // An absent value is written into the mailbox as true.
    SetRedirectFromSentItems(true);
  }
  if (GetRefIdGenerator(&number) && number != database.GetRefIdGenerator()) {
    items.emplace_back(24, CachedValue(kInteger, static_cast<int>(number), "RefIdGenerator"));
  }

  // A new message is filled with the database's values and always counts as changed.
  if (createdNow) {
    changed = true;
    WriteDatabaseValues(database);
  }

  // With nothing queued there is nothing to fail, so the run counts as saved.
  bool saved = true;
  if (!items.empty()) {
    saved = owner_->SaveCachedValues(&items, GetUserId());
    if (saved) {
      pendingItems_.clear();
      // Each saved item is applied to the owner's cache and to the record, so both match what the
      // database now holds.
      for (CachedValueItem& item : items) {
        owner_->SetCachedValue(this, item.id, item.value);
        database.SetCachedValueById(item.id, item.value);
      }
    }
  }
  // The report is dropped only now, so after a failed save it stays in the mailbox for the next
  // run.
  if (saved && tookPIMState) configStore_->DeleteProperty(kOTAPIMState);
  // The rollback restores the record's previous values wherever the mailbox won, so the next run
  // again sees the mailbox as changed.
  if (!saved) {
    lastServiceBookName_ = previousServiceBookName;
    for (std::size_t i = 0; i < kSharedFlagCount; ++i) {
      const SharedFlag& flag = kSharedFlags[i];
      if (mailboxWonFlag[i]) (database.*flag.write)(previousFlag[i]);
    }
    if (mailboxWonSignature) database.SetAutoSignature(previousSignature);
    // The queued settings still read as set.
    for (CachedValueItem& item : pendingItems_) database.SetCachedValueById(item.id, item.value);
    // A first run stays a first run: it compares the mailbox with the
    // database again.
    if (!previousValid) database.SetUserId(0);
  }
  return changed;
}

// Copies each non-empty or nonzero value of the record into the mailbox; an empty value leaves the
// mailbox's value as it is.
void PagerImp::WriteDatabaseValues(const PagerRecord& database) {
  const std::wstring filters = OrEmpty(database.GetFilters().GetWide());
  if (!filters.empty()) {
    std::u16string units;
    // The filters are stored as UTF-16 bytes, 2 per unit, whatever the size of wchar_t.
    AppendUtf16FromWide(filters.data(), filters.size(), &units);
    SetHandheldConfig6005(reinterpret_cast<const std::uint8_t*>(units.data()),
                          static_cast<std::uint32_t>(units.size() * sizeof(char16_t)));
  }
  char* text = nullptr;
  database.GetRoutingInfo(&text);
  if (text != nullptr && *text != '\0') SetRoutingInfo(text);
  text = nullptr;
  database.GetOverrideSMTPAddr(&text);
  if (text != nullptr && *text != '\0') SetOverrideSMTPAddr(text);
  const wchar_t* serviceBook = database.GetServiceBookName();
  if (serviceBook != nullptr && *serviceBook != L'\0') {
    SetServiceBookName(ConvertToNarrowString(serviceBook, CP_THREAD_ACP).c_str());
  }
  if (database.GetRedirectFromSelectedFolders() != 0) SetRedirectFromSelectedFolders(true);
  if (database.GetCalendarEnableState() != 0) SetCalendarEnableState(database.GetCalendarEnableState());
  if (database.GetNumberOfSelectedFolders() != 0) SetNumberOfSelectedFolders(database.GetNumberOfSelectedFolders());
  if (database.GetSelectedFolderTime() != 0) {
    // The 32-bit record value is widened without sign; for example, -1 becomes 4294967295.
    SetSelectedFolderTime(static_cast<std::int64_t>(static_cast<std::uint32_t>(database.GetSelectedFolderTime())));
  }
  if (database.GetOTAFMUserConfig() != 0) SetOTAFMUserConfig(database.GetOTAFMUserConfig());
  std::int64_t time = 0;
  database.GetActivationTime(&time);
  if (time != 0) SetActivationTime(time);
  if (database.GetAckDataSize() > 0) SetAckData(database.GetAckData(), database.GetAckDataSize());
  if (database.GetUserCertificatesSize() > 0) {
    SetUserCertificates(database.GetUserCertificates(), database.GetUserCertificatesSize());
  }
  if (database.GetOTAFMConflictResolution() != 0) SetOTAFMConflictResolution(database.GetOTAFMConflictResolution());
  const wchar_t* storeName = database.GetMailStoreDisplayName();
  if (storeName != nullptr && *storeName != L'\0') SetMailStoreDisplayNameW(storeName);
  if (database.GetSyncingPersonalFolders() != 0) SetSyncingPersonalFolders(true);
  if (database.GetDisableRedirectRead() != 0) SetDisableRedirectRead(true);
  if (database.GetRedirectFromSentItems() != 0) SetRedirectFromSentItems(true);
  if (database.GetRefIdGenerator() != 0) SetRefIdGenerator(database.GetRefIdGenerator());
  if (database.GetDeviceCapabilitiesSize() > 0) {
    SetDeviceCapabilities(database.GetDeviceCapabilities(), database.GetDeviceCapabilitiesSize());
  }
  if (database.GetDataSourceIdSize() > 0) {
    const std::string dataSource(reinterpret_cast<const char*>(database.GetDataSourceId()),
                                 database.GetDataSourceIdSize());
    SetDataSourceId(dataSource.c_str());
  }
  DeviceIDRecord deviceId;
  std::uint32_t size = sizeof(deviceId);
  // Read back from the mailbox after the copies above, so values just written count.
  const bool idRead = GetDeviceId(reinterpret_cast<std::uint8_t*>(&deviceId), &size);
  time = 0;
  GetActivationTime(&time);
  char* serviceName = nullptr;
  database.GetServiceName(&serviceName);
  // The service name goes in only when the mailbox has an activation time and a PIN, and the
  // record has a service name.
  if (time != 0 && idRead && deviceId.PIN != 0 && serviceName != nullptr && *serviceName != '\0') {
    SetHandheldConfig600C(serviceName);
  }
}

// Takes one of two paths. Normally the mailbox's keys and key date go to the database. A new
// message or a set refresh bit instead copies keys and key date from the database into the
// mailbox, clears the bit and rewrites the desktop directives.
void PagerImp::ProcessKeyDateAndDirectives(CachedValueItemVector& items, bool* changed, const PagerRecord& database,
                                           bool createdNow) {
  std::int32_t flags = 0;
  // Unreadable flags count as 0, meaning no refresh.
  if (!GetRefreshFlags(&flags)) flags = 0;
  std::int64_t databaseKeyDate = 0;
  database.GetKeyDate(&databaseKeyDate);

  if (!createdNow && (flags & kRefreshFromDatabase) == 0) {
    WriteEncryptionKeys(items);
    std::int64_t keyDate = 0;
    if (!GetHandheldConfig600B(&keyDate)) keyDate = 0;
    // A newer database date wins over a nonzero mailbox date: the mailbox takes it, and no key
    // date is queued.
    if (keyDate != 0 && databaseKeyDate > keyDate) {
      SetHandheldConfig600B(databaseKeyDate);
      *changed = true;
      return;
    }
    if (owner_->CheckKeyDate(this, keyDate) == 0) {
      // Marks that a key date was queued.
      items.emplace_back(12, CachedValue(kTime, keyDate, "KeyDate"));
      keyDateChanged_.store(true);
    }
    return;
  }

  for (int kind = 1; kind <= 3; ++kind) {
    const std::uint8_t* key = nullptr;
    const int length = database.GetEncryptionKey(kind, &key);
    // Example: a 72-byte key with a nonzero word at byte 36 and first word 1 goes to the
    // first-algorithm property and clears the other one; a first word of 2 goes to the other
    // property; an absent key clears both.
    const bool present = key != nullptr && length == static_cast<int>(kKeySize) && WordAt(key, kKeyPresentAt) != 0;
    const bool first = present && WordAt(key, 0) == kFirstAlgorithm;
    configStore_->SetBinary(kFirstAlgorithmKey[kind], first ? key : nullptr, first ? kKeySize : 0);
    configStore_->SetBinary(kOtherAlgorithmKey[kind], present && !first ? key : nullptr,
                           present && !first ? kKeySize : 0);
  }
  if (databaseKeyDate != 0) SetHandheldConfig600B(databaseKeyDate);
  // The bit is cleared so the next run takes the normal path.
  SetRefreshFlags(flags & ~kRefreshFromDatabase);
  // Only a refresh rewrites the desktop directives.
  std::string directives;
  std::int32_t size = 0;
  if (GetHandheldConfig6086Size(&size) && size > 0) {
    std::vector<char> text(static_cast<std::size_t>(size) + 1, '\0');
    if (GetHandheldConfig6086(text.data(), size + 1)) directives = text.data();
  }
  std::string output;
  // Directives that fail to process are replaced with empty output; only an existing message's
  // failure is logged.
  if (!DesktopDirectivesXml::ProcessDirectives(false, directives, output)) {
    if (!createdNow) LogMessage(2, "Failed to process existing Desktop directives - resetting");
    output.clear();
  }
  SetHandheldConfig6086(output.c_str());
  *changed = true;
}

// Each kind's key is read through GetEncryptionKey, which may also clear or move the store's pair
// of key properties.
void PagerImp::WriteEncryptionKeys(CachedValueItemVector& items) {
  for (int kind = 1; kind <= 3; ++kind) {
    std::uint8_t block[kKeySize] = {};
    std::uint32_t size = kKeySize;
    if (!GetEncryptionKey(kind, block, &size)) continue;
    // A block whose presence word is 0 is sent with size 0.
    size = WordAt(block, kKeyPresentAt) != 0 ? kKeySize : 0;
    if (owner_->CheckEncryptionKey(this, kind, block, static_cast<int>(size), true) == 0) {
      CachedValue value(kBytes, size, block, kKeyColumn[kind]);
      value.keyKind = static_cast<std::uint16_t>(kind);
      items.emplace_back(11, value);
    }
    // The local copy of the key is wiped whether or not it was queued.
    SecureWipe(block, sizeof(block));
  }
}

bool PagerImp::GetEncryptionKey(int kind, std::uint8_t* buffer, std::uint32_t* size) {
  if (buffer == nullptr || size == nullptr || kind < 1 || kind > 3) return false;
  ScopedLock hold(&lock_);
  try {
    std::uint8_t algorithms = 1;
    // A bit mask, with bit 1 for the first algorithm and bit 2 for the other; when there is no
    // owner or no answer, only the first is enabled.
    if (owner_ == nullptr || !owner_->GetEnabledEncryptionAlgs(&algorithms)) algorithms = 1;
    // The caller's buffer is zeroed first, so a kind with no usable key returns true with zeros.
    std::memset(buffer, 0, *size);
    const ULONG first = kFirstAlgorithmKey[kind];
    const ULONG other = kOtherAlgorithmKey[kind];
    auto holds = [this](ULONG tag) {
      std::uint32_t held = 0;
      return configStore_->GetBinarySize(tag, &held) && held > 0;
    };
    bool holdsFirst = holds(first);
    bool holdsOther = holds(other);
    // When both properties hold a key, one is cleared: an unreadable or all-zero first-algorithm
    // key goes, otherwise the other-algorithm key goes.
    if (holdsFirst && holdsOther) {
      std::uint8_t key[kKeySize] = {};
      std::uint32_t keySize = kKeySize;
      const bool read = configStore_->GetBinary(first, key, &keySize);
      bool allZero = true;
      for (std::uint32_t i = 0; read && i < keySize; ++i) allZero = allZero && key[i] == 0;
      SecureWipe(key, sizeof(key));
      // Each clear is a change of the store, saved with the message.
      keysMoved_ = true;
      if (!read || allZero) {
        configStore_->SetBinary(first, nullptr, 0);
        holdsFirst = false;
      } else {
        // For the current kind, the other-algorithm current key moves into the previous
        // other-algorithm property, and the previous first-algorithm property is cleared, before
        // the current other key is dropped.
        if (kind == kCurrentKey) {
          std::uint8_t moved[kKeySize] = {};
          std::uint32_t movedSize = kKeySize;
          if (configStore_->GetBinary(other, moved, &movedSize)) {
            configStore_->SetBinary(kOtherAlgorithmKey[kPreviousKey], moved, movedSize);
          }
          SecureWipe(moved, sizeof(moved));
          configStore_->SetBinary(kFirstAlgorithmKey[kPreviousKey], nullptr, 0);
        }
        configStore_->SetBinary(other, nullptr, 0);
        holdsOther = false;
      }
    }
    // The first algorithm is preferred when both are enabled and held.
    if (holdsFirst && (algorithms & 1) != 0) return configStore_->GetBinary(first, buffer, size);
    if (holdsOther && (algorithms & 2) != 0) return configStore_->GetBinary(other, buffer, size);
    return true;
  } catch (...) {
    LogEvent(2, kEventOperationException, LoadResString(kEventOperationException), "GetEncryptionKey");
    return false;
  }
}

// Reads the mailbox's ack data and hands it to the caller through *data, as a new[] block the
// caller owns even when false is returned. It answers whether the database needs that data.
bool PagerImp::IsAskDataUpdateRequired(std::uint8_t** data, std::uint32_t* size) {
  if (data == nullptr || size == nullptr) return false;
  *data = nullptr;
  *size = 0;
  try {
    std::uint32_t mailboxSize = 0;
    std::unique_ptr<std::uint8_t[]> mailbox;
    if (GetAckDataSize(&mailboxSize)) {
      // One spare zeroed byte beyond the reported size.
      mailbox.reset(new std::uint8_t[std::size_t{mailboxSize} + 1]());
      std::uint32_t read = mailboxSize + 1;
      mailboxSize = GetAckData(mailbox.get(), &read) ? read : 0;
    }
    *size = mailboxSize;
    *data = mailbox.release();
    int databaseSize = 0;
    if (owner_ == nullptr) return false;
    if (owner_->GetAckDataBlobSize(this, &databaseSize)) {
      // Equal size and equal bytes mean no update; a zero size matches without comparing.
      if (static_cast<std::uint32_t>(databaseSize) == mailboxSize) {
        std::vector<std::uint8_t> inDatabase(std::size_t{mailboxSize} + 1, 0);
        std::uint32_t read = mailboxSize;
        if (owner_->GetAckDataBlob(this, inDatabase.data(), &read) && read == mailboxSize &&
            (mailboxSize == 0 || std::memcmp(inDatabase.data(), *data, mailboxSize) == 0)) {
          return false;
        }
      }
    } else if (mailboxSize == 0) {
      return false;
    }
    // Otherwise the owner's check decides, and 0 means the update is needed.
    return owner_->CheckAckDataBlob(this, *data, static_cast<int>(mailboxSize)) == 0;
  } catch (...) {
    LogEvent(2, kEventOperationException, LoadResString(kEventOperationException),
             "PagerImp::IsAskDataUpdateRequired");
    return false;
  }
}
