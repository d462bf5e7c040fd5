/*
 * Tests the SAFEARRAY functions against the layout and error rules set out in safearray.h. A
 * fixture builds a GetRows-shaped 2-D array of VARIANTs, and each fixture test reads it, copies it
 * or probes it with bad indices. Standalone tests cover byte and BSTR vectors, lock counting,
 * refusal of arrays that cannot be built, and the wiping of element memory. The wipe test relies
 * on FreedBytes, which hooks the sanitizer runtime's free so it can copy a watched byte range out
 * of a block as that block is freed; without such a runtime that test is skipped.
 */
#include "platform/com/safearray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>

// The sanitizer runtimes' allocator interface; absent without one.
extern "C" {
// Declared weak so the test links without a sanitizer; the function addresses are then null, which
// Available checks before calling anything.
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*)) __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void* block) __attribute__((weak));
}

namespace {

// What a watched range of heap bytes held at the moment the block around it
// was freed, seen through the sanitizer runtime's free hook.
class FreedBytes {
 public:
  // Watch clamps its size to this, because the free hook copies into the fixed bytes_ buffer.
  static constexpr std::size_t kMaxBytes = 256;

  // Installs the hook once; false when there is no runtime to install it in.
  static bool Available() {
    // A function-local static, so the hooks are installed at most once per process however many
    // tests ask; it is true only if both weak symbols resolved and the install returned nonzero.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_get_allocated_size != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    return installed;
  }

  // Watches `size` bytes (at most kMaxBytes) from `bytes` until their block is freed.
  static void Watch(const void* bytes, std::size_t size) {
    // seen_ is reset first so a snapshot from an earlier watch cannot satisfy a later test;
    // watched_ is stored last, and the hook ignores every free while it is zero.
    seen_ = false;
    size_ = size < kMaxBytes ? size : kMaxBytes;
    watched_ = reinterpret_cast<std::uintptr_t>(bytes);
  }
  // Whether the block was freed since Watch, and then what the range held.
  static bool Seen() { return seen_; }
  static const unsigned char* Bytes() { return bytes_; }

 private:
  static void OnMalloc(const volatile void*, std::size_t) {}
  // Runs on every free in the process, so it copies into a static buffer and never allocates. It
  // returns early unless the watched range lies wholly inside the block being freed, judged from
  // the block's start and its allocated size: a 72-byte range starting at a 72-byte block's start
  // passes.
  static void OnFree(const volatile void* block) {
    const std::uintptr_t watched = watched_.load();
    const std::size_t size = size_.load();
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    if (watched == 0 || block == nullptr || watched < begin ||
        watched + size > begin + __sanitizer_get_allocated_size(block)) {
      return;
    }
    // watched_ is cleared after the copy so later frees of memory reused at that address cannot
    // overwrite the snapshot; seen_ is set last, once bytes_ holds the range.
    std::memcpy(bytes_, reinterpret_cast<const void*>(watched), size);
    watched_ = 0;
    seen_ = true;
  }

  // Atomic because the hook may run on whichever thread frees; bytes_ is plain and is read only
  // after Seen reports true.
  static inline std::atomic<std::uintptr_t> watched_{0};
  static inline std::atomic<std::size_t> size_{0};
  static inline unsigned char bytes_[kMaxBytes] = {};
  static inline std::atomic<bool> seen_{false};
};

// A GetRows-shaped array: dimension 1 the fields, dimension 2 the rows.
class RowsArray : public ::testing::Test {
 protected:
  static constexpr LONG kFields = 3;
  static constexpr LONG kRows = 2;

  void SetUp() override {
    // The bounds are passed dimension 1 first (fields, then rows), although the array stores them
    // reversed, as ReportsBoundsByDimension checks.
    const SAFEARRAYBOUND bounds[2] = {{kFields, 0}, {kRows, 0}};
    rows_ = SafeArrayCreate(VT_VARIANT, 2, bounds);
    ASSERT_NE(rows_, nullptr);
    for (LONG row = 0; row < kRows; ++row) {
      for (LONG field = 0; field < kFields; ++field) {
        const LONG at[2] = {field, row};
        // Fields 0 and 1 hold row * 10 + field as a number (row 1, field 1 gives 11) and field 2
        // holds a BSTR; each cell is a temporary that Put copies, so destroying it leaves the
        // array's copy intact.
        _variant_t cell(field == 2 ? _variant_t(L"text") : _variant_t(row * 10 + field));
        ASSERT_EQ(SafeArrayPutElement(rows_, at, &cell), S_OK);
      }
    }
  }
  // Fails with DISP_E_ARRAYISLOCKED if a test left an AccessData unbalanced.
  void TearDown() override { EXPECT_EQ(SafeArrayDestroy(rows_), S_OK); }

