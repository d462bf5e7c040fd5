// Conversions between wide text and narrow text in the ANSI code page
// (CP_ACP), for the wide calls of platform/win32 that work on narrow system
// data (environment, host names, file names), or in UTF-8, for the
// stand-ins whose backing libraries keep text so. Invalid input is replaced as
// MultiByteToWideChar and WideCharToMultiByte replace it; an empty input
// gives an empty result. Also the case folding of names that every process
// must agree on (registry key and value names, address-book keys), and the
// UTF-8 encoder of one code point that the converters share. Any thread may
// call these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace win32_internal {

std::wstring AnsiToWide(std::string_view text);
std::string WideToAnsi(std::wstring_view text);
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
// Whether `text` is well-formed UTF-8 (no byte that MultiByteToWideChar
// would replace), so that a conversion to wide text and back gives it again.
bool IsWellFormedUtf8(std::string_view text);

// Folds the case of every character by the C.UTF-8 locale, whatever the
// process's own locale is, so that two processes never disagree on which
// names are the same; without that locale only ASCII letters fold.
enum class Fold { kUpper, kLower };
std::wstring FoldCase(std::wstring_view text, Fold to);
// Whether two texts are the same but for case, folded as FoldCase folds.
bool SameIgnoringCase(std::wstring_view a, std::wstring_view b);

// An ASCII capital's small letter; any other byte as it is. The same in
// every locale (a Turkish one folds 'I' to a dotless i).
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Appends the UTF-8 bytes of code point `cp` to `out`, a string of chars of
// any allocator; a value UTF-8 cannot carry (a surrogate, or past U+10FFFF)
// goes as U+FFFD.
template <typename String>
void AppendUtf8(std::uint32_t cp, String& out) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace win32_internal
