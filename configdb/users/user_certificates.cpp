// The certificate requests of a cached user: each operation works on the
// CertificateInfo of the user's cached record under the user lock; a
// changed set of requests is saved to the user's ClientCertificateInfo
// column.
#include "configdb/users/user_store.h"
#include "device/pager.h"
#include "foundation/string_conversion.h"
#include "platform/win32/codepage.h"
#include "records/config_channel.h"
#include "records/otacr_request.h"

bool UserStore::MatchCertificateAttachment(Pager* pager, OTACRRequest* attachment, std::uint32_t size,
                                           const char* allowedExtensions) {
  if (pager == nullptr || attachment == nullptr) return false;
  ScopedLock users(&userLock_);
  PagerRecord* record = FindRecord(pager);
  return record != nullptr &&
         record->AcceptCertificateAttachment(attachment->GetName().c_str(), size, allowedExtensions);
}

bool UserStore::StoreCertificateAttachment(Pager* pager, OTACRRequest* attachment, const ByteBuffer& blob) {
  if (pager == nullptr || attachment == nullptr) return false;
  ScopedLock users(&userLock_);
  PagerRecord* record = FindRecord(pager);
  return record != nullptr && record->AcceptCertificateBlob(attachment->GetName().c_str(), blob);
}

CertificateInfo* UserStore::GetCertificateInfo(Pager* pager) {
  if (pager == nullptr) return nullptr;
  ScopedLock users(&userLock_);
  PagerRecord* record = FindRecord(pager);
  return record != nullptr ? record->GetCertificateInfo() : nullptr;
}

bool UserStore::CheckCACertificate(Pager* pager, OTACRRequest* request, const ByteBuffer& certificate) {
  if (pager == nullptr || request == nullptr) return false;
  ScopedLock users(&userLock_);
  PagerRecord* record = FindRecord(pager);
  if (record == nullptr) return false;
  // The answer belongs to the request the record names.
  const CertificateMessageFields fields = {{1, ToWideString(request->GetName(), CP_ACP)}};
  return record->AcceptCACertificate(fields, certificate);
}

bool UserStore::UpdateCertificateRequest(int serverConfigId, int userId, int deliverCertificate, int deliverChain) {
  if (serverConfigId < 1 || userId < 1) return true;
  PagerRecord* record = nullptr;
  {
    ScopedLock users(&userLock_);
    const auto found = userRecords_.find(userId);
    if (found == userRecords_.end()) return false;
    record = found->second;
  }
  return UpdateCertificateRequestRecord(record, serverConfigId, userId, deliverCertificate, deliverChain);
}

// Delivery runs several channel transactions: it works on a copy of the
// requests taken under the user lock, outside it, and puts the delivered
// statuses back under the lock, on the record still cached for the user.
bool UserStore::UpdateCertificateRequestRecord(PagerRecord* record, int serverConfigId, int userId,
                                               int deliverCertificate, int deliverChain) {
  if (record == nullptr || serverConfigId < 1 || userId < 1) return true;
  ByteBuffer before;
  std::string userName;
  {
    ScopedLock users(&userLock_);
    if (record->GetCertificateInfo() == nullptr) return false;
    // No request serialises to nothing: nothing to update (most users).
    if (record->GetCertificateInfo()->GetEntries().empty()) return false;
    record->SerializeCertificates(before);
    userName = ToNarrowString(record->GetCertificateInfo()->GetUserName(), CP_ACP);
  }
  if (before.GetSize() == 0) return false;
  CertificateInfo copy;
  copy.Load(before, userName.c_str());
  copy.SetChannel(&GetDeviceConfigChannel());
  if (!copy.UpdateCertInfo(serverConfigId, userId, deliverCertificate != 0, deliverChain != 0)) return false;

  ScopedLock users(&userLock_);
  const auto found = userRecords_.find(userId);
  if (found == userRecords_.end() || found->second != record) return false;
  const auto& entries = record->GetCertificateInfo()->GetEntries();
  for (const auto& [number, delivered] : copy.GetEntries()) {
    const auto held = entries.find(number);
    if (held == entries.end()) continue;
    for (const int part : {3, 4}) {
      if (delivered->IsDelivered(part) && held->second->HasPart(part)) held->second->SetStatus(part, 2);
    }
  }
  ByteBuffer after;
  record->SerializeCertificates(after);
  if (after.GetSize() == 0 || after.IsEqual(before.GetData(), before.GetSize())) return false;
  return SaveClientCertificateInfo(after, userId);
}

bool UserStore::SaveClientCertificateInfo(const ByteBuffer& info, int userId) {
  if (info.GetSize() == 0) return false;
  const CachedValue value(204, info.GetSize(), info.GetData(), "ClientCertificateInfo");
  const CachedValueItemVector items = {CachedValueItem(40, value)};
  return SaveCachedValues(&items, userId);
}
