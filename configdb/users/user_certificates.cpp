// The certificate requests of a cached user: each operation works on the
// CertificateInfo of the user's cached record under the user lock, and
// hands out copies only; a changed set of requests is saved to the user's
// ClientCertificateInfo column. Each operation catches what is thrown at
// its edge (message 20061) and fails.
#include "configdb/core/operation_log.h"
#include "configdb/users/user_store.h"
#include "device/pager.h"
#include "foundation/string_conversion.h"
#include "platform/win32/codepage.h"
#include "records/config_channel.h"
#include "records/otacr_request.h"

namespace {

// The requests of `record` in `out`, through their stored form (left in
// `blob`), with the user's name; false when it has none. Call under the
// user lock.
bool CopyCertificates(PagerRecord& record, ByteBuffer& blob, CertificateInfo& out) {
  const CertificateInfo* held = record.GetCertificateInfo();
  if (held == nullptr) return false;
  record.SerializeCertificates(blob);
  const std::string userName = ToNarrowString(held->GetUserName(), CP_ACP);
  return out.Load(blob, userName.c_str());
}

}  // namespace

bool UserStore::MatchCertificateAttachment(Pager* pager, OTACRRequest* attachment, std::uint32_t size,
                                           const char* allowedExtensions) {
  if (pager == nullptr || attachment == nullptr) return false;
  try {
    ScopedLock users(&userLock_);
    PagerRecord* record = FindRecord(pager);
    return record != nullptr &&
           record->AcceptCertificateAttachment(attachment->GetName().c_str(), size, allowedExtensions);
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::MatchCertificateAttachment");
    return false;
  }
}

bool UserStore::StoreCertificateAttachment(Pager* pager, OTACRRequest* attachment, const ByteBuffer& blob) {
  if (pager == nullptr || attachment == nullptr) return false;
  try {
    ScopedLock users(&userLock_);
    PagerRecord* record = FindRecord(pager);
    return record != nullptr && record->AcceptCertificateBlob(attachment->GetName().c_str(), blob);
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::StoreCertificateAttachment");
    return false;
  }
}

std::unique_ptr<CertificateInfo> UserStore::GetCertificateInfo(Pager* pager) {
  if (pager == nullptr) return nullptr;
  try {
    auto copy = std::make_unique<CertificateInfo>();
    ByteBuffer blob;
    ScopedLock users(&userLock_);
    PagerRecord* record = FindRecord(pager);
    if (record == nullptr || !CopyCertificates(*record, blob, *copy)) return nullptr;
    return copy;
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::GetCertificateInfo");
    return nullptr;
  }
}

bool UserStore::CheckCACertificate(Pager* pager, OTACRRequest* request, const ByteBuffer& certificate) {
  if (pager == nullptr || request == nullptr) return false;
  try {
    // The answer belongs to the request the record names.
    const CertificateMessageFields fields = {{1, ToWideString(request->GetName(), CP_ACP)}};
    ScopedLock users(&userLock_);
    PagerRecord* record = FindRecord(pager);
    return record != nullptr && record->AcceptCACertificate(fields, certificate);
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::CheckCACertificate");
    return false;
  }
}

bool UserStore::UpdateCertificateRequest(int serverConfigId, int userId, int deliverCertificate, int deliverChain) {
  if (serverConfigId < 1 || userId < 1) return true;
  try {
    PagerRecord* record = nullptr;
    {
      ScopedLock users(&userLock_);
      const auto found = userRecords_.find(userId);
      if (found == userRecords_.end()) return false;
      record = found->second;
    }
    return UpdateCertificateRequestRecord(record, serverConfigId, userId, deliverCertificate, deliverChain);
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::UpdateCertificateRequest");
    return false;
  }
}

// Delivery runs several channel transactions: it works on a copy of the
// requests taken under the user lock, outside the lock it takes itself,
// and puts the delivered statuses back under the lock, on the record still
// cached for the user. CachePager calls it holding the user lock, which
// the lock rules (user_store.h) allow.
bool UserStore::UpdateCertificateRequestRecord(PagerRecord* record, int serverConfigId, int userId,
                                               int deliverCertificate, int deliverChain) {
  if (record == nullptr || serverConfigId < 1 || userId < 1) return true;
  try {
    CertificateInfo copy;
    ByteBuffer before;
    {
      ScopedLock users(&userLock_);
      // The caller let the lock go after finding the record: it may have
      // left the cache (and been destroyed) since.
      const auto cached = userRecords_.find(userId);
      if (cached == userRecords_.end() || cached->second != record) return false;
      // No request serialises to nothing: nothing to update (most users).
      if (record->GetCertificateInfo() == nullptr || record->GetCertificateInfo()->GetEntries().empty()) {
        return false;
      }
      if (!CopyCertificates(*record, before, copy) || before.GetSize() == 0) return false;
    }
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
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::UpdateCertificateRequest");
    return false;
  }
}

bool UserStore::SaveClientCertificateInfo(const ByteBuffer& info, int userId) {
  if (info.GetSize() == 0) return false;
  try {
    const CachedValue value(204, info.GetSize(), info.GetData(), "ClientCertificateInfo");
    const CachedValueItemVector items = {CachedValueItem(40, value)};
    return SaveCachedValues(&items, userId);
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::SaveClientCertificateInfo");
    return false;
  }
}
