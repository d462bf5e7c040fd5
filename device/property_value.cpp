/*
 * Deep copies, frees, wipes, compares and measures SPropValue data, and fills a value from an
 * IStream. Every function dispatches on PROP_TYPE of the value's tag. A value's strings, GUID,
 * binary blocks and arrays are malloc or calloc blocks that PropValueFree releases with std::free,
 * so values filled by these functions should be freed by PropValueFree. The fixed-size
 * multi-valued types share one path: FixedElementSize gives the element size, FixedArray reads the
 * array and SetFixedArray stores it. Binary bytes are passed to SecureWipe before their memory is
 * released.
 */
#include "device/property_value.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "foundation/secure_wipe.h"

namespace {

// The element size of a multi-valued type of fixed-size elements; 0 for
// every other type.
std::size_t FixedElementSize(ULONG type) {
  // Each type with a nonzero size here must also be handled by FixedArray and SetFixedArray,
  // because CopyData and PropValueEquals only reach the array through them; for example, three
  // PT_MV_CLSID elements span 3 * sizeof(GUID) bytes.
  switch (type) {
    case PT_MV_I2:
      return sizeof(short);
    case PT_MV_LONG:
    case PT_MV_R4:
      return 4;
    case PT_MV_DOUBLE:
    case PT_MV_CURRENCY:
    case PT_MV_APPTIME:
    case PT_MV_I8:
    case PT_MV_SYSTIME:
      return 8;
    case PT_MV_CLSID:
      return sizeof(GUID);
    default:
      return 0;
  }
}

// The array of a multi-valued value of fixed-size elements. The count is
// the first member of every array form, so MVi.cValues reads it for all.
void* FixedArray(const SPropValue& value) {
  // Types other than the fixed-size multi-valued ones give null; callers check FixedElementSize
  // first.
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_MV_I2:
      return value.Value.MVi.lpi;
    case PT_MV_LONG:
      return value.Value.MVl.lpl;
    case PT_MV_R4:
      return value.Value.MVflt.lpflt;
    case PT_MV_DOUBLE:
      return value.Value.MVdbl.lpdbl;
    case PT_MV_CURRENCY:
      return value.Value.MVcur.lpcur;
    case PT_MV_APPTIME:
      return value.Value.MVat.lpat;
    case PT_MV_I8:
      return value.Value.MVli.lpli;
    case PT_MV_SYSTIME:
      return value.Value.MVft.lpft;
    case PT_MV_CLSID:
      return value.Value.MVguid.lpguid;
    default:
      return nullptr;
  }
}

// Dispatches on the tag already in `value`, so the tag must be set before the call; ownership of
// `array` passes to the value, and for other types nothing is stored.
void SetFixedArray(SPropValue* value, ULONG count, void* array) {
  switch (PROP_TYPE(value->ulPropTag)) {
    case PT_MV_I2:
      value->Value.MVi = {count, static_cast<short*>(array)};
      break;
    case PT_MV_LONG:
      value->Value.MVl = {count, static_cast<LONG*>(array)};
      break;
    case PT_MV_R4:
      value->Value.MVflt = {count, static_cast<float*>(array)};
      break;
    case PT_MV_DOUBLE:
      value->Value.MVdbl = {count, static_cast<double*>(array)};
      break;
    case PT_MV_CURRENCY:
      value->Value.MVcur = {count, static_cast<CURRENCY*>(array)};
      break;
    case PT_MV_APPTIME:
      value->Value.MVat = {count, static_cast<double*>(array)};
      break;
    case PT_MV_I8:
      value->Value.MVli = {count, static_cast<LARGE_INTEGER*>(array)};
      break;
    case PT_MV_SYSTIME:
      value->Value.MVft = {count, static_cast<FILETIME*>(array)};
      break;
    case PT_MV_CLSID:
      value->Value.MVguid = {count, static_cast<GUID*>(array)};
      break;
    default:
      break;
  }
}

// A heap copy of `bytes` bytes; null when memory runs out.
void* CopyBlock(const void* bytes, std::size_t size) {
  // Every caller passes a nonzero size, so a null result here means only that allocation failed.
  void* copy = std::malloc(size);
  if (copy != nullptr) std::memcpy(copy, bytes, size);
  return copy;
}

