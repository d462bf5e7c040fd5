// ColumnSetter: a per-user setter of the user store written as data, one
// row per setter: the statement that writes its UserConfig column, how the
// value reaches that statement, the Check that may find the value already
// stored, and how the cached record follows. The cached field is the row
// of the user-field table (records/user_field.h) that the setter's column
// names. UserStore::SetColumn (configdb/users/user_setters.cpp) runs any
// row; the setters of another shape (the IT policy change, the removal of
// the peer-to-peer key, the two promotions, the key-generation properties)
// run their own statements through the same write.
//
// The statements stand verbatim:
//   inline values  "%d" or "%lu" for the value, then "%d" for the user id,
//                  and no parameter;
//   parameters     "?" for the value, then "?" for the user id (ADO type 3).
// A row with a NULL form sends it for a null or empty text and for a block
// of no bytes, binding the user id alone; a row without one always sends
// its value.
//
// Constant data; any thread.
#pragma once

#include <cstdint>
#include <span>

// How the value reaches the statement and the cache.
enum class SetterValue : std::uint8_t {
  kSigned,      // inline "%d"
  kUnsigned,    // inline "%lu"
  kFlag,        // inline "%d": 1 for any value but 0
  kPolicyTime,  // inline "%lu": the low 32 bits of the time + 946684800;
                // the cache keeps the whole sum
  kNarrowText,  // ADO type 200 of size length + 1
  kWideText,    // ADO type 202 of size length + 1
  kBytes,       // ADO type 204 of size length, a one-dimensional byte array
  kTime,        // ADO type 135: the time64 as an OLE date
  kLanguage,    // the statement takes the text (type 200), the cache the
                // number
};

// The comparison with the cache that runs first: 1 (already stored) ends
// the setter with true and sends nothing, -1 (user not cached, or a value
// refused) with false.
enum class SetterCheck : std::uint8_t {
  kNone,
  kActivationTime,
  kRoutingInfo,
  kAckData,
  kDeviceCapabilities,
  kDataSourceId,
  kServiceBookName,
  kAutoSignature,
  kEncryptionKey,  // of the row's key kind, when the argument asks to compare
  kKeyDate,
  // 1 when both the cached MailboxSMTPAddr and the address are given and
  // equal ignoring case; else 0.
  kSameAddress,
};

// What the setter answers once its statement changed the row.
enum class SetterCache : std::uint8_t {
  kById,    // what the record's setter answers; false for a user not cached
  kDirect,  // true, also for a user not cached
};

struct ColumnSetter {
  // The operation's name in its reports.
  const char* name;
  // The name the runner reports the statement under; null: `name`.
  const char* runName;
  const wchar_t* sql;
  // The NULL form; null when the value always travels.
  const wchar_t* nullSql;
  // The UserConfig column, which names the row of the user-field table.
  const char* column;
  SetterValue value;
  SetterCheck check;
  SetterCache cache;

  bool Inline() const {
    return value == SetterValue::kSigned || value == SetterValue::kUnsigned || value == SetterValue::kFlag ||
           value == SetterValue::kPolicyTime;
  }
};

// The value a setter is called with, in the members its SetterValue reads.
struct SetterArgument {
  std::int64_t number = 0;
  const char* narrow = nullptr;
  const wchar_t* wide = nullptr;
  const void* bytes = nullptr;
  std::uint32_t length = 0;
  // kEncryptionKey: compare with the cached key before writing.
  bool compare = true;

  static SetterArgument Number(std::int64_t number) {
    SetterArgument argument;
    argument.number = number;
    return argument;
  }
  static SetterArgument Narrow(const char* text) {
    SetterArgument argument;
    argument.narrow = text;
    return argument;
  }
  static SetterArgument Wide(const wchar_t* text) {
    SetterArgument argument;
    argument.wide = text;
    return argument;
  }
  static SetterArgument Bytes(const void* bytes, std::uint32_t length) {
    SetterArgument argument;
    argument.bytes = bytes;
    argument.length = length;
    return argument;
  }
};

namespace column_setters {

extern const ColumnSetter kActivationTime;
extern const ColumnSetter kRoutingInfo;
extern const ColumnSetter kRedirectionState;
extern const ColumnSetter kDisableSentItems;
extern const ColumnSetter kExternalServicesState;
extern const ColumnSetter kAckData;
extern const ColumnSetter kLanguageId;
extern const ColumnSetter kCalendarEnableState;
extern const ColumnSetter kOTAFMUserConfig;
extern const ColumnSetter kOTAFMConflict;
extern const ColumnSetter kOTASyncUserConfig;
extern const ColumnSetter kPolicyStatus;
extern const ColumnSetter kPolicyTimeSent;
extern const ColumnSetter kPolicyTimeReceived;
extern const ColumnSetter kDeviceCapabilities;
extern const ColumnSetter kDataSourceId;
extern const ColumnSetter kPeerToPeerKey;
extern const ColumnSetter kOverrideEmailAddress;
extern const ColumnSetter kEmailAddress;
extern const ColumnSetter kRichContentEnabled;
extern const ColumnSetter kInlineImagesEnabled;
extern const ColumnSetter kServiceBookName;
extern const ColumnSetter kAutoSignature;
extern const ColumnSetter kKeyDate;
extern const ColumnSetter kRefIdGenerator;

// The key slot's setter of kind 1 PreviousKey, 2 CurrentKey, 3 PendingKey;
// null for another kind.
const ColumnSetter* EncryptionKey(int kind);

// Every row.
std::span<const ColumnSetter* const> All();

}  // namespace column_setters
