/*
 * Keeps the store's two user maps and the change listener's calls. Records leave the pager map,
 * which owns them, into a caller's RetiredRecords vector, so that they and their device objects
 * are destroyed only after the user lock is released. The user-id map owns nothing and is only
 * erased from here.
 */
#include "configdb/users/user_store.h"

#include "configdb/core/operation_log.h"
#include "configdb/pm_database_types.h"
#include "db/vexdb_command.h"
#include "device/pager.h"

UserStore::UserStore(PMDatabase& owner, QueryCore& core) : owner_(owner), core_(core) {}

void UserStore::LoadDefaultPolicy() { defaultPolicyId_ = _GetDefaultPolicyId(); }

void UserStore::LoadLastHistoryId() { VEXDB_GetLastHistoryId(&lastHistoryId_); }

void UserStore::RemoveAllPagers(RetiredRecords& retired) {
  ScopedLock users(&userLock_);
  // Reserving first keeps emplace_back from throwing midway with a record already taken from the
  // map.
  retired.reserve(retired.size() + pagers_.size());
  while (!pagers_.empty()) {
    const auto first = pagers_.begin();
    retired.emplace_back(first->second);
    // The user lock is recursive, so RemoveCachedPager may take it again here.
    RemoveCachedPager(first->first->GetUserId());
    pagers_.erase(first);
  }
}

void UserStore::TellListener(int event, Pager* pager, const char* name) {
  if (changeListener_ != nullptr) CallListener(name, [&] { changeListener_->OnUserEvent(event, pager); });
}

void UserStore::TellListener(int event, Pager* pager, int value, const char* name) {
  if (changeListener_ != nullptr) {
    CallListener(name, [&] { changeListener_->OnUserHistoryEvent(event, pager, value); });
  }
}

void UserStore::ClearStatistics() { stats_.clear(); }

bool UserStore::Destroy(Pager* pager) {
  RetiredRecords retired;
  ScopedLock users(&userLock_);
  try {
    const auto found = pagers_.find(pager);
    if (found == pagers_.end()) return false;
    PagerRecord* record = found->second;
    if (record->GetDBStatus() != 0) {
      if (pager->IsTrashed()) {
        // The record stays cached with a fresh device object, under which
        // it is found from now on.
        Pager* fresh = CreatePagerImp(&owner_);
        // On failure the record stays cached under the trashed object.
        if (fresh == nullptr) return false;
        fresh->SetUserId(record->GetUserId());
        record->SetPagerImp(fresh);
        // The record moves from the trashed object's key to the fresh one's; the trashed object is
        // not freed here.
        pagers_.erase(found);
        pagers_.emplace(fresh, record);
      }
      return true;
    }
    retired.emplace_back(record);
    // The id may name a newer record of the user by now (the user was
    // forgotten by id and loaded again): that one stays.
    const auto byId = userRecords_.find(pager->GetUserId());
    // Erased only when the id still names this record.
    if (byId != userRecords_.end() && byId->second == record) userRecords_.erase(byId);
    pagers_.erase(found);
    return true;
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::Destroy");
    return false;
  }
}

bool UserStore::RemoveCachedPager(int userId) {
  ScopedLock users(&userLock_);
  return userRecords_.erase(userId) != 0;
}

std::size_t UserStore::CachedUserCount() {
  ScopedLock users(&userLock_);
  return userRecords_.size();
}

PagerRecord* UserStore::FindRecord(Pager* pager) const {
  const auto found = pagers_.find(pager);
  return found != pagers_.end() ? found->second : nullptr;
}
