// PMDatabaseSQLImp: the configuration database object over ADO and the
// process-wide connection pool (configdb/pm_database.h has the interface and
// the factory), a facade over the stores that own its state:
//
//   users/    UserStore: the cached users, their statistics, the listener
//   servers/  ServerStore: the server row, capabilities, relay list,
//             ServerStats row
//   sync/     SyncStore: the synchronisation state (SQL on user ids) and
//             the pollers' marks, windows and back-off
//   core/     QueryCore: the runners every store's SQL goes through
//
// The object keeps the life-cycle lock, runs Open and Close, which
// coordinate the stores, and forwards every other built slot in one line to
// the store that owns it; the slots nobody builds yet answer from
// PMDatabaseUnbuilt (configdb/pm_database_unbuilt.h). The overrides below
// are grouped by the file that implements them.
//
// Open, in order: the pool, the command settings, the server row by name,
// the capabilities, the relay list, the default IT policy, the ServerStats
// row, the last change-history id, and (when asked) every user of the
// server (UserStore::PopulateListOfPagers); then the change listener.
//
// Reference counting: CreatePMDatabase hands out the object with one
// reference, the caller's; AddRef and Release change the count with
// interlocked operations and the object deletes itself when it reaches 0.
// Open takes no reference of its own, so ReleasePMDatabase frees an object
// exactly once, whether or not it was ever opened.
//
// Locks, each recursive: the life-cycle lock (below) is held for the whole
// of Open, Close and ReloadPagerList; the user lock and the statistics lock
// belong to the user store, the server lock and the server-statistics lock
// to the server store, the poll lock to the sync store; the history lock
// (a plain mutex) orders the change-history poll, Open and Close, so a
// change listener called by Open may not poll. The order of
// taking them: the history lock before all others; the user lock, then the
// life-cycle lock, then the statistics lock;
// the life-cycle lock, then the poll lock, under which the sync store takes
// no other lock; the server store's locks are taken alone. Every operation
// may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "configdb/core/query_core.h"
#include "configdb/pm_database_unbuilt.h"
#include "configdb/servers/server_store.h"
#include "configdb/sync/sync_store.h"
#include "configdb/users/user_store.h"
#include "foundation/critical_section.h"
#include "foundation/secure_wipe.h"
#include "platform/com/unknown.h"

// The stores are members reached only through this object, and each inline slot below makes one
// store call and nothing else, so the locking, checks and error handling of those slots belong to
// the store. The object's own code takes locks only in Open, Close and ReloadPagerList, and Remove
// locks through Close. The typed-blob and folder-sync helpers in the .cpp call this object's
// virtual slots rather than the stores, so a class that replaces, say, SetPolicyBlob also changes
// what SetTypedBlob does.
class PMDatabaseSQLImp : public PMDatabaseUnbuilt {
 public:
  // Every member at its default; one reference held.
  PMDatabaseSQLImp();
  // Copying is removed because the constructor builds every store around this object's core_, and
  // the user store around the object itself as well (users_(*this, core_)). A copy's stores would
  // still lead back into the original. Objects are made only by CreatePMDatabase with new and are
  // shared by pointer under the reference count.
  PMDatabaseSQLImp(const PMDatabaseSQLImp&) = delete;
  // Assignment is removed along with copying; holders share one object through AddRef and Release
  // instead.
  PMDatabaseSQLImp& operator=(const PMDatabaseSQLImp&) = delete;

  // pm_database_sql_imp.cpp
  bool Open(int statsArgument, int agentId, const char* connectionString, int poolSize, ChangeListener* listener,
            const char* serverName, bool unusedFlag, bool refreshCounters, int unusedValue, bool* resultFlag,
            bool loadUsers, int msdeSizeLimit) override;
  // Runs in three stages under the history lock. First the sync store is closed under the
  // life-cycle lock alone. Then, holding the user, life-cycle and statistics locks in that order,
  // every cached pager is moved into a local list, the statistics and the ServerStats row are
  // cleared and the kept connection string is wiped. Last, outside those three locks, the pool use
  // is given back if opened_ is set. A second Close finds opened_ false and gives nothing back, so
  // ReleasePMDatabase may close an object already closed. A throw from the stores is logged, and
  // the string is still wiped.
  void Close() override;
  // change_history.cpp. Applies the change history's new rows; `flags`
  // are the caller's eight cycle flags.
  bool CheckDB(char* flags) override;
  // Deletes the server's ServerConfig row, then closes the object; whether
  // the row was deleted.
  bool Remove(int unused) override;
  // Whether no user is cached.
  bool IsEmpty() override { return users_.CachedUserCount() == 0; }
  // Empties the user cache and fills it again from the database, holding the user lock and then
  // the life-cycle lock throughout. The removed entries go into a local list declared before the
  // locks, so they are destroyed only after both locks are released. If PopulateListOfPagers fails
  // or throws, the result is false and the old entries are already gone; a throw is logged, not
  // passed on.
  bool ReloadPagerList(LoadProgress* progress) override;
  // Serialises the request and routes the bytes by its kind. Kind 3 goes to SetPolicyBlob with the
  // size narrowed to int, kind 9 goes to SetPeerToPeerKeyBlob with the uint32 size unchanged, and
  // any other kind gives false without writing anything. A null request, a null serialisation or a
  // throw also gives false.
  bool SetTypedBlob(Pager* pager, OTACRRequest* blob) override;
  // Reads in two steps. The size slot for the kind (3 or 9) comes first, then the bytes are read
  // into a wiped buffer of exactly that size, with length going in as the buffer size and coming
  // back as the count read. Only that count reaches Parse: if the size is 48 and the read reports
  // 40, Parse sees 40 bytes. A size of 0 or below, an unknown kind, a failed allocation or a
  // failed read gives false before Parse runs.
  bool GetTypedBlob(Pager* pager, OTACRRequest* blob) override;
  // The SQL text comes back as a temporary std::string. Its c_str pointer stays valid until the
  // end of the full expression, which covers the whole GetMbFolderSyncItem call. userId and
  // vexFolderId only shape that text; nothing else is checked here.
  bool GetMbFolderSyncItemByVexFolderId(int userId, int vexFolderId, GWFolderState* out) override;
  // Accepts only peer-to-peer key requests, kind 9. A null request or any other kind gives false
  // before Serialize runs. The serialised bytes and their uint32 size go unchanged to this
  // object's SetServerPeerToPeerKeyBlob slot; a null serialisation gives false, and a throw is
  // logged and gives false.
  bool SetServerTypedBlob(OTACRRequest* blob) override;
  // Follows GetTypedBlob, but for the server's single key: kind 9 only, a reported size of 0 gives
  // false, and the buffer is a wiped array of that size. Here the size is unsigned, so there is no
  // negative case to reject. Both the size read and the byte read go through this object's virtual
  // slots.
  bool GetServerTypedBlob(OTACRRequest* blob) override;
  // Stored with no lock and no database access. Among this class's methods only
  // LoadASConnectorConfigData reads the value, so it must be set before that call to have an
  // effect; until then it stays 0.
  void SetServiceInstanceId(int id) override;
  // Reserved slots: they do nothing.
  bool Reserved13(int) override { return true; }
  // Reserved41, Reserved43 and Reserved47 share one shape, a pager and a text, and each answers
  // true whatever it is given and touches no state.
  bool Reserved41(Pager*, const char*) override { return true; }
  bool Reserved43(Pager*, const char*) override { return true; }
  bool Reserved47(Pager*, const char*) override { return true; }
  // Answers true for any id, like Reserved13 and Reserved303.
  bool Reserved59(int) override { return true; }
  // Reserved301 and Reserved302 are the reserved slots here that answer false, so a caller that
  // treats false as failure sees these two fail on every call.
  bool Reserved301(int) override { return false; }
  bool Reserved302(int, int) override { return false; }
  bool Reserved303(int) override { return true; }
  // The one reserved slot with an effect: it overwrites reserved344_ with the value, and takes no
  // lock.
  void Reserved344(int value) override { reserved344_ = value; }

  // users/user_store.cpp
  bool Destroy(Pager* pager) override { return users_.Destroy(pager); }

  // users/pager_list.cpp
  bool AddPager(const wchar_t* displayName, const char* mailboxDN, const char* serverDN,
                const DeviceIDRecord* deviceIds, int deviceIdsSize, bool redirectionState, bool extServicesState, int,
                int, const ITPolicyDescriptor* policy, const char* overrideSMTPAddr, int,
                const char* routingInfo) override {
    // The interface's three unnamed int parameters are dropped here. The store gets the other ten
    // in their given order, with deviceIds and deviceIdsSize passed as a pair.
    return users_.AddPager(displayName, mailboxDN, serverDN, deviceIds, deviceIdsSize, redirectionState,
                           extServicesState, policy, overrideSMTPAddr, routingInfo);
  }
  // Keyed by a user id rather than by a cached Pager, like the MarkPager and PagerFlag slots
  // further down.
  bool LoadPendingPager(int userId) override { return users_.LoadPendingPager(userId); }

