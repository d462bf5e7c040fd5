// The UTF-16 codec of the tree: surrogate tests, the pairing of a code point
// above U+FFFF and its recombination, as small inline functions that every
// UTF-16 edge (ODBC W calls, UTF-16LE registry and log files, the
// text-kind test, foundation/utf) builds on.
//
// A code point U+10000..U+10FFFF is the high surrogate
// 0xD800 + ((cp - 0x10000) >> 10) followed by the low surrogate
// 0xDC00 + ((cp - 0x10000) & 0x3FF). What a caller does with a lone
// surrogate or a value past U+10FFFF is its own rule: Decode keeps a lone
// surrogate or replaces it with U+FFFD as asked; Encode writes every value
// that needs no pair as the unit of its low 16 bits.
//
// Only standard types, so that translation units which must not see the
// Win32 types (beside unixODBC's) can include it too. Pure functions; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace utf16 {

constexpr bool IsHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool IsSurrogate(std::uint32_t value) { return value >= 0xD800 && value <= 0xDFFF; }

// The code point of a high and a low surrogate.
constexpr std::uint32_t Combine(std::uint32_t high, std::uint32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Hands the UTF-16 unit or units of `codePoint` to `emit` (as char16_t).
template <typename Emit>
void Encode(std::uint32_t codePoint, Emit emit) {
  if (codePoint >= 0x10000 && codePoint <= 0x10FFFF) {
    codePoint -= 0x10000;
    emit(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
    emit(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
  } else {
    emit(static_cast<char16_t>(codePoint & 0xFFFF));
  }
}

// Decodes `units` UTF-16 units, read by `unitAt(i)`, and hands each code
// point to `emit`: a pair as one code point, a lone surrogate as U+FFFD when
// `replaceLone`, else as its own value.
template <typename UnitAt, typename Emit>
void Decode(std::size_t units, UnitAt unitAt, Emit emit, bool replaceLone) {
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t unit = unitAt(i);
    if (IsHighSurrogate(unit) && i + 1 < units && IsLowSurrogate(unitAt(i + 1))) {
      unit = Combine(unit, unitAt(i + 1));
      ++i;
    } else if (replaceLone && IsSurrogate(unit)) {
      unit = 0xFFFD;
    }
    emit(unit);
  }
}

}  // namespace utf16
