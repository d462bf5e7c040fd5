/*
 * Checks the utf16 codec with table-driven cases: each code point is encoded and, when it is at
 * most U+10FFFF, decoded back, and sequences with lone surrogates are decoded both keeping and
 * replacing them.
 */
#include "platform/win32/utf16.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Collects the units Encode emits, one or two per code point.
std::u16string Encoded(std::uint32_t codePoint) {
  std::u16string units;
  utf16::Encode(codePoint, [&units](char16_t unit) { units.push_back(unit); });
  return units;
}

// Reads units from the string by index and collects each code point Decode emits.
std::vector<std::uint32_t> Decoded(const std::u16string& units, bool replaceLone) {
  std::vector<std::uint32_t> out;
  utf16::Decode(
      units.size(), [&units](std::size_t i) { return std::uint32_t{units[i]}; },
      [&out](std::uint32_t codePoint) { out.push_back(codePoint); }, replaceLone);
  return out;
}

TEST(Utf16Test, EncodesPairsOnlyAboveTheBasicPlane) {
  struct Case {
    std::uint32_t codePoint;
    std::u16string units;
  } cases[] = {
      {0x0041, u"\x0041"},
      {0xFFFF, u"\xFFFF"},
      {0x10000, u"\xD800\xDC00"},
      {0x1F600, u"\xD83D\xDE00"},
      {0x10FFFF, u"\xDBFF\xDFFF"},
      {0xD800, u"\xD800"},       // a lone surrogate is written as it stands
      {0x110041, u"\x0041"},     // past U+10FFFF: its low 16 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePoint);
    EXPECT_EQ(Encoded(c.codePoint), c.units);
    // Past U+10FFFF there is no round trip: 0x110041 encodes as 0x0041, which decodes to 0x41.
    if (c.codePoint <= 0x10FFFF) {
      EXPECT_EQ(Decoded(c.units, false), std::vector<std::uint32_t>{c.codePoint});
    }
  }
}

// In the fourth case the first high surrogate meets another high one and stays lone, while the
// second pairs with 0xDC00 to give U+10000.
TEST(Utf16Test, LoneSurrogatesAreKeptOrReplacedAsAsked) {
  struct Case {
    std::u16string units;
    std::vector<std::uint32_t> kept;
    std::vector<std::uint32_t> replaced;
  } cases[] = {
      {u"\xD800", {0xD800}, {0xFFFD}},                               // high at the end
      {u"\xDC00\x0041", {0xDC00, 0x41}, {0xFFFD, 0x41}},             // low first
      {u"\xD800\x0041", {0xD800, 0x41}, {0xFFFD, 0x41}},             // high without low
      {u"\xD800\xD800\xDC00", {0xD800, 0x10000}, {0xFFFD, 0x10000}},  // the second high pairs
      {u"\xDBFF\xDFFF\xDC00", {0x10FFFF, 0xDC00}, {0x10FFFF, 0xFFFD}},
  };
  for (const Case& c : cases) {
    // The units are traced as numbers, so a failing case shows its exact surrogates.
    SCOPED_TRACE(testing::PrintToString(std::vector<int>(c.units.begin(), c.units.end())));
    EXPECT_EQ(Decoded(c.units, false), c.kept);
    EXPECT_EQ(Decoded(c.units, true), c.replaced);
  }
}

}  // namespace
