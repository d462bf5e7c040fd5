// SetCachedValue and GetCachedValue: one value of a cached user record,
// applied or read by its cached-value id as the user-field table says
// (records/user_field.h).
#include "configdb/core/operation_log.h"
#include "configdb/users/user_store.h"

bool UserStore::SetCachedValue(Pager* pager, int id, CachedValue value) {
  try {
    ScopedLock users(&userLock_);
    PagerRecord* record = FindRecord(pager);
    return record != nullptr && record->SetCachedValueById(id, value);
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::SetCachedValue");
    return false;
  }
}

bool UserStore::GetCachedValue(Pager* pager, int id, CachedValue* out) {
  try {
    ScopedLock users(&userLock_);
    PagerRecord* record = FindRecord(pager);
    return record != nullptr && out != nullptr && record->GetCachedValueById(id, *out);
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::GetCachedValue");
    return false;
  }
}
