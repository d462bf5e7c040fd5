/*
 * Checks the conversions against the platform code pages. It covers the buffer converters on
 * success, failure and refused arguments, and the string converters' whole-input and first-NUL
 * rules and their -1 mapping. It checks ShowableInCodePage both on sample texts and against the
 * plain round trip it may skip. Tests that change the ANSI code page rely on the fixture to set it
 * back.
 */
#include "foundation/string_conversion.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/codepage.h"

namespace {

// The tests use this number as a code page the platform has no tables for, so every conversion
// through it fails.
constexpr int kUnknownCodePage = 4242;

class StringConversionTest : public ::testing::Test {
 protected:
  // Runs after every test, so an ANSI code page that one test sets is not left in place for the
  // next.
  ~StringConversionTest() override { SetAnsiCodePageForTesting(0); }
};

TEST_F(StringConversionTest, ConvertToWideFillsTerminatedBuffer) {
  wchar_t out[8];
  // The UTF-8 bytes C3 A9 make one wide character, so five characters and the terminator fit in 8.
  EXPECT_EQ(ConvertToWide(out, "h\xC3\xA9llo", 8, CP_UTF8), out);
  EXPECT_STREQ(out, L"h\u00E9llo");
  EXPECT_EQ(ConvertToWide(out, "\x80\x9F", 8, 1252), out);
  EXPECT_STREQ(out, L"\u20AC\u0178");
}

TEST_F(StringConversionTest, ConvertToWideFailuresLeaveEmptyTextAndReturnNull) {
  struct Case {
    const char* name;
    const char* in;
    int outChars;
    int codePage;
  };
  // "hello" needs 6 characters with its terminator. -1 reaches the platform as it is, unlike in
  // the string converters.
  const Case cases[] = {
      {"text does not fit with its terminator", "hello", 5, CP_UTF8},
      {"unknown code page", "hello", 8, kUnknownCodePage},
      {"-1 is no code page here", "hello", 8, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a buffer holding other text, so the check on out[0] sees what the
    // failing call left.
    wchar_t out[8] = L"garbage";
    EXPECT_EQ(ConvertToWide(out, c.in, c.outChars, c.codePage), nullptr);
    EXPECT_EQ(out[0], L'\0');
  }
}

TEST_F(StringConversionTest, ConvertToWideRefusesMissingBuffersWithoutWriting) {
  wchar_t out[4] = L"abc";
  EXPECT_EQ(ConvertToWide(nullptr, "x", 4, CP_UTF8), nullptr);
  EXPECT_EQ(ConvertToWide(out, nullptr, 4, CP_UTF8), nullptr);
  // A size of 0 would be a size query to the platform: no room for even the
  // terminator, so nothing may be written and nothing reported as done.
  EXPECT_EQ(ConvertToWide(out, "x", 0, CP_UTF8), nullptr);
  EXPECT_EQ(ConvertToWide(out, "x", -3, CP_UTF8), nullptr);
  // Refused calls return before the empty text is written, so the buffer keeps its text.
  EXPECT_STREQ(out, L"abc");
}

TEST_F(StringConversionTest, ConvertToNarrowFillsTerminatedBuffer) {
  char out[8];
  EXPECT_EQ(ConvertToNarrow(out, L"h\u00E9", 8, CP_UTF8), out);
  EXPECT_STREQ(out, "h\xC3\xA9");
  // No default character of the caller's: the code page's own ('?') stands
  // in for what it cannot show, and that is not a failure.
  EXPECT_EQ(ConvertToNarrow(out, L"\u20AC\u4E00", 8, 1252), out);
  EXPECT_STREQ(out, "\x80?");
}

TEST_F(StringConversionTest, ConvertToNarrowFailuresLeaveEmptyTextAndReturnNull) {
  char out[4] = "abc";
  // "éé" takes 4 UTF-8 bytes, and the terminator makes a fifth, one more than out holds.
  EXPECT_EQ(ConvertToNarrow(out, L"\u00E9\u00E9", 4, CP_UTF8), nullptr);
  EXPECT_EQ(out[0], '\0');
  // Put back before each case, so the next check sees a fresh write.
  out[0] = 'a';
  EXPECT_EQ(ConvertToNarrow(out, L"x", 4, kUnknownCodePage), nullptr);
  EXPECT_EQ(out[0], '\0');
  out[0] = 'a';
  EXPECT_EQ(ConvertToNarrow(out, L"x", 0, CP_UTF8), nullptr);
  EXPECT_EQ(ConvertToNarrow(nullptr, L"x", 4, CP_UTF8), nullptr);
  EXPECT_EQ(ConvertToNarrow(out, nullptr, 4, CP_UTF8), nullptr);
  // The last three calls are refused before writing, so out still holds the 'a' put back and the
  // "bc" that no call touched.
  EXPECT_STREQ(out, "abc");
}

TEST_F(StringConversionTest, StringConvertersTakeWholeInputAndEndAtFirstNul) {
  using namespace std::string_literals;
  EXPECT_EQ(ConvertToWideString("h\xC3\xA9llo"s, CP_UTF8), L"h\u00E9llo");
  // The s suffix keeps the NUL inside the string, so the whole input is converted and the result
  // stops at the NUL.
  EXPECT_EQ(ConvertToWideString("ab\0cd"s, CP_UTF8), L"ab");
  EXPECT_EQ(ConvertToWideString(""s, CP_UTF8), L"");
  // A failed conversion gives the same empty string as empty input.
  EXPECT_EQ(ConvertToWideString("abc"s, kUnknownCodePage), L"");

  EXPECT_EQ(ConvertToNarrowString(L"h\u00E9llo"s, CP_UTF8), "h\xC3\xA9llo");
  EXPECT_EQ(ConvertToNarrowString(L"ab\0cd"s, CP_UTF8), "ab");
  EXPECT_EQ(ConvertToNarrowString(L""s, CP_UTF8), "");
  EXPECT_EQ(ConvertToNarrowString(L"abc"s, kUnknownCodePage), "");
}

TEST_F(StringConversionTest, StringConvertersTakeMinusOneAsTheAnsiCodePage) {
  using namespace std::string_literals;
  // -1 follows the ANSI code page in force: 1252 writes the euro sign as one byte, UTF-8 as three.
  SetAnsiCodePageForTesting(1252);
  EXPECT_EQ(ConvertToWideString("\x80"s, -1), L"\u20AC");
  EXPECT_EQ(ConvertToNarrowString(L"\u20AC"s, -1), "\x80");
  SetAnsiCodePageForTesting(CP_UTF8);
  EXPECT_EQ(ConvertToWideString("\xE2\x82\xAC"s, -1), L"\u20AC");
  EXPECT_EQ(ConvertToNarrowString(L"\u20AC"s, -1), "\xE2\x82\xAC");
}

TEST_F(StringConversionTest, ShowableTextKeepsWhatTheCodePageHoldsAndMarksTheRest) {
  EXPECT_EQ(ShowableInCodePage(L"Zo\u00EB \u20AC", CP_UTF8), L"Zo\u00EB \u20AC");
  EXPECT_EQ(ShowableInCodePage(L"Zo\u00EB \u20AC", 1252), L"Zo\u00EB \u20AC");
  // The three characters outside ASCII come back as '?' in 20127, while the ASCII ones stay.
  EXPECT_EQ(ShowableInCodePage(L"Zo\u00EB \u20AC \u4E2D", 20127), L"Zo? ? ?");
  EXPECT_EQ(ShowableInCodePage(L"", 20127), L"");
}

// Texts the code page keeps whole are taken without converting them: the
// result must be what the two conversions give, whatever the text holds.
TEST_F(StringConversionTest, ShowableTextTakenWholeIsWhatTheConversionsGive) {
  using namespace std::string_literals;
  // These texts test the fast paths at their limits, with an embedded NUL, a surrogate pair, a
  // lone surrogate and empty text alongside plain and Latin ones.
  const std::wstring texts[] = {L"User 7"s, L"M\u00FCller"s, L"a\0b"s, L"\U0001F600 x"s, std::wstring(1, wchar_t(0xD800)),
                                std::wstring(1, wchar_t(0x110000)), L"+AOQ-"s, L""s};
  const struct {
    UINT ansi;
    int codePage;
  } pages[] = {{CP_UTF8, -1}, {CP_UTF8, CP_ACP}, {CP_UTF8, CP_UTF8}, {1252, -1}, {1252, 1252}, {1252, CP_UTF8},
               {20127, -1}, {CP_UTF7, -1}, {CP_UTF8, 1252}};
  for (const auto& page : pages) {
    SetAnsiCodePageForTesting(page.ansi);
    for (const std::wstring& text : texts) {
      SCOPED_TRACE(testing::Message() << "ANSI " << page.ansi << ", asked " << page.codePage << ", text of "
                                      << text.size() << " characters, first " << (text.empty() ? 0 : int(text[0])));
      EXPECT_EQ(ShowableInCodePage(text, page.codePage),
                ConvertToWideString(ConvertToNarrowString(text, page.codePage), page.codePage));
    }
  }
  // The last pair left the ANSI code page at UTF-8, so this answer is the one cached for UTF-8.
  EXPECT_TRUE(AnsiCodePageKeepsAscii()) << "UTF-8 keeps ASCII";
  // A new ANSI code page misses the cached answer, so it is measured again.
  SetAnsiCodePageForTesting(CP_UTF7);
  EXPECT_FALSE(AnsiCodePageKeepsAscii()) << "UTF-7 writes '+' as \"+-\"";
}

}  // namespace
