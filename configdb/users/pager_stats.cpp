// Per-user statistics: one ServerPagerStats per cached user, loaded from
// the user's UserStats row, changed in memory by the getters and setters and
// written back whole by SaveServerPagerStats.
#include <vector>

#include "configdb/core/column_values.h"
#include "configdb/core/operation_log.h"
#include "configdb/core/query_core.h"
#include "configdb/users/user_sql.h"
#include "configdb/users/user_store.h"
#include "device/pager.h"
#include "foundation/time_convert.h"

namespace {

// Columns 0 to 10 hold the statistics Read maps. Column 11 holds the record's id. Column 12 holds
// the owning user's id, and it is read only from LoadServerStatRows's query.
constexpr std::size_t kStatsIdColumn = 11;
constexpr std::size_t kStatsUserColumn = 12;

// The columns of a recordset whose columns begin as kSelectUserStats's.
class StatsColumns {
 public:
  // The field objects are taken once. ADO fields report the current row, so one StatsColumns
  // serves every row while the recordset moves.
  explicit StatsColumns(const ado::FieldsPtr& fields) {
    for (LONG column = 0; column < fields->GetCount(); ++column) {
      fields_.push_back(fields->GetItem(_variant_t(static_cast<INT>(column))));
    }
  }
  // The value of `column` in the current row, when it holds one.
  bool Value(std::size_t column, _variant_t* out) const {
    // A NULL column has actual size 0, so false is returned and *out keeps what it held. `column`
    // must be below Count().
    if (fields_[column]->GetActualSize() == 0) return false;
    *out = fields_[column]->GetValue();
    return true;
  }
  // A row is read only when this holds: the id column exists and is not NULL.
  bool HasId() const { return fields_.size() > kStatsIdColumn && fields_[kStatsIdColumn]->GetActualSize() != 0; }
  std::size_t Count() const { return fields_.size(); }

  // The statistics record of the current row; each column read only when
  // it holds a value.
  ServerPagerStats Read(int userId) const {
    _variant_t v;
    // Read relies on HasId having held. The id goes to the constructor's first argument, and the
    // user id comes from the caller, not the row.
    Value(kStatsIdColumn, &v);
    ServerPagerStats stats(VariantInt(v), userId);
    // A NULL column leaves the constructor's value in place. `v` is reused, but it is only read
    // after Value has just filled it.
    if (Value(0, &v)) stats.LastMsgSent = VariantTime(v);
    if (Value(1, &v)) stats.LastMsgRcvd = VariantTime(v);
    if (Value(2, &v)) stats.LastXPAction = VariantInt(v);
    if (Value(3, &v)) stats.MsgsSent = VariantInt(v);
    if (Value(4, &v)) stats.MsgsRcvd = VariantInt(v);
    if (Value(5, &v)) stats.PendingMsgsCount = VariantInt(v);
    if (Value(6, &v)) stats.FailedMsgsCount = VariantInt(v);
    if (Value(7, &v)) stats.ExpiredMsgsCount = VariantInt(v);
    if (Value(8, &v)) stats.FilteredMsgsCount = VariantInt(v);
    if (Value(9, &v)) stats.LastMsgExpired = VariantTime(v);
    if (Value(10, &v)) stats.Status = VariantInt(v);
    // The five counters all loading as 0 set resetMark. PendingMsgsCount and Status take no part,
    // so a row with 4 pending still gets the mark. SaveServerPagerStats takes and clears it.
    stats.resetMark = stats.MsgsRcvd == 0 && stats.MsgsSent == 0 && stats.ExpiredMsgsCount == 0 &&
                      stats.FilteredMsgsCount == 0 && stats.FailedMsgsCount == 0;
    return stats;
  }

 private:
  std::vector<ado::FieldPtr> fields_;
};

_variant_t DateOf(std::int64_t time) {
  // The date starts at 0, and that is what is sent if the conversion leaves it unwritten.
  double date = 0;
  TimeToVariantDate(time, &date);
  return _variant_t(date, VT_DATE);
}

}  // namespace

