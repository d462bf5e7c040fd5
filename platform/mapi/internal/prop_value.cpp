/*
 * Converts properties between the caller's SPropValue layout and the internal Value, which holds a
 * canonical type plus either one byte string (data) or a list of them (items), with all text in
 * UTF-8. ValueFromProp reads caller values in, EncodeForStorage and DecodeFromStorage turn a Value
 * into one byte string and back, and CompareValues orders two single values. FillProp and
 * BuildPropArray hand values back in the type the caller asked for, allocating every piece with
 * MAPIAllocateMore linked to one parent block. CopyProps and ScDupPropset deep-copy caller arrays:
 * CopySize measures and validates every value first, then CopyInto fills one arena of exactly that
 * size.
 */
#include "platform/mapi/internal/prop_value.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <new>

#include "platform/mapi/internal/text.h"

namespace mapi_internal {
namespace {

// Clears only the multi-value flag, so PT_MV_LONG gives PT_LONG.
ULONG BaseType(ULONG type) { return type & ~MV_FLAG; }

// Bytes of one element of a fixed-size type; 0 for the others.
std::size_t FixedSize(ULONG base) {
  // Callers read 0 as "variable length" (strings, binary) or "no known elements". PT_BOOLEAN is 2
  // bytes because BoolValue and ElementFromProp store it as a uint16.
  switch (base) {
    case PT_I2:
    case PT_BOOLEAN:
      return 2;
    case PT_LONG:
    case PT_R4:
    case PT_ERROR:
      return 4;
    case PT_DOUBLE:
    case PT_APPTIME:
    case PT_CURRENCY:
    case PT_I8:
    case PT_SYSTIME:
      return 8;
    case PT_CLSID:
      return 16;
    default:
      return 0;
  }
}

bool IsKnownSingle(ULONG type) {
  return FixedSize(type) != 0 || type == PT_STRING8 || type == PT_UNICODE || type == PT_BINARY;
}

// The types a property may be stored with.
bool IsStorable(ULONG type) {
  // PT_ERROR has a fixed size but is never storable, single or multi-valued.
  if (type == PT_ERROR) return false;
  if ((type & MV_FLAG) != 0) {
    const ULONG base = BaseType(type);
    // Multi-valued booleans are refused even though single PT_BOOLEAN is accepted.
    return base != PT_BOOLEAN && base != PT_ERROR && IsKnownSingle(base);
  }
  return IsKnownSingle(type);
}

template <typename T>
std::string Bytes(const T& value) {
  // Copies the object's bytes in native order, e.g. an int32 gives 4 bytes.
  return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

template <typename T>
T As(std::string_view data) {
  T value{};
  // A size mismatch yields a zero value rather than a partial read, e.g. As<std::int32_t> over 2
  // bytes gives 0.
  if (data.size() == sizeof(T)) std::memcpy(&value, data.data(), sizeof(T));
  return value;
}

// One element of a single or multi-valued caller's value, by base type and
// the address of the element.
HRESULT ElementFromProp(ULONG base, const void* element, std::string* out) {
  switch (base) {
    case PT_BOOLEAN: {
      // Any nonzero input is stored as 1, so two true values always compare equal.
      const std::uint16_t b = *static_cast<const unsigned short*>(element) != 0 ? 1 : 0;
      *out = Bytes(b);
      return S_OK;
    }
    case PT_STRING8: {
      // A null string pointer becomes the empty string, so null and "" are indistinguishable once
      // stored.
      const char* text = *static_cast<char* const*>(element);
      *out = text != nullptr ? Utf8FromAnsi(text) : std::string();
      return S_OK;
    }
    case PT_UNICODE: {
      const wchar_t* text = *static_cast<wchar_t* const*>(element);
      *out = text != nullptr ? Utf8FromWide(text) : std::string();
      return S_OK;
    }
    case PT_BINARY: {
      const SBinary& bin = *static_cast<const SBinary*>(element);
      // A byte count without bytes is refused; cb 0 with a null lpb gives an empty value.
      if (bin.cb > 0 && bin.lpb == nullptr) return MAPI_E_INVALID_PARAMETER;
      out->assign(reinterpret_cast<const char*>(bin.lpb), bin.cb);
      return S_OK;
    }
    default: {
      // For a single value, element is the start of the union, so the first FixedSize bytes of it
      // are copied raw.
      const std::size_t size = FixedSize(base);
      out->assign(static_cast<const char*>(element), size);
      return S_OK;
    }
  }
}

// The elements of a multi-valued caller's value: its array, the size of
// one element and their count (none for a type of no known elements).
// False for a value that cannot be what it says: a count without its
// array, or one larger than any buffer of this interface can hold.
bool MultiElements(const SPropValue& prop, const char** array, std::size_t* elementSize,
                   ULONG* count) {
  const void* elements = nullptr;
  // Element sizes follow the caller's layout, so for strings an element is a pointer, not the
  // text.
  switch (BaseType(PROP_TYPE(prop.ulPropTag))) {
    case PT_I2: *elementSize = sizeof(short); elements = prop.Value.MVi.lpi; break;
    case PT_LONG: *elementSize = sizeof(LONG); elements = prop.Value.MVl.lpl; break;
    case PT_R4: *elementSize = sizeof(float); elements = prop.Value.MVflt.lpflt; break;
    case PT_DOUBLE: *elementSize = sizeof(double); elements = prop.Value.MVdbl.lpdbl; break;
    case PT_CURRENCY: *elementSize = sizeof(CURRENCY); elements = prop.Value.MVcur.lpcur; break;
    case PT_APPTIME: *elementSize = sizeof(double); elements = prop.Value.MVat.lpat; break;
    case PT_SYSTIME: *elementSize = sizeof(FILETIME); elements = prop.Value.MVft.lpft; break;
    case PT_I8: *elementSize = sizeof(LARGE_INTEGER); elements = prop.Value.MVli.lpli; break;
    case PT_CLSID: *elementSize = sizeof(GUID); elements = prop.Value.MVguid.lpguid; break;
    case PT_STRING8: *elementSize = sizeof(LPSTR); elements = prop.Value.MVszA.lppszA; break;
    case PT_UNICODE: *elementSize = sizeof(LPWSTR); elements = prop.Value.MVszW.lppszW; break;
    case PT_BINARY: *elementSize = sizeof(SBinary); elements = prop.Value.MVbin.lpbin; break;
    // Types with no listed element form report an empty list and are still accepted.
    default:
      *array = nullptr;
      *elementSize = 0;
      *count = 0;
      return true;
  }
  *array = static_cast<const char*>(elements);
  *count = prop.Value.MVi.cValues;  // every multi-valued form starts with its count
  // A zero count is accepted even with a null array; otherwise the array must exist and count
  // times elementSize must pass FitsOneBuffer.
  return (*count == 0 || *array != nullptr) && FitsOneBuffer(*count, *elementSize);
}

// A value's integer, for PT_LONG, PT_I2, PT_BOOLEAN, PT_I8 and PT_SYSTIME
// data; 0 for anything else.
std::int64_t IntegerOf(const Value& value) {
  switch (value.type) {
    case PT_LONG: return As<std::int32_t>(value.data);
    case PT_I2: return As<std::int16_t>(value.data);
    case PT_BOOLEAN: return As<std::uint16_t>(value.data);
    case PT_I8: return As<std::int64_t>(value.data);
    // PT_SYSTIME bits are reinterpreted as signed here; CompareValues orders PT_SYSTIME unsigned
    // through its own case.
    case PT_SYSTIME: return static_cast<std::int64_t>(As<std::uint64_t>(value.data));
    default: return 0;
  }
}

// A value that is no number (NaN) equals only another such value and comes
// after every number, so that every two values compare one way.
int CompareNumbers(double a, double b) {
  const bool aNumber = !std::isnan(a);
  const bool bNumber = !std::isnan(b);
  // NaN against 1.0 gives 1 - 0 = 1, so NaN sorts last; two NaNs give 0.
  if (!aNumber || !bNumber) return (aNumber ? 0 : 1) - (bNumber ? 0 : 1);
  return a < b ? -1 : (a > b ? 1 : 0);
}
template <typename T>
int CompareIntegers(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Allocation linked to one parent block, failing once memory runs out.
class Linker {
 public:
  // The failure is sticky: after one refused Get, every later Get returns null, and FillProp
  // reports the whole value as failed through failed(). Blocks already handed out stay linked to
  // the parent and are freed with it.
  explicit Linker(void* parent) : parent_(parent) {}
  void* Get(std::size_t size) {
    void* block = nullptr;
    // FitsOneBuffer is checked before the size is narrowed to ULONG.
    if (failed_ || !FitsOneBuffer(size, 1) ||
        MAPIAllocateMore(static_cast<ULONG>(size), parent_, &block) != S_OK) {
      failed_ = true;
      return nullptr;
    }
    return block;
  }
  bool failed() const { return failed_; }

 private:
  void* parent_;
  bool failed_ = false;
};

char* CopyNarrow(Linker& linker, std::string_view utf8) {
  std::string converted;
  // Text that reads the same in ANSI is copied without conversion; otherwise the converted string
  // lives in `converted`, which outlives the view.
  const std::string_view narrow = SameInAnsi(utf8) ? utf8 : (converted = AnsiFromUtf8(utf8));
  char* text = static_cast<char*>(linker.Get(narrow.size() + 1));
  if (text != nullptr) {
    std::memcpy(text, narrow.data(), narrow.size());
    text[narrow.size()] = '\0';
  }
  return text;
}

wchar_t* CopyWide(Linker& linker, std::string_view utf8) {
  const std::wstring wide = WideFromUtf8(utf8);
  // The +1 covers the terminator, which wmemcpy then copies from c_str().
  wchar_t* text = static_cast<wchar_t*>(linker.Get((wide.size() + 1) * sizeof(wchar_t)));
  if (text != nullptr) std::wmemcpy(text, wide.c_str(), wide.size() + 1);
  return text;
}

// The type a value is handed back with when `asked` is asked; 0 when it
// does not fit.
ULONG ResultType(ULONG own, ULONG asked, bool unicode) {
  // With no type asked, text follows the caller's unicode flag and every other type keeps its own.
  if (asked == PT_UNSPECIFIED) {
    if (own == PT_UNICODE) return unicode ? PT_UNICODE : PT_STRING8;
    if (own == PT_MV_UNICODE) return unicode ? PT_MV_UNICODE : PT_MV_STRING8;
    return own;
  }
  // The asked type is canonicalised first: PT_STRING8 asked of a stored PT_UNICODE yields
  // PT_STRING8, while PT_LONG asked of a PT_I2 yields 0.
  return CanonicalType(asked) == own ? asked : 0;
}

// Byte layout of deep copies (CopyProps, ScDupPropset): each piece starts
// at a multiple of 8 bytes.
std::size_t Round8(std::size_t size) { return (size + 7) / 8 * 8; }

}  // namespace

Value TextValue(std::string utf8) { return Value{PT_UNICODE, std::move(utf8), {}}; }
Value TextListValue(std::vector<std::string> utf8) { return Value{PT_MV_UNICODE, {}, std::move(utf8)}; }
Value LongValue(std::int32_t value) { return Value{PT_LONG, Bytes(value), {}}; }
// Same 2-byte 0/1 form that ElementFromProp gives a caller's boolean.
Value BoolValue(bool value) { return Value{PT_BOOLEAN, Bytes<std::uint16_t>(value ? 1 : 0), {}}; }
Value BinaryValue(std::string bytes) { return Value{PT_BINARY, std::move(bytes), {}}; }
Value TimeValue(std::uint64_t fileTime) { return Value{PT_SYSTIME, Bytes(fileTime), {}}; }


// Narrow text is held as PT_UNICODE because ElementFromProp turns both narrow and wide strings
// into UTF-8.
ULONG CanonicalType(ULONG type) {
  if (type == PT_STRING8) return PT_UNICODE;
  if (type == PT_MV_STRING8) return PT_MV_UNICODE;
  return type;
}

HRESULT ValueFromProp(const SPropValue& prop, Value* out) {
  const ULONG type = PROP_TYPE(prop.ulPropTag);
  // Type and multi-value shape are checked before anything is copied, and *out is written only on
  // success.
  if (!IsStorable(type)) return MAPI_E_INVALID_TYPE;
  const char* array = nullptr;
  std::size_t elementSize = 0;
  ULONG count = 0;
  if ((type & MV_FLAG) != 0 && !MultiElements(prop, &array, &elementSize, &count)) {
    return MAPI_E_INVALID_PARAMETER;
  }
  Value value;
  value.type = CanonicalType(type);
  try {
    if ((type & MV_FLAG) == 0) {
      if (type == PT_CLSID) {
        // A single CLSID is held by pointer, so its bytes come from the pointee rather than from
        // the union.
        if (prop.Value.lpguid == nullptr) return MAPI_E_INVALID_PARAMETER;
        value.data = Bytes(*prop.Value.lpguid);
      } else {
        const HRESULT hr = ElementFromProp(type, &prop.Value, &value.data);
        if (FAILED(hr)) return hr;
      }
    } else {
      // The list grows with the elements read rather than from the count.
      for (ULONG i = 0; i < count; ++i) {
        // The item is appended before it is filled; on failure the partly built value is discarded
        // with *out untouched.
        const HRESULT hr = ElementFromProp(BaseType(type), array + i * elementSize,
                                           &value.items.emplace_back());
        if (FAILED(hr)) return hr;
      }
    }
  } catch (const std::bad_alloc&) {
    // Thrown by string or vector growth while copying the caller's data.
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  *out = std::move(value);
  return S_OK;
}

// Counts only the value bytes, not the length prefixes that storage adds; FillProp compares this
// against kMapiLargeValueBytes.
std::size_t DataSize(const Value& value) {
  if ((value.type & MV_FLAG) == 0) return value.data.size();
  std::size_t size = 0;
  for (const std::string& item : value.items) size += item.size();
  return size;
}

std::string EncodeForStorage(const Value& value) {
  if ((value.type & MV_FLAG) == 0) return value.data;
  // Layout: a uint32 count, then per item a uint32 length and its bytes. E.g. items "ab" and "c"
  // give 4 + 4 + 2 + 4 + 1 = 15 bytes.
  std::string out = Bytes(static_cast<std::uint32_t>(value.items.size()));
  for (const std::string& item : value.items) {
    out += Bytes(static_cast<std::uint32_t>(item.size()));
    out += item;
  }
  return out;
}

bool DecodeFromStorage(ULONG type, std::string_view bytes, Value* out) {
  // Only canonical types decode, so PT_STRING8 is refused because storage always holds PT_UNICODE.
  if (!IsStorable(type) || CanonicalType(type) != type) return false;
  Value value;
  value.type = type;
  const std::size_t fixed = FixedSize(BaseType(type));
  if ((type & MV_FLAG) == 0) {
    // Fixed-size singles must match exactly; variable ones may have any length, including 0.
    if (fixed != 0 && bytes.size() != fixed) return false;
    value.data = std::string(bytes);
  } else {
    if (bytes.size() < 4) return false;
    std::uint32_t count = As<std::uint32_t>(bytes.substr(0, 4));
    bytes.remove_prefix(4);
    // Every item needs at least its 4 length bytes, so the count is bounded before reserve; 8
    // remaining bytes allow at most 2 items.
    if (count > bytes.size() / 4) return false;
    value.items.reserve(count);
    for (; count > 0; --count) {
      if (bytes.size() < 4) return false;
      const std::uint32_t size = As<std::uint32_t>(bytes.substr(0, 4));
      bytes.remove_prefix(4);
      // A length beyond the remaining bytes, or a fixed-type item of the wrong size, fails the
      // whole decode.
      if (size > bytes.size() || (fixed != 0 && size != fixed)) return false;
      value.items.emplace_back(bytes.substr(0, size));
      bytes.remove_prefix(size);
    }
    // Trailing bytes are refused, so only exact EncodeForStorage output decodes.
    if (!bytes.empty()) return false;
  }
  *out = std::move(value);
  return true;
}

bool CompareValues(const Value& a, const Value& b, int* order) {
  // False means no order: differing types, multi-valued values, or a type with no case below.
  // *order is set only on true.
  if (a.type != b.type || (a.type & MV_FLAG) != 0) return false;
  switch (a.type) {
    case PT_I2:
    case PT_LONG:
    case PT_BOOLEAN:
    case PT_I8:
      *order = CompareIntegers(IntegerOf(a), IntegerOf(b));
      return true;
    case PT_SYSTIME:
      *order = CompareIntegers(As<std::uint64_t>(a.data), As<std::uint64_t>(b.data));
      return true;
    case PT_CURRENCY:
      *order = CompareIntegers(As<std::int64_t>(a.data), As<std::int64_t>(b.data));
      return true;
    case PT_R4:
      *order = CompareNumbers(As<float>(a.data), As<float>(b.data));
      return true;
    case PT_DOUBLE:
    case PT_APPTIME:
      *order = CompareNumbers(As<double>(a.data), As<double>(b.data));
      return true;
    case PT_UNICODE: {
      // Text orders by its FoldedKey forms, not by its raw UTF-8 bytes.
      const int c = FoldedKey(a.data).compare(FoldedKey(b.data));
      *order = c < 0 ? -1 : (c > 0 ? 1 : 0);
      return true;
    }
    case PT_BINARY:
    case PT_CLSID: {
      // Binary and CLSID order byte by byte, a proper prefix coming first.
      const int c = a.data.compare(b.data);
      *order = c < 0 ? -1 : (c > 0 ? 1 : 0);
      return true;
    }
    default:
      return false;
  }
}

HRESULT FillProp(const Value* value, ULONG tag, bool unicode, bool limitSize, void* parent,
                 SPropValue* out) {
  // Zeroing first leaves every pointer null where a later allocation fails.
  std::memset(out, 0, sizeof(*out));
  const ULONG type = value != nullptr ? ResultType(value->type, PROP_TYPE(tag), unicode) : 0;
  // A missing property or a type that does not fit becomes a PT_ERROR entry with MAPI_E_NOT_FOUND
  // while the call still succeeds; the caller finds it by the tag's type.
  if (type == 0) {
    out->ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
    out->Value.err = MAPI_E_NOT_FOUND;
    return S_OK;
  }
  // With limitSize, an oversized value is reported in its own entry as MAPI_E_NOT_ENOUGH_MEMORY,
  // leaving the other entries intact.
  if (limitSize && DataSize(*value) > kMapiLargeValueBytes) {
    out->ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
    out->Value.err = MAPI_E_NOT_ENOUGH_MEMORY;
    return S_OK;
  }
  Linker linker(parent);
  out->ulPropTag = PROP_TAG(type, PROP_ID(tag));
  if ((type & MV_FLAG) == 0) {
    switch (type) {
      case PT_STRING8:
        out->Value.lpszA = CopyNarrow(linker, value->data);
        break;
      case PT_UNICODE:
        out->Value.lpszW = CopyWide(linker, value->data);
        break;
      case PT_BINARY: {
        // The count is set even when the byte allocation fails and lpb stays null.
        out->Value.bin.cb = static_cast<ULONG>(value->data.size());
        auto* bytes = static_cast<BYTE*>(linker.Get(value->data.size()));
        if (bytes != nullptr) std::memcpy(bytes, value->data.data(), value->data.size());
        out->Value.bin.lpb = bytes;
        break;
      }
      case PT_CLSID: {
        auto* guid = static_cast<GUID*>(linker.Get(sizeof(GUID)));
        if (guid != nullptr) std::memcpy(guid, value->data.data(), sizeof(GUID));
        out->Value.lpguid = guid;
        break;
      }
      default:
        // Copies the stored bytes over the union's start, e.g. 2 bytes for PT_I2 and 8 for PT_I8.
        std::memcpy(&out->Value, value->data.data(), value->data.size());
        break;
    }
  } else {
    const ULONG count = static_cast<ULONG>(value->items.size());
    const ULONG base = BaseType(type);
    // cValues sits at the same place in every multi-valued form.
    out->Value.MVi.cValues = count;
    if (base == PT_STRING8 || base == PT_UNICODE) {
      // One pointer array serves both narrow and wide lists, and MVszA.lppszA shares its place
      // with MVszW.lppszW.
      void** texts = static_cast<void**>(linker.Get(count * sizeof(void*)));
      for (ULONG i = 0; texts != nullptr && i < count; ++i) {
        texts[i] = base == PT_STRING8 ? static_cast<void*>(CopyNarrow(linker, value->items[i]))
                                      : static_cast<void*>(CopyWide(linker, value->items[i]));
      }
      out->Value.MVszA.lppszA = reinterpret_cast<LPSTR*>(texts);
    } else if (base == PT_BINARY) {
      auto* bins = static_cast<SBinary*>(linker.Get(count * sizeof(SBinary)));
      for (ULONG i = 0; bins != nullptr && i < count; ++i) {
        const std::string& item = value->items[i];
        bins[i].cb = static_cast<ULONG>(item.size());
        bins[i].lpb = static_cast<BYTE*>(linker.Get(item.size()));
        if (bins[i].lpb != nullptr) std::memcpy(bins[i].lpb, item.data(), item.size());
      }
      out->Value.MVbin.lpbin = bins;
    } else {
      const std::size_t size = FixedSize(base);
      auto* array = static_cast<char*>(linker.Get(count * size));
      for (ULONG i = 0; array != nullptr && i < count; ++i) {
        std::memcpy(array + i * size, value->items[i].data(), size);
      }
      out->Value.MVi.lpi = reinterpret_cast<short*>(array);  // every array member shares this place
    }
  }
  // Any failed allocation fails the value; the pieces already made stay linked to the parent.
  return linker.failed() ? MAPI_E_NOT_ENOUGH_MEMORY : S_OK;
}

HRESULT BuildPropArray(const PropertyBag& bag, const SPropTagArray* tags, bool unicode,
                       bool limitSize, ULONG* count, LPSPropValue* values, bool* errors) {
  *count = 0;
  *values = nullptr;
  *errors = false;
  std::vector<ULONG> every;  // the bag's identifiers, without tags
  // With no tags, every bag property is asked as PT_UNSPECIFIED, so each keeps its own type and
  // text follows the unicode flag.
  if (tags == nullptr) {
    for (const auto& [id, value] : bag) every.push_back(PROP_TAG(PT_UNSPECIFIED, id));
  }
  const ULONG* asked = tags != nullptr ? tags->aulPropTag : every.data();
  const std::size_t askedCount = tags != nullptr ? tags->cValues : every.size();
  // At least one SPropValue is allocated, so an empty request still hands out a buffer.
  const std::size_t bytes = std::max<std::size_t>(1, askedCount) * sizeof(SPropValue);
  void* block = nullptr;
  // Sizes beyond a ULONG are refused before the cast.
  if (bytes > 0xFFFFFFFFu || MAPIAllocateBuffer(static_cast<ULONG>(bytes), &block) != S_OK) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  auto* array = static_cast<SPropValue*>(block);
  for (std::size_t i = 0; i < askedCount; ++i) {
    const auto found = bag.find(PROP_ID(asked[i]));
    const HRESULT hr = FillProp(found != bag.end() ? &found->second : nullptr, asked[i], unicode,
                                limitSize, block, &array[i]);
    if (FAILED(hr)) {
      MAPIFreeBuffer(block);
      return hr;
    }
    // Set when any entry became an error: missing, mismatched or too large.
    if (PROP_TYPE(array[i].ulPropTag) == PT_ERROR) *errors = true;
  }
  *count = static_cast<ULONG>(askedCount);
  *values = array;
  return S_OK;
}

namespace {

// The bytes a deep copy of `prop` needs beyond the SPropValue itself, in
// *size; false for a value that cannot be what it says (a count without
// its array or larger than any buffer holds, a binary count without its
// bytes), which is not copied.
bool CopySize(const SPropValue& prop, std::size_t* size) {
  const ULONG type = PROP_TYPE(prop.ulPropTag);
  *size = 0;
  switch (type) {
    case PT_STRING8:
      // Each piece is rounded to 8, matching what CopyInto's take advances by.
      if (prop.Value.lpszA != nullptr) *size = Round8(std::strlen(prop.Value.lpszA) + 1);
      return true;
    case PT_UNICODE:
      if (prop.Value.lpszW != nullptr) *size = Round8((std::wcslen(prop.Value.lpszW) + 1) * sizeof(wchar_t));
      return true;
    case PT_BINARY:
      if (prop.Value.bin.lpb != nullptr) *size = Round8(prop.Value.bin.cb);
      // Bytes count only when present; a nonzero cb with a null lpb is refused.
      return prop.Value.bin.cb == 0 || prop.Value.bin.lpb != nullptr;
    case PT_CLSID:
      if (prop.Value.lpguid != nullptr) *size = Round8(sizeof(GUID));
      return true;
    default:
      break;
  }
  // Other single types live entirely inside the SPropValue.
  if ((type & MV_FLAG) == 0) return true;
  const char* array = nullptr;
  std::size_t elementSize = 0;
  ULONG count = 0;
  if (!MultiElements(prop, &array, &elementSize, &count)) return false;
  *size = Round8(count * elementSize);
  const ULONG base = BaseType(type);
  if (FixedSize(base) != 0) return true;  // the elements are the array's own bytes
  for (ULONG i = 0; i < count; ++i) {
    // Each string or binary element is wrapped as a single value so the single-value rules above
    // measure and validate it.
    SPropValue element{};
    element.ulPropTag = PROP_TAG(base, 0);
    std::memcpy(&element.Value, array + i * elementSize, elementSize);
    std::size_t elementCopy = 0;
    if (!CopySize(element, &elementCopy)) return false;
    *size += elementCopy;
  }
  return true;
}

// Copies what `prop` (a value CopySize took) points to into `arena`;
// returns the bytes used.
std::size_t CopyInto(const SPropValue& prop, SPropValue* out, char* arena) {
  *out = prop;
  const ULONG type = PROP_TYPE(prop.ulPropTag);
  std::size_t used = 0;
  auto take = [&](const void* source, std::size_t size) -> void* {
    void* at = arena + used;
    if (size > 0) std::memcpy(at, source, size);
    used += Round8(size);
    return at;
  };
  switch (type) {
    case PT_STRING8:
      if (prop.Value.lpszA != nullptr) {
        out->Value.lpszA = static_cast<char*>(take(prop.Value.lpszA, std::strlen(prop.Value.lpszA) + 1));
      }
      return used;
    case PT_UNICODE:
      if (prop.Value.lpszW != nullptr) {
        out->Value.lpszW = static_cast<wchar_t*>(
            take(prop.Value.lpszW, (std::wcslen(prop.Value.lpszW) + 1) * sizeof(wchar_t)));
      }
      return used;
    case PT_BINARY:
      if (prop.Value.bin.lpb != nullptr) {
        out->Value.bin.lpb = static_cast<BYTE*>(take(prop.Value.bin.lpb, prop.Value.bin.cb));
      }
      return used;
    case PT_CLSID:
      if (prop.Value.lpguid != nullptr) {
        out->Value.lpguid = static_cast<GUID*>(take(prop.Value.lpguid, sizeof(GUID)));
      }
      return used;
    default:
      break;
  }
  if ((type & MV_FLAG) == 0) return used;
  const char* array = nullptr;
  std::size_t elementSize = 0;
  ULONG count = 0;
  // The result is ignored because CopySize already accepted this value.
  MultiElements(prop, &array, &elementSize, &count);
  // A null array (count 0) keeps the shallow copy's null pointer.
  if (array == nullptr) return used;
  char* copy = static_cast<char*>(take(array, count * elementSize));
  // Every multi-valued pointer member shares this place, so one assignment serves all types.
  out->Value.MVi.lpi = reinterpret_cast<short*>(copy);
  const ULONG base = BaseType(type);
  if (FixedSize(base) != 0) return used;
  for (ULONG i = 0; i < count; ++i) {
    SPropValue element{};
    element.ulPropTag = PROP_TAG(base, 0);
    // Elements are read from the copied array, whose pointers still point at the caller's data,
    // and the pointee copy then replaces them.
    std::memcpy(&element.Value, copy + i * elementSize, elementSize);
    SPropValue copied{};
    // Each element's data goes after the array and any earlier element data.
    used += CopyInto(element, &copied, arena + used);
    std::memcpy(copy + i * elementSize, &copied.Value, elementSize);
  }
  return used;
}

}  // namespace

// Everything is measured and validated before any allocation, so an invalid value fails with
// nothing allocated; out must hold count entries.
HRESULT CopyProps(const SPropValue* source, ULONG count, void* parent, SPropValue* out) {
  std::size_t size = 0;
  for (ULONG i = 0; i < count; ++i) {
    std::size_t one = 0;
    if (!CopySize(source[i], &one)) return MAPI_E_INVALID_PARAMETER;
    size += one;
  }
  char* arena = nullptr;
  if (size > 0) {
    if (size > 0xFFFFFFFFu) return MAPI_E_NOT_ENOUGH_MEMORY;
    void* block = nullptr;
    if (MAPIAllocateMore(static_cast<ULONG>(size), parent, &block) != S_OK) {
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    arena = static_cast<char*>(block);
  }
  std::size_t used = 0;
  // Each value's pieces start where the previous value's ended.
  for (ULONG i = 0; i < count; ++i) used += CopyInto(source[i], &out[i], arena + used);
  return S_OK;
}

}  // namespace mapi_internal

// One buffer holds the value array, rounded to 8, followed by the arena; e.g. 3 values of 20 bytes
// take 60 bytes, rounded to 64, before the first piece.
SCODE ScDupPropset(int cValues, LPSPropValue lpPropArray, LPALLOCATEBUFFER lpAllocateBuffer,
                   LPSPropValue* lppPropArray) {
  // On these refusals *lppPropArray is left as it was.
  if (lppPropArray == nullptr || lpAllocateBuffer == nullptr || cValues < 0 ||
      (cValues > 0 && lpPropArray == nullptr)) {
    return MAPI_E_INVALID_PARAMETER;
  }
  *lppPropArray = nullptr;
  std::size_t size = mapi_internal::Round8(static_cast<std::size_t>(cValues) * sizeof(SPropValue));
  const std::size_t valuesSize = size;
  for (int i = 0; i < cValues; ++i) {
    std::size_t one = 0;
    if (!mapi_internal::CopySize(lpPropArray[i], &one)) return MAPI_E_INVALID_PARAMETER;
    size += one;
  }
  if (size > 0xFFFFFFFFu) return MAPI_E_NOT_ENOUGH_MEMORY;
  void* block = nullptr;
  // At least 1 byte is requested, so zero values still gets a buffer.
  const SCODE sc = lpAllocateBuffer(static_cast<ULONG>(std::max<std::size_t>(size, 1)), &block);
  // The allocator's own failure code is returned as is.
  if (sc != S_OK) return sc;
  auto* values = static_cast<SPropValue*>(block);
  // The arena starts after the rounded array, so every piece starts a multiple of 8 bytes from the
  // block's start.
  char* arena = static_cast<char*>(block) + valuesSize;
  std::size_t used = 0;
  for (int i = 0; i < cValues; ++i) {
    used += mapi_internal::CopyInto(lpPropArray[i], &values[i], arena + used);
  }
  *lppPropArray = values;
  return S_OK;
}
