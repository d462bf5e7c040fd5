/*
 * Checks the string helpers with table-driven cases. Each row gives an input and the result
 * expected from it, and SCOPED_TRACE labels the row so a failure points to it. The rows cover the
 * edge cases callers rely on: empty input, empty or null arguments, integer limits, saturation and
 * locale.
 */
#include "foundation/string_util.h"

#include <clocale>
#include <cstdint>
#include <limits>
#include <list>
#include <string>

#include <gtest/gtest.h>

namespace {

// Only spaces and tabs count as whitespace here: the last row keeps its leading newline and
// trailing CR LF.
TEST(StringUtilTest, TrimWhitespaceRemovesOnlyBlanksAndTabsAtTheEnds) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"  abc\t", "abc"},
      {"\t a b \t", "a b"},
      {" \t \t", ""},
      {"\nabc\r\n", "\nabc\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // TrimWhitespace works in place, so each row trims its own copy and the table stays intact.
    std::string s = c.in;
    TrimWhitespace(s);
    EXPECT_EQ(s, c.out);
  }
}

TEST(StringUtilTest, SplitStringCutsAtEveryDelimiter) {
  using L = std::list<std::string>;
  // With a delimiter of more than one character, the text is cut at the leftmost match each time:
  // "a::b:::c" at "::" gives "a", "b" and ":c". Trimming happens before the empty check, so " \t"
  // becomes "" and is dropped only when skipEmpty is set. Empty text and an empty delimiter both
  // give no tokens.
  struct Case {
    std::string text;
    std::string delimiter;
    bool skipEmpty;
    bool trim;
    L tokens;
  } cases[] = {
      {"a,,b", ",", false, false, {"a", "", "b"}},
      {"a,,b", ",", true, false, {"a", "b"}},
      {",a,", ",", false, false, {"", "a", ""}},
      {",a,", ",", true, false, {"a"}},
      {" a , \t, b ", ",", false, false, {" a ", " \t", " b "}},
      {" a , \t, b ", ",", false, true, {"a", "", "b"}},
      {" a , \t, b ", ",", true, true, {"a", "b"}},
      {"cer der", " ", true, false, {"cer", "der"}},
      {"a::b:::c", "::", false, false, {"a", "b", ":c"}},
      {"abc", ";", false, false, {"abc"}},
      {"", ",", false, false, {}},
      {"abc", "", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" at \"" << c.delimiter << "\" skip "
                                    << c.skipEmpty << " trim " << c.trim);
    // The list starts with a stale entry, so matching c.tokens shows that SplitString replaces the
    // list rather than appending to it. The return value must equal the token count.
    L out = {"left over"};
    EXPECT_EQ(SplitString(c.text, c.delimiter, &out, c.skipEmpty, c.trim),
              static_cast<int>(c.tokens.size()));
    EXPECT_EQ(out, c.tokens);
  }
  // A null output list is accepted and gives a count of zero.
  EXPECT_EQ(SplitString("a,b", ",", nullptr, false, false), 0);
}

TEST(StringUtilTest, TrimWideStringDropsSetAndUnprintableCharactersAtTheEnds) {
  // Characters in the set are stripped from both ends, and so are unprintable controls such as
  // tab, CR, LF, 0x01 and 0x7F. A null or empty set leaves the text untouched, controls included.
  struct Case {
    std::wstring in;
    const wchar_t* set;
    std::wstring out;
  } cases[] = {
      {L" \tname\r\n", L" ", L"name"},
      {L"--a-b--", L"-", L"a-b"},
      {L"xyabcyx", L"xy", L"abc"},
      {L"\x01 a \x7F", L" ", L"a"},
      {L"    ", L" ", L""},
      {L" \tname\r\n", nullptr, L" \tname\r\n"},
      {L" \tname\r\n", L"", L" \tname\r\n"},
      {L"", L" ", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in.size() << " characters, set "
                                    << (c.set ? c.set : L"(null)"));
    EXPECT_EQ(TrimWideString(c.in, c.set), c.out);
  }
}

