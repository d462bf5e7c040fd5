// The per-user column setters: one generic setter over the rows of
// configdb/users/column_setters.h, the setters of another shape (the IT
// policy change, the removal of the peer-to-peer key, the two promotions),
// and GetActivationTime, which reads the row rather than the cache.
//
// Every writer holds the writer lock from its comparison with the cache to
// its cache change, so writes of one column end with the row and the cache
// holding the same last value. The statement runs on a connection that goes
// back to the pool before the writer waits for the user lock; the cache
// changes only when the statement changed a row.
#include <climits>
#include <cstring>
#include <cwchar>
#include <string>

#include "configdb/core/column_values.h"
#include "configdb/core/operation_log.h"
#include "configdb/core/query_core.h"
#include "configdb/users/column_setters.h"
#include "configdb/users/user_setter_sql.h"
#include "configdb/users/user_store.h"
#include "device/pager.h"
#include "diagnostics/log.h"
#include "foundation/string_conversion.h"
#include "foundation/time_convert.h"
#include "platform/crt/printf.h"
#include "platform/win32/codepage.h"

namespace {

// Seconds from 1970-01-01 to 2000-01-01 UTC, added to the policy times.
constexpr std::uint64_t kSecondsTo2000 = 946684800;

// The row of the user-field table that keeps `column`; null when none does.
const UserField* ColumnField(const char* column) {
  for (const UserField& field : PagerRecord::UserFields()) {
    if (field.column != nullptr && std::strcmp(field.column, column) == 0) return &field;
  }
  return nullptr;
}

// Whether the argument holds a value to write, rather than none (a null or
// empty text, a block of no bytes); numbers always do.
bool Given(SetterValue value, const SetterArgument& argument) {
  switch (value) {
    case SetterValue::kNarrowText:
    case SetterValue::kLanguage:
      return argument.narrow != nullptr && *argument.narrow != '\0';
    case SetterValue::kWideText:
      return argument.wide != nullptr && *argument.wide != L'\0';
    case SetterValue::kBytes:
      return argument.length != 0;
    default:
      return true;
  }
}

// The refusals that need no database: no text where the row has no NULL
// form, a null block said to hold bytes, a length the record's buffers
// cannot take, and a text longer than the cached field holds (the column
// may hold it, but the cache would refuse it after the row was written).
bool Acceptable(const ColumnSetter& setter, const UserField& field, const SetterArgument& argument) {
  switch (setter.value) {
    case SetterValue::kNarrowText:
    case SetterValue::kLanguage:
      return argument.narrow != nullptr || setter.nullSql != nullptr;
    case SetterValue::kWideText:
      if (argument.wide == nullptr) return setter.nullSql != nullptr;
      return field.kind() != UserFieldKind::kWideArray ||
             std::wcslen(argument.wide) < static_cast<std::size_t>(UserFieldSlot::kWideArrayChars);
    case SetterValue::kBytes:
      return (argument.bytes != nullptr || argument.length == 0) && argument.length <= INT_MAX;
    default:
      return true;
  }
}

// The policy time as it is kept: the given time plus the seconds to 2000
// (wrapping, as 64 bits do).
std::int64_t PolicyTime(std::int64_t time) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(time) + kSecondsTo2000);
}

// The statement of a row for the argument: an inline row's format filled
// with the value and the user id; a parameter row's text, or its NULL form
// when the argument holds no value.
std::wstring Statement(const ColumnSetter& setter, const SetterArgument& argument, int userId, bool given) {
  if (!setter.Inline()) return given || setter.nullSql == nullptr ? setter.sql : setter.nullSql;
  wchar_t text[512] = {};
  switch (setter.value) {
    case SetterValue::kSigned:
      crt::snwprintf(text, 511, setter.sql, static_cast<int>(argument.number), userId);
      break;
    case SetterValue::kFlag:
      crt::snwprintf(text, 511, setter.sql, argument.number != 0 ? 1 : 0, userId);
      break;
    case SetterValue::kPolicyTime:
      // The statement takes the low 32 bits; the cache keeps them all.
      crt::snwprintf(text, 511, setter.sql, static_cast<unsigned>(PolicyTime(argument.number)), userId);
      break;
    default:  // kUnsigned
      crt::snwprintf(text, 511, setter.sql, static_cast<unsigned>(argument.number), userId);
      break;
  }
  return text;
}

