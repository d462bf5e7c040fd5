// UserStore: the users of the server the configuration database object
// serves, and the operations that answer for them: the cached record of
// every loaded user in two maps (by user id, and by the user's device
// object, which owns the records), each user's statistics record, the users
// the change history found that are not loaded yet, and the change listener
// given to Open. The facade (configdb/pm_database_sql_imp.h) owns one and
// forwards the per-user slots of the interface to it; its SQL runs through
// the query core.
//
// Files: user_store.cpp (the maps), pager_list.cpp (the list of users:
// loading, adding, caching), user_load.cpp (a user's UserConfig row into
// its record), user_lookups.cpp, user_queries.cpp, address_lookup.cpp,
// work_queue.cpp, history_users.cpp, user_getters.cpp (the read side of a cached user),
// cached_values.cpp, saved_values.cpp, mailbox_identity.cpp (the identity
// columns),
// user_setters.cpp, user_keys.cpp (the column setters and the keys),
// user_certificates.cpp, pager_stats.cpp (per-user statistics,
// configdb/users/server_pager_stats.h).
//
// A user list load: one batch read of the UserConfig rows, then one of
// their UserStats rows on a thread of its own (another pooled connection)
// while every row becomes a device object (CreatePagerImp) and its record;
// then, row by row, each record is logged, cached and given its statistics.
// The thread that reads the UserStats rows takes no lock and touches no
// member but reads; the load waits for it before it caches a user, and on
// every way out.
//
// Threads: any thread; the locks are documented beside the members they
// guard, and the rules that order them are written there, beside the user
// lock, for the whole tree.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "configdb/pm_database_types.h"
#include "configdb/users/server_pager_stats.h"
#include "db/connection_holder.h"
#include "foundation/byte_buffer.h"
#include "foundation/critical_section.h"
#include "foundation/zev_string.h"
#include "platform/ado/ado.h"
#include "platform/com/hresult.h"
#include "platform/com/variant.h"
#include "records/cached_value.h"
#include "records/device_id_record.h"
#include "records/pager_record.h"

class CertificateInfo;
struct ColumnSetter;
struct SetterArgument;
class ChangeListener;
class LoadProgress;
class OTACRRequest;
class Pager;
class PMDatabase;
class QueryCore;
struct ITPolicyDescriptor;
namespace PMDBInterface {
class UserConfigData;
}  // namespace PMDBInterface

class UserStore {
 public:
  // Device objects are made with `owner` as their database; SQL runs
  // through `core`. Both must outlive the store.
  UserStore(PMDatabase& owner, QueryCore& core);
  UserStore(const UserStore&) = delete;
  UserStore& operator=(const UserStore&) = delete;

  // The user lock and the statistics lock, for the facade's Open, Close and
  // ReloadPagerList, which hold them around their whole work.
  CriticalSection& UserLock() { return userLock_; }
  CriticalSection& GetStatisticsLock() { return statsLock_; }

  // What Open tells the store, before the object is shared: the agent whose
  // users are loaded (0 for all), the server's id, the listener.
  void SetAgentId(int agentId) { agentId_ = agentId; }
  void SetServerConfigId(int serverConfigId) { serverConfigId_ = serverConfigId; }
  void SetListener(ChangeListener* listener) { changeListener_ = listener; }
  ChangeListener* Listener() const { return changeListener_; }
  // Finds the 'Default' IT policy that AddPager gives a new user.
  void LoadDefaultPolicy();
  // Reads the newest change-history id, where the user list starts.
  void LoadLastHistoryId();

  // Records taken out of the cache under the user lock, each with its
  // device object, destroyed once that lock is released (see the lock rules
  // below). Declare one before the guard of the user lock, so that it is
  // destroyed after the guard lets the lock go.
  using RetiredRecords = std::vector<std::unique_ptr<PagerRecord>>;

