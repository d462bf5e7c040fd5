/*
 * Keeps certificate requests (CertInfo) in a map keyed by their positive number (CertificateInfo)
 * and reads and writes them as tag-length-value records. AcceptAttachment and ScanIssueMessage
 * find the message that answers a request and the issue id in its body. StoreCertificate hands a
 * certificate to the first request whose public key it carries. Once a channel is set,
 * UpdateCertInfo asks each request in number order to Deliver. Chain and certificate (or error)
 * values are written as items named by SHA-1 thumbprint, stale items of the delivered kinds are
 * deleted, and statuses move from 1 to 2 only when every channel call succeeded.
 */
#include "records/certificate_info.h"

#include <cwchar>
#include <list>
#include <memory>

#include "diagnostics/log.h"
#include "foundation/formatted_stream.h"
#include "foundation/string_conversion.h"
#include "foundation/string_util.h"
#include "foundation/utf.h"
#include "platform/crypt/crypt.h"
#include "platform/win32/codepage.h"
#include "platform/win32/text.h"

namespace {

// Field tags of one request record. Serialize writes them in the order 1, 5, 2, 3, 4, 6, 7, 8, 9;
// Parse takes them in any order and skips unknown tags.
constexpr std::uint8_t kTagProfileName = 1;
constexpr std::uint8_t kTagPublicKey = 2;
constexpr std::uint8_t kTagCertificate = 3;
constexpr std::uint8_t kTagCACertificates = 4;
constexpr std::uint8_t kTagNumber = 5;
constexpr std::uint8_t kTagData6 = 6;
constexpr std::uint8_t kTagIssueId = 7;
constexpr std::uint8_t kTagAttachmentName = 8;
constexpr std::uint8_t kTagErrorState = 9;

// Writes `value` whole as a tagged byte string (an empty one as the tag and
// length 0).
bool WriteField(FormattedStream& stream, std::uint8_t tag, const ByteBuffer& value) {
  const int size = static_cast<int>(value.GetSize());
  return stream.WriteByte(tag) && stream.WriteLength(size) && stream.WriteBytes(value.GetData(), size);
}

// A byte string field read whole into `out` (emptied first).
bool ReadField(FormattedStream& stream, ByteBuffer& out) {
  // The length that ReadBufferField reports is not needed. On a failed read, out keeps what it
  // held, and Parse then resets the whole request.
  ByteBuffer field;
  int length = 0;
  if (!stream.ReadBufferField(&field, &length)) return false;
  out = field;
  return true;
}

// `length` bytes from `at` into `out` (emptied first), rewound.
void Assign(ByteBuffer& out, const std::uint8_t* at, unsigned length) {
  // A zero length leaves the buffer empty. Otherwise the write is rewound, so later reads start at
  // the first byte.
  out.SetSize(0);
  if (length != 0) {
    out.Write(at, static_cast<int>(length));
    out.Seek(0, 0);
  }
}

// Converts through the system ANSI code page, the form used for log text and issue ids.
std::string Narrow(const std::wstring& wide) { return ToNarrowString(wide, CP_ACP); }

struct ContextFree {
  // Lets Context free the certificate context with CertFreeCertificateContext when it goes out of
  // scope, on every return path.
  void operator()(PCCERT_CONTEXT context) const { CertFreeCertificateContext(context); }
};
using Context = std::unique_ptr<const CERT_CONTEXT, ContextFree>;

// The certificate context of DER bytes; null, logged for `user`, when the
// bytes are not one certificate.
Context ContextOf(const void* bytes, unsigned size, const char* user) {
  // The bytes are decoded as X.509 DER; a context without parsed certificate info is treated like
  // a failed decode.
  Context context(CertCreateCertificateContext(X509_ASN_ENCODING, static_cast<const BYTE*>(bytes), size));
  if (context == nullptr || context->pCertInfo == nullptr) {
    LogMessage(4, "{%s} OTACR: Unable to create certificate context", user);
    context.reset();
  }
  return context;
}

}  // namespace

// CertInfo

CertInfo::CertInfo(const ByteBuffer& record, const std::wstring& userName) {
  // The user name is set before parsing so that it survives Parse, whose Reset leaves the user
  // fields alone. A record that fails to parse leaves the request reset, and the constructor
  // reports nothing.
  SetUserName(userName, Narrow(userName));
  Parse(record);
}

