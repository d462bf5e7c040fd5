// Test access to a ServerStore: the server values and maps a test sets or
// checks without a database, the clock of the counters' refresh, and the
// loaders a test calls alone.
//
//   ServerStoreTestAccess::MutableServer(store).EnableSMIME = 3;
//
// One test thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "configdb/servers/server_store.h"

class ServerStoreTestAccess {
 public:
  static int ServerConfigId(ServerStore& store) { return store.serverConfigId_; }
  static void SetServerConfigId(ServerStore& store, int id) { store.serverConfigId_ = id; }
  static const std::string& ServiceName(ServerStore& store) { return store.server_.ServiceName; }
  static const ServerConfigValues& Server(ServerStore& store) { return store.server_; }
  static ServerConfigValues& MutableServer(ServerStore& store) { return store.server_; }
  // The clock of the server counters' refresh (seconds).
  static void SetClock(ServerStore& store, std::int64_t (*clock)()) { store.secondsClock_ = clock; }
  static void SetRefreshCounters(ServerStore& store, bool refresh) { store.refreshCounters_ = refresh; }
  static bool RefreshCounters(ServerStore& store) { return store.refreshCounters_; }
  static SQLDBObject& ServerStatsRow(ServerStore& store) { return store.serverStats_; }
  static bool LoadServerCapabilities(ServerStore& store) { return store.LoadServerCapabilities(); }
  static const std::map<int, CapabilityEntry>& Capabilities(ServerStore& store) { return store.capabilities_; }
  static const auto& ServiceTypes(ServerStore& store) { return store.serviceTypes_; }
  static int LastServiceId(ServerStore& store) { return store.lastServiceId_; }
};
