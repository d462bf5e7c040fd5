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
// Threads: any thread. Locks: the facade's life-cycle lock, then the
// rescan lock, then the poll lock, then the user lock; Open takes the poll
// lock under the facade's user and life-cycle locks, which is safe as
// nothing here takes the user lock or calls the change listener.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "configdb/sync/folder_state.h"
#include "configdb/sync/sync_items.h"
#include "db/db_backoff.h"
#include "foundation/critical_section.h"
#include "platform/com/bstr.h"

class QueryCore;

// Formats of one folder's row: (user id, VEXFolderId) and (user id, FolderId
// as a quoted literal).
constexpr wchar_t kFolderSyncByVexFolderId[] =
    L"SELECT ParentId, FolderName, FolderType, Subscribed, FolderId, VEXFolderID FROM MbFolderSync WHERE "
    L"(UserConfigId = %d) and (VEXFolderId = %d)";
constexpr wchar_t kFolderSyncByFolderId[] =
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
  // is then open to polls. Under the poll lock, so it waits for a poll in
  // flight. Opened on another server than before, the pollers start that
  // server's rows afresh (the marks, windows and folder time of a new
  // object; the row limits and the look-back stay); opened again on the
  // same server, they go on from where they were.
  void Open(std::int32_t serverConfigId);
  // Waits for a poll in flight and closes the store to polls.
  void Close();
  std::int32_t ServerConfigId() const { return serverConfigId_.load(std::memory_order_acquire); }

  // The look-back of the polling set-up, in days; true. A negative count,
  // which would set every mail row aside at the next set-up, is refused
  // (false, logged) and the look-back kept.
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

  // calendar_sync.cpp: calendar items and their exceptions. The reads
  // append items made with new to `out`, which owns them, also those
  // appended before a failure.
  bool GetMbCalendarSyncItems(int userId, std::list<PMDBInterface::MbCalendarSyncItem*>& out);
  bool GetMbCalendarSyncItem(int userId, int id, PMDBInterface::MbCalendarSyncItem* item);
  bool GetMbCalendarSyncItemAndExceptions(int userId, int id, PMDBInterface::MbCalendarSyncItem* item,
                                          std::list<PMDBInterface::MbCalendarSyncChildItem*>& out);
  bool GetMbCalendarSyncRecurrences(int userId, int parentId, std::vector<std::wstring>& out);
  bool SetMbCalendarSyncItem(int userId, PMDBInterface::MbCalendarSyncItem* item, bool insert);
  bool UpdateMbCalendarSyncMeetingStatus(int id, int meetingStatus);
  // Deletes the row of that Id and, when asked, the user's exceptions of
  // it; Id 0 is no row's and has none.
  bool DeleteMbCalendarSyncItem(int userId, int id, bool withExceptions);
  bool SetMbCalendarSyncRefID(int vexRefId, int id);
  bool SetMbCalendarSyncItemsInProgress(const std::list<int>& ids);

  // calendar_maintenance.cpp: delivery state, revisions, the fetch-all
  // request, and the meeting look-ups.
  bool UpdateMbCalendarSyncDeliveryStatus(int userId, int vexRefId, bool remove);
  bool SetMbCalendarSyncLMTime(int rowId);
  bool resetRevSeqNumsInDatabaseForCalEntries(int userId);
  bool triggerCalendarGetAllItems(int userId);
  // The Id of the user's row of that VexRefId; false, *rowId untouched,
  // for none and for VexRefId 0, which names no one row.
  bool GetCalendarIdFromUserIdAndVexRefId(int userId, int vexRefId, int* rowId);
  bool GetOriginatingMeetingId(const char* meetingId, bool usePseudoRefId, int userId, int* rowId, int* vexRefId);
  bool GetMeetingAttendees(const wchar_t* meetingId, bool usePseudoRefId,
                           std::map<std::wstring, std::int32_t>& attendees);

  // folder_sync_updates.cpp: the writes of one folder's row and its
  // connector folder id.
  bool UpdateMbFolderSync(int operation, int userId, GWFolderState* folder, int deliveryStatus);
  bool GetGWFolderID(int userId, int vexFolderId, std::wstring& folderId);

  // mail_rescan.cpp: the user's mail rows waiting in DeliveryStatus 8 or
  // 16 up to the mail peak, handed out once each: one rescan runs at a
  // time, under the rescan lock.
  bool RescanMbMailSync(int userId, std::list<MailRescanItem*>& out, int folderId);

  // mail_sync.cpp: single MbMailSync rows, and MbCalendarSync rows through
  // MbMailSyncItem::IsCalendar. A write that matches no row has still run
  // (true). The counts are -1 on any failure.
  bool setMbMailScanFailure(int userId, const wchar_t* messageUid, int numFailures);
  // Deletes every row of the message whose VexRefId is 0: each row of it
  // the device does not know yet, however many there are, so a caller
  // about to create the row anew clears the half-made ones first.
  bool clearOutDuplicateMbMailSyncRows(int userId, const wchar_t* messageUid);
  int getFailureCount(int userId, const wchar_t* messageUid);
  int getCountOfGWUID(int userId, const wchar_t* messageUid);
  bool UpdateMbMailSyncDeliveryStatus(int userId, MbMailSyncItem* item, int deliveryStatus);
  // Deletes the user's rows of that remote search; false, and nothing
  // deleted, for SearchID 0, which every other row carries.
  bool ClearMBMailSyncRemoteSearch(int userId, int searchId);
  bool SetMbMailSyncRefID(int userId, int vexRefId, int id, int unused);
  bool GetMbMailSyncItem(int userId, MbMailSyncItem* item, bool mailTable, bool byMessageUid);
  bool CreateMbMailSyncItem(int userId, MbMailSyncItem* item);
  bool SetMbMailSyncItem(int userId, MbMailSyncItem* item, bool create);

  // folder_sync.cpp: the user's MbFolderSync rows. The reads append new
  // GWFolderState records (or work items) to the caller's container, which
  // owns them, also when the read fails half way.
  bool GetMbFolderSync(int userId, std::list<FolderState*>& out);
  bool GetMbFolderSyncRescan(int userId, std::deque<PMDBInterface::WorkQueue>& out);
  // Fills `out` from the first row of the caller's query, whose columns are
  // ParentId, FolderName, FolderType, Subscribed, FolderId, VEXFolderID.
  bool GetMbFolderSyncItem(const wchar_t* sql, GWFolderState* out);
  bool UpdateMbFolderSyncDeliveryStatus(int userId, int vexFolderId);
  bool GetSubscribedFolderList(int userId, std::list<FolderState*>& out);
  bool UpdateMbFolderSyncSubscribed(int userId, int vexFolderId, bool subscribed);

  // prune.cpp: the user's MbMailSync rows the device no longer holds.
  // Appends to *ids, in Id order, the Ids of the user's rows of
  // DeliveryStatus 0 whose VexRefId is not in *refIdsInUse, up to 10,000
  // Ids in *ids; false when a listing query failed (the Ids listed stay).
  bool GetListOfUserMsgsToPrune(int userId, const std::set<int>* refIdsInUse, std::vector<int>* ids);
  // Deletes every row of the user when *ids is empty; otherwise sorts *ids,
  // drops from it every Id that is not positive and every repeat, and
  // deletes the rows left, in statements of at most 1,000 Ids: true when
  // every statement ran. A list left with no Id deletes nothing.
  bool PruneUserMessages(int userId, std::vector<int>* ids);
  // Every row of the user for an empty set; otherwise the listed rows, when
  // there are any. False for a null set or a negative user id.
  bool PruneMbMailSync(int userId, const std::set<int>* refIdsInUse);

  // connector_globals.cpp: the connector's trusted application of the
  // opened server, a user's connector parameters and mailbox name, one
  // message's state, the site's service-book data template.
  // The key is a credential: handed over as stored (the empty text for
  // none), never logged.
  bool GetGWTrustedAppKey(_bstr_t& applicationName, _bstr_t& key);
  bool GetAddressBookSubscribed(int userId, _bstr_t& out);
  bool GetGWUserName(int userId, _bstr_t& out);
  // Deletes the message's row by its VexRefId (remove), else resets the
  // state of the row of that VexRefId, else deletes the row by its Id; a
  // VexRefId of 0 names no row. False when neither key is given.
  bool UpdateMbMailSyncMessageState(int userId, int vexRefId, bool remove, int folderId, bool messageStatus, int rowId);
  bool GetServiceBookDataTemplate(std::string& text);

 private:
  friend class SyncStoreTestAccess;

  QueryCore& core_;
  // Set by Open; read by any operation.
  std::atomic<std::int32_t> serverConfigId_{0};
  // Set by Open and cleared by Close, both under the poll lock; a poll
  // reads it once it holds the poll lock.
  std::atomic<bool> open_{false};

  // The rescan lock: held by a rescan from the read of its rows until
  // they are marked, so that a second rescan reads them marked and does
  // not hand them out again.
  std::mutex rescanLock_;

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
