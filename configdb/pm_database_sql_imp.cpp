#include "configdb/pm_database_sql_imp.h"

#include <cstring>
#include <new>
#include <string>

#include "configdb/core/operation_log.h"
#include "configdb/core/pool_start.h"
#include "configdb/servers/server_sql.h"
#include "db/connection_pool.h"
#include "db/vexdb_command.h"
#include "diagnostics/log.h"
#include "diagnostics/message_table.h"
#include "foundation/atomic.h"
#include "records/otacr_request.h"

namespace {

constexpr unsigned kEventServerNotLoaded = 0xEFFF2818u;    // message 10264
constexpr unsigned kEventPagerListFailed = 0xAFFF4F3Cu;    // message 20284
constexpr unsigned kEventServerStatsFailed = 0xAFFF4F3Eu;  // message 20286

constexpr int kPolicyBlob = 3;
constexpr int kPeerToPeerKeyBlob = 9;

}  // namespace

PMDatabase* CreatePMDatabase() { return new (std::nothrow) PMDatabaseSQLImp(); }

int ReleasePMDatabase(PMDatabase* database) {
  if (database == nullptr) return 0;
  PMDatabaseSQLImp* imp = static_cast<PMDatabaseSQLImp*>(database);
  imp->Close();
  return imp->Release();
}

PMDatabaseSQLImp::PMDatabaseSQLImp() : servers_(core_), users_(*this, core_), sync_(core_) {}

PMDatabaseSQLImp::~PMDatabaseSQLImp() = default;

LONG PMDatabaseSQLImp::AddRef() { return AtomicIncrement(&references_); }

LONG PMDatabaseSQLImp::Release() {
  const LONG left = AtomicDecrement(&references_);
  if (left == 0) delete this;
  return left;
}

