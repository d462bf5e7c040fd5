// Test access to a PMDatabaseSQLImp: the object made and released as the
// front end does, a change listener that keeps what it was told, and the
// object's stores, which their own access classes open up
// (configdb/users/user_store_for_tests.h, configdb/servers/
// server_store_for_tests.h, configdb/sync/sync_store_for_tests.h).
//
//   DatabasePtr db = NewDatabase();
//   Pager* pager = UserStoreTestAccess::AddUser(UserStoreOf(*db), 7);
//   UserStoreTestAccess::Record(UserStoreOf(*db), pager)->SetServerDN("/o=x");
//
// One test thread at a time, as the object's own locks require nothing
// more of a single thread.
#pragma once

#include <memory>
#include <vector>

#include "configdb/pm_database_sql_imp.h"
#include "configdb/servers/server_store_for_tests.h"
#include "configdb/sync/sync_store_for_tests.h"
#include "configdb/users/user_store_for_tests.h"

// A change listener that keeps what it was told.
class RecordingListener : public ChangeListener {
 public:
  void OnUserEvent(int event, Pager*) override { userEvents.push_back(event); }
  void OnUserHistoryEvent(int, Pager*, int) override {}
  void OnServerSettingChanged(int event) override { serverEvents.push_back(event); }
  std::vector<int> userEvents;
  std::vector<int> serverEvents;
};

struct DatabaseReleaser {
  void operator()(PMDatabaseSQLImp* database) const { ReleasePMDatabase(database); }
};
using DatabasePtr = std::unique_ptr<PMDatabaseSQLImp, DatabaseReleaser>;

inline DatabasePtr NewDatabase() { return DatabasePtr(static_cast<PMDatabaseSQLImp*>(CreatePMDatabase())); }

class PMDatabaseSQLImpTestAccess {
 public:
  static bool IsOpened(PMDatabaseSQLImp& database) { return database.opened_; }
  // The connection string the object keeps; null when it keeps none.
  static const char* KeptConnectionString(PMDatabaseSQLImp& database) { return database.connectionString_.get(); }
  static UserStore& Users(PMDatabaseSQLImp& database) { return database.users_; }
  static ServerStore& Servers(PMDatabaseSQLImp& database) { return database.servers_; }
  static SyncStore& Sync(PMDatabaseSQLImp& database) { return database.sync_; }
  static QueryCore& Core(PMDatabaseSQLImp& database) { return database.core_; }
};

inline UserStore& UserStoreOf(PMDatabaseSQLImp& database) { return PMDatabaseSQLImpTestAccess::Users(database); }
inline ServerStore& ServerStoreOf(PMDatabaseSQLImp& database) { return PMDatabaseSQLImpTestAccess::Servers(database); }
inline SyncStore& SyncStoreOf(PMDatabaseSQLImp& database) { return PMDatabaseSQLImpTestAccess::Sync(database); }
