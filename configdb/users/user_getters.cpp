// The read side of a cached user: the getters and Check operations that
// answer from the user's cached record, the few operations that change only
// the cache, the per-user event flags, InitiateUserDelete, Seek (the walk
// over the cached users, in the order of their user ids) and PagerDump.
//
// Every operation takes the user lock around its look-up and copy and
// releases it before it calls the change listener or the database.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "configdb/core/operation_log.h"
#include "configdb/core/query_core.h"
#include "configdb/pm_database_types.h"
#include "configdb/users/user_sql.h"
#include "configdb/users/user_store.h"
#include "db/vexdb_user.h"
#include "device/pager.h"
#include "foundation/device_pin.h"
#include "foundation/string_conversion.h"
#include "foundation/string_util.h"
#include "platform/win32/codepage.h"
#include "platform/win32/text.h"

namespace {

// The first size of a dump text; it grows when the user's lines need more.
constexpr std::size_t kDumpBufferBytes = 1024;

// Runs `read` on the record that `find` gives, under `lock`: false when
// there is none, or when `read` throws (logged under `name`).
template <typename Find, typename Read>
bool WithRecord(const char* name, CriticalSection& lock, Find find, Read read) {
  try {
    // The lock is held across both the look-up and the read, so what `read` copies comes from a
    // record still in the cache; ScopedLock lets it go on the way out, thrown or not.
    ScopedLock users(&lock);
    PagerRecord* record = find();
    // A found record whose read fails also gives false, so the caller cannot tell a missing user
    // from, say, a null output pointer.
    return record != nullptr && read(*record);
  } catch (...) {
    LogOperationException(name);
    return false;
  }
}

// The same for a Check operation: -1 when there is no record or on an
// exception, else what `check` says (1 equal, 0 different).
template <typename Find, typename Check>
int CheckRecord(const char* name, CriticalSection& lock, Find find, Check check) {
  try {
    ScopedLock users(&lock);
    PagerRecord* record = find();
    // A record whose value matches gives 1 and one that differs gives 0; no record, or an
    // exception, gives -1.
    return record != nullptr ? (check(*record) ? 1 : 0) : -1;
  } catch (...) {
    LogOperationException(name);
    return -1;
  }
}

// The record of the pager's user id, found in the user-id map.
PagerRecord* RecordOfUser(const std::map<int, PagerRecord*>& records, Pager* pager) {
  if (pager == nullptr) return nullptr;
  // The record is found by the pager's user id in the user-id map, where most operations go
  // through FindRecord with the pager itself.
  const auto found = records.find(pager->GetUserId());
  return found != records.end() ? found->second : nullptr;
}

// Copies at most size - 1 characters of `value` into `buffer` and ends it;
// a null value leaves the buffer as it was. False for a null buffer or a
// size below 1.
template <typename Char>
bool CopyText(const Char* value, Char* buffer, int size) {
  if (buffer == nullptr || size < 1) return false;
  // Answers true with the buffer untouched, so the caller sees whatever it put there before.
  if (value == nullptr) return true;
  std::size_t length = 0;
  while (value[length] != Char() && length + 1 < static_cast<std::size_t>(size)) ++length;
  std::copy(value, value + length, buffer);
  buffer[length] = Char();
  return true;
}

// The reader of a narrow or wide text field of the record, copying it out.
template <typename Char>
auto TextReader(void (PagerRecord::*get)(Char**) const, Char* buffer, int size) {
  // The getter, buffer and size are captured by value; the getter hands out a pointer into the
  // record, and the text is copied out while WithRecord still holds the lock.
  return [=](PagerRecord& record) {
    Char* value = nullptr;
    (record.*get)(&value);
    return CopyText<Char>(value, buffer, size);
  };
}

template <typename T>
bool CopyValue(T value, T* out) {
  // A null output is the only failure; otherwise the value is written as it is.
  if (out == nullptr) return false;
  *out = value;
  return true;
}

// A blob size: the byte count when there are bytes; an empty blob leaves
// the output as it was.
bool CopySize(unsigned size, int* out) {
  if (out == nullptr) return false;
  // A zero size leaves *out unchanged yet answers true, so a caller should preset it: with *out =
  // -1 and an empty blob, the caller still reads -1.
  if (size != 0) *out = static_cast<int>(size);
  return true;
}

// The readers of the policy and peer-to-peer blobs.
using BlobGetter = void (PagerRecord::*)(const std::uint8_t**, unsigned*) const;

// The blob's byte count, as CopySize gives it.
auto BlobSizeReader(BlobGetter get, int* size) {
  return [=](PagerRecord& record) {
    const std::uint8_t* bytes = nullptr;
    unsigned count = 0;
    (record.*get)(&bytes, &count);
    return CopySize(count, size);
  };
}

// The rule of the policy and peer-to-peer blobs: as many bytes as fit.
bool CopyBlobPart(const std::uint8_t* bytes, unsigned size, void* buffer, std::uint32_t* length) {
  // *length is the room going in and the count copied coming back; zero room fails.
  if (buffer == nullptr || length == nullptr || *length == 0) return false;
  // For a 10-byte blob and *length 4, 4 bytes are copied and *length stays 4; for an empty blob
  // nothing is copied and *length becomes 0, still true.
  const unsigned count = std::min<unsigned>(size, *length);
  if (count != 0) std::memcpy(buffer, bytes, count);
  *length = count;
  return true;
}

auto BlobPartReader(BlobGetter get, void* buffer, std::uint32_t* length) {
  return [=](PagerRecord& record) {
    const std::uint8_t* bytes = nullptr;
    unsigned count = 0;
    (record.*get)(&bytes, &count);
    return CopyBlobPart(bytes, count, buffer, length);
  };
}

// The rule of the capabilities and acknowledgement blobs: all or nothing.
bool CopyBlobWhole(const std::uint8_t* bytes, unsigned size, void* buffer, std::uint32_t* length) {
  // Too little room fails with nothing copied: a 10-byte blob with *length 4 gives false, and with
  // *length 16 the 10 bytes are copied and *length becomes 10.
  if (buffer == nullptr || length == nullptr || *length == 0 || *length < size) return false;
  if (size != 0) std::memcpy(buffer, bytes, size);
  *length = size;
  return true;
}

// A zero DB status, or no record, counts as inactive in Seek.
bool IsActive(const PagerRecord* record) { return record != nullptr && record->GetDBStatus() != 0; }

const char* NetworkName(int deviceType) {
  // Any device type outside the cases below prints as "Unknown".
  switch (deviceType) {
    case 1:
      return "Mobitex";
    case 2:
      return "DataTAC";
    case 3:
      return "GPRS";
    case 4:
      return "CDMA";
    case 5:
      return "iDEN";
    case 6:
      return "WiFi";
    case 7:
      return "3G";
    default:
      return "Unknown";
  }
}

// Appends `text` as the printf formatter's "%S" writes wide text into a
// narrow line: each character in the locale's multibyte form, ASCII as it
// is. False, `out` as it was, when the locale cannot write a character.
bool AppendLocaleText(std::string& out, const wchar_t* text) {
  const std::size_t start = out.size();
  std::mbstate_t state{};
  char units[MB_LEN_MAX];
  for (; *text != L'\0'; ++text) {
    // An ASCII character is added directly only in the initial shift state; the test also keeps
    // out negative values where wchar_t is signed.
    if (*text > 0 && *text < 0x80 && std::mbsinit(&state) != 0) {
      out += static_cast<char>(*text);
      continue;
    }
    // Every other character goes through wcrtomb with the carried state, which may write several
    // bytes for it.
    const std::size_t n = std::wcrtomb(units, *text, &state);
    if (n == static_cast<std::size_t>(-1)) {
      // A character the locale cannot write undoes everything this call appended.
      out.resize(start);
      return false;
    }
    out.append(units, n);
  }
  return true;
}

// "<label><value>\n".
void AppendLine(std::string& out, const char* label, const char* value) {
  out += label;
  out += value;
  out += '\n';
}

// The dump lines of one user, as they were once written with the printf
// formatter ("\tUserName: %S\n", "\tMailboxDN: %s\n", ...): the same bytes.
std::string DumpLines(PagerRecord& record) {
  std::string text;
  // Only a starting size; the string grows as lines are added.
  text.reserve(256);
  wchar_t* displayName = nullptr;
  record.GetDisplayName(&displayName);
  if (displayName != nullptr) {
    // A name the console's code page cannot show is dumped with '?' in
    // place of the characters it lacks, rather than not at all.
    const std::wstring shown = ShowableInCodePage(displayName, CP_ACP);
    const std::size_t start = text.size();
    text += "\tUserName: ";
    // If the locale still cannot write the name, the whole UserName line, label included, is cut
    // back off.
    if (AppendLocaleText(text, shown.c_str())) {
      text += '\n';
    } else {
      text.resize(start);
    }
  }
  // One pointer serves each text getter in turn, and a line is written only when its getter leaves
  // a non-null value.
  char* value = nullptr;
  record.GetMailboxDN(&value);
  if (value != nullptr) AppendLine(text, "\tMailboxDN: ", value);
  record.GetServerDN(&value);
  if (value != nullptr) AppendLine(text, "\tServerDN: ", value);
  const unsigned pin = record.GetPINNumber();
  // The Device Type line is written only for a nonzero PIN; the missing space after its colon is
  // part of the bytes of the earlier format.
  if (pin != 0) {
    char pinText[20];
    FormatPIN(pin, pinText, sizeof pinText);
    text += "\tDevice Type:";
    text += NetworkName(record.GetDeviceType());
    text += " <";
    text += pinText;
    text += ">\n";
  }
  // These two lines are always written, and any state other than 1 reads as Disabled.
  text += record.GetRedirectionState() == 1 ? "\tRedirection Enabled\n" : "\tRedirection Disabled\n";
  text += record.GetExtServicesState() == 1 ? "\tExternal Services Enabled\n" : "\tExternal Services Disabled\n";
  record.GetServiceName(&value);
  // The service-name lines are left out when the name is empty as well as when it is null, unlike
  // the DN lines.
  if (value != nullptr && *value != '\0') AppendLine(text, "\tService Name: ", value);
  record.GetPendingServiceName(&value);
  if (value != nullptr && *value != '\0') AppendLine(text, "\tPending Service Name: ", value);
  return text;
}

}  // namespace

