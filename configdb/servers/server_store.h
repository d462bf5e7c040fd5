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
// getters of the row's values), server_writers.cpp (the column writers),
// server_setters.cpp (the setters of the row's values and the global
// filter), server_lookups.cpp (connector data, mail account, service-book
// templates), server_capabilities.cpp, server_stats.cpp (the ServerStats
// counters).
//
// Threads: any thread; the locks are documented beside the members they
// guard. The settings lock and the capabilities lock are each taken before
// the server lock, never together; the server lock and the server-
// statistics lock are never held together, and none of them is held while
// the change listener is called.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "configdb/servers/server_config.h"
#include "configdb/servers/sql_db_object.h"
#include "db/vexdb_user.h"
#include "foundation/byte_buffer.h"
#include "foundation/critical_section.h"
#include "foundation/zev_string.h"
#include "platform/com/variant.h"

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
  // False when there is no such row or a column cannot be read. A column
  // that is NULL keeps the value held, unless a load by name finds another
  // server's row than the one held (an object opened again on another
  // server): the values then start afresh, as in a new object. A load
  // that finds a new global filter tells `listener` (event 8) afterwards.
  // What a listener throws, here and wherever the store tells it, is
  // logged under the operation's name and goes no further.
  bool LoadServerConfig(int serverId, ChangeListener* listener);
  // The interface's re-read by ServerConfigId: logs as the object's other
  // operations do and never tells of a new filter.
  bool ReloadServerConfig();

  // server_capabilities.cpp.
  bool LoadServerCapabilities();
  bool HasServerCapability(int serviceType, std::wstring& capabilities);
  bool GetServerCapabilities(std::list<std::wstring>& capabilities);
  bool SetServerCapabilities(int serviceId, const wchar_t* capabilities);

  // The relay list of the server (VEXDB_LoadKwyRList), read by Open and
  // again by the change-history poll; a read that fails keeps the list held.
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
  // The byte values: a size getter, and a copying getter that refuses a
  // buffer (of *length bytes) too small and else sets *length to the count
  // copied.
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
  // EnableSMIME, 65 AutoBCCAddr, in that order; a throw on one of them
  // does not keep the listener from hearing of the others.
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

  // server_writers.cpp. The column writers, the setters' only way into the
  // server's ServerConfig row: one value into one column of the row of
  // ServerConfigId, one statement; true when it ran. A null text, null
  // data with a size above 0 or a negative size is refused (false, no
  // SQL); an empty text is written as ''. They change no server value. The
  // boolean form writes 1 or 0.
  bool SetBinaryInDB(const char* column, const void* data, int size);
  bool SetLongInDB(const char* column, std::int32_t value);
  bool SetLongInDB(const char* column, bool value);
  bool SetStringInDB(const char* column, const char* value);
  bool SetWStringInDB(const char* column, const wchar_t* value);
  // Runs `statement` with, in order: `firstValue` (declared size
  // `firstSize`) when not null, the server's ServiceName, and the
  // ServiceName again when `serviceNameTwice`; true when it ran.
  bool RemoveFromDB(const char* firstValue, int firstSize, const char* statement, bool serviceNameTwice);

  // server_setters.cpp. Each writes its column and then changes the held
  // value (SetServerValue); those that compare first answer true without
  // SQL when the value is held already: texts ignoring case, bytes and
  // integers exactly. A null text is the empty text for SetHRT,
  // SetAutoBCCName and the disclaimer setters, and refused (false, no SQL)
  // by the others.
  bool SetLinkStatus(int status);
  bool SetServiceInstallName(const char* name);
  bool SetSRPID(const char* srpid);
  bool SetAuthenticationKeyBlob(const void* bytes, std::uint32_t count);
  bool SetServerLTKeyPair(const void* bytes, int size);
  // Tells `listener` (when not null) event 8 after a successful write.
  bool SetFilterBlob(const void* bytes, int size, ChangeListener* listener);
  bool SetMachineName(const char* name);
  bool SetRPCEndPoint(const char* endPoint);
  bool SetHRT(const char* hrt);
  bool SetExternalServices(bool enabled);
  // A disclaimer's other copy becomes the text converted in the ANSI code
  // page.
  bool SetServerDisclaimerText(const char* text);
  bool SetServerDisclaimerTextW(const wchar_t* text);
  bool SetServerPrependDisclaimerText(const char* text);
  bool SetServerPrependDisclaimerTextW(const wchar_t* text);
  bool SetAutoBCCName(const char* name);
  bool SetAutoBCCAddr(const char* address);
  bool SetVexVersion(const char* version);
  // The site's key in GlobalSettings, shared by every server.
  bool SetServerPeerToPeerKeyBlob(const void* bytes, std::uint32_t count);
  bool SetEnableSMIME(int value);
  bool SetExternalServicesPort(int port);
  bool SetOTAFMSupport(int value);
  bool SetOTAFMEnable(bool enabled);
  // The column is 32 bits wide: a time-out outside that range is refused.
  bool SetPolicyResendTimeout(std::int64_t timeout);
  bool SetInternalQIPPPort(std::int32_t port);
  bool SetEnabledEncryptionAlgs(std::uint8_t algorithms);
  // Writes the filter text, always, and holds a copy of it.
  bool SaveXMLFilterToDatabase(zev::ZEVString filter);
  // Reads GlobalFilterBin into the held block; false (the block kept) when
  // the column is NULL or empty or the row is missing. The column is left
  // as it is.
  bool LoadAndClearGlobalFilterBin();
  // Sets GlobalFilterBin to NULL and empties the held block.
  bool ClearGlobalFilterBin();
  // Whether the catalogue gives ServerConfig.SRPKey a binary type (165 or
  // 173).
  bool IsSRPKeyBinary();
  // Writes the key text into SRPKey: into a binary column as the text's
  // bytes (no terminator), which are then held; into a text column as the
  // text, after which the held key is empty.
  bool SetAuthenticationKey(const char* keyText);
  // Sets the server's ServerStats counters but MsgsPending to 0, then
  // re-reads them, whatever the update did.
  bool ResetGlobalStats();

  // Re-reads the server's pre-population settings into the held values
  // (days limited to 30, messages to 3000; a NULL column keeps the held
  // value) and gives the held values; a missing row changes nothing and is
  // true. Null outputs are refused.
  bool GetPrePolulationConfig(int* days, int* messages, bool* sendHeadersOnly);

  // server_lookups.cpp. Reads the connector configuration data of service
  // instance `serviceInstanceId` and tells `listener` (when not null) event
  // 20; a missing row or an empty Data changes nothing and is true.
  bool LoadASConnectorConfigData(int serviceInstanceId, ChangeListener* listener);
  // The mail account of the server named `serviceName` (this server when
  // null or empty) from AppConfig; without a row or a MailUserName the
  // outputs stay as they were and the answer is true. A null `mailPort`
  // is skipped.
  bool GetAppConfigCredentials(const char* serviceName, std::string& mailUserName, std::string& mailPassword,
                               std::string& mailServer, int* mailPort);
  // Appends the non-empty templates of `propertyId` related to this server,
  // in row order; true when one was appended.
  bool GetServiceBookAppTemplates(std::list<std::wstring>& templates, std::uint32_t propertyId);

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

  // The setters' shapes: one text, integer or byte column with its held
  // value, compared first when `compare` (texts ignoring case, the others
  // exactly). A null text or null bytes with a size above 0 is refused.
  bool SetServerText(const char* column, std::string ServerConfigValues::*member, const char* text, bool compare);
  bool SetServerInt(const char* column, std::int32_t ServerConfigValues::*member, std::int32_t value, bool compare);
  bool SetServerBytes(const char* column, ByteBuffer ServerConfigValues::*member, const void* bytes,
                      std::int64_t size, bool compare);
  // A disclaimer (its narrow and wide copies) from narrow or wide text;
  // null is the empty text; compared ignoring case with the copy of the
  // text's own width.
  bool SetDisclaimer(const char* column, std::string ServerConfigValues::*narrow,
                     std::wstring ServerConfigValues::*wide, const char* text);
  bool SetDisclaimer(const char* column, std::string ServerConfigValues::*narrow,
                     std::wstring ServerConfigValues::*wide, const wchar_t* text);

  // The rule of every setter of server values. Under the settings lock,
  // held across all three steps: when `unchanged` finds the new value held
  // already the answer is true at once, with no SQL; else `write` runs the
  // statement, and only when it answered true does `store` change the held
  // values, under the server lock as a writer. Getters take the server
  // lock alone, so they never wait on a setter's SQL, and two setters
  // leave the database and the held values in the same order. Neither
  // step may call a setter or the change listener.
  template <typename Unchanged, typename Write, typename Store>
  bool SetServerValue(Unchanged unchanged, Write write, Store store);
  // SetServerValue for a setter that always writes.
  template <typename Write, typename Store>
  bool SetServerValue(Write write, Store store) {
    return SetServerValue([](const ServerConfigValues&) { return false; }, write, store);
  }
  // Tells `listener` (when not null) `event`; what it throws is logged
  // under `name` (message 20061) and goes no further.
  static void TellListener(ChangeListener* listener, int event, const char* name);
  // Empties `buffer` and copies the bytes (of `value`, a byte array) into
  // it.
  static void AssignBytes(ByteBuffer& buffer, const void* data, std::uint32_t size);
  static void AssignBytes(ByteBuffer& buffer, const VARIANT& value);

  QueryCore& core_;

  // The settings lock: one writer of the server values at a time, held by
  // a setter across its compare, statement and store (SetServerValue) and
  // by the loaders of the row across their query and store, taken before
  // the server lock.
  std::mutex settingsLock_;
  // The server lock (reader/writer): the loaders of the row and the setters
  // write the values, serverConfigId_, the capability maps and the relay
  // list under it; the getters read under it.
  mutable std::shared_mutex serverLock_;
  ServerConfigValues server_;
  int serverConfigId_ = 0;
  // The capabilities lock: held by the capabilities' load across its query
  // and the replacement of the map, and by a set across its procedure and
  // its store, so that a load which read the rows before a set cannot put
  // back the map as it was without it.
  std::mutex capabilitiesLock_;
  // Service-type names compare ignoring ASCII case, as the database
  // compares ServerCapabilities.ServiceType.
  struct ServiceTypeLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  // Service id -> capabilities; service type -> service id (only grows).
  std::map<int, CapabilityEntry> capabilities_;
  std::map<std::string, int, ServiceTypeLess> serviceTypes_;
  int lastServiceId_ = 6;

  // Under the server lock.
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

template <typename Unchanged, typename Write, typename Store>
bool ServerStore::SetServerValue(Unchanged unchanged, Write write, Store store) {
  std::lock_guard<std::mutex> settings(settingsLock_);
  {
    std::shared_lock<std::shared_mutex> reader(serverLock_);
    if (unchanged(static_cast<const ServerConfigValues&>(server_))) return true;
  }
  if (!write()) return false;
  std::unique_lock<std::shared_mutex> writer(serverLock_);
  store(server_);
  return true;
}
