/*
 * Keeps a text as wide characters in a WipedArray. Narrow input is converted through code page
 * 1252 or the thread's ANSI code page, and UTF-8 through the lenient UTF-8 to UTF-16 decoder.
 * GetNarrow and GetNarrow1252 build narrow copies on demand and cache them beside the wide text.
 * Every change goes through StringData::SetText, which drops both caches so they never describe an
 * older text. A string holds either no text (GetWide returns null) or a text, and OnFailure
 * decides which a failed conversion leaves. Formatting renders into a fixed stack buffer that is
 * wiped afterwards, and comparisons order texts by their UTF-16 units.
 */
#include "foundation/zev_string.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <utility>

#include "foundation/cp1252.h"
#include "foundation/utf.h"
#include "platform/crt/printf.h"
#include "platform/win32/codepage.h"

// Chooses code page 1252 over the thread's ANSI code page for narrow assignment, appending,
// GetNarrow, EqualsNarrow and NToWString.
std::atomic<bool> ProcessUsesCp1252{false};

namespace zev {
namespace {

// Texts whose length plus terminator passes this are not converted.
constexpr std::size_t kMaxConvertChars = 0x3FFFFFFF;

// How a narrow-to-wide conversion that fails ends: the constructors and the
// narrow Format keep an empty text for a short input; everything else is
// left without text.
enum class OnFailure { kEmptyWhenShort, kNoText };

// Copies count characters into count + 1 slots, and the last slot ends the text. The result is an
// empty array, meaning no text, when count reaches kMaxConvertChars or allocation fails.
WipedArray<wchar_t> CopyText(const wchar_t* chars, std::size_t count) {
  WipedArray<wchar_t> text;
  if (count < kMaxConvertChars && text.Allocate(count + 1)) {
    std::wmemcpy(text.get(), chars, count);
  }
  return text;
}

// A one-slot text of length zero, unlike an empty array, which means no text.
WipedArray<wchar_t> EmptyText() { return CopyText(L"", 0); }

// Narrow `in` to wide text: an empty array means no text.
WipedArray<wchar_t> TextToWide(const char* in, bool use1252,
                               OnFailure onFailure) {
  WipedArray<wchar_t> out;
  if (in == nullptr) return out;
  const std::size_t length = std::strlen(in);
  // The 1252 path maps byte by byte and cannot fail after allocation. Only the code page path
  // below can fail.
  if (length + 1 > kMaxConvertChars || !out.Allocate(length + 1)) return out;
  if (use1252) {
    for (std::size_t i = 0; i < length; ++i) {
      out.get()[i] = Cp1252ToWide(static_cast<unsigned char>(in[i]));
    }
    return out;
  }
  // Every byte gives at most one character, so length + 1 always has room.
  if (MultiByteToWideChar(CP_THREAD_ACP, 0, in, -1, out.get(),
                          static_cast<int>(length + 1)) == 0) {
    // With kEmptyWhenShort, a failed input shorter than kFormatLimit becomes empty text instead of
    // no text. For example, a 10-byte input that fails conversion leaves GetWide returning ""
    // rather than null.
    out.Reset();
    if (onFailure == OnFailure::kEmptyWhenShort &&
        length < static_cast<std::size_t>(ZEVString::kFormatLimit)) {
      out = EmptyText();
    }
  }
  return out;
}

// Wide `in` to narrow text: an empty array means the conversion failed.
WipedArray<char> TextToNarrow(const wchar_t* in, bool use1252) {
  WipedArray<char> out;
  // in must not be null; every caller passes GetWide() only after checking that it is non-null.
  const std::size_t length = std::wcslen(in);
  if (length + 1 > kMaxConvertChars) return out;
  if (use1252) {
    if (out.Allocate(length + 1)) {
      for (std::size_t i = 0; i < length; ++i) out.get()[i] = WideToCp1252(in[i]);
    }
    return out;
  }
  // Passing -1 as the length makes the first call count the terminator in needed, so the second
  // call can write the whole text.
  const int needed =
      WideCharToMultiByte(CP_THREAD_ACP, 0, in, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0 || !out.Allocate(static_cast<std::size_t>(needed) + 1)) {
    return out;
  }
  if (WideCharToMultiByte(CP_THREAD_ACP, 0, in, -1, out.get(), needed, nullptr,
                          nullptr) == 0) {
    out.Reset();
  }
  return out;
}

// The UTF-16 units of a wide text, one at a time, for comparing texts in
// UTF-16 order. Values past U+10FFFF have no UTF-16 form and come as they
// are, above every unit.
class Utf16Units {
 public:
  explicit Utf16Units(const wchar_t* text) : next_(text) {}

