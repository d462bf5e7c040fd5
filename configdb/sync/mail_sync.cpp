// The mail sync items of the sync store: single MbMailSync rows, and
// MbCalendarSync rows through MbMailSyncItem::IsCalendar, each operation one
// statement (configdb/sync/sync_statement.h).
#include <ctime>
#include <string>

#include "configdb/sync/mail_sync_sql.h"
#include "configdb/sync/sync_columns.h"
#include "configdb/sync/sync_statement.h"
#include "configdb/sync/sync_store.h"
#include "diagnostics/log.h"

namespace {

// The first column of the first row: 0 without a row or for NULL.
int CountOf(ado::_RecordsetPtr& rows) {
  std::int32_t count = 0;
  if (!rows->GetEndOfFile()) ReadIntColumn(rows, 0, &count);
  return count;
}

const wchar_t* TextOf(const _bstr_t& text) { return static_cast<const wchar_t*>(text); }

// How GetMbMailSyncItem selects its row.
enum class MailSyncKey { RefId, MessageUid, Id };

// Fills `item` from the current row of the statement `key` chose. The
// flags are the row's own: a by-reference read sees no DeliveryStatus, so
// it leaves the row neither to delete nor in status 5.
void ReadMailSyncRow(ado::_RecordsetPtr& rows, MailSyncKey key, bool calendar, MbMailSyncItem* item) {
  std::wstring text;
  std::int32_t deliveryStatus = 0;
  int recurrenceColumn = 2;
  if (key == MailSyncKey::RefId) {
    ReadIntColumn(rows, 0, &item->Id);
    if (ReadTextColumn(rows, 1, &text)) item->MessageUID = text.c_str();
  } else {
    if (ReadTextColumn(rows, 0, &text)) item->MessageUID = text.c_str();
    ReadIntColumn(rows, 1, &item->FolderId);
    ReadIntColumn(rows, 2, &item->MessageStatus);
    ReadIntColumn(rows, 3, &item->VexRefId);
    ReadTimeColumn(rows, 4, &item->ModifyDate);
    ReadIntColumn(rows, 5, &deliveryStatus);
    if (key == MailSyncKey::MessageUid) ReadIntColumn(rows, 6, &item->Id);
    recurrenceColumn = 6;
  }
  if (calendar) {
    std::int32_t recurrence = 0;
    ReadIntColumn(rows, recurrenceColumn, &recurrence);
    if (recurrence >= 1) {
      std::wstring pseudoRefId;
      ReadTextColumn(rows, recurrenceColumn + 1, &pseudoRefId);
      item->MessageUID = pseudoRefId.c_str();
    }
  }
  item->DeleteRow = deliveryStatus == 16;
  item->StatusFive = deliveryStatus == 5;
  item->IsCalendar = calendar;
}

}  // namespace

bool SyncStore::setMbMailScanFailure(int userId, const wchar_t* messageUid, int numFailures) {
  return RunSyncStatement(core_, "PMDatabaseSQLImp::setMbMailScanFailure", kSetMbMailScanFailure,
                          {IntParameter(numFailures), IntParameter(userId), TextParameter(messageUid)});
}

bool SyncStore::clearOutDuplicateMbMailSyncRows(int userId, const wchar_t* messageUid) {
  return RunSyncStatement(core_, "PMDatabaseSQLImp::clearOutDuplicateMbMailSyncRows", kClearOutDuplicateMbMailSyncRows,
                          {IntParameter(userId), TextParameter(messageUid)});
}

int SyncStore::getFailureCount(int userId, const wchar_t* messageUid) {
  return RunSyncQuery(core_, "PMDatabaseSQLImp::getFailureCount", kGetFailureCount, -1,
                      {IntParameter(userId), TextParameter(messageUid)}, CountOf);
}

int SyncStore::getCountOfGWUID(int userId, const wchar_t* messageUid) {
  return RunSyncQuery(core_, "PMDatabaseSQLImp::getCountOfGWUID", kGetCountOfGWUID, -1,
                      {IntParameter(userId), TextParameter(messageUid)}, CountOf);
}

bool SyncStore::UpdateMbMailSyncDeliveryStatus(int userId, MbMailSyncItem* item, int deliveryStatus) {
  if (item == nullptr) return false;
  return RunSyncStatement(core_, "PMDatabaseSQLImp::UpdateMbMailSyncDeliveryStatus",
                          item->IsCalendar ? kUpdateMbCalendarSyncDeliveryStatus : kUpdateMbMailSyncDeliveryStatus,
                          {IntParameter(deliveryStatus), IntParameter(userId), IntParameter(item->Id)});
}