// Stores a copy and replaces any record the user had. The old record is destroyed with its
// unique_ptr, so pointers handed out for it must no longer be in use.
void UserStore::StorePagerStatRecord(const ServerPagerStats& stats) {
  ScopedLock statistics(&statsLock_);
  stats_[stats.UserId] = std::make_unique<ServerPagerStats>(stats);
}

// Both locks are held, users before statistics, for the query and the store. Returns true with
// nothing cached when the user has no row, false when the row has no id or no recordset comes
// back, and true after caching the row otherwise.
bool UserStore::LoadPagerStatRecord(int userId) {
  const char* name = "PMDatabaseSQLImp::LoadPagerStatRecord";
  ScopedLock users(&userLock_);
  ScopedLock statistics(&statsLock_);
  return RunOperation(name, kSelectUserStats, false, [&](ado::_CommandPtr& command) {
    AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(userId)));
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, command);
    if (!rows) return false;
    if (rows->GetEndOfFile()) {
      closeRecordSet(rows);
      return true;
    }
    const StatsColumns columns(rows->GetFields());
    if (!columns.HasId()) {
      closeRecordSet(rows);
      return false;
    }
    const ServerPagerStats stats = columns.Read(userId);
    closeRecordSet(rows);
    // The recordset is closed before the record is cached.
    StorePagerStatRecord(stats);
    return true;
  });
}

// Fills `out` without touching stats_, so it takes neither lock. Each entry holds what
// LoadPagerStatRecord would build for that user.
bool UserStore::LoadServerStatRows(StatsRows& out) {
  const char* name = "PMDatabaseSQLImp::LoadServerStatRows";
  // The rows LoadPagerStatRecord would read, for every user of the server
  // (those the user list selects) in one query.
  const std::wstring sql = ServerStatRowsSql(agentId_ != 0);
  return RunOperation(name, sql.c_str(), false, [&](ado::_CommandPtr& command) {
    // The number and order of parameters follow the agentId_ != 0 flag that ServerStatRowsSql was
    // given: the server id twice, then the agent id when it is set.
    AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(serverConfigId_)));
    AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(serverConfigId_)));
    if (agentId_ != 0) AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(agentId_)));
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, command);
    if (!rows) return false;
    if (rows->GetEndOfFile()) {
      closeRecordSet(rows);
      return true;
    }
    const StatsColumns columns(rows->GetFields());
    // Fewer than 13 columns leaves no user column, so a _com_error is raised rather than rows
    // being read.
    if (columns.Count() <= kStatsUserColumn) _com_issue_error(DISP_E_BADINDEX);
    _variant_t user;
    for (; !rows->GetEndOfFile(); rows->MoveNext()) {
      // Rows without an id or a user are skipped, just as a single load would refuse them.
      if (!columns.HasId() || !columns.Value(kStatsUserColumn, &user)) continue;
      const int userId = VariantInt(user);
      // The first row of a user is the one a single load would take.
      if (out.count(userId) == 0) out.emplace(userId, columns.Read(userId));
    }
    closeRecordSet(rows);
    return true;
  });
}

// On true, statsLock_ stays locked and *out points into stats_. The caller must call Unlock after
// using it. On false the lock is released, or never taken when `pager` or `out` is null.
bool UserStore::GetAndLockServerPagerStats(Pager* pager, ServerPagerStats** out) {
  if (pager == nullptr || out == nullptr) return false;
  statsLock_.Lock();
  try {
    const auto found = stats_.find(pager->GetUserId());
    if (found != stats_.end() && found->second != nullptr) {
      *out = found->second.get();
      return true;
    }
  } catch (...) {
    // After an exception is logged, control falls through to the unlock and returns false.
    LogOperationException("PMDatabaseSQLImp::GetAndLockServerPagerStats(1)");
  }
  statsLock_.Unlock();
  return false;
}

