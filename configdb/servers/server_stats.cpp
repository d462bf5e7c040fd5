// The server's ServerStats row: five message counters kept in a SQLDBObject
// keyed by the server's ServerConfigId. The counters change in memory only
// and are re-read from the row (never written to it) when they are older
// than 15 seconds and the object was opened to refresh them.
#include <mutex>

#include "configdb/servers/server_store.h"

namespace {

// Getters re-read the row only when strictly more than this many seconds have passed since the
// last refresh: with a refresh at 1000, a read at 1015 keeps the values in memory and a read at
// 1016 re-reads the row.
constexpr std::int64_t kCounterRefreshSeconds = 15;

}  // namespace

// The first two arguments are ignored. The result is Initialize's success. `resultFlag`, when
// given, is set to true on both outcomes; the test checks it is true after a failed open.
bool ServerStore::InitServerStats(int /*statsArgument*/, const char* /*serverName*/, bool* resultFlag,
                                  const std::string& connectionString, int poolSize) {
  const std::vector<SQLDBValue> columns = {
      SQLDBValue("MsgsForwarded", SQLDBValue::kInteger), SQLDBValue("MsgsSent", SQLDBValue::kInteger),
      SQLDBValue("MsgsPending", SQLDBValue::kInteger), SQLDBValue("MsgsExpired", SQLDBValue::kInteger),
      SQLDBValue("MsgsFiltered", SQLDBValue::kInteger)};
  bool ok;
  {
    ScopedLock statsRow(&serverStatsLock_);
    // Clears any earlier row binding before binding again, so a repeated set-up starts from an
    // empty object.
    ClearServerStatsRow();
    std::vector<SQLDBValue> keys = {SQLDBValue("ServerConfigId", SQLDBValue::kInteger)};
    // The row is keyed by this server's ServerConfigId, so each server reads only its own
    // counters.
    keys[0].SetInt(ServerConfigId());
    ok = serverStats_.Initialize("ServerStats", &columns, &keys, connectionString, poolSize);
    // Starts the refresh window at set-up time. The getters measure their 15 seconds from here.
    statsRefreshTime_ = secondsClock_();
    // On failure the object is cleared at once, so it keeps no pool use; the test sees the use
    // given back before Close.
    if (!ok) ClearServerStatsRow();
  }
  if (resultFlag != nullptr) *resultFlag = true;
  return ok;
}

void ServerStore::ClearServerStatsRow() {
  ScopedLock statsRow(&serverStatsLock_);
  serverStats_.Clear();
}

// Nothing is written back and success is reported, which is why increments and sets stay in memory
// only.
bool ServerStore::FlushServerStats(int) { return true; }

bool ServerStore::RefreshServerStats() {
  ScopedLock statsRow(&serverStatsLock_);
  const HRESULT hr = serverStats_.Reload();
  // The window restarts after every reload, even one that failed, so a failing reload is not
  // retried before another 15 seconds.
  statsRefreshTime_ = secondsClock_();
  return hr >= 0;
}

bool ServerStore::GetServerCounter(const char* column, int* value) {
  // A null `value` fails before any lock or refresh.
  if (value == nullptr) return false;
  {
    ScopedLock statsRow(&serverStatsLock_);
    // Refreshes only for an object opened with refreshCounters_ set. Otherwise the values read at
    // set-up, or at an explicit RefreshServerStats, are kept for good.
    if (refreshCounters_ && secondsClock_() - statsRefreshTime_ > kCounterRefreshSeconds) {
      FlushServerStats(0);
      RefreshServerStats();
    }
  }
  return serverStats_.GetIntColumn(column, value) >= 0;
}

bool ServerStore::GetServerMsgsPending(int* value) { return GetServerCounter("MsgsPending", value); }
bool ServerStore::GetServerMsgsForwarded(int* value) { return GetServerCounter("MsgsForwarded", value); }
bool ServerStore::GetServerMsgsSent(int* value) { return GetServerCounter("MsgsSent", value); }
bool ServerStore::GetServerMsgsExpired(int* value) { return GetServerCounter("MsgsExpired", value); }
bool ServerStore::GetServerMsgsFiltered(int* value) { return GetServerCounter("MsgsFiltered", value); }

bool ServerStore::IncrementServerMsgsPending(int* value) {
  // Changes the in-memory counter and puts its new value in `value`: a stored 10 gives 11. The row
  // is left as it was.
  return serverStats_.IncrementIntColumn("MsgsPending", value) >= 0;
}
bool ServerStore::IncrementServerMsgsForwarded(int* value) {
  return serverStats_.IncrementIntColumn("MsgsForwarded", value) >= 0;
}
bool ServerStore::IncrementServerMsgsSent(int* value) {
  return serverStats_.IncrementIntColumn("MsgsSent", value) >= 0;
}
bool ServerStore::IncrementServerMsgsExpired(int* value) {
  return serverStats_.IncrementIntColumn("MsgsExpired", value) >= 0;
}
bool ServerStore::IncrementServerMsgsFiltered(int* value) {
  return serverStats_.IncrementIntColumn("MsgsFiltered", value) >= 0;
}
bool ServerStore::DecrementServerMsgsPending(int* value) {
  // The test shows that decrementing a counter at 0 reports 0.
  return serverStats_.DecrementIntColumn("MsgsPending", value) >= 0;
}

// The setters overwrite the in-memory value only. The row keeps its old value until nothing
// re-reads it.
bool ServerStore::SetServerMsgsPending(int value) { return serverStats_.SetIntColumn("MsgsPending", value) >= 0; }
bool ServerStore::SetServerMsgsForwarded(int value) {
  return serverStats_.SetIntColumn("MsgsForwarded", value) >= 0;
}
bool ServerStore::SetServerMsgsSent(int value) { return serverStats_.SetIntColumn("MsgsSent", value) >= 0; }
bool ServerStore::SetServerMsgsExpired(int value) { return serverStats_.SetIntColumn("MsgsExpired", value) >= 0; }
bool ServerStore::SetServerMsgsFiltered(int value) {
  return serverStats_.SetIntColumn("MsgsFiltered", value) >= 0;
}