// Status 1 for the certificate and the chain is the pending state, and ErrorState -1 means no
// error is recorded. Number 0 is refused by AddEntry until a record supplies a number.
void CertInfo::Reset() {
  ProfileName.SetSize(0);
  PublicKey.SetSize(0);
  Certificate.SetSize(0);
  Data6.SetSize(0);
  IssueId.SetSize(0);
  AttachmentName.SetSize(0);
  AttachmentNameText.clear();
  CACertificates.clear();
  CACertificatesStatus = 1;
  CertificateStatus = 1;
  Number = 0;
  ErrorState = -1;
}

void CertInfo::SetUserName(const std::wstring& wide, const std::string& narrow) {
  UserNameW = wide;
  UserName = narrow;
}

bool CertInfo::Serialize(ByteBuffer& out) const {
  FormattedStream stream(&out, nullptr);
  // A missing profile or key is logged but still written as an empty field, so the record keeps
  // every tag.
  if (!HasPart(1)) LogMessage(4, "{%s} OTACR: Profile Name is missing from ClientCertificateInfo", Who());
  bool ok = WriteField(stream, kTagProfileName, ProfileName);
  ok = ok && stream.WriteTaggedInt(kTagNumber, Number);
  if (!HasPart(2)) LogMessage(4, "{%s} OTACR: Public key is missing from ClientCertificateInfo", Who());
  ok = ok && WriteField(stream, kTagPublicKey, PublicKey);

  // The certificate field is the status byte followed by the DER bytes. With no certificate the
  // field is empty and the status is not kept.
  ByteBuffer certificate;
  if (Certificate.GetSize() != 0) {
    certificate.WriteByte(CertificateStatus);
    certificate.Write(Certificate.GetData(), static_cast<int>(Certificate.GetSize()));
  }
  ok = ok && WriteField(stream, kTagCertificate, certificate);

  // The chain field is the status byte, then each non-empty certificate with its own length
  // prefix. For example, certificates of 500 and 600 bytes give the status byte, a prefix and 500
  // bytes, then a prefix and 600 bytes. With no chain the field is empty.
  ByteBuffer chain;
  if (HasPart(4)) {
    FormattedStream nested(&chain, nullptr);
    ok = ok && nested.WriteByte(CACertificatesStatus);
    for (const ByteBuffer& each : CACertificates) {
      if (each.GetSize() == 0) continue;
      ok = ok && nested.WriteLength(static_cast<int>(each.GetSize())) &&
           nested.WriteBytes(each.GetData(), static_cast<int>(each.GetSize()));
    }
  }
  ok = ok && WriteField(stream, kTagCACertificates, chain);
  ok = ok && WriteField(stream, kTagData6, Data6);
  ok = ok && WriteField(stream, kTagIssueId, IssueId);
  ok = ok && WriteField(stream, kTagAttachmentName, AttachmentName);
  // No error (-1) and 0 are both written as 0; Parse turns 0 back into -1.
  ok = ok && stream.WriteTaggedInt(kTagErrorState, ErrorState < 1 ? 0 : ErrorState);
  return ok;
}