  SAFEARRAY* rows_ = nullptr;
};

TEST_F(RowsArray, ReportsBoundsByDimension) {
  EXPECT_EQ(SafeArrayGetDim(rows_), 2u);
  LONG bound = -1;
  ASSERT_EQ(SafeArrayGetUBound(rows_, 1, &bound), S_OK);
  EXPECT_EQ(bound, kFields - 1);
  ASSERT_EQ(SafeArrayGetUBound(rows_, 2, &bound), S_OK);
  EXPECT_EQ(bound, kRows - 1);
  ASSERT_EQ(SafeArrayGetLBound(rows_, 2, &bound), S_OK);
  EXPECT_EQ(bound, 0);
  // Dimensions count from 1, so 0 and 3 both fall outside a 2-D array.
  EXPECT_EQ(SafeArrayGetUBound(rows_, 0, &bound), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(rows_, 3, &bound), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(nullptr, 1, &bound), E_INVALIDARG);
  // The bounds are stored with the last dimension first.
  EXPECT_EQ(rows_->rgsabound[0].cElements, static_cast<ULONG>(kRows));
  EXPECT_EQ(rows_->rgsabound[1].cElements, static_cast<ULONG>(kFields));
  VARTYPE vt = 0;
  ASSERT_EQ(SafeArrayGetVartype(rows_, &vt), S_OK);
  EXPECT_EQ(vt, VT_VARIANT);
}

TEST_F(RowsArray, ReadsCellsByFieldThenRow) {
  const LONG at[2] = {1, 1};
  // The destination starts out holding a BSTR, so the test shows that Get clears what it held
  // before copying the cell in.
  _variant_t cell(L"overwritten");
  ASSERT_EQ(SafeArrayGetElement(rows_, at, &cell), S_OK);
  EXPECT_EQ(cell.vt, VT_I4);
  EXPECT_EQ(cell.lVal, 11);

  const LONG text[2] = {2, 0};
  ASSERT_EQ(SafeArrayGetElement(rows_, text, &cell), S_OK);
  ASSERT_EQ(cell.vt, VT_BSTR);
  EXPECT_STREQ(cell.bstrVal, L"text");

  // The first index varies fastest in memory.
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(rows_, &data), S_OK);
  const VARIANT* cells = static_cast<const VARIANT*>(data);
  // Index (field 1, row 1) lies at 1 + 1 * 3 = 4 in memory, the cell Get returned as 11; (0, 1)
  // lies at 3.
  EXPECT_EQ(cells[1 + 1 * kFields].lVal, 11);
  EXPECT_EQ(cells[0 + 1 * kFields].lVal, 10);
  // Balances the AccessData above; without it TearDown's destroy would fail as locked.
  ASSERT_EQ(SafeArrayUnaccessData(rows_), S_OK);
}

TEST_F(RowsArray, RejectsIndicesOutsideEitherDimension) {
  // One index just past each end of each dimension: field 3 and -1, row 2 and -1.
  const LONG outside[][2] = {{kFields, 0}, {-1, 0}, {0, kRows}, {0, -1}};
  for (const auto& at : outside) {
    SCOPED_TRACE(testing::Message() << at[0] << "," << at[1]);
    _variant_t cell;
    EXPECT_EQ(SafeArrayGetElement(rows_, at, &cell), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPutElement(rows_, at, &cell), DISP_E_BADINDEX);
  }
}

TEST_F(RowsArray, CopiesDeeply) {
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(rows_, &copy), S_OK);
  const LONG at[2] = {2, 1};
  _variant_t replaced(L"replaced");
  // Changing the source after the copy shows that the copy holds its own BSTR rather than sharing
  // the source's.
  ASSERT_EQ(SafeArrayPutElement(rows_, at, &replaced), S_OK);
  _variant_t cell;
  ASSERT_EQ(SafeArrayGetElement(copy, at, &cell), S_OK);
  EXPECT_STREQ(cell.bstrVal, L"text");
  LONG bound = 0;
  ASSERT_EQ(SafeArrayGetUBound(copy, 1, &bound), S_OK);
  EXPECT_EQ(bound, kFields - 1);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
}

TEST(SafeArray, ByteVectorWithALowerBound) {
  // Lower bound 1 with 4 elements makes the valid indices 1 to 4, so index 4 reads data[3],
  // written as 0xA3 below.
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 1, 4);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(SafeArrayGetElemsize(bytes), 1u);
  BYTE* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(bytes, reinterpret_cast<void**>(&data)), S_OK);
  for (int i = 0; i < 4; ++i) data[i] = static_cast<BYTE>(0xA0 + i);
  // AccessData still holds a lock, so destroy refuses and the array stays usable for the rest of
  // the test.
  EXPECT_EQ(SafeArrayDestroy(bytes), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(bytes), S_OK);
  // The lock count is already zero after the first unlock.
  EXPECT_EQ(SafeArrayUnaccessData(bytes), E_UNEXPECTED);

  LONG index = 4;
  BYTE value = 0;
  ASSERT_EQ(SafeArrayGetElement(bytes, &index, &value), S_OK);
  EXPECT_EQ(value, 0xA3);
  index = 0;
  EXPECT_EQ(SafeArrayGetElement(bytes, &index, &value), DISP_E_BADINDEX);
  index = 5;
  EXPECT_EQ(SafeArrayGetElement(bytes, &index, &value), DISP_E_BADINDEX);
  LONG lower = 0, upper = 0;
  ASSERT_EQ(SafeArrayGetLBound(bytes, 1, &lower), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(bytes, 1, &upper), S_OK);
  EXPECT_EQ(lower, 1);
  EXPECT_EQ(upper, 4);
  EXPECT_EQ(SafeArrayDestroy(bytes), S_OK);
}