bool UserStore::Seek(int mode, Pager** pager, int value, const char* text) {
  // Modes run from 1 to 6; *pager carries the current pager in for modes 2 and 3 and the answer
  // out for all.
  if (mode < 1 || mode > 6 || pager == nullptr) return false;
  try {
    ScopedLock users(&userLock_);
    // Hands out the entry's pager, or null past the end; a search that finds nothing still answers
    // true, so callers must test the pager they get.
    const auto found = [&](std::map<int, PagerRecord*>::const_iterator entry) {
      *pager = entry != userRecords_.end() && entry->second != nullptr ? entry->second->GetPagerImp() : nullptr;
      return true;
    };
    const auto firstActiveFrom = [&](std::map<int, PagerRecord*>::const_iterator entry) {
      while (entry != userRecords_.end() && entry->second != nullptr && !IsActive(entry->second)) ++entry;
      return found(entry);
    };
    switch (mode) {
      case 1:
        // Mode 1: the first active user.
        return firstActiveFrom(userRecords_.begin());
      case 2:
      case 3: {
        // Mode 2 on an empty cache answers a null pager at once.
        if (mode == 2 && userRecords_.empty()) return found(userRecords_.end());
        const PagerRecord* current = FindRecord(*pager);
        // A current pager that is not cached fails both modes.
        if (current == nullptr) return false;
        // Next: the first active user whose id is above the current one.
        if (mode == 2) return firstActiveFrom(userRecords_.upper_bound(current->GetUserId()));
        // Previous: walks back from the current id to the nearest active user; for ids 3, 5 and 8
        // with 5 inactive and the current at 8, the answer is the pager of 3, and from 3 it is
        // null.
        auto entry = userRecords_.lower_bound(current->GetUserId());
        while (entry != userRecords_.begin()) {
          --entry;
          if (IsActive(entry->second)) return found(entry);
        }
        return found(userRecords_.end());
      }
      case 4:
        return found(std::find_if(userRecords_.begin(), userRecords_.end(), [&](const auto& entry) {
          // Mode 4: the first active user, in id order, whose PIN equals `value` read as unsigned.
          return IsActive(entry.second) && entry.second->GetPINNumber() == static_cast<unsigned>(value);
        }));
      case 5:
        if (text == nullptr) return false;
        return found(std::find_if(userRecords_.begin(), userRecords_.end(), [&](const auto& entry) {
          char* mailboxDN = nullptr;
          // Only active records fetch a mailbox DN, so inactive ones never match.
          if (IsActive(entry.second)) entry.second->GetMailboxDN(&mailboxDN);
          // The record's check folds case alike in every locale.
          return mailboxDN != nullptr && entry.second->CheckMailboxDN(text);
        }));
      default:
        // Records carry no tag of their own: every record's tag is 0.
        return found(value == 0 ? userRecords_.begin() : userRecords_.end());
    }
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::Seek");
    return false;
  }
}