bool CertInfo::Parse(const ByteBuffer& record) {
  // The request becomes the record's: a field the record leaves empty or
  // out leaves nothing of the request before.
  Reset();
  // An empty record fails, with the request already reset.
  if (record.GetSize() == 0) return false;
  // Reading from a copy leaves the caller's buffer position where it was.
  ByteBuffer data(record.GetData(), record.GetSize());
  FormattedStream stream(&data, nullptr);
  bool ok = true;
  while (ok && data.GetPosition() < data.GetSize()) {
    std::uint8_t tag = 0;
    stream.ReadByte(&tag);
    switch (tag) {
      case kTagProfileName:
        ok = ReadField(stream, ProfileName);
        break;
      case kTagPublicKey:
        ok = ReadField(stream, PublicKey);
        break;
      case kTagData6:
        ok = ReadField(stream, Data6);
        break;
      case kTagIssueId:
        ok = ReadField(stream, IssueId);
        break;
      case kTagCertificate: {
        ByteBuffer field;
        ok = ReadField(stream, field);
        // The first byte is the certificate status and the rest are the DER bytes; an empty field
        // leaves status 1 and no certificate.
        if (ok && field.GetSize() >= 1) {
          CertificateStatus = field.GetData()[0];
          Assign(Certificate, field.GetData() + 1, field.GetSize() - 1);
        }
        break;
      }
      case kTagCACertificates: {
        ByteBuffer field;
        ok = ReadField(stream, field);
        // The status byte comes first. The length-prefixed certificates are read until the field
        // ends, and any failed nested read fails the whole record.
        if (ok && field.GetSize() >= 1) {
          CACertificatesStatus = field.GetData()[0];
          field.Seek(0, 1);
          FormattedStream nested(&field, nullptr);
          while (ok && field.GetPosition() < field.GetSize()) {
            ByteBuffer item;
            int length = 0;
            ok = nested.ReadBufferField(&item, &length);
            // An empty certificate carries nothing and is never written.
            if (ok && length > 0) CACertificates.push_back(item);
          }
        }
        break;
      }
      case kTagNumber:
        ok = stream.ReadIntField(&Number);
        break;
      case kTagErrorState:
        ok = stream.ReadIntField(&ErrorState);
        // On the wire 0 means no error; in memory that is -1.
        if (ok && ErrorState == 0) ErrorState = -1;
        break;
      case kTagAttachmentName: {
        ByteBuffer name;
        ok = ReadField(stream, name);
        // The text follows the bytes, an empty name included.
        if (ok) {
          SetAttachmentName(name.GetSize() != 0
                                ? std::string(reinterpret_cast<const char*>(name.GetData()), name.GetSize())
                                : std::string());
        }
        break;
      }
      default:
        // Unknown tags are skipped rather than treated as fatal, so records with extra fields
        // still parse.
        LogMessage(4, "{%s} OTACR: Unknown tag %d from ClientCertificateInfo", Who(), static_cast<int>(tag));
        ok = stream.SkipField();
        break;
    }
  }
  // Success needs every byte consumed. A record that is cut short or has a bad field leaves the
  // request reset rather than half filled.
  if (ok && data.GetPosition() == data.GetSize()) return true;
  Reset();
  return false;
}

void CertInfo::SetAttachmentName(const std::string& utf8) {
  // Keeps the raw UTF-8 bytes for Serialize and a wide copy for MatchesAttachmentName.
  Assign(AttachmentName, reinterpret_cast<const std::uint8_t*>(utf8.data()), static_cast<unsigned>(utf8.size()));
  AttachmentNameText = ToWideString(utf8, CP_UTF8);
}

bool CertInfo::SetCertificate(const void* bytes, unsigned size) {
  // Any new certificate starts undelivered (status 1). Size 0 clears the certificate and succeeds;
  // null bytes or a short write leave no certificate and fail.
  Certificate.SetSize(0);
  CertificateStatus = 1;
  if (size == 0) return true;
  if (bytes == nullptr || Certificate.Write(bytes, static_cast<int>(size)) != static_cast<int>(size)) {
    Certificate.SetSize(0);
    return false;
  }
  Certificate.Seek(0, 0);
  return true;
}

// Only parts 3 and 4 carry a status; other parts are ignored. UpdateCertInfo sets 2 once a part is
// delivered.
void CertInfo::SetStatus(int part, std::uint8_t value) {
  if (part == 3) CertificateStatus = value;
  if (part == 4) CACertificatesStatus = value;
}

// Codes below 1, including the 0 that ScanIssueMessage passes, become kErrorNoMatch, so a set
// error is always positive.
void CertInfo::SetError(std::int32_t code) { ErrorState = code < 1 ? kErrorNoMatch : code; }

bool CertInfo::HasPart(int part) const {
  switch (part) {
    case 1:
      return ProfileName.GetSize() != 0;
    case 2:
      return PublicKey.GetSize() != 0;
    case 3:
      return Certificate.GetSize() != 0;
    case 4:
      return !CACertificates.empty();
    default:
      return false;
  }
}

// Part 4 counts only with at least one chain certificate, so a request without a chain never
// reports it as delivered.
bool CertInfo::IsDelivered(int part) const { return (part == 3 || part == 4) && HasPart(part) && GetStatus(part) == 2; }