TEST(SafeArray, EmptyVectorHasAnUpperBoundBelowItsLowerBound) {
  // With 0 elements and lower bound 0 the upper bound is 0 + 0 - 1 = -1, so no index is valid.
  SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
  ASSERT_NE(empty, nullptr);
  LONG upper = 0;
  ASSERT_EQ(SafeArrayGetUBound(empty, 1, &upper), S_OK);
  EXPECT_EQ(upper, -1);
  const LONG index = 0;
  BYTE value = 0;
  EXPECT_EQ(SafeArrayGetElement(empty, &index, &value), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
}

TEST(SafeArray, TextElementsAreOwnedByTheArray) {
  SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, 2);
  ASSERT_NE(texts, nullptr);
  BSTR original = SysAllocString(L"first");
  const LONG index = 0;
  // Put copies the BSTR, so the caller still frees its own; the next Put releases the stored copy
  // of "first" and stores a copy of the temporary "second", which is gone by the time Get reads
  // it.
  ASSERT_EQ(SafeArrayPutElement(texts, &index, original), S_OK);
  SysFreeString(original);
  ASSERT_EQ(SafeArrayPutElement(texts, &index, _bstr_t(L"second").GetBSTR()), S_OK);
  BSTR read = nullptr;
  ASSERT_EQ(SafeArrayGetElement(texts, &index, &read), S_OK);
  EXPECT_STREQ(read, L"second");
  SysFreeString(read);
  const LONG unset = 1;
  ASSERT_EQ(SafeArrayGetElement(texts, &unset, &read), S_OK);
  // A slot never written reads back as a null BSTR.
  EXPECT_EQ(read, nullptr);
  EXPECT_EQ(SafeArrayDestroy(texts), S_OK);
}

// Binary values, encryption keys among them, travel in byte arrays: as
// SysFreeString does for text, an array's elements are wiped before its
// memory goes back, whichever way the array ends.
TEST(SafeArray, ElementsAreWipedBeforeTheMemoryIsFreed) {
  if (!FreedBytes::Available()) GTEST_SKIP() << "needs a sanitizer runtime's free hook";
  // Below FreedBytes::kMaxBytes, so the whole key is watched.
  constexpr ULONG kKeySize = 72;
  const struct {
    const char* what;
    // Each case releases the array in its own way; every one of them must end with wiped element
    // memory.
    std::function<void(SAFEARRAY*)> release;
  } cases[] = {
      {"destroyed", [](SAFEARRAY* array) { EXPECT_EQ(SafeArrayDestroy(array), S_OK); }},
      {"held by a variant that is cleared",
       [](SAFEARRAY* array) {
         VARIANT value;
         VariantInit(&value);
         // A variant holding an array by value owns it, so VariantClear destroys the array.
         value.vt = VT_ARRAY | VT_UI1;
         value.parray = array;
         EXPECT_EQ(VariantClear(&value), S_OK);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SAFEARRAY* key = SafeArrayCreateVector(VT_UI1, 0, kKeySize);
    ASSERT_NE(key, nullptr);
    // A nonzero fill, so zeros seen at free time can only come from a wipe.
    std::memset(key->pvData, 0x5A, kKeySize);
    // Watches the element storage rather than the SAFEARRAY header, since the elements are what
    // must be wiped.
    FreedBytes::Watch(key->pvData, kKeySize);
    c.release(key);
    // Fails if release never freed the block holding the elements.
    ASSERT_TRUE(FreedBytes::Seen());
    for (ULONG i = 0; i < kKeySize; ++i) ASSERT_EQ(FreedBytes::Bytes()[i], 0) << "byte " << i;
  }
}

TEST(SafeArray, RefusesWhatItCannotBuild) {
  // Two dimensions of 2^32 - 1 elements each give about 2^64 elements before the element size is
  // even applied, more than a size_t holds, so creation must return null rather than build a
  // wrapped size.
  const SAFEARRAYBOUND huge[2] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, huge), nullptr);
  const SAFEARRAYBOUND one[1] = {{1, 0}};
  // VT_UNKNOWN and VT_EMPTY are not among the element types the header lists.
  EXPECT_EQ(SafeArrayCreate(VT_UNKNOWN, 1, one), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, one), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, one), nullptr);
  EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
  // A non-null sentinel, so the check below shows that Copy wrote null rather than leaving the
  // pointer untouched.
  SAFEARRAY* copy = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(SafeArrayCopy(nullptr, &copy), S_OK);
  EXPECT_EQ(copy, nullptr);
}

}  // namespace
