/*
 * Decrypts stored registry values with a key tied to this machine. CDBRegEncryption reads the
 * computer's DNS name, hashes it with SHA-256 into a 32-byte key, and gives that key to its
 * CRegEncryption. DecodeFromAES256 binds the crypto engine the first time it is needed, then
 * forwards to Qoru::AES_CBC_Decode with its own static read and write call-backs over two
 * ByteBuffers. The decrypted bytes are widened into the caller's string. The key, the copied
 * cipher text and the derivation buffers pass through SecureWipe before their memory goes.
 */
#include "foundation/reg_encryption.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "foundation/byte_buffer.h"
#include "foundation/log_hook.h"
#include "foundation/qoru.h"
#include "foundation/secure_wipe.h"
#include "platform/win32/computer_name.h"
#include "platform/win32/text.h"

namespace {

constexpr std::uint8_t kKeyFiller = 0xA5;
// sizeof includes the terminator, so 23 bytes are hashed: the 22 characters and the 0x00 that
// separates the label from the name.
constexpr char kKeyLabel[] = "CDBRegEncryption key 1";  // hashed with its terminator

// A byte vector that is wiped when it goes.
struct WipedBytes {
  std::vector<std::uint8_t> bytes;
  // Runs on every way out of the scope, including the early returns in CalculateKey and DeriveKey.
  ~WipedBytes() { SecureWipe(bytes.data(), bytes.size()); }
};

}  // namespace

CRegEncryption::CRegEncryption() { std::memset(key_, kKeyFiller, sizeof key_); }

CRegEncryption::~CRegEncryption() { SecureWipe(key_, sizeof key_); }

void CRegEncryption::SetKey(const std::vector<std::uint8_t>& key) {
  std::memset(key_, kKeyFiller, sizeof key_);
  const std::size_t n = std::min(key.size(), sizeof key_);
  // Copying stops at 32 bytes, at the end of the given key, or at the first zero byte, whichever
  // comes first. Positions not reached keep the filler. For example, {0x10, 0x11, 0x00, 0x12}
  // gives 0x10 0x11 followed by 30 bytes of 0xA5.
  for (std::size_t i = 0; i < n && key[i] != 0; ++i) key_[i] = key[i];
}

int CRegEncryption::DecodeFromAES256(const std::vector<std::uint8_t>& cipherText,
                                     std::wstring* out) {
  static constexpr const char* kWhere = "CRegEncryption::DecodeFromAES256";
  // bound_ records only a success. A failed Initialize leaves it false, so every later call tries
  // to bind again.
  if (!bound_) {
    if (!Qoru::Initialize()) {
      FoundationLogMessage(2, "{%s} Qoru failed to initialize", kWhere);
      return 1;
    }
    bound_ = true;
  }
  ByteBuffer input(cipherText.data(), static_cast<unsigned>(cipherText.size()));
  // Positions the buffer at its start, so the engine's first ReadInput begins at byte 0.
  input.Seek(0, 0);
  ByteBuffer output;
  const int result = Qoru::AES_CBC_Decode(key_, kRegEncryptionKeyLength, kRegEncryptionBlockLength,
                                          kRegEncryptionIv, &CRegEncryption::ReadInput, &input,
                                          &CRegEncryption::WriteOutput, &output);
  // Any non-zero engine code becomes 4, including the forwarder's 2 for a missing export, and *out
  // is not touched.
  if (result != 0) {
    FoundationLogMessage(2, "{%s} Failed to Decode due to %d", kWhere, result);
    return 4;
  }
  if (out != nullptr) {
    // The clear text is a login: room for all of it is made before it is
    // copied, so that no growing copy is freed unwiped, and what the string
    // held before is wiped too, past its length to the end of its block.
    out->resize(out->capacity());
    SecureWipe(out->data(), out->size() * sizeof(wchar_t));
    out->clear();
    out->reserve(output.GetSize());
    const std::uint8_t* clear = output.GetData();
    // Each byte becomes one wchar_t without decoding, so 0xE9 becomes U+00E9. The reserve above
    // means push_back never reallocates.
    for (unsigned i = 0; i < output.GetSize(); ++i) out->push_back(static_cast<wchar_t>(clear[i]));
  }
  return 0;
}