bool CertInfo::IsActive() const {
  // A request stays active while its chain status is pending, which holds from Reset even with no
  // chain. It also stays active while its certificate status is pending and it has an error or a
  // certificate to deliver. For example, chain status 2, certificate status 1, no certificate and
  // ErrorState -1 give false.
  return CACertificatesStatus == 1 || (CertificateStatus == 1 && (ErrorState >= 0 || HasPart(3)));
}

// An empty stored name matches nothing, so a request that never had an attachment name is never
// chosen.
bool CertInfo::MatchesAttachmentName(const std::wstring& name) const {
  // Folded alike in every locale: a Turkish one folds 'I' to a dotless i.
  return !AttachmentNameText.empty() && win32_internal::SameIgnoringCase(AttachmentNameText, name);
}

bool CertInfo::AcceptIssueId(const std::string& id) {
  // Returns true only when the id is new to this request. An empty id, or the one already held,
  // changes nothing, and ScanIssueMessage reports that as already found.
  if (id.empty() || IssueId.IsEqual(id.data(), static_cast<unsigned>(id.size()))) return false;
  Assign(IssueId, reinterpret_cast<const std::uint8_t*>(id.data()), static_cast<unsigned>(id.size()));
  return true;
}

bool CertInfo::CheckKeyOfCertificate(const void* bytes, unsigned size) {
  // Null or empty input returns false without recording an error.
  if (bytes == nullptr || size == 0) return false;
  const Context context = ContextOf(bytes, size, Who());
  bool match = false;
  if (context != nullptr) {
    // The subject public key's bit-string bytes are compared with the device's key, lengths first,
    // then byte by byte.
    const CRYPT_BIT_STRING_BLOB& key = context->pCertInfo->SubjectPublicKeyInfo.PublicKey;
    if (key.cbData != PublicKey.GetSize()) {
      LogMessage(4,
                 "{%s} OTACR: Public key length from the CA (length = %d) does not match public key from device "
                 "(length = %d)",
                 Who(), static_cast<int>(key.cbData), static_cast<int>(PublicKey.GetSize()));
    } else if (PublicKey.GetSize() == 0 || !PublicKey.IsEqual(key.pbData, key.cbData)) {
      // Two empty keys are no match: a request without a key takes no
      // certificate.
      LogMessage(4, "{%s} OTACR: Public key data from the CA does not match key data from device", Who());
    } else {
      match = true;
    }
  }
  // Any mismatch after that check, an unreadable certificate included, records kErrorNoMatch,
  // which Deliver then sends as the error item.
  if (!match) ErrorState = kErrorNoMatch;
  return match;
}

bool CertInfo::GetThumbprint(const void* bytes, unsigned size, std::wstring& out) {
  out.clear();
  if (bytes == nullptr || size == 0) return false;
  const Context context = ContextOf(bytes, size, Who());
  if (context == nullptr) return false;
  DWORD length = 0;
  BYTE hash[64];
  // The first call only asks for the hash length, which must fit the 64-byte buffer before the
  // second call fills it.
  if (!CertGetCertificateContextProperty(context.get(), CERT_SHA1_HASH_PROP_ID, nullptr, &length) || length == 0 ||
      length > sizeof hash) {
    LogMessage(4, "{%s} OTACR: Unable to get length of certificate thumbprint", Who());
    return false;
  }
  if (!CertGetCertificateContextProperty(context.get(), CERT_SHA1_HASH_PROP_ID, hash, &length) || length == 0) {
    LogMessage(4, "{%s} OTACR: Unable to get certificate thumbprint", Who());
    return false;
  }
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  // Lower-case hex, two digits per byte: a 20-byte SHA-1 hash gives 40 digits, and the byte 0x3a
  // gives "3a".
  for (DWORD i = 0; i < length; ++i) {
    out += kDigits[hash[i] >> 4];
    out += kDigits[hash[i] & 0x0F];
  }
  return true;
}

// CertificateInfo

CertificateInfo::CertificateInfo() { Clear(); }

void CertificateInfo::Clear() {
  AllowedExtensions.clear();
  UserNameW.clear();
  UserName.clear();
  Entries.clear();
}

