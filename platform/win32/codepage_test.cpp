/*
 * Tests the code page conversions against the rules their header states: round trips, the
 * replacement or refusal of invalid input, terminators, size queries and short buffers, argument
 * and flag checks, stateful and combining converters, the wiping of freed buffers, and how GetACP
 * follows the locale and the test override. ToWide and ToNarrow convert a whole string with an
 * explicit length, asking for the size first and checking that the second call agrees. The fixture
 * clears the override after each test, since it is shared by all threads and would otherwise
 * change GetACP for later tests.
 */
#include "platform/win32/codepage.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "platform/win32/error.h"
#include "platform/win32/freed_block_watch_for_tests.h"

namespace {

// Converts all of `text` (no terminator) and checks the size query agrees.
std::wstring ToWide(UINT codePage, const std::string& text, DWORD flags = 0) {
  const int size = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  // A failed conversion returns 0 and comes back as an empty string, so the caller's comparison
  // catches it.
  if (size == 0) return out;
  EXPECT_EQ(size, MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()),
                                      out.data(), size));
  return out;
}

std::string ToNarrow(UINT codePage, const std::wstring& text, DWORD flags = 0,
                     const char* defaultChar = nullptr, BOOL* usedDefault = nullptr) {
  const int size = WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, defaultChar, usedDefault);
  std::string out(static_cast<std::size_t>(size), '\0');
  if (size == 0) return out;
  EXPECT_EQ(size, WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()),
                                      out.data(), size, defaultChar, usedDefault));
  return out;
}

class CodePageTest : public ::testing::Test {
 protected:
  void TearDown() override { SetAnsiCodePageForTesting(0); }
};

