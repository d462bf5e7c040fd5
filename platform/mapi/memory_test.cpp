/*
 * Tests the allocator above and the helpers built on it. Each MAPIAllocateMore block must go with
 * its root; blocks must be aligned; missing arguments must be refused; threads may link to one
 * root concurrently; the failure hook must count successes and failures across both allocation
 * functions; and the row-set and address-list frees must walk their entries. Further tests pin the
 * 64-bit sizes of the layouts and require ScDupPropset to copy every value kind into a block that
 * a single MAPIFreeBuffer releases, refusing inconsistent counts first. Failure rules are global,
 * so every test that sets one clears it before it ends.
 */
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mapi/mapi.h"
#include "platform/mapi/mapi_test_hooks.h"
#include "platform/mapi/session_fixture_for_tests.h"

namespace {

// Leaks and double frees are AddressSanitizer's to find: each test frees
// through the library only.
TEST(MapiMemory, LinkedBuffersGoWithTheirRootAndEveryBlockIsAligned) {
  void* root = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(24, &root), S_OK);
  std::vector<void*> blocks{root};
  // Sizes run from 0 to 49, so the first block is zero-sized. For odd i, blocks.size() - 1 is
  // always a block made by MAPIAllocateMore (at i = 1 it is the block from i = 0), so linked
  // parents are exercised.
  for (int i = 0; i < 50; ++i) {
    void* more = nullptr;
    // Alternately on the root and on a linked block: both chain to the root.
    ASSERT_EQ(MAPIAllocateMore(static_cast<ULONG>(i), blocks[i % 2 == 0 ? 0 : blocks.size() - 1], &more), S_OK);
    std::memset(more, 0xAB, static_cast<std::size_t>(i));
    blocks.push_back(more);
  }
  for (void* block : blocks) {
    // kHeaderSize rounds the header up to a multiple of alignof(std::max_align_t), so the caller's
    // bytes keep malloc's alignment behind the header.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
  }
  // A linked block carries kLinkedMagic and is left alone; actually freeing it here would make the
  // root's later walk free it twice.
  EXPECT_EQ(MAPIFreeBuffer(blocks[7]), 0u);  // a linked block alone: nothing happens
  // Walks the root's linked list, freeing all 50 blocks whatever parent each was requested on.
  EXPECT_EQ(MAPIFreeBuffer(root), 0u);
  EXPECT_EQ(MAPIFreeBuffer(nullptr), 0u);
}

