/*
 * Holds one user's cached record. Its contents are narrow and wide texts, fixed wide arrays,
 * integers, flags and times, byte buffers, three key slots, a lurnum, certificate information and
 * the owned device object. Most access by number or column goes through the UserFields() table.
 * FindUserField and FindUserColumn pick a descriptor, and its kind selects the member pointer in
 * `slot` that the SetField overloads, ReadField and CopyField then use. SetCachedValueById and
 * GetCachedValueById convert a CachedValue to and from that member. CopyFrom copies only the
 * fields flagged kCopied, rewriting byte, key and lurnum fields only when they differ.
 */
#include "records/pager_record.h"

#include <climits>
#include <cstring>
#include <cwchar>

#include "device/pager.h"
#include "foundation/device_pin.h"
#include "platform/win32/text.h"

PagerRecord::PagerRecord(Pager* owner, int userId) : owner_(owner), id_(userId) {}

PagerRecord::~PagerRecord() {
  // The record deletes its device object only when that object is not marked trashed. The fixed
  // arrays holding the lurnum, the three keys and the two names are wiped before the record's
  // memory is released.
  if (owner_ != nullptr && !owner_->IsTrashed()) delete owner_;
  SecureWipe(lurnum_, sizeof lurnum_);
  SecureWipe(previousKey_, sizeof previousKey_);
  SecureWipe(currentKey_, sizeof currentKey_);
  SecureWipe(pendingKey_, sizeof pendingKey_);
  SecureWipe(serviceBookName_, sizeof serviceBookName_);
  SecureWipe(mailStoreDisplayName_, sizeof mailStoreDisplayName_);
}

bool PagerRecord::SetText(WipedArray<char>& field, const char* text) {
  // The copy is made before the old text goes, so a field may be set from
  // its own pointer.
  WipedArray<char> copy;
  // A null text empties the field and succeeds. If the allocation fails, the empty copy still
  // replaces the field and false is returned. The allocation includes the terminating zero, which
  // memcpy also copies.
  const bool ok = text == nullptr || copy.Allocate(std::strlen(text) + 1);
  if (ok && text != nullptr) std::memcpy(copy.get(), text, copy.size());
  field = std::move(copy);
  return ok;
}

bool PagerRecord::TextsMatch(const char* stored, const char* text) {
  // A null text and an empty one count as equal: (null, "") matches, while (null, "a") does not.
  if (stored == nullptr || text == nullptr) {
    const char* other = stored != nullptr ? stored : text;
    return other == nullptr || *other == '\0';
  }
  // ASCII letters fold alike in every locale; the C library's comparison
  // follows the process's, and a Turkish one folds 'I' to a dotless i, so
  // that a DN written in capitals would differ from its stored self.
  using win32_internal::AsciiLower;
  // The loop stops only where both texts have matched so far, so when `stored` ends, `text` ends
  // at the same place. "CN=X" therefore matches "cn=x".
  for (;; ++stored, ++text) {
    if (AsciiLower(*stored) != AsciiLower(*text)) return false;
    if (*stored == '\0') return true;
  }
}

bool PagerRecord::SetWideText(WipedArray<wchar_t>& field, const wchar_t* text) {
  WipedArray<wchar_t> copy;
  // Same rules as SetText: null empties the field, and a failed allocation empties it and answers
  // false.
  const bool ok = text == nullptr || copy.Allocate(std::wcslen(text) + 1);
  if (ok && text != nullptr) std::wmemcpy(copy.get(), text, copy.size());
  field = std::move(copy);
  return ok;
}

bool PagerRecord::SetDisplayName(const wchar_t* text) { return SetWideText(displayName_, text); }

bool PagerRecord::CheckDisplayName(const wchar_t* text) const {
  const wchar_t* stored = displayName_.get();
  // Null and empty count as equal here too, as in TextsMatch.
  if (stored == nullptr || text == nullptr) {
    const wchar_t* other = stored != nullptr ? stored : text;
    return other == nullptr || *other == L'\0';
  }
  // Folded alike in every locale (see TextsMatch).
  return win32_internal::SameIgnoringCase(stored, text);
}