void AppendUserId(ado::_CommandPtr& command, int userId) {
  AppendParameter(command, ado::adInteger, 4, _variant_t(static_cast<INT>(userId)));
}

// The value's parameter of a parameter row.
void AppendValue(ado::_CommandPtr& command, SetterValue value, const SetterArgument& argument) {
  switch (value) {
    case SetterValue::kNarrowText:
    case SetterValue::kLanguage:
      AppendParameter(command, ado::adVarChar, static_cast<LONG>(std::strlen(argument.narrow) + 1),
                      _variant_t(argument.narrow));
      break;
    case SetterValue::kWideText:
      AppendParameter(command, ado::adVarWChar, static_cast<LONG>(std::wcslen(argument.wide) + 1),
                      _variant_t(argument.wide));
      break;
    case SetterValue::kBytes:
      AppendParameter(command, ado::adVarBinary, static_cast<LONG>(argument.length),
                      BytesVariant(argument.bytes, argument.length));
      break;
    case SetterValue::kTime: {
      double date = 0;
      TimeToVariantDate(argument.number, &date);
      AppendParameter(command, ado::adDBTimeStamp, 8, _variant_t(date, VT_DATE));
      break;
    }
    default:
      break;
  }
}

// The cached field of the row set to the value the statement wrote; the
// record's setter's answer.
bool ApplyValue(PagerRecord& record, const UserField& field, SetterValue value, const SetterArgument& argument) {
  switch (value) {
    case SetterValue::kFlag:
      return record.SetField(field, std::int64_t{argument.number != 0 ? 1 : 0});
    case SetterValue::kPolicyTime:
      return record.SetField(field, PolicyTime(argument.number));
    case SetterValue::kNarrowText:
      return record.SetField(field, argument.narrow);
    case SetterValue::kWideText:
      return record.SetField(field, argument.wide);
    case SetterValue::kBytes:
      return record.SetField(field, argument.bytes, argument.length);
    default:  // kSigned, kUnsigned, kTime, kLanguage: the number
      return record.SetField(field, argument.number);
  }
}

// The language id's four bytes, most significant first, up to the first
// zero byte.
std::string LanguageText(std::uint32_t languageId) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char letter = static_cast<char>((languageId >> shift) & 0xFFu);
    if (letter == '\0') break;
    text += letter;
  }
  return text;
}

}  // namespace

UserStore::RowWrite UserStore::WriteUserRow(const char* name, const char* runName, const wchar_t* sql,
                                            const std::function<void(ado::_CommandPtr&)>& bind) {
  return RunOperation(name, sql, RowWrite::kFailed, [&](ado::_CommandPtr& command) {
    bind(command);
    _variant_t affected;
    core_.executeStatement(runName, command, &affected);
    return ChangedRows(affected) ? RowWrite::kChanged : RowWrite::kNoRow;
  });
}