  // users/user_lookups.cpp
  bool GetAgentIdforUserId(int userId, int* agentId, int* serverConfigId, bool* found) override {
    // found is passed to the store separately from the bool result. This forwarder sets none of
    // the three outputs itself.
    return users_.GetAgentIdforUserId(userId, agentId, serverConfigId, found);
  }
  bool GetUserIdByEmail(const wchar_t* smtpAddress, int* userId) override {
    // The address is wide text; the id comes back through userId.
    return users_.GetUserIdByEmail(smtpAddress, userId);
  }

  // users/user_queries.cpp
  bool GetUserCompanyName(zev::ZEVString userName, zev::ZEVString* companyName) override {
    return users_.GetUserCompanyName(userName, companyName);
  }
  // The map is filled in place through the reference; its value type is a pointer per entry.
  bool GetUserPIN(std::map<std::wstring, zev::ZEVString*>& pins) override { return users_.GetUserPIN(pins); }
  bool GetUserCount(int* count) override { return users_.GetUserCount(count); }
  bool IsUserOnSameRelay(int userId, const char* relayHost) override {
    return users_.IsUserOnSameRelay(userId, relayHost);
  }
  // UserConfigData is a type nested in PMDBInterface, passed by pointer for the store to fill.
  bool GetUserConfigData(PMDBInterface::UserConfigData* data) override { return users_.GetUserConfigData(data); }
  bool GetUserToServerStatus(Pager* pager, int* serverConfigId, int* pendingServerConfigId) override {
    return users_.GetUserToServerStatus(pager, serverConfigId, pendingServerConfigId);
  }
  // Filled in place, keyed by narrow text with 32-bit ids.
  bool GetAgentIDMap(std::map<std::string, std::int32_t>& agents) override { return users_.GetAgentIDMap(agents); }
  bool SetRefIDGenerator(Pager* pager, std::int32_t value) override { return users_.SetRefIDGenerator(pager, value); }

  // users/address_lookup.cpp
  bool GetAddressLookup(const wchar_t* search, const wchar_t* companyName, std::list<ADLMap*>& out,
                        bool byFirstName) override {
    // byFirstName and companyName go through unchanged; results are placed in the caller's list as
    // ADLMap pointers.
    return users_.GetAddressLookup(search, companyName, out, byFirstName);
  }
  // Takes only the search text and the output list, with no company name and no first-name flag.
  bool GetPINsLookup(const wchar_t* search, std::list<ADLMap*>& out) override {
    return users_.GetPINsLookup(search, out);
  }

  // users/work_queue.cpp
  bool AddWorkQueue(int userId, int workDefnId, int objectDefnId, int objectId, const wchar_t* data) override {
    // All five values go straight through; data is the only text and it is wide.
    return users_.AddWorkQueue(userId, workDefnId, objectDefnId, objectId, data);
  }
  bool GetMigratingUsers(std::set<std::int32_t>& userIds) override { return users_.GetMigratingUsers(userIds); }
  bool RemoveMigratedUser(std::int32_t userId) override { return users_.RemoveMigratedUser(userId); }

  // users/user_getters.cpp
  bool Seek(int mode, Pager** pager, int value, const char* text) override {
    // mode chooses how value and text are used, and the entry comes back through pager. This
    // forwarder supplies no default and makes no check on mode.
    return users_.Seek(mode, pager, value, text);
  }
  bool SetPagerDBStatus(Pager* pager, std::uint8_t status) override { return users_.SetPagerDBStatus(pager, status); }
  bool GetUserId(Pager* pager, int* userId) override { return users_.GetUserId(pager, userId); }
  bool GetOTAFMUserConfig(Pager* pager, int* value) override { return users_.GetOTAFMUserConfig(pager, value); }
  bool GetOTAFMConflit(Pager* pager, int* value) override { return users_.GetOTAFMConflit(pager, value); }
  bool GetOTASyncUserConfig(Pager* pager, int* value) override { return users_.GetOTASyncUserConfig(pager, value); }
  bool GetServerConfigId(Pager* pager, int* serverConfigId) override {
    return users_.GetServerConfigId(pager, serverConfigId);
  }
  // The wide and narrow display-name readers both pass the caller's buffer and size untouched; any
  // truncation or bounds rule belongs to the store.
  bool GetDisplayNameW(Pager* pager, wchar_t* buffer, int size) override {
    return users_.GetDisplayNameW(pager, buffer, size);
  }
  bool GetDisplayName(Pager* pager, char* buffer, int size) override {
    return users_.GetDisplayName(pager, buffer, size);
  }
  bool GetRedirectionState(Pager* pager, std::uint8_t* state) override {
    return users_.GetRedirectionState(pager, state);
  }
  // GetServerDN, GetMailboxDN and GetHomeMDB share the buffer-and-int-size shape; SetHomeMDB is
  // the only writer among them here.
  bool GetServerDN(Pager* pager, char* buffer, int size) override { return users_.GetServerDN(pager, buffer, size); }
  bool GetMailboxDN(Pager* pager, char* buffer, int size) override { return users_.GetMailboxDN(pager, buffer, size); }
  bool SetHomeMDB(Pager* pager, const char* homeMDB) override { return users_.SetHomeMDB(pager, homeMDB); }
  bool GetHomeMDB(Pager* pager, char* buffer, int size) override { return users_.GetHomeMDB(pager, buffer, size); }
  bool GetCreationTime(Pager* pager, std::int64_t* time) override { return users_.GetCreationTime(pager, time); }
  bool GetExternalServicesState(Pager* pager, std::uint8_t* state) override {
    return users_.GetExternalServicesState(pager, state);
  }
  // The calendar state is an int here, where the redirection and external-services states above
  // come back as a byte.
  bool GetCalendarEnableState(Pager* pager, int* state) override { return users_.GetCalendarEnableState(pager, state); }
  bool GetServiceName(Pager* pager, char* buffer, int size) override {
    return users_.GetServiceName(pager, buffer, size);
  }
  bool GetPendingServiceName(Pager* pager, char* buffer, int size) override {
    return users_.GetPendingServiceName(pager, buffer, size);
  }
  bool GetPendingServerConfigId(Pager* pager, int* serverConfigId) override {
    return users_.GetPendingServerConfigId(pager, serverConfigId);
  }
  bool GetPolicyName(Pager* pager, char* buffer, int size) override {
    return users_.GetPolicyName(pager, buffer, size);
  }
  // The policy readers from here through GetPolicyTimeReceived each report one field through a
  // pointer; the times are 64-bit.
  bool GetITPolicy2Id(Pager* pager, int* policyId) override { return users_.GetITPolicy2Id(pager, policyId); }
  bool GetPolicyStatus(Pager* pager, int* status) override { return users_.GetPolicyStatus(pager, status); }
  bool GetPolicyTimeSent(Pager* pager, std::int64_t* time) override { return users_.GetPolicyTimeSent(pager, time); }
  bool GetPolicyTimeReceived(Pager* pager, std::int64_t* time) override {
    return users_.GetPolicyTimeReceived(pager, time);
  }
  // GetTypedBlob calls this slot and then GetPolicyBlob through the object. The size comes back as
  // an int here while GetPolicyBlob takes its length as a uint32; GetTypedBlob converts between
  // them only after it rejects sizes of 0 or below.
  bool GetPolicyBlobSize(Pager* pager, int* size) override { return users_.GetPolicyBlobSize(pager, size); }
  bool GetPolicyBlob(Pager* pager, void* buffer, std::uint32_t* size) override {
    return users_.GetPolicyBlob(pager, buffer, size);
  }
  // SetTypedBlob reaches this slot with the serialised uint32 size cast to int.
  bool SetPolicyBlob(Pager* pager, const void* data, int length) override {
    return users_.SetPolicyBlob(pager, data, length);
  }
  // The device-capabilities pair has the same shape as the policy pair: an int size first, then
  // the bytes with a uint32 length passed by pointer.
  bool GetDeviceCapabilitiesSize(Pager* pager, int* size) override {
    return users_.GetDeviceCapabilitiesSize(pager, size);
  }
  bool GetDeviceCapabilitiesBlob(Pager* pager, void* buffer, std::uint32_t* size) override {
    return users_.GetDeviceCapabilitiesBlob(pager, buffer, size);
  }
  // Returns an int rather than a bool, like the other Check slots in this group; the store's value
  // passes through unchanged.
  int CheckDeviceCapabilitiesBlob(Pager* pager, const void* data, int length) override {
    return users_.CheckDeviceCapabilitiesBlob(pager, data, length);
  }
  // The per-user key pair that GetTypedBlob uses for kind 9: an int size here, and bytes with a
  // uint32 length below, the same shape as the policy pair.
  bool GetPeerToPeerKeyBlobSize(Pager* pager, int* size) override {
    return users_.GetPeerToPeerKeyBlobSize(pager, size);
  }
  bool GetPeerToPeerKeyBlob(Pager* pager, void* buffer, std::uint32_t* size) override {
    return users_.GetPeerToPeerKeyBlob(pager, buffer, size);
  }
  // The time is a 64-bit value compared by the store; the int it returns passes through unchanged.
  int CheckActivationTime(Pager* pager, std::int64_t time) override { return users_.CheckActivationTime(pager, time); }
  int CheckRoutingInfo(Pager* pager, const char* routingInfo) override {
    return users_.CheckRoutingInfo(pager, routingInfo);
  }
  bool GetOverrideEmailAddress(Pager* pager, char* buffer, int size) override {
    return users_.GetOverrideEmailAddress(pager, buffer, size);
  }
  bool GetEmailAddress(Pager* pager, char* buffer, int size) override {
    return users_.GetEmailAddress(pager, buffer, size);
  }
  bool GetRichContentEnabled(Pager* pager, std::uint8_t* enabled) override {
    return users_.GetRichContentEnabled(pager, enabled);
  }
  bool GetInlineImagesEnabled(Pager* pager, std::uint8_t* enabled) override {
    return users_.GetInlineImagesEnabled(pager, enabled);
  }
  bool GetServiceBookName(Pager* pager, wchar_t* buffer, int size) override {
    return users_.GetServiceBookName(pager, buffer, size);
  }
  int CheckServiceBookName(Pager* pager, const wchar_t* name) override {
    return users_.CheckServiceBookName(pager, name);
  }
  // The disclaimer text readers take a wchar_t buffer with an int size; the prepend pair below has
  // the same shape.
  bool GetDisclaimerTextSize(Pager* pager, int* size) override { return users_.GetDisclaimerTextSize(pager, size); }
  bool GetDisclaimerText(Pager* pager, wchar_t* buffer, int size) override {
    return users_.GetDisclaimerText(pager, buffer, size);
  }
  bool GetPrependDisclaimerTextSize(Pager* pager, int* size) override {
    return users_.GetPrependDisclaimerTextSize(pager, size);
  }
  bool GetPrependDisclaimerText(Pager* pager, wchar_t* buffer, int size) override {
    return users_.GetPrependDisclaimerText(pager, buffer, size);
  }
  int CheckAutoSignature(Pager* pager, const wchar_t* signature) override {
    return users_.CheckAutoSignature(pager, signature);
  }
  // Fills a whole PagerRecord for the pager in one call.
  bool GetUserConfigRecord(Pager* pager, PagerRecord* out) override { return users_.GetUserConfigRecord(pager, out); }
  // The data-source id has a size reader, a byte reader with a uint32 length, and a Check slot
  // returning int, the same trio as the ack data blob below.
  bool GetDataSourceIdSize(Pager* pager, int* size) override { return users_.GetDataSourceIdSize(pager, size); }
  bool GetDataSourceId(Pager* pager, void* buffer, std::uint32_t* size) override {
    return users_.GetDataSourceId(pager, buffer, size);
  }
  int CheckDataSourceId(Pager* pager, const void* data, int length) override {
    return users_.CheckDataSourceId(pager, data, length);
  }
  bool GetAckDataBlobSize(Pager* pager, int* size) override { return users_.GetAckDataBlobSize(pager, size); }
  bool GetAckDataBlob(Pager* pager, void* buffer, std::uint32_t* size) override {
    return users_.GetAckDataBlob(pager, buffer, size);
  }
  int CheckAckDataBlob(Pager* pager, const void* data, int length) override {
    return users_.CheckAckDataBlob(pager, data, length);
  }
  // Deleting a user takes two slots: this one reports a new status through newStatus, and
  // CompleteUserDelete reports failure through failed. This object does not enforce any order
  // between them.
  bool InitiateUserDelete(Pager* pager, unsigned mode, int* newStatus) override {
    return users_.InitiateUserDelete(pager, mode, newStatus);
  }
  bool CompleteUserDelete(Pager* pager, bool* failed) override { return users_.CompleteUserDelete(pager, failed); }
  // MarkPagerDeleted, MarkPagerChanged, ClearPagerFlag and SetPagerFlag all work from a user id
  // rather than a cached Pager.
  bool MarkPagerDeleted(int userId) override { return users_.MarkPagerDeleted(userId); }
  bool MarkPagerChanged(int userId, int value) override { return users_.MarkPagerChanged(userId, value); }
  bool ClearPagerFlag(int userId) override { return users_.ClearPagerFlag(userId); }
  bool SetPagerFlag(int userId) override { return users_.SetPagerFlag(userId); }
  // The dump comes back through two out pointers, the text and its length.
  bool PagerDump(Pager* pager, char** text, int* length) override { return users_.PagerDump(pager, text, length); }

