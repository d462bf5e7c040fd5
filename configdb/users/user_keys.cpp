// A user's encryption keys (the three 72-byte key slots), the key date and
// the key-generation properties, in UserConfig and in the cached record.
//
// A key slot, as callers hand a key over and as the cache keeps it:
//
//   bytes  0-3   int32
//   bytes  4-35  text, NUL-terminated when shorter than 32 bytes
//   bytes 36-39  int32 data length, 0 to 32
//   bytes 40-71  the data, data-length many bytes
//
// A key of length 0 stands for no key: its column is written as NULL. The
// key bytes are the user's data; nothing here reads them but the
// comparison with the cached slot.
//
// The writers hold the writer lock from the comparison to the cache change
// (configdb/users/user_setters.cpp says how a write runs); the user lock is
// taken only around the look-ups and the cache stores.
#include <cstring>
#include <string>

#include "configdb/core/column_values.h"
#include "configdb/core/operation_log.h"
#include "configdb/core/query_core.h"
#include "configdb/users/column_setters.h"
#include "configdb/users/user_setter_sql.h"
#include "configdb/users/user_store.h"
#include "device/pager.h"
#include "diagnostics/log.h"
#include "foundation/secure_wipe.h"
#include "foundation/string_conversion.h"
#include "foundation/time_convert.h"
#include "platform/win32/codepage.h"

namespace {

constexpr int kKeySize = PagerRecord::kKeySize;
constexpr int kKeyTextOffset = 4;
constexpr int kKeyTextBytes = 32;
constexpr int kKeyDataLengthOffset = 36;
constexpr int kKeyDataOffset = 40;
constexpr int kKeyDataBytes = 32;

std::int32_t KeyInt(const std::uint8_t* slot, int offset) {
  std::int32_t value = 0;
  std::memcpy(&value, slot + offset, sizeof value);
  return value;
}

// 1 when the 72-byte keys are equal, 0 when not, -1 when `given` says it
// holds more data than a slot has room for.
int CompareKeys(const std::uint8_t* given, const std::uint8_t* cached) {
  const std::int32_t length = KeyInt(given, kKeyDataLengthOffset);
  if (length < 0 || length > kKeyDataBytes) return -1;
  if (length != KeyInt(cached, kKeyDataLengthOffset)) return 0;
  if (length == 0) return 1;
  const bool equal =
      KeyInt(given, 0) == KeyInt(cached, 0) &&
      std::strncmp(reinterpret_cast<const char*>(given + kKeyTextOffset),
                   reinterpret_cast<const char*>(cached + kKeyTextOffset), kKeyTextBytes) == 0 &&
      std::memcmp(given + kKeyDataOffset, cached + kKeyDataOffset, static_cast<std::size_t>(length)) == 0;
  return equal ? 1 : 0;
}

// The values of a key-generation write, each null when not given.
struct KeyGenValues {
  const zev::ZEVString* password;
  const std::int64_t* expiryTime;
  const int* numAttempts;
  const int* maxAttempts;
  const int* swapAttempts;

  KeyGenColumns Columns() const {
    return {password != nullptr, expiryTime != nullptr, numAttempts != nullptr, maxAttempts != nullptr,
            swapAttempts != nullptr};
  }
};

// The UPDATE of the given columns; with `values`, the text of the same
// shape with the values written in for the log, the password as "****".
std::string KeyGenText(const KeyGenColumns& columns, const KeyGenValues* values, int userId) {
  std::string text = "UPDATE UserConfig SET";
  const char* separator = "";
  const auto assign = [&](bool given, const char* column, const std::string& value) {
    if (!given) return;
    text += separator;
    text += " ";
    text += column;
    text += " = ";
    text += values != nullptr ? value : "?";
    separator = ",";
  };
  const auto number = [&](const int* value) { return value != nullptr ? std::to_string(*value) : std::string(); };
  assign(columns.password, "KeyGenPassword", "****");
  assign(columns.expiryTime, "KeyGenExpiryTime",
         values != nullptr && values->expiryTime != nullptr ? std::to_string(*values->expiryTime) : "");
  assign(columns.numAttempts, "KeyGenNumAttempts", values != nullptr ? number(values->numAttempts) : "");
  assign(columns.maxAttempts, "KeyGenMaxAttempts", values != nullptr ? number(values->maxAttempts) : "");
  assign(columns.swapAttempts, "DeviceSwapNumAttempts", values != nullptr ? number(values->swapAttempts) : "");
  text += values != nullptr ? " WHERE Id = " + std::to_string(userId) : " WHERE Id = ?";
  return text;
}

void AppendInteger(ado::_CommandPtr& command, int value) {
  AppendParameter(command, ado::adInteger, 4, _variant_t(static_cast<INT>(value)));
}

}  // namespace