int CRegEncryption::ReadInput(void* buffer, int length, ByteBuffer* source) {
  // A null source reads as the end of the input.
  if (source == nullptr) return 0;
  return source->Read(buffer, length);
}

bool CRegEncryption::WriteOutput(const char* data, int length, ByteBuffer* target) {
  // A zero-length write with null data counts as an empty success. A write the buffer takes only
  // in part returns false.
  if (target == nullptr || length < 0 || (length > 0 && data == nullptr)) return false;
  return target->Write(data, length) == length;
}

CDBRegEncryption::CDBRegEncryption() { CalculateKey(); }

CDBRegEncryption::~CDBRegEncryption() = default;

int CDBRegEncryption::CalculateKey() {
  static constexpr const char* kWhere = "CDBRegEncryption::CalculateKey";
  // The old key is cleared before anything can fail, so a failed recalculation drops an earlier
  // key instead of keeping it in use.
  hasKey_ = false;
  encryption_.SetKey({});
  std::string name;
  if (!ReadComputerName(&name)) {
    FoundationLogMessage(4, "{%s} Can't get computer name", kWhere);
    return 1;
  }
  WipedBytes key;
  key.bytes.resize(kRegEncryptionKeyLength);
  std::uint8_t derived[kRegEncryptionKeyLength];
  const bool derivedOk = DeriveKey(name, derived);
  // The copy is made before the check. On failure DeriveKey has already wiped derived, so only
  // wiped bytes are copied.
  std::copy(derived, derived + kRegEncryptionKeyLength, key.bytes.begin());
  SecureWipe(derived, sizeof derived);
  if (!derivedOk) {
    FoundationLogMessage(4, "{%s} Can't derive the key", kWhere);
    return 1;
  }
  // All 32 bytes are taken, because DeriveKey leaves no zero byte for SetKey to stop at.
  encryption_.SetKey(key.bytes);
  hasKey_ = true;
  return 0;
}

int CDBRegEncryption::Decode(const char* data, int length, std::wstring* out) {
  // Checked before the key, so bad arguments return 2 without logging anything.
  if (data == nullptr || length < 0) return 2;
  if (!hasKey_) {
    FoundationLogMessage(2, "{%s} No key for this computer", "CDBRegEncryption::Decode");
    return 1;
  }
  WipedBytes cipherText;
  cipherText.bytes.assign(data, data + length);
  return encryption_.DecodeFromAES256(cipherText.bytes, out);
}

bool CDBRegEncryption::ReadComputerName(std::string* name) {
  DWORD size = 0;
  // The first call passes no buffer and only asks for the size. A size of 0 means the name cannot
  // be read.
  GetComputerNameExA(ComputerNamePhysicalDnsFullyQualified, nullptr, &size);
  if (size == 0) return false;
  std::vector<char> buffer(size);
  if (!GetComputerNameExA(ComputerNamePhysicalDnsFullyQualified, buffer.data(), &size)) {
    return false;
  }
  // Uses the length the successful call reports, which excludes the terminator, so no 0x00 enters
  // the name.
  name->assign(buffer.data(), size);
  return true;
}

bool CDBRegEncryption::DeriveKey(const std::string& computerName,
                                 std::uint8_t (&key)[kRegEncryptionKeyLength]) {
  WipedBytes message;
  // Room for all of it first, so that no growing copy is freed unwiped.
  message.bytes.reserve(sizeof kKeyLabel + computerName.size());
  message.bytes.assign(kKeyLabel, kKeyLabel + sizeof kKeyLabel);
  for (char c : computerName) {
    // Only ASCII letters are lowered, so "HOST.Example.COM" and "host.example.com" give the same
    // key.
    message.bytes.push_back(static_cast<std::uint8_t>(win32_internal::AsciiLower(c)));
  }
  unsigned int digestLength = 0;
  if (EVP_Digest(message.bytes.data(), message.bytes.size(), key, &digestLength, EVP_sha256(),
                 nullptr) != 1 ||
      digestLength != kRegEncryptionKeyLength) {
    SecureWipe(key, sizeof key);
    return false;
  }
  for (std::uint8_t& b : key) {
    // Zero bytes become 1 so that SetKey takes the whole digest. The digest for "h0.example" has
    // one at index 26.
    if (b == 0) b = 1;
  }
  return true;
}
