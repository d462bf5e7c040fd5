/*
 * Implements the tagged record format over a borrowed ByteBuffer: writers build var-ints, int
 * fields and byte strings on top of WriteBytes, and readers build fields on top of ReadByte and
 * ReadVarInt. Every write and read works at the stream buffer's current position, so fields are
 * read back in the order they were written, with SkipField stepping over unknown ones. Bounds are
 * checked before any byte of a field is written or copied, so a refused field leaves no partial
 * tag or length behind. The capability copy is made once at construction and only scanned for its
 * low nibbles.
 */
#include "foundation/formatted_stream.h"

#include <cstdint>

namespace {

// The longest var-int of a value in 0..0x7FFFFFFF.
constexpr int kMaxVarIntBytes = 5;

// Encodes value (0..0x7FFFFFFF) into out, most significant group first, and
// returns the byte count.
int EncodeVarInt(int value, std::uint8_t (&out)[kMaxVarIntBytes]) {
  // Groups are gathered least significant first and reversed below; for 300 the loop stores 0x2C,
  // then 0x02, and the output becomes 82 2C.
  std::uint8_t groups[kMaxVarIntBytes];
  int count = 0;
  auto rest = static_cast<std::uint32_t>(value);
  // A do-while so that 0 still yields one byte, 00.
  do {
    groups[count++] = static_cast<std::uint8_t>(rest & 0x7F);
    rest >>= 7;
  } while (rest != 0);
  for (int i = 0; i < count; ++i) {
    const std::uint8_t group = groups[count - 1 - i];
    // Only the last byte, the least significant group, lacks the 0x80 continuation bit.
    out[i] = (i == count - 1) ? group : static_cast<std::uint8_t>(group | 0x80);
  }
  return count;
}

// True when src has at least len bytes left after its position.
bool HasBytesLeft(const ByteBuffer* src, int len) {
  // len is checked non-negative first, so its unsigned cast cannot turn a negative length into a
  // huge one.
  return src != nullptr && len >= 0 &&
         static_cast<unsigned>(len) <= src->GetSize() - src->GetPosition();
}

}  // namespace

EncodingCaps::EncodingCaps(const ByteBuffer* caps) {
  if (caps == nullptr) return;
  caps_ = std::make_unique<ByteBuffer>(*caps);
  const std::uint8_t* bytes = caps_->GetData();
  // Scans the owned copy, so later changes to the caller's buffer do not change these flags; an
  // empty copy sets neither.
  for (unsigned i = 0; i < caps_->GetSize(); ++i) {
    const unsigned nibble = bytes[i] & 0x0F;
    if (nibble == 0) capsHasNibble0_ = true;
    if (nibble == 1) capsHasNibble1_ = true;
  }
}

EncodingCaps::~EncodingCaps() = default;

FormattedStream::FormattedStream(ByteBuffer* stream, const ByteBuffer* caps)
    : EncodingCaps(caps), stream_(stream) {}

FormattedStream::~FormattedStream() = default;

unsigned FormattedStream::Remaining() const {
  return stream_ == nullptr ? 0 : stream_->GetSize() - stream_->GetPosition();
}

bool FormattedStream::WriteByte(std::uint8_t tag) { return WriteBytes(&tag, 1); }

bool FormattedStream::WriteBytes(const void* data, int len) {
  return stream_ != nullptr && len >= 0 && stream_->Write(data, len) == len;
}

bool FormattedStream::WriteVarInt(int value) {
  if (value < 0) return false;
  std::uint8_t bytes[kMaxVarIntBytes];
  // Five bytes are enough, since a value below 2^31 needs at most five 7-bit groups.
  return WriteBytes(bytes, EncodeVarInt(value, bytes));
}

bool FormattedStream::WriteLength(int len) { return WriteVarInt(len); }

bool FormattedStream::WriteIntField(int value) {
  if (value < 0) return false;
  std::uint8_t bytes[kMaxVarIntBytes];
  // Encodes once to learn the byte count, which is written as its own var-int ahead of the value's
  // bytes.
  const int count = EncodeVarInt(value, bytes);
  return WriteVarInt(count) && WriteBytes(bytes, count);
}