  // user_store.cpp. Takes every cached user out of the cache into
  // `retired` (under the user lock).
  void RemoveAllPagers(RetiredRecords& retired);
  // Empties the statistics map (the caller holds the statistics lock).
  void ClearStatistics();
  // A record whose database status is not 0 stays cached (under a fresh
  // device object when `pager` is trashed); any other leaves the pager map,
  // and the user-id map while that names it, into the retired records.
  bool Destroy(Pager* pager);
  // Forgets `userId` in the user-id map (the record stays with its device
  // object); true when it was there. Takes the user lock.
  bool RemoveCachedPager(int userId);
  // The number of users in the user-id map (under the user lock).
  std::size_t CachedUserCount();

  // pager_list.cpp.
  bool PopulateListOfPagers(LoadProgress* progress);
  bool LoadPendingPager(int userId);
  // Writes the mailbox's row (a new one, or the one found by MailboxDN moved
  // here), then caches the user; holds the writer lock from the look-up to
  // the cache change, as a writer does.
  bool AddPager(const wchar_t* displayName, const char* mailboxDN, const char* serverDN, const DeviceIDRecord* deviceIds,
                int deviceIdsSize, bool redirectionState, bool extServicesState, const ITPolicyDescriptor* policy,
                const char* overrideSMTPAddr, const char* routingInfo);

  // user_load.cpp. Loads one user's row into `record` by id, or by
  // MailboxDN when the id is 0: 1 found, 0 none (or neither given), -1
  // failure.
  int LoadUserConfig(int userId, PagerRecord* record, const char* mailboxDN);
  // Fills `record` from the user's row of a GetRows array of the user
  // SELECT's columns ([column][row]): 1 found, 0 none (no array, user id 0,
  // no record), -1 failure.
  int LoadUserConfigVariant(int userId, PagerRecord* record, const VARIANT* rows);
  // Runs "GetAgentUserListWithMaxHistId" on the caller's connection: the
  // rows (if any) in `rows`, the newest change-history id in *maxHistoryId
  // when above 0.
  bool LoadUserArray(VARIANT* rows, ConnectionHolder* connection, std::int64_t* maxHistoryId);

  // user_lookups.cpp. The user's UserConfig Id by MailboxDN: 0 when there
  // is none, -1 when the look-up failed (logged).
  int CheckUserExists(const char* mailboxDN);
  bool GetUserIdByEmail(const wchar_t* smtpAddress, int* userId);
  bool GetAgentIdforUserId(int userId, int* agentId, int* serverConfigId, bool* found);

  // user_queries.cpp: one statement each, on the server's users. Null
  // outputs are refused (false, no SQL), and so is a user name with no
  // text.
  bool GetUserCompanyName(zev::ZEVString userName, zev::ZEVString* companyName);
  // Each entry whose MailboxDN (compared with its letter case) has a row
  // with a PIN gets the PIN's text; the others keep theirs.
  bool GetUserPIN(std::map<std::wstring, zev::ZEVString*>& pins);
  // The server's users, current or pending, of the object's agent (all
  // agents for 0).
  bool GetUserCount(int* count);
  bool IsUserOnSameRelay(int userId, const char* relayHost);
  bool GetUserConfigData(PMDBInterface::UserConfigData* data);
  // The user's servers from its row, then into its cached record; a NULL
  // column leaves its output and its cached value as they were.
  bool GetUserToServerStatus(Pager* pager, int* serverConfigId, int* pendingServerConfigId);
  // MailboxDN -> AgentId (-1 for NULL) of the server's users.
  bool GetAgentIDMap(std::map<std::string, std::int32_t>& agents);
  bool SetRefIDGenerator(Pager* pager, std::int32_t value);

  // address_lookup.cpp: the searches a person types (the first two words
  // of `search`; none is refused). Each appends one new ADLMap per row to
  // `out`, which owns them, and never clears it.
  bool GetAddressLookup(const wchar_t* search, const wchar_t* companyName, std::list<ADLMap*>& out,
                        bool byFirstName);
  bool GetPINsLookup(const wchar_t* search, std::list<ADLMap*>& out);