void PagerRecord::SetFilters(zev::ZEVString filters) {
  filters_ = filters;
  // The stored filters never have leading or trailing white space.
  filters_.Trim(zev::ZEVString::kTrimLeading | zev::ZEVString::kTrimTrailing);
}

bool PagerRecord::SetDisclaimerText(const wchar_t* text) {
  // Both disclaimer setters store the text as given and always answer true.
  disclaimerText_ = text;
  return true;
}

bool PagerRecord::SetDisclaimerTextPrepended(const wchar_t* text) {
  disclaimerTextPrepended_ = text;
  return true;
}

void PagerRecord::SetPINNumber(unsigned pin) {
  char text[32];
  // The PIN is kept only as the text FormatPIN makes from it, and GetPINNumber parses it back.
  pin_ = FormatPIN(pin, text, sizeof text);
}

unsigned PagerRecord::GetPINNumber() const {
  // A PIN of letters and digits, as every stored PIN is, has the same
  // narrow text in every code page: it is read without the narrow copy.
  const wchar_t* wide = pin_.GetWide();
  char narrow[32];
  std::size_t length = 0;
  const auto alphanumeric = [](wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
  };
  // Up to 31 letters or digits are copied, which leaves room for the terminating zero. The loop
  // stops early at the first other character.
  for (; wide != nullptr && length < sizeof narrow - 1 && alphanumeric(wide[length]); ++length) {
    narrow[length] = static_cast<char>(wide[length]);
  }
  // The fast path is taken only when the whole text was letters and digits and fit. A null text, a
  // longer text or any other character goes through the narrow conversion instead.
  if (wide != nullptr && wide[length] == L'\0') {
    narrow[length] = '\0';
    return ParsePIN(narrow, nullptr);
  }
  zev::ZEVString pin(pin_);
  return ParsePIN(pin.GetNarrow(), nullptr);
}

void PagerRecord::SetDeviceIDCache(int deviceType, unsigned pin) {
  deviceType_ = deviceType;
  SetPINNumber(pin);
}

// `out` must not be null. The reserved bytes are not touched here.
void PagerRecord::GetDeviceIDCache(DeviceIDRecord* out) const {
  out->DeviceType = deviceType_;
  out->PIN = GetPINNumber();
}

bool PagerRecord::SetBytes(ByteBuffer& buffer, const void* bytes, int length) {
  // A null pointer or a length of 0 or less leaves the buffer empty and counts as success.
  buffer.SetSize(0);
  if (bytes == nullptr || length <= 0) return true;
  // Exactly the bytes' size: a record keeps its buffers as they are set,
  // and a server keeps one record per user.
  if (!buffer.SetSize(length)) return false;
  std::memcpy(buffer.GetData(), bytes, static_cast<std::size_t>(length));
  // Moving back to the front means a later read of the buffer starts at its first byte.
  buffer.Seek(0, 0);
  return true;
}

bool PagerRecord::CopyOut(ByteBuffer& buffer, void* out, unsigned* length) {
  // On entry *length is the room in `out`, and on success it is the number of bytes read. Too
  // little room, for example 8 bytes for a 10-byte buffer, answers false and leaves `out`
  // untouched.
  if (out == nullptr || length == nullptr || *length < buffer.GetSize()) return false;
  buffer.Seek(0, 0);
  *length = static_cast<unsigned>(buffer.Read(out, static_cast<int>(buffer.GetSize())));
  // The position is reset again, so no read position carries over to the next call.
  buffer.Seek(0, 0);
  return true;
}

void PagerRecord::CopyOutDataSourceId(void* buffer, unsigned* length) const {
  // Same contract as CopyOut, but without an answer: when there is too little room, *length keeps
  // its old value.
  if (buffer == nullptr || length == nullptr || *length < dataSourceId_.GetSize()) return;
  if (dataSourceId_.GetSize() != 0) std::memcpy(buffer, dataSourceId_.GetData(), dataSourceId_.GetSize());
  *length = dataSourceId_.GetSize();
}