// A null `out`, a null pager or a user without a record returns false and leaves *out unchanged.
// Otherwise the field is copied under statsLock_.
template <typename Value>
bool UserStore::GetStat(Pager* pager, Value* out, Value ServerPagerStats::*field) {
  if (out == nullptr) return false;
  ServerPagerStats* stats = nullptr;
  if (!GetAndLockServerPagerStats(pager, &stats)) return false;
  *out = stats->*field;
  statsLock_.Unlock();
  return true;
}

// Only a different value counts. With `count` set, a negative value is refused but still marks the
// record. Example: a count of 5 set to -1 stays 5, and changed becomes true. `counter` also sets
// countersChanged, which SaveServerPagerStats reports.
template <typename Value>
bool UserStore::SetStat(Pager* pager, Value value, Value ServerPagerStats::*field, bool count, bool counter) {
  ServerPagerStats* stats = nullptr;
  if (!GetAndLockServerPagerStats(pager, &stats)) return false;
  if (stats->*field != value) {
    // A count never becomes negative; the change is marked all the same.
    if (!count || value >= 0) stats->*field = value;
    stats->changed = true;
    if (counter) stats->countersChanged = true;
  }
  statsLock_.Unlock();
  return true;
}

using Stats = ServerPagerStats;

// Every count refuses negative values. All counts except FailedMsgsCount mark countersChanged.
// Times, LastXPAction and Status accept any value and mark only `changed`.
bool UserStore::GetExpiredMsgsCount(Pager* p, int* v) { return GetStat(p, v, &Stats::ExpiredMsgsCount); }
bool UserStore::SetExpiredMsgsCount(Pager* p, int v) {
  return SetStat(p, v, &Stats::ExpiredMsgsCount, true, true);
}
bool UserStore::GetFailedMsgsCount(Pager* p, int* v) { return GetStat(p, v, &Stats::FailedMsgsCount); }
bool UserStore::SetFailedMsgsCount(Pager* p, int v) {
  return SetStat(p, v, &Stats::FailedMsgsCount, true, false);
}
bool UserStore::GetFilteredMsgsCount(Pager* p, int* v) { return GetStat(p, v, &Stats::FilteredMsgsCount); }
bool UserStore::SetFilteredMsgsCount(Pager* p, int v) {
  return SetStat(p, v, &Stats::FilteredMsgsCount, true, true);
}
bool UserStore::GetPendingMsgsCount(Pager* p, int* v) { return GetStat(p, v, &Stats::PendingMsgsCount); }
bool UserStore::SetPendingMsgsCount(Pager* p, int v) {
  return SetStat(p, v, &Stats::PendingMsgsCount, true, true);
}
bool UserStore::GetMsgsSent(Pager* p, int* v) { return GetStat(p, v, &Stats::MsgsSent); }
bool UserStore::SetMsgsSent(Pager* p, int v) { return SetStat(p, v, &Stats::MsgsSent, true, true); }
bool UserStore::GetMsgsRcvd(Pager* p, int* v) { return GetStat(p, v, &Stats::MsgsRcvd); }
bool UserStore::SetMsgsRcvd(Pager* p, int v) { return SetStat(p, v, &Stats::MsgsRcvd, true, true); }
bool UserStore::GetLastXPAction(Pager* p, std::int64_t* v) { return GetStat(p, v, &Stats::LastXPAction); }
bool UserStore::SetLastXPAction(Pager* p, std::int64_t v) {
  return SetStat(p, v, &Stats::LastXPAction, false, false);
}
bool UserStore::GetLastMsgExpired(Pager* p, std::int64_t* v) { return GetStat(p, v, &Stats::LastMsgExpired); }
bool UserStore::SetLastMsgExpired(Pager* p, std::int64_t v) {
  return SetStat(p, v, &Stats::LastMsgExpired, false, false);
}
bool UserStore::GetLastMsgSent(Pager* p, std::int64_t* v) { return GetStat(p, v, &Stats::LastMsgSent); }
bool UserStore::SetLastMsgSent(Pager* p, std::int64_t v) {
  return SetStat(p, v, &Stats::LastMsgSent, false, false);
}
bool UserStore::GetLastMsgRcvd(Pager* p, std::int64_t* v) { return GetStat(p, v, &Stats::LastMsgRcvd); }
bool UserStore::SetLastMsgRcvd(Pager* p, std::int64_t v) {
  return SetStat(p, v, &Stats::LastMsgRcvd, false, false);
}
bool UserStore::GetStatus(Pager* p, int* v) { return GetStat(p, v, &Stats::Status); }
bool UserStore::SetStatus(Pager* p, int v) { return SetStat(p, v, &Stats::Status, false, false); }