bool CertificateInfo::Load(const ByteBuffer& blob, const char* userName) {
  // An absent blob leaves the current requests and user name as they are. Otherwise the result is
  // true whatever Parse finds, since a failed parse has already cleared everything.
  if (!blob.IsPresent()) return true;
  Clear();
  if (userName != nullptr) SetUserName(userName);
  Parse(blob);
  return true;
}

bool CertificateInfo::Parse(const ByteBuffer& record) {
  ByteBuffer data(record.GetData(), record.GetSize());
  FormattedStream stream(&data, nullptr);
  bool ok = true;
  while (ok && data.GetPosition() < data.GetSize()) {
    std::uint8_t tag = 0;
    stream.ReadByte(&tag);
    // Only tag 1 holds a request; other tags are skipped.
    if (tag != 1) {
      ok = stream.SkipField();
      continue;
    }
    ByteBuffer field;
    int length = 0;
    ok = stream.ReadBufferField(&field, &length);
    // A request record that fails its own parse is reset to Number 0, so AddEntry drops it.
    if (ok) AddEntry(std::make_unique<CertInfo>(field, UserNameW));
  }
  if (ok) return true;
  // A broken outer record leaves no requests at all rather than some of them.
  Clear();
  return false;
}

void CertificateInfo::AddEntry(std::unique_ptr<CertInfo> entry) {
  // Entries is keyed by number, so a later request with the same number replaces the earlier one,
  // and iteration runs in ascending number order.
  if (entry == nullptr || entry->GetNumber() <= 0) return;
  const std::int32_t number = entry->GetNumber();
  entry->SetUserName(UserNameW, UserName);
  Entries[number] = std::move(entry);
}

bool CertificateInfo::Serialize(ByteBuffer& out) const {
  out.SetSize(0);
  FormattedStream stream(&out, nullptr);
  bool ok = true;
  for (const auto& [number, entry] : Entries) {
    ByteBuffer record;
    // Every request is serialized even after a failure, but once ok is false no further records
    // are written.
    ok = entry->Serialize(record) && ok;
    ok = ok && WriteField(stream, 1, record);
  }
  out.Seek(0, 0);
  return ok;
}

void CertificateInfo::SetUserName(const char* userName) {
  // Null becomes empty. The wide name is converted through the ANSI code page, and both forms are
  // pushed to every request.
  UserName = userName != nullptr ? userName : "";
  UserNameW = ToWideString(UserName, CP_ACP);
  for (auto& [number, entry] : Entries) entry->SetUserName(UserNameW, UserName);
}

bool CertificateInfo::SetAllowedExtensions(const char* text) {
  const std::string list = text != nullptr && *text != '\0' ? text : "cer der";
  // The caller's list replaces the one before: every attachment test sets
  // it, and the list neither grows with each test nor keeps allowing what a
  // later caller does not.
  AllowedExtensions.clear();
  // Splits on single blanks. For example, "cer  der" gives "cer" from 0 to 3, nothing for the
  // empty run at 4 and "der" from 5 to 8; after that, start passes the end and the loop stops.
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(' ', start), list.size());
    // Runs of blanks give no empty extension: a name ending in "." has none.
    if (end > start) AllowedExtensions.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

bool CertificateInfo::AcceptAttachment(const char* fileName, unsigned size) {
  if (fileName == nullptr || *fileName == '\0' || AllowedExtensions.empty()) return false;
  const std::string name = fileName;
  const std::size_t dot = name.rfind('.');
  // The extension is what follows the last dot, or the whole name when there is no dot. The
  // comparison is case-sensitive, so "cert.DER" is refused under the default list.
  const std::string extension = dot == std::string::npos ? name : name.substr(dot + 1);
  bool allowed = false;
  for (const std::string& each : AllowedExtensions) allowed = allowed || each == extension;
  // The size must lie in 1 to kMaxAttachmentSize, and some request must still be waiting for its
  // certificate.
  if (!allowed || size < 1 || size > kMaxAttachmentSize) return false;
  for (auto& [number, entry] : Entries) {
    if (entry->IsWaitingForCertificate()) {
      LogMessage(4, "{%s} OTACR: Target attachment found %s", UserName.c_str(), fileName);
      return true;
    }
  }
  return false;
}

