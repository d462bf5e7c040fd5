// The set-up of polling in the sync store (configdb/sync/sync_store.h):
// the start-up states of this server's sync rows, and the marks, row
// limits and folder time the pollers start from.
//
// A mark comes from this server's rows only: when its query fails, the
// mark stays as it was (a mark taken from every server's rows would pass
// this server's rows below it, which would then never be handed out).
#include <ctime>

#include "configdb/sync/polling_sql.h"
#include "configdb/sync/sync_statement.h"
#include "configdb/sync/sync_store.h"

namespace {

constexpr char kSetStartupMBSyncDeliveryStatus[] = "PMDatabaseSQLImp::SetStartupMBSyncDeliveryStatus";
constexpr char kSetupMbSyncStatesForPolling[] = "PMDatabaseSQLImp::SetupMbSyncStatesForPolling";
constexpr char kSetupMbCalendarPolling[] = "PMDatabaseSQLImp::SetupMbCalendarPolling";

// The largest Id the query reads (0 for none) into *mark, which keeps its
// value when the query fails; the back-off is told either way.
bool ReadMark(QueryCore& core, DBBackoff& backoff, const char* name, const wchar_t* sql,
              const std::vector<SyncParameter>& parameters, std::int64_t* mark) {
  std::int64_t read = 0;
  const bool ok = RunSyncQuery(core, name, sql, false, parameters,
                               [&](ado::_RecordsetPtr& rows) { return ReadFirstColumnAsInt64(rows, true, &read); });
  backoff.RecordResult(!ok);
  if (ok) *mark = read;
  return ok;
}

}  // namespace

bool SyncStore::SetStartupMBSyncDeliveryStatus() {
  ScopedLock poll(&pollLock_);
  if (!open_.load(std::memory_order_acquire)) return false;
  const std::int32_t server = ServerConfigId();
  bool ok = RunSyncStatement(core_, kSetStartupMBSyncDeliveryStatus, kStartupCalendarRevision, {IntParameter(server)});
  ok = RunSyncStatement(core_, kSetStartupMBSyncDeliveryStatus, kStartupMailHeld,
                        {IntParameter(4), IntParameter(8), IntParameter(4), IntParameter(server)}) &&
       ok;
  ok = RunSyncStatement(core_, kSetStartupMBSyncDeliveryStatus, kStartupMailFiltered, {IntParameter(server)}) && ok;
  return ok;
}

bool SyncStore::SetupMbSyncStatesForPolling(int rowLimit) {
  ScopedLock poll(&pollLock_);
  if (!open_.load(std::memory_order_acquire)) return false;
  polling_.MailMissedMaxRows = rowLimit;
  const std::int32_t server = ServerConfigId();
  const std::int64_t cutOff =
      static_cast<std::int64_t>(std::time(nullptr)) - static_cast<std::int64_t>(polling_.PollingLookbackDays) * 86400;
  // Mail rows not updated within the look-back are set aside, whatever the
  // back-off says.
  RunSyncStatement(core_, kSetupMbSyncStatesForPolling, kSetupStaleMail,
                   {IntParameter(64), TimeParameter(cutOff), IntParameter(0), IntParameter(64), IntParameter(server)});
  bool ok = false;
  if (backoff_.CanRetry()) {
    ok = ReadMark(core_, backoff_, kSetupMbSyncStatesForPolling, kSetupMailMark, {IntParameter(server)},
                  &polling_.PeakRecordId[kMbMailSyncTable]);
    RunSyncQuery(core_, kSetupMbSyncStatesForPolling, kSetupUtcNow, false, {}, [&](ado::_RecordsetPtr& rows) {
      if (rows->GetEndOfFile()) return false;
      const ado::FieldPtr now = rows->GetFields()->GetItem(_variant_t(0));
      if (now->GetActualSize() > 0) polling_.LastFolderLM = static_cast<double>(now->GetValue());
      return true;
    });
  }
  // The users' last contact is cleared whether or not the back-off allowed
  // the rest.
  RunSyncStatement(core_, kSetupMbSyncStatesForPolling, kSetupClearLastContact, {IntParameter(server)});
  return ok;
}

bool SyncStore::SetupMbCalendarPolling(int rowLimit) {
  ScopedLock poll(&pollLock_);
  if (!open_.load(std::memory_order_acquire)) return false;
  polling_.CalendarMissedMaxRows = rowLimit;
  if (!backoff_.CanRetry()) return false;
  return ReadMark(core_, backoff_, kSetupMbCalendarPolling, kSetupCalendarMark,
                  {IntParameter(4), IntParameter(5), IntParameter(ServerConfigId())},
                  &polling_.PeakRecordId[kMbCalendarSyncTable]);
}
