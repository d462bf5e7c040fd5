#include "platform/mapi/internal/text.h"

#include "platform/win32/text.h"

namespace mapi_internal {

std::string Utf8FromAnsi(std::string_view text) {
  return Utf8FromWide(win32_internal::AnsiToWide(text));
}

std::string AnsiFromUtf8(std::string_view text) {
  return win32_internal::WideToAnsi(WideFromUtf8(text));
}

std::string FoldedKey(std::string_view utf8) {
  return Utf8FromWide(win32_internal::FoldCase(WideFromUtf8(utf8), win32_internal::Fold::kLower));
}

std::string_view TrimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace mapi_internal
