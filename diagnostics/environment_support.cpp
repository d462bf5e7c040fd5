/*
 * Helpers shared by the environment reports: an ASCII-only case test, report lines formatted and
 * passed to a callback, ownership of the system's text for an error code, file path expansion, and
 * a file's or loaded module's version numbers. Path work uses fixed 260-character buffers, and any
 * input or result that would not fit fails rather than being cut, because a cut path names another
 * file. The path and version functions take their platform calls from an EnvironmentCalls table,
 * or the platform's own when none is given. GetModuleVersion resolves a module to its file and
 * then calls GetFileVersionNumbers, which may fall back on ExpandFilePath.
 */
#include "diagnostics/environment_support.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <type_traits>

#include "platform/win32/error.h"
#include "platform/win32/error_text.h"

namespace {

// FORMAT_MESSAGE_ALLOCATE_BUFFER makes FormatMessage allocate the text and store its pointer,
// which is why the constructor passes &text_ and the destructor calls LocalFree. IGNORE_INSERTS
// leaves inserts unexpanded, since no arguments are given.
constexpr DWORD kErrorTextFlags =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
constexpr DWORD kNeutralLanguage = 1024;
// Path work buffers: 259 characters plus the terminator.
constexpr int kWorkChars = 260;
constexpr int kLineChars = 512;

template <typename Char>
void CutLineEnds(Char* text) {
  // Only trailing CR and LF are trimmed, so "text\r\n" becomes "text" while inner line breaks
  // stay.
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) text[--length] = 0;
}

// Copies at most `chars` characters of `in` and terminates (`out` holds
// chars + 1); false when `in` is longer, since its cut names another file.
bool CopyWhole(wchar_t* out, const wchar_t* in, std::size_t chars) {
  std::size_t i = 0;
  // With chars 259 and a 260-character input, the loop stops at i = 259 and writes the terminator
  // there. It then returns false because in[259] is not 0; a 259-character input returns true.
  for (; i < chars && in[i] != 0; ++i) out[i] = in[i];
  out[i] = 0;
  return in[i] == 0;
}

}  // namespace

bool SameAsciiNoCase(std::wstring_view text, std::wstring_view ascii) {
  if (text.size() != ascii.size()) return false;
  // Only A-Z are folded, so adding 32 turns 'Q' into 'q'; every other character, non-ASCII letters
  // included, must match exactly.
  const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lower(ascii[i])) return false;
  }
  return true;
}

void ReportLineV(ReportLogCallback callback, int level, const char* operation, int sourceLine,
                 const wchar_t* format, va_list args) {
  if (callback == nullptr) return;
  wchar_t text[kLineChars];
  // A longer line is cut to 511 characters. Arguments that fail the check leave the empty text,
  // which is still handed to the callback.
  FormatCheckedWV(text, kLineChars, format, args);
  try {
    callback(level, text, operation, sourceLine);
  } catch (...) {
    // A line that cannot be passed on is lost; the report goes on.
  }
}

void ReportLine(ReportLogCallback callback, int level, const char* operation, int sourceLine,
                const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  ReportLineV(callback, level, operation, sourceLine, format, args);
  va_end(args);
}

template <typename Char>
BasicSystemErrorText<Char>::BasicSystemErrorText(DWORD code) : code_(code) {
  if (code == 0) return;
  DWORD length = 0;
  if constexpr (std::is_same_v<Char, wchar_t>) {
    length = FormatMessageW(kErrorTextFlags, nullptr, code, kNeutralLanguage, reinterpret_cast<Char*>(&text_), 0,
                            nullptr);
  } else {
    length = FormatMessageA(kErrorTextFlags, nullptr, code, kNeutralLanguage, reinterpret_cast<Char*>(&text_), 0,
                            nullptr);
  }
  // On failure text_ is reset to null, so c_str falls back to the empty text.
  if (length == 0) {
    text_ = nullptr;
    return;
  }
  CutLineEnds(text_);
}

template <typename Char>
BasicSystemErrorText<Char>::~BasicSystemErrorText() {
  LocalFree(text_);
}

template <typename Char>
const Char* BasicSystemErrorText<Char>::c_str() const {
  static constexpr Char kEmpty[1] = {0};
  return text_ != nullptr ? text_ : kEmpty;
}

// The members are defined only in this file, so these instantiations provide them for
// SystemErrorTextW and SystemErrorTextA.
template class BasicSystemErrorText<wchar_t>;
template class BasicSystemErrorText<char>;