std::wstring UserKeyGenUpdateSql(const KeyGenColumns& columns) {
  return ToWideString(KeyGenText(columns, nullptr, 0), CP_ACP);
}

bool UserStore::SetEncryptionKey(Pager* pager, int kind, const std::uint8_t* key, int length, bool compareFirst) {
  const ColumnSetter* setter = column_setters::EncryptionKey(kind);
  if (setter == nullptr || length < 0) return false;
  SetterArgument argument = SetterArgument::Bytes(key, static_cast<std::uint32_t>(length));
  argument.compare = compareFirst;
  return SetColumn(*setter, pager, argument);
}

int UserStore::CheckEncryptionKey(Pager* pager, int kind, const std::uint8_t* key, int length, bool compare) {
  if ((length != 0 && length != kKeySize) || (length == kKeySize && key == nullptr)) return -1;
  if (!compare) return 0;
  try {
    if (pager == nullptr) return -1;
    ScopedLock users(&userLock_);
    const auto found = userRecords_.find(pager->GetUserId());
    if (found == userRecords_.end() || found->second == nullptr) return -1;
    const std::uint8_t* slot = nullptr;
    found->second->GetEncryptionKey(kind, &slot);
    if (slot == nullptr) return -1;
    if (length == 0) return KeyInt(slot, kKeyDataLengthOffset) == 0 ? 1 : 0;
    return CompareKeys(key, slot);
  } catch (...) {
    LogOperationException("CheckEncryptionKey");
    return -1;
  }
}

bool UserStore::SetKeyDate(Pager* pager, std::int64_t keyDate) {
  return SetColumn(column_setters::kKeyDate, pager, SetterArgument::Number(keyDate));
}

int UserStore::CheckKeyDate(Pager* pager, std::int64_t keyDate) {
  try {
    if (pager == nullptr) return -1;
    ScopedLock users(&userLock_);
    const auto found = userRecords_.find(pager->GetUserId());
    if (found == userRecords_.end() || found->second == nullptr) return -1;
    std::int64_t cached = 0;
    found->second->GetKeyDate(&cached);
    return cached == keyDate ? 1 : 0;
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::CheckKeyDate");
    return -1;
  }
}

bool UserStore::GetUserKeyGenProperties(int userId, zev::ZEVString* password, std::int64_t* expiryTime,
                                        int* numAttempts, int* maxAttempts, int* swapAttempts) {
  const char* name = "PMDatabaseSQLImp::GetUserKeyGenProperties";
  return RunOperation(name, kSelectUserKeyGenProperties, false, [&](ado::_CommandPtr& command) {
    AppendInteger(command, userId);
    ado::_RecordsetPtr rows;
    // Closed on every way out, a failed read of a field included.
    struct Closer {
      ado::_RecordsetPtr& rows;
      ~Closer() { closeRecordSet(rows); }
    } closer{rows};
    core_.executeQuery(name, rows, command);
    if (!rows || rows->GetEndOfFile()) return false;
    const ado::FieldsPtr fields = rows->GetFields();
    const auto read = [&](int index, auto store) {
      const ado::FieldPtr field = fields->GetItem(_variant_t(static_cast<INT>(index)));
      if (field->GetActualSize() > 0) store(field->GetValue());
    };
    read(0, [&](const _variant_t& value) {
      if (password == nullptr) return;
      std::wstring text = VariantWide(value);
      *password = text.c_str();
      SecureWipe(text.data(), text.size() * sizeof(wchar_t));
    });
    read(1, [&](const _variant_t& value) {
      if (expiryTime != nullptr) *expiryTime = VariantTime(value);
    });
    int* const counts[] = {numAttempts, maxAttempts, swapAttempts};
    for (int i = 0; i < 3; ++i) {
      read(2 + i, [&](const _variant_t& value) {
        if (counts[i] != nullptr) *counts[i] = VariantInt(value);
      });
    }
    return true;
  });
}

