/*
 * Implements the SAFEARRAY calls over one calloc block per array: a slot for the element type, the
 * header with its bounds, then the elements. Bounds are stored in reverse of the order given to
 * SafeArrayCreate, and Locate, GetLBound and GetUBound undo that reversal when they read them.
 * BSTR and VARIANT elements are duplicated on copy, get and put, and released on destroy, where
 * all element bytes are also wiped. A lock count guards destruction, so every AccessData needs its
 * UnaccessData before SafeArrayDestroy frees the block.
 */
#include "platform/com/safearray.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Every array we create is preceded by its element type, as on the home
// platform (FADF_HAVEVARTYPE), and followed by its elements, in one
// allocation: [VARTYPE, padded to kTypeSlot][SAFEARRAY, padded to
// kTypeSlot][elements]. A binary value of a recordset is such an array, so
// one allocation less per array counts.
constexpr std::size_t kTypeSlot = 16;

// Any other type gives 0, which SafeArrayCreate treats as a refusal and answers with null.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

// Valid only for arrays made by SafeArrayCreate, whose header starts kTypeSlot bytes into the
// block, after the stored VARTYPE.
unsigned char* BlockOf(SAFEARRAY* array) {
  return reinterpret_cast<unsigned char*>(array) - kTypeSlot;
}

VARTYPE TypeOf(SAFEARRAY* array) {
  VARTYPE vt;
  std::memcpy(&vt, BlockOf(array), sizeof vt);
  return vt;
}

// A dimension with zero elements makes the product 0, so the element loops in ReleaseElements and
// SafeArrayCopy do nothing for an empty array.
std::size_t ElementCount(const SAFEARRAY* array) {
  std::size_t count = 1;
  for (WORD d = 0; d < array->cDims; ++d) count *= array->rgsabound[d].cElements;
  return count;
}

unsigned char* ElementAt(SAFEARRAY* array, std::size_t index) {
  return static_cast<unsigned char*>(array->pvData) + index * array->cbElements;
}

// Frees what the elements own and wipes the elements themselves, which may
// be key bytes; the array is freed next.
void ReleaseElements(SAFEARRAY* array) {
  const VARTYPE vt = TypeOf(array);
  const std::size_t count = ElementCount(array);
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char* element = ElementAt(array, i);
    if (vt == VT_BSTR) {
      BSTR text;
      std::memcpy(&text, element, sizeof text);
      SysFreeString(text);
    } else if (vt == VT_VARIANT) {
      VariantClear(reinterpret_cast<VARIANT*>(element));
    }
  }
  // The wipe runs after the loop, so it also clears the stale string pointers; explicit_bzero is
  // not removed as a dead store, though the block is freed next.
  explicit_bzero(array->pvData, count * array->cbElements);
}