bool SyncStore::ClearMBMailSyncRemoteSearch(int userId, int searchId) {
  // SearchID 0 is every row no remote search brought in, not a search.
  if (searchId == 0) {
    LogMessage(2, "PMDatabaseSQLImp::ClearMBMailSyncRemoteSearch, no search id (userid %d)", userId);
    return false;
  }
  return RunSyncStatement(core_, "PMDatabaseSQLImp::ClearMBMailSyncRemoteSearch", kClearMBMailSyncRemoteSearch,
                          {IntParameter(userId), IntParameter(searchId)});
}

bool SyncStore::SetMbMailSyncRefID(int, int vexRefId, int id, int) {
  return RunSyncStatement(core_, "PMDatabaseSQLImp::SetMbMailSyncRefID", kSetMbMailSyncRefID,
                          {IntParameter(vexRefId), IntParameter(4), IntParameter(id)});
}

bool SyncStore::GetMbMailSyncItem(int userId, MbMailSyncItem* item, bool mailTable, bool byMessageUid) {
  const char* name = "PMDatabaseSQLImp::GetMbMailSyncItem";
  if (item == nullptr) return false;
  // A known reference id selects the row; otherwise the mail table may be
  // asked by MessageUID, and both tables by Id. Each key is bound as the
  // type its statement compares.
  MailSyncKey key = MailSyncKey::Id;
  if (item->VexRefId != 0) {
    key = MailSyncKey::RefId;
  } else if (mailTable && byMessageUid) {
    key = MailSyncKey::MessageUid;
  }
  const wchar_t* sql = nullptr;
  SyncParameter keyParameter = IntParameter(item->Id);
  switch (key) {
    case MailSyncKey::RefId:
      sql = mailTable ? kMailSyncItemByRefId : kCalendarSyncItemByRefId;
      keyParameter = IntParameter(item->VexRefId);
      break;
    case MailSyncKey::MessageUid:
      sql = kMailSyncItemByMessageUid;
      keyParameter = TextParameter(TextOf(item->MessageUID));
      break;
    case MailSyncKey::Id: sql = mailTable ? kMailSyncItemById : kCalendarSyncItemById; break;
  }
  // 1: read; 0: no row; -1: the query failed (logged).
  const int found =
      RunSyncQuery(core_, name, sql, -1, {IntParameter(userId), keyParameter}, [&](ado::_RecordsetPtr& rows) {
        if (rows->GetEndOfFile() || !IsColumnPresent(rows, 0)) return 0;
        ReadMailSyncRow(rows, key, !mailTable, item);
        return 1;
      });
  if (found == 0 && key != MailSyncKey::RefId) {
    LogMessage(2, "%s, Table %s; item not found (userid %d)", name, mailTable ? "MBMailSync" : "MbCalendarSync",
               userId);
  }
  return found == 1;
}

bool SyncStore::CreateMbMailSyncItem(int userId, MbMailSyncItem* item) {
  if (item == nullptr) return false;
  // The identity comes back from the insert itself, never from a look-up
  // by MessageUID, which an older row of the same message would answer.
  std::int32_t id = 0;
  const bool created =
      RunSyncQuery(core_, "PMDatabaseSQLImp::CreateMbMailSyncItem", kCreateMbMailSyncItem, false,
                   {IntParameter(userId), TextParameter(TextOf(item->MessageUID)), IntParameter(item->FolderId),
                    TimeParameter(item->ModifyDate), IntParameter(item->VexRefId), TimeParameter(std::time(nullptr)),
                    TimeParameter(item->ModifyDate), IntParameter(item->SearchID)},
                   [&](ado::_RecordsetPtr& rows) { return !rows->GetEndOfFile() && ReadIntColumn(rows, 0, &id); });
  if (created) item->Id = id;
  return created;
}

bool SyncStore::SetMbMailSyncItem(int userId, MbMailSyncItem* item, bool create) {
  const char* name = "PMDatabaseSQLImp::SetMbMailSyncItem";
  if (item == nullptr) return false;
  if (create) return CreateMbMailSyncItem(userId, item);
  if (item->DeleteRow) {
    return RunSyncStatement(core_, name, item->IsCalendar ? kDeleteMbMailSyncCalendarRow : kDeleteMbMailSyncItem,
                            {IntParameter(userId), IntParameter(item->Id)});
  }
  // A calendar row has no folder: it is written in its own table whatever
  // FolderId says.
  if (item->FolderId != 0 && !item->IsCalendar) {
    return RunSyncStatement(core_, name, kUpdateMbMailSyncItemFolder,
                            {IntParameter(item->MessageStatus), TimeParameter(item->ModifyDate),
                             IntParameter(item->FolderId), IntParameter(userId), IntParameter(item->Id)});
  }
  return RunSyncStatement(core_, name, item->IsCalendar ? kUpdateMbMailSyncCalendarRow : kUpdateMbMailSyncItem,
                          {IntParameter(item->MessageStatus), TimeParameter(item->ModifyDate), IntParameter(userId),
                           IntParameter(item->Id)});
}