// Text copies with their terminator. A null text copies as null and counts
// as success (*ok stays true).
template <typename Char>
Char* CopyText(const Char* text, bool* ok) {
  // A null text returns before *ok is touched.
  if (text == nullptr) return nullptr;
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  // The terminator is copied too: "ab" has length 2 and copies 3 units.
  auto* copy = static_cast<Char*>(CopyBlock(text, (length + 1) * sizeof(Char)));
  if (copy == nullptr) *ok = false;
  return copy;
}

template <typename Char>
bool TextEquals(const Char* a, const Char* b) {
  // Two null texts are equal; a null and a non-null text are not.
  if (a == nullptr || b == nullptr) return a == b;
  // The terminator is tested only after the units matched, so both texts end at the same position.
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == 0) return true;
  }
}

template <typename Char>
std::uint64_t TextLength(const Char* text) {
  std::uint64_t length = 0;
  if (text != nullptr) {
    while (text[length] != 0) ++length;
  }
  return length;
}

template <typename Char>
void FreeTextArray(Char** texts, ULONG count) {
  // Elements may be null, which std::free accepts, so this also releases a partly filled array.
  if (texts == nullptr) return;
  for (ULONG i = 0; i < count; ++i) std::free(texts[i]);
  std::free(texts);
}

// Copies an array of `count` texts; the copy is (0, null) for an empty or
// missing array.
template <typename Char>
bool CopyTextArray(Char* const* texts, ULONG count, ULONG* outCount, Char*** out) {
  *outCount = 0;
  *out = nullptr;
  if (count == 0 || texts == nullptr) return true;
  // calloc leaves every slot null, so on a failure partway FreeTextArray frees only the entries
  // already copied.
  auto** copy = static_cast<Char**>(std::calloc(count, sizeof(Char*)));
  if (copy == nullptr) return false;
  bool ok = true;
  // The loop stops at the first failed copy because `ok` is part of its condition; null entries
  // copy as null and keep `ok` true.
  for (ULONG i = 0; i < count && ok; ++i) copy[i] = CopyText(texts[i], &ok);
  if (!ok) {
    FreeTextArray(copy, count);
    return false;
  }
  *outCount = count;
  *out = copy;
  return true;
}

template <typename Char>
bool TextArrayEquals(ULONG countA, Char* const* a, ULONG countB, Char* const* b) {
  // The counts must match and be nonzero with both arrays present; then each pair goes through
  // TextEquals.
  if (countA != countB || countA == 0 || a == nullptr || b == nullptr) return false;
  for (ULONG i = 0; i < countA; ++i) {
    if (!TextEquals(a[i], b[i])) return false;
  }
  return true;
}

// Overwrites each block's bytes in place and leaves pointers and sizes unchanged.
void WipeBinaryArray(const SBinary* blocks, ULONG count) {
  if (blocks == nullptr) return;
  for (ULONG i = 0; i < count; ++i) SecureWipe(blocks[i].lpb, blocks[i].cb);
}

void FreeBinaryArray(SBinary* blocks, ULONG count) {
  if (blocks == nullptr) return;
  // The blocks are wiped before they are freed, so their bytes are no longer in the released
  // memory.
  WipeBinaryArray(blocks, count);
  for (ULONG i = 0; i < count; ++i) std::free(blocks[i].lpb);
  std::free(blocks);
}

