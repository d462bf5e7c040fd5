// PMDatabaseUnbuilt: the operations of the configuration database that no
// built part of this system provides yet, in one place between the
// interface (configdb/pm_database.h) and the implementation
// (configdb/pm_database_sql_imp.h). Each answers with the failure value of
// its type (false, 0, -1 for the Check and counting operations, null,
// empty) and touches nothing.
//
// They are grouped by the store that will build them. Every stub closes its
// slot to overriding: building an operation means deleting its line here
// and declaring it in the implementation, so the count of closed slots in
// this file (one keyword per line, nothing else spells it) is what is left.
//
// Threads: any thread; nothing is kept.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "configdb/pm_database.h"

class PMDatabaseUnbuilt : public PMDatabase {
 public:
  // The server store: the server row's writers, the values it does not read
  // yet, the filters and the connector credentials.
  bool Remove(int) final { return false; }
  bool IsEmpty() final { return false; }
  bool SetSRPID(const char*) final { return false; }
  bool GetServerDisclaimerTextSize(int*) final { return false; }
  bool GetServerDisclaimerText(char*, unsigned) final { return false; }
  bool GetServerPrependDisclaimerTextSize(int*) final { return false; }
  bool GetServerPrependDisclaimerText(char*, unsigned) final { return false; }
  bool GetServiceBookAppTemplates(std::list<std::wstring>&, std::uint32_t) final { return false; }
  bool ResetGlobalStats() final { return false; }
  bool SetLinkStatus(int) final { return false; }
  bool GetServiceInstallName(char*, int) final { return false; }
  bool GetServiceInstallNameSize(int*) final { return false; }
  bool SetServiceInstallName(const char*) final { return false; }
  bool GetMailServerName(char*, unsigned) final { return false; }
  bool GetMailServerNameSize(int*) final { return false; }
  bool GetSRPID(char*, unsigned) final { return false; }
  bool GetSRPIDSize(int*) final { return false; }
  bool SetAuthenticationKey(const char*) final { return false; }
  int CheckAuthenticationKey(const void*, std::uint32_t) final { return -1; }
  bool SetFilterBlob(const void*, int) final { return false; }
  bool SaveXMLFilterToDatabase(zev::ZEVString) final { return false; }
  bool LoadAndClearGlobalFilterBin() final { return false; }
  bool ClearGlobalFilterBin() final { return false; }
  bool GetRPCEndPoint(char*, unsigned) final { return false; }
  bool GetRPCEndPointSize(int*) final { return false; }
  bool SetRPCEndPoint(const char*) final { return false; }
  bool GetMachineName(char*, unsigned) final { return false; }
  bool GetMachineNameSize(int*) final { return false; }
  bool SetMachineName(const char*) final { return false; }
  bool GetHRTSize(int*) final { return false; }
  bool GetHRT(char*, unsigned) final { return false; }
  bool SetHRT(const char*) final { return false; }
  bool SetExternalServices(bool) final { return false; }
  bool GetServerDisclaimerTextWSize(int*) final { return false; }
  bool GetServerDisclaimerTextW(wchar_t*, unsigned) final { return false; }
  bool SetServerDisclaimerText(const char*) final { return false; }
  bool SetServerDisclaimerTextW(const wchar_t*) final { return false; }
  bool GetServerPrependDisclaimerTextWSize(int*) final { return false; }
  bool GetServerPrependDisclaimerTextW(wchar_t*, unsigned) final { return false; }
  bool SetServerPrependDisclaimerText(const char*) final { return false; }
  bool SetServerPrependDisclaimerTextW(const wchar_t*) final { return false; }
  bool GetAutoBCCNameSize(int*) final { return false; }
  bool GetAutoBCCName(char*, unsigned) final { return false; }
  bool SetAutoBCCName(const char*) final { return false; }
  bool GetAutoBCCAddrSize(int*) final { return false; }
  bool GetAutoBCCAddr(char*, unsigned) final { return false; }
  bool SetAutoBCCAddr(const char*) final { return false; }
  bool GetVexVersionSize(int*) final { return false; }
  bool GetVexVersion(char*, unsigned) final { return false; }
  bool SetVexVersion(const char*) final { return false; }
  bool SetServerPeerToPeerKeyBlob(const void*, std::uint32_t) final { return false; }
  bool SetEnableSMIME(int) final { return false; }
  bool SetExternalServicesPort(int) final { return false; }
  bool SetOTAFMSupport(int) final { return false; }
  bool SetOTAFMEnable(bool) final { return false; }
  bool SetServerLTKeyPair(const void*, int) final { return false; }
  bool GetAppConfigCredentials(const char*, std::string&, std::string&, std::string&, int*) final { return false; }