  // The next unit; 0 at the terminator.
  std::uint32_t Next() {
    // After the high half of a pair, the next call returns the saved low half before reading on.
    if (pendingLow_ != 0) return std::exchange(pendingLow_, 0);
    std::uint32_t ch = static_cast<std::uint32_t>(*next_);
    if (ch == 0) return 0;
    ++next_;
    // For example, U+1F600 gives 0xD83D and then 0xDE00. A character above U+FFFF therefore
    // compares by its high surrogate, so U+10000 sorts before U+FFFF, unlike in code point order.
    if (ch >= 0x10000 && ch <= 0x10FFFF) {
      ch -= 0x10000;
      pendingLow_ = 0xDC00 + (ch & 0x3FF);
      return 0xD800 + (ch >> 10);
    }
    return ch;
  }

 private:
  const wchar_t* next_;
  std::uint32_t pendingLow_ = 0;
};

int CompareTexts(const wchar_t* a, const wchar_t* b) {
  // No text sorts before any text, even an empty one. Two strings without text are equal.
  if (a == nullptr) return b == nullptr ? 0 : -1;
  if (b == nullptr) return 1;
  Utf16Units left(a);
  Utf16Units right(b);
  for (;;) {
    const std::uint32_t l = left.Next();
    const std::uint32_t r = right.Next();
    if (l != r) return l < r ? -1 : 1;
    // Once the units match up to both terminators the texts are equal. When one text is a prefix
    // of the other, its 0 meets a nonzero unit first, so the shorter text sorts lower.
    if (l == 0) return 0;
  }
}

// `text` with `more` appended; an empty array when the memory runs out.
WipedArray<wchar_t> Concatenate(const wchar_t* text, const wchar_t* more) {
  // Both arguments must be non-null, because wcslen reads them.
  const std::size_t length = std::wcslen(text);
  const std::size_t moreLength = std::wcslen(more);
  WipedArray<wchar_t> joined;
  if (length + moreLength + 1 > kMaxConvertChars ||
      !joined.Allocate(length + moreLength + 1)) {
    return joined;
  }
  std::wmemcpy(joined.get(), text, length);
  std::wmemcpy(joined.get() + length, more, moreLength);
  return joined;
}

// `utf8` decoded leniently as AssignUtf8 says: an empty array means no text.
WipedArray<wchar_t> DecodeUtf8(const char* utf8, int length) {
  WipedArray<wchar_t> text;
  // A null pointer, a length of 0 or a length below -1 gives no text; -1 means the text ends at
  // its terminator.
  if (utf8 == nullptr || length == 0 || length < -1) return text;
  const std::size_t bytes =
      length == -1 ? std::strlen(utf8) : static_cast<std::size_t>(length);
  // A byte gives at most one UTF-16 unit, and a unit at most one character.
  WipedArray<char16_t> units;
  // The unit buffer needs no terminator. Four bytes of one supplementary character give only two
  // units, so bytes slots always suffice.
  if (bytes + 1 > kMaxConvertChars || !units.Allocate(bytes)) return text;

  const char* source = utf8;
  char16_t* target = units.get();
  const UtfResult result = ConvertUtf8ToUtf16(&source, utf8 + bytes, &target,
                                              units.get() + bytes, false);
  // kUtfSourceExhausted is accepted: the whole sequences before a cut are kept and the trailing
  // bytes are dropped. Any illegal sequence discards the entire input.
  if (result == kUtfTargetExhausted || result == kUtfSourceIllegal) return text;

  if (!text.Allocate(static_cast<std::size_t>(target - units.get()) + 1)) {
    return text;
  }
  wchar_t* out = text.get();
  for (const char16_t* u = units.get(); u < target; ++u) {
    const char32_t unit = *u;
    // Pairs are joined back into one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. Unpaired surrogates, which lenient decoding lets through, are copied as they are.
    if (unit >= 0xD800 && unit <= 0xDBFF && u + 1 < target && u[1] >= 0xDC00 &&
        u[1] <= 0xDFFF) {
      *out++ = static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) +
                                    (u[1] - 0xDC00));
      ++u;
    } else {
      *out++ = static_cast<wchar_t>(unit);
    }
  }
  return text;
}