// The copy of `source`'s data into `copy` (whose tag is already set).
bool CopyData(const SPropValue& source, SPropValue* copy) {
  // `copy` arrives zeroed from PropValueCopy, so each early `return true` leaves the field as null
  // or (0, null).
  const ULONG type = PROP_TYPE(source.ulPropTag);
  bool ok = true;
  switch (type) {
    case PT_STRING8:
      copy->Value.lpszA = CopyText(source.Value.lpszA, &ok);
      return ok;
    case PT_UNICODE:
      copy->Value.lpszW = CopyText(source.Value.lpszW, &ok);
      return ok;
    case PT_CLSID:
      if (source.Value.lpguid == nullptr) return true;
      copy->Value.lpguid = static_cast<GUID*>(CopyBlock(source.Value.lpguid, sizeof(GUID)));
      return copy->Value.lpguid != nullptr;
    case PT_BINARY:
      // An empty or missing block copies as (0, null); cb is set only after the bytes have been
      // copied.
      if (source.Value.bin.cb == 0 || source.Value.bin.lpb == nullptr) return true;
      copy->Value.bin.lpb = static_cast<LPBYTE>(CopyBlock(source.Value.bin.lpb, source.Value.bin.cb));
      if (copy->Value.bin.lpb == nullptr) return false;
      copy->Value.bin.cb = source.Value.bin.cb;
      return true;
    case PT_MV_STRING8:
      return CopyTextArray(source.Value.MVszA.lppszA, source.Value.MVszA.cValues, &copy->Value.MVszA.cValues,
                           &copy->Value.MVszA.lppszA);
    case PT_MV_UNICODE:
      return CopyTextArray(source.Value.MVszW.lppszW, source.Value.MVszW.cValues, &copy->Value.MVszW.cValues,
                           &copy->Value.MVszW.lppszW);
    case PT_MV_BINARY: {
      const ULONG count = source.Value.MVbin.cValues;
      if (count == 0 || source.Value.MVbin.lpbin == nullptr) return true;
      // Entries start as (0, null); an empty source element is skipped, so it stays that way in
      // the copy.
      auto* blocks = static_cast<SBinary*>(std::calloc(count, sizeof(SBinary)));
      if (blocks == nullptr) return false;
      for (ULONG i = 0; i < count; ++i) {
        const SBinary& element = source.Value.MVbin.lpbin[i];
        if (element.cb == 0 || element.lpb == nullptr) continue;
        blocks[i].lpb = static_cast<LPBYTE>(CopyBlock(element.lpb, element.cb));
        if (blocks[i].lpb == nullptr) {
          FreeBinaryArray(blocks, count);
          return false;
        }
        blocks[i].cb = element.cb;
      }
      copy->Value.MVbin = {count, blocks};
      return true;
    }
    default:
      break;
  }
  // Example: PT_MV_LONG with 3 values copies 3 * 4 = 12 bytes as a single block.
  if (const std::size_t size = FixedElementSize(type); size != 0) {
    const ULONG count = source.Value.MVi.cValues;
    const void* array = FixedArray(source);
    if (count == 0 || array == nullptr) return true;
    void* arrayCopy = CopyBlock(array, count * size);
    if (arrayCopy == nullptr) return false;
    SetFixedArray(copy, count, arrayCopy);
    return true;
  }
  // Types without heap data are copied by value through the union, and unknown types are copied
  // the same way.
  copy->Value = source.Value;
  return true;
}

}  // namespace

// Frees the data owned for the tag's type and then zeroes the whole value, so a second call finds
// nothing to free; types without heap data need only the reset.
void PropValueFree(SPropValue* value) {
  if (value == nullptr) return;
  const ULONG type = PROP_TYPE(value->ulPropTag);
  switch (type) {
    case PT_STRING8:
      std::free(value->Value.lpszA);
      break;
    case PT_UNICODE:
      std::free(value->Value.lpszW);
      break;
    case PT_CLSID:
      std::free(value->Value.lpguid);
      break;
    case PT_BINARY:
      // Binary values carry the device's keys: wiped before they go.
      SecureWipe(value->Value.bin.lpb, value->Value.bin.cb);
      std::free(value->Value.bin.lpb);
      break;
    case PT_MV_STRING8:
      FreeTextArray(value->Value.MVszA.lppszA, value->Value.MVszA.cValues);
      break;
    case PT_MV_UNICODE:
      FreeTextArray(value->Value.MVszW.lppszW, value->Value.MVszW.cValues);
      break;
    case PT_MV_BINARY:
      FreeBinaryArray(value->Value.MVbin.lpbin, value->Value.MVbin.cValues);
      break;
    default:
      // A fixed-size array is one block, so a single free releases it.
      if (FixedElementSize(type) != 0) std::free(FixedArray(*value));
      break;
  }
  *value = SPropValue{};
}

// Clears binary bytes in place without freeing them; pointers, counts and all other types are left
// as they are.
void PropValueWipe(const SPropValue& value) {
  const ULONG type = PROP_TYPE(value.ulPropTag);
  if (type == PT_BINARY) SecureWipe(value.Value.bin.lpb, value.Value.bin.cb);
  if (type == PT_MV_BINARY) WipeBinaryArray(value.Value.MVbin.lpbin, value.Value.MVbin.cValues);
}

bool PropValueCopy(SPropValue* destination, const SPropValue& source) {
  if (destination == nullptr) return false;
  SPropValue copy{};
  // The tag is set first because CopyData and SetFixedArray dispatch on the copy's tag.
  copy.ulPropTag = source.ulPropTag;
  // The data is copied in full before the destination is freed, so a failure leaves the
  // destination untouched and copying a value onto itself works.
  if (!CopyData(source, &copy)) return false;
  PropValueFree(destination);
  *destination = copy;
  return true;
}