  // work_queue.cpp. A new WorkQueue row of this server (Status 0); a null
  // data text is refused.
  bool AddWorkQueue(int userId, int workDefnId, int objectDefnId, int objectId, const wchar_t* data);
  // Replaces `userIds` with the users of this server (and of the object's
  // agent) that have a pending move; unchanged on failure.
  bool GetMigratingUsers(std::set<std::int32_t>& userIds);
  // Deletes every move row of the user, whatever server it names.
  bool RemoveMigratedUser(std::int32_t userId);

  // history_users.cpp: the user store's side of the change-history poll
  // (configdb/change_history.cpp), called by one poll at a time.
  //
  // One change-history row: a missing or NULL cell reads as 0 or no text.
  struct HistoryRow {
    std::int64_t id = 0;
    int type = 0;
    // The user, policy or service instance the row names.
    int objectId = 0;
    int serverConfigId = 0;
    // "U" update, "D" delete.
    std::wstring operation;
    std::wstring text;
    // The statistics key for type 210; the user id for types 4000-4999.
    int extra = 0;
  };
  struct HistoryBatch {
    std::int64_t startId = 0;
    // The newest history id; rows only when it is above startId.
    std::int64_t maxId = 0;
    std::vector<HistoryRow> rows;
    // The users' rows (a GetRows array of the user SELECT's columns), read
    // only when a row updates a user.
    _variant_t users;
  };
  // The rows after the last processed id up to the newest, in id order, on
  // one pooled connection given back before it returns; false (logged)
  // when they could not be read.
  bool ReadChangeHistory(HistoryBatch& batch);
  // A user's row changed: the cached record takes the row from `users`, a
  // user not cached is cached, the listener hears of it. False, the change
  // left for the next poll, when the row could not be read. Here and in
  // the two below, what the listener throws is logged under
  // "PMDatabaseSQLImp::CheckDB" and goes no further.
  bool ApplyUserUpdate(int userId, const VARIANT* users, int serverConfigId, int certificateUserId);
  // The user's counters were reset in the row: zeroes the five counters of
  // its statistics record (all but PendingMsgsCount) and sets its reset
  // mark; false when there is none.
  bool MarkStatisticsReset(int userId);
  // Tells the listener event 4 for each cached user of the IT policy, with
  // no lock held.
  void NotifyPolicyChanged(int policyId);
  // Tells the listener event 512 with `value` for the user (its device
  // object, or null when it is not cached), with no lock held.
  void NotifyHistoryEvent(int userId, int value);
  // Moves the last processed history id forward to `id`.
  void AdvanceHistoryId(std::int64_t id);

