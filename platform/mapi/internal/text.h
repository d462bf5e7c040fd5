// Text conversions of the messaging library: values are kept as UTF-8; the
// narrow calls speak the ANSI code page and the wide ones wchar_t (one code
// point each). Names are compared through a folded key. Internal to
// platform/mapi; pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/text.h"

namespace mapi_internal {

using win32_internal::Utf8FromWide;
using win32_internal::WideFromUtf8;
std::string Utf8FromAnsi(std::string_view text);
std::string AnsiFromUtf8(std::string_view text);
// Whether `utf8` is the same bytes in the ANSI code page (ASCII text in a
// code page that keeps ASCII as it is, well-formed text in UTF-8), so that
// it needs no conversion.
bool SameInAnsi(std::string_view utf8);

// The key under which two names that differ only in case are the same: the
// text with every letter in its simple lower case (the same for every
// process, whatever its locale), as UTF-8.
std::string FoldedKey(std::string_view utf8);
// FoldedKey(utf8) == key, without making the key of ASCII text.
bool FoldsTo(std::string_view utf8, std::string_view key);

// `text` without blanks (spaces and tabs) at both ends.
std::string_view TrimBlanks(std::string_view text);

}  // namespace mapi_internal