bool ExpandFilePath(const wchar_t* in, wchar_t* out, int size, const EnvironmentCalls* calls) {
  const EnvironmentCalls& c = calls != nullptr ? *calls : PlatformEnvironmentCalls();
  // Emptying out first means every later false leaves it empty.
  if (out != nullptr && size > 0) out[0] = 0;
  if (in == nullptr || in[0] == 0 || out == nullptr || size < 1) return false;
  wchar_t work[kWorkChars];
  if (!CopyWhole(work, in, kWorkChars - 1)) return false;
  if (std::wcschr(work, L'%') != nullptr) {
    wchar_t expanded[kWorkChars] = {};
    // ExpandEnvironmentStringsW returns the size needed including the terminator, so 0 is a
    // failure and anything above 259 did not fit.
    const DWORD needed = c.ExpandEnvironmentStringsW(work, expanded, kWorkChars - 1);
    // An expansion that failed or was cut names another file.
    if (needed == 0 || needed > kWorkChars - 1) return false;
    std::wcscpy(work, expanded);
  }
  // Only names starting with '.' are made absolute against the current directory; others are
  // copied as they stand.
  if (work[0] == L'.') {
    // GetFullPathNameW returns the length without the terminator when it fits, and the size needed
    // with the terminator when it does not, hence the >= size test.
    const DWORD length = c.GetFullPathNameW(work, static_cast<DWORD>(size), out, nullptr);
    // A name that does not fit is not written: it is no result.
    if (length == 0 || length >= static_cast<DWORD>(size)) {
      out[0] = 0;
      return false;
    }
    return true;
  }
  // Room is needed for the terminator, so size 10 accepts at most 9 characters.
  if (std::wcslen(work) >= static_cast<std::size_t>(size)) return false;
  std::wcscpy(out, work);
  return true;
}

bool GetFileVersionNumbers(const wchar_t* path, int* major, int* minor, int* build, int* revision,
                           ReportLogCallback, const EnvironmentCalls* calls) {
  const EnvironmentCalls& c = calls != nullptr ? *calls : PlatformEnvironmentCalls();
  // Zeroing first leaves 0 in each given part on every false return.
  for (int* part : {major, minor, build, revision}) {
    if (part != nullptr) *part = 0;
  }
  if (path == nullptr) return false;
  wchar_t file[kWorkChars];
  if (!CopyWhole(file, path, kWorkChars - 1)) return false;
  DWORD handle = 0;
  // The path is tried as it stands; expansion is only a fallback when no size came back and the
  // name holds '%'.
  DWORD size = c.GetFileVersionInfoSizeW(file, &handle);
  if (size == 0 && std::wcschr(file, L'%') != nullptr) {
    wchar_t expanded[kWorkChars];
    if (ExpandFilePath(file, expanded, kWorkChars, &c)) {
      std::wcscpy(file, expanded);
      size = c.GetFileVersionInfoSizeW(file, &handle);
    }
  }
  if (size == 0) return false;
  // The nothrow allocation turns a lack of memory into a false result instead of an exception.
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
  if (block == nullptr || c.GetFileVersionInfoW(file, handle, size, block.get()) != 1) return false;
  void* fixed = nullptr;
  UINT length = 0;
  if (c.VerQueryValueW(block.get(), L"\\", &fixed, &length) != 1 || fixed == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  VS_FIXEDFILEINFO info;
  std::memcpy(&info, fixed, sizeof info);
  // Each DWORD holds two 16-bit parts: dwFileVersionMS 0x000A0002 gives major 10 and minor 2, and
  // dwFileVersionLS gives build and revision the same way.
  if (major != nullptr) *major = static_cast<int>(info.dwFileVersionMS >> 16);
  if (minor != nullptr) *minor = static_cast<int>(info.dwFileVersionMS & 0xFFFF);
  if (build != nullptr) *build = static_cast<int>(info.dwFileVersionLS >> 16);
  if (revision != nullptr) *revision = static_cast<int>(info.dwFileVersionLS & 0xFFFF);
  return true;
}

bool GetModuleVersion(const wchar_t* nameOrPath, int* major, int* minor, int* build, int* revision,
                      ReportLogCallback callback, const EnvironmentCalls* calls) {
  const EnvironmentCalls& c = calls != nullptr ? *calls : PlatformEnvironmentCalls();
  wchar_t file[kWorkChars] = {};
  if (nameOrPath != nullptr && nameOrPath[0] != 0) {
    // A module's file name that does not fit comes back cut: another file.
    if (HMODULE module = c.GetModuleHandleW(nameOrPath); module != nullptr) {
      // A length of kWorkChars means the name was cut, so only a shorter one replaces the
      // argument; otherwise the argument is read as a path.
      const DWORD length = c.GetModuleFileNameW(module, file, kWorkChars);
      if (length != 0 && length < static_cast<DWORD>(kWorkChars)) nameOrPath = file;
    }
  }
  return GetFileVersionNumbers(nameOrPath, major, minor, build, revision, callback, &c);
}