  // users/cached_values.cpp
  bool SetCachedValue(Pager* pager, int id, CachedValue value) override {
    // Reads and writes are keyed by pager and a numeric id; the value is passed by value here and
    // returned by pointer in GetCachedValue.
    return users_.SetCachedValue(pager, id, value);
  }
  bool GetCachedValue(Pager* pager, int id, CachedValue* out) override { return users_.GetCachedValue(pager, id, out); }

  // users/saved_values.cpp
  bool RemovePager(Pager* pager) override { return users_.RemovePager(pager); }
  // Takes the items by const pointer along with a user id rather than a Pager.
  bool SaveCachedValues(const CachedValueItemVector* items, int userId) override {
    return users_.SaveCachedValues(items, userId);
  }

  // users/mailbox_identity.cpp
  bool GetDeviceIDCache(Pager* pager, const DeviceIDRecord* ids, bool* changed, char* pinText,
                        int pinTextSize) override {
    return users_.GetDeviceIDCache(pager, ids, changed, pinText, pinTextSize);
  }
  // This overload fills out, with size passed by pointer. The overload above takes ids as input
  // and reports through changed and a PIN text buffer with its own size.
  bool GetDeviceIDCache(Pager* pager, DeviceIDRecord* out, std::uint32_t* size) override {
    return users_.GetDeviceIDCache(pager, out, size);
  }
  bool SetDeviceIDCache(Pager* pager, const DeviceIDRecord* ids, int unused, bool guardUniquePin,
                        bool* pinTaken) override {
    // The unused value and guardUniquePin go through as given; pinTaken is filled by the store.
    return users_.SetDeviceIDCache(pager, ids, unused, guardUniquePin, pinTaken);
  }
  bool SetDisplayNameW(Pager* pager, const wchar_t* displayName) override {
    return users_.SetDisplayNameW(pager, displayName);
  }
  bool SetDNs(Pager* pager, const char* mailboxDN, const char* serverDN, const wchar_t* displayName,
              const char* homeMDB, const char* smtpAddress, std::uint8_t* changeMask, HRESULT* result, bool sanityCheck,
              bool* sanityFailed) override {
    // All ten arguments pass through in order. changeMask and result are pointers the store fills,
    // and sanityFailed reports the outcome of the check that sanityCheck asks for.
    return users_.SetDNs(pager, mailboxDN, serverDN, displayName, homeMDB, smtpAddress, changeMask, result, sanityCheck,
                         sanityFailed);
  }
  // Takes a change mask of the same byte type that SetDNs reports through changeMask.
  bool SanityCheckDNChanges(std::uint8_t changeMask) override { return users_.SanityCheckDNChanges(changeMask); }

  // users/user_certificates.cpp
  bool MatchCertificateAttachment(Pager* pager, OTACRRequest* request, std::uint32_t size,
                                  const char* allowedExtensions) override {
    // size and allowedExtensions go through unchanged, with the request by pointer.
    return users_.MatchCertificateAttachment(pager, request, size, allowedExtensions);
  }
  bool StoreCertificateAttachment(Pager* pager, OTACRRequest* request, const ByteBuffer& blob) override {
    return users_.StoreCertificateAttachment(pager, request, blob);
  }
  bool UpdateCertificateRequest(int serverConfigId, int userId, int value1, int value2) override {
    return users_.UpdateCertificateRequest(serverConfigId, userId, value1, value2);
  }
  bool SaveClientCertificateInfo(const ByteBuffer& info, int userId) override {
    return users_.SaveClientCertificateInfo(info, userId);
  }
  // Returns a std::unique_ptr, so the caller owns the CertificateInfo it receives and frees it
  // when the pointer goes.
  std::unique_ptr<CertificateInfo> GetCertificateInfo(Pager* pager) override {
    return users_.GetCertificateInfo(pager);
  }
  bool CheckCACertificate(Pager* pager, OTACRRequest* request, const ByteBuffer& certificate) override {
    return users_.CheckCACertificate(pager, request, certificate);
  }

