// ServerStore: what the configuration database object keeps of the server
// it was opened on, and the operations that answer from it: the server's
// configuration row (ServerConfig joined with the site's GlobalSettings
// row, configdb/servers/server_config.h), its capabilities per service, its
// relay list and its ServerStats row (a SQLDBObject,
// configdb/servers/sql_db_object.h). The facade (configdb/
// pm_database_sql_imp.h) owns one, loads it in Open and forwards the server
// slots of the interface to it; its SQL runs through the query core.
//
// Files: server_config.cpp (the row's loaders), server_values.cpp (the
// getters of the row's values), server_capabilities.cpp, server_stats.cpp
// (the ServerStats counters).
//
// Threads: any thread; the locks are documented beside the members they
// guard. The server lock and the server-statistics lock are never held
// together, and neither is held while the change listener is called.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <shared_mutex>
#include <string>

#include "configdb/servers/server_config.h"
#include "configdb/servers/sql_db_object.h"
#include "db/vexdb_user.h"
#include "foundation/byte_buffer.h"
#include "foundation/critical_section.h"
#include "foundation/zev_string.h"

class ChangeListener;
class QueryCore;

// Seconds on the monotonic clock (GetTickCount64 / 1000).
std::int64_t MonotonicSeconds();

class ServerStore {
 public:
  // Runs its SQL through `core`, which must outlive it.
  explicit ServerStore(QueryCore& core);
  ServerStore(const ServerStore&) = delete;
  ServerStore& operator=(const ServerStore&) = delete;

  // The server's ServerConfig Id (0 before a load by name found the row).
  int ServerConfigId() const;
  // The name Open was given, stored before the row is loaded by it.
  void SetServiceName(const char* serverName);
  // Whether the counters are re-read when they are older than 15 seconds.
  void SetRefreshCounters(bool refresh) { refreshCounters_ = refresh; }

  // server_config.cpp. Reads the server's ServerConfig row joined with the
  // site's GlobalSettings row into the server values: by the stored server
  // name (0; the row's Id becomes ServerConfigId) or by ServerConfigId.
  // False when there is no such row or a column cannot be read. A load
  // that finds a new global filter tells `listener` (event 8) afterwards.
  bool LoadServerConfig(int serverId, ChangeListener* listener);
  // The interface's re-read by ServerConfigId: logs as the object's other
  // operations do and never tells of a new filter.
  bool ReloadServerConfig();

  // server_capabilities.cpp.
  bool LoadServerCapabilities();
  bool HasServerCapability(int serviceType, std::wstring& capabilities);
  bool GetServerCapabilities(std::list<std::wstring>& capabilities);
  bool SetServerCapabilities(int serviceId, const wchar_t* capabilities);

  // The relay list of the server (VEXDB_LoadKwyRList), read by Open.
  void LoadRelayList();
  bool Reserved312(KwyRList& relays);

  // server_stats.cpp. Sets up the ServerStats row object for ServerConfigId,
  // reading the counters or creating the row (the pool use it takes is
  // started from `connectionString`); sets *resultFlag when given.
  bool InitServerStats(int statsArgument, const char* serverName, bool* resultFlag,
                       const std::string& connectionString, int poolSize);
  // Empties the ServerStats row object (under the server-statistics lock).
  void ClearServerStatsRow();
  bool RefreshServerStats();
  // The counters change in memory only: nothing to write; true.
  bool FlushServerStats(int value);
  bool GetServerMsgsForwarded(int* value);
  bool IncrementServerMsgsForwarded(int* value);
  bool SetServerMsgsForwarded(int value);
  bool GetServerMsgsSent(int* value);
  bool IncrementServerMsgsSent(int* value);
  bool SetServerMsgsSent(int value);
  bool GetServerMsgsPending(int* value);
  bool IncrementServerMsgsPending(int* value);
  bool DecrementServerMsgsPending(int* value);
  bool SetServerMsgsPending(int value);
  bool GetServerMsgsExpired(int* value);
  bool IncrementServerMsgsExpired(int* value);
  bool SetServerMsgsExpired(int value);
  bool GetServerMsgsFiltered(int* value);
  bool IncrementServerMsgsFiltered(int* value);
  bool SetServerMsgsFiltered(int value);