void PagerRecord::GetPolicyBlob(const std::uint8_t** bytes, unsigned* size) const {
  *bytes = policyBlob_.GetData();
  *size = policyBlob_.GetSize();
}

void PagerRecord::GetPeerToPeerKeyBlob(const std::uint8_t** bytes, unsigned* size) const {
  *bytes = userPeerToPeerKey_.GetData();
  *size = userPeerToPeerKey_.GetSize();
}

bool PagerRecord::SetWideArray(wchar_t (&field)[kWideArrayChars], const wchar_t* text) {
  // A null text clears the whole array.
  if (text == nullptr) {
    std::wmemset(field, L'\0', kWideArrayChars);
    return true;
  }
  const std::size_t length = std::wcslen(text);
  // The text and its zero must both fit. Longer texts are refused and leave the field unchanged.
  // wmemmove allows the text to overlap the field.
  if (length >= static_cast<std::size_t>(kWideArrayChars)) return false;
  std::wmemmove(field, text, length + 1);
  return true;
}

bool PagerRecord::CheckMailStoreDisplayName(const wchar_t* text) const {
  // The comparison is exact and case-sensitive, and a null text never matches.
  return text != nullptr && std::wcscmp(mailStoreDisplayName_, text) == 0;
}

std::uint8_t* PagerRecord::KeySlot(int kind) {
  // Forwards to the const overload, so the kind-to-slot mapping lives in one switch.
  return const_cast<std::uint8_t*>(static_cast<const PagerRecord*>(this)->KeySlot(kind));
}

const std::uint8_t* PagerRecord::KeySlot(int kind) const {
  // Kind 1 is the previous key, 2 the current one and 3 the pending one. Any other kind has no
  // slot.
  switch (kind) {
    case 1:
      return previousKey_;
    case 2:
      return currentKey_;
    case 3:
      return pendingKey_;
    default:
      return nullptr;
  }
}

int PagerRecord::GetEncryptionKey(int kind, const std::uint8_t** out) const {
  // A null `out` gives 0. Otherwise the answer is kKeySize, and *out is set only for kinds 1 to 3.
  if (out == nullptr) return 0;
  if (const std::uint8_t* slot = KeySlot(kind)) *out = slot;
  return kKeySize;
}

bool PagerRecord::SetEncryptionKey(int kind, const void* bytes, unsigned length) {
  std::uint8_t* slot = KeySlot(kind);
  // A key longer than the slot is refused, as is a null pointer with a nonzero length. Length 0
  // only wipes the slot.
  if (slot == nullptr || length > static_cast<unsigned>(kKeySize) || (bytes == nullptr && length > 0)) return false;
  // The slot is wiped first, so bytes past a shorter new key keep nothing of the old one.
  SecureWipe(slot, kKeySize);
  if (length > 0) std::memmove(slot, bytes, length);
  return true;
}

void PagerRecord::SetLurnum(const void* bytes, unsigned length) {
  // Only a lurnum of exactly the array's size is taken. Any other input is ignored without a
  // signal.
  if (bytes != nullptr && length == sizeof lurnum_) std::memmove(lurnum_, bytes, sizeof lurnum_);
}

bool PagerRecord::LurnumDiffers(const void* bytes, unsigned length) const {
  // A null pointer or a different length always counts as differing.
  return bytes == nullptr || length != sizeof lurnum_ || std::memcmp(lurnum_, bytes, sizeof lurnum_) != 0;
}

void PagerRecord::CopyFlagsFrom(const PagerRecord& other) {
  // Only these three members are copied; the rest of the record is left alone.
  changedFlag_ = other.changedFlag_;
  deletedFlag_ = other.deletedFlag_;
  changeValue_ = other.changeValue_;
}