  // users/user_setters.cpp
  bool SetActivationTime(Pager* pager, std::int64_t time) override { return users_.SetActivationTime(pager, time); }
  // The activation-time reader sits among the setters; it reports the 64-bit time through a
  // pointer.
  bool GetActivationTime(Pager* pager, std::int64_t* time) override { return users_.GetActivationTime(pager, time); }
  bool SetRoutingInfo(Pager* pager, const char* routingInfo) override {
    return users_.SetRoutingInfo(pager, routingInfo);
  }
  bool SetRedirectionState(Pager* pager, bool state) override { return users_.SetRedirectionState(pager, state); }
  bool SetDisableSentItems(Pager* pager, bool disable) override { return users_.SetDisableSentItems(pager, disable); }
  bool SetExternalServicesState(Pager* pager, bool state) override {
    return users_.SetExternalServicesState(pager, state);
  }
  bool SetAckDataBlob(Pager* pager, const std::uint8_t* data, int length) override {
    return users_.SetAckDataBlob(pager, data, length);
  }
  // The two Promote slots each take only the pager; PromotePendingRoutingInfo is their
  // routing-info counterpart.
  bool PromotePendingServerConfigId(Pager* pager) override { return users_.PromotePendingServerConfigId(pager); }
  bool PromotePendingRoutingInfo(Pager* pager) override { return users_.PromotePendingRoutingInfo(pager); }
  bool SaveLanguageId(Pager* pager, std::uint32_t languageId) override {
    return users_.SaveLanguageId(pager, languageId);
  }
  bool SetCalendarEnableState(Pager* pager, int state) override { return users_.SetCalendarEnableState(pager, state); }
  // The OTAFM and OTASync setters take uint32 values, while their readers above report through int
  // pointers.
  bool SetOTAFMUserConfig(Pager* pager, std::uint32_t value) override {
    return users_.SetOTAFMUserConfig(pager, value);
  }
  bool SetOTAFMConflict(Pager* pager, std::uint32_t value) override { return users_.SetOTAFMConflict(pager, value); }
  bool SetOTASyncUserConfig(Pager* pager, std::uint32_t value) override {
    return users_.SetOTASyncUserConfig(pager, value);
  }
  bool SetITPolicy2Id(Pager* pager, int policyId) override { return users_.SetITPolicy2Id(pager, policyId); }
  bool SetPolicyStatus(Pager* pager, std::uint32_t status) override { return users_.SetPolicyStatus(pager, status); }
  bool SetPolicyTimeSent(Pager* pager, std::int64_t time) override { return users_.SetPolicyTimeSent(pager, time); }
  bool SetPolicyTimeReceived(Pager* pager, std::int64_t time) override {
    return users_.SetPolicyTimeReceived(pager, time);
  }
  bool SetDeviceCapabilitiesBlob(Pager* pager, const void* data, std::uint32_t length) override {
    return users_.SetDeviceCapabilitiesBlob(pager, data, length);
  }
  bool SetDataSourceId(Pager* pager, const void* data, std::uint32_t length) override {
    return users_.SetDataSourceId(pager, data, length);
  }
  // SetTypedBlob reaches this slot for kind 9 with the serialised size unchanged.
  // RemovePeerToPeerKeyBlob below takes only the pager.
  bool SetPeerToPeerKeyBlob(Pager* pager, const void* data, std::uint32_t length) override {
    return users_.SetPeerToPeerKeyBlob(pager, data, length);
  }
  bool RemovePeerToPeerKeyBlob(Pager* pager) override { return users_.RemovePeerToPeerKeyBlob(pager); }
  bool SetOverrideEmailAddress(Pager* pager, const char* address) override {
    return users_.SetOverrideEmailAddress(pager, address);
  }
  bool SetEmailAddress(Pager* pager, const char* address) override { return users_.SetEmailAddress(pager, address); }
  bool SetRichContentEnabled(Pager* pager, bool enabled) override {
    return users_.SetRichContentEnabled(pager, enabled);
  }
  bool SetInlineImagesEnabled(Pager* pager, bool enabled) override {
    return users_.SetInlineImagesEnabled(pager, enabled);
  }
  bool SetServiceBookName(Pager* pager, const wchar_t* name) override {
    return users_.SetServiceBookName(pager, name);
  }
  bool SetAutoSignature(Pager* pager, const wchar_t* signature) override {
    return users_.SetAutoSignature(pager, signature);
  }

  // users/user_keys.cpp
  bool SetPreviousKey(Pager* pager, const std::uint8_t* key, int length, bool compareFirst) override {
    // The three key setters differ only in the slot number they pass to SetEncryptionKey: previous
    // is 1, current is 2 and pending is 3. key, length and compareFirst go through unchanged.
    return users_.SetEncryptionKey(pager, 1, key, length, compareFirst);
  }
  bool SetCurrentKey(Pager* pager, const std::uint8_t* key, int length, bool compareFirst) override {
    return users_.SetEncryptionKey(pager, 2, key, length, compareFirst);
  }
  bool SetPendingKey(Pager* pager, const std::uint8_t* key, int length, bool compareFirst) override {
    return users_.SetEncryptionKey(pager, 3, key, length, compareFirst);
  }
  // Unlike the setters, the kind here is the caller's own number, passed through unmapped; the
  // setters above use 1, 2 and 3.
  int CheckEncryptionKey(Pager* pager, int kind, const std::uint8_t* key, int length, bool compare) override {
    return users_.CheckEncryptionKey(pager, kind, key, length, compare);
  }
  bool SetKeyDate(Pager* pager, std::int64_t keyDate) override { return users_.SetKeyDate(pager, keyDate); }
  int CheckKeyDate(Pager* pager, std::int64_t keyDate) override { return users_.CheckKeyDate(pager, keyDate); }
  bool LoadUserKeyGenProperties(Pager* pager, zev::ZEVString* password, std::int64_t* expiryTime, int* numAttempts,
                                int* maxAttempts, int* swapAttempts) override {
    // LoadUserKeyGenProperties and GetUserKeyGenProperties read the same six fields, the first
    // from a cached Pager and the second from a user id. The Store and Set pair below split their
    // writes the same way.
    return users_.LoadUserKeyGenProperties(pager, password, expiryTime, numAttempts, maxAttempts, swapAttempts);
  }
  bool GetUserKeyGenProperties(int userId, zev::ZEVString* password, std::int64_t* expiryTime, int* numAttempts,
                               int* maxAttempts, int* swapAttempts) override {
    return users_.GetUserKeyGenProperties(userId, password, expiryTime, numAttempts, maxAttempts, swapAttempts);
  }
  bool StoreUserKeyGenProperties(Pager* pager, const zev::ZEVString* password, const std::int64_t* expiryTime,
                                 const int* numAttempts, const int* maxAttempts, const int* swapAttempts) override {
    // The writers take each of the six fields by const pointer rather than by value, and pass
    // those pointers on as they are.
    return users_.StoreUserKeyGenProperties(pager, password, expiryTime, numAttempts, maxAttempts, swapAttempts);
  }
  bool SetUserKeyGenProperties(int userId, const zev::ZEVString* password, const std::int64_t* expiryTime,
                               const int* numAttempts, const int* maxAttempts, const int* swapAttempts) override {
    return users_.SetUserKeyGenProperties(userId, password, expiryTime, numAttempts, maxAttempts, swapAttempts);
  }

  // users/pager_stats.cpp
  bool GetExpiredMsgsCount(Pager* pager, int* count) override { return users_.GetExpiredMsgsCount(pager, count); }
  // Each count and time in this group has a Get slot with a pointer and a Set slot with a value;
  // counts are int and times are 64-bit.
  bool SetExpiredMsgsCount(Pager* pager, int count) override { return users_.SetExpiredMsgsCount(pager, count); }
  bool GetFailedMsgsCount(Pager* pager, int* count) override { return users_.GetFailedMsgsCount(pager, count); }
  bool SetFailedMsgsCount(Pager* pager, int count) override { return users_.SetFailedMsgsCount(pager, count); }
  bool GetFilteredMsgsCount(Pager* pager, int* count) override { return users_.GetFilteredMsgsCount(pager, count); }
  bool SetFilteredMsgsCount(Pager* pager, int count) override { return users_.SetFilteredMsgsCount(pager, count); }
  bool GetPendingMsgsCount(Pager* pager, int* count) override { return users_.GetPendingMsgsCount(pager, count); }
  bool SetPendingMsgsCount(Pager* pager, int count) override { return users_.SetPendingMsgsCount(pager, count); }
  bool GetLastMsgExpired(Pager* pager, std::int64_t* time) override { return users_.GetLastMsgExpired(pager, time); }
  bool SetLastMsgExpired(Pager* pager, std::int64_t time) override { return users_.SetLastMsgExpired(pager, time); }
  bool GetMsgsSent(Pager* pager, int* count) override { return users_.GetMsgsSent(pager, count); }
  bool SetMsgsSent(Pager* pager, int count) override { return users_.SetMsgsSent(pager, count); }
  bool GetMsgsRcvd(Pager* pager, int* count) override { return users_.GetMsgsRcvd(pager, count); }
  bool SetMsgsRcvd(Pager* pager, int count) override { return users_.SetMsgsRcvd(pager, count); }
  bool GetLastMsgSent(Pager* pager, std::int64_t* time) override { return users_.GetLastMsgSent(pager, time); }
  bool SetLastMsgSent(Pager* pager, std::int64_t time) override { return users_.SetLastMsgSent(pager, time); }
  bool GetLastMsgRcvd(Pager* pager, std::int64_t* time) override { return users_.GetLastMsgRcvd(pager, time); }
  bool SetLastMsgRcvd(Pager* pager, std::int64_t time) override { return users_.SetLastMsgRcvd(pager, time); }
  bool GetLastXPAction(Pager* pager, std::int64_t* time) override { return users_.GetLastXPAction(pager, time); }
  bool SetLastXPAction(Pager* pager, std::int64_t time) override { return users_.SetLastXPAction(pager, time); }
  bool GetStatus(Pager* pager, int* status) override { return users_.GetStatus(pager, status); }
  bool SetStatus(Pager* pager, int status) override { return users_.SetStatus(pager, status); }
  // Keyed by user id; countersChanged and hasPending are outputs the store fills.
  bool SaveServerPagerStats(int userId, bool* countersChanged, bool* hasPending) override {
    return users_.SaveServerPagerStats(userId, countersChanged, hasPending);
  }