HRESULT PMDatabaseSQLImp::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown) {
    *object = this;
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

bool PMDatabaseSQLImp::Open(int statsArgument, int agentId, const char* connectionString, int poolSize,
                            ChangeListener* listener, const char* serverName, bool /*unusedFlag*/,
                            bool refreshCounters, int /*unusedValue*/, bool* resultFlag, bool loadUsers,
                            int msdeSizeLimit) {
  // No change-history poll runs while the object opens: a poll sees it
  // closed or whole.
  std::lock_guard<std::mutex> history(historyLock_);
  servers_.SetRefreshCounters(refreshCounters);
  users_.SetAgentId(agentId);
  if (resultFlag != nullptr) *resultFlag = true;
  ScopedLock users(&users_.UserLock());
  ScopedLock lifeCycle(&lifeCycleLock_);
  try {
    // The pollers answer for a server only once it is open: an object
    // opened again is closed to them until this Open has succeeded, so a
    // failed one leaves no poll running on the server it was open on.
    sync_.Close();
    if (connectionString == nullptr) return false;
    // The pool's copy of the string is wiped as the others are: it may
    // carry a password.
    std::string poolConnection(connectionString);
    const bool poolStarted = InitializePoolFromNarrow(poolSize, poolConnection, msdeSizeLimit);
    SecureWipe(poolConnection.data(), poolConnection.size());
    if (!poolStarted) return false;
    // One use of the pool per object: an object opened again gives back the
    // use its earlier Open took.
    if (opened_) GetConnectionPool().ReleasePool(false);
    opened_ = true;
    VEXDB_ReadCommandSettings();
    if (serverName == nullptr) return false;
    servers_.SetServiceName(serverName);
    const std::size_t length = std::strlen(connectionString);
    if (!connectionString_.Allocate(length + 1)) return false;
    std::memcpy(connectionString_.get(), connectionString, length);
    poolSize_ = poolSize;
    const bool loaded = servers_.LoadServerConfig(0, users_.Listener());
    users_.SetServerConfigId(servers_.ServerConfigId());
    if (!loaded) {
      LogEvent(1, kEventServerNotLoaded, LoadResString(10264), serverName);
      return false;
    }
    servers_.LoadServerCapabilities();
    servers_.LoadRelayList();
    users_.LoadDefaultPolicy();
    std::string connection(connectionString_.get(), length);
    const bool statsReady = servers_.InitServerStats(statsArgument, serverName, resultFlag, connection, poolSize_);
    SecureWipe(connection.data(), connection.size());
    if (!statsReady) {
      LogEvent(2, kEventServerStatsFailed, LoadResString(20286), serverName);
      return false;
    }
    users_.LoadLastHistoryId();
    if (loadUsers && !users_.PopulateListOfPagers(nullptr)) {
      LogEvent(2, kEventPagerListFailed, LoadResString(20284));
      return false;
    }
    sync_.Open(servers_.ServerConfigId());
    users_.SetListener(listener);
    return true;
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::Open");
    return false;
  }
}

void PMDatabaseSQLImp::Close() {
  // No change-history poll runs while the object closes, nor after.
  std::lock_guard<std::mutex> history(historyLock_);
  {
    ScopedLock lifeCycle(&lifeCycleLock_);
    sync_.Close();
  }
  {
    // The users' device objects go once the locks are let go.
    UserStore::RetiredRecords retired;
    ScopedLock users(&users_.UserLock());
    ScopedLock lifeCycle(&lifeCycleLock_);
    ScopedLock statistics(&users_.GetStatisticsLock());
    try {
      users_.RemoveAllPagers(retired);
      users_.ClearStatistics();
      servers_.ClearServerStatsRow();
    } catch (...) {
      LogOperationException("PMDatabaseSQLImp::Close");
    }
    connectionString_.Reset();
  }
  if (opened_) {
    opened_ = false;
    GetConnectionPool().ReleasePool(false);
  }
}

bool PMDatabaseSQLImp::Remove(int) {
  // The row goes while the object still holds its use of the pool: the
  // close may give back the pool's last use, after which nothing is lent.
  const bool removed = servers_.RemoveFromDB(nullptr, 0, kDeleteServerConfig, false);
  Close();
  return removed;
}

bool PMDatabaseSQLImp::ReloadPagerList(LoadProgress* progress) {
  // The old device objects go once the locks are let go.
  UserStore::RetiredRecords retired;
  ScopedLock users(&users_.UserLock());
  ScopedLock lifeCycle(&lifeCycleLock_);
  try {
    users_.RemoveAllPagers(retired);
    return users_.PopulateListOfPagers(progress);
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::ReloadPagerList");
  }
  return false;
}

void PMDatabaseSQLImp::SetServiceInstanceId(int id) { serviceInstanceId_ = id; }

// The folder-sync look-ups run their text through the folder-sync row
// reader of the interface.

bool PMDatabaseSQLImp::GetMbFolderSyncItemByVexFolderId(int userId, int vexFolderId, GWFolderState* out) {
  return GetMbFolderSyncItem(SyncStore::FolderSyncByVexFolderIdSql(userId, vexFolderId).c_str(), out);
}

bool PMDatabaseSQLImp::GetMbFolderSyncItemByFolderId(int userId, const char* folderId, GWFolderState* out) {
  return GetMbFolderSyncItem(SyncStore::FolderSyncByFolderIdSql(userId, folderId).c_str(), out);
}

// Typed blobs: a user's policy blob (kind 3) or peer-to-peer key blob (kind
// 9), and the server's peer-to-peer key blob, moved through the slots that
// read and write those blobs.

bool PMDatabaseSQLImp::SetTypedBlob(Pager* pager, OTACRRequest* blob) {
  if (blob == nullptr) return false;
  try {
    std::uint32_t size = 0;
    const std::uint8_t* bytes = blob->Serialize(&size);
    if (bytes == nullptr) return false;
    switch (blob->GetKind()) {
      case kPolicyBlob:
        return SetPolicyBlob(pager, bytes, static_cast<int>(size));
      case kPeerToPeerKeyBlob:
        return SetPeerToPeerKeyBlob(pager, bytes, size);
      default:
        return false;
    }
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::SetTypedBlob");
    return false;
  }
}

bool PMDatabaseSQLImp::GetTypedBlob(Pager* pager, OTACRRequest* blob) {
  if (blob == nullptr) return false;
  try {
    const std::uint8_t kind = blob->GetKind();
    int size = 0;
    if (kind == kPolicyBlob) {
      if (!GetPolicyBlobSize(pager, &size)) return false;
    } else if (kind == kPeerToPeerKeyBlob) {
      if (!GetPeerToPeerKeyBlobSize(pager, &size)) return false;
    } else {
      return false;
    }
    if (size <= 0) return false;
    // A key's bytes: the copy is wiped when it goes.
    WipedArray<std::uint8_t> bytes;
    if (!bytes.Allocate(static_cast<std::size_t>(size))) return false;
    std::uint32_t length = static_cast<std::uint32_t>(size);
    const bool read = kind == kPolicyBlob ? GetPolicyBlob(pager, bytes.get(), &length)
                                          : GetPeerToPeerKeyBlob(pager, bytes.get(), &length);
    return read && blob->Parse(kind, bytes.get(), length);
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::GetTypedBlob");
    return false;
  }
}

bool PMDatabaseSQLImp::SetServerTypedBlob(OTACRRequest* blob) {
  if (blob == nullptr || blob->GetKind() != kPeerToPeerKeyBlob) return false;
  try {
    std::uint32_t size = 0;
    const std::uint8_t* bytes = blob->Serialize(&size);
    return bytes != nullptr && SetServerPeerToPeerKeyBlob(bytes, size);
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::SetServerTypedBlob");
    return false;
  }
}

bool PMDatabaseSQLImp::GetServerTypedBlob(OTACRRequest* blob) {
  if (blob == nullptr || blob->GetKind() != kPeerToPeerKeyBlob) return false;
  try {
    std::uint32_t size = 0;
    if (!GetServerPeerToPeerKeyBlobSize(&size) || size == 0) return false;
    // The key's bytes: the copy is wiped when it goes.
    WipedArray<std::uint8_t> bytes;
    if (!bytes.Allocate(size)) return false;
    // The key may have changed since its size was read: only the bytes
    // read are parsed.
    std::uint32_t length = size;
    return GetServerPeerToPeerKeyBlob(bytes.get(), &length) && blob->Parse(kPeerToPeerKeyBlob, bytes.get(), length);
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::GetServerTypedBlob");
    return false;
  }
}

void PMDatabaseSQLImp::NotifyServerConfigChanges(const bool* externalServices, const bool* otafmEnable,
                                                 const int* enableSMIME, const char* srpid, const char* autoBCCAddr) {
  try {
    servers_.NotifyServerConfigChanges(users_.Listener(), externalServices, otafmEnable, enableSMIME, srpid,
                                       autoBCCAddr);
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::NotifyServerConfigChanges");
  }
}