  // user_getters.cpp.
  bool Seek(int mode, Pager** pager, int value, const char* text);
  bool PagerDump(Pager* pager, char** text, int* length);
  bool SetPagerDBStatus(Pager* pager, std::uint8_t status);
  bool GetUserId(Pager* pager, int* userId);
  // The cached OTA settings (OTAFMUserConfig, OTAFMConflictResolution,
  // OTAPIMState); false for a user not cached.
  bool GetOTAFMUserConfig(Pager* pager, int* value);
  bool GetOTAFMConflit(Pager* pager, int* value);
  bool GetOTASyncUserConfig(Pager* pager, int* value);
  bool GetServerConfigId(Pager* pager, int* serverConfigId);
  bool GetPendingServerConfigId(Pager* pager, int* serverConfigId);
  bool GetDisplayNameW(Pager* pager, wchar_t* buffer, int size);
  // GetDisplayNameW converted to the thread's ANSI code page.
  bool GetDisplayName(Pager* pager, char* buffer, int length);
  bool GetServerDN(Pager* pager, char* buffer, int size);
  bool GetMailboxDN(Pager* pager, char* buffer, int size);
  bool GetHomeMDB(Pager* pager, char* buffer, int size);
  bool SetHomeMDB(Pager* pager, const char* homeMDB);
  bool GetRedirectionState(Pager* pager, std::uint8_t* state);
  bool GetExternalServicesState(Pager* pager, std::uint8_t* state);
  bool GetCreationTime(Pager* pager, std::int64_t* time);
  bool GetCalendarEnableState(Pager* pager, int* state);
  bool GetServiceName(Pager* pager, char* buffer, int size);
  bool GetPendingServiceName(Pager* pager, char* buffer, int size);
  bool GetPolicyName(Pager* pager, char* buffer, int size);
  bool GetITPolicy2Id(Pager* pager, int* policyId);
  bool GetPolicyStatus(Pager* pager, int* status);
  bool GetPolicyTimeSent(Pager* pager, std::int64_t* time);
  bool GetPolicyTimeReceived(Pager* pager, std::int64_t* time);
  bool GetPolicyBlobSize(Pager* pager, int* size);
  bool GetPolicyBlob(Pager* pager, void* buffer, std::uint32_t* size);
  bool SetPolicyBlob(Pager* pager, const void* data, int length);
  bool GetDeviceCapabilitiesSize(Pager* pager, int* size);
  bool GetDeviceCapabilitiesBlob(Pager* pager, void* buffer, std::uint32_t* size);
  int CheckDeviceCapabilitiesBlob(Pager* pager, const void* data, int length);
  bool GetPeerToPeerKeyBlobSize(Pager* pager, int* size);
  bool GetPeerToPeerKeyBlob(Pager* pager, void* buffer, std::uint32_t* size);
  int CheckActivationTime(Pager* pager, std::int64_t time);
  int CheckRoutingInfo(Pager* pager, const char* routingInfo);
  bool GetOverrideEmailAddress(Pager* pager, char* buffer, int size);
  bool GetEmailAddress(Pager* pager, char* buffer, int size);
  bool GetRichContentEnabled(Pager* pager, std::uint8_t* enabled);
  bool GetInlineImagesEnabled(Pager* pager, std::uint8_t* enabled);
  bool GetServiceBookName(Pager* pager, wchar_t* buffer, int size);
  int CheckServiceBookName(Pager* pager, const wchar_t* name);
  bool GetDisclaimerTextSize(Pager* pager, int* size);
  bool GetDisclaimerText(Pager* pager, wchar_t* buffer, int size);
  bool GetPrependDisclaimerTextSize(Pager* pager, int* size);
  bool GetPrependDisclaimerText(Pager* pager, wchar_t* buffer, int size);
  int CheckAutoSignature(Pager* pager, const wchar_t* signature);
  bool GetUserConfigRecord(Pager* pager, PagerRecord* out);
  bool GetDataSourceIdSize(Pager* pager, int* size);
  bool GetDataSourceId(Pager* pager, void* buffer, std::uint32_t* size);
  int CheckDataSourceId(Pager* pager, const void* data, int length);
  bool GetAckDataBlobSize(Pager* pager, int* size);
  bool GetAckDataBlob(Pager* pager, void* buffer, std::uint32_t* size);
  int CheckAckDataBlob(Pager* pager, const void* data, int length);
  bool InitiateUserDelete(Pager* pager, unsigned mode, int* newStatus);
  bool CompleteUserDelete(Pager* pager, bool* failed);
  bool MarkPagerDeleted(int userId);
  bool MarkPagerChanged(int userId, int value);
  bool ClearPagerFlag(int userId);
  bool SetPagerFlag(int userId);

  // cached_values.cpp.
  bool SetCachedValue(Pager* pager, int id, CachedValue value);
  bool GetCachedValue(Pager* pager, int id, CachedValue* out);

  // saved_values.cpp.
  bool SaveCachedValues(const CachedValueItemVector* items, int userId);
  bool RemovePager(Pager* pager);

