/*
 * Converts an OTACRRequest to and from its flat little-endian block. Serialize rebuilds block_
 * from the members on every call, using the 44-byte-header layout for kind 3 and the 32-byte one
 * for any other kind, and hands out a pointer into block_. Parse runs the private Read on a
 * separate scratch record and copies the members over only when the whole block passed its checks,
 * then releases block_. PutU32 and GetU32 fix the byte order whatever the host's, and Inside adds
 * in 64 bits so that an offset plus a length cannot wrap.
 */
#include "records/otacr_request.h"

#include <cstring>

namespace {

// Little-endian: the lowest byte goes first, so 0x01020304 is written as 04 03 02 01.
void PutU32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
  at[2] = static_cast<std::uint8_t>(value >> 16);
  at[3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t GetU32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Whether [offset, offset + length) lies inside a block of `size` bytes.
bool Inside(std::uint32_t offset, std::uint32_t length, std::uint32_t size) {
  // The sum is taken in 64 bits: with offset 0xFFFFFFF0, length 1 and size 51 it is 4294967281,
  // which is refused, where a 32-bit sum could wrap round to a small number that passes.
  return static_cast<std::uint64_t>(offset) + length <= size;
}

// Replaces `body` by `length` bytes of the block from `offset`.
void CopyBody(ByteBuffer& body, const std::uint8_t* block, std::uint32_t offset, std::uint32_t length) {
  // The body is emptied even for length 0. After a write the position goes back to the front, so a
  // later Read of the body starts at its first byte.
  body.SetSize(0);
  if (length != 0) {
    body.Write(block + offset, static_cast<int>(length));
    body.Seek(0, 0);
  }
}

}  // namespace

// block_ is emptied first, so nothing of an earlier block survives. Example for kind 3 with name
// "ab", Body1 of 3 bytes and Body2 of 1 byte: total 44 + 1 + 2 + 3 + 1 = 51, Body1 at 47, Body2 at
// 50.
const std::uint8_t* OTACRRequest::Serialize(std::uint32_t* size) {
  block_.SetSize(0);
  const std::uint32_t body1 = Body1.GetSize();
  std::uint32_t total;
  if (Kind == 3) {
    const auto nameLength = static_cast<std::uint32_t>(Name.size());
    const std::uint32_t body2 = Body2.GetSize();
    // The + 1 is the name's terminating zero byte, which nameLength does not count.
    total = kPolicyHeaderSize + 1 + nameLength + body1 + body2;
    if (!block_.SetSize(static_cast<int>(total))) return nullptr;
    std::uint8_t* b = block_.GetData();
    b[0] = Flags;
    // The name offset is always the header size, because the name comes straight after the header.
    PutU32(b + 4, kPolicyHeaderSize);
    PutU32(b + 8, static_cast<std::uint32_t>(Value1));
    b[12] = Small;
    PutU32(b + 16, static_cast<std::uint32_t>(Value4));
    PutU32(b + 20, static_cast<std::uint32_t>(Value2));
    PutU32(b + 24, static_cast<std::uint32_t>(Value3));
    const std::uint32_t body1Offset = kPolicyHeaderSize + 1 + nameLength;
    PutU32(b + 28, body1Offset);
    PutU32(b + 32, body1);
    PutU32(b + 36, body1Offset + body1);
    PutU32(b + 40, body2);
    if (nameLength != 0) std::memcpy(b + kPolicyHeaderSize, Name.data(), nameLength);
    if (body1 != 0) std::memcpy(b + body1Offset, Body1.GetData(), body1);
    if (body2 != 0) std::memcpy(b + body1Offset + body1, Body2.GetData(), body2);
  } else {
    // In this layout Body1 always starts at byte 32, straight after the header.
    total = kOtherHeaderSize + body1;
    if (!block_.SetSize(static_cast<int>(total))) return nullptr;
    std::uint8_t* b = block_.GetData();
    b[0] = Flags;
    PutU32(b + 4, static_cast<std::uint32_t>(Value1));
    b[8] = Small;
    PutU32(b + 12, static_cast<std::uint32_t>(Value4));
    PutU32(b + 16, static_cast<std::uint32_t>(Value2));
    PutU32(b + 20, static_cast<std::uint32_t>(Value3));
    PutU32(b + 24, kOtherHeaderSize);
    PutU32(b + 28, body1);
    if (body1 != 0) std::memcpy(b + kOtherHeaderSize, Body1.GetData(), body1);
  }
  if (size != nullptr) *size = total;
  return block_.GetData();
}

bool OTACRRequest::Parse(std::uint8_t kind, const void* block, std::uint32_t size) {
  // Read into a record of its own, taken only whole: a refused block leaves
  // this record as it was, not half overwritten.
  OTACRRequest read;
  Valid = read.Read(kind, block, size);
  if (Valid) {
    Kind = read.Kind;
    Flags = read.Flags;
    Value1 = read.Value1;
    Value2 = read.Value2;
    Value3 = read.Value3;
    Value4 = read.Value4;
    Small = read.Small;
    Body1 = read.Body1;
    // A block of any other kind carries no name and no second body, so for those kinds the record
    // keeps its own.
    if (kind == 3) {
      Name = read.Name;
      Body2 = read.Body2;
    }
  }
  // The block of the last Serialize goes only now: it may be the one read.
  block_.SetSize(0);
  return Valid;
}

// Read overwrites this record's members as it goes and can stop halfway, which is why Parse only
// calls it on a scratch record.
bool OTACRRequest::Read(std::uint8_t kind, const void* block, std::uint32_t size) {
  Body1.SetSize(0);
  const auto* b = static_cast<const std::uint8_t*>(block);
  if (kind == 3) {
    Body2.SetSize(0);
    if (b == nullptr || size < kPolicyHeaderSize) return false;
    Kind = 3;
    Flags = b[0];
    Value1 = static_cast<std::int32_t>(GetU32(b + 8));
    Small = b[12];
    Value4 = static_cast<std::int32_t>(GetU32(b + 16));
    Value2 = static_cast<std::int32_t>(GetU32(b + 20));
    Value3 = static_cast<std::int32_t>(GetU32(b + 24));
    const std::uint32_t nameOffset = GetU32(b + 4);
    const std::uint32_t body1Offset = GetU32(b + 28);
    const std::uint32_t body1 = GetU32(b + 32);
    const std::uint32_t body2Offset = GetU32(b + 36);
    const std::uint32_t body2 = GetU32(b + 40);
    // A name offset below size keeps memchr's start inside the block. Because memchr is bounded by
    // size - nameOffset, the terminating zero must lie inside the block.
    if (nameOffset >= size || !Inside(body2Offset, body2, size) || !Inside(body1Offset, body1, size)) return false;
    const void* end = std::memchr(b + nameOffset, 0, size - nameOffset);
    if (end == nullptr) return false;
    Name.assign(reinterpret_cast<const char*>(b + nameOffset),
                static_cast<const std::uint8_t*>(end) - (b + nameOffset));
    CopyBody(Body1, b, body1Offset, body1);
    CopyBody(Body2, b, body2Offset, body2);
  } else {
    if (b == nullptr || size < kOtherHeaderSize) return false;
    Kind = kind;
    Flags = b[0];
    Value1 = static_cast<std::int32_t>(GetU32(b + 4));
    Small = b[8];
    Value4 = static_cast<std::int32_t>(GetU32(b + 12));
    Value2 = static_cast<std::int32_t>(GetU32(b + 16));
    Value3 = static_cast<std::int32_t>(GetU32(b + 20));
    const std::uint32_t bodyOffset = GetU32(b + 24);
    const std::uint32_t body = GetU32(b + 28);
    // Example with kKeyBlock's layout: body offset 32 and length 3 need a block of at least 35
    // bytes.
    if (bodyOffset > size || !Inside(bodyOffset, body, size)) return false;
    CopyBody(Body1, b, bodyOffset, body);
  }
  return true;
}

std::string GetNetworkTypeName(int code) {
  static constexpr const char* kNames[] = {"Mobitex", "DataTAC", "GPRS", "CDMA", "iDEN", "WiFi", "3G"};
  // The range check keeps the index code - 1 within 0 to 6, so code 7 gives "3G" and 0, 8 or -1
  // give "Unknown".
  return code >= 1 && code <= 7 ? kNames[code - 1] : "Unknown";
}