bool UserStore::SetUserKeyGenProperties(int userId, const zev::ZEVString* password, const std::int64_t* expiryTime,
                                        const int* numAttempts, const int* maxAttempts, const int* swapAttempts) {
  const char* name = "PMDatabaseSQLImp::SetUserKeyGenProperties";
  const KeyGenValues values{password, expiryTime, numAttempts, maxAttempts, swapAttempts};
  const KeyGenColumns columns = values.Columns();
  if (!columns.password && !columns.expiryTime && !columns.numAttempts && !columns.maxAttempts &&
      !columns.swapAttempts) {
    return false;
  }
  try {
    const std::wstring sql = UserKeyGenUpdateSql(columns);
    LogMessage(6, "[%s] %s", name, KeyGenText(columns, &values, userId).c_str());
    ScopedLock writer(&writerLock_);
    return WriteUserRow(name, name, sql.c_str(), [&](ado::_CommandPtr& command) {
             if (password != nullptr) {
               // The wide text itself: a narrow copy would put '?' in place
               // of every character the code page lacks.
               const wchar_t* text = password->GetWide();
               _variant_t value;
               value.vt = VT_NULL;
               if (text != nullptr) value = _variant_t(text);
               AppendParameter(command, ado::adVarChar, text != nullptr ? password->GetLength() + 1 : 1, value);
             }
             if (expiryTime != nullptr) {
               // No expiry is written as NULL.
               _variant_t value;
               value.vt = VT_NULL;
               if (*expiryTime != 0) {
                 double date = 0;
                 TimeToVariantDate(*expiryTime, &date);
                 value = _variant_t(date, VT_DATE);
               }
               AppendParameter(command, ado::adDBTimeStamp, 8, value);
             }
             for (const int* count : {numAttempts, maxAttempts, swapAttempts}) {
               if (count != nullptr) AppendInteger(command, *count);
             }
             AppendInteger(command, userId);
           }) == RowWrite::kChanged;
  } catch (...) {
    LogOperationException(name);
    return false;
  }
}

bool UserStore::StoreUserKeyGenProperties(Pager* pager, const zev::ZEVString* password,
                                          const std::int64_t* expiryTime, const int* numAttempts,
                                          const int* maxAttempts, const int* swapAttempts) {
  if (pager == nullptr) return false;
  try {
    ScopedLock writer(&writerLock_);
    if (!SetUserKeyGenProperties(pager->GetUserId(), password, expiryTime, numAttempts, maxAttempts, swapAttempts)) {
      return false;
    }
    ScopedLock users(&userLock_);
    if (PagerRecord* record = FindRecord(pager)) {
      if (password != nullptr) record->SetKeyGenPassword(*password);
      if (expiryTime != nullptr) record->SetKeyGenExpiryTime(*expiryTime);
      if (numAttempts != nullptr) record->SetKeyGenNumAttempts(*numAttempts);
      if (maxAttempts != nullptr) record->SetKeyGenMaxAttempts(*maxAttempts);
    }
    return true;
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::StoreUserKeyGenProperties");
    return false;
  }
}

bool UserStore::LoadUserKeyGenProperties(Pager* pager, zev::ZEVString* password, std::int64_t* expiryTime,
                                         int* numAttempts, int* maxAttempts, int* swapAttempts) {
  if (pager == nullptr) return false;
  try {
    // The row read and the cache change are one step against the writers.
    ScopedLock writer(&writerLock_);
    zev::ZEVString readPassword(L"");
    std::int64_t readExpiry = 0;
    int readNum = 0;
    int readMax = 0;
    int readSwap = 0;
    if (!GetUserKeyGenProperties(pager->GetUserId(), &readPassword, &readExpiry, &readNum, &readMax, &readSwap)) {
      return false;
    }
    if (password != nullptr) *password = readPassword;
    if (expiryTime != nullptr) *expiryTime = readExpiry;
    if (numAttempts != nullptr) *numAttempts = readNum;
    if (maxAttempts != nullptr) *maxAttempts = readMax;
    if (swapAttempts != nullptr) *swapAttempts = readSwap;
    ScopedLock users(&userLock_);
    if (PagerRecord* record = FindRecord(pager)) {
      record->SetKeyGenPassword(readPassword);
      record->SetKeyGenExpiryTime(readExpiry);
      record->SetKeyGenNumAttempts(readNum);
      record->SetKeyGenMaxAttempts(readMax);
    }
    return true;
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::LoadUserKeyGenProperties");
    return false;
  }
}
