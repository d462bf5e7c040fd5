// Property values as the messaging library keeps them: a type and the data
// in one canonical form, independent of the caller's SPropValue layout, with
// the conversions from and to SPropValue, the storage encoding, comparison
// and the building of GetProps-style value arrays. Internal to
// platform/mapi; pure functions, any thread.
//
// Canonical form. Narrow and wide texts are one type, PT_UNICODE, held as
// UTF-8 (lists of texts: PT_MV_UNICODE). Fixed-size values hold their bytes
// in the machine's order (little-endian here): 2 bytes for PT_I2 and
// PT_BOOLEAN (0 or 1), 4 for PT_LONG, PT_R4 and PT_ERROR, 8 for PT_DOUBLE,
// PT_APPTIME, PT_CURRENCY, PT_I8 and PT_SYSTIME, 16 for PT_CLSID. A binary
// holds its bytes. A multi-valued value holds one such element per item.
//
// Storage encoding (the `value` column of a profile): a single value is its
// data as it stands; a multi-valued one is a 4-byte little-endian count,
// then per element a 4-byte little-endian length and the element's bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mapi/mapi.h"

namespace mapi_internal {

struct Value {
  ULONG type = PT_NULL;
  std::string data;                // single values
  std::vector<std::string> items;  // multi-valued ones
};

// The properties of one object or row, by property identifier: a few
// values kept in one array in the order of their identifiers, with the
// map operations the library uses.
class PropertyBag {
 public:
  using Entries = std::vector<std::pair<ULONG, Value>>;
  using iterator = Entries::iterator;
  using const_iterator = Entries::const_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  void reserve(std::size_t count) { entries_.reserve(count); }

  iterator find(ULONG id) {
    const iterator at = LowerBound(id);
    return at != entries_.end() && at->first == id ? at : entries_.end();
  }
  const_iterator find(ULONG id) const { return const_cast<PropertyBag*>(this)->find(id); }
  // The value of `id`, made empty when there is none.
  Value& operator[](ULONG id) {
    if (entries_.empty() || entries_.back().first < id) return entries_.emplace_back(id, Value{}).second;
    iterator at = LowerBound(id);
    if (at == entries_.end() || at->first != id) at = entries_.emplace(at, id, Value{});
    return at->second;
  }
  void erase(ULONG id) {
    const iterator at = find(id);
    if (at != entries_.end()) entries_.erase(at);
  }

 private:
  iterator LowerBound(ULONG id) {
    return std::lower_bound(entries_.begin(), entries_.end(), id,
                            [](const std::pair<ULONG, Value>& entry, ULONG key) { return entry.first < key; });
  }
  Entries entries_;
};

Value TextValue(std::string utf8);
Value TextListValue(std::vector<std::string> utf8);
Value LongValue(std::int32_t value);
Value BoolValue(bool value);
Value BinaryValue(std::string bytes);
Value TimeValue(std::uint64_t fileTime);

// Whether an array of `count` elements of `elementSize` bytes fits in one
// buffer of this interface (MAPIAllocateBuffer and MAPIAllocateMore take
// a ULONG of bytes). A caller's array that does not cannot be what its
// count says, and no value handed back could hold it.
constexpr bool FitsOneBuffer(std::size_t count, std::size_t elementSize) {
  return elementSize == 0 || count <= 0xFFFFFFFFu / elementSize;
}

// The canonical type of a tag's type (PT_STRING8 is PT_UNICODE).
ULONG CanonicalType(ULONG type);

// The value of a caller's property: MAPI_E_INVALID_TYPE for a type that is
// no stored value (PT_UNSPECIFIED, PT_NULL, PT_ERROR, PT_OBJECT, unknown
// types), MAPI_E_INVALID_PARAMETER for a count without its array or one
// whose array would not fit in one buffer (FitsOneBuffer), a binary count
// without its bytes, or a null GUID, and MAPI_E_NOT_ENOUGH_MEMORY when
// memory runs out; *out changes only on success. A null text is the empty
// text.
HRESULT ValueFromProp(const SPropValue& prop, Value* out);

// The bytes of a value's data (for the size limit and streams' sizes).
std::size_t DataSize(const Value& value);

std::string EncodeForStorage(const Value& value);
// False when `bytes` is no encoding of `type`.
bool DecodeFromStorage(ULONG type, std::string_view bytes, Value* out);

// Orders two values of one type: true with *order < 0, 0 or > 0; false
// when they cannot be compared (different types, multi-valued values).
// Texts are compared without regard to case; a floating-point value that is
// no number equals only another such and comes after every number.
bool CompareValues(const Value& a, const Value& b, int* order);

// Builds the values of `bag` asked by `tags` (every value of the bag, by
// identifier, when `tags` is null) in one block from MAPIAllocateBuffer,
// data linked to it. An absent value, or one whose type does not fit the
// asked type, comes as PT_ERROR with MAPI_E_NOT_FOUND; with `limitSize`, a
// value larger than kMapiLargeValueBytes as PT_ERROR with
// MAPI_E_NOT_ENOUGH_MEMORY; *errors tells whether any error value came.
// PT_UNSPECIFIED asks for the value's own type, texts wide under `unicode`.
// Fails only when memory runs out (nothing is left allocated then).
HRESULT BuildPropArray(const PropertyBag& bag, const SPropTagArray* tags, bool unicode,
                       bool limitSize, ULONG* count, LPSPropValue* values, bool* errors);

// Fills `out` with `value` under the asked tag, its data linked to
// `parent`; used by BuildPropArray and by the address book.
HRESULT FillProp(const Value* value, ULONG tag, bool unicode, bool limitSize, void* parent,
                 SPropValue* out);

// A copy of `count` values and what they point to, linked to `parent`;
// MAPI_E_INVALID_PARAMETER, with nothing copied, when a value has a count
// without its array or one whose array would not fit in one buffer, or a
// binary count without its bytes.
HRESULT CopyProps(const SPropValue* source, ULONG count, void* parent, SPropValue* out);

}  // namespace mapi_internal