const char kNoConversion[] = "";

}  // namespace

// Both narrow caches go whenever the text changes, so GetNarrow rebuilds them from the new text.
void ZEVString::StringData::SetText(WipedArray<wchar_t> newText) {
  narrowAnsi.Reset();
  narrow1252.Reset();
  text = std::move(newText);
}

ZEVString::ZEVString() = default;

ZEVString::ZEVString(const wchar_t* text) { *this = text; }

// Uses kEmptyWhenShort, so a short input that fails conversion still leaves an empty text.
ZEVString::ZEVString(const char* text, bool use1252) {
  data_.SetText(TextToWide(text, use1252, OnFailure::kEmptyWhenShort));
}

ZEVString::ZEVString(const ZEVString& other) { *this = other; }

ZEVString::~ZEVString() = default;

ZEVString& ZEVString::operator=(const ZEVString& other) {
  // Only the wide text is copied; the narrow caches are rebuilt on demand.
  if (this != &other) *this = other.GetWide();
  return *this;
}

ZEVString& ZEVString::operator=(const char* text) {
  // A failed conversion leaves no text, unlike the narrow constructor.
  data_.SetText(TextToWide(text, ProcessUsesCp1252, OnFailure::kNoText));
  return *this;
}

ZEVString& ZEVString::operator=(const wchar_t* text) {
  data_.SetText(text == nullptr ? WipedArray<wchar_t>()
                                : CopyText(text, std::wcslen(text)));
  return *this;
}

ZEVString& ZEVString::operator+=(const ZEVString& other) {
  return *this += other.GetWide();
}

ZEVString& ZEVString::operator+=(const wchar_t* text) {
  if (text == nullptr) return *this;
  // Appending to a string with no text just assigns, so the result has text even when the string
  // had none before.
  if (GetWide() == nullptr) return *this = text;
  // Built before the old text goes, so appending a string to itself works.
  WipedArray<wchar_t> joined = Concatenate(GetWide(), text);
  // When Concatenate cannot allocate, the old text stays unchanged.
  if (joined.get() != nullptr) data_.SetText(std::move(joined));
  return *this;
}

ZEVString& ZEVString::operator+=(const char* text) {
  WipedArray<wchar_t> wide =
      TextToWide(text, ProcessUsesCp1252, OnFailure::kNoText);
  return *this += wide.get();
}

// Returns null for no text. If the conversion failed, it returns kNoConversion, and the empty
// cache makes the next call try again. The cached copy stays valid until the next SetText.
const char* ZEVString::GetNarrow() {
  if (ProcessUsesCp1252) return GetNarrow1252();
  if (GetWide() == nullptr) return nullptr;
  if (data_.narrowAnsi.get() == nullptr) {
    data_.narrowAnsi = TextToNarrow(GetWide(), false);
  }
  const char* narrow = data_.narrowAnsi.get();
  return narrow != nullptr ? narrow : kNoConversion;
}

const char* ZEVString::GetNarrow1252() {
  if (GetWide() == nullptr) return nullptr;
  if (data_.narrow1252.get() == nullptr) {
    data_.narrow1252 = TextToNarrow(GetWide(), true);
  }
  const char* narrow = data_.narrow1252.get();
  return narrow != nullptr ? narrow : kNoConversion;
}

const wchar_t* ZEVString::GetWide() const { return data_.text.get(); }

// The same pointer as GetWide.
const wchar_t* ZEVString::GetBuffer() const { return data_.text.get(); }

// Both no text and empty text give 0.
int ZEVString::GetLength() const {
  const wchar_t* text = GetWide();
  return text == nullptr ? 0 : static_cast<int>(std::wcslen(text));
}

int ZEVString::Compare(const ZEVString& other) const {
  return CompareTexts(GetWide(), other.GetWide());
}

// A narrow text that fails to convert compares as no text, so this string sorts after it unless it
// has no text too.
int ZEVString::CompareNarrow(const char* text, bool use1252) const {
  WipedArray<wchar_t> wide = TextToWide(text, use1252, OnFailure::kNoText);
  return CompareTexts(GetWide(), wide.get());
}

