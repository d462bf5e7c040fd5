/*
 * Implements the current-folder and full-path calls on top of getcwd. CurrentFolder grows a buffer
 * until getcwd fits, and Deliver applies the length-or-size-needed return rule for either
 * character type. Resolve normalises an absolute wide path by its text alone. GetFullPathNameW
 * prefixes a relative name with the converted current folder, resolves the result, and then
 * locates the last name inside the caller's buffer.
 */
#include "platform/win32/paths.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/win32/error.h"
#include "platform/win32/error_text.h"
#include "platform/win32/text.h"

namespace {

bool CurrentFolder(std::string* folder) {
  std::vector<char> buffer(PATH_MAX);
  // Doubling on ERANGE: if PATH_MAX is 4096, a 5000-character folder fails once and fits at 8192;
  // any other errno stops the loop and is mapped.
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      SetLastError(win32_internal::Win32FromErrno(errno));
      return false;
    }
    buffer.resize(buffer.size() * 2);
  }
  *folder = buffer.data();
  return true;
}

template <typename Char>
DWORD Deliver(const std::basic_string<Char>& text, DWORD size, Char* buffer) {
  // The terminator needs room: a 5-character text with size 5 writes nothing and returns 6, while
  // size 6 copies it and returns 5.
  if (buffer == nullptr || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  text.copy(buffer, text.size());
  buffer[text.size()] = Char(0);
  return static_cast<DWORD>(text.size());
}

// `path` (absolute) with "." and empty names dropped and each ".." taking
// the name before it away (none above the root).
std::wstring Resolve(const std::wstring& path) {
  std::vector<std::wstring> names;
  std::size_t at = 0;
  // Using <= also reads the segment after a final slash, as an empty name; "/a/./b/../c/" keeps a,
  // drops ".", pops b for "..", keeps c, giving "/a/c/".
  while (at <= path.size()) {
    std::size_t end = path.find(L'/', at);
    if (end == std::wstring::npos) end = path.size();
    const std::wstring name = path.substr(at, end - at);
    if (name == L"..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != L".") {
      names.push_back(name);
    }
    at = end + 1;
  }
  std::wstring resolved;
  for (const std::wstring& name : names) resolved += L"/" + name;
  // The root, or a path whose names all popped, becomes "/"; a trailing slash in the input is
  // kept.
  if (resolved.empty() || (!path.empty() && path.back() == L'/')) resolved += L'/';
  return resolved;
}

}  // namespace

DWORD GetCurrentDirectoryA(DWORD size, char* buffer) {
  std::string folder;
  if (!CurrentFolder(&folder)) return 0;
  return Deliver(folder, size, buffer);
}

DWORD GetCurrentDirectoryW(DWORD size, wchar_t* buffer) {
  std::string folder;
  if (!CurrentFolder(&folder)) return 0;
  return Deliver(win32_internal::AnsiToWide(folder), size, buffer);
}

DWORD GetFullPathNameW(const wchar_t* fileName, DWORD size, wchar_t* buffer, wchar_t** filePart) {
  if (fileName == nullptr || fileName[0] == L'\0') {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::wstring path = fileName;
  // Only a leading '/' marks an absolute name; anything else, backslashes included, is joined to
  // the current folder.
  if (path[0] != L'/') {
    std::string folder;
    if (!CurrentFolder(&folder)) return 0;
    path = win32_internal::AnsiToWide(folder) + L"/" + path;
  }
  const std::wstring full = Resolve(path);
  const DWORD result = Deliver(full, size, buffer);
  // Deliver returns exactly full.size() only when it copied (otherwise one more), so only then
  // does buffer hold text to point into.
  if (filePart != nullptr && result == full.size()) {
    const std::size_t slash = full.rfind(L'/');
    *filePart = slash + 1 < full.size() ? buffer + slash + 1 : nullptr;
  }
  return result;
}
