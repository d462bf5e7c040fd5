/*
 * Converts between narrow text in a code page and wide text through MultiByteToWideChar and
 * WideCharToMultiByte, either into caller buffers that end in a terminator or into standard
 * strings. The buffer converters pass the code page on as given. The string converters map -1 to
 * CP_ACP and share ConvertWhole, which sizes the result and then fills it. ShowableInCodePage
 * builds on the string pair and skips the round trip when the text would come back unchanged.
 * AnsiCodePageKeepsAscii caches its answer for the current ANSI code page in one atomic word.
 */
#include "foundation/string_conversion.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>

#include "foundation/secure_wipe.h"
#include "platform/win32/codepage.h"

namespace {

UINT CodePageOrAnsi(int codePage) {
  return codePage == -1 ? CP_ACP : static_cast<UINT>(codePage);
}

// Runs `convert(in, inCount, out, outCount)` once to size the result and once
// to fill it; the result ends at its first NUL.
template <typename Out, typename In, typename Convert>
std::basic_string<Out> ConvertWhole(const std::basic_string<In>& in,
                                    Convert convert) {
  // The platform takes counts as int, so a longer input gives the empty result instead of a cut
  // count.
  if (in.empty() || in.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int inCount = static_cast<int>(in.size());
  // An explicit count implies no terminator, so embedded NULs are converted too. In UTF-8,
  // "ab\0cd" sizes to 5.
  const int needed = convert(in.data(), inCount, nullptr, 0);
  if (needed <= 0) return {};
  std::basic_string<Out> out(static_cast<std::size_t>(needed), Out());
  if (convert(in.data(), inCount, out.data(), needed) <= 0) {
    SecureWipe(out.data(), out.size() * sizeof(Out));
    return {};
  }
  // For "ab\0cd" the NUL is at 2, so the three characters from it on are wiped. Resize alone
  // leaves them in the buffer's memory. The result is "ab".
  const std::size_t end = out.find(Out());
  if (end != std::basic_string<Out>::npos) {
    SecureWipe(out.data() + end, (out.size() - end) * sizeof(Out));
    out.resize(end);
  }
  return out;
}

}  // namespace

wchar_t* ConvertToWide(wchar_t* out, const char* in, int outChars,
                       int codePage) {
  if (out == nullptr || in == nullptr || outChars <= 0) return nullptr;
  // The arguments are checked first, so a refused call writes nothing. Otherwise empty text is in
  // place before the platform call.
  out[0] = L'\0';
  // With -1 as the input length the platform reads through in's NUL, so out comes back terminated
  // and outChars must count that terminator: "hello" needs 6. codePage goes through unmapped, so
  // -1 is no code page here.
  if (MultiByteToWideChar(static_cast<UINT>(codePage), 0, in, -1, out,
                          outChars) == 0) {
    return nullptr;
  }
  return out;
}

char* ConvertToNarrow(char* out, const wchar_t* in, int outBytes,
                      int codePage) {
  if (out == nullptr || in == nullptr || outBytes <= 0) return nullptr;
  out[0] = '\0';
  // No default character is passed, so a character the code page lacks takes the code page's own
  // replacement and the call still succeeds.
  if (WideCharToMultiByte(static_cast<UINT>(codePage), 0, in, -1, out,
                          outBytes, nullptr, nullptr) == 0) {
    return nullptr;
  }
  return out;
}

std::wstring ConvertToWideString(const std::string& in, int codePage) {
  const UINT cp = CodePageOrAnsi(codePage);
  return ConvertWhole<wchar_t>(
      in, [cp](const char* text, int count, wchar_t* out, int outCount) {
        return MultiByteToWideChar(cp, 0, text, count, out, outCount);
      });
}

std::string ConvertToNarrowString(const std::wstring& in, int codePage) {
  const UINT cp = CodePageOrAnsi(codePage);
  return ConvertWhole<char>(
      in, [cp](const wchar_t* text, int count, char* out, int outCount) {
        return WideCharToMultiByte(cp, 0, text, count, out, outCount, nullptr,
                                   nullptr);
      });
}

std::wstring ShowableInCodePage(const std::wstring& in, int codePage) {
  const UINT cp = CodePageOrAnsi(codePage);
  const std::wstring text(in.c_str());
  // CP_ACP and CP_THREAD_ACP both resolve to the number GetACP gives, so asking for the ANSI code
  // page by name or by number reaches the same fast path.
  const UINT resolved = cp == CP_ACP || cp == CP_THREAD_ACP ? GetACP() : cp;
  const auto ascii = [](wchar_t c) { return c > 0 && c < 0x80; };
  // UTF-8 has bytes for every scalar value. Surrogates, even paired ones, fail this test and go
  // through the conversions.
  const auto scalar = [](wchar_t c) { return c > 0 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); };
  if (resolved == GetACP() && std::all_of(text.begin(), text.end(), ascii) && AnsiCodePageKeepsAscii()) return text;
  if (resolved == CP_UTF8 && std::all_of(text.begin(), text.end(), scalar)) return text;
  // In the round trip the narrow step turns each character without a byte into '?', and the wide
  // step reads the result back, so the text holds only what the code page can show.
  return ConvertToWideString(ConvertToNarrowString(text, codePage), codePage);
}

bool AnsiCodePageKeepsAscii() {
  // The last code page asked about and its answer: (code page << 1 | keeps)
  // + 1, 0 before the first question.
  static std::atomic<std::uint64_t> known{0};
  // Read on every call, so a change of ANSI code page misses the cache and is measured again.
  const UINT codePage = GetACP();
  const std::uint64_t last = known.load(std::memory_order_relaxed);
  // Code page 1252 keeping ASCII is stored as (2504 | 1) + 1 = 2506; 2505 >> 1 gives back 1252 and
  // 2505 & 1 gives true. Page and answer share one word, so a relaxed load never pairs one page
  // with another page's answer.
  if (last != 0 && ((last - 1) >> 1) == codePage) return ((last - 1) & 1) != 0;
  std::wstring ascii;
  for (wchar_t c = 1; c < 0x80; ++c) ascii += c;
  const std::string narrow = ToNarrowString(ascii, codePage);
  // The four-iterator form also compares lengths, so a code page that writes one of these
  // characters as several bytes fails.
  const bool keeps = std::equal(ascii.begin(), ascii.end(), narrow.begin(), narrow.end(),
                                [](wchar_t wide, char byte) { return static_cast<unsigned char>(byte) == wide; });
  known.store((static_cast<std::uint64_t>(codePage) << 1 | (keeps ? 1 : 0)) + 1, std::memory_order_relaxed);
  return keeps;
}


std::wstring ToWideString(const std::string& in, int codePage) {
  return ConvertToWideString(in, codePage);
}

std::string ToNarrowString(const std::wstring& in, int codePage) {
  return ConvertToNarrowString(in, codePage);
}
