// The user store's side of the change-history poll (PMDatabaseSQLImp::
// CheckDB, configdb/change_history.cpp): reading the new history rows, and
// bringing the cache in step with the users they name.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "configdb/core/column_values.h"
#include "configdb/core/operation_log.h"
#include "configdb/core/query_core.h"
#include "configdb/users/user_store.h"
#include "device/pager.h"
#include "diagnostics/log.h"

namespace {

constexpr int kFromHistory = 68;
constexpr char kPollName[] = "PMDatabaseSQLImp::CheckDB";

// The cell's 64-bit value, 0 for NULL.
std::int64_t CellInt64(const ado::FieldPtr& field) {
  const _variant_t value = field->GetValue();
  return value.vt == VT_NULL || value.vt == VT_EMPTY ? 0 : static_cast<LONGLONG>(value);
}

int CellInt(const ado::FieldPtr& field) {
  const _variant_t value = field->GetValue();
  return value.vt == VT_NULL || value.vt == VT_EMPTY ? 0 : VariantInt(value);
}

std::wstring CellText(const ado::FieldPtr& field) {
  const _variant_t value = field->GetValue();
  return value.vt == VT_NULL || value.vt == VT_EMPTY ? std::wstring() : VariantWide(value);
}

}  // namespace

bool UserStore::ReadChangeHistory(HistoryBatch& batch) {
  const char* name = kPollName;
  const wchar_t* sql = L"HistoryGetMaxId";
  try {
    ConnectionHolder holder;
    if (holder.get() == nullptr) return false;
    // The newest id first: a poll that finds nothing new reads nothing more.
    ado::_CommandPtr newest;
    if (!PrepareCommand(name, holder, sql, newest)) return false;
    newest->PutCommandType(ado::adCmdStoredProc);
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, newest);
    batch.maxId = rows && !rows->GetEndOfFile() ? CellInt64(rows->GetFields()->GetItem(_variant_t(0))) : 0;
    closeRecordSet(rows);
    batch.startId = lastHistoryId_;
    if (batch.maxId <= batch.startId) return true;

    sql = L"HistoryPollAgentX";
    ado::_CommandPtr poll;
    if (!PrepareCommand(name, holder, sql, poll)) return false;
    poll->PutCommandType(ado::adCmdStoredProc);
    AppendParameter(poll, ado::adBigInt, 8, _variant_t(static_cast<LONGLONG>(batch.startId)));
    AppendParameter(poll, ado::adBigInt, 8, _variant_t(static_cast<LONGLONG>(batch.maxId)));
    AppendParameter(poll, ado::adInteger, 4, _variant_t(static_cast<INT>(serverConfigId_)));
    core_.executeQuery(name, rows, poll);
    bool userChanged = false;
    for (; rows && !rows->GetEndOfFile(); rows->MoveNext()) {
      const ado::FieldsPtr fields = rows->GetFields();
      const LONG count = fields->GetCount();
      auto field = [&](LONG column) { return fields->GetItem(_variant_t(static_cast<INT>(column))); };
      HistoryRow row;
      row.id = count > 0 ? CellInt64(field(0)) : 0;
      row.type = count > 1 ? CellInt(field(1)) : 0;
      row.objectId = count > 2 ? CellInt(field(2)) : 0;
      row.serverConfigId = count > 3 ? CellInt(field(3)) : 0;
      row.operation = count > 4 ? CellText(field(4)) : std::wstring();
      row.text = count > 5 ? CellText(field(5)) : std::wstring();
      row.extra = count > 6 ? CellInt(field(6)) : 0;
      userChanged = userChanged || (row.type == 200 && row.operation == L"U");
      batch.rows.push_back(std::move(row));
    }
    closeRecordSet(rows);
    // The users' rows only when a user changed, on the same connection.
    if (userChanged && !LoadUserArray(batch.users.GetAddress(), &holder, nullptr)) return false;
    return true;
  } catch (const _com_error& error) {
    LogOperationComError(name, error, sql);
  } catch (...) {
    LogOperationException(name);
  }
  return false;
}