  // mailbox_identity.cpp.
  bool SetDNs(Pager* pager, const char* mailboxDN, const char* serverDN, const wchar_t* displayName,
              const char* homeMDB, const char* smtpAddress, std::uint8_t* changeMask, HRESULT* result,
              bool sanityCheck, bool* sanityFailed);
  // The sanity rule of SetDNs: false when MailboxDN, the display name and
  // the SMTP address all changed at once.
  static bool SanityCheckDNChanges(std::uint8_t changeMask);
  bool SetDisplayNameW(Pager* pager, const wchar_t* displayName);
  bool SetDeviceIDCache(Pager* pager, const DeviceIDRecord* ids, int unused, bool guardUniquePin, bool* pinTaken);
  bool GetDeviceIDCache(Pager* pager, DeviceIDRecord* out, std::uint32_t* size);
  bool GetDeviceIDCache(Pager* pager, const DeviceIDRecord* ids, bool* changed, char* pinText, int pinTextSize);

  // user_setters.cpp: the per-user column setters and GetActivationTime.
  // A setter holds the writer lock (below) from its comparison with the
  // cache to its cache change, writes the row first, gives the connection
  // back, then changes the cache under the user lock. A statement that
  // changes no row (the user's row is gone) answers false and leaves the
  // cache as it was. The column setters of one shape are rows of
  // configdb/users/column_setters.h.
  bool SetActivationTime(Pager* pager, std::int64_t time);
  // The ActivationTime of the user's row (a NULL one leaves *time); false
  // when there is no row.
  bool GetActivationTime(Pager* pager, std::int64_t* time);
  bool SetRoutingInfo(Pager* pager, const char* routingInfo);
  bool SetRedirectionState(Pager* pager, bool state);
  bool SetDisableSentItems(Pager* pager, bool disable);
  bool SetExternalServicesState(Pager* pager, bool state);
  bool SetAckDataBlob(Pager* pager, const std::uint8_t* data, int length);
  // Each clears the pending value of the user's row of this server when it
  // equals the current one, and then the cached one; true also when the
  // row did not meet the condition.
  bool PromotePendingServerConfigId(Pager* pager);
  bool PromotePendingRoutingInfo(Pager* pager);
  bool SaveLanguageId(Pager* pager, std::uint32_t languageId);
  bool SetCalendarEnableState(Pager* pager, int state);
  bool SetOTAFMUserConfig(Pager* pager, std::uint32_t value);
  bool SetOTAFMConflict(Pager* pager, std::uint32_t value);
  bool SetOTASyncUserConfig(Pager* pager, std::uint32_t value);
  // A new policy for a cached user: its status and both times start over
  // at 0, in the row and in the cache.
  bool SetITPolicy2Id(Pager* pager, int policyId);
  bool SetPolicyStatus(Pager* pager, std::uint32_t status);
  bool SetPolicyTimeSent(Pager* pager, std::int64_t time);
  bool SetPolicyTimeReceived(Pager* pager, std::int64_t time);
  bool SetDeviceCapabilitiesBlob(Pager* pager, const void* data, std::uint32_t length);
  bool SetDataSourceId(Pager* pager, const void* data, std::uint32_t length);
  bool SetPeerToPeerKeyBlob(Pager* pager, const void* data, std::uint32_t length);
  bool RemovePeerToPeerKeyBlob(Pager* pager);
  bool SetOverrideEmailAddress(Pager* pager, const char* address);
  bool SetEmailAddress(Pager* pager, const char* address);
  bool SetRichContentEnabled(Pager* pager, bool enabled);
  bool SetInlineImagesEnabled(Pager* pager, bool enabled);
  bool SetServiceBookName(Pager* pager, const wchar_t* name);
  bool SetAutoSignature(Pager* pager, const wchar_t* signature);