// The element's position, or DISP_E_BADINDEX.
HRESULT Locate(SAFEARRAY* array, const LONG* indices, std::size_t* position) {
  std::size_t offset = 0;
  std::size_t stride = 1;
  for (WORD d = 0; d < array->cDims; ++d) {
    const SAFEARRAYBOUND& bound = array->rgsabound[array->cDims - 1 - d];
    // The index is widened before the lower bound is subtracted, so no LONG pair can overflow. The
    // valid range is lLbound up to lLbound + cElements - 1.
    const LONGLONG index = LONGLONG{indices[d]} - bound.lLbound;
    if (index < 0 || index >= LONGLONG{bound.cElements}) return DISP_E_BADINDEX;
    // The first index varies fastest. Example: bounds {2, 3} with lower bounds 0 and indices {1,
    // 2} give 1 * 1 + 2 * 2 = 5.
    offset += static_cast<std::size_t>(index) * stride;
    stride *= bound.cElements;
  }
  *position = offset;
  return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
  const ULONG size = ElementSize(vt);
  // Unknown element types, zero dimensions, more dimensions than cDims (a WORD) can count, or
  // missing bounds all return null rather than an error code.
  if (size == 0 || dims == 0 || dims > 0xFFFF || bounds == nullptr) return nullptr;
  std::size_t count = 1;
  for (UINT d = 0; d < dims; ++d) {
    const ULONG elements = bounds[d].cElements;
    // Tests before multiplying that count * elements * size still fits in size_t; a dimension of
    // zero elements skips the test and leaves count at 0.
    if (elements != 0 && count > std::numeric_limits<std::size_t>::max() / size / elements) {
      return nullptr;
    }
    count *= elements;
  }
  // One SAFEARRAYBOUND is inside SAFEARRAY, so only dims - 1 are added. Rounding up to a multiple
  // of kTypeSlot aligns the elements, e.g. a 40-byte header becomes (40 + 15) / 16 * 16 = 48.
  std::size_t header = kTypeSlot + sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
  header = (header + kTypeSlot - 1) / kTypeSlot * kTypeSlot;
  if (count > (std::numeric_limits<std::size_t>::max() - header) / size) return nullptr;
  // calloc zeroes the block, so cLocks starts at 0, and BSTR and VARIANT elements start as null
  // pointers and VT_EMPTY.
  auto* block = static_cast<unsigned char*>(std::calloc(1, header + count * size));
  if (block == nullptr) return nullptr;
  void* data = block + header;
  std::memcpy(block, &vt, sizeof vt);
  auto* array = reinterpret_cast<SAFEARRAY*>(block + kTypeSlot);
  array->cDims = static_cast<WORD>(dims);
  array->fFeatures = FADF_HAVEVARTYPE;
  if (vt == VT_BSTR) array->fFeatures |= FADF_BSTR;
  if (vt == VT_VARIANT) array->fFeatures |= FADF_VARIANT;
  array->cbElements = size;
  array->pvData = data;
  // Stored reversed: with bounds {A, B}, rgsabound[1] holds A and rgsabound[0] holds B.
  for (UINT d = 0; d < dims; ++d) array->rgsabound[dims - 1 - d] = bounds[d];
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  const SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  // A locked array is neither released nor freed.
  if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  ReleaseElements(array);
  std::free(BlockOf(array));
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
  if (copy == nullptr) return E_INVALIDARG;
  *copy = nullptr;
  if (array == nullptr) return S_OK;
  const VARTYPE vt = TypeOf(array);
  std::vector<SAFEARRAYBOUND> bounds(array->cDims);
  // Bounds are reversed back into creation order, so SafeArrayCreate stores them for the copy
  // exactly as they are in the source.
  for (WORD d = 0; d < array->cDims; ++d) bounds[d] = array->rgsabound[array->cDims - 1 - d];
  SAFEARRAY* result = SafeArrayCreate(vt, array->cDims, bounds.data());
  if (result == nullptr) return E_OUTOFMEMORY;
  const std::size_t count = ElementCount(array);
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* from = ElementAt(array, i);
    unsigned char* to = ElementAt(result, i);
    HRESULT hr = S_OK;
    if (vt == VT_BSTR) {
      BSTR text;
      std::memcpy(&text, from, sizeof text);
      // A null BSTR stays null; only a failed duplicate of a non-null string is out of memory.
      BSTR duplicate = text == nullptr ? nullptr : SysAllocStringLen(text, SysStringLen(text));
      if (text != nullptr && duplicate == nullptr) hr = E_OUTOFMEMORY;
      std::memcpy(to, &duplicate, sizeof duplicate);
    } else if (vt == VT_VARIANT) {
      hr = VariantCopy(reinterpret_cast<VARIANT*>(to), reinterpret_cast<const VARIANT*>(from));
    } else {
      std::memcpy(to, from, array->cbElements);
    }
    // The null written on failure keeps every slot valid, so destroying the partial copy frees
    // only what was made, and *copy stays null.
    if (FAILED(hr)) {
      SafeArrayDestroy(result);
      return hr;
    }
  }
  *copy = result;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array == nullptr ? 0 : array->cDims; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array == nullptr ? 0 : array->cbElements; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (array == nullptr || vt == nullptr) return E_INVALIDARG;
  *vt = TypeOf(array);
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  // dim counts from 1 in the order given to SafeArrayCreate; dim 1 reads rgsabound[cDims - 1].
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  *bound = array->rgsabound[array->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
  *bound = static_cast<LONG>(LONGLONG{b.lLbound} + LONGLONG{b.cElements} - 1);
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value) {
  if (array == nullptr || indices == nullptr || value == nullptr) return E_INVALIDARG;
  std::size_t position = 0;
  const HRESULT located = Locate(array, indices, &position);
  if (FAILED(located)) return located;
  const unsigned char* element = ElementAt(array, position);
  // BSTR and VARIANT elements are returned as new copies that the caller must free; other types
  // are copied byte for byte, so value must hold cbElements bytes.
  switch (TypeOf(array)) {
    case VT_BSTR: {
      BSTR text;
      std::memcpy(&text, element, sizeof text);
      BSTR duplicate = text == nullptr ? nullptr : SysAllocStringLen(text, SysStringLen(text));
      if (text != nullptr && duplicate == nullptr) return E_OUTOFMEMORY;
      std::memcpy(value, &duplicate, sizeof duplicate);
      return S_OK;
    }
    case VT_VARIANT:
      return VariantCopy(static_cast<VARIANT*>(value), reinterpret_cast<const VARIANT*>(element));
    default:
      std::memcpy(value, element, array->cbElements);
      return S_OK;
  }
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, const void* value) {
  if (array == nullptr || indices == nullptr) return E_INVALIDARG;
  std::size_t position = 0;
  const HRESULT located = Locate(array, indices, &position);
  if (FAILED(located)) return located;
  unsigned char* element = ElementAt(array, position);
  switch (TypeOf(array)) {
    // For a BSTR array, value is the string itself, not a pointer to a BSTR. The new copy is made
    // before the old string is freed, so a failed allocation leaves the element unchanged.
    case VT_BSTR: {
      const auto text = static_cast<const OLECHAR*>(value);
      BSTR duplicate = nullptr;
      if (text != nullptr) {
        duplicate = SysAllocStringLen(text, SysStringLen(const_cast<BSTR>(text)));
        if (duplicate == nullptr) return E_OUTOFMEMORY;
      }
      BSTR old;
      std::memcpy(&old, element, sizeof old);
      SysFreeString(old);
      std::memcpy(element, &duplicate, sizeof duplicate);
      return S_OK;
    }
    case VT_VARIANT:
      if (value == nullptr) return E_INVALIDARG;
      return VariantCopy(reinterpret_cast<VARIANT*>(element), static_cast<const VARIANT*>(value));
    default:
      if (value == nullptr) return E_INVALIDARG;
      std::memcpy(element, value, array->cbElements);
      return S_OK;
  }
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  // At ULONG's maximum the lock fails instead of wrapping to 0, which would let SafeArrayDestroy
  // free a locked array.
  if (array->cLocks == std::numeric_limits<ULONG>::max()) return E_UNEXPECTED;
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  // Unlocking an unlocked array fails rather than wrapping the count.
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  // AccessData holds a lock until SafeArrayUnaccessData; until then SafeArrayDestroy returns
  // DISP_E_ARRAYISLOCKED.
  const HRESULT hr = SafeArrayLock(array);
  if (FAILED(hr)) return hr;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }
