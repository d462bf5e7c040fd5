/*
 * Checks the message table behind LoadResString, LoadResStringW and FindMessageText. It checks
 * that a full event code and its bare number find the same text, and that an unknown number gives
 * null or an empty string. It also checks that every text parses as a format the logging calls
 * accept. The last test replays the argument lists of several call sites through the format reader
 * and compares, in order, the argument classes each text takes.
 */
#include "diagnostics/message_table.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/crt/format_parser.h"

namespace {

// Only the low 16 bits of a code pick the text: 0xAFFF4E5D ends in 0x4E5D, which is 20061, so both
// loads must give the same narrow text, and the narrow and wide forms must have the same length.
TEST(MessageTable, LoadsByTheEventCodesLowBits) {
  ResString byNumber = LoadResString(20061);
  ResString byCode = LoadResString(0xAFFF4E5D);
  ResStringW wide = LoadResStringW(0xAFFF4E5D);
  ASSERT_FALSE(byNumber.empty());
  EXPECT_STREQ(byNumber, byCode);
  EXPECT_EQ(std::wstring(wide), std::wstring(FindMessageText(20061)));
  EXPECT_EQ(std::strlen(byNumber), std::wcslen(wide));
}

TEST(MessageTable, UnknownNumberGivesTheEmptyText) {
  EXPECT_EQ(FindMessageText(1), nullptr);
  // 0x6FFF0001 carries number 1, which has no entry, so the high bits cannot make an unknown
  // number load a text.
  EXPECT_STREQ(LoadResString(0x6FFF0001), "");
  EXPECT_STREQ(LoadResStringW(0xFFFF), L"");
}

// Every text must pass the logging entry points' argument test: the
// formatter's grammar with only the h, l and I64 lengths and the letters
// the test accepts. Walked over every number a code can carry.
TEST(MessageTable, EveryTextIsAFormatTheLogCallsAccept) {
  int found = 0;
  for (unsigned number = 0; number <= 0xFFFF; ++number) {
    const wchar_t* text = FindMessageText(number);
    if (text == nullptr) continue;
    ++found;
    SCOPED_TRACE(number);
    // Strictly less, so each text and its terminator fit within kResStringChars characters.
    EXPECT_LT(std::wcslen(text), static_cast<std::size_t>(kResStringChars));
    crt::FormatReader<wchar_t> reader(text);
    crt::FormatPiece<wchar_t> piece;
    while (reader.Next(&piece)) {
      if (piece.kind != crt::FormatPiece<wchar_t>::Kind::kConversion) continue;
      const crt::Conversion& c = piece.conversion;
      EXPECT_NE(std::strchr("diouxXcCsSeEfgGp", c.letter), nullptr) << c.letter;
      EXPECT_TRUE(c.length == crt::Length::kNone || c.length == crt::Length::kH ||
                  c.length == crt::Length::kL || c.length == crt::Length::kI64);
    }
    EXPECT_TRUE(reader.ok());
  }
  // A floor on the count, so that a table that finds nothing cannot pass the loop vacuously.
  EXPECT_GT(found, 30);
}

// A few call sites' argument lists, formatted through the loaded text.
TEST(MessageTable, TextsTakeTheirCallSitesArguments) {
  struct Case {
    unsigned code;
    std::vector<crt::ArgClass> args;
  };
  using A = crt::ArgClass;
  const Case cases[] = {
      {0xAFFF4E5D, {A::kWideString}},
      {0xAFFF50A0, {A::kWideString, A::kInt32, A::kWideString, A::kWideString, A::kWideString,
                    A::kWideString}},
      {0xAFFF50B0, {A::kWideString, A::kInt32}},
      {0xAFFF61A8, {A::kWideString, A::kInt32, A::kWideString, A::kWideString, A::kWideString,
                    A::kWideString}},
      {0xAFFF4F3C, {}},
      {0x6FFF76EA, {A::kWideString, A::kInt32, A::kWideString, A::kWideString}},
      {0x6FFF88CB, {A::kWideString, A::kWideString, A::kInt32, A::kInt32, A::kInt32}},
      {0x6FFF88CC, {A::kWideString}},
      // The device object's change notifications (device/pager_imp.cpp).
      {0x6FFF9E67, {A::kWideString}},
      {0x6FFF9E68, {A::kInt32}},
      {0x6FFF9E69, {A::kWideString}},
      {0x6FFF9E6A, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ResStringW text = LoadResStringW(c.code);
    ASSERT_FALSE(text.empty());
    crt::FormatReader<wchar_t> reader(text);
    crt::FormatPiece<wchar_t> piece;
    std::vector<crt::ArgClass> taken;
    while (reader.Next(&piece)) {
      if (piece.kind == crt::FormatPiece<wchar_t>::Kind::kConversion) {
        taken.push_back(piece.conversion.arg);
      }
    }
    // Comparing whole vectors checks count and order as well as class: a text with one conversion
    // too many, or with two conversions swapped, fails.
    EXPECT_EQ(taken, c.args);
  }
}

}  // namespace