bool FormattedStream::WriteBufferField(ByteBuffer* src, int len) {
  // Checked before the length is written, so a refused field leaves nothing in the stream.
  if (stream_ == nullptr || !HasBytesLeft(src, len)) return false;
  return WriteLength(len) && src->CopyTo(stream_, len);
}

bool FormattedStream::WriteTaggedInt(std::uint8_t tag, int value) {
  // Refused before the tag byte, so no tag is left without its field.
  if (value < 0) return false;
  return WriteByte(tag) && WriteIntField(value);
}

bool FormattedStream::WriteTaggedBuffer(std::uint8_t tag, ByteBuffer* src, int len) {
  // The same check WriteBufferField makes, done here so that no tag byte is written ahead of a
  // refused field.
  if (!HasBytesLeft(src, len)) return false;
  return WriteByte(tag) && WriteBufferField(src, len);
}

bool FormattedStream::WriteFromBuffer(ByteBuffer* src, int len) {
  return stream_ != nullptr && src != nullptr && src->CopyTo(stream_, len);
}

bool FormattedStream::ReadByte(std::uint8_t* tag) {
  return stream_ != nullptr && tag != nullptr && stream_->ReadByte(tag);
}

bool FormattedStream::ReadVarInt(int* value) {
  if (value == nullptr) return false;
  // A 64-bit accumulator lets a value be seen passing 32 bits before it could wrap; leading zero
  // groups leave it at 0, so any number of them is read.
  std::uint64_t acc = 0;
  for (;;) {
    std::uint8_t byte;
    if (!ReadByte(&byte)) return false;
    acc = (acc << 7) | (byte & 0x7F);
    // Leading zero groups are accepted; a value past 32 bits is not.
    if (acc > 0xFFFFFFFF) return false;
    if ((byte & 0x80) == 0) break;
  }
  // A value with bit 31 set (bit 24 before the last group) is refused too.
  if (acc > static_cast<std::uint64_t>(kMaxVarInt)) return false;
  *value = static_cast<int>(acc);
  return true;
}

bool FormattedStream::ReadLength(int* len) {
  int value;
  if (len == nullptr || !ReadVarInt(&value)) return false;
  // value is non-negative here, so the unsigned cast keeps it; the comparison stops a length that
  // claims more bytes than the stream still holds.
  if (static_cast<unsigned>(value) > Remaining()) return false;
  *len = value;
  return true;
}

bool FormattedStream::ReadIntField(int* value) {
  int count;
  if (value == nullptr || !ReadLength(&count)) return false;
  // The var-int ends where the field's length says, where SkipField stops.
  const unsigned start = stream_->GetPosition();
  int read;
  // stream_ is not null here because ReadLength succeeded; a count of 0 always fails, since a
  // var-int takes at least one byte.
  if (!ReadVarInt(&read) || stream_->GetPosition() - start != static_cast<unsigned>(count)) {
    return false;
  }
  *value = read;
  return true;
}

bool FormattedStream::ReadBufferField(ByteBuffer* out, int* len) {
  int count;
  if (out == nullptr || len == nullptr || !ReadLength(&count)) return false;
  if (!ReadIntoBuffer(out, count)) return false;
  *len = count;
  return true;
}

bool FormattedStream::ReadIntoBuffer(ByteBuffer* out, int len) {
  if (out == nullptr || !HasBytesLeft(stream_, len)) return false;
  if (!stream_->CopyTo(out, len)) return false;
  // Rewinds out so the caller reads the copied bytes from their start.
  out->Seek(0, 0);
  return true;
}

bool FormattedStream::SkipField() {
  int len;
  // ReadLength has already checked len against the bytes left, so this relative seek from the
  // current position stays inside the data.
  return ReadLength(&len) && stream_->Seek(1, len);
}

bool FormattedStream::Seek(int origin, int offset) {
  return stream_ != nullptr && stream_->Seek(origin, offset);
}