int UserStore::CheckColumn(const ColumnSetter& setter, const UserField& field, Pager* pager,
                           const SetterArgument& argument) {
  const int length = static_cast<int>(argument.length);
  switch (setter.check) {
    case SetterCheck::kNone:
      return 0;
    case SetterCheck::kActivationTime:
      return CheckActivationTime(pager, argument.number);
    case SetterCheck::kRoutingInfo:
      return CheckRoutingInfo(pager, argument.narrow);
    case SetterCheck::kAckData:
      return CheckAckDataBlob(pager, argument.bytes, length);
    case SetterCheck::kDeviceCapabilities:
      return CheckDeviceCapabilitiesBlob(pager, argument.bytes, length);
    case SetterCheck::kDataSourceId:
      return CheckDataSourceId(pager, argument.bytes, length);
    case SetterCheck::kServiceBookName:
      return CheckServiceBookName(pager, argument.wide);
    case SetterCheck::kAutoSignature:
      return CheckAutoSignature(pager, argument.wide);
    case SetterCheck::kEncryptionKey:
      return CheckEncryptionKey(pager, field.slot.keyKind, static_cast<const std::uint8_t*>(argument.bytes), length,
                                argument.compare);
    case SetterCheck::kKeyDate:
      return CheckKeyDate(pager, argument.number);
    case SetterCheck::kSameAddress: {
      ScopedLock users(&userLock_);
      const PagerRecord* record = FindRecord(pager);
      char* stored = nullptr;
      if (record != nullptr) record->GetMailboxSMTPAddr(&stored);
      // The record's check folds case alike in every locale.
      return stored != nullptr && argument.narrow != nullptr && record->CheckMailboxSMTPAddr(argument.narrow) ? 1 : 0;
    }
  }
  return 0;
}

bool UserStore::SetColumn(const ColumnSetter& setter, Pager* pager, const SetterArgument& argument) {
  try {
    const UserField* field = ColumnField(setter.column);
    if (pager == nullptr || field == nullptr || !Acceptable(setter, *field, argument)) return false;
    ScopedLock writer(&writerLock_);
    const int stored = CheckColumn(setter, *field, pager, argument);
    if (stored != 0) return stored == 1;

    const int userId = pager->GetUserId();
    const bool given = Given(setter.value, argument);
    const std::wstring sql = Statement(setter, argument, userId, given);
    const RowWrite written = WriteUserRow(setter.name, setter.runName != nullptr ? setter.runName : setter.name,
                                          sql.c_str(), [&](ado::_CommandPtr& command) {
                                            if (setter.Inline()) return;
                                            if (given || setter.nullSql == nullptr) {
                                              AppendValue(command, setter.value, argument);
                                            }
                                            AppendUserId(command, userId);
                                          });
    if (written != RowWrite::kChanged) return false;

    ScopedLock users(&userLock_);
    PagerRecord* record = FindRecord(pager);
    const bool applied = record != nullptr && ApplyValue(*record, *field, setter.value, argument);
    return setter.cache == SetterCache::kDirect || applied;
  } catch (...) {
    LogOperationException(setter.name);
    return false;
  }
}

bool UserStore::SetActivationTime(Pager* pager, std::int64_t time) {
  return SetColumn(column_setters::kActivationTime, pager, SetterArgument::Number(time));
}

bool UserStore::GetActivationTime(Pager* pager, std::int64_t* time) {
  const char* name = "PMDatabaseSQLImp::GetActivationTime";
  if (pager == nullptr || time == nullptr) return false;
  const int userId = pager->GetUserId();
  return RunOperation(name, kSelectActivationTime, false, [&](ado::_CommandPtr& command) {
    AppendUserId(command, userId);
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, command);
    const bool found = rows && !rows->GetEndOfFile();
    if (found) {
      const ado::FieldPtr field = rows->GetFields()->GetItem(_variant_t(0));
      if (field->GetActualSize() > 0) *time = VariantTime(field->GetValue());
    }
    closeRecordSet(rows);
    return found;
  });
}

bool UserStore::SetRoutingInfo(Pager* pager, const char* routingInfo) {
  return SetColumn(column_setters::kRoutingInfo, pager, SetterArgument::Narrow(routingInfo));
}

bool UserStore::SetRedirectionState(Pager* pager, bool state) {
  return SetColumn(column_setters::kRedirectionState, pager, SetterArgument::Number(state));
}

bool UserStore::SetDisableSentItems(Pager* pager, bool disable) {
  return SetColumn(column_setters::kDisableSentItems, pager, SetterArgument::Number(disable));
}

bool UserStore::SetExternalServicesState(Pager* pager, bool state) {
  return SetColumn(column_setters::kExternalServicesState, pager, SetterArgument::Number(state));
}

