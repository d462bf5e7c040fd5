// The per-user setters of one column (configdb/users/column_setters.h).
#include "configdb/users/column_setters.h"

namespace column_setters {

namespace {

using V = SetterValue;
using C = SetterCheck;
using K = SetterCache;

// The three key rows stay private to this file and are reached through EncryptionKey or All. They
// share one report name, and their kEncryptionKey Check compares with the cached key of the row's
// own slot only when the argument's compare is set.
constexpr ColumnSetter kPreviousKey = {"PMDatabaseSQLImp::SetEncryptionKey", nullptr,
                                       L"UPDATE UserConfig SET PreviousKey = ? WHERE Id = ?",
                                       L"UPDATE UserConfig SET PreviousKey = null WHERE Id = ?",
                                       "PreviousKey", V::kBytes, C::kEncryptionKey, K::kById};
// As in the other two key rows, a zero-length key takes the NULL form, which binds only the user
// id.
constexpr ColumnSetter kCurrentKey = {"PMDatabaseSQLImp::SetEncryptionKey", nullptr,
                                      L"UPDATE UserConfig SET CurrentKey = ? WHERE Id = ?",
                                      L"UPDATE UserConfig SET CurrentKey = null WHERE Id = ?",
                                      "CurrentKey", V::kBytes, C::kEncryptionKey, K::kById};
constexpr ColumnSetter kPendingKey = {"PMDatabaseSQLImp::SetEncryptionKey", nullptr,
                                      L"UPDATE UserConfig SET PendingKey = ? WHERE Id = ?",
                                      L"UPDATE UserConfig SET PendingKey = null WHERE Id = ?",
                                      "PendingKey", V::kBytes, C::kEncryptionKey, K::kById};

}  // namespace

// clang-format off
constexpr ColumnSetter kActivationTime = {
    "PMDatabaseSQLImp::SetActivationTime", nullptr,
    L"UPDATE UserConfig SET ActivationTime = ? WHERE Id = ?", nullptr,
    "ActivationTime", V::kTime, C::kActivationTime, K::kById};
// Narrow text is bound as type 200 with a size of length + 1: "relay-7", 7 characters, binds size
// 8. With no NULL form, an empty text is still sent.
constexpr ColumnSetter kRoutingInfo = {
    "PMDatabaseSQLImp::SetRoutingInfo", nullptr,
    L"UPDATE UserConfig SET RoutingInfo = ? WHERE Id = ?", nullptr,
    "RoutingInfo", V::kNarrowText, C::kRoutingInfo, K::kById};
// The flag rows write 1 for any non-zero value, so 7 and -1 both store 1 and only 0 stores 0. Like
// every inline row here, they have no NULL form.
constexpr ColumnSetter kRedirectionState = {
    "PMDatabaseSQLImp::SetRedirectionState", nullptr,
    L"UPDATE UserConfig SET RedirectionState = %d WHERE Id = %d", nullptr,
    "RedirectionState", V::kFlag, C::kNone, K::kById};
constexpr ColumnSetter kDisableSentItems = {
    "PMDatabaseSQLImp::SetDisableSentItems", nullptr,
    L"UPDATE UserConfig SET DisableSentItems = %d WHERE Id = %d", nullptr,
    "DisableSentItems", V::kFlag, C::kNone, K::kById};
constexpr ColumnSetter kExternalServicesState = {
    "PMDatabaseSQLImp::SetExternalServicesState", nullptr,
    L"UPDATE UserConfig SET ExtServicesState = %d WHERE Id = %d", nullptr,
    "ExtServicesState", V::kFlag, C::kNone, K::kById};
// An AckData block of zero bytes sends the NULL form instead of an empty block.
constexpr ColumnSetter kAckData = {
    "PMDatabaseSQLImp::SetAckDataBlob", nullptr,
    L"UPDATE UserConfig SET AckData = ? WHERE Id = ?",
    L"UPDATE UserConfig SET AckData = NULL WHERE Id = ?",
    "AckData", V::kBytes, C::kAckData, K::kById};
// The statement gets the language as text while the cache keeps the number. kDirect makes the
// setter answer true even for a user who is not cached.
constexpr ColumnSetter kLanguageId = {
    "PMDatabaseSQLImp::SaveLanguageId", nullptr,
    L"UPDATE UserConfig SET GlobalResourceId = ? WHERE id = ?", nullptr,
    "GlobalResourceId", V::kLanguage, C::kNone, K::kDirect};
// Reported under "CalendarEnableState" itself; kSigned writes the value through "%d", so -1 is
// written as -1.
constexpr ColumnSetter kCalendarEnableState = {
    "CalendarEnableState", nullptr,
    L"UPDATE UserConfig SET CalendarEnableState = %d WHERE Id = %d", nullptr,
    "CalendarEnableState", V::kSigned, C::kNone, K::kById};
// kUnsigned writes through "%lu". kById answers false when the user has no cached record, even
// after the row was updated.
constexpr ColumnSetter kOTAFMUserConfig = {
    "OTAFMUserConfig", nullptr,
    L"UPDATE UserConfig SET OTAFMUserConfig = %lu WHERE Id = %d", nullptr,
    "OTAFMUserConfig", V::kUnsigned, C::kNone, K::kById};
constexpr ColumnSetter kOTAFMConflict = {
    "PMDatabaseSQLImp::SetOTAFMConflict", nullptr,
    L"UPDATE UserConfig SET OTAFMConflictResolution = %lu WHERE Id = %d", nullptr,
    "OTAFMConflictResolution", V::kUnsigned, C::kNone, K::kDirect};
constexpr ColumnSetter kOTASyncUserConfig = {
    "PMDatabaseSQLImp::SetOTASyncUserConfig", nullptr,
    L"UPDATE UserConfig SET OTAPIMState = %lu WHERE Id = %d", nullptr,
    "OTAPIMState", V::kUnsigned, C::kNone, K::kById};
// kDirect: true once the statement ran, whether or not the user is cached.
constexpr ColumnSetter kPolicyStatus = {
    "PMDatabaseSQLImp::SetPolicyStatus", nullptr,
    L"UPDATE UserConfig SET ITPolicyStatus = %lu WHERE Id = %d", nullptr,
    "ITPolicyStatus", V::kUnsigned, C::kNone, K::kDirect};
// kPolicyTime adds 946684800 to the low 32 bits of the time: a time of 100 writes 946684900, and
// the cache keeps that sum.
constexpr ColumnSetter kPolicyTimeSent = {
    "PMDatabaseSQLImp::SetPolicyTimeSent", nullptr,
    L"UPDATE UserConfig SET ITPolicyTimeSent = %lu WHERE Id = %d", nullptr,
    "ITPolicyTimeSent", V::kPolicyTime, C::kNone, K::kDirect};
constexpr ColumnSetter kPolicyTimeReceived = {
    "PMDatabaseSQLImp::SetPolicyTimeReceived", nullptr,
    L"UPDATE UserConfig SET ITPolicyTimeReceived = %lu WHERE Id = %d", nullptr,
    "ITPolicyTimeReceived", V::kPolicyTime, C::kNone, K::kDirect};
// The operation is reported as "DeviceCapabilities", while the runner reports the statement under
// the SetDeviceCapabilitiesBlob name.
constexpr ColumnSetter kDeviceCapabilities = {
    "DeviceCapabilities", "PMDatabaseSQLImp::SetDeviceCapabilitiesBlob",
    L"UPDATE UserConfig SET DeviceCapabilities = ? WHERE Id = ?",
    L"UPDATE UserConfig SET DeviceCapabilities = NULL WHERE Id = ?",
    "DeviceCapabilities", V::kBytes, C::kDeviceCapabilities, K::kById};
// A block of no bytes sends the NULL form. The Check can end the call with true, sending nothing,
// when the cached block is already the same.
constexpr ColumnSetter kDataSourceId = {
    "PMDatabaseSQLImp::SetDataSourceId", nullptr,
    L"UPDATE UserConfig SET DataSourceId = ? WHERE Id = ?",
    L"UPDATE UserConfig SET DataSourceId = null WHERE Id = ?",
    "DataSourceId", V::kBytes, C::kDataSourceId, K::kById};
// An empty key is written as an empty block, not as NULL.
constexpr ColumnSetter kPeerToPeerKey = {
    "PMDatabaseSQLImp::SetPeerToPeerKeyBlob", nullptr,
    L"UPDATE UserConfig SET UserPeerToPeerKey = ? WHERE Id = ?", nullptr,
    "UserPeerToPeerKey", V::kBytes, C::kNone, K::kDirect};
// The blanks around the statement are part of its verbatim text. With no Check, every call with a
// cached or uncached user sends a statement.
constexpr ColumnSetter kOverrideEmailAddress = {
    "PMDatabaseSQLImp::SetOverrideEmailAddress", nullptr,
    L" UPDATE UserConfig SET OverrideSMTPAddr = ? WHERE Id = ? ",
    L" UPDATE UserConfig SET OverrideSMTPAddr = NULL WHERE Id = ? ",
    "OverrideSMTPAddr", V::kNarrowText, C::kNone, K::kById};
constexpr ColumnSetter kEmailAddress = {
    "PMDatabaseSQLImp::SetEmailAddress", nullptr,
    L"UPDATE UserConfig SET MailboxSMTPAddr = ? WHERE Id = ?",
    L"UPDATE UserConfig SET MailboxSMTPAddr = null WHERE Id = ?",
    "MailboxSMTPAddr", V::kNarrowText, C::kSameAddress, K::kDirect};
constexpr ColumnSetter kRichContentEnabled = {
    "PMDatabaseSQLImp::SetRichContentEnabled", nullptr,
    L"UPDATE UserConfig SET RichContentEnabled = %d WHERE Id = %d", nullptr,
    "RichContentEnabled", V::kFlag, C::kNone, K::kById};
constexpr ColumnSetter kInlineImagesEnabled = {
    "PMDatabaseSQLImp::SetInlineImagesEnabled", nullptr,
    L"UPDATE UserConfig SET RichContentInlineEnabled = %d WHERE Id = %d", nullptr,
    "RichContentInlineEnabled", V::kFlag, C::kNone, K::kById};
// Wide text is bound as type 202 with a size of length + 1, so "Keep" binds size 5; a null or
// empty name sends the NULL form.
constexpr ColumnSetter kServiceBookName = {
    "PMDatabaseSQLImp::SetServiceBookName", nullptr,
    L"UPDATE UserConfig SET ServiceBookName = ? WHERE Id = ?",
    L"UPDATE UserConfig SET ServiceBookName = null WHERE Id = ?",
    "ServiceBookName", V::kWideText, C::kServiceBookName, K::kById};
// Compared with the cached signature first; an equal one answers true without a statement.
constexpr ColumnSetter kAutoSignature = {
    "PMDatabaseSQLImp::SetAutoSignature", nullptr,
    L"UPDATE UserConfig SET AutoSignature = ? WHERE Id = ?",
    L"UPDATE UserConfig SET AutoSignature = null WHERE Id = ?",
    "AutoSignature", V::kWideText, C::kAutoSignature, K::kById};
// With no NULL form, the time is always sent, as an OLE date of type 135.
constexpr ColumnSetter kKeyDate = {
    "PMDatabaseSQLImp::SetKeyDate", nullptr,
    L"UPDATE UserConfig SET KeyDate = ? WHERE Id = ?", nullptr,
    "KeyDate", V::kTime, C::kKeyDate, K::kById};
// The value is written signed: the column is a signed 32-bit integer.
constexpr ColumnSetter kRefIdGenerator = {
    "PMDatabaseSQLImp::SetRefIDGenerator", nullptr,
    L" UPDATE UserConfig SET RefIDGenerator = %d WHERE Id = %d ", nullptr,
    "RefIdGenerator", V::kSigned, C::kNone, K::kDirect};
// clang-format on

const ColumnSetter* EncryptionKey(int kind) {
  // Kind 1 maps to PreviousKey, 2 to CurrentKey and 3 to PendingKey; 0, 4 or a negative kind gives
  // null, which callers must check before use.
  switch (kind) {
    case 1:
      return &kPreviousKey;
    case 2:
      return &kCurrentKey;
    case 3:
      return &kPendingKey;
    default:
      return nullptr;
  }
}

std::span<const ColumnSetter* const> All() {
  // Built once on first call: 28 pointers, each row once, including the three key rows that the
  // header does not declare.
  static const ColumnSetter* const rows[] = {
      &kActivationTime,     &kRoutingInfo,       &kRedirectionState,     &kDisableSentItems,    &kExternalServicesState,
      &kAckData,            &kLanguageId,        &kCalendarEnableState,  &kOTAFMUserConfig,     &kOTAFMConflict,
      &kOTASyncUserConfig,  &kPolicyStatus,      &kPolicyTimeSent,       &kPolicyTimeReceived,  &kDeviceCapabilities,
      &kDataSourceId,       &kPeerToPeerKey,     &kOverrideEmailAddress, &kEmailAddress,        &kRichContentEnabled,
      &kInlineImagesEnabled, &kServiceBookName,  &kAutoSignature,        &kKeyDate,             &kPreviousKey,
      &kCurrentKey,         &kPendingKey,        &kRefIdGenerator,
  };
  // The static array converts to a span over all 28 entries, and the span stays valid after
  // return.
  return rows;
}

}  // namespace column_setters
