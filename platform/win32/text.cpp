/*
 * Converts between wide and narrow text through MultiByteToWideChar and WideCharToMultiByte, in
 * the ANSI code page or in UTF-8, and folds the case of wide text by a fixed locale. Each
 * conversion first asks for the length it needs, then converts into a buffer of that size. The
 * UTF-8 forms skip the converter for pure ASCII.
 */
#include "platform/win32/text.h"

#include <locale.h>

#include <cwctype>

#include "platform/win32/codepage.h"

namespace win32_internal {

namespace {

std::wstring ToWide(UINT codePage, std::string_view text) {
  if (text.empty()) return {};
  // The first call, with no output buffer, returns the length needed; a length of zero or less
  // gives an empty result without the second call.
  const int size =
      MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  }
  return wide;
}

std::string FromWide(UINT codePage, std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                        nullptr, nullptr);
  }
  return narrow;
}

}  // namespace

std::wstring AnsiToWide(std::string_view text) { return ToWide(CP_ACP, text); }
std::string WideToAnsi(std::wstring_view text) { return FromWide(CP_ACP, text); }
// ASCII text, the usual case of names and markup, is copied as it is.
std::wstring WideFromUtf8(std::string_view text) {
  for (const char c : text) {
    // Any byte of 0x80 or above sends the whole text through the converter; otherwise each byte
    // widens to the same value.
    if (static_cast<unsigned char>(c) >= 0x80) return ToWide(CP_UTF8, text);
  }
  return std::wstring(text.begin(), text.end());
}

std::string Utf8FromWide(std::wstring_view text) {
  for (const wchar_t c : text) {
    // The c < 0 test covers a signed wchar_t, where negative values are not ASCII.
    if (c < 0 || c >= 0x80) return FromWide(CP_UTF8, text);
  }
  return std::string(text.begin(), text.end());
}

std::wstring FoldCase(std::wstring_view text, Fold to) {
  // Made once, on the first call, by static initialisation, and shared by all later calls; if the
  // locale cannot be made it stays null and only ASCII letters fold.
  static const locale_t folding =
      newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::wstring out(text);
  for (wchar_t& c : out) {
    if (folding != static_cast<locale_t>(nullptr)) {
      const auto w = static_cast<wint_t>(c);
      c = static_cast<wchar_t>(to == Fold::kUpper ? towupper_l(w, folding) : towlower_l(w, folding));
    } else if (to == Fold::kUpper && c >= L'a' && c <= L'z') {
      c = static_cast<wchar_t>(c - 32);
    } else if (to == Fold::kLower && c >= L'A' && c <= L'Z') {
      c = static_cast<wchar_t>(c + 32);
    }
  }
  return out;
}

bool SameIgnoringCase(std::wstring_view a, std::wstring_view b) {
  // Sizes are compared first, which skips both folds for texts of different lengths.
  return a.size() == b.size() && FoldCase(a, Fold::kLower) == FoldCase(b, Fold::kLower);
}

}  // namespace win32_internal