bool UserStore::PagerDump(Pager* pager, char** text, int* length) {
  // *length is where this user's lines go in the text, and it comes back advanced past them; a
  // negative one fails before anything is allocated.
  if (text == nullptr || length == nullptr || *length < 0) return false;
  *text = static_cast<char*>(std::calloc(kDumpBufferBytes, 1));
  if (*text == nullptr) return false;
  try {
    std::string lines;
    {
      ScopedLock users(&userLock_);
      PagerRecord* record = FindRecord(pager);
      if (record == nullptr) return false;
      // The lines are built under the lock; the buffer is sized and filled after the lock is
      // released.
      lines = DumpLines(*record);
    }
    const std::size_t offset = static_cast<std::size_t>(*length);
    // The new length must fit the caller's int, and the grown buffer must
    // be had: else the dump fails, with the empty text handed out.
    if (lines.size() > static_cast<std::size_t>(INT_MAX) - offset) return false;
    // With *length 0 and 100 bytes of lines, the 101 bytes needed fit the first 1024; with *length
    // 2000 and 50 bytes, the buffer grows to 2051.
    const std::size_t needed = offset + lines.size() + 1;
    if (needed > kDumpBufferBytes) {
      char* grown = static_cast<char*>(std::realloc(*text, needed));
      if (grown == nullptr) return false;
      // realloc keeps the first 1024 zero bytes but not the new ones, so the rest is zeroed, which
      // leaves every byte before `offset` zero.
      std::memset(grown + kDumpBufferBytes, 0, needed - kDumpBufferBytes);
      *text = grown;
    }
    // The terminator is copied with the lines, but *length does not count it.
    std::memcpy(*text + offset, lines.c_str(), lines.size() + 1);
    *length += static_cast<int>(lines.size());
  } catch (...) {
    // The user's lines are not in the text: the dump lacks them.
    LogOperationException("PMDatabaseSQLImp::PagerDump");
    return false;
  }
  return true;
}

