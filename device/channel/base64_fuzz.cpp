// Feeds arbitrary bytes to the base64 decoder, as text of one character per
// byte, and to the encoder. What decodes must encode to text that decodes
// to the same bytes; what is encoded must decode to itself.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/channel/base64.h"

namespace {

bool Same(const ByteBuffer& a, const ByteBuffer& b) {
  return a.GetSize() == b.GetSize() && (a.GetSize() == 0 || std::memcmp(a.GetData(), b.GetData(), a.GetSize()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::wstring text(data, data + size);
  ByteBuffer decoded;
  if (DecodeBase64(text, decoded)) {
    ByteBuffer again;
    if (!DecodeBase64(EncodeBase64(decoded), again) || !Same(again, decoded)) std::abort();
  } else if (decoded.GetSize() != 0) {
    std::abort();
  }
  const ByteBuffer bytes(data, static_cast<unsigned>(size));
  ByteBuffer back;
  if (!DecodeBase64(EncodeBase64(bytes), back) || !Same(back, bytes)) std::abort();
  return 0;
}