void PagerRecord::CopyFrom(const PagerRecord* other) {
  // A null record or this record itself leaves everything unchanged.
  if (other == nullptr || other == this) return;
  for (const UserField& field : UserFields()) {
    if (field.Has(UserField::kCopied)) CopyField(field, *other);
  }
}

void PagerRecord::CopyField(const UserField& field, const PagerRecord& other) {
  const UserFieldSlot& slot = field.slot;
  switch (field.kind()) {
    case UserFieldKind::kNarrowText:
      SetText(this->*slot.narrow, (other.*slot.narrow).get());
      break;
    case UserFieldKind::kWideText:
      SetWideText(this->*slot.wide, (other.*slot.wide).get());
      break;
    case UserFieldKind::kString:
      // The value goes through SetField, so a kTrimmed field is trimmed here as well.
      SetField(field, other.*slot.string);
      break;
    case UserFieldKind::kWideArray:
      SetWideArray(this->*slot.wideArray, other.*slot.wideArray);
      break;
    case UserFieldKind::kInteger:
      this->*slot.integer = other.*slot.integer;
      break;
    case UserFieldKind::kFlag:
      this->*slot.flag = other.*slot.flag;
      break;
    case UserFieldKind::kTime:
      this->*slot.time = other.*slot.time;
      break;
    case UserFieldKind::kBytes: {
      const ByteBuffer& theirs = other.*slot.bytes;
      // Byte, key and lurnum fields are rewritten only when they differ from the other record's.
      if (!(this->*slot.bytes).IsEqual(theirs.GetData(), theirs.GetSize())) {
        SetBytes(this->*slot.bytes, theirs.GetData(), static_cast<int>(theirs.GetSize()));
      }
      break;
    }
    case UserFieldKind::kKey:
      if (std::memcmp(KeySlot(slot.keyKind), other.KeySlot(slot.keyKind), kKeySize) != 0) {
        SetEncryptionKey(slot.keyKind, other.KeySlot(slot.keyKind), kKeySize);
      }
      break;
    case UserFieldKind::kLurnum:
      if (LurnumDiffers(other.lurnum_, sizeof other.lurnum_)) SetLurnum(other.lurnum_, sizeof other.lurnum_);
      break;
    case UserFieldKind::kCertificates:
      CopyCertificatesFrom(other);
      break;
    case UserFieldKind::kNone:
      break;
  }
}

void PagerRecord::CopyCertificatesFrom(const PagerRecord& other) {
  ByteBuffer own;
  // Nothing is copied when this record's own requests cannot be serialised or already equal the
  // other record's.
  if (!certificateInfo_.Serialize(own) || other.CertificateEquals(own)) return;
  ByteBuffer theirs;
  other.SerializeCertificates(theirs);
  if (theirs.IsPresent()) {
    // The other record's certificates are loaded under the other record's mailbox SMTP address.
    certificateInfo_.Load(theirs, other.mailboxSMTPAddr_.get());
  } else {
    // Loading nothing would keep the own requests: the other record has
    // none, so neither has this one now.
    certificateInfo_.Clear();
    certificateInfo_.SetUserName(other.mailboxSMTPAddr_.get());
  }
}

bool PagerRecord::CertificateEquals(const ByteBuffer& blob) const {
  // An absent blob never counts as equal, even when this record has no certificates.
  if (!blob.IsPresent()) return false;
  ByteBuffer own;
  return certificateInfo_.Serialize(own) && own.IsEqual(blob.GetData(), blob.GetSize());
}

bool PagerRecord::LoadCertificates(const ByteBuffer& blob) {
  // The certificates are loaded under this record's own mailbox SMTP address.
  return certificateInfo_.Load(blob, mailboxSMTPAddr_.get());
}

bool PagerRecord::AcceptCertificateAttachment(const char* attachmentName, unsigned length, const char* extensions) {
  // The allowed extensions are set before the check and stay set afterwards.
  certificateInfo_.SetAllowedExtensions(extensions);
  return certificateInfo_.AcceptAttachment(attachmentName, length);
}