bool UserStore::SetPagerDBStatus(Pager* pager, std::uint8_t status) {
  // Only the cached status changes; nothing is written to the database here.
  return WithRecord("PMDatabaseImp::SetPagerDBStatus", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) {
                      record.SetDBStatus(status);
                      return true;
                    });
}

// A user id of 0 is copied out but reported as a failure.
bool UserStore::GetUserId(Pager* pager, int* userId) {
  return WithRecord("PMDatabaseSQLImp::GetUserId", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopyValue(record.GetUserId(), userId) && *userId != 0; });
}

bool UserStore::GetOTAFMUserConfig(Pager* pager, int* value) {
  return WithRecord("PMDatabaseSQLImp::GetOTAFMUserConfig", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopyValue(record.GetOTAFMUserConfig(), value); });
}

bool UserStore::GetOTAFMConflit(Pager* pager, int* value) {
  return WithRecord("PMDatabaseSQLImp::GetOTAFMConflit", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopyValue(record.GetOTAFMConflictResolution(), value); });
}

bool UserStore::GetOTASyncUserConfig(Pager* pager, int* value) {
  return WithRecord("PMDatabaseSQLImp::GetOTASyncUserConfig", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopyValue(record.GetOTAPIMState(), value); });
}

bool UserStore::GetServerConfigId(Pager* pager, int* serverConfigId) {
  return WithRecord("PMDatabaseSQLImp::GetServerConfigId", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopyValue(record.GetServerConfigId(), serverConfigId); });
}

bool UserStore::GetPendingServerConfigId(Pager* pager, int* serverConfigId) {
  return WithRecord("PMDatabaseSQLImp::GetPendingServerConfigId", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopyValue(record.GetPendingServerConfigId(), serverConfigId); });
}

// The wide name is copied as stored, cut to size - 1 characters, with no conversion.
bool UserStore::GetDisplayNameW(Pager* pager, wchar_t* buffer, int size) {
  return WithRecord("PMDatabaseSQLImp::GetDisplayNameW", userLock_, [&] { return FindRecord(pager); },
                    TextReader(&PagerRecord::GetDisplayName, buffer, size));
}

bool UserStore::GetDisplayName(Pager* pager, char* buffer, int length) {
  const char* name = "PMDatabaseSQLImp::GetDisplayName";
  if (buffer == nullptr || length < 1) return false;
  try {
    std::wstring wide;
    bool named = false;
    // Only the wide name is copied under the lock; the code-page conversion runs after the lock is
    // released.
    if (!WithRecord(name, userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) {
                      wchar_t* value = nullptr;
                      record.GetDisplayName(&value);
                      named = value != nullptr;
                      if (named) wide = value;
                      return true;
                    })) {
      return false;
    }
    // A user without a name leaves the buffer as the caller set it and still succeeds.
    if (!named) return true;
    const std::size_t room = static_cast<std::size_t>(length) - 1;
    // The conversion uses the calling thread's ANSI code page, so two threads may get different
    // bytes.
    std::string narrow = ToNarrowString(wide, CP_THREAD_ACP);
    if (narrow.size() > room) {
      // Cut before the first character whose bytes do not all fit: a
      // character is never split.
      narrow.clear();
      // With room 4 and each character taking 2 bytes, two characters fit; the third would need 6
      // bytes in all and ends the copy.
      for (const wchar_t c : wide) {
        const std::string bytes = ToNarrowString(std::wstring(1, c), CP_THREAD_ACP);
        if (narrow.size() + bytes.size() > room) break;
        narrow += bytes;
      }
    }
    // narrow never exceeds room, which is length - 1, so the text and its terminator fit the
    // buffer.
    std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
    return true;
  } catch (...) {
    LogOperationException(name);
    return false;
  }
}

bool UserStore::GetServerDN(Pager* pager, char* buffer, int size) {
  return WithRecord("PMDatabaseSQLImp::GetServerDN", userLock_, [&] { return FindRecord(pager); },
                    TextReader(&PagerRecord::GetServerDN, buffer, size));
}

bool UserStore::GetMailboxDN(Pager* pager, char* buffer, int size) {
  return WithRecord("PMDatabaseSQLImp::GetMailboxDN", userLock_, [&] { return FindRecord(pager); },
                    TextReader(&PagerRecord::GetMailboxDN, buffer, size));
}