  // server_values.cpp: the getters of the row's values, each refusing a
  // null out pointer.
  bool GetLocalServerConfigId(int* serverConfigId);
  int GetLinkStatus();
  bool GetExternalServices(bool* value);
  bool GetOTAFMEnable(bool* value);
  bool GetEnableSMIME(int* value);
  bool GetExternalServicesPort(int* value);
  bool GetOTAFMSupport(int* value);
  bool GetPolicyResendTimeout(std::int64_t* value);
  bool GetInternalQIPPPort(int* value);
  bool GetEnabledEncryptionAlgs(std::uint8_t* value);
  bool GetOTAFMHardDeleteEnabled(bool* value);
  bool GetServerRichContentEnabled(bool* value);
  bool GetServerInlineImagesEnabled(bool* value);
  bool GetMessageStateDbSize(int* value);
  bool GetMaxAttachUploadSize(int* value);
  bool GetMaxAttachTotalUploadSize(int* value);
  bool GetMaxAttachDownloadSize(int* value);
  bool GetRemoteSearchEnabled(bool* value);
  bool GetRemoteSearchMaxNumOfResults(int* value);
  bool GetFreeBusyEnabled(bool* value);
  bool GetDisclaimerTextRuleLow(int* value);
  bool GetDisclaimerTextRuleHigh(int* value);
  bool GetAuthenticationKeySize(std::uint32_t* size);
  bool GetAuthenticationKey(void* buffer, std::uint32_t* length);
  bool GetServerLTKeyPairSize(std::uint32_t* size);
  bool GetServerLTKeyPair(void* buffer, std::uint32_t* length);
  bool GetFilterBlobSize(std::uint32_t* size);
  bool GetFilterBlob(void* buffer, std::uint32_t* length);
  bool GetServerPeerToPeerKeyBlobSize(std::uint32_t* size);
  bool GetServerPeerToPeerKeyBlob(void* buffer, std::uint32_t* length);
  zev::ZEVString GetXMLFilter();
  bool GetASConnectorConfigData(zev::ZEVString& out);
  bool Reserved246(std::int64_t* value);
  // Tells `listener` (when not null) of each given value that differs from
  // the server's: 18 SRPID, 19 OTAFMEnable, 16 ExternalServices, 66
  // EnableSMIME, 65 AutoBCCAddr, in that order.
  void NotifyServerConfigChanges(ChangeListener* listener, const bool* externalServices, const bool* otafmEnable,
                                 const int* enableSMIME, const char* srpid, const char* autoBCCAddr);
  // The texts: a size getter gives length + 1, or 0 for the empty text
  // (wide texts in characters); a copying getter copies the text with its
  // terminator when `size` exceeds its length, else it refuses and leaves
  // the buffer alone; the two truncating getters copy at most size - 1
  // characters and always end the buffer with NUL. Null outputs refuse.
  bool GetServiceInstallNameSize(int* size);
  bool GetMailServerNameSize(int* size);
  bool GetSRPIDSize(int* size);
  bool GetMachineNameSize(int* size);
  bool GetRPCEndPointSize(int* size);
  bool GetHRTSize(int* size);
  bool GetServerDisclaimerTextSize(int* size);
  bool GetServerDisclaimerTextWSize(int* size);
  bool GetServerPrependDisclaimerTextSize(int* size);
  bool GetServerPrependDisclaimerTextWSize(int* size);
  bool GetAutoBCCNameSize(int* size);
  bool GetAutoBCCAddrSize(int* size);
  bool GetVexVersionSize(int* size);
  bool GetSRPID(char* buffer, unsigned size);
  bool GetMachineName(char* buffer, unsigned size);
  bool GetRPCEndPoint(char* buffer, unsigned size);
  bool GetHRT(char* buffer, unsigned size);
  bool GetServerDisclaimerText(char* buffer, unsigned size);
  bool GetServerDisclaimerTextW(wchar_t* buffer, unsigned count);
  bool GetServerPrependDisclaimerText(char* buffer, unsigned size);
  bool GetServerPrependDisclaimerTextW(wchar_t* buffer, unsigned count);
  bool GetAutoBCCName(char* buffer, unsigned size);
  bool GetAutoBCCAddr(char* buffer, unsigned size);
  bool GetVexVersion(char* buffer, unsigned size);
  bool GetServiceInstallName(char* buffer, int size);
  bool GetMailServerName(char* buffer, unsigned size);

 private:
  friend class ServerStoreTestAccess;

  // The work of both loaders of the row: by the stored name (byName) or by
  // ServerConfigId, every column read the same way.
  bool ReadServerConfigRow(const char* name, bool byName, int serverId, ChangeListener* listener);
  // Reads a server counter, refreshing the row first when due.
  bool GetServerCounter(const char* column, int* value);
  // Runs `read` on the server values under the server lock as a reader.
  template <typename Read>
  bool ReadServer(Read read) const;
  // Size and bytes of a server byte value, under the server lock.
  bool GetServerBytesSize(const ByteBuffer ServerConfigValues::*member, std::uint32_t* size) const;
  bool GetServerBytes(const ByteBuffer ServerConfigValues::*member, void* buffer, std::uint32_t* length) const;
  // Size, copy and truncated copy of a server text, under the server lock.
  template <typename Text>
  bool GetServerTextSize(const Text ServerConfigValues::*member, int* size) const;
  template <typename Char>
  bool GetServerText(const std::basic_string<Char> ServerConfigValues::*member, Char* buffer, unsigned size) const;
  bool GetServerTextTruncated(const std::string ServerConfigValues::*member, char* buffer, int size) const;

  QueryCore& core_;

  // The server lock (reader/writer): the loaders of the row write the
  // values, serverConfigId_ and the capability maps under it; the getters
  // read under it.
  mutable std::shared_mutex serverLock_;
  ServerConfigValues server_;
  int serverConfigId_ = 0;
  // Service id -> capabilities; service type -> service id (only grows).
  std::map<int, CapabilityEntry> capabilities_;
  std::map<std::string, int> serviceTypes_;
  int lastServiceId_ = 6;

  // Read once by Open; not guarded.
  KwyRList relayList_;

  // The server-statistics lock, always taken alone: the ServerStats row
  // object's set-up, clearing and refresh, and the refresh time. The row
  // object guards its values with locks of its own.
  CriticalSection serverStatsLock_;
  SQLDBObject serverStats_;
  // When the server counters were last read, on secondsClock_.
  std::int64_t statsRefreshTime_ = 0;
  // Monotonic seconds; tests replace it.
  std::int64_t (*secondsClock_)() = &MonotonicSeconds;
  // Set by Open before the object is shared.
  bool refreshCounters_ = true;
};