TEST_F(CodePageTest, Cp1252EveryByteGoesToWideAndBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Under MB_ERR_INVALID_CHARS any byte without a mapping would fail the whole call, so success
  // shows that all 256 bytes, the five holes included, convert.
  const std::wstring wide = ToWide(1252, all, MB_ERR_INVALID_CHARS);
  ASSERT_EQ(wide.size(), 256u);
  EXPECT_EQ(wide[0x41], L'A');
  EXPECT_EQ(wide[0x80], L'\u20AC');
  EXPECT_EQ(wide[0x8A], L'\u0160');
  EXPECT_EQ(wide[0x9F], L'\u0178');
  for (int hole : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(wide[hole], static_cast<wchar_t>(hole));
  // From 0xA0 on, the code page matches the first 256 code points.
  for (int b = 0xA0; b < 256; ++b) EXPECT_EQ(wide[b], static_cast<wchar_t>(b));

  // Starts TRUE so the check sees the call clear it.
  BOOL usedDefault = TRUE;
  EXPECT_EQ(ToNarrow(1252, wide, 0, nullptr, &usedDefault), all);
  EXPECT_FALSE(usedDefault);
}

TEST_F(CodePageTest, Utf8InvalidInputIsReplacedOrRefused) {
  struct Case {
    const char* name;
    std::string input;
    std::wstring lenient;
  };
  // Each replacement covers one maximal ill-formed prefix. C0 is no lead byte, so C0 80 gives two.
  // After ED the second byte must be at most 9F, so A0 fails alone and ED A0 80 gives three. After
  // F4 the limit is 8F, which gives four. E2 82 cut by the end of the input is a single prefix of
  // two bytes, and F0 9F 98 before 'A' is a single prefix of three.
  const Case cases[] = {
      {"stray continuation byte", "a\x80" "b", L"a\uFFFDb"},
      {"overlong NUL", "\xC0\x80", L"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"five-byte form", "\xF8\x88\x80\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut at the end", "ok\xE2\x82", L"ok\uFFFD"},
      {"cut before a letter", "\xF0\x9F\x98" "A", L"\uFFFDA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToWide(CP_UTF8, c.input), c.lenient);
    // Cleared first so the error checked comes from this call alone.
    SetLastError(ERROR_SUCCESS);
    wchar_t out[16];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.input.data(),
                                  static_cast<int>(c.input.size()), out, 16),
              0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  }
}

TEST_F(CodePageTest, Utf8RoundTripsEveryLength) {
  // One character of each UTF-8 length, one to four bytes, ending with U+10FFFF, the largest code
  // point.
  const std::string narrow = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
  const std::wstring wide = L"A\u00E9\u20AC\U0001F600\U0010FFFF";
  EXPECT_EQ(ToWide(CP_UTF8, narrow, MB_ERR_INVALID_CHARS), wide);
  EXPECT_EQ(ToNarrow(CP_UTF8, wide, WC_ERR_INVALID_CHARS), narrow);
}

TEST_F(CodePageTest, WideTextThatIsNoCodePointIsReplacedOrRefused) {
  // The two ends of the surrogate range and the first value past U+10FFFF.
  for (wchar_t bad : {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF),
                      static_cast<wchar_t>(0x110000)}) {
    SCOPED_TRACE(static_cast<unsigned>(bad));
    const std::wstring text = std::wstring(L"a") + bad + L"b";
    // EF BF BD is U+FFFD in UTF-8.
    EXPECT_EQ(ToNarrow(CP_UTF8, text), "a\xEF\xBF\xBD" "b");
    // Both Unicode code pages refuse it under the flag, sized or not.
    for (const UINT codePage : {UINT{CP_UTF8}, UINT{CP_UTF7}}) {
      SCOPED_TRACE(codePage);
      for (const int size : {16, 0}) {
        SetLastError(ERROR_SUCCESS);
        char out[16] = {};
        EXPECT_EQ(WideCharToMultiByte(codePage, WC_ERR_INVALID_CHARS, text.data(), 3,
                                      size != 0 ? out : nullptr, size, nullptr, nullptr),
                  0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
        // The buffer stays empty: a refused conversion writes nothing into it.
        EXPECT_STREQ(out, "");
      }
    }
    // Without the flag, UTF-7 and 1252 put the default character '?' in place of the value.
    EXPECT_EQ(ToNarrow(CP_UTF7, text), "a?b");
    BOOL usedDefault = FALSE;
    EXPECT_EQ(ToNarrow(1252, text, 0, nullptr, &usedDefault), "a?b");
    EXPECT_TRUE(usedDefault);
  }
}

TEST_F(CodePageTest, TerminatorSizeQueryAndShortBuffer) {
  // -1 converts up to and including the terminator and counts it.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "caf\xC3\xA9", -1, nullptr, 0), 5);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"caf\u00E9", -1, nullptr, 0, nullptr, nullptr), 6);
  wchar_t wide[5];
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "caf\xC3\xA9", -1, wide, 5), 5);
  EXPECT_EQ(std::wstring(wide), L"caf\u00E9");
  // An explicit length adds no terminator.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 0), 3);

  // One unit short: nothing written, the error tells the caller to grow.
  wchar_t shortWide[4] = {L'x', L'x', L'x', L'x'};
  SetLastError(ERROR_SUCCESS);
  // Four units for the five needed.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "caf\xC3\xA9", -1, shortWide, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::wstring(shortWide, 4), L"xxxx");

  char shortNarrow[5] = {'x', 'x', 'x', 'x', 'x'};
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"caf\u00E9", -1, shortNarrow, 5, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(shortNarrow, 5), "xxxxx");
}

