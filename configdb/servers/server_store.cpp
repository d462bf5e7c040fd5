#include "configdb/servers/server_store.h"

#include <mutex>

#include "platform/win32/time.h"

std::int64_t MonotonicSeconds() { return static_cast<std::int64_t>(GetTickCount64() / 1000); }

ServerStore::ServerStore(QueryCore& core)
    : core_(core),
      serviceTypes_{{"Dispatcher", -1}, {"CMIME", 0}, {"CICAL", 1}, {"ALP", 2},
                    {"SYNC", 3},        {"IPPP", 4},  {"KwyIM", 5}, {"PyxS", 6}} {
  serverStats_.SetDatabase(&core);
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
  int serverConfigId = ServerConfigId();
  VEXDB_LoadKwyRList(&serverConfigId, relayList_);
}

bool ServerStore::Reserved312(KwyRList& relays) {
  if (&relays != &relayList_) relays = relayList_;
  return true;
}