bool UserStore::GetHomeMDB(Pager* pager, char* buffer, int size) {
  return WithRecord("PMDatabaseSQLImp::GetHomeMDB", userLock_, [&] { return FindRecord(pager); },
                    TextReader(&PagerRecord::GetHomeMDB, buffer, size));
}

bool UserStore::SetHomeMDB(Pager* pager, const char* homeMDB) {
  // Only the cached record changes, and the answer is the record's own.
  return WithRecord("PMDatabaseSQLImp::SetHomeMDB", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return record.SetHomeMDB(homeMDB); });
}

bool UserStore::GetRedirectionState(Pager* pager, std::uint8_t* state) {
  return WithRecord("PMDatabaseSQLImp::GetRedirectionState", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopyValue(record.GetRedirectionState(), state); });
}

bool UserStore::GetExternalServicesState(Pager* pager, std::uint8_t* state) {
  return WithRecord("PMDatabaseSQLImp::GetExternalServicesState", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopyValue(record.GetExtServicesState(), state); });
}

bool UserStore::GetCreationTime(Pager* pager, std::int64_t* time) {
  return WithRecord("PMDatabaseSQLImp::GetCreationTime", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopyValue(record.GetCreationTime(), time); });
}

bool UserStore::GetCalendarEnableState(Pager* pager, int* state) {
  return WithRecord("PMDatabaseSQLImp::GetCalendarEnableState", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopyValue(record.GetCalendarEnableState(), state); });
}

bool UserStore::GetServiceName(Pager* pager, char* buffer, int size) {
  return WithRecord("PMDatabaseSQLImp::GetServiceName", userLock_, [&] { return FindRecord(pager); },
                    TextReader(&PagerRecord::GetServiceName, buffer, size));
}

bool UserStore::GetPendingServiceName(Pager* pager, char* buffer, int size) {
  return WithRecord("PMDatabaseSQLImp::GetPendingServiceName", userLock_, [&] { return FindRecord(pager); },
                    TextReader(&PagerRecord::GetPendingServiceName, buffer, size));
}

bool UserStore::GetPolicyName(Pager* pager, char* buffer, int size) {
  return WithRecord("PMDatabaseSQLImp::GetPolicyName", userLock_, [&] { return FindRecord(pager); },
                    TextReader(&PagerRecord::GetPolicyName, buffer, size));
}

bool UserStore::GetITPolicy2Id(Pager* pager, int* policyId) {
  return WithRecord("PMDatabaseSQLImp::GetITPolicy2Id", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopyValue(record.GetITPolicy2Id(), policyId); });
}

bool UserStore::GetPolicyStatus(Pager* pager, int* status) {
  return WithRecord("PMDatabaseSQLImp::GetPolicyStatus", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopyValue(record.GetITPolicyStatus(), status); });
}

bool UserStore::GetPolicyTimeSent(Pager* pager, std::int64_t* time) {
  return WithRecord("PMDatabaseSQLImp::GetPolicyTimeSent", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopyValue(record.GetITPolicyTimeSent(), time); });
}

bool UserStore::GetPolicyTimeReceived(Pager* pager, std::int64_t* time) {
  return WithRecord("PMDatabaseSQLImp::GetPolicyTimeReceived", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopyValue(record.GetITPolicyTimeReceived(), time); });
}

bool UserStore::GetPolicyBlobSize(Pager* pager, int* size) {
  // An empty policy blob leaves *size as the caller set it, as CopySize does.
  return WithRecord("PMDatabaseSQLImp::GetPolicyBlobSize", userLock_, [&] { return FindRecord(pager); },
                    BlobSizeReader(&PagerRecord::GetPolicyBlob, size));
}

bool UserStore::GetPolicyBlob(Pager* pager, void* buffer, std::uint32_t* size) {
  // As much of the blob as *size allows is copied, as CopyBlobPart does.
  return WithRecord("PMDatabaseSQLImp::GetPolicyBlob", userLock_, [&] { return FindRecord(pager); },
                    BlobPartReader(&PagerRecord::GetPolicyBlob, buffer, size));
}

bool UserStore::SetPolicyBlob(Pager* pager, const void* data, int length) {
  // A null or empty blob is refused before the lock is taken.
  if (data == nullptr || length <= 0) return false;
  return WithRecord("PMDatabaseSQLImp::SetPolicyBlob", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return record.SetPolicyBlob(data, length); });
}

bool UserStore::GetDeviceCapabilitiesSize(Pager* pager, int* size) {
  return WithRecord("PMDatabaseSQLImp::GetDeviceCapabilitiesSize", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopySize(record.GetDeviceCapabilitiesSize(), size); });
}

bool UserStore::GetDeviceCapabilitiesBlob(Pager* pager, void* buffer, std::uint32_t* size) {
  // The capabilities are copied whole or not at all, as CopyBlobWhole does.
  return WithRecord("PMDatabaseSQLImp::GetDeviceCapabilitiesBlob", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) {
                      return CopyBlobWhole(record.GetDeviceCapabilities(), record.GetDeviceCapabilitiesSize(), buffer,
                                           size);
                    });
}

