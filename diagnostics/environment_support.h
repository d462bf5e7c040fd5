// The environment report's helpers (environment_report.h), which the
// database report uses too: the formatting of one report line, the
// system's text of an error code, the expansion of a file path and the
// version of a file or loaded module.
//
// Thread safety: pure functions of their arguments and the platform's
// answers; any thread.
#pragma once

#include <cstdarg>
#include <string_view>

#include "diagnostics/environment_calls.h"
#include "diagnostics/log.h"
#include "platform/win32/types.h"

// True when `text` is `ascii` (ASCII text) but for the case of ASCII
// letters; whatever the locale, so that the English names the platform
// gives match in every one of them.
bool SameAsciiNoCase(std::wstring_view text, std::wstring_view ascii);

// Formats one report line (FormatCheckedW, at most 511 characters) and
// hands it to `callback` with the operation's name and the source line;
// nothing without a callback. What the callback raises is dropped.
void ReportLine(ReportLogCallback callback, int level, const char* operation, int sourceLine,
                const wchar_t* format, ...);
void ReportLineV(ReportLogCallback callback, int level, const char* operation, int sourceLine,
                 const wchar_t* format, va_list args);

// The text the system's message table gives an error code (FormatMessage),
// without trailing carriage returns and line feeds; null for code 0 or a
// code without text. SystemErrorTextA is the narrow twin.
template <typename Char>
class BasicSystemErrorText {
 public:
  explicit BasicSystemErrorText(DWORD code);
  ~BasicSystemErrorText();
  BasicSystemErrorText(const BasicSystemErrorText&) = delete;
  BasicSystemErrorText& operator=(const BasicSystemErrorText&) = delete;

  DWORD code() const { return code_; }
  const Char* text() const { return text_; }
  // The text, or "" when there is none.
  const Char* c_str() const;

 private:
  DWORD code_;
  Char* text_ = nullptr;
};

using SystemErrorTextW = BasicSystemErrorText<wchar_t>;
using SystemErrorTextA = BasicSystemErrorText<char>;

// Expands %VARIABLES% of `in` (at most 259 characters) into `out` (`size`
// characters with the terminator); a result that starts with '.' is made a
// full path. False, with `out` emptied when it can be, for a null or empty
// `in`, an `in` longer than 259 characters, a null `out`, a size below 1
// and a result that does not fit.
bool ExpandFilePath(const wchar_t* in, wchar_t* out, int size,
                    const EnvironmentCalls* calls = nullptr);

// The file version of `path` (expanded once when it holds '%' and was not
// found as it stands): the four parts, each 0 on failure. False without a
// version block or for a path longer than 259 characters. Null outputs are
// not written.
bool GetFileVersionNumbers(const wchar_t* path, int* major, int* minor, int* build, int* revision,
                           ReportLogCallback callback, const EnvironmentCalls* calls = nullptr);
// The same for a loaded module's file when `nameOrPath` names one whose
// file name has at most 259 characters, else for the path.
bool GetModuleVersion(const wchar_t* nameOrPath, int* major, int* minor, int* build, int* revision,
                      ReportLogCallback callback, const EnvironmentCalls* calls = nullptr);
