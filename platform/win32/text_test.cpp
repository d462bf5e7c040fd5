#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

using win32_internal::Fold;
using win32_internal::FoldCase;

// Names fold the same in every process: the process's own locale ("C" here,
// which knows no letters beyond ASCII) does not change the result.
TEST(FoldCase, FoldsEveryLetterWhateverTheProcessLocale) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  const struct {
    const wchar_t* text;
    const wchar_t* upper;
    const wchar_t* lower;
  } cases[] = {
      {L"", L"", L""},
      {L"Software\\Relay", L"SOFTWARE\\RELAY", L"software\\relay"},
      {L"Ärger-Élan ßø", L"ÄRGER-ÉLAN ßØ", L"ärger-élan ßø"},
      {L"ДОМ дом 123_", L"ДОМ ДОМ 123_", L"дом дом 123_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(FoldCase(c.text, Fold::kUpper), c.upper);
    EXPECT_EQ(FoldCase(c.text, Fold::kLower), c.lower);
  }
}

}  // namespace

namespace {

TEST(Utf8Text, ConvertsBothWaysWithAsciiAsItIs) {
  const struct {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"", L""},
      {"plain <ascii> text", L"plain <ascii> text"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", L"\u00e9t\u00e9 \u20ac"},
      {"\xF0\x9F\x98\x80", L"\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32_internal::WideFromUtf8(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(win32_internal::Utf8FromWide(c.wide), c.utf8) << c.utf8;
  }
  EXPECT_EQ(win32_internal::WideFromUtf8("a\xFF"), L"a\uFFFD") << "invalid bytes are replaced";
}

// Well-formed text is exactly the text that comes back whole from wide
// text, which is what lets a caller skip that round trip.
TEST(Utf8Text, WellFormedIsWhatComesBackWhole) {
  const struct {
    std::string utf8;
    bool wellFormed;
  } cases[] = {
      {"", true},
      {"M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true},
      {std::string("a\0b", 3), true},
      {"\xC0\x80", false},          // an overlong NUL
      {"\xE0\x80\xAF", false},      // an overlong '/'
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE2\x82", false},          // cut short
      {"a\x80", false},              // a lone trail byte
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(win32_internal::IsWellFormedUtf8(c.utf8), c.wellFormed);
    EXPECT_EQ(win32_internal::Utf8FromWide(win32_internal::WideFromUtf8(c.utf8)) == c.utf8, c.wellFormed);
  }
}

}  // namespace