bool PagerRecord::AcceptCertificateBlob(const char* attachmentName, const ByteBuffer& blob) {
  // The blob must be present and accepted by name and size before it is stored.
  return blob.IsPresent() && certificateInfo_.AcceptAttachment(attachmentName, blob.GetSize()) &&
         certificateInfo_.StoreCertificate(blob.GetData(), blob.GetSize());
}

bool PagerRecord::AcceptCACertificate(const CertificateMessageFields& fields, const ByteBuffer& body) {
  return certificateInfo_.ScanIssueMessage(fields, body.GetData(), body.GetSize());
}

const UserField* PagerRecord::FindUserField(int id, int keyKind) {
  // Id 0 never finds a field.
  if (id == 0) return nullptr;
  for (const UserField& field : UserFields()) {
    // Key fields also have to match `keyKind`, because they share one id across the three slots.
    // Other fields ignore `keyKind`. The first match in table order wins.
    if (field.id == id && (field.kind() != UserFieldKind::kKey || field.slot.keyKind == keyKind)) return &field;
  }
  return nullptr;
}

const UserField* PagerRecord::FindUserColumn(const char* column) {
  if (column == nullptr) return nullptr;
  for (const UserField& field : UserFields()) {
    // Fields without a column are skipped, and the match is exact and case-sensitive.
    if (field.column != nullptr && std::strcmp(field.column, column) == 0) return &field;
  }
  return nullptr;
}

bool PagerRecord::SetField(const UserField& field, std::int64_t number) {
  switch (field.kind()) {
    case UserFieldKind::kInteger:
      // The number is cut to 32 bits for integers and to 8 bits for flags, so 0x1FF stored in a
      // flag becomes 0xFF. Times keep all 64 bits.
      this->*field.slot.integer = static_cast<std::int32_t>(number);
      return true;
    case UserFieldKind::kFlag:
      this->*field.slot.flag = static_cast<std::uint8_t>(number);
      return true;
    case UserFieldKind::kTime:
      this->*field.slot.time = number;
      return true;
    default:
      return false;
  }
}

bool PagerRecord::SetField(const UserField& field, const char* text) {
  // Only narrow text fields take a narrow text.
  return field.kind() == UserFieldKind::kNarrowText && SetText(this->*field.slot.narrow, text);
}

bool PagerRecord::SetField(const UserField& field, const wchar_t* text) {
  switch (field.kind()) {
    case UserFieldKind::kWideText:
      return SetWideText(this->*field.slot.wide, text);
    case UserFieldKind::kWideArray:
      return SetWideArray(this->*field.slot.wideArray, text);
    case UserFieldKind::kString:
      this->*field.slot.string = text;
      // The string is assigned first, then trimmed when the field is flagged kTrimmed.
      KeepRules(field, this->*field.slot.string);
      return true;
    default:
      return false;
  }
}

bool PagerRecord::SetField(const UserField& field, const zev::ZEVString& text) {
  if (field.kind() != UserFieldKind::kString) return false;
  this->*field.slot.string = text;
  KeepRules(field, this->*field.slot.string);
  return true;
}

void PagerRecord::KeepRules(const UserField& field, zev::ZEVString& string) {
  if (field.Has(UserField::kTrimmed)) string.Trim(zev::ZEVString::kTrimLeading | zev::ZEVString::kTrimTrailing);
}

bool PagerRecord::SetField(const UserField& field, const void* bytes, unsigned length) {
  switch (field.kind()) {
    case UserFieldKind::kBytes:
      // A length beyond a buffer's reach is no empty value.
      if (length > static_cast<unsigned>(INT_MAX)) return false;
      return SetBytes(this->*field.slot.bytes, bytes, static_cast<int>(length));
    case UserFieldKind::kKey:
      return SetEncryptionKey(field.slot.keyKind, bytes, length);
    case UserFieldKind::kLurnum:
      // Always answers true, even when SetLurnum ignored a length that is not exact.
      SetLurnum(bytes, length);
      return true;
    case UserFieldKind::kCertificates:
      // The certificates are loaded from a buffer built from the given bytes and length.
      return LoadCertificates(ByteBuffer(bytes, length));
    default:
      return false;
  }
}

