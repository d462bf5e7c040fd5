/*
 * Checks what each CachedValue constructor stores, that copies own separate byte storage, and that
 * CopyValue takes only the value while keeping the target's type and column. Bytes turns a value's
 * bytes into a vector, so runs compare by content rather than by pointer.
 */
#include "records/cached_value.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> Bytes(const CachedValue& value) {
  return std::vector<std::uint8_t>(value.bytes(), value.bytes() + value.length());
}

TEST(CachedValueTest, ConstructorsStoreTheirValue) {
  const std::uint8_t data[] = {1, 2, 3};
  const CachedValue none;
  EXPECT_EQ(none.type, 0);
  EXPECT_TRUE(none.emptyIsNull);
  // A true flag reads back through AsByte as 1.
  EXPECT_EQ(CachedValue(11, true, "RedirectionState").AsByte(), 1);
  EXPECT_EQ(CachedValue(3, -5, "DeviceType").AsInt(), -5);
  EXPECT_EQ(CachedValue(205, std::int64_t{0x123456789}, "KeyDate").value, 0x123456789);
  const CachedValue narrow(200, "ann@x.example", false, "OverrideSMTPAddr");
  EXPECT_STREQ(narrow.text.GetWide(), L"ann@x.example");
  EXPECT_FALSE(narrow.emptyIsNull);
  EXPECT_EQ(narrow.column, "OverrideSMTPAddr");
  // A null wide text stays null rather than becoming empty text, and a null column reads back as
  // an empty string.
  EXPECT_EQ(CachedValue(202, static_cast<const wchar_t*>(nullptr), true, nullptr).text.GetWide(), nullptr);
  EXPECT_EQ(CachedValue(202, L"x", true, nullptr).column, "");

  const CachedValue bytes(204, 3u, data, "AckData");
  EXPECT_EQ(Bytes(bytes), std::vector<std::uint8_t>(data, data + 3));
  // Zero length and null data both give a value with no bytes and length 0.
  for (const CachedValue& empty : {CachedValue(204, 0u, data, "AckData"),
                                   CachedValue(204, 3u, static_cast<const void*>(nullptr), "AckData")}) {
    EXPECT_EQ(empty.bytes(), nullptr);
    EXPECT_EQ(empty.length(), 0u);
  }
}

TEST(CachedValueTest, CopiesAreDeepAndCopyValueKeepsTypeAndColumn) {
  const std::uint8_t data[] = {9, 8, 7, 6};
  CachedValue original(204, 4u, data, "DeviceCapabilities");
  original.keyKind = 2;
  CachedValue copy(original);
  // Different addresses with equal contents show that the copy owns its own bytes.
  EXPECT_NE(copy.bytes(), original.bytes());
  EXPECT_EQ(Bytes(copy), Bytes(original));
  EXPECT_EQ(copy.keyKind, 2);
  EXPECT_EQ(copy.column, "DeviceCapabilities");

  CachedValue target(3, 1, "DeviceType");
  // CopyValue takes the bytes but keeps the target's type 3 and its column.
  target.CopyValue(original);
  EXPECT_EQ(target.type, 3);
  EXPECT_EQ(target.column, "DeviceType");
  EXPECT_EQ(Bytes(target), Bytes(original));

  // A value without bytes copied onto one with bytes leaves none.
  target.CopyValue(CachedValue(3, 5, "DeviceType"));
  EXPECT_EQ(target.bytes(), nullptr);
  EXPECT_EQ(target.length(), 0u);
  EXPECT_EQ(target.AsInt(), 5);

  CachedValueItemVector items;
  // Copying an item inside the vector copies its value deeply too, so the two items hold separate
  // byte runs.
  items.emplace_back(8, original);
  items.push_back(items.front());
  EXPECT_NE(items[0].value.bytes(), items[1].value.bytes());
}

}  // namespace