int UserStore::CheckDeviceCapabilitiesBlob(Pager* pager, const void* data, int length) {
  return CheckRecord("PMDatabaseSQLImp::CheckDeviceCapabilitiesBlob", userLock_, [&] { return FindRecord(pager); },
                     [&](PagerRecord& record) {
                       // A negative length reads as different (0), not as a missing user (-1).
                       return length >= 0 && record.IsEqualDeviceCapabilities(data, static_cast<unsigned>(length));
                     });
}

bool UserStore::GetPeerToPeerKeyBlobSize(Pager* pager, int* size) {
  return WithRecord("PMDatabaseSQLImp::GetPeerToPeerKeyBlobSize", userLock_, [&] { return FindRecord(pager); },
                    BlobSizeReader(&PagerRecord::GetPeerToPeerKeyBlob, size));
}

bool UserStore::GetPeerToPeerKeyBlob(Pager* pager, void* buffer, std::uint32_t* size) {
  return WithRecord("PMDatabaseSQLImp::GetPeerToPeerKeyBlob", userLock_, [&] { return FindRecord(pager); },
                    BlobPartReader(&PagerRecord::GetPeerToPeerKeyBlob, buffer, size));
}

int UserStore::CheckActivationTime(Pager* pager, std::int64_t time) {
  // The record is found by the pager's user id; if the getter leaves the time unset, it compares
  // as 0.
  return CheckRecord("PMDatabaseSQLImp::CheckActivationTime", userLock_,
                     [&] { return RecordOfUser(userRecords_, pager); },
                     [&](PagerRecord& record) {
                       std::int64_t cached = 0;
                       record.GetActivationTime(&cached);
                       return cached == time;
                     });
}

int UserStore::CheckRoutingInfo(Pager* pager, const char* routingInfo) {
  return CheckRecord("PMDatabaseSQLImp::CheckRoutingInfo", userLock_, [&] { return RecordOfUser(userRecords_, pager); },
                     [&](PagerRecord& record) {
                       char* cached = nullptr;
                       record.GetRoutingInfo(&cached);
                       // A null text on either side compares as different, even when both are
                       // null.
                       return cached != nullptr && routingInfo != nullptr && std::strcmp(cached, routingInfo) == 0;
                     });
}

bool UserStore::GetOverrideEmailAddress(Pager* pager, char* buffer, int size) {
  return WithRecord("PMDatabaseSQLImp::GetOverrideEmailAddress", userLock_, [&] { return FindRecord(pager); },
                    TextReader(&PagerRecord::GetOverrideSMTPAddr, buffer, size));
}

bool UserStore::GetEmailAddress(Pager* pager, char* buffer, int size) {
  return WithRecord("PMDatabaseSQLImp::GetEmailAddress", userLock_, [&] { return FindRecord(pager); },
                    TextReader(&PagerRecord::GetMailboxSMTPAddr, buffer, size));
}

bool UserStore::GetRichContentEnabled(Pager* pager, std::uint8_t* enabled) {
  return WithRecord("PMDatabaseSQLImp::GetRichContentEnabled", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopyValue(record.GetRichContentEnabled(), enabled); });
}

bool UserStore::GetInlineImagesEnabled(Pager* pager, std::uint8_t* enabled) {
  return WithRecord("PMDatabaseSQLImp::GetInlineImagesEnabled", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopyValue(record.GetRichContentInlineEnabled(), enabled); });
}

bool UserStore::GetServiceBookName(Pager* pager, wchar_t* buffer, int size) {
  // The cached name is copied directly; a null name leaves the buffer as it was.
  return WithRecord("PMDatabaseSQLImp::GetServiceBookName", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopyText<wchar_t>(record.GetServiceBookName(), buffer, size); });
}

int UserStore::CheckServiceBookName(Pager* pager, const wchar_t* name) {
  return CheckRecord("PMDatabaseSQLImp::CheckServiceBookName", userLock_, [&] { return FindRecord(pager); },
                     [&](PagerRecord& record) {
                       const wchar_t* cached = record.GetServiceBookName();
                       const bool cachedEmpty = *cached == L'\0';
                       const bool givenEmpty = name == nullptr || *name == L'\0';
                       // Two empty names match, but an empty name and a non-empty one do not; a
                       // null `name` counts as empty.
                       if (cachedEmpty || givenEmpty) return cachedEmpty && givenEmpty;
                       // Folded alike in every locale: a Turkish one folds 'I'
                       // to a dotless i.
                       return win32_internal::SameIgnoringCase(cached, name);
                     });
}

bool UserStore::GetDisclaimerTextSize(Pager* pager, int* size) {
  // The size counts the terminator, so a 10-character disclaimer gives 11.
  return WithRecord("PMDatabaseSQLImp::GetDisclaimerTextSize", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopyValue(record.GetDisclaimerText().GetLength() + 1, size); });
}