bool ZEVString::EqualsNarrow(const char* text) const {
  return CompareNarrow(text, ProcessUsesCp1252) == 0;
}

// iswspace follows the current locale. With both flags, "  ab " gives begin 2 and end 4, so the
// text becomes "ab".
ZEVString& ZEVString::Trim(int flags) {
  wchar_t* text = data_.text.get();
  if (text == nullptr) return *this;
  std::size_t begin = 0;
  std::size_t end = std::wcslen(text);
  if (flags & kTrimLeading) {
    while (begin < end && std::iswspace(static_cast<wint_t>(text[begin]))) ++begin;
  }
  if (flags & kTrimTrailing) {
    while (end > begin && std::iswspace(static_cast<wint_t>(text[end - 1]))) --end;
  }
  // When nothing was trimmed, the text and its narrow caches are kept as they are.
  if (begin == 0 && end == std::wcslen(text)) return *this;
  data_.SetText(CopyText(text + begin, end - begin));
  return *this;
}

wchar_t* ZEVString::GetAt(int index) {
  if (index >= 0 && index < GetLength()) return data_.text.get() + index;
  data_.emptyChar = 0;  // a caller may have written through the last one
  return &data_.emptyChar;
}

int ZEVString::Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = FormatV(format, args);
  va_end(args);
  return result;
}

int ZEVString::FormatV(const wchar_t* format, va_list args) {
  wchar_t buffer[kFormatLimit];
  const int result = crt::vsnwprintf(buffer, kFormatLimit - 1, format, args);
  // Forcing the last slot to the terminator keeps the text within the buffer, whatever vsnwprintf
  // wrote.
  buffer[kFormatLimit - 1] = L'\0';
  *this = buffer;
  // The buffer is wiped once the text has been copied out of it.
  SecureWipe(buffer, sizeof(buffer));
  // Returns vsnwprintf's result unchanged; the narrow FormatV returns the converted length
  // instead.
  return result;
}

int ZEVString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = FormatV(format, args);
  va_end(args);
  return result;
}

int ZEVString::FormatV(const char* format, va_list args) {
  char buffer[kFormatLimit];
  const int result = crt::vsnprintf(buffer, kFormatLimit - 1, format, args);
  buffer[kFormatLimit - 1] = '\0';
  // Converts through the thread's ANSI code page, never 1252. The buffer holds fewer than
  // kFormatLimit bytes, so a failed conversion always leaves empty text.
  data_.SetText(TextToWide(buffer, false, OnFailure::kEmptyWhenShort));
  SecureWipe(buffer, sizeof(buffer));
  // A negative result from vsnprintf is passed on; otherwise the length of the wide text is
  // returned.
  return result < 0 ? result : GetLength();
}

int ZEVString::AppendFormat(const wchar_t* format, ...) {
  // Formats into a separate string first and then appends it. The return value is the new total
  // length whatever the format returned.
  ZEVString piece;
  va_list args;
  va_start(args, format);
  piece.FormatV(format, args);
  va_end(args);
  *this += piece;
  return GetLength();
}

int ZEVString::Assign(const wchar_t* chars, int count) {
  // A null pointer or a negative count leaves no text and returns 0.
  if (chars == nullptr || count < 0) {
    data_.SetText(WipedArray<wchar_t>());
    return 0;
  }
  data_.SetText(CopyText(chars, static_cast<std::size_t>(count)));
  // Returns 0 when the copy could not be allocated and no text is left.
  return GetWide() != nullptr ? count : 0;
}

// Returns the new wide text, or null when the input was rejected or decoding failed.
const wchar_t* ZEVString::AssignUtf8(const char* utf8, int length) {
  // Decoded before the old text goes: `utf8` may be this string's own
  // narrow copy, which goes with it.
  data_.SetText(DecodeUtf8(utf8, length));
  return GetWide();
}

}  // namespace zev

// Converts with the process-wide code page choice. text_ stays empty when the conversion leaves no
// text.
NToWString::NToWString(const std::string& text) {
  zev::ZEVString wide(text.c_str(), ProcessUsesCp1252);
  if (wide.GetWide() != nullptr) text_ = wide.GetWide();
}

NToWString::~NToWString() {
  // Wipes the characters before the string's own destructor releases them.
  SecureWipe(text_.data(), text_.size() * sizeof(wchar_t));
}