  // user_keys.cpp: the key slots (kind 1 PreviousKey, 2 CurrentKey, 3
  // PendingKey), the key date and the key-generation properties, written as
  // the setters above write.
  bool SetEncryptionKey(Pager* pager, int kind, const std::uint8_t* key, int length, bool compareFirst);
  // 1 equal to the cached slot, 0 different (or `compare` false), -1 for a
  // length but 0 or 72, a kind outside 1 to 3, a user not cached, or a key
  // whose data length is outside 0 to 32.
  int CheckEncryptionKey(Pager* pager, int kind, const std::uint8_t* key, int length, bool compare);
  bool SetKeyDate(Pager* pager, std::int64_t keyDate);
  int CheckKeyDate(Pager* pager, std::int64_t keyDate);
  // The user's row into the non-null outputs and the cache.
  bool LoadUserKeyGenProperties(Pager* pager, zev::ZEVString* password, std::int64_t* expiryTime, int* numAttempts,
                                int* maxAttempts, int* swapAttempts);
  // The row of `userId`; a NULL column leaves its output as it was.
  bool GetUserKeyGenProperties(int userId, zev::ZEVString* password, std::int64_t* expiryTime, int* numAttempts,
                               int* maxAttempts, int* swapAttempts);
  // The given values into the row, then the cache.
  bool StoreUserKeyGenProperties(Pager* pager, const zev::ZEVString* password, const std::int64_t* expiryTime,
                                 const int* numAttempts, const int* maxAttempts, const int* swapAttempts);
  // The given values into the row of `userId`; an expiry of 0 is written as
  // NULL; false when none is given.
  bool SetUserKeyGenProperties(int userId, const zev::ZEVString* password, const std::int64_t* expiryTime,
                               const int* numAttempts, const int* maxAttempts, const int* swapAttempts);

  // user_certificates.cpp.
  bool MatchCertificateAttachment(Pager* pager, OTACRRequest* attachment, std::uint32_t size,
                                  const char* allowedExtensions);
  bool StoreCertificateAttachment(Pager* pager, OTACRRequest* attachment, const ByteBuffer& blob);
  std::unique_ptr<CertificateInfo> GetCertificateInfo(Pager* pager);
  bool CheckCACertificate(Pager* pager, OTACRRequest* request, const ByteBuffer& certificate);
  bool UpdateCertificateRequest(int serverConfigId, int userId, int deliverCertificate, int deliverChain);
  bool UpdateCertificateRequestRecord(PagerRecord* record, int serverConfigId, int userId, int deliverCertificate,
                                      int deliverChain);
  bool SaveClientCertificateInfo(const ByteBuffer& info, int userId);

  // pager_stats.cpp.
  bool LoadPagerStatRecord(int userId);
  // The statistics record of the pager's user, returned with the statistics
  // lock held (the caller unlocks GetStatisticsLock()); false, unlocked,
  // when the user has none.
  bool GetAndLockServerPagerStats(Pager* pager, ServerPagerStats** out);
  bool GetExpiredMsgsCount(Pager* pager, int* value);
  bool SetExpiredMsgsCount(Pager* pager, int value);
  bool GetFailedMsgsCount(Pager* pager, int* value);
  bool SetFailedMsgsCount(Pager* pager, int value);
  bool GetFilteredMsgsCount(Pager* pager, int* value);
  bool SetFilteredMsgsCount(Pager* pager, int value);
  bool GetPendingMsgsCount(Pager* pager, int* value);
  bool SetPendingMsgsCount(Pager* pager, int value);
  bool GetLastMsgExpired(Pager* pager, std::int64_t* value);
  bool SetLastMsgExpired(Pager* pager, std::int64_t value);
  bool GetMsgsSent(Pager* pager, int* value);
  bool SetMsgsSent(Pager* pager, int value);
  bool GetMsgsRcvd(Pager* pager, int* value);
  bool SetMsgsRcvd(Pager* pager, int value);
  bool GetLastMsgSent(Pager* pager, std::int64_t* value);
  bool SetLastMsgSent(Pager* pager, std::int64_t value);
  bool GetLastMsgRcvd(Pager* pager, std::int64_t* value);
  bool SetLastMsgRcvd(Pager* pager, std::int64_t value);
  bool GetLastXPAction(Pager* pager, std::int64_t* value);
  bool SetLastXPAction(Pager* pager, std::int64_t value);
  bool GetStatus(Pager* pager, int* value);
  bool SetStatus(Pager* pager, int value);
  bool SaveServerPagerStats(int userId, bool* countersChanged, bool* hasPending);