TEST(MapiMemory, RefusesMissingArguments) {
  // Preset to non-null to show that MAPIAllocateMore clears *lppBuffer before it checks lpObject.
  void* block = reinterpret_cast<void*>(1);
  EXPECT_EQ(MAPIAllocateBuffer(8, nullptr), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(MAPIAllocateMore(8, nullptr, &block), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(block, nullptr);
}

TEST(MapiMemory, ThreadsLinkToOneRootAtOnce) {
  void* root = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(8, &root), S_OK);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads push 500 blocks each with compare_exchange; a lost push would leave a block off
    // the list, and AddressSanitizer would report it as leaked.
    threads.emplace_back([root] {
      for (int i = 0; i < 500; ++i) {
        void* more = nullptr;
        EXPECT_EQ(MAPIAllocateMore(16, root, &more), S_OK);
        std::memset(more, 1, 16);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Freed only after every join, so that no push races the walk of the list.
  MAPIFreeBuffer(root);
}

TEST(MapiMemory, TheAllocationHookFailsTheChosenAllocations) {
  // Skip 1, fail 2: the first allocation succeeds, the next two fail whether they are Buffer or
  // More, and the fourth succeeds again.
  FailMapiAllocationsForTesting(1, 2);
  void* first = nullptr;
  void* second = nullptr;
  void* third = nullptr;
  void* fourth = nullptr;
  EXPECT_EQ(MAPIAllocateBuffer(8, &first), S_OK);
  EXPECT_EQ(MAPIAllocateMore(8, first, &second), MAPI_E_NOT_ENOUGH_MEMORY);
  // The out pointer is nulled before the allocation is attempted, so it stays null on failure.
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(MAPIAllocateBuffer(8, &third), MAPI_E_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(MAPIAllocateBuffer(8, &fourth), S_OK);
  MAPIFreeBuffer(first);
  MAPIFreeBuffer(fourth);
  ClearMapiFailuresForTesting();
}

// A row set and an address list as callers build them: the set or list in
// one buffer, each row's values in another, their data linked to those.
TEST(MapiMemory, RowSetsAndAddressListsAreFreedWhole) {
  void* block = nullptr;
  // On this platform this is 8 + 3 × 16 = 56 bytes (cRows padded to the 8-byte SRow alignment).
  ASSERT_EQ(MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(3)), &block), S_OK);
  auto* rows = static_cast<SRowSet*>(block);
  rows->cRows = 3;
  for (ULONG i = 0; i < 3; ++i) {
    void* values = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(sizeof(SPropValue), &values), S_OK);
    void* text = nullptr;
    // The text is linked to the row's values, not to the set, so freeing lpProps also frees it.
    ASSERT_EQ(MAPIAllocateMore(6, values, &text), S_OK);
    std::memcpy(text, "hello", 6);
    rows->aRow[i] = {0, 1, static_cast<SPropValue*>(values)};
    rows->aRow[i].lpProps[0].ulPropTag = PR_DISPLAY_NAME;
    rows->aRow[i].lpProps[0].Value.lpszA = static_cast<char*>(text);
  }
  FreeProws(rows);

  ASSERT_EQ(MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(2)), &block), S_OK);
  auto* list = static_cast<ADRLIST*>(block);
  list->cEntries = 2;
  // A null rgPropVals goes to MAPIFreeBuffer(nullptr), which returns at once.
  list->aEntries[0] = {0, 0, nullptr};
  void* values = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(2 * sizeof(SPropValue), &values), S_OK);
  list->aEntries[1] = {0, 2, static_cast<SPropValue*>(values)};
  FreePadrlist(list);
  FreeProws(nullptr);
  FreePadrlist(nullptr);
}

TEST(MapiMemory, LayoutsAreThoseOfThisPlatform) {
  EXPECT_EQ(sizeof(ULONG), 4u);
  // 4 + 4 + 16, since the largest union members are a count plus a pointer.
  EXPECT_EQ(sizeof(SPropValue), 24u);  // tag, pad, and a 16-byte value (count and pointer)
  EXPECT_EQ(sizeof(SRow), 16u);
  // offsetof(ADRLIST, aEntries) is 8 after padding, plus one 16-byte entry.
  EXPECT_EQ(CbNewADRLIST(1), 24u);
  EXPECT_EQ(CbNewSPropTagArray(3), 16u);
  // Four flag bytes plus 16 provider bytes.
  EXPECT_EQ(CbNewENTRYID(16), 20u);
}