  // Per-user setters and keys (user store).
  bool SetRedirectionState(Pager*, bool) final { return false; }
  bool SetDisableSentItems(Pager*, bool) final { return false; }
  bool SetExternalServicesState(Pager*, bool) final { return false; }
  bool SetCalendarEnableState(Pager*, int) final { return false; }
  bool SetITPolicy2Id(Pager*, int) final { return false; }
  bool SetPolicyStatus(Pager*, std::uint32_t) final { return false; }
  bool SetPolicyTimeSent(Pager*, std::int64_t) final { return false; }
  bool SetPolicyTimeReceived(Pager*, std::int64_t) final { return false; }
  bool SetDeviceCapabilitiesBlob(Pager*, const void*, std::uint32_t) final { return false; }
  bool SetPeerToPeerKeyBlob(Pager*, const void*, std::uint32_t) final { return false; }
  bool RemovePeerToPeerKeyBlob(Pager*) final { return false; }
  bool SetPreviousKey(Pager*, const std::uint8_t*, int, bool) final { return false; }
  bool SetCurrentKey(Pager*, const std::uint8_t*, int, bool) final { return false; }
  bool SetPendingKey(Pager*, const std::uint8_t*, int, bool) final { return false; }
  int CheckEncryptionKey(Pager*, int, const std::uint8_t*, int, bool) final { return -1; }
  bool SetKeyDate(Pager*, std::int64_t) final { return false; }
  int CheckKeyDate(Pager*, std::int64_t) final { return -1; }
  bool SetActivationTime(Pager*, std::int64_t) final { return false; }
  bool GetActivationTime(Pager*, std::int64_t*) final { return false; }
  bool SetRoutingInfo(Pager*, const char*) final { return false; }
  bool SetOverrideEmailAddress(Pager*, const char*) final { return false; }
  bool SetEmailAddress(Pager*, const char*) final { return false; }
  bool SetRichContentEnabled(Pager*, bool) final { return false; }
  bool SetInlineImagesEnabled(Pager*, bool) final { return false; }
  bool SetServiceBookName(Pager*, const wchar_t*) final { return false; }
  bool SetAutoSignature(Pager*, const wchar_t*) final { return false; }
  bool GetOTAFMUserConfig(Pager*, int*) final { return false; }
  bool SetOTAFMUserConfig(Pager*, std::uint32_t) final { return false; }
  bool GetOTAFMConflit(Pager*, int*) final { return false; }
  bool SetOTAFMConflict(Pager*, std::uint32_t) final { return false; }
  bool GetOTASyncUserConfig(Pager*, int*) final { return false; }
  bool SetOTASyncUserConfig(Pager*, std::uint32_t) final { return false; }
  bool SetDataSourceId(Pager*, const void*, std::uint32_t) final { return false; }
  bool SetAckDataBlob(Pager*, const std::uint8_t*, int) final { return false; }
  bool PromotePendingServerConfigId(Pager*) final { return false; }
  bool PromotePendingRoutingInfo(Pager*) final { return false; }
  bool SaveLanguageId(Pager*, std::uint32_t) final { return false; }
  bool LoadUserKeyGenProperties(Pager*, zev::ZEVString*, std::int64_t*, int*, int*, int*) final { return false; }
  bool GetUserKeyGenProperties(int, zev::ZEVString*, std::int64_t*, int*, int*, int*) final { return false; }
  bool StoreUserKeyGenProperties(Pager*, const zev::ZEVString*, const std::int64_t*, const int*, const int*,
                                 const int*) final {
    return false;
  }
  bool SetUserKeyGenProperties(int, const zev::ZEVString*, const std::int64_t*, const int*, const int*,
                               const int*) final {
    return false;
  }

  // User queries: address-book and PIN look-ups, the work queue, migration,
  // the change-history check and the settings they bring.
  bool CheckDB(char*) final { return false; }
  bool SetRefIDGenerator(Pager*, std::int32_t) final { return false; }
  bool GetUserToServerStatus(Pager*, int*, int*) final { return false; }
  bool AddWorkQueue(int, int, int, int, const wchar_t*) final { return false; }
  bool GetAddressLookup(const wchar_t*, const wchar_t*, std::list<ADLMap*>&, bool) final { return false; }
  bool GetPINsLookup(const wchar_t*, std::list<ADLMap*>&) final { return false; }
  bool SetPolicyResendTimeout(std::int64_t) final { return false; }
  bool GetUserPIN(std::map<std::wstring, zev::ZEVString*>&) final { return false; }
  bool GetUserCompanyName(zev::ZEVString, zev::ZEVString*) final { return false; }
  bool GetAgentIDMap(std::map<std::string, std::int32_t>&) final { return false; }
  bool SetInternalQIPPPort(std::int32_t) final { return false; }
  bool SetEnabledEncryptionAlgs(std::uint8_t) final { return false; }
  bool GetUserCount(int*) final { return false; }
  bool GetMigratingUsers(std::set<std::int32_t>&) final { return false; }
  bool RemoveMigratedUser(std::int32_t) final { return false; }
  bool IsUserOnSameRelay(int, const char*) final { return false; }
  bool GetPrePolulationConfig(int*, int*, bool*) final { return false; }
  bool GetUserConfigData(PMDBInterface::UserConfigData*) final { return false; }

  // Synchronisation II (sync store): the incremental and missed-item pollers.
  bool PollMbPimSync(int, std::map<int, PMDBInterface::WorkQueue>&) final { return false; }
  bool SetupMbSyncStatesForPolling(int) final { return false; }
  bool SetStartupMBSyncDeliveryStatus() final { return false; }
  bool SetupMbCalendarPolling(int) final { return false; }
  bool PollMbFolderSyncUpdates(std::list<int>&) final { return false; }
  bool PollMbMailSyncUpdates(std::list<int>&) final { return false; }
  bool PollMbCalendarSyncUpdates(std::list<PollItem*>&) final { return false; }
  bool PollMbFolderSyncCreates(std::list<PollItem*>&) final { return false; }
  bool PollMbMailSyncNewMail(std::list<PollItem*>&) final { return false; }
  bool PollMbMailSyncMissedMail(std::list<PollItem*>&) final { return false; }
  bool PollMbCalendarSyncNewCal(std::list<PollItem*>&) final { return false; }
  bool PollMbCalendarSyncMissedMail(std::list<PollItem*>&) final { return false; }
  bool PollMbPimSyncNewPim(std::list<PollItem*>&) final { return false; }
  virtual bool PollMbSyncTable(const char*, const wchar_t*, const wchar_t*, unsigned, std::list<PollItem*>&) final {
    return false;
  }

 protected:
  ~PMDatabaseUnbuilt() override = default;
};
