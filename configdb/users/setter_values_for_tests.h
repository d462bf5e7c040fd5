// Values the tests of the per-user setters build and compare: key slots
// laid out as the user store reads them, and bytes as hexadecimal text.
//
//   std::vector<std::uint8_t> key = KeySlot(7, "AES", {9, 8, 7, 6});
//   EXPECT_EQ(Hex(bytes, size), "010203");
//
// Pure functions; any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// Lower-case hexadecimal digits of `size` bytes.
inline std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  char digits[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

// A 72-byte key slot: the int32 `head` at bytes 0-3, `text` from byte 4
// (at most 32 bytes, NUL-terminated when shorter), the data length at bytes
// 36-39 (`length`, or the size of `data` when none is given) and `data`
// from byte 40 (at most 32 bytes).
inline std::vector<std::uint8_t> KeySlot(std::int32_t head, const std::string& text, std::vector<std::uint8_t> data,
                                         std::optional<std::int32_t> given = std::nullopt) {
  std::vector<std::uint8_t> key(72, 0);
  std::memcpy(key.data(), &head, 4);
  std::memcpy(key.data() + 4, text.data(), std::min<std::size_t>(text.size(), 32));
  const std::int32_t length = given.value_or(static_cast<std::int32_t>(data.size()));
  std::memcpy(key.data() + 36, &length, 4);
  if (!data.empty()) std::memcpy(key.data() + 40, data.data(), std::min<std::size_t>(data.size(), 32));
  return key;
}