 private:
  friend class UserStoreTestAccess;

  // Statistics records read in one batch, by user id.
  using StatsRows = std::map<int, ServerPagerStats>;

  // A row of the user list made into a device object and its record
  // (owning the object), waiting to be cached in row order; a row without
  // a user id, or whose object could not be made, has no record.
  struct RowRecord {
    PagerRecord* record = nullptr;
    int userId = 0;
    // The column FillUserRecord failed at (the record then holds what was
    // read before it) and the DisplayName its log names; -1 when filled.
    int failedColumn = -1;
    std::wstring failedName;
  };

  // The first column of the first row of `sql` (with the one text
  // parameter when `text` is not null) when it holds a value, else 0;
  // `failed` on failure (logged under `name`).
  int SelectId(const char* name, const wchar_t* sql, const char* text, int failed);
  int _GetDefaultPolicyId();
  // Make, load and cache one user (the caller holds the user lock).
  bool CreatePagerForUser(int userId, const char* mailboxDN);
  // Make and load one user from `users` with no lock held, then cache it
  // unless it was cached meanwhile (then it goes).
  bool CacheHistoryUser(int userId, const VARIANT* users);
  // LoadUserConfigVariant for a row already found: the record filled from
  // its cells (FillUserRecord), a failure logged (LogUserRowFailure).
  int LoadUserConfigCells(int userId, PagerRecord* record, const VARIANT* cells, std::size_t count);
  // Fills `record` from the cells of a user's row (the user SELECT's
  // columns in order, NULL or empty for none); false, with the column being
  // read in *column, when a cell cannot be read or the row is short. Logs
  // nothing and touches nothing but the record.
  static bool FillUserRecord(PagerRecord* record, const VARIANT* cells, std::size_t count, int* column);
  // The DisplayName a row's failure names: up to 254 characters of its
  // text cell, empty for a short row.
  static std::wstring UserRowDisplayName(const VARIANT* cells, std::size_t count);
  // Logs a user row that FillUserRecord refused.
  static void LogUserRowFailure(int userId, const wchar_t* displayName, int column);
  // Makes the device object and record of the user's row into *out; sends
  // nothing to the server and logs nothing.
  void MakeRowRecord(int userId, const VARIANT* cells, std::size_t count, RowRecord* out);
  // In row order: logs and frees each failed record, caches the others
  // (CachePager) and reports progress out of `total`; frees the records not
  // handed on when something throws. Call under the user lock.
  void CacheRowRecords(std::vector<RowRecord>& made, const StatsRows* stats, LoadProgress* progress, double total);
  // Puts a freshly loaded record into the maps and loads what belongs to
  // it; a user cached already keeps its record and device object, which
  // take the fresh record's values (the fresh one is freed).
  bool CachePager(Pager* pager, PagerRecord* record, int userId, int place, const StatsRows* stats);
  // Reads the UserStats rows of the server's users, first row per user.
  bool LoadServerStatRows(StatsRows& rows);
  // Replaces the user's statistics record (under the statistics lock).
  void StorePagerStatRecord(const ServerPagerStats& stats);
  bool SetAllStatProps(const ServerPagerStats& stats);
  // A statistics field of the pager's user, read or changed under the
  // statistics lock. `count`: a negative value is not stored; `counter`:
  // a change marks the counters changed.
  template <typename Value>
  bool GetStat(Pager* pager, Value* out, Value ServerPagerStats::*field);
  template <typename Value>
  bool SetStat(Pager* pager, Value value, Value ServerPagerStats::*field, bool count, bool counter);
  // The record of `pager`, null when it is not cached; call under the user
  // lock.
  PagerRecord* FindRecord(Pager* pager) const;
  // Tells the listener (when there is one) `event` of `pager`, with
  // `value` for a history event; what it throws is logged under `name`
  // (message 20061) and goes no further, so that the load or the poll that
  // told it goes on.
  void TellListener(int event, Pager* pager, const char* name);
  void TellListener(int event, Pager* pager, int value, const char* name);

