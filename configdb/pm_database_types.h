// The types that the configuration database's interface (configdb/
// pm_database.h) hands across besides the records: what the host of an
// opened object hears of changes and of a user-list load, the IT policy of a
// new user, and the row of a look-up. The interface and the stores that
// take these types (configdb/users/, configdb/servers/) include this header,
// so that no store includes the interface.
//
// Types only; the callbacks' threads are as each says.
#pragma once

#include <map>
#include <string>

class Pager;

// One row of an address-book or PIN look-up: column name -> value.
using ADLMap = std::map<std::string, std::wstring>;

// What the host of an opened database wants to hear about, called from
// whichever thread made the change. A user's own operations call it with
// no lock of the object held; a load that caches a user (event 1) calls it
// under the user lock; the change-history poll and Open call it under the
// history lock, so a listener they call may neither poll (CheckDB), open
// nor close the object (configdb/pm_database_sql_imp.h).
class ChangeListener {
 public:
  // A user's device object event: 1 created and cached, 2 marked changed,
  // 4 configuration changed in the database, 256 marked deleted.
  virtual void OnUserEvent(int event, Pager* pager) = 0;
  // A per-user history event (512) with the history row's number; the
  // pager may be null.
  virtual void OnUserHistoryEvent(int event, Pager* pager, int value) = 0;
  // A server setting changed: 8 the global filter, 16 ExternalServices,
  // 18 SRPID, 19 OTAFMEnable, 20 the connector configuration read,
  // 65 AutoBCCAddr, 66 EnableSMIME.
  virtual void OnServerSettingChanged(int event) = 0;

 protected:
  ~ChangeListener() = default;
};

// What a host hands to a user-list load to follow its progress: called
// after each row with (rows done, rows in all).
class LoadProgress {
 public:
  virtual void OnProgress(double done, double total) = 0;

 protected:
  ~LoadProgress() = default;
};

// The IT policy a new user is given (AddPager): 0 means the server's
// default policy.
struct ITPolicyDescriptor {
  int ITPolicyId = 0;
};