TEST(MapiMemory, ScDupPropsetCopiesEveryKindOfValueIntoOneBlock) {
  char narrow[] = "narrow";
  wchar_t wide[] = L"wïde";
  BYTE bytes[] = {1, 2, 3};
  GUID guid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  LPSTR texts[] = {narrow, nullptr};
  SBinary bins[] = {{3, bytes}, {0, nullptr}};
  LONG longs[] = {7, -7};
  GUID guids[] = {{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}},
                  {0x55555555, 0x6666, 0x7777, {8, 8, 8, 8, 8, 8, 8, 8}}};

  SPropValue source[9] = {};
  source[0].ulPropTag = PR_DISPLAY_NAME_A;
  source[0].Value.lpszA = narrow;
  source[1].ulPropTag = PR_DISPLAY_NAME_W;
  source[1].Value.lpszW = wide;
  source[2].ulPropTag = PR_ENTRYID;
  source[2].Value.bin = {3, bytes};
  source[3].ulPropTag = PROP_TAG(PT_CLSID, 0x6000);
  source[3].Value.lpguid = &guid;
  source[4].ulPropTag = PROP_TAG(PT_MV_STRING8, 0x6001);
  source[4].Value.MVszA = {2, texts};
  source[5].ulPropTag = PROP_TAG(PT_MV_BINARY, 0x6002);
  source[5].Value.MVbin = {2, bins};
  source[6].ulPropTag = PROP_TAG(PT_MV_LONG, 0x6003);
  source[6].Value.MVl = {2, longs};
  source[7].ulPropTag = PROP_TAG(PT_ERROR, 0x6004);
  source[7].Value.err = MAPI_E_NOT_FOUND;
  source[8].ulPropTag = PROP_TAG(PT_MV_CLSID, 0x6005);
  source[8].Value.MVguid = {2, guids};

  LPSPropValue copy = nullptr;
  ASSERT_EQ(ScDupPropset(9, source, MAPIAllocateBuffer, &copy), S_OK);
  // Change the sources: the copy owns its data.
  narrow[0] = 'X';
  wide[0] = L'X';
  bytes[0] = 9;
  longs[0] = 0;
  guids[1].Data1 = 0;
  EXPECT_STREQ(copy[0].Value.lpszA, "narrow");
  EXPECT_STREQ(copy[1].Value.lpszW, L"wïde");
  ASSERT_EQ(copy[2].Value.bin.cb, 3u);
  EXPECT_EQ(copy[2].Value.bin.lpb[0], 1);
  EXPECT_TRUE(*copy[3].Value.lpguid == GUID({0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}}));
  ASSERT_EQ(copy[4].Value.MVszA.cValues, 2u);
  EXPECT_STREQ(copy[4].Value.MVszA.lppszA[0], "narrow");
  EXPECT_EQ(copy[4].Value.MVszA.lppszA[1], nullptr);
  EXPECT_EQ(copy[5].Value.MVbin.lpbin[0].lpb[0], 1);
  EXPECT_EQ(copy[5].Value.MVbin.lpbin[1].lpb, nullptr);
  EXPECT_EQ(copy[6].Value.MVl.lpl[0], 7);
  EXPECT_EQ(copy[7].Value.err, MAPI_E_NOT_FOUND);
  ASSERT_EQ(copy[8].Value.MVguid.cValues, 2u);
  EXPECT_TRUE(copy[8].Value.MVguid.lpguid[1] == GUID({0x55555555, 0x6666, 0x7777, {8, 8, 8, 8, 8, 8, 8, 8}}));
  // Only copy is freed, so any separate root block left by ScDupPropset would be reported as a
  // leak.
  MAPIFreeBuffer(copy);

  EXPECT_EQ(ScDupPropset(1, nullptr, MAPIAllocateBuffer, &copy), MAPI_E_INVALID_PARAMETER);
  // Skip 0, fail 1: ScDupPropset's very first allocation fails, and copy must stay null.
  FailMapiAllocationsForTesting(0, 1);
  EXPECT_EQ(ScDupPropset(9, source, MAPIAllocateBuffer, &copy), MAPI_E_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(copy, nullptr);
  ClearMapiFailuresForTesting();
}

// A value that cannot be what it says is refused before anything of it is
// read or allocated.
TEST(MapiMemory, ScDupPropsetRefusesAValueWhoseCountItsArrayCannotHold) {
  LONG longs[] = {1};
  BYTE byte = 1;
  SBinary bins[] = {{1, &byte}};
  SBinary bytesMissing[] = {{1, nullptr}};
  auto multi = [](ULONG type, ULONG count, void* array) { return morvale::testing::MultiProp(type, 0x6001, count, array); };
  SPropValue binaryMissing{};
  binaryMissing.ulPropTag = PR_ENTRYID;
  binaryMissing.Value.bin = {4, nullptr};
  struct Case {
    const char* name;
    SPropValue value;
  };
  // 0xFFFFFFFF longs or 0x10000000 16-byte SBinary entries (2^32 bytes) need more bytes than a
  // ULONG size can express; the last three cases set a count but leave its pointer null.
  const Case cases[] = {
      {"the largest count", multi(PT_MV_LONG, 0xFFFFFFFFu, longs)},
      {"binaries of 4 GiB", multi(PT_MV_BINARY, 0x10000000u, bins)},
      {"a count without its array", multi(PT_MV_STRING8, 2, nullptr)},
      {"a listed binary without its bytes", multi(PT_MV_BINARY, 1, bytesMissing)},
      {"a binary without its bytes", binaryMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SPropValue source[] = {c.value};
    LPSPropValue copy = nullptr;
    EXPECT_EQ(ScDupPropset(1, source, MAPIAllocateBuffer, &copy), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(copy, nullptr);
  }
}

}  // namespace