// A NUL-terminated input (-1) keeps its terminator whatever the converter
// makes of the bytes before it: a sequence cut by the terminator becomes one
// replacement, and a converter that refuses a NUL (glibc's UTF-7) or takes it
// into a cut sequence does not swallow it.
TEST_F(CodePageTest, TerminatedInputsKeepTheirTerminator) {
  // The expected strings are built with an explicit length so that the trailing L'\0' is part of
  // them.
  const struct {
    const char* name;
    UINT codePage;
    const char* text;
    std::wstring wide;  // terminator included
  } toWide[] = {
      {"GB18030 four-byte form cut after two", 54936, "a\x81\x30", std::wstring(L"a\uFFFD", 3)},
      {"GB18030 lead byte alone", 54936, "a\x81", std::wstring(L"a\uFFFD", 3)},
      {"ISO-2022-JP escape cut", 50220, "a\x1B", std::wstring(L"a\uFFFD", 3)},
      {"UTF-7 direct character", CP_UTF7, "a", std::wstring(L"a", 2)},
      {"UTF-7 base64 run", CP_UTF7, "+AOk", std::wstring(L"\u00E9", 2)},
      {"Shift-JIS lead byte alone", 932, "a\x82", std::wstring(L"a\uFFFD", 3)},
      {"UTF-8 cut sequence", CP_UTF8, "a\xE2\x82", std::wstring(L"a\uFFFD", 3)},
  };
  for (const auto& c : toWide) {
    SCOPED_TRACE(c.name);
    const int size = MultiByteToWideChar(c.codePage, 0, c.text, -1, nullptr, 0);
    EXPECT_EQ(size, static_cast<int>(c.wide.size()));
    // A wrong size would overrun or under-fill the buffer below, so the case stops here.
    if (size != static_cast<int>(c.wide.size())) continue;
    // Filled with '#' so that any unit the call leaves unwritten shows in the comparison.
    std::wstring out(c.wide.size(), L'#');
    EXPECT_EQ(MultiByteToWideChar(c.codePage, 0, c.text, -1, out.data(), size), size);
    EXPECT_EQ(out, c.wide);
  }

  // The same for the narrow side: the terminator is a NUL byte after the
  // shift back, never part of the encoded run.
  const struct {
    const char* name;
    UINT codePage;
    const wchar_t* text;
    // The ISO-2022-JP case is nine bytes: three of escape into the double-byte set, two for the
    // character, three of escape back, then the NUL.
    std::string narrow;  // terminator included
  } toNarrow[] = {
      {"UTF-7", CP_UTF7, L"a\u00E9", std::string("a+AOk-", 7)},
      {"ISO-2022-JP", 50220, L"\u3042", std::string("\x1B$B$\"\x1B(B", 9)},
  };
  for (const auto& c : toNarrow) {
    SCOPED_TRACE(c.name);
    const int size = WideCharToMultiByte(c.codePage, 0, c.text, -1, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(size, static_cast<int>(c.narrow.size()));
    if (size != static_cast<int>(c.narrow.size())) continue;
    std::string out(c.narrow.size(), '#');
    EXPECT_EQ(WideCharToMultiByte(c.codePage, 0, c.text, -1, out.data(), size, nullptr, nullptr),
              size);
    EXPECT_EQ(out, c.narrow);
  }
}

// With an explicit length a NUL byte is a character of the text, U+0000,
// in every code page, also where the converter refuses it (glibc's UTF-7),
// and also right after a base64 run, which it ends.
TEST_F(CodePageTest, AnExplicitLengthKeepsNulBytesAsCharacters) {
  // A NUL ends a base64 run as any direct character does, so "+AOk\0b" gives é, NUL and b; the
  // encoded form "+AAA-" gives U+0000 as well.
  const struct {
    const char* name;
    UINT codePage;
    std::string text;
    std::wstring wide;
  } cases[] = {
      {"UTF-8", CP_UTF8, std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"1252", 1252, std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"UTF-7 direct characters", CP_UTF7, std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"UTF-7 NUL alone", CP_UTF7, std::string("\0", 1), std::wstring(L"\0", 1)},
      {"UTF-7 NUL ends a base64 run", CP_UTF7, std::string("+AOk\0b", 6), std::wstring(L"\u00E9\0b", 3)},
      {"UTF-7 NUL after a closed run", CP_UTF7, std::string("+AOk-\0\0", 7),
       std::wstring(L"\u00E9\0\0", 3)},
      {"UTF-7 encoded NUL", CP_UTF7, "a+AAA-b", std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToWide(c.codePage, c.text), c.wide);
    // Under MB_ERR_INVALID_CHARS too, since a NUL byte is a character and not invalid input.
    EXPECT_EQ(ToWide(c.codePage, c.text, MB_ERR_INVALID_CHARS), c.wide);
    // The text the narrow side makes of it reads back the same.
    EXPECT_EQ(ToWide(c.codePage, ToNarrow(c.codePage, c.wide)), c.wide);
  }
}

TEST_F(CodePageTest, BadArgumentsFail) {
  wchar_t wide[8];
  char narrow[8];
  BOOL used = FALSE;
  struct Case {
    const char* name;
    std::function<int()> call;
    DWORD error;
  };
  // Each call must return 0 and leave the given error; the lambdas capture the buffers by
  // reference.
  const Case cases[] = {
      {"null input", [&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, wide, 8); },
       ERROR_INVALID_PARAMETER},
      {"empty input", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 0, wide, 8); },
       ERROR_INVALID_PARAMETER},
      {"length below -1", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", -2, wide, 8); },
       ERROR_INVALID_PARAMETER},
      {"null output with a size",
       [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 8); },
       ERROR_INVALID_PARAMETER},
      {"negative output size", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, -1); },
       ERROR_INVALID_PARAMETER},
      {"unknown code page", [&] { return MultiByteToWideChar(12345, 0, "abc", 3, wide, 8); },
       ERROR_INVALID_PARAMETER},
      {"UTF-16 is no narrow code page",
       [&] { return MultiByteToWideChar(1200, 0, "abc", 3, wide, 8); }, ERROR_INVALID_PARAMETER},
      {"UTF-8 takes no MB_PRECOMPOSED",
       [&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "abc", 3, wide, 8); },
       ERROR_INVALID_FLAGS},
      {"unknown flag", [&] { return MultiByteToWideChar(1252, 0x100, "abc", 3, wide, 8); },
       ERROR_INVALID_FLAGS},
      {"wide null input",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, nullptr, 3, narrow, 8, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"wide null output with a size",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, L"abc", 3, nullptr, 8, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"wide unknown code page",
       [&] { return WideCharToMultiByte(12345, 0, L"abc", 3, narrow, 8, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"UTF-8 with a default character",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, L"abc", 3, narrow, 8, "?", nullptr); },
       ERROR_INVALID_PARAMETER},
      {"UTF-8 asked whether the default was used",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, L"abc", 3, narrow, 8, nullptr, &used); },
       ERROR_INVALID_PARAMETER},
      {"UTF-8 takes no WC_NO_BEST_FIT_CHARS",
       [&] {
         return WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, L"abc", 3, narrow, 8, nullptr,
                                    nullptr);
       },
       ERROR_INVALID_FLAGS},
      {"1252 takes no WC_ERR_INVALID_CHARS",
       [&] {
         return WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, L"abc", 3, narrow, 8, nullptr,
                                    nullptr);
       },
       ERROR_INVALID_FLAGS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(CodePageTest, DefaultCharacterForWhatTheCodePageCannotShow) {
  BOOL usedDefault = FALSE;
  // WC_NO_BEST_FIT_CHARS is accepted, and the given default '#' stands in for U+4E2D, which 1252
  // lacks.
  EXPECT_EQ(ToNarrow(1252, L"a\u4E2Db", WC_NO_BEST_FIT_CHARS, "#", &usedDefault), "a#b");
  EXPECT_TRUE(usedDefault);
  // Without a default, '?' replaces U+0141 while é maps to 0xE9; usedDefault reports the
  // replacement.
  EXPECT_EQ(ToNarrow(1252, L"\u0141\u00E9", 0, nullptr, &usedDefault), "?\xE9");
  EXPECT_TRUE(usedDefault);
  // The flag is written on every call, so a conversion with no replacement sets it back to FALSE.
  EXPECT_EQ(ToNarrow(1252, L"\u20AC", 0, nullptr, &usedDefault), "\x80");
  EXPECT_FALSE(usedDefault);
}