bool UserStore::GetDisclaimerText(Pager* pager, wchar_t* buffer, int size) {
  return WithRecord("PMDatabaseSQLImp::GetDisclaimerText", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) {
                      // The text is copied out of the record first, then its characters are copied
                      // from that copy, both under the lock.
                      const zev::ZEVString text = record.GetDisclaimerText();
                      return CopyText<wchar_t>(text.GetWide(), buffer, size);
                    });
}

bool UserStore::GetPrependDisclaimerTextSize(Pager* pager, int* size) {
  return WithRecord("PMDatabaseSQLImp::GetPrependDisclaimerTextSize", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) {
                      return CopyValue(record.GetDisclaimerTextPrepended().GetLength() + 1, size);
                    });
}

bool UserStore::GetPrependDisclaimerText(Pager* pager, wchar_t* buffer, int size) {
  return WithRecord("PMDatabaseSQLImp::GetPrependDisclaimerText", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) {
                      const zev::ZEVString text = record.GetDisclaimerTextPrepended();
                      return CopyText<wchar_t>(text.GetWide(), buffer, size);
                    });
}

int UserStore::CheckAutoSignature(Pager* pager, const wchar_t* signature) {
  return CheckRecord("PMDatabaseSQLImp::CheckAutoSignature", userLock_, [&] { return FindRecord(pager); },
                     [&](PagerRecord& record) {
                       const zev::ZEVString cached = record.GetAutoSignature();
                       const wchar_t* text = cached.GetWide();
                       // Unlike CheckServiceBookName, an empty signature on either side is always
                       // different (0), even when both are empty; otherwise the match is exact,
                       // case included.
                       return text != nullptr && *text != L'\0' && signature != nullptr && *signature != L'\0' &&
                              std::wcscmp(text, signature) == 0;
                     });
}

bool UserStore::GetUserConfigRecord(Pager* pager, PagerRecord* out) {
  // Both pointers are checked before the lock, and the record is found by the pager's user id.
  if (pager == nullptr || out == nullptr) return false;
  return WithRecord("PMDatabaseSQLImp::GetUserConfigRecord", userLock_,
                    [&] { return RecordOfUser(userRecords_, pager); },
                    [&](PagerRecord& record) {
                      // Both the values and the flags go into the record the caller supplies.
                      out->CopyFrom(&record);
                      out->CopyFlagsFrom(record);
                      return true;
                    });
}

bool UserStore::GetDataSourceIdSize(Pager* pager, int* size) {
  return WithRecord("PMDatabaseSQLImp::GetDataSourceIdSize", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopySize(record.GetDataSourceIdSize(), size); });
}

bool UserStore::GetDataSourceId(Pager* pager, void* buffer, std::uint32_t* size) {
  return WithRecord("PMDatabaseSQLImp::GetDataSourceId", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) {
                      // *size is the room going in and the count coming back; the record's
                      // CopyOutDataSourceId decides how many bytes go.
                      if (buffer == nullptr || size == nullptr || *size == 0) return false;
                      unsigned length = *size;
                      record.CopyOutDataSourceId(buffer, &length);
                      *size = length;
                      return true;
                    });
}

int UserStore::CheckDataSourceId(Pager* pager, const void* data, int length) {
  // The whole cached value is compared, whatever its size.
  return CheckRecord("CheckDataSourceId", userLock_, [&] { return FindRecord(pager); },
                     [&](PagerRecord& record) {
                       return length >= 0 && record.IsEqualDataSourceId(data, static_cast<unsigned>(length));
                     });
}

bool UserStore::GetAckDataBlobSize(Pager* pager, int* size) {
  // Unlike the policy and capability sizes, this size is written even when it is 0.
  return WithRecord("PMDatabaseSQLImp::GetAckDataBlobSize", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) { return CopyValue(static_cast<int>(record.GetAckDataSize()), size); });
}

bool UserStore::GetAckDataBlob(Pager* pager, void* buffer, std::uint32_t* size) {
  return WithRecord("PMDatabaseSQLImp::GetAckDataBlob", userLock_, [&] { return FindRecord(pager); },
                    [&](PagerRecord& record) {
                      // The acknowledgement data is copied whole or not at all.
                      return CopyBlobWhole(record.GetAckData(), record.GetAckDataSize(), buffer, size);
                    });
}

int UserStore::CheckAckDataBlob(Pager* pager, const void* data, int length) {
  return CheckRecord("PMDatabaseSQLImp::CheckAckDataBlob", userLock_, [&] { return FindRecord(pager); },
                     [&](PagerRecord& record) {
                       return length >= 0 && record.IsEqualAckData(data, static_cast<unsigned>(length));
                     });
}