// Returns false when the user has no record, when the write fails, or on an exception. Otherwise
// it returns true, also when nothing needed writing.
bool UserStore::SaveServerPagerStats(int userId, bool* countersChanged, bool* hasPending) {
  try {
    ServerPagerStats copy(0, userId);
    bool reset = false;
    bool write = false;
    {
      ScopedLock statistics(&statsLock_);
      const auto found = stats_.find(userId);
      if (found == stats_.end() || found->second == nullptr) return false;
      ServerPagerStats& stats = *found->second;
      // Both outputs describe the record before its flags are cleared.
      if (countersChanged != nullptr) *countersChanged = stats.countersChanged;
      if (hasPending != nullptr) *hasPending = stats.PendingMsgsCount != 0;
      reset = stats.resetMark;
      // Clearing the mark here means the device reset below runs once per mark.
      stats.resetMark = false;
      if (stats.changed) {
        write = true;
        // The snapshot lets the database write run after statsLock_ is released. The flags are
        // cleared now, so setters that run during the write mark the record again.
        copy = stats;
        stats.changed = stats.countersChanged = false;
      }
    }
    if (reset) {
      // The user's counters start at 0 on the device object too. The record
      // keeps what was set since it was loaded (at 0): that is written below.
      ScopedLock users(&userLock_);
      const auto user = userRecords_.find(userId);
      Pager* pager = user != userRecords_.end() ? user->second->GetPagerImp() : nullptr;
      if (pager != nullptr) {
        pager->SetHandheldStat6005(0);
        pager->SetHandheldStat6006(0);
        pager->SetHandheldStat6008(0);
        pager->SetHandheldStat6009(0);
        pager->SetHandheldStat600A(0);
        pager->SaveStats();
      }
    }
    // With no change, or a successful write, nothing more is needed.
    if (!write || SetAllStatProps(copy)) return true;
    // Not written: the next save tries again, and tells of the counters it
    // then writes.
    ScopedLock statistics(&statsLock_);
    const auto found = stats_.find(userId);
    if (found != stats_.end() && found->second != nullptr) {
      // Setters may have run since the snapshot, so the flags are only ever raised here, never
      // cleared.
      found->second->changed = true;
      if (copy.countersChanged) found->second->countersChanged = true;
    }
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::SaveServerPagerStats");
  }
  return false;
}

bool UserStore::SetAllStatProps(const ServerPagerStats& stats) {
  const char* name = "PMDatabaseSQLImp::SetAllStatProps";
  // The parameters must follow the placeholder order of kUpdateUserStats: seven integers, three
  // timestamps, LastXPAction, then RowId.
  return RunOperation(name, kUpdateUserStats, false, [&](ado::_CommandPtr& command) {
    for (int value : {stats.MsgsRcvd, stats.MsgsSent, stats.PendingMsgsCount, stats.ExpiredMsgsCount,
                      stats.FilteredMsgsCount, stats.FailedMsgsCount, stats.Status}) {
      AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(value)));
    }
    for (std::int64_t time : {stats.LastMsgRcvd, stats.LastMsgSent, stats.LastMsgExpired}) {
      AppendParameter(command, ado::adDBTimeStamp, 0, DateOf(time));
    }
    // Only the low 32 bits reach the column. The test's 0x100000011 is stored as 17.
    AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(stats.LastXPAction)));
    AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(stats.RowId)));
    _variant_t affected;
    core_.executeStatement(name, command, &affected);
    return true;
  });
}