bool PropValueEquals(const SPropValue& a, const SPropValue& b) {
  if (a.ulPropTag != b.ulPropTag) return false;
  const ULONG type = PROP_TYPE(a.ulPropTag);
  switch (type) {
    case PT_I2:
      return a.Value.i == b.Value.i;
    case PT_BOOLEAN:
      return a.Value.b == b.Value.b;
    case PT_LONG:
      return a.Value.l == b.Value.l;
    case PT_R4:
      // Floats compare with ==, so a NaN is unequal even to itself, and 0.0 equals -0.0.
      return a.Value.flt == b.Value.flt;
    case PT_DOUBLE:
      return a.Value.dbl == b.Value.dbl;
    case PT_APPTIME:
      return a.Value.at == b.Value.at;
    case PT_CURRENCY:
    case PT_I8:
    case PT_SYSTIME:
      // These three 8-byte types are compared through the union's 64-bit integer view.
      return a.Value.li.QuadPart == b.Value.li.QuadPart;
    case PT_STRING8:
      return TextEquals(a.Value.lpszA, b.Value.lpszA);
    case PT_UNICODE:
      return TextEquals(a.Value.lpszW, b.Value.lpszW);
    case PT_CLSID:
      if (a.Value.lpguid == nullptr || b.Value.lpguid == nullptr) return a.Value.lpguid == b.Value.lpguid;
      return std::memcmp(a.Value.lpguid, b.Value.lpguid, sizeof(GUID)) == 0;
    case PT_BINARY:
      if (a.Value.bin.cb != b.Value.bin.cb) return false;
      // Two empty blocks are equal whether or not either points anywhere.
      if (a.Value.bin.cb == 0) return true;
      // With a nonzero size, a missing block equals only another missing block.
      if (a.Value.bin.lpb == nullptr || b.Value.bin.lpb == nullptr) return a.Value.bin.lpb == b.Value.bin.lpb;
      return std::memcmp(a.Value.bin.lpb, b.Value.bin.lpb, a.Value.bin.cb) == 0;
    case PT_MV_STRING8:
      return TextArrayEquals(a.Value.MVszA.cValues, a.Value.MVszA.lppszA, b.Value.MVszA.cValues,
                             b.Value.MVszA.lppszA);
    case PT_MV_UNICODE:
      return TextArrayEquals(a.Value.MVszW.cValues, a.Value.MVszW.lppszW, b.Value.MVszW.cValues,
                             b.Value.MVszW.lppszW);
    case PT_MV_BINARY: {
      const ULONG count = a.Value.MVbin.cValues;
      if (count != b.Value.MVbin.cValues || count == 0 || a.Value.MVbin.lpbin == nullptr ||
          b.Value.MVbin.lpbin == nullptr) {
        return false;
      }
      for (ULONG i = 0; i < count; ++i) {
        const SBinary& x = a.Value.MVbin.lpbin[i];
        const SBinary& y = b.Value.MVbin.lpbin[i];
        if (x.cb != y.cb) return false;
        // As for a single block: empty blocks are equal, null or not.
        if (x.cb == 0) continue;
        if (x.lpb == nullptr || y.lpb == nullptr) {
          if (x.lpb != y.lpb) return false;
          continue;
        }
        if (std::memcmp(x.lpb, y.lpb, x.cb) != 0) return false;
      }
      return true;
    }
    default:
      break;
  }
  // Arrays compare byte by byte, so unlike the scalar float cases, 0.0 and -0.0 differ and
  // identical NaN bits match; two empty arrays are equal whatever their pointers.
  if (const std::size_t size = FixedElementSize(type); size != 0) {
    const ULONG count = a.Value.MVi.cValues;
    if (count != b.Value.MVi.cValues) return false;
    if (count == 0) return true;
    const void* x = FixedArray(a);
    const void* y = FixedArray(b);
    if (x == nullptr || y == nullptr) return x == y;
    return std::memcmp(x, y, count * size) == 0;
  }
  // Types not handled above are never equal, not even to themselves.
  return false;
}