// Letters beyond ASCII are printable whatever locale the process runs in;
// the C locale (where no setlocale call was made) must not strip them.
TEST(StringUtilTest, TrimWideStringKeepsLettersBeyondAsciiInAnyLocale) {
  struct Case {
    std::wstring in;
    std::wstring out;
  } cases[] = {
      {L" Jos\u00E9 ", L"Jos\u00E9"},
      {L"\u00C9mile\r\n", L"\u00C9mile"},
      {L"\u4E2D\u6587", L"\u4E2D\u6587"},
      {L"\U0001F600 ", L"\U0001F600"},
      {L"\u0085a\u0080", L"a"},  // C1 controls are not printable
  };
  // The name setlocale returns can be overwritten by the next call, so it is copied before the
  // loop switches locales. It is restored afterwards so that later tests in the process run under
  // the same locale.
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  for (const char* locale : {"C", "C.UTF-8"}) {
    // Every row runs under both the C locale and C.UTF-8, so a result that depended on the locale
    // fails in one of the two.
    ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << locale << ": " << c.in.size() << " characters");
      EXPECT_EQ(TrimWideString(c.in, L" "), c.out);
    }
  }
  std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(StringUtilTest, WildcardMatchW) {
  // Matching ignores case, so MAILBOX matches Mailbox. A star is a wildcard only at the ends of
  // the pattern: "a*b" matches the literal "a*b" but not "axb". An empty pattern matches any
  // non-empty name, an empty name matches nothing (not even "*" or ""), and a null pattern never
  // matches.
  struct Case {
    std::wstring name;
    const wchar_t* pattern;
    bool match;
  } cases[] = {
      {L"Mailbox", L"*BOX", true},
      {L"Mailbox", L"mail*", true},
      {L"Mailbox", L"MAILBOX", true},
      {L"Mailbox", L"*ilb*", true},
      {L"Mailbox", L"*", true},
      {L"Mailbox", L"", true},
      {L"Mailbox", L"**", true},
      {L"Mailbox", L"*mail", false},
      {L"Mailbox", L"box*", false},
      {L"Mailbox", L"Mail", false},
      {L"Mailbox", L"*x*y*", false},
      {L"aab", L"*ab*", true},
      {L"ab", L"*abc*", false},
      {L"ab", L"*abc", false},
      {L"ab", L"abc*", false},
      {L"a*b", L"a*b", true},
      {L"axb", L"a*b", false},
      {L"", L"*", false},
      {L"", L"", false},
      {L"Mailbox", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "name \"" << c.name << "\" pattern \""
                                    << (c.pattern ? c.pattern : L"(null)") << '"');
    EXPECT_EQ(WildcardMatchW(c.name, c.pattern), c.match);
  }
}

// The most negative values have no positive counterpart in their type; these rows check that they
// still come out in full.
TEST(StringUtilTest, NumbersAsSignedDecimalText) {
  EXPECT_EQ(IntToString(0), "0");
  EXPECT_EQ(IntToString(-42), "-42");
  EXPECT_EQ(IntToString(std::numeric_limits<int>::min()), "-2147483648");
  EXPECT_EQ(IntToWString(2147483647), L"2147483647");
  EXPECT_EQ(Int64ToString(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(Int64ToWString(9223372036854775807LL), L"9223372036854775807");
  EXPECT_EQ(Int64ToWString(-1), L"-1");
}

// Leading blanks and tabs are skipped and one sign is read. A space between the sign and the
// digits ends the number, giving 0. Values outside the int range clamp to the nearest limit:
// "2147483648" gives INT_MAX.
TEST(StringUtilTest, WideTextToIntReadsTheLeadingNumberAndSaturates) {
  const struct {
    const wchar_t* text;
    int value;
  } cases[] = {
      {L"", 0},          {L"abc", 0},        {L"12ab", 12},         {L"  \t-7", -7},
      {L"+5", 5},        {L"- 5", 0},        {L"2147483647", 2147483647},
      {L"2147483648", std::numeric_limits<int>::max()},
      {L"-2147483648", std::numeric_limits<int>::min()},
      {L"-99999999999999999999", std::numeric_limits<int>::min()},
  };
  // The failure message streams the length of the text rather than the wide text itself.
  for (const auto& c : cases) EXPECT_EQ(WideTextToInt(c.text), c.value) << std::wstring(c.text).size();
}

TEST(AppendFormatTest, AppendsOutputOfAnyLengthInTheWindowsDialect) {
  std::string out = "x";
  // %I64d is the Windows length modifier for a 64-bit integer, and %lu takes the unsigned
  // argument.
  ASSERT_TRUE(AppendFormat(out, "<%s> %I64d %lu", "a", -5LL, 7u));
  EXPECT_EQ(out, "x<a> -5 7");

  // Output of 5000 characters checks that the text is not cut at some fixed buffer size.
  const std::string longText(5000, 'n');
  out.clear();
  ASSERT_TRUE(AppendFormat(out, "[%s]", longText.c_str()));
  EXPECT_EQ(out, "[" + longText + "]");
}

TEST(AppendFormatTest, ARefusedFormatLeavesTheTextAsItWas) {
  std::string out = "kept";
  // AppendFormat refuses %n by returning false, and the text keeps its earlier contents.
  EXPECT_FALSE(AppendFormat(out, "%n", nullptr));
  EXPECT_EQ(out, "kept");
}

}  // namespace