bool UserStore::SetAckDataBlob(Pager* pager, const std::uint8_t* data, int length) {
  if (length < 0) return false;
  return SetColumn(column_setters::kAckData, pager, SetterArgument::Bytes(data, static_cast<std::uint32_t>(length)));
}

bool UserStore::PromotePending(const char* name, const wchar_t* sql, Pager* pager,
                               void (*clear)(PagerRecord& record)) {
  try {
    ScopedLock writer(&writerLock_);
    const RowWrite written = WriteUserRow(name, name, sql, [&](ado::_CommandPtr& command) {
      AppendUserId(command, pager->GetUserId());
      AppendParameter(command, ado::adInteger, 4, _variant_t(static_cast<INT>(serverConfigId_)));
    });
    if (written == RowWrite::kFailed) return false;
    // A row that did not meet the condition keeps its pending value, and so
    // does the cache.
    if (written == RowWrite::kChanged) {
      ScopedLock users(&userLock_);
      if (PagerRecord* record = FindRecord(pager)) clear(*record);
    }
    return true;
  } catch (...) {
    LogOperationException(name);
    return false;
  }
}

bool UserStore::PromotePendingServerConfigId(Pager* pager) {
  const char* name = "PMDatabaseSQLImp::PromotePendingServerConfigId";
  if (pager == nullptr) return false;
  const std::string sql = ConvertToNarrowString(kPromotePendingServerConfigId, CP_ACP);
  LogMessage(6, "[%s] %s; Values: %d, %d", name, sql.c_str(), pager->GetUserId(), serverConfigId_);
  return PromotePending(name, kPromotePendingServerConfigId, pager,
                        [](PagerRecord& record) { record.SetPendingServerConfigId(0); });
}

bool UserStore::PromotePendingRoutingInfo(Pager* pager) {
  const char* name = "PMDatabaseSQLImp::PromotePendingRoutingInfo";
  if (pager == nullptr) return false;
  const std::string sql = ConvertToNarrowString(kPromotePendingRoutingInfo, CP_ACP);
  LogMessage(6, "[%s] %s; Id= %d, SrvId=%d", name, sql.c_str(), pager->GetUserId(), serverConfigId_);
  return PromotePending(name, kPromotePendingRoutingInfo, pager,
                        [](PagerRecord& record) { record.SetPendingRoutingInfo(""); });
}

bool UserStore::SaveLanguageId(Pager* pager, std::uint32_t languageId) {
  if (pager == nullptr) return false;
  const std::string language = LanguageText(languageId);
  const std::string sql = ConvertToNarrowString(column_setters::kLanguageId.sql, CP_ACP);
  LogMessage(6, "[%s] %s; LanguageId:%s, Id:%d", column_setters::kLanguageId.name, sql.c_str(), language.c_str(),
             pager->GetUserId());
  SetterArgument argument = SetterArgument::Number(languageId);
  argument.narrow = language.c_str();
  return SetColumn(column_setters::kLanguageId, pager, argument);
}

bool UserStore::SetCalendarEnableState(Pager* pager, int state) {
  return SetColumn(column_setters::kCalendarEnableState, pager, SetterArgument::Number(state));
}

bool UserStore::SetOTAFMUserConfig(Pager* pager, std::uint32_t value) {
  return SetColumn(column_setters::kOTAFMUserConfig, pager, SetterArgument::Number(value));
}

bool UserStore::SetOTAFMConflict(Pager* pager, std::uint32_t value) {
  return SetColumn(column_setters::kOTAFMConflict, pager, SetterArgument::Number(value));
}

bool UserStore::SetOTASyncUserConfig(Pager* pager, std::uint32_t value) {
  return SetColumn(column_setters::kOTASyncUserConfig, pager, SetterArgument::Number(value));
}