bool CertificateInfo::StoreCertificate(const void* bytes, unsigned size) {
  for (auto& [number, entry] : Entries) {
    // The first request, in number order, whose key the certificate carries takes it.
    // CheckKeyOfCertificate records kErrorNoMatch on each readable certificate it rejects along
    // the way.
    if (entry->CheckKeyOfCertificate(bytes, size)) return entry->SetCertificate(bytes, size);
  }
  return false;
}

bool CertificateInfo::ScanIssueMessage(const CertificateMessageFields& fields, const void* body, unsigned size) {
  // Field 1 is the attachment name; without it, a body and a size in range, nothing is scanned.
  const auto named = fields.find(1);
  const std::wstring name = named != fields.end() ? named->second : std::wstring();
  if (name.empty() || body == nullptr || size < 1 || size > kMaxAttachmentSize) return false;
  CertInfo* target = nullptr;
  // The first request whose attachment name matches, ignoring case, is the target. It only gates
  // the scan, since the id found is offered to every request.
  for (auto& [number, entry] : Entries) {
    if (entry->MatchesAttachmentName(name)) {
      target = entry.get();
      break;
    }
  }
  if (target == nullptr) return false;
  const std::string narrowName = Narrow(name);
  LogMessage(4, "{%s} OTACR: checking for issue id from %s inside message body, size=%d bytes", UserName.c_str(),
             narrowName.c_str(), static_cast<int>(size));

  // The body is UTF-16 (little-endian); an odd last byte is dropped.
  const unsigned units = size / 2;
  std::string id;
  bool scanned = false;
  if (units == 0) {
    LogMessage(4, "{%s} OTACR: no body found trying to find the certificate issue id", UserName.c_str());
  } else {
    // Each pair of bytes forms one unit, low byte first: 0x41, 0x00 becomes u'A'.
    std::u16string text(units, u'\0');
    const auto* bytes = static_cast<const std::uint8_t*>(body);
    for (unsigned i = 0; i < units; ++i) {
      text[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    scanned = true;
    // The id is the text after the first '=' that follows "md5", up to the next '&' or the end.
    // For example, "a=1&md5=xyz&b=2" gives "xyz". The search is case-sensitive.
    const std::size_t mark = text.find(u"md5");
    const std::size_t equals = mark == std::u16string::npos ? mark : text.find(u'=', mark);
    if (equals != std::u16string::npos) {
      const std::size_t end = std::min(text.find(u'&', equals + 1), text.size());
      const char16_t* from = text.data() + equals + 1;
      // Three UTF-8 bytes per UTF-16 unit is enough, since a surrogate pair takes four bytes for
      // two units. The string is trimmed to what was written, then narrowed through the ANSI code
      // page.
      std::string utf8((end - equals - 1) * 3, '\0');
      char* to = utf8.data();
      ConvertUtf16ToUtf8(&from, text.data() + end, &to, utf8.data() + utf8.size(), false);
      utf8.resize(static_cast<std::size_t>(to - utf8.data()));
      id = Narrow(ToWideString(utf8, CP_UTF8));
    }
  }
  if (!id.empty()) {
    bool everyOne = true;
    // Every request is offered the id. everyOne stays true only if each request took it as new,
    // and that choice picks the log line.
    for (auto& [number, entry] : Entries) everyOne = entry->AcceptIssueId(id) && everyOne;
    LogMessage(
        4, everyOne ? "{%s} OTACR: found certificate issue id %s" : "{%s} OTACR: already found certificate issue id %s",
        UserName.c_str(), id.c_str());
    // Returns true once a target matched, whether or not an id was found.
    return true;
  }
  if (scanned) LogMessage(4, "{%s} OTACR: certificate issue id not found", UserName.c_str());
  // With no id, every request gets kErrorNoMatch through SetError(0), so Deliver sends each one an
  // error item.
  for (auto& [number, entry] : Entries) entry->SetError(0);
  return true;
}

bool CertificateInfo::HasActiveEntry() const {
  for (const auto& [number, entry] : Entries) {
    if (entry->IsActive()) return true;
  }
  return false;
}

namespace {

// The reversed-domain prefix of every certificate item's name.
const wchar_t kItemPrefix[] = L"net.morvale";

// For example, the kind "ccc" with the thumbprint "ab" gives kItemPrefix, then
// ".security.qoru.ccc.ab". An empty thumbprint adds no dot, which gives the single error item its
// name.
std::wstring ItemName(const wchar_t* kind, const std::wstring& thumbprint) {
  std::wstring name = std::wstring(kItemPrefix) + L".security.qoru." + kind;
  if (!thumbprint.empty()) name += L"." + thumbprint;
  return name;
}

}  // namespace

bool CertInfo::EncodeDeliveryValue(ByteBuffer& out, const ByteBuffer& certificate) {
  // Needs a profile name, and either certificate bytes or an error state of 0 or more. Otherwise
  // out is left empty and false is returned.
  out.SetSize(0);
  if (!HasPart(1)) return false;
  if (certificate.GetSize() == 0 && ErrorState < 0) return false;
  FormattedStream stream(&out, nullptr);
  ByteBuffer profile(ProfileName);
  // WriteTaggedBuffer takes a non-const buffer, so the const inputs are copied into locals first.
  // The value is the profile as tag 1, then either the error as tag 3 or the certificate as tag 2.
  bool ok = stream.WriteTaggedBuffer(1, &profile, static_cast<int>(profile.GetSize()));
  if (ErrorState > 0) {
    ok = ok && stream.WriteTaggedInt(3, ErrorState);
  } else if (certificate.GetSize() != 0) {
    ByteBuffer bytes(certificate);
    ok = ok && stream.WriteTaggedBuffer(2, &bytes, static_cast<int>(bytes.GetSize()));
  }
  out.Seek(0, 0);
  return ok;
}

bool CertInfo::Deliver(ConfigChannel& channel, int channelKey1, int channelKey2, bool& deliverCertificate,
                       bool deliverChain, bool* delivered3, bool* delivered4) {
  bool wroteCertificate = false;
  // Chain delivery counts only when it is asked for and still pending; a failed set or a broken
  // loop clears it.
  bool wroteChain = deliverChain && CACertificatesStatus == 1;
  bool allDone = true;
  ConfigChanItem item;
  item.tableId = ConfigChanItem::kBytes;
  // Every item built here, written or not, goes into written, so pruning never deletes the item
  // this request stands for.
  std::list<ConfigChanItem> written;
  const auto set = [&](unsigned bytes) {
    LogMessage(4, "{%s} OTACR: Preparing item %s for the config channel, size=%d bytes", Who(),
               Narrow(item.semanticId).c_str(), static_cast<int>(bytes));
    // The result starts at -1 until the channel fills it, so a channel that leaves it unset counts
    // as a failure.
    int result = -1;
    channel.SetItem(channelKey1, channelKey2, item, &result);
    LogMessage(4, "{%s} OTACR: ConfigChannelApi::setConfigChanItem returned %d", Who(), result);
    return result == 0;
  };

  bool chainOk = true;
  // Each chain certificate is encoded and named by its thumbprint. A certificate that cannot be
  // encoded or thumbprinted stops the loop, which leaves later chain certificates and the
  // certificate item unwritten.
  for (const ByteBuffer& each : CACertificates) {
    if (!chainOk) break;
    if (!EncodeDeliveryValue(item.clientBytes, each) || !EncodeDeliveryValue(item.serverBytes, each)) {
      chainOk = false;
      break;
    }
    std::wstring thumbprint;
    if (!GetThumbprint(each.GetData(), each.GetSize(), thumbprint)) {
      chainOk = false;
      break;
    }
    item.semanticId = ItemName(L"ccc", thumbprint);
    // The item is set only when the chain was asked for and is pending; otherwise it is only kept
    // from pruning.
    if (deliverChain && CACertificatesStatus == 1 && !set(each.GetSize())) {
      allDone = false;
      wroteChain = false;
    }
    written.push_back(item);
  }
  if (!chainOk) wroteChain = false;

  // With neither a certificate nor an error there is nothing to deliver, so the caller's choice is
  // cleared. No certificate-kind item is then written or pruned, and UpdateCertInfo leaves status
  // 3 alone.
  if (deliverCertificate && ErrorState < 0 && Certificate.GetSize() == 0) deliverCertificate = false;

  // Runs when the chain went through and either an error is recorded, in which case no key check
  // is made, or the certificate's key matches. A failed key check records kErrorNoMatch but skips
  // this call, so the error item goes out on the next Deliver.
  const bool runs =
      chainOk && (ErrorState >= 0 || (Certificate.GetSize() != 0 &&
                                      CheckKeyOfCertificate(Certificate.GetData(), Certificate.GetSize())));
  if (runs && EncodeDeliveryValue(item.clientBytes, Certificate) &&
      EncodeDeliveryValue(item.serverBytes, Certificate)) {
    std::wstring thumbprint;
    bool named = true;
    // A certificate is named by its thumbprint. An error takes the fixed name with no thumbprint,
    // so each new error replaces the one before.
    if (ErrorState < 0) {
      named = GetThumbprint(Certificate.GetData(), Certificate.GetSize(), thumbprint);
      item.semanticId = ItemName(L"eec", thumbprint);
    } else {
      item.semanticId = ItemName(L"eec.error", L"");
    }
    if (named) {
      if (deliverCertificate && CertificateStatus == 1) {
        bool ok = true;
        if (ErrorState > 0) {
          int result = -1;
          bool notFound = false;
          // An existing error item is deleted before the new one is set; its absence is no
          // failure.
          channel.DeleteItem(channelKey1, channelKey2, item, &result, &notFound);
          ok = result == 0 || notFound;
        }
        // set still runs when the delete failed, but the outcome then counts as failed.
        ok = set(Certificate.GetSize()) && ok;
        wroteCertificate = ok;
        allDone = allDone && ok;
      }
      written.push_back(item);
    }
  }

  std::list<ConfigChanItem> current;
  int result = -1;
  channel.GetItems(channelKey1, channelKey2, current, &result);
  if (result != 0) {
    allDone = false;
  } else {
    // The certificate pattern also matches the error item. So delivering a certificate prunes an
    // old error item, and delivering an error prunes an old certificate item.
    const std::wstring certificates = std::wstring(kItemPrefix) + L".security.qoru.eec*";
    const std::wstring chain = std::wstring(kItemPrefix) + L".security.qoru.ccc*";
    for (const ConfigChanItem& each : current) {
      // Only the kinds being delivered are pruned; items with other names are never touched.
      const bool ours = (deliverCertificate && WildcardMatchW(each.semanticId, certificates.c_str())) ||
                        (deliverChain && WildcardMatchW(each.semanticId, chain.c_str()));
      if (!ours) continue;
      bool kept = false;
      for (const ConfigChanItem& mine : written) {
        // Items written or kept for this request with the bytes table survive. Every other
        // matching item is deleted, and a missing one counts as success.
        kept = kept || (mine.semanticId == each.semanticId && mine.tableId == ConfigChanItem::kBytes);
      }
      if (kept) continue;
      int deleted = -1;
      bool notFound = false;
      channel.DeleteItem(channelKey1, channelKey2, each, &deleted, &notFound);
      allDone = allDone && (deleted == 0 || notFound);
    }
  }
  // The delivered flags need every channel call to have succeeded; the chain flag also needs a
  // non-empty chain.
  if (delivered3 != nullptr) *delivered3 = allDone && wroteCertificate;
  if (delivered4 != nullptr) *delivered4 = allDone && wroteChain && !CACertificates.empty();
  return allDone;
}

bool CertificateInfo::UpdateCertInfo(int channelKey1, int channelKey2, bool deliverCertificate, bool deliverChain) {
  // Without a channel, nothing is delivered.
  if (Channel == nullptr) return false;
  // Requests are tried in ascending number. The first whose Deliver succeeds has its statuses
  // updated and ends the call, while a failing request is skipped and left pending. The result is
  // false when no request succeeds.
  for (auto& [number, entry] : Entries) {
    // Deliver may clear the choice for its own request; each request starts
    // from the caller's.
    bool certificateWanted = deliverCertificate;
    bool certificate = false;
    bool chain = false;
    if (!entry->Deliver(*Channel, channelKey1, channelKey2, certificateWanted, deliverChain, &certificate, &chain)) {
      continue;
    }
    // Status 3 follows the choice as Deliver left it, so a request with nothing to deliver keeps
    // status 1.
    if (certificateWanted && certificate) entry->SetStatus(3, 2);
    if (deliverChain && chain) entry->SetStatus(4, 2);
    return true;
  }
  return false;
}