TEST_F(CodePageTest, DoubleByteAndStatefulCodePages) {
  EXPECT_EQ(ToWide(932, "a\x82\xA0" "b"), L"a\u3042b");
  EXPECT_EQ(ToNarrow(932, L"a\u3042b"), "a\x82\xA0" "b");
  // A lead byte with nothing after it.
  EXPECT_EQ(ToWide(932, "a\x82"), L"a\uFFFD");
  wchar_t out[4];
  EXPECT_EQ(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "a\x82", 2, out, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // A pair the page lacks at the very end, which the converter consumes
  // before it refuses it.
  EXPECT_EQ(ToWide(949, "a\xA2\xE8"), L"a\uFFFD");
  EXPECT_EQ(MultiByteToWideChar(949, MB_ERR_INVALID_CHARS, "a\xA2\xE8", 3, out, 4), 0);
  // The replacement for a character the page lacks is written after the
  // shift back to ASCII, and the text ends in ASCII.
  EXPECT_EQ(ToNarrow(50220, L"\u3042\u00E9\u3042"), "\x1B$B$\"\x1B(B?\x1B$B$\"\x1B(B");
}

// Code pages whose converter holds a character back to see whether a
// combining mark follows it (1255, 1258): the last character still comes
// out, and a replacement stays in its place.
TEST_F(CodePageTest, CombiningCodePagesGiveEveryCharacterInOrder) {
  const struct {
    const char* name;
    UINT codePage;
    std::string text;
    std::wstring wide;
  } cases[] = {
      {"1258 letters", 1258, "ab", L"ab"},
      {"1258 one letter", 1258, "A", L"A"},
      {"1258 letter and combining acute", 1258, "a\xEC", L"\u00E1"},
      {"1258 undefined byte between letters", 1258, "a\x81" "b", L"a\uFFFD" "b"},
      {"1255 bet", 1255, "\xE1", L"\u05D1"},
      {"1255 letter then bet", 1255, "a\xE1", L"a\u05D1"},
      {"1255 undefined byte between bets", 1255, "\xE1\xFF\xE1", L"\u05D1\uFFFD\u05D1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToWide(c.codePage, c.text), c.wide);
    // NUL-terminated, the terminator follows the last character.
    std::wstring terminated(c.wide.size() + 1, L'#');
    // The buffer holds exactly the characters plus the terminator, so a character lost or left
    // held back would change the count.
    EXPECT_EQ(MultiByteToWideChar(c.codePage, 0, c.text.c_str(), -1, terminated.data(),
                                  static_cast<int>(terminated.size())),
              static_cast<int>(terminated.size()));
    EXPECT_EQ(terminated, c.wide + L'\0');
  }
}

#ifndef MORVALE_NO_FREED_BLOCK_WATCH
// Each conversion, through the built-in UTF-8 decoder or iconv, in either
// direction, sized or not: no block freed on the way holds the secret, in
// either width.
TEST_F(CodePageTest, ConversionsFreeNoBlockThatHoldsTheText) {
  static const char kSecret[] = "Pw-9d31-Zq-hunter2";
  static const wchar_t kWideSecret[] = L"Pw-9d31-Zq-hunter2";
  // Long enough that every growing buffer is on the heap.
  const std::string narrow = std::string(40, 'a') + kSecret + std::string(40, 'b');
  const std::wstring wide = std::wstring(40, L'a') + kWideSecret + std::wstring(40, L'b');
  const int length = static_cast<int>(narrow.size());
  for (const UINT codePage : {UINT{CP_UTF8}, UINT{1252}, UINT{932}, UINT{50220}}) {
    SCOPED_TRACE(codePage);
    wchar_t wideOut[256];
    char narrowOut[256];
    // The results are kept and checked only after the watch's scope closes, so the checks
    // themselves run outside it.
    int wideSize, wideMade, narrowSize, narrowMade, found;
    {
      // Conversions carry passwords: no block they free may hold the text.
      const FreedBlockWatch watch({std::string_view(kSecret),
                                   std::string_view(reinterpret_cast<const char*>(kWideSecret),
                                                    (sizeof kWideSecret / sizeof(wchar_t) - 1) * sizeof(wchar_t))});
      wideSize = MultiByteToWideChar(codePage, 0, narrow.data(), length, nullptr, 0);
      wideMade = MultiByteToWideChar(codePage, 0, narrow.data(), length, wideOut, 256);
      // The wide text has the same length as the narrow one: 40 + 18 + 40 = 98 units.
      narrowSize = WideCharToMultiByte(codePage, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
      narrowMade = WideCharToMultiByte(codePage, 0, wide.data(), length, narrowOut, 256, nullptr, nullptr);
      found = watch.found();
    }
    // All of the text is ASCII, so each byte gives one character in these code pages.
    EXPECT_EQ(wideSize, length);
    EXPECT_EQ(wideMade, length);
    // At least the length, which leaves room for a code page whose encoding adds bytes.
    EXPECT_GE(narrowSize, length);
    EXPECT_EQ(narrowMade, narrowSize);
    EXPECT_EQ(found, 0);
  }
}
#endif

TEST_F(CodePageTest, AnsiCodePageFollowsTheLocaleAndTheOverride) {
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  // The C locale's code set is ANSI_X3.4-1968, which maps to 20127. The lookup is cached per
  // thread but redone when the code set changes, so each setlocale is seen.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  EXPECT_EQ(GetACP(), 20127u);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  EXPECT_EQ(GetACP(), CP_UTF8);
  // Restored before the override is set, so the locale does not carry into later tests.
  std::setlocale(LC_CTYPE, saved.c_str());

  // The override wins over the locale, and CP_ACP and CP_THREAD_ACP both resolve to it.
  SetAnsiCodePageForTesting(1252);
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(ToWide(CP_ACP, "\xE9"), L"\u00E9");
  // 0x80 in 1252 is the euro sign.
  EXPECT_EQ(ToWide(CP_THREAD_ACP, "\x80"), L"\u20AC");
  SetAnsiCodePageForTesting(CP_UTF8);
  EXPECT_EQ(ToWide(CP_ACP, "\xC3\xA9"), L"\u00E9");
  EXPECT_EQ(ToNarrow(CP_THREAD_ACP, L"\u00E9"), "\xC3\xA9");
}

}  // namespace