bool UserStore::InitiateUserDelete(Pager* pager, unsigned mode, int* newStatus) {
  const char* name = "PMDatabaseSQLImp::InitiateUserDelete";
  try {
    if (pager == nullptr) return false;
    int serverConfigId = serverConfigId_;
    int userId = pager->GetUserId();
    int status = 0;
    // When the call fails, *newStatus stays as it was.
    if (!VEXDB_InitiateUserDelete(&serverConfigId, &userId, mode, &status)) return false;
    // The status is handed out before the cache is brought up to date; newStatus may be null.
    if (newStatus != nullptr) *newStatus = status;
    // A mode that changes nothing hands out 0. Otherwise the row took the
    // new status only from status 1 or 2, which a stale cache cannot tell:
    // the cached status becomes what the row holds now.
    if (status == 0) return true;
    int held = 0;
    const bool read = RunOperation(name, kUserDeleteStatus, false, [&](ado::_CommandPtr& command) {
      // The row's current status is read with the user id and then the server id as parameters.
      AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(userId)));
      AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(serverConfigId)));
      ado::_RecordsetPtr rows;
      core_.executeQuery(name, rows, command);
      std::int64_t value = 0;
      const bool found = ReadFirstColumnAsInt64(rows, true, &value);
      closeRecordSet(rows);
      // The 64-bit column value is narrowed to int.
      held = static_cast<int>(value);
      return found;
    });
    // If the status cannot be read, the deletion still counts as started and the cache keeps its
    // old status.
    if (!read) return true;
    ScopedLock users(&userLock_);
    // The record may have left the cache while the lock was free, and then there is nothing to
    // update.
    if (PagerRecord* record = FindRecord(pager)) record->SetUserDeleteStatus(held);
    return true;
  } catch (...) {
    LogOperationException(name);
    return false;
  }
}

bool UserStore::CompleteUserDelete(Pager* pager, bool* failed) {
  // Only the store is called: the cached record is not touched, and no exception is caught here.
  if (pager == nullptr) return false;
  int serverConfigId = serverConfigId_;
  int userId = pager->GetUserId();
  // A caller that does not ask whether the deletion failed passes no flag.
  bool unused = false;
  return VEXDB_CompleteUserDelete(&serverConfigId, &userId, failed != nullptr ? failed : &unused);
}

bool UserStore::MarkPagerDeleted(int userId) {
  try {
    Pager* pager = nullptr;
    {
      ScopedLock users(&userLock_);
      const auto found = userRecords_.find(userId);
      // A record already marked deleted fails, so a second mark neither succeeds nor notifies.
      if (found == userRecords_.end() || found->second == nullptr || found->second->GetDeletedFlag() != 0) {
        return false;
      }
      found->second->SetDeletedFlag(1);
      pager = found->second->GetPagerImp();
    }
    // The flag stays set even when there is no listener to tell, and the answer is then false.
    if (changeListener_ == nullptr) return false;
    // The listener is called after the lock is released, with the pager taken while the lock was
    // held.
    changeListener_->OnUserEvent(256, pager);
    return true;
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::MarkPagerDeleted");
    return false;
  }
}

bool UserStore::MarkPagerChanged(int userId, int value) {
  try {
    Pager* pager = nullptr;
    {
      ScopedLock users(&userLock_);
      const auto found = userRecords_.find(userId);
      // Only the first change is reported; later ones fail until ClearPagerFlag clears the flag.
      if (found == userRecords_.end() || found->second == nullptr || found->second->GetChangedFlag() != 0) {
        return false;
      }
      found->second->SetChangedFlag(1);
      // The value is cut to 8 bits, so 300 is stored as 44.
      found->second->SetChangeValue(static_cast<std::uint8_t>(value));
      pager = found->second->GetPagerImp();
    }
    if (changeListener_ == nullptr) return false;
    changeListener_->OnUserEvent(2, pager);
    return true;
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::MarkPagerChanged");
    return false;
  }
}

bool UserStore::ClearPagerFlag(int userId) {
  return WithRecord("PMDatabaseSQLImp::ClearPagerFlag", userLock_,
                    [&]() -> PagerRecord* {
                      const auto found = userRecords_.find(userId);
                      return found != userRecords_.end() ? found->second : nullptr;
                    },
                    [&](PagerRecord& record) {
                      // Clearing both lets the next MarkPagerChanged set them and notify again.
                      record.SetChangedFlag(0);
                      record.SetChangeValue(0);
                      return true;
                    });
}

bool UserStore::SetPagerFlag(int userId) {
  return WithRecord("PMDatabaseSQLImp::SetPagerFlag", userLock_,
                    [&]() -> PagerRecord* {
                      const auto found = userRecords_.find(userId);
                      return found != userRecords_.end() ? found->second : nullptr;
                    },
                    [&](PagerRecord& record) {
                      // Sets the flag, with value 0, without telling the listener;
                      // MarkPagerChanged then fails for this user until the flag is cleared.
                      record.SetChangedFlag(1);
                      record.SetChangeValue(0);
                      return true;
                    });
}