  // servers/server_config.cpp
  bool ReloadServerConfig() override { return servers_.ReloadServerConfig(); }
  // The three pre-population values come back through separate pointers: days, messages and a
  // headers-only flag.
  bool GetPrePolulationConfig(int* days, int* messages, bool* sendHeadersOnly) override {
    return servers_.GetPrePolulationConfig(days, messages, sendHeadersOnly);
  }

  // servers/server_values.cpp, with the operation's edge here
  void NotifyServerConfigChanges(const bool* externalServices, const bool* otafmEnable, const int* enableSMIME,
                                 const char* srpid, const char* autoBCCAddr) override;
  // Open copies servers_.ServerConfigId() into the user store and opens the sync store with it;
  // this slot asks the server store.
  bool GetLocalServerConfigId(int* serverConfigId) override { return servers_.GetLocalServerConfigId(serverConfigId); }
  bool GetServerRichContentEnabled(bool* enabled) override { return servers_.GetServerRichContentEnabled(enabled); }
  bool GetServerInlineImagesEnabled(bool* enabled) override { return servers_.GetServerInlineImagesEnabled(enabled); }
  int GetLinkStatus() override { return servers_.GetLinkStatus(); }
  // The authentication key has a byte reader and a size reader, both with uint32 sizes.
  // GetServerTypedBlob follows the same pattern for the server key: size first, then a buffer of
  // that size.
  bool GetAuthenticationKey(void* buffer, std::uint32_t* size) override {
    return servers_.GetAuthenticationKey(buffer, size);
  }
  bool GetAuthenticationKeySize(std::uint32_t* size) override { return servers_.GetAuthenticationKeySize(size); }
  bool Reserved246(std::int64_t* value) override { return servers_.Reserved246(value); }
  bool GetFilterBlob(void* buffer, std::uint32_t* size) override { return servers_.GetFilterBlob(buffer, size); }
  bool GetFilterBlobSize(std::uint32_t* size) override { return servers_.GetFilterBlobSize(size); }
  zev::ZEVString GetXMLFilter() override { return servers_.GetXMLFilter(); }
  bool GetExternalServices(bool* enabled) override { return servers_.GetExternalServices(enabled); }
  bool GetDisclaimerTextRuleLow(int* value) override { return servers_.GetDisclaimerTextRuleLow(value); }
  bool GetDisclaimerTextRuleHigh(int* value) override { return servers_.GetDisclaimerTextRuleHigh(value); }
  // GetServerTypedBlob calls this pair through the object, so a class that replaces either slot
  // changes what it sees.
  bool GetServerPeerToPeerKeyBlobSize(std::uint32_t* size) override {
    return servers_.GetServerPeerToPeerKeyBlobSize(size);
  }
  bool GetServerPeerToPeerKeyBlob(void* buffer, std::uint32_t* size) override {
    return servers_.GetServerPeerToPeerKeyBlob(buffer, size);
  }
  bool GetEnableSMIME(int* value) override { return servers_.GetEnableSMIME(value); }
  bool GetExternalServicesPort(int* port) override { return servers_.GetExternalServicesPort(port); }
  bool GetOTAFMSupport(int* value) override { return servers_.GetOTAFMSupport(value); }
  bool GetOTAFMEnable(bool* enabled) override { return servers_.GetOTAFMEnable(enabled); }
  bool GetPolicyResendTimeout(std::int64_t* timeout) override { return servers_.GetPolicyResendTimeout(timeout); }
  bool GetServerLTKeyPair(void* buffer, std::uint32_t* size) override {
    return servers_.GetServerLTKeyPair(buffer, size);
  }
  bool GetServerLTKeyPairSize(std::uint32_t* size) override { return servers_.GetServerLTKeyPairSize(size); }
  bool GetInternalQIPPPort(int* port) override { return servers_.GetInternalQIPPPort(port); }
  bool GetEnabledEncryptionAlgs(std::uint8_t* algorithms) override {
    return servers_.GetEnabledEncryptionAlgs(algorithms);
  }
  bool GetOTAFMHardDeleteEnabled(bool* enabled) override { return servers_.GetOTAFMHardDeleteEnabled(enabled); }
  bool GetMessageStateDbSize(int* size) override { return servers_.GetMessageStateDbSize(size); }
  bool GetMaxAttachUploadSize(int* size) override { return servers_.GetMaxAttachUploadSize(size); }
  bool GetMaxAttachTotalUploadSize(int* size) override { return servers_.GetMaxAttachTotalUploadSize(size); }
  bool GetMaxAttachDownloadSize(int* size) override { return servers_.GetMaxAttachDownloadSize(size); }
  bool GetRemoteSearchEnabled(bool* enabled) override { return servers_.GetRemoteSearchEnabled(enabled); }
  bool GetRemoteSearchMaxNumOfResults(int* count) override { return servers_.GetRemoteSearchMaxNumOfResults(count); }
  bool GetFreeBusyEnabled(bool* enabled) override { return servers_.GetFreeBusyEnabled(enabled); }
  bool GetASConnectorConfigData(zev::ZEVString& data) override { return servers_.GetASConnectorConfigData(data); }
  bool GetServiceInstallNameSize(int* size) override { return servers_.GetServiceInstallNameSize(size); }
  // The narrow text readers differ in their buffer-size type: GetServiceInstallName takes an int,
  // and those from GetMailServerName down take an unsigned. Every Size reader reports an int.
  bool GetServiceInstallName(char* buffer, int size) override { return servers_.GetServiceInstallName(buffer, size); }
  bool GetMailServerNameSize(int* size) override { return servers_.GetMailServerNameSize(size); }
  bool GetMailServerName(char* buffer, unsigned size) override { return servers_.GetMailServerName(buffer, size); }
  bool GetSRPIDSize(int* size) override { return servers_.GetSRPIDSize(size); }
  bool GetSRPID(char* buffer, unsigned size) override { return servers_.GetSRPID(buffer, size); }
  bool GetMachineNameSize(int* size) override { return servers_.GetMachineNameSize(size); }
  bool GetMachineName(char* buffer, unsigned size) override { return servers_.GetMachineName(buffer, size); }
  bool GetRPCEndPointSize(int* size) override { return servers_.GetRPCEndPointSize(size); }
  bool GetRPCEndPoint(char* buffer, unsigned size) override { return servers_.GetRPCEndPoint(buffer, size); }
  bool GetHRTSize(int* size) override { return servers_.GetHRTSize(size); }
  bool GetHRT(char* buffer, unsigned size) override { return servers_.GetHRT(buffer, size); }
  bool GetServerDisclaimerTextSize(int* size) override { return servers_.GetServerDisclaimerTextSize(size); }
  bool GetServerDisclaimerText(char* buffer, unsigned size) override {
    return servers_.GetServerDisclaimerText(buffer, size);
  }
  bool GetServerDisclaimerTextWSize(int* size) override { return servers_.GetServerDisclaimerTextWSize(size); }
  // The W readers take a count of wchar_t, where the narrow readers take a size.
  bool GetServerDisclaimerTextW(wchar_t* buffer, unsigned count) override {
    return servers_.GetServerDisclaimerTextW(buffer, count);
  }
  bool GetServerPrependDisclaimerTextSize(int* size) override {
    return servers_.GetServerPrependDisclaimerTextSize(size);
  }
  bool GetServerPrependDisclaimerText(char* buffer, unsigned size) override {
    return servers_.GetServerPrependDisclaimerText(buffer, size);
  }
  bool GetServerPrependDisclaimerTextWSize(int* size) override {
    return servers_.GetServerPrependDisclaimerTextWSize(size);
  }
  bool GetServerPrependDisclaimerTextW(wchar_t* buffer, unsigned count) override {
    return servers_.GetServerPrependDisclaimerTextW(buffer, count);
  }
  bool GetAutoBCCNameSize(int* size) override { return servers_.GetAutoBCCNameSize(size); }
  bool GetAutoBCCName(char* buffer, unsigned size) override { return servers_.GetAutoBCCName(buffer, size); }
  bool GetAutoBCCAddrSize(int* size) override { return servers_.GetAutoBCCAddrSize(size); }
  bool GetAutoBCCAddr(char* buffer, unsigned size) override { return servers_.GetAutoBCCAddr(buffer, size); }
  bool GetVexVersionSize(int* size) override { return servers_.GetVexVersionSize(size); }
  bool GetVexVersion(char* buffer, unsigned size) override { return servers_.GetVexVersion(buffer, size); }

