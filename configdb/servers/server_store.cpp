#include "configdb/servers/server_store.h"

#include <mutex>

#include "configdb/core/operation_log.h"
#include "configdb/pm_database_types.h"
#include "platform/win32/time.h"

std::int64_t MonotonicSeconds() { return static_cast<std::int64_t>(GetTickCount64() / 1000); }

ServerStore::ServerStore(QueryCore& core)
    : core_(core),
      serviceTypes_{{"Dispatcher", -1}, {"CMIME", 0}, {"CICAL", 1}, {"ALP", 2},
                    {"SYNC", 3},        {"IPPP", 4},  {"KwyIM", 5}, {"PyxS", 6}} {
  serverStats_.SetDatabase(&core);
}

void ServerStore::TellListener(ChangeListener* listener, int event, const char* name) {
  if (listener != nullptr) CallListener(name, [&] { listener->OnServerSettingChanged(event); });
}

int ServerStore::ServerConfigId() const {
  std::shared_lock<std::shared_mutex> reader(serverLock_);
  return serverConfigId_;
}

void ServerStore::SetServiceName(const char* serverName) {
  std::unique_lock<std::shared_mutex> writer(serverLock_);
  server_.ServiceName = serverName;
}

void ServerStore::LoadRelayList() {
  // Read aside and put in place whole, so that a reader on another thread
  // never meets the list while it is being read.
  int serverConfigId = ServerConfigId();
  KwyRList relays;
  // A read that failed (logged by the loader) leaves the held list as it
  // is: an empty or cut-short list would stop relaying to the routers the
  // server still has until the next change of the list.
  if (!VEXDB_LoadKwyRList(&serverConfigId, relays)) return;
  std::unique_lock<std::shared_mutex> writer(serverLock_);
  relayList_.swap(relays);
}

bool ServerStore::Reserved312(KwyRList& relays) {
  std::shared_lock<std::shared_mutex> reader(serverLock_);
  if (&relays != &relayList_) relays = relayList_;
  return true;
}