bool UserStore::SetITPolicy2Id(Pager* pager, int policyId) {
  const char* name = "PMDatabaseSQLImp::SetITPolicy2Id";
  try {
    ScopedLock writer(&writerLock_);
    // The user id of the cached record: a user who is not cached has no row
    // to change.
    int userId = 0;
    if (!GetUserId(pager, &userId)) return false;
    wchar_t sql[512] = {};
    crt::snwprintf(sql, 511, kSetITPolicy2Id, policyId, userId);
    if (WriteUserRow(name, name, sql, [](ado::_CommandPtr&) {}) != RowWrite::kChanged) return false;
    ScopedLock users(&userLock_);
    if (PagerRecord* record = FindRecord(pager)) {
      record->SetITPolicy2Id(policyId);
      record->SetITPolicyStatus(0);
      record->SetITPolicyTimeSent(0);
      record->SetITPolicyTimeReceived(0);
    }
    return true;
  } catch (...) {
    LogOperationException(name);
    return false;
  }
}

bool UserStore::SetPolicyStatus(Pager* pager, std::uint32_t status) {
  return SetColumn(column_setters::kPolicyStatus, pager, SetterArgument::Number(status));
}

bool UserStore::SetPolicyTimeSent(Pager* pager, std::int64_t time) {
  return SetColumn(column_setters::kPolicyTimeSent, pager, SetterArgument::Number(time));
}

bool UserStore::SetPolicyTimeReceived(Pager* pager, std::int64_t time) {
  return SetColumn(column_setters::kPolicyTimeReceived, pager, SetterArgument::Number(time));
}

bool UserStore::SetDeviceCapabilitiesBlob(Pager* pager, const void* data, std::uint32_t length) {
  return SetColumn(column_setters::kDeviceCapabilities, pager, SetterArgument::Bytes(data, length));
}

bool UserStore::SetDataSourceId(Pager* pager, const void* data, std::uint32_t length) {
  return SetColumn(column_setters::kDataSourceId, pager, SetterArgument::Bytes(data, length));
}

bool UserStore::SetPeerToPeerKeyBlob(Pager* pager, const void* data, std::uint32_t length) {
  return SetColumn(column_setters::kPeerToPeerKey, pager, SetterArgument::Bytes(data, length));
}

bool UserStore::RemovePeerToPeerKeyBlob(Pager* pager) {
  const char* name = "PMDatabaseSQLImp::RemovePeerToPeerKeyBlob";
  if (pager == nullptr) return false;
  try {
    ScopedLock writer(&writerLock_);
    wchar_t sql[512] = {};
    crt::snwprintf(sql, 511, kRemovePeerToPeerKey, pager->GetUserId());
    if (WriteUserRow(name, name, sql, [](ado::_CommandPtr&) {}) != RowWrite::kChanged) return false;
    ScopedLock users(&userLock_);
    if (PagerRecord* record = FindRecord(pager)) record->SetUserPeerToPeerKey(nullptr, 0);
    return true;
  } catch (...) {
    LogOperationException(name);
    return false;
  }
}

bool UserStore::SetOverrideEmailAddress(Pager* pager, const char* address) {
  return SetColumn(column_setters::kOverrideEmailAddress, pager, SetterArgument::Narrow(address));
}

bool UserStore::SetEmailAddress(Pager* pager, const char* address) {
  return SetColumn(column_setters::kEmailAddress, pager, SetterArgument::Narrow(address));
}

bool UserStore::SetRichContentEnabled(Pager* pager, bool enabled) {
  return SetColumn(column_setters::kRichContentEnabled, pager, SetterArgument::Number(enabled));
}

bool UserStore::SetInlineImagesEnabled(Pager* pager, bool enabled) {
  return SetColumn(column_setters::kInlineImagesEnabled, pager, SetterArgument::Number(enabled));
}

bool UserStore::SetServiceBookName(Pager* pager, const wchar_t* name) {
  return SetColumn(column_setters::kServiceBookName, pager, SetterArgument::Wide(name));
}

bool UserStore::SetAutoSignature(Pager* pager, const wchar_t* signature) {
  return SetColumn(column_setters::kAutoSignature, pager, SetterArgument::Wide(signature));
}
