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
  // The server store: the check of a key against the server's.
  int CheckAuthenticationKey(const void*, std::uint32_t) final { return -1; }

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

 protected:
  ~PMDatabaseUnbuilt() override = default;
};