// Counts data bytes only, without string terminators: "abc" gives 3 and L"abc" gives 3 *
// sizeof(wchar_t). Missing pointers count as 0, even when a count or cb is nonzero.
std::uint64_t PropValueDataSize(const SPropValue& value) {
  const ULONG type = PROP_TYPE(value.ulPropTag);
  switch (type) {
    case PT_I2:
    case PT_BOOLEAN:
      return 2;
    case PT_LONG:
    case PT_R4:
      return 4;
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_I8:
    case PT_SYSTIME:
      return 8;
    case PT_STRING8:
      return TextLength(value.Value.lpszA);
    case PT_UNICODE:
      return TextLength(value.Value.lpszW) * sizeof(wchar_t);
    case PT_CLSID:
      return value.Value.lpguid != nullptr ? sizeof(GUID) : 0;
    case PT_BINARY:
      return value.Value.bin.lpb != nullptr ? value.Value.bin.cb : 0;
    case PT_MV_STRING8: {
      std::uint64_t size = 0;
      if (value.Value.MVszA.lppszA == nullptr) return 0;
      for (ULONG i = 0; i < value.Value.MVszA.cValues; ++i) size += TextLength(value.Value.MVszA.lppszA[i]);
      return size;
    }
    case PT_MV_UNICODE: {
      std::uint64_t size = 0;
      if (value.Value.MVszW.lppszW == nullptr) return 0;
      for (ULONG i = 0; i < value.Value.MVszW.cValues; ++i) {
        size += TextLength(value.Value.MVszW.lppszW[i]) * sizeof(wchar_t);
      }
      return size;
    }
    case PT_MV_BINARY: {
      std::uint64_t size = 0;
      if (value.Value.MVbin.lpbin == nullptr) return 0;
      for (ULONG i = 0; i < value.Value.MVbin.cValues; ++i) {
        const SBinary& block = value.Value.MVbin.lpbin[i];
        if (block.lpb != nullptr) size += block.cb;
      }
      return size;
    }
    default:
      break;
  }
  const std::size_t size = FixedElementSize(type);
  if (size == 0 || FixedArray(value) == nullptr) return 0;
  // The count is widened to 64 bits before the multiply; for example, 3 PT_MV_SYSTIME values give
  // 24.
  return static_cast<std::uint64_t>(value.Value.MVi.cValues) * size;
}

// Reads exactly `size` bytes into a new buffer and stores it as a string, Unicode or binary value
// under `tag`; every other type is rejected.
bool ReadPropertyStream(SPropValue* value, ULONG tag, IStream* stream, std::uint64_t size) {
  // Read takes a ULONG count, and the string cases add room for a terminator, so the size must
  // stay below the ULONG maximum.
  if (value == nullptr || stream == nullptr || size >= 0xFFFFFFFFu) return false;
  const ULONG type = PROP_TYPE(tag);
  std::size_t room = 0;
  switch (type) {
    case PT_STRING8:
      // The extra byte is already zero from calloc and terminates the text.
      room = size + 1;
      break;
    case PT_UNICODE:
      // Room for a partial last unit and a whole terminator.
      room = (size / sizeof(wchar_t) + 2) * sizeof(wchar_t);
      break;
    case PT_BINARY:
      room = size;
      break;
    default:
      return false;
  }
  // At least one byte is allocated, so a zero-size read still yields a non-null buffer: an empty
  // string, or binary (0, buffer).
  void* buffer = std::calloc(room == 0 ? 1 : room, 1);
  if (buffer == nullptr) return false;
  ULONG read = 0;
  const HRESULT hr = stream->Read(buffer, static_cast<ULONG>(size), &read);
  // A short read counts as failure; the buffer may already hold part of the data, so it is wiped
  // before it is freed, and `value` is left unchanged.
  if (FAILED(hr) || read != size) {
    SecureWipe(buffer, room);
    std::free(buffer);
    return false;
  }
  if (type == PT_UNICODE) {
    // A partial last unit is dropped, so the text always ends in a whole 0.
    const std::size_t whole = size - size % sizeof(wchar_t);
    std::memset(static_cast<char*>(buffer) + whole, 0, room - whole);
  }
  // The old value is released only after a successful read, so a failed read keeps it intact.
  PropValueFree(value);
  value->ulPropTag = tag;
  if (type == PT_STRING8) {
    value->Value.lpszA = static_cast<char*>(buffer);
  } else if (type == PT_UNICODE) {
    value->Value.lpszW = static_cast<wchar_t*>(buffer);
  } else {
    value->Value.bin = {static_cast<ULONG>(size), static_cast<LPBYTE>(buffer)};
  }
  return true;
}
