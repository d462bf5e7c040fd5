/*
 * Formatted printing, write-error lookup, same-file check and wide-text preparation for the
 * locale's code page, each standing alone.
 */
#include "tool/console.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>

#include "foundation/string_conversion.h"
#include "foundation/string_util.h"
#include "platform/win32/codepage.h"

bool Print(std::FILE* out, const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  const bool formatted = AppendFormatV(text, format, args);
  va_end(args);
  // Text is built whole first, so a refused format writes nothing; a short write counts as
  // failure.
  return formatted && std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

// A stdio failure may leave errno at 0, so EIO keeps the result nonzero.
int WriteError() { return errno != 0 ? errno : EIO; }

bool SameFile(std::FILE* a, std::FILE* b) {
  struct stat first {};
  struct stat second {};
  // Equal device and inode mean the same file; a failed fstat on either stream gives false.
  return fstat(fileno(a), &first) == 0 && fstat(fileno(b), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::wstring Showable(const wchar_t* text) { return ShowableInCodePage(text != nullptr ? text : L"", CP_ACP); }