bool UserStore::ApplyUserUpdate(int userId, const VARIANT* users, int serverConfigId, int certificateUserId) {
  PagerRecord fresh(nullptr, userId);
  const int loaded = LoadUserConfigVariant(userId, &fresh, users);
  if (loaded < 0) {
    LogMessage(3, "Failure on LoadUserConfig( ID=%d ); deferring remaining history items to next cycle.", userId);
    return false;
  }
  if (loaded == 0) {
    // No longer a user of this server.
    MarkPagerDeleted(userId);
    return true;
  }
  PagerRecord* cached = nullptr;
  Pager* pager = nullptr;
  bool changed = false;
  {
    ScopedLock lock(&userLock_);
    const auto found = userRecords_.find(userId);
    if (found != userRecords_.end() && found->second != nullptr) {
      cached = found->second;
      cached->CopyFrom(&fresh);
      pager = cached->GetPagerImp();
      changed = cached->GetChangedFlag() != 0;
    }
  }
  if (cached != nullptr) {
    // Checks again that the record is still the user's before it changes it.
    UpdateCertificateRequestRecord(cached, serverConfigId, certificateUserId, true, true);
  }
  if (cached == nullptr) {
    // Cached whether or not a listener hears of it (CachePager tells one).
    CacheHistoryUser(userId, users);
  } else if (fresh.GetUserDeleteStatus() != 0) {
    MarkPagerChanged(userId, 0);
  } else if (changeListener_ != nullptr) {
    if (changed) {
      ScopedLock lock(&userLock_);
      pendingUsers_.insert(userId);
    } else {
      TellListener(4, pager, kPollName);
    }
  }
  return true;
}

bool UserStore::CacheHistoryUser(int userId, const VARIANT* users) {
  // The device object is made and filled with no lock held (making it may
  // take its own lock, which comes before the user lock); it is cached only
  // when the user is still not cached, and otherwise goes once the user
  // lock is let go.
  Pager* pager = CreatePagerImp(&owner_);
  if (pager == nullptr) return false;
  pager->SetUserId(userId);
  std::unique_ptr<PagerRecord> record(new PagerRecord(pager, userId));
  if (LoadUserConfigVariant(userId, record.get(), users) <= 0) return false;
  {
    ScopedLock lock(&userLock_);
    if (userRecords_.count(userId) == 0) {
      return CachePager(pager, record.release(), userId, kFromHistory, nullptr);
    }
  }
  return false;
}

bool UserStore::MarkStatisticsReset(int userId) {
  ScopedLock lock(&statsLock_);
  const auto found = stats_.find(userId);
  if (found == stats_.end() || !found->second) return false;
  // The counters were reset in the row: the record starts them at 0 too, so
  // that the next save does not write the old counts back.
  ServerPagerStats& stats = *found->second;
  stats.MsgsSent = stats.MsgsRcvd = stats.FailedMsgsCount = 0;
  stats.ExpiredMsgsCount = stats.FilteredMsgsCount = 0;
  stats.resetMark = true;
  return true;
}

void UserStore::NotifyPolicyChanged(int policyId) {
  if (changeListener_ == nullptr) return;
  // The users are found under the user lock; the listener is told once it
  // is released.
  std::vector<Pager*> changed;
  {
    ScopedLock lock(&userLock_);
    for (const auto& [pager, record] : pagers_) {
      if (record != nullptr && record->GetITPolicy2Id() == policyId) changed.push_back(pager);
    }
  }
  for (Pager* pager : changed) TellListener(4, pager, kPollName);
}

void UserStore::NotifyHistoryEvent(int userId, int value) {
  if (changeListener_ == nullptr) return;
  Pager* pager = nullptr;
  {
    ScopedLock lock(&userLock_);
    const auto found = userRecords_.find(userId);
    if (found != userRecords_.end() && found->second != nullptr) pager = found->second->GetPagerImp();
  }
  TellListener(512, pager, value, kPollName);
}

void UserStore::AdvanceHistoryId(std::int64_t id) {
  ScopedLock lock(&userLock_);
  if (id > lastHistoryId_) lastHistoryId_ = id;
}
