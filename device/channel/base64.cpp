/*
 * Encodes bytes three at a time into four alphabet characters, filling the missing characters of a
 * short last group with '='. Decoding packs six bits per character into a 24-bit group and writes
 * three bytes at each fourth character. The pending and padding counters decide where '=' may
 * stand, and every refusal empties the output before returning false. Whitespace is dropped before
 * either counter sees it.
 */
#include "device/channel/base64.h"

#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of an alphabet character, or -1.
int ValueOf(wchar_t c) {
  if (c >= L'A' && c <= L'Z') return c - L'A';
  if (c >= L'a' && c <= L'z') return c - L'a' + 26;
  if (c >= L'0' && c <= L'9') return c - L'0' + 52;
  if (c == L'+') return 62;
  if (c == L'/') return 63;
  return -1;
}

bool IsSkipped(wchar_t c) { return c == L'\t' || c == L'\n' || c == L'\r' || c == L' '; }

}  // namespace

std::wstring EncodeBase64(const ByteBuffer& bytes) {
  const std::uint8_t* data = bytes.GetData();
  const unsigned size = bytes.GetSize();
  std::wstring out;
  // Four characters per started group of three bytes: for example, 4 bytes give 8.
  out.reserve((size + 2) / 3 * 4);
  for (unsigned i = 0; i < size; i += 3) {
    const unsigned left = size - i;
    // Example "fo": the group 0x666F00 splits into 25, 38 and 60, giving "Zm8" plus one '='.
    std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16;
    if (left > 1) group |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (left > 2) group |= data[i + 2];
    out += static_cast<wchar_t>(kAlphabet[(group >> 18) & 0x3F]);
    out += static_cast<wchar_t>(kAlphabet[(group >> 12) & 0x3F]);
    out += left > 1 ? static_cast<wchar_t>(kAlphabet[(group >> 6) & 0x3F]) : L'=';
    out += left > 2 ? static_cast<wchar_t>(kAlphabet[group & 0x3F]) : L'=';
  }
  return out;
}

bool DecodeBase64(std::wstring_view text, ByteBuffer& out) {
  out.SetSize(0);
  // Room for every full group plus the bytes of a short last one.
  if (!out.Reserve(static_cast<unsigned>(text.size() / 4 * 3 + 3))) return false;
  std::uint32_t group = 0;
  int pending = 0;  // characters of the group being read
  int padding = 0;  // '=' seen so far
  for (const wchar_t c : text) {
    if (IsSkipped(c)) continue;
    if (c == L'=') {
      // Padding ends a group of two or three characters and fills it to four.
      if (pending < 2 || pending + ++padding > 4) {
        out.SetSize(0);
        return false;
      }
      continue;
    }
    const int value = ValueOf(c);
    if (value < 0 || padding > 0) {
      out.SetSize(0);
      return false;
    }
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (++pending == 4) {
      out.WriteByte(static_cast<std::uint8_t>(group >> 16));
      out.WriteByte(static_cast<std::uint8_t>(group >> 8));
      out.WriteByte(static_cast<std::uint8_t>(group));
      group = 0;
      pending = 0;
    }
  }
  // One leftover character carries only six bits, too few for a byte.
  if (pending == 1) {
    out.SetSize(0);
    return false;
  }
  if (pending >= 2) {
    // Aligns a short group as if its missing characters were zero: "Zg" gives 0x660, shifted 12
    // bits to 0x660000, so the byte is 0x66.
    group <<= 6 * (4 - pending);
    out.WriteByte(static_cast<std::uint8_t>(group >> 16));
    if (pending == 3) out.WriteByte(static_cast<std::uint8_t>(group >> 8));
  }
  // Rewinds so the decoded bytes are read from the first.
  out.Seek(0, 0);
  return true;
}