  // servers/server_setters.cpp
  bool SetLinkStatus(int status) override { return servers_.SetLinkStatus(status); }
  bool SetServiceInstallName(const char* name) override { return servers_.SetServiceInstallName(name); }
  bool SetSRPID(const char* srpid) override { return servers_.SetSRPID(srpid); }
  bool SetServerLTKeyPair(const void* data, int size) override { return servers_.SetServerLTKeyPair(data, size); }
  bool SetFilterBlob(const void* data, int size) override {
    // The only server setter here that also passes the user store's listener; the other setters
    // give the server store only their value.
    return servers_.SetFilterBlob(data, size, users_.Listener());
  }
  bool SetMachineName(const char* name) override { return servers_.SetMachineName(name); }
  bool SetRPCEndPoint(const char* endPoint) override { return servers_.SetRPCEndPoint(endPoint); }
  bool SetHRT(const char* hrt) override { return servers_.SetHRT(hrt); }
  bool SetExternalServices(bool enabled) override { return servers_.SetExternalServices(enabled); }
  bool SetServerDisclaimerText(const char* text) override { return servers_.SetServerDisclaimerText(text); }
  bool SetServerDisclaimerTextW(const wchar_t* text) override { return servers_.SetServerDisclaimerTextW(text); }
  bool SetServerPrependDisclaimerText(const char* text) override {
    return servers_.SetServerPrependDisclaimerText(text);
  }
  bool SetServerPrependDisclaimerTextW(const wchar_t* text) override {
    return servers_.SetServerPrependDisclaimerTextW(text);
  }
  bool SetAutoBCCName(const char* name) override { return servers_.SetAutoBCCName(name); }
  bool SetAutoBCCAddr(const char* address) override { return servers_.SetAutoBCCAddr(address); }
  bool SetVexVersion(const char* version) override { return servers_.SetVexVersion(version); }
  // SetServerTypedBlob reaches this slot with a serialised kind-9 request.
  bool SetServerPeerToPeerKeyBlob(const void* data, std::uint32_t count) override {
    return servers_.SetServerPeerToPeerKeyBlob(data, count);
  }
  bool SetEnableSMIME(int value) override { return servers_.SetEnableSMIME(value); }
  bool SetExternalServicesPort(int port) override { return servers_.SetExternalServicesPort(port); }
  bool SetOTAFMSupport(int value) override { return servers_.SetOTAFMSupport(value); }
  bool SetOTAFMEnable(bool enabled) override { return servers_.SetOTAFMEnable(enabled); }
  bool SetPolicyResendTimeout(std::int64_t timeout) override { return servers_.SetPolicyResendTimeout(timeout); }
  bool SetInternalQIPPPort(std::int32_t port) override { return servers_.SetInternalQIPPPort(port); }
  bool SetEnabledEncryptionAlgs(std::uint8_t algorithms) override {
    return servers_.SetEnabledEncryptionAlgs(algorithms);
  }
  bool SaveXMLFilterToDatabase(zev::ZEVString filter) override { return servers_.SaveXMLFilterToDatabase(filter); }
  bool LoadAndClearGlobalFilterBin() override { return servers_.LoadAndClearGlobalFilterBin(); }
  bool ClearGlobalFilterBin() override { return servers_.ClearGlobalFilterBin(); }
  // Takes the key as text; SetAuthenticationKeyBlob further down writes it from bytes and a count.
  bool SetAuthenticationKey(const char* keyText) override { return servers_.SetAuthenticationKey(keyText); }
  bool ResetGlobalStats() override { return servers_.ResetGlobalStats(); }

  // servers/server_lookups.cpp
  bool GetAppConfigCredentials(const char* serviceName, std::string& mailUserName, std::string& mailPassword,
                               std::string& mailServer, int* mailPort) override {
    // All four credentials come back through the caller's references, looked up by the given
    // service name.
    return servers_.GetAppConfigCredentials(serviceName, mailUserName, mailPassword, mailServer, mailPort);
  }
  bool GetServiceBookAppTemplates(std::list<std::wstring>& templates, std::uint32_t propertyId) override {
    return servers_.GetServiceBookAppTemplates(templates, propertyId);
  }

  // servers/server_store.cpp
  bool Reserved312(KwyRList& relays) override { return servers_.Reserved312(relays); }

  // servers/server_capabilities.cpp
  bool HasServerCapability(int serviceType, std::wstring& capabilities) override {
    // capabilities is a non-const reference, so the store may write to it as well as read it.
    return servers_.HasServerCapability(serviceType, capabilities);
  }
  bool GetServerCapabilities(std::list<std::wstring>& capabilities) override {
    return servers_.GetServerCapabilities(capabilities);
  }
  bool SetServerCapabilities(int serviceId, const wchar_t* capabilities) override {
    return servers_.SetServerCapabilities(serviceId, capabilities);
  }

  // servers/server_stats.cpp
  bool GetServerMsgsSent(int* count) override { return servers_.GetServerMsgsSent(count); }
  bool SetServerMsgsSent(int count) override { return servers_.SetServerMsgsSent(count); }
  // The ServerStats row these slots read and write is set up by Open through InitServerStats and
  // cleared by Close through ClearServerStatsRow.
  bool RefreshServerStats() override { return servers_.RefreshServerStats(); }
  bool FlushServerStats(int value) override { return servers_.FlushServerStats(value); }
  bool GetServerMsgsForwarded(int* count) override { return servers_.GetServerMsgsForwarded(count); }
  // The Increment and Decrement slots take a count pointer, while the Set slots take a value.
  bool IncrementServerMsgsForwarded(int* count) override { return servers_.IncrementServerMsgsForwarded(count); }
  bool SetServerMsgsForwarded(int count) override { return servers_.SetServerMsgsForwarded(count); }
  bool IncrementServerMsgsSent(int* count) override { return servers_.IncrementServerMsgsSent(count); }
  bool GetServerMsgsPending(int* count) override { return servers_.GetServerMsgsPending(count); }
  bool IncrementServerMsgsPending(int* count) override { return servers_.IncrementServerMsgsPending(count); }
  bool DecrementServerMsgsPending(int* count) override { return servers_.DecrementServerMsgsPending(count); }
  bool SetServerMsgsPending(int count) override { return servers_.SetServerMsgsPending(count); }
  bool GetServerMsgsExpired(int* count) override { return servers_.GetServerMsgsExpired(count); }
  bool IncrementServerMsgsExpired(int* count) override { return servers_.IncrementServerMsgsExpired(count); }
  bool SetServerMsgsExpired(int count) override { return servers_.SetServerMsgsExpired(count); }
  bool GetServerMsgsFiltered(int* count) override { return servers_.GetServerMsgsFiltered(count); }
  bool IncrementServerMsgsFiltered(int* count) override { return servers_.IncrementServerMsgsFiltered(count); }
  bool SetServerMsgsFiltered(int count) override { return servers_.SetServerMsgsFiltered(count); }

  // sync/mail_sync.cpp
  bool setMbMailScanFailure(int userId, const wchar_t* messageUid, int numFailures) override {
    // Message ids in the mail-sync slots are wide text, keyed together with the user id.
    return sync_.setMbMailScanFailure(userId, messageUid, numFailures);
  }
  bool clearOutDuplicateMbMailSyncRows(int userId, const wchar_t* messageUid) override {
    return sync_.clearOutDuplicateMbMailSyncRows(userId, messageUid);
  }
  int getFailureCount(int userId, const wchar_t* messageUid) override {
    return sync_.getFailureCount(userId, messageUid);
  }
  int getCountOfGWUID(int userId, const wchar_t* messageUid) override {
    return sync_.getCountOfGWUID(userId, messageUid);
  }
  bool UpdateMbMailSyncDeliveryStatus(int userId, MbMailSyncItem* item, int deliveryStatus) override {
    return sync_.UpdateMbMailSyncDeliveryStatus(userId, item, deliveryStatus);
  }
  bool ClearMBMailSyncRemoteSearch(int userId, int searchId) override {
    return sync_.ClearMBMailSyncRemoteSearch(userId, searchId);
  }
  // unused goes through to the store as given, unlike SetMbCalendarSyncRefID further down, which
  // drops its first argument.
  bool SetMbMailSyncRefID(int userId, int vexRefId, int id, int unused) override {
    return sync_.SetMbMailSyncRefID(userId, vexRefId, id, unused);
  }
  // mailTable and byMessageUid reach the store as two separate flags; this forwarder neither
  // combines nor checks them.
  bool GetMbMailSyncItem(int userId, MbMailSyncItem* item, bool mailTable, bool byMessageUid) override {
    return sync_.GetMbMailSyncItem(userId, item, mailTable, byMessageUid);
  }
  bool SetMbMailSyncItem(int userId, MbMailSyncItem* item, bool create) override {
    return sync_.SetMbMailSyncItem(userId, item, create);
  }

