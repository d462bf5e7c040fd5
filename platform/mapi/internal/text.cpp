#include "platform/mapi/internal/text.h"

#include <cstdint>
#include <cstring>

#include "platform/win32/codepage.h"
#include "platform/win32/text.h"

namespace mapi_internal {
namespace {

bool IsAscii(std::string_view text) {
  // Eight bytes at a time while they last: ASCII bytes have the top bit clear.
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= text.size(); i += sizeof(std::uint64_t)) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, text.data() + i, sizeof bytes);
    if ((bytes & 0x8080808080808080u) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// Whether every ASCII character is itself, one byte, in the ANSI code page:
// UTF-8, ASCII (the C locale's), and the Windows 125x and ISO 8859
// single-byte pages this system knows. ASCII text then needs no conversion
// either way.
bool AnsiKeepsAscii() {
  const UINT codePage = GetACP();
  return codePage == CP_UTF8 || codePage == 20127 || (codePage >= 1250 && codePage <= 1258) ||
         (codePage >= 28591 && codePage <= 28599) || codePage == 28603 || codePage == 28605;
}

}  // namespace

bool SameInAnsi(std::string_view utf8) {
  if (IsAscii(utf8)) return AnsiKeepsAscii();
  // In a UTF-8 code page, well-formed text is itself; ill-formed text still
  // goes through the conversion, which replaces its bad bytes.
  return GetACP() == CP_UTF8 && win32_internal::IsWellFormedUtf8(utf8);
}

std::string Utf8FromAnsi(std::string_view text) {
  if (SameInAnsi(text)) return std::string(text);
  return Utf8FromWide(win32_internal::AnsiToWide(text));
}

std::string AnsiFromUtf8(std::string_view text) {
  if (SameInAnsi(text)) return std::string(text);
  return win32_internal::WideToAnsi(WideFromUtf8(text));
}

std::string FoldedKey(std::string_view utf8) {
  // ASCII letters fold to their lower case in every locale.
  if (IsAscii(utf8)) {
    std::string key(utf8);
    for (char& c : key) c = win32_internal::AsciiLower(c);
    return key;
  }
  return Utf8FromWide(win32_internal::FoldCase(WideFromUtf8(utf8), win32_internal::Fold::kLower));
}

bool FoldsTo(std::string_view utf8, std::string_view key) {
  // ASCII folds byte for byte, and the ASCII start of any text folds to the
  // start of its key: the text fails at its first ASCII byte that does not
  // fold to the key's, and only a text beyond ASCII needs its key made.
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (static_cast<unsigned char>(utf8[i]) >= 0x80) return FoldedKey(utf8) == key;
    if (i == key.size() || win32_internal::AsciiLower(utf8[i]) != key[i]) return false;
  }
  return utf8.size() == key.size();
}

std::string_view TrimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace mapi_internal
