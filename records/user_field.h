// UserField: one row of the user-field table, which says for every field of
// the cached user record (PagerRecord, records/pager_record.h) that a
// UserConfig column or a cached-value id reaches: the column's place in the
// user SELECT and its name, the cached-value id, how the record keeps the
// value, and the rules that load, apply by id, read by id and copy follow.
// The table itself is PagerRecord::UserFields() (records/user_fields.cpp);
// the record's row operations (SetField, SetCachedValueById,
// GetCachedValueById, CopyFrom) and the user store's loaders
// (configdb/users/user_load.cpp) iterate it, so a new column of the user
// SELECT is one new row there. A row also holds what a write of its column
// needs: the column, the id its cached value goes by, and the kind, which
// says how the value is bound and kept.
//
// A row is constant data; any thread may read it.
#pragma once

#include <cstdint>

#include "foundation/byte_buffer.h"
#include "foundation/secure_wipe.h"
#include "foundation/zev_string.h"

class PagerRecord;

// How the record keeps a field, and so how it is set, read and copied.
enum class UserFieldKind : std::uint8_t {
  kNarrowText,    // an owned copy; null leaves the field null
  kWideText,      // an owned wide copy (DisplayName)
  kString,        // a zev::ZEVString
  kWideArray,     // 64 wide characters in place: at most 63 and a terminator
  kInteger,       // 32 bits
  kFlag,          // a byte: the low byte of what is set
  kTime,          // a time64, seconds since 1970
  kBytes,         // a byte buffer, exactly the bytes set
  kKey,           // the 72-byte key slot of the row's key kind
  kLurnum,        // 8 bytes, taken only whole
  kCertificates,  // the certificate requests, exchanged as the ClientCertificateInfo blob
  kNone,          // no field: the row only answers its id
};

// What a row's field is, by its kind: a member of the record, a key slot,
// or a kind alone where the record has one field of it. Made from the
// member pointer itself, so that the kind cannot disagree with the member.
struct UserFieldSlot {
  static constexpr int kWideArrayChars = 64;

  constexpr UserFieldSlot(UserFieldKind kind) : kind(kind), integer(nullptr) {}
  constexpr UserFieldSlot(WipedArray<char> PagerRecord::*field) : kind(UserFieldKind::kNarrowText), narrow(field) {}
  constexpr UserFieldSlot(WipedArray<wchar_t> PagerRecord::*field) : kind(UserFieldKind::kWideText), wide(field) {}
  constexpr UserFieldSlot(zev::ZEVString PagerRecord::*field) : kind(UserFieldKind::kString), string(field) {}
  constexpr UserFieldSlot(wchar_t (PagerRecord::*field)[kWideArrayChars])
      : kind(UserFieldKind::kWideArray), wideArray(field) {}
  constexpr UserFieldSlot(int PagerRecord::*field) : kind(UserFieldKind::kInteger), integer(field) {}
  constexpr UserFieldSlot(std::uint8_t PagerRecord::*field) : kind(UserFieldKind::kFlag), flag(field) {}
  constexpr UserFieldSlot(std::int64_t PagerRecord::*field) : kind(UserFieldKind::kTime), time(field) {}
  constexpr UserFieldSlot(ByteBuffer PagerRecord::*field) : kind(UserFieldKind::kBytes), bytes(field) {}
  // Key slot 1 PreviousKey, 2 CurrentKey, 3 PendingKey.
  static constexpr UserFieldSlot Key(int keyKind) {
    UserFieldSlot slot(UserFieldKind::kKey);
    slot.keyKind = static_cast<std::uint8_t>(keyKind);
    return slot;
  }

  UserFieldKind kind;
  std::uint8_t keyKind = 0;
  union {
    WipedArray<char> PagerRecord::*narrow;
    WipedArray<wchar_t> PagerRecord::*wide;
    zev::ZEVString PagerRecord::*string;
    wchar_t (PagerRecord::*wideArray)[kWideArrayChars];
    int PagerRecord::*integer;
    std::uint8_t PagerRecord::*flag;
    std::int64_t PagerRecord::*time;
    ByteBuffer PagerRecord::*bytes;
  };
};

struct UserField {
  // Rules of a row, or-ed together.
  enum Rule : unsigned {
    // CopyFrom copies the field.
    kCopied = 1u << 0,
    // SetCachedValue applies the row's id (the record's setter decides the
    // result).
    kAppliedById = 1u << 1,
    // The loaders reset the field when its column holds no value (an
    // integer to the row's `unset`, a flag to 0, a string to the empty
    // text); without this rule such a column leaves the field as it was.
    kNullResets = 1u << 2,
    // The column is a 16-bit integer: a flag becomes 1 when it is not 0, an
    // integer is sign-extended.
    kShortColumn = 1u << 3,
    // The column's text is packed into the integer, up to four letters ("A"
    // to "z") from the highest byte down.
    kLetters = 1u << 4,
    // The loaders put a carriage return before every line feed that has none.
    kCrLf = 1u << 5,
    // White space is trimmed at both ends whenever the field is set.
    kTrimmed = 1u << 6,
    // Read by id, an empty buffer gives no value (type 0) rather than an
    // empty block.
    kEmptyReadsAsNone = 1u << 7,
  };

  // The column's index in the user SELECT (VEXDB_BuildUserSelect); -1 for
  // a field the loaders do not read.
  int select;
  // The UserConfig column, as a setter writes it and a CachedValue names it.
  const char* column;
  // The cached-value id (records/cached_value.h); 0 for none.
  int id;
  // The CachedValue type a read by id gives; 0 when the id is not read.
  int readType;
  unsigned rules;
  UserFieldSlot slot;
  // The integer a column without a value gives under kNullResets.
  int unset = 0;

  UserFieldKind kind() const { return slot.kind; }
  bool Has(Rule rule) const { return (rules & rule) != 0; }
};