  // sync/folder_sync.cpp
  bool GetMbFolderSync(int userId, std::list<FolderState*>& out) override { return sync_.GetMbFolderSync(userId, out); }
  // Fills a deque of WorkQueue entries for the user.
  bool GetMbFolderSyncRescan(int userId, std::deque<PMDBInterface::WorkQueue>& out) override {
    return sync_.GetMbFolderSyncRescan(userId, out);
  }
  // Takes finished SQL text rather than ids. The two folder look-ups in the .cpp build that text
  // with SyncStore's static builders and call this slot through the object.
  bool GetMbFolderSyncItem(const wchar_t* sql, GWFolderState* out) override {
    return sync_.GetMbFolderSyncItem(sql, out);
  }
  bool UpdateMbFolderSyncDeliveryStatus(int userId, int vexFolderId) override {
    return sync_.UpdateMbFolderSyncDeliveryStatus(userId, vexFolderId);
  }
  bool GetSubscribedFolderList(int userId, std::list<FolderState*>& out) override {
    return sync_.GetSubscribedFolderList(userId, out);
  }
  // The subscribed flag is written for one folder of one user, keyed by its vex folder id.
  bool UpdateMbFolderSyncSubscribed(int userId, int vexFolderId, bool subscribed) override {
    return sync_.UpdateMbFolderSyncSubscribed(userId, vexFolderId, subscribed);
  }

  // sync/prune.cpp
  bool PruneMbMailSync(int userId, const std::set<int>* refIdsInUse) override {
    // Prunes in one store call. GetListOfUserMsgsToPrune and PruneUserMessages, further down,
    // split the same work into a listing step and a deleting step.
    return sync_.PruneMbMailSync(userId, refIdsInUse);
  }

  // sync/connector_globals.cpp
  bool GetGWTrustedAppKey(_bstr_t& applicationName, _bstr_t& key) override {
    // Both values come back through _bstr_t references.
    return sync_.GetGWTrustedAppKey(applicationName, key);
  }
  bool GetAddressBookSubscribed(int userId, _bstr_t& out) override {
    return sync_.GetAddressBookSubscribed(userId, out);
  }
  bool GetGWUserName(int userId, _bstr_t& out) override { return sync_.GetGWUserName(userId, out); }
  bool UpdateMbMailSyncMessageState(int userId, int vexRefId, bool remove, int folderId, bool messageStatus,
                                    int rowId) override {
    return sync_.UpdateMbMailSyncMessageState(userId, vexRefId, remove, folderId, messageStatus, rowId);
  }
  // Filled into a narrow std::string and keyed by nothing.
  bool GetServiceBookDataTemplate(std::string& text) override { return sync_.GetServiceBookDataTemplate(text); }

  // sync/sync_store.cpp
  bool SetPollingLookbackDays(int days) override { return sync_.SetPollingLookbackDays(days); }

  // sync/calendar_sync.cpp
  bool GetMbCalendarSyncItems(int userId, std::list<PMDBInterface::MbCalendarSyncItem*>& out) override {
    // The calendar lists are filled with raw item pointers of the nested MbCalendarSyncItem type.
    return sync_.GetMbCalendarSyncItems(userId, out);
  }
  bool GetMbCalendarSyncItem(int userId, int id, PMDBInterface::MbCalendarSyncItem* item) override {
    return sync_.GetMbCalendarSyncItem(userId, id, item);
  }
  bool GetMbCalendarSyncItemAndExceptions(int userId, int id, PMDBInterface::MbCalendarSyncItem* item,
                                          std::list<PMDBInterface::MbCalendarSyncChildItem*>& out) override {
    return sync_.GetMbCalendarSyncItemAndExceptions(userId, id, item, out);
  }
  // This slot and the three after it are declared virtual without override, unlike their
  // neighbours; each still forwards in one line.
  virtual bool GetMbCalendarSyncRecurrences(int userId, int parentId, std::vector<std::wstring>& out) {
    return sync_.GetMbCalendarSyncRecurrences(userId, parentId, out);
  }
  virtual bool SetMbCalendarSyncItem(int userId, PMDBInterface::MbCalendarSyncItem* item, bool insert) {
    return sync_.SetMbCalendarSyncItem(userId, item, insert);
  }
  virtual bool UpdateMbCalendarSyncMeetingStatus(int id, int meetingStatus) {
    return sync_.UpdateMbCalendarSyncMeetingStatus(id, meetingStatus);
  }
  virtual bool DeleteMbCalendarSyncItem(int userId, int id, bool withExceptions) {
    return sync_.DeleteMbCalendarSyncItem(userId, id, withExceptions);
  }
  // The interface's first int is dropped here, and the store gets only vexRefId and id.
  bool SetMbCalendarSyncRefID(int, int vexRefId, int id) override { return sync_.SetMbCalendarSyncRefID(vexRefId, id); }
  bool SetMbCalendarSyncItemsInProgress(std::list<int>& ids) override {
    return sync_.SetMbCalendarSyncItemsInProgress(ids);
  }

  // sync/calendar_maintenance.cpp
  bool UpdateMbCalendarSyncDeliveryStatus(int userId, int vexRefId, bool remove) override {
    return sync_.UpdateMbCalendarSyncDeliveryStatus(userId, vexRefId, remove);
  }
  // Only rowId reaches the store; the three ints after it are dropped.
  bool SetMbCalendarSyncLMTime(int rowId, int, int, int) override { return sync_.SetMbCalendarSyncLMTime(rowId); }
  bool resetRevSeqNumsInDatabaseForCalEntries(int userId) override {
    return sync_.resetRevSeqNumsInDatabaseForCalEntries(userId);
  }
  bool triggerCalendarGetAllItems(int userId) override { return sync_.triggerCalendarGetAllItems(userId); }
  // The row id comes back through rowId for a user and vex reference pair.
  bool GetCalendarIdFromUserIdAndVexRefId(int userId, int vexRefId, int* rowId) override {
    return sync_.GetCalendarIdFromUserIdAndVexRefId(userId, vexRefId, rowId);
  }
  // usePseudoRefId goes through unchanged; rowId and vexRefId are both outputs.
  bool GetOriginatingMeetingId(const char* meetingId, bool usePseudoRefId, int userId, int* rowId,
                               int* vexRefId) override {
    return sync_.GetOriginatingMeetingId(meetingId, usePseudoRefId, userId, rowId, vexRefId);
  }
  bool GetMeetingAttendees(const wchar_t* meetingId, bool usePseudoRefId,
                           std::map<std::wstring, std::int32_t>& attendees) override {
    return sync_.GetMeetingAttendees(meetingId, usePseudoRefId, attendees);
  }

  // sync/folder_sync_updates.cpp
  bool UpdateMbFolderSync(int operation, int userId, GWFolderState* folder, int deliveryStatus) override {
    // operation, userId, folder and deliveryStatus reach the store unchanged.
    return sync_.UpdateMbFolderSync(operation, userId, folder, deliveryStatus);
  }
  bool GetGWFolderID(int userId, int vexFolderId, std::wstring& folderId) override {
    return sync_.GetGWFolderID(userId, vexFolderId, folderId);
  }

  // sync/mail_rescan.cpp
  bool RescanMbMailSync(int userId, std::list<MailRescanItem*>& out, int folderId) override {
    // folderId limits the rescan; results go into the caller's list.
    return sync_.RescanMbMailSync(userId, out, folderId);
  }
  // sync/pollers.cpp. The two fronts of PollMbSyncTable call it through
  // this object, so that a class that replaces it changes them too.
  virtual bool PollMbSyncTable(const char* caller, const wchar_t* table, const wchar_t* column, unsigned index,
                               std::list<PollItem*>& out) {
    // caller is a function-name text passed along with the table and column names; index is the
    // table's number from the sync store's constants.
    return sync_.PollMbSyncTable(caller, table, column, index, out);
  }
  bool PollMbMailSyncNewMail(std::list<PollItem*>& out) override {
    // Polls the MbMailSync table on its Id column and names itself as the caller.
    return PollMbSyncTable("PMDatabaseSQLImp::PollMbMailSyncNewMail", L"MbMailSync", L"Id", kMbMailSyncTable, out);
  }
  bool PollMbCalendarSyncNewCal(std::list<PollItem*>& out) override {
    // The same table poll, for MbCalendarSync, keyed on the MeetingStatus column.
    return PollMbSyncTable("PMDatabaseSQLImp::PollMbCalendarSyncNewCal", L"MbCalendarSync", L"MeetingStatus",
                           kMbCalendarSyncTable, out);
  }
  // From here on, the pollers call the sync store directly, so a class that replaces
  // PollMbSyncTable does not change them.
  bool PollMbFolderSyncCreates(std::list<PollItem*>& out) override { return sync_.PollMbFolderSyncCreates(out); }
  bool PollMbPimSyncNewPim(std::list<PollItem*>& out) override { return sync_.PollMbPimSyncNewPim(out); }
  bool PollMbCalendarSyncUpdates(std::list<PollItem*>& out) override { return sync_.PollMbCalendarSyncUpdates(out); }
  // These two fill lists of user ids rather than poll items.
  bool PollMbFolderSyncUpdates(std::list<int>& userIds) override { return sync_.PollMbFolderSyncUpdates(userIds); }
  bool PollMbMailSyncUpdates(std::list<int>& userIds) override { return sync_.PollMbMailSyncUpdates(userIds); }
  // minimumId bounds the poll; the results are keyed by int in a map of WorkQueue entries.
  bool PollMbPimSync(int minimumId, std::map<int, PMDBInterface::WorkQueue>& out) override {
    return sync_.PollMbPimSync(minimumId, out);
  }

