// SyncStore: the synchronisation state of the configuration database object
// (the per-user mail, calendar, folder and PIM sync tables, the connector's
// parameters and globals) and the state of their pollers. It keeps no copy
// of any row: every operation is SQL on user ids, run through the query core
// (one statement each: configdb/sync/sync_statement.h). The facade
// (configdb/pm_database_sql_imp.h) owns one and forwards the
// synchronisation slots of the interface to it. The records it exchanges
// are in configdb/sync/sync_items.h and configdb/sync/folder_state.h.
//
// The polling state: the high-water mark of each table (PeakRecordId, by
// SyncTable), the newest MbParm.FolderLM seen, the windows and row limits
// of the missed-item scans, the look-back of the polling set-up, and the
// back-off (db/db_backoff.h, on the monotonic clock) that every poll asks
// first and tells of its outcome after. The poll lock guards all of it: a
// poller or a set-up operation holds it for its whole call, so polls of
// one object run one at a time and a row is handed out once. Open gives
// the store the server's id and opens it to polls; Close takes the poll
// lock, so it waits for a poll in flight, and closes it: a poll that then
// finds the store closed does nothing and answers false.
//
// Threads: any thread. Locks: the facade's life-cycle lock, then the poll
// lock, then the user lock; nothing here takes the user lock or calls the
// change listener.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "configdb/sync/sync_items.h"
#include "db/db_backoff.h"
#include "foundation/critical_section.h"

class QueryCore;

// Formats of one folder's row: (user id, VEXFolderId) and (user id, FolderId
// as a quoted literal).
inline constexpr wchar_t kFolderSyncByVexFolderId[] =
    L"SELECT ParentId, FolderName, FolderType, Subscribed, FolderId, VEXFolderID FROM MbFolderSync WHERE "
    L"(UserConfigId = %d) and (VEXFolderId = %d)";
inline constexpr wchar_t kFolderSyncByFolderId[] =
    L"SELECT ParentId, FolderName, FolderType, Subscribed, FolderId, VEXFolderID FROM MbFolderSync WHERE "
    L"(UserConfigId = %d) and (FolderId = '%s')";

// The tables that have a high-water mark, as indexes of PeakRecordId.
enum SyncTable : unsigned {
  kMbMailSyncTable = 0,
  kMbFolderSyncTable = 1,
  kMbCalendarSyncTable = 2,
  kMbPimSyncTable = 3,
  kSyncTableCount = 4,
};

// The pollers' marks and limits, as a new object has them.
struct PollingState {
  // The highest Id of each table handed out so far.
  std::int64_t PeakRecordId[kSyncTableCount] = {0, 0, 0, 0};
  // The newest MbParm.FolderLM returned so far (an OLE date).
  double LastFolderLM = 0.0;
  // The row limits of one missed-item scan.
  std::int32_t MailMissedMaxRows = 5000;
  std::int32_t CalendarMissedMaxRows = 5000;
  // The lowest Id the next scan of each window looks at.
  std::int64_t MailMissedWindowStart = 1;
  std::int64_t CalendarMissedWindowStart = 1;
  std::int64_t CalendarUpdatesWindowStart = 1;
  // Mail rows not updated for this many days are set aside by the set-up.
  std::int32_t PollingLookbackDays = 7;
};

class SyncStore {
 public:
  // Runs its SQL through `core`, which must outlive it.
  explicit SyncStore(QueryCore& core);
  SyncStore(const SyncStore&) = delete;
  SyncStore& operator=(const SyncStore&) = delete;

  // What Open tells the store once the server is loaded: the server's
  // ServerConfig Id, which restricts the pollers to its users; the store
  // is then open to polls.
  void Open(std::int32_t serverConfigId);
  // Waits for a poll in flight and closes the store to polls.
  void Close();
  std::int32_t ServerConfigId() const { return serverConfigId_.load(std::memory_order_acquire); }

  // The look-back of the polling set-up, in days; true.
  bool SetPollingLookbackDays(int days);
  // The high-water mark of `table`, read under the poll lock.
  std::int64_t PeakRecordId(SyncTable table);

  // The incremental pollers (configdb/sync/pollers.cpp). Each runs one
  // query restricted to this server's users (PollMbPimSync alone reads
  // every server's rows), appends what it hands out to the caller's
  // container (PollItems the caller owns from then on) and moves its mark
  // exactly over the rows handed out or passed by rule: after a failure
  // part-way through the rows, the items appended stay with the caller,
  // the mark stands after the last of them and the answer is false. While
  // the back-off refuses, nothing runs and the answer is true, except for
  // the two user-id pollers (false). A closed store answers false.
  bool PollMbSyncTable(const char* caller, const wchar_t* table, const wchar_t* column, unsigned index,
                       std::list<PollItem*>& out);
  bool PollMbFolderSyncCreates(std::list<PollItem*>& out);
  bool PollMbPimSyncNewPim(std::list<PollItem*>& out);
  bool PollMbCalendarSyncUpdates(std::list<PollItem*>& out);
  bool PollMbFolderSyncUpdates(std::list<int>& userIds);
  bool PollMbMailSyncUpdates(std::list<int>& userIds);
  bool PollMbPimSync(int minimumId, std::map<int, PMDBInterface::WorkQueue>& out);

  // The missed-item pollers (configdb/sync/missed_pollers.cpp): rows at or
  // below the mark still waiting, one page of the moving window a call.
  bool PollMbMailSyncMissedMail(std::list<PollItem*>& out);
  bool PollMbCalendarSyncMissedMail(std::list<PollItem*>& out);

  // The set-up of polling (configdb/sync/polling_setup.cpp).
  bool SetStartupMBSyncDeliveryStatus();
  bool SetupMbSyncStatesForPolling(int rowLimit);
  bool SetupMbCalendarPolling(int rowLimit);

  // The folder-sync row of the user's folder by its VEXFolderId, and by its
  // FolderId (a literal of the text: its quotes are doubled); at most 511
  // characters, as the look-up runs them.
  static std::wstring FolderSyncByVexFolderIdSql(int userId, int vexFolderId);
  static std::wstring FolderSyncByFolderIdSql(int userId, const char* folderId);

 private:
  friend class SyncStoreTestAccess;

  QueryCore& core_;
  // Set by Open; read by any operation.
  std::atomic<std::int32_t> serverConfigId_{0};
  // Set by Open without the poll lock, cleared by Close under it; a poll
  // reads it once it holds the poll lock.
  std::atomic<bool> open_{false};

  // The poll lock, and what it guards.
  CriticalSection pollLock_;
  PollingState polling_;
  DBBackoff backoff_;
  // The missed-mail poller has logged that its registry key is missing;
  // cleared when the key is found again.
  bool retryKeyMissingLogged_ = false;

  // The frame of the poll `name` (configdb/sync/poll_query.h): under the
  // poll lock, on an open store (else false), when the back-off allows
  // (else `whileRefused`, with the back-off line when `sayBackingOff`),
  // runs `poll` and tells the back-off what it came to; what `poll` throws
  // is logged and answered with false.
  template <typename Poll>
  bool Polled(const char* name, bool whileRefused, bool sayBackingOff, Poll poll);
};