bool PagerRecord::SetCachedValueById(int id, CachedValue& value) {
  const UserField* field = FindUserField(id, value.keyKind);
  // Only fields flagged kAppliedById can be set here.
  if (field == nullptr || !field->Has(UserField::kAppliedById)) return false;
  switch (field->kind()) {
    case UserFieldKind::kNarrowText:
      // The cached text is given to the field in the form its kind stores: narrow, wide or the
      // string itself.
      return SetField(*field, value.text.GetNarrow());
    case UserFieldKind::kWideText:
    case UserFieldKind::kWideArray:
      return SetField(*field, value.text.GetWide());
    case UserFieldKind::kString:
      return SetField(*field, value.text);
    case UserFieldKind::kInteger:
      return SetField(*field, std::int64_t{value.AsInt()});
    case UserFieldKind::kFlag:
      return SetField(*field, std::int64_t{value.AsByte()});
    case UserFieldKind::kTime:
      return SetField(*field, value.value);
    case UserFieldKind::kBytes:
    case UserFieldKind::kKey:
    case UserFieldKind::kLurnum:
      return SetField(*field, value.bytes(), value.length());
    case UserFieldKind::kCertificates:
    // Certificates and kNone fields cannot be set by id, so false is returned for them.
    case UserFieldKind::kNone:
      break;
  }
  return false;
}

bool PagerRecord::GetCachedValueById(int id, CachedValue& out) const {
  // The value is cleared first, and any failure leaves type 0. A readType of 0 means the field
  // cannot be read by id.
  out.ClearValue();
  const UserField* field = FindUserField(id, out.keyKind);
  if (field != nullptr && field->readType != 0 && ReadField(*field, out)) return true;
  out.type = 0;
  return false;
}

bool PagerRecord::ReadField(const UserField& field, CachedValue& out) const {
  // Byte fields: a new block of the field's size.
  auto bytes = [&out, &field](const std::uint8_t* data, unsigned size) {
    if (size == 0) {
      // An empty byte field still succeeds. Its type is 0 when the field is flagged
      // kEmptyReadsAsNone, and 204 otherwise.
      out.type = field.Has(UserField::kEmptyReadsAsNone) ? 0 : 204;
      return true;
    }
    out.SetBytes(data, size);
    // If `out` still holds no bytes after the copy, the answer is false with type 0.
    out.type = out.length() != 0 ? field.readType : 0;
    return out.length() != 0;
  };
  const UserFieldSlot& slot = field.slot;
  // Every kind that succeeds answers with the field's readType, unless the byte path above changes
  // it.
  out.type = field.readType;
  switch (field.kind()) {
    case UserFieldKind::kNarrowText:
      out.text = zev::ZEVString((this->*slot.narrow).get());
      return true;
    case UserFieldKind::kWideText:
      out.text = (this->*slot.wide).get();
      return true;
    case UserFieldKind::kString:
      out.text = this->*slot.string;
      return true;
    case UserFieldKind::kWideArray:
      out.text = this->*slot.wideArray;
      return true;
    case UserFieldKind::kInteger:
      out.value = static_cast<std::uint32_t>(this->*slot.integer);
      return true;
    case UserFieldKind::kFlag:
      out.value = this->*slot.flag;
      return true;
    case UserFieldKind::kTime:
      out.value = this->*slot.time;
      return true;
    case UserFieldKind::kBytes:
      return bytes((this->*slot.bytes).GetData(), (this->*slot.bytes).GetSize());
    case UserFieldKind::kKey:
      // A key is always read at the full slot size, so it never takes the empty-field path.
      return bytes(KeySlot(slot.keyKind), kKeySize);
    case UserFieldKind::kNone:
      return true;
    case UserFieldKind::kLurnum:
    // The lurnum and the certificates cannot be read by id.
    case UserFieldKind::kCertificates:
      break;
  }
  return false;
}
