/*
 * Reads process environment variables and expands %NAME% references for the narrow and wide calls.
 * Each public call forwards to a template that checks its pointers, gets the text from Expand or
 * FindVariable, and copies it into the caller's buffer. LookUp tries getenv's exact match first
 * and then a case-blind scan of environ. The wide FindVariable converts the name to ANSI, looks it
 * up, and converts the value back.
 */
#include "platform/win32/environment.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/error.h"
#include "platform/win32/text.h"
#include "platform/win32/wiped_text.h"

extern char** environ;

using win32_internal::AnsiToWide;
using win32_internal::WideToAnsi;
using win32_internal::WipedText;
using win32_internal::WipeWhole;

namespace {

// Folds only 'a' to 'z', so bytes above 0x7F must match exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 'a' - 'A';
    if (y >= 'a' && y <= 'z') y -= 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

// A variable's value, and the text expanded with it (a registry value of the
// expanding kind, a password as likely as not), are kept in strings that
// never free a block unwiped.
std::optional<WipedText<char>> LookUp(const std::string& name) {
  // An empty name (what "%%" yields in Expand) and a name containing '=' are both reported unset,
  // so their reference stays as written.
  if (name.empty() || name.find('=') != std::string::npos) return std::nullopt;
  if (const char* value = std::getenv(name.c_str())) return WipedText<char>(value);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    // The key is the text before the first '=', so a lookup of "PATH" finds "Path=/bin" and
    // returns "/bin"; the first matching entry wins.
    if (equals != std::string_view::npos && EqualsIgnoringAsciiCase(text.substr(0, equals), name)) {
      return WipedText<char>(text.substr(equals + 1));
    }
  }
  return std::nullopt;
}

std::optional<WipedText<char>> FindVariable(std::string_view name) { return LookUp(std::string(name)); }

std::optional<WipedText<wchar_t>> FindVariable(std::wstring_view name) {
  const auto value = LookUp(WideToAnsi(name));
  if (!value) return std::nullopt;
  std::wstring wide = AnsiToWide(*value);
  WipedText<wchar_t> kept(wide.data(), wide.size());
  // The value is already held in WipedText, so the std::wstring from AnsiToWide is wiped before
  // its destructor frees it.
  WipeWhole(wide);
  return kept;
}

template <typename Char>
WipedText<Char> Expand(std::basic_string_view<Char> source) {
  WipedText<Char> result;
  std::size_t pos = 0;
  // For "%UNSET%A%" the unset pair is kept and the scan resumes at "A%"; that lone '%' finds no
  // partner, so the rest is copied as is.
  for (;;) {
    const std::size_t open = source.find(Char('%'), pos);
    const std::size_t close =
        open == source.npos ? source.npos : source.find(Char('%'), open + 1);
    if (close == source.npos) {
      result.append(source.substr(pos));
      return result;
    }
    result.append(source.substr(pos, open - pos));
    if (auto value = FindVariable(source.substr(open + 1, close - open - 1))) {
      result.append(*value);
    } else {
      result.append(source.substr(open, close - open + 1));
    }
    pos = close + 1;
  }
}

template <typename Char>
DWORD ExpandInto(const Char* source, Char* destination, DWORD size) {
  if (source == nullptr || (destination == nullptr && size != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const WipedText<Char> expanded = Expand(std::basic_string_view<Char>(source));
  const std::size_t needed = expanded.size() + 1;
  if (size != 0) {
    // A short buffer gets size - 1 characters and the terminator: "<alpha>" needs 8, and size 6
    // gets "<alph".
    const std::size_t copied = needed <= size ? expanded.size() : size - 1;
    expanded.copy(destination, copied);
    destination[copied] = Char(0);
  }
  return static_cast<DWORD>(needed);
}

template <typename Char>
DWORD CopyVariable(const Char* name, Char* buffer, DWORD size) {
  if (name == nullptr || (buffer == nullptr && size != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto value = FindVariable(std::basic_string_view<Char>(name));
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  if (value->size() + 1 > size) return static_cast<DWORD>(value->size() + 1);
  value->copy(buffer, value->size());
  buffer[value->size()] = Char(0);
  // An empty value returns 0 like a failure, so the last error is cleared to mark success.
  if (value->empty()) SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(value->size());
}

}  // namespace

DWORD ExpandEnvironmentStringsA(const char* source, char* destination, DWORD size) {
  return ExpandInto(source, destination, size);
}

DWORD ExpandEnvironmentStringsW(const wchar_t* source, wchar_t* destination, DWORD size) {
  return ExpandInto(source, destination, size);
}

DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size) {
  return CopyVariable(name, buffer, size);
}

DWORD GetEnvironmentVariableW(const wchar_t* name, wchar_t* buffer, DWORD size) {
  return CopyVariable(name, buffer, size);
}