  // sync/missed_pollers.cpp
  bool PollMbMailSyncMissedMail(std::list<PollItem*>& out) override { return sync_.PollMbMailSyncMissedMail(out); }
  // The calendar counterpart of the missed-mail poll, filling the same PollItem list type.
  bool PollMbCalendarSyncMissedMail(std::list<PollItem*>& out) override {
    return sync_.PollMbCalendarSyncMissedMail(out);
  }

  // sync/polling_setup.cpp
  bool SetStartupMBSyncDeliveryStatus() override { return sync_.SetStartupMBSyncDeliveryStatus(); }
  // rowLimit goes through unchanged, as it does for SetupMbCalendarPolling.
  bool SetupMbSyncStatesForPolling(int rowLimit) override { return sync_.SetupMbSyncStatesForPolling(rowLimit); }
  bool SetupMbCalendarPolling(int rowLimit) override { return sync_.SetupMbCalendarPolling(rowLimit); }

  // core/query_core.cpp
  bool ValidateConnectionPool() override { return core_.ValidateConnectionPool(); }
  // Every store runs its SQL through this one core_, so the retry count applies to all of them.
  bool SetQueryRetryCount(int count) override { return core_.SetQueryRetryCount(count); }

  // The implementation's own operations, after the interface's.
  virtual LONG AddRef();
  // At 0 the object deletes itself.
  virtual LONG Release();
  // IID_IUnknown only (with a reference added); E_NOINTERFACE otherwise,
  // E_POINTER for a null out pointer.
  virtual HRESULT QueryInterface(REFIID iid, void** object);
  // Takes the folder id as narrow text, where the vex look-up takes a number. The text goes into
  // SyncStore::FolderSyncByFolderIdSql, and the result comes back through GetMbFolderSyncItem.
  virtual bool GetMbFolderSyncItemByFolderId(int userId, const char* folderId, GWFolderState* out);
  // sync/mail_sync.cpp, sync/prune.cpp
  virtual bool CreateMbMailSyncItem(int userId, MbMailSyncItem* item) {
    // Creates a row in one call, where SetMbMailSyncItem takes a create flag instead.
    return sync_.CreateMbMailSyncItem(userId, item);
  }
  // Fills ids with the messages to prune; refIdsInUse is passed through as a const pointer.
  virtual bool GetListOfUserMsgsToPrune(int userId, const std::set<int>* refIdsInUse, std::vector<int>* ids) {
    return sync_.GetListOfUserMsgsToPrune(userId, refIdsInUse, ids);
  }
  virtual bool PruneUserMessages(int userId, std::vector<int>* ids) { return sync_.PruneUserMessages(userId, ids); }
  // Reads the server's configuration row: by the stored name (0) or by
  // ServerConfigId (ServerStore::LoadServerConfig).
  bool LoadServerConfig(int serverId) { return servers_.LoadServerConfig(serverId, users_.Listener()); }
  // Reads the connector configuration data of the service instance the
  // object serves (ServerStore::LoadASConnectorConfigData).
  bool LoadASConnectorConfigData() {
    // Passes serviceInstanceId_, which stays 0 until SetServiceInstanceId is called, together with
    // the user store's listener.
    return servers_.LoadASConnectorConfigData(serviceInstanceId_, users_.Listener());
  }
  // The SRPKey column's writer from bytes (ServerStore::SetAuthenticationKeyBlob).
  virtual bool SetAuthenticationKeyBlob(const void* bytes, std::uint32_t count) {
    // Writes the key from bytes and a uint32 count, where SetAuthenticationKey takes text.
    return servers_.SetAuthenticationKeyBlob(bytes, count);
  }
  // The query core's runners (configdb/core/query_core.h).
  void executeQuery(const char* name, ado::_RecordsetPtr& recordset, ado::_CommandPtr& command) {
    // Returns no status, unlike executeStatement below; results come back through recordset.
    core_.executeQuery(name, recordset, command);
  }
  bool executeStatement(const char* name, ado::_CommandPtr& command, VARIANT* recordsAffected) {
    // recordsAffected is handed to the core as it is; the bool is the core's result.
    return core_.executeStatement(name, command, recordsAffected);
  }
  // users/user_store.cpp, users/pager_stats.cpp, users/user_load.cpp,
  // users/user_lookups.cpp, users/user_certificates.cpp
  virtual bool RemoveCachedPager(int userId) { return users_.RemoveCachedPager(userId); }
  // Keyed by user id and virtual, so a class that derives from this one can replace it.
  virtual bool LoadPagerStatRecord(int userId) { return users_.LoadPagerStatRecord(userId); }
  // The stats pointer comes back through out.
  bool GetAndLockServerPagerStats(Pager* pager, ServerPagerStats** out) {
    return users_.GetAndLockServerPagerStats(pager, out);
  }
  // The same lock that Close takes third, after the user and life-cycle locks. Under the order in
  // the header, a caller holding it must not then take either of those two.
  CriticalSection& GetStatisticsLock() { return users_.GetStatisticsLock(); }
  // LoadUserConfig reads by mailbox DN and LoadUserConfigVariant from a VARIANT of rows; both fill
  // record and return an int.
  int LoadUserConfig(int userId, PagerRecord* record, const char* mailboxDN) {
    return users_.LoadUserConfig(userId, record, mailboxDN);
  }
  int LoadUserConfigVariant(int userId, PagerRecord* record, const VARIANT* rows) {
    return users_.LoadUserConfigVariant(userId, record, rows);
  }
  // The rows, a connection holder and an out pointer for the highest history id seen are all
  // passed through.
  bool LoadUserArray(VARIANT* rows, ConnectionHolder* connection, std::int64_t* maxHistoryId) {
    return users_.LoadUserArray(rows, connection, maxHistoryId);
  }
  // Returns an int for the mailbox DN, not a bool.
  int CheckUserExists(const char* mailboxDN) { return users_.CheckUserExists(mailboxDN); }
  virtual bool UpdateCertificateRequestRecord(PagerRecord* record, int serverConfigId, int userId,
                                              int deliverCertificate, int deliverChain) {
    // Both delivery values reach the store as ints, together with the record and both ids.
    return users_.UpdateCertificateRequestRecord(record, serverConfigId, userId, deliverCertificate, deliverChain);
  }

 protected:
  // Objects go away through Release.
  ~PMDatabaseSQLImp() override;

 private:
  // Lets the test access class read opened_ and the kept connection string, and hand out each
  // store by reference.
  friend class PMDatabaseSQLImpTestAccess;

  // The stores, in the order they are made: the core first, gone last.
  QueryCore core_;
  // Members are built in declaration order and destroyed in reverse, so core_ comes before and
  // goes after the three stores built around it. The constructor's list, servers_, then users_,
  // then sync_, matches that order.
  ServerStore servers_;
  // Also holds the change listener. Open sets it only as its last step, after every load has
  // succeeded, so the loads inside Open pass whichever listener the store held before. Server
  // calls that need a listener take it from here.
  UserStore users_;
  // Open closes it first and reopens it with the server's ServerConfigId only on success. Close
  // closes it under the life-cycle lock before any user lock is taken.
  SyncStore sync_;

  // The life-cycle lock: held for the whole of Open, Close and
  // ReloadPagerList, taken after the user lock.
  CriticalSection lifeCycleLock_;
  // The history lock: one change-history poll at a time, and none while
  // Open or Close runs (they take it first, before every other lock), so
  // it guards opened_. Taken by the poll before the user lock.
  std::mutex historyLock_;
  // Set once Open has initialised the pool: the object holds one use of it,
  // however often it is opened, and Close gives that use back.
  bool opened_ = false;
  // The connection string Open was given, wiped when Close or the
  // destructor lets it go: it may carry a password.
  WipedArray<char> connectionString_;
  // Open stores the pool size here after it copies the connection string, and passes it to
  // InitServerStats; the 5 remains if Open fails before that step.
  int poolSize_ = 5;
  // Starts at 1, the caller's reference from CreatePMDatabase. For example, a QueryInterface for
  // IID_IUnknown raises it to 2, and two Release calls take it to 0, at which point the object
  // deletes itself.
  LONG references_ = 1;
  // Written only by SetServiceInstanceId and read only by LoadASConnectorConfigData.
  int serviceInstanceId_ = 0;
  // Written by Reserved344 with no lock.
  int reserved344_ = 0;
};