  // What a write of one user's row came to.
  enum class RowWrite { kFailed, kNoRow, kChanged };
  // Runs `sql` (binding its parameters with `bind`) on a pooled connection
  // under `name`, the runner under `runName`; the connection is back in the
  // pool when it returns. Failures are logged. A driver that does not
  // count the rows counts as kChanged.
  RowWrite WriteUserRow(const char* name, const char* runName, const wchar_t* sql,
                        const std::function<void(ado::_CommandPtr&)>& bind);
  // The setter of one row of column_setters.h with its value.
  bool SetColumn(const ColumnSetter& setter, Pager* pager, const SetterArgument& argument);
  // The row's comparison with the cache (SetterCheck).
  int CheckColumn(const ColumnSetter& setter, const UserField& field, Pager* pager, const SetterArgument& argument);
  // A promotion: `sql` with the user id and this server's id, then
  // `clear` on the cached record only when a row met the condition; true
  // also when none did.
  bool PromotePending(const char* name, const wchar_t* sql, Pager* pager, void (*clear)(PagerRecord& record));

  PMDatabase& owner_;
  QueryCore& core_;

  // The user lock (recursive) guards the three members below and every
  // cached record.
  //
  // The lock rules of the tree, in the order the locks are taken:
  // - A device object's own lock (device/pager_imp.h) comes before the user
  //   lock: a device object may call the database while it holds its lock,
  //   so nothing that takes a device object's lock (its Open, Close or
  //   destruction) runs under the user lock. Records leave the cache under
  //   the user lock into RetiredRecords and are destroyed, with their device
  //   objects, after it is released; a device object a load made and did
  //   not cache was never seen by another thread and may go at once. A
  //   device object's statistics and property-store operations take only
  //   locks of their own that call out to nothing, and may run under the
  //   user lock.
  // - A per-user writer's writer lock (below) after a device object's lock
  //   and before the user lock; never taken under the user lock.
  // - The user lock before the facade's life-cycle lock, before the
  //   statistics lock. The server statistics lock is taken alone.
  // - A pooled connection is borrowed last: holding the user lock or the
  //   statistics lock while borrowing is allowed (the loads do), but never
  //   wait for either while holding a pooled connection; give the
  //   connection back first (RunOperation does before it returns).
  // - The change listener is told of a user's flags with no lock held; a
  //   load tells it of each user it caches under the user lock.
  // - The device configuration channel (records/config_channel.h) takes
  //   only its setters' locks, which come after the user lock, and pooled
  //   connections: the certificate delivery made as a freshly loaded user
  //   is cached (CachePager) runs it under the user lock, every other
  //   delivery outside it.
  CriticalSection userLock_;
  // User id -> record; holds no ownership.
  std::map<int, PagerRecord*> userRecords_;
  // Device object -> record; owns the records.
  std::map<Pager*, PagerRecord*> pagers_;
  // Users the change history found that are not loaded yet.
  std::set<int> pendingUsers_;

  // The writer lock (recursive) orders the per-user writers: each holds it
  // from its comparison with the cache, across its statement, to its cache
  // change, so two writes of one column leave the row and the cache with
  // the same last value. Taken before the user lock and before a pooled
  // connection is borrowed; never taken under the user lock.
  CriticalSection writerLock_;

  // The statistics lock (recursive) guards the statistics map and every
  // record in it.
  CriticalSection statsLock_;
  // User id -> statistics record (owned).
  std::map<int, std::unique_ptr<ServerPagerStats>> stats_;

  // Set by Open before the object is shared; read without a lock.
  ChangeListener* changeListener_ = nullptr;
  int agentId_ = 0;
  int serverConfigId_ = 0;
  int defaultPolicyId_ = 0;
  // Set by Open; moved forward by the history poll under the user lock.
  std::int64_t lastHistoryId_ = 0;
};
