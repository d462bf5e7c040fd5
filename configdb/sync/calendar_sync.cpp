/*
 * Reads and writes the MbCalendarSync rows a device syncs. This covers item lists, one item found
 * by Id or by the user's VexRefId, a recurring master with its exceptions, and the inserts,
 * updates and deletes behind them. Reads go through RunSyncQuery with a callback that copies the
 * present columns into PMDBInterface items and leaves fields of NULL columns unchanged. Writes go
 * through RunSyncStatement, and the in-progress flag through RunForIdChunks. Items added to an
 * output list are allocated here and pushed as raw pointers, so the list holds the only pointer to
 * each.
 */
#include "configdb/sync/calendar_sync.h"

#include <ctime>
#include <memory>

#include "configdb/core/column_values.h"
#include "configdb/sync/id_list_statement.h"
#include "configdb/sync/sync_columns.h"
#include "configdb/sync/sync_statement.h"
#include "configdb/sync/sync_store.h"
#include "diagnostics/log.h"

namespace {

// Shared by the item list and the recurrences read when no row was read.
constexpr char kNoCalendarEntries[] = "Polling Table MBCalendarSync; No Entries Found (userid %d)";

const wchar_t* TextOf(const _bstr_t& text) { return static_cast<const wchar_t*>(text); }

}  // namespace

// Skips leading spaces and tab-to-CR whitespace, takes an optional sign, then reads decimal digits
// up to the first non-digit. The magnitude is clamped at 2^31 inside the loop so it cannot
// overflow. A positive result is then capped at INT32_MAX, while a negative one can reach
// INT32_MIN. For example, " -9999999999" gives INT32_MIN, "42abc" gives 42, and "" or "x" gives 0.
std::int32_t PseudoRefIdNumber(std::wstring_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == L' ' || (text[at] >= L'\t' && text[at] <= L'\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == L'+' || text[at] == L'-')) negative = text[at++] == L'-';
  std::int64_t value = 0;
  constexpr std::int64_t kLimit = std::int64_t{INT32_MAX} + 1;
  for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
    value = value * 10 + (text[at] - L'0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

bool SyncStore::GetMbCalendarSyncItems(int userId, std::list<PMDBInterface::MbCalendarSyncItem*>& out) {
  static constexpr char kName[] = "PMDatabaseSQLImp::GetMbCalendarSyncItems";
  bool found = false;
  const bool ran =
      RunSyncQuery(core_, kName, kGetMbCalendarSyncItems, false, {IntParameter(userId)}, [&](ado::_RecordsetPtr& rows) {
        for (; !rows->GetEndOfFile(); rows->MoveNext()) {
          const auto id = PresentColumn(rows, 0);
          // A row without an Id is skipped, not turned into an item.
          if (!id) continue;
          auto item = std::make_unique<PMDBInterface::MbCalendarSyncItem>();
          item->Id = VariantInt(*id);
          if (auto ref = PresentColumn(rows, 1)) item->VexRefId = VariantInt(*ref);
          if (auto uid = PresentColumn(rows, 2)) item->MessageUID = *uid;
          if (auto info = PresentColumn(rows, 3)) item->RecurrenceInfo = VariantInt(*info);
          // The pointer is pushed before release, so the unique_ptr still frees the item if
          // push_back throws.
          out.push_back(item.get());
          item.release();
          found = true;
        }
        return true;
      });
  // The log line is written when no item was read, whether the query found none or failed. The
  // result reports only whether the query ran.
  if (!found) LogMessage(4, kNoCalendarEntries, userId);
  return ran;
}

bool SyncStore::GetMbCalendarSyncItem(int userId, int id, PMDBInterface::MbCalendarSyncItem* item) {
  static constexpr char kName[] = "PMDatabaseSQLImp::GetMbCalendarSyncItem";
  // Whether a row with an Id was read into the item.
  bool read = false;
  // A non-zero id wins and is looked up without the user. Otherwise the user's VexRefId is used.
  // With neither, nothing is read and the method returns false.
  if (item != nullptr && (id != 0 || item->VexRefId != 0)) {
    const wchar_t* sql = id != 0 ? kGetMbCalendarSyncItemById : kGetMbCalendarSyncItemByVexRefId;
    std::vector<SyncParameter> key;
    if (id != 0) {
      key = {IntParameter(id)};
    } else {
      key = {IntParameter(userId), IntParameter(item->VexRefId)};
    }
    read = RunSyncQuery(core_, kName, sql, false, key, [&](ado::_RecordsetPtr& rows) {
      if (rows->GetEndOfFile()) return false;
      const auto rowId = PresentColumn(rows, 0);
      if (!rowId) return false;
      item->Id = VariantInt(*rowId);
      if (auto uid = PresentColumn(rows, 1)) item->MessageUID = *uid;
      if (auto ref = PresentColumn(rows, 2)) item->VexRefId = VariantInt(*ref);
      if (auto sequence = PresentColumn(rows, 3)) item->Sequence = VariantInt(*sequence);
      if (auto revision = PresentColumn(rows, 4)) item->Revision = VariantInt(*revision);
      if (auto modified = PresentColumn(rows, 5)) item->ModifyDate = VariantTime(*modified);
      if (auto info = PresentColumn(rows, 6)) item->RecurrenceInfo = VariantInt(*info);
      if (auto parent = PresentColumn(rows, 7)) item->ParentRefID = VariantInt(*parent);
      // RecurrenceInfo comes from column 6, read earlier in the same row, so it must be read
      // before the PseudoRefID is used.
      if (auto pseudo = PresentColumn(rows, 8)) {
        // A recurring master goes by its PseudoRefID; a single item or an
        // exception keeps its MessageUID and has the PseudoRefID's number.
        if (item->RecurrenceInfo >= 1) {
          item->MessageUID = *pseudo;
        } else {
          item->PseudoRefIdNumber = PseudoRefIdNumber(VariantWide(*pseudo));
        }
      }
      if (auto status = PresentColumn(rows, 9)) item->DeliveryStatus = VariantInt(*status);
      return true;
    });
  }
  if (!read) LogMessage(2, "%s, database item not found (userid %d)", kName, userId);
  return read;
}

bool SyncStore::GetMbCalendarSyncItemAndExceptions(int userId, int id, PMDBInterface::MbCalendarSyncItem* item,
                                                   std::list<PMDBInterface::MbCalendarSyncChildItem*>& out) {
  static constexpr char kName[] = "PMDatabaseSQLImp::GetMbCalendarSyncItemAndExceptions";
  // Success here also means item is non-null, since GetMbCalendarSyncItem reads nothing into a
  // null item.
  if (!GetMbCalendarSyncItem(userId, id, item)) return false;
  if (item->RecurrenceInfo >= 1) {
    bool found = false;
    const auto readExceptions = [&](ado::_RecordsetPtr& rows) {
      for (; !rows->GetEndOfFile(); rows->MoveNext()) {
        const auto childId = PresentColumn(rows, 0);
        if (!childId) continue;
        auto child = std::make_unique<PMDBInterface::MbCalendarSyncChildItem>();
        child->Id = VariantInt(*childId);
        if (auto uid = PresentColumn(rows, 1)) child->MessageUID = *uid;
        if (auto info = PresentColumn(rows, 2)) child->RecurrenceInfo = VariantInt(*info);
        if (auto pseudo = PresentColumn(rows, 3)) child->PseudoRefId = PseudoRefIdNumber(VariantWide(*pseudo));
        out.push_back(child.get());
        child.release();
        found = true;
      }
      return true;
    };
    // A look-up that fails leaves the list short: the read fails with it.
    if (!RunSyncQuery(core_, kName, kGetMbCalendarSyncExceptions, false,
                      {IntParameter(userId), IntParameter(item->Id)}, readExceptions)) {
      return false;
    }
    // A master without exceptions is no failure. It is only logged, and the list keeps whatever
    // the caller passed in.
    if (!found) {
      LogMessage(2, "%s, Table MBCalendarSync; Recurrence=%d not found (userid %d)", kName, item->RecurrenceInfo,
                 userId);
    }
  } else if (item->ParentRefID != 0) {
    // The exception's ParentRefID becomes its master's VexRefId, the number
    // the device knows the master by. The item then no longer holds the
    // row's ParentRefID: it is not to be written back with
    // SetMbCalendarSyncItem.
    // 1: read; 0: no master; -1: the look-up failed, which fails the read.
    const int found =
        RunSyncQuery(core_, kName, kGetMbCalendarSyncParentVexRefId, -1,
                     {IntParameter(userId), IntParameter(item->ParentRefID)}, [&](ado::_RecordsetPtr& rows) {
                       if (rows->GetEndOfFile()) return 0;
                       if (auto ref = PresentColumn(rows, 0)) item->ParentRefID = VariantInt(*ref);
                       return 1;
                     });
    if (found < 0) return false;
    if (found == 0) {
      // The log shows the unchanged ParentRefID, the row Id that named no master.
      LogMessage(2, "%s, Table MBCalendarSync; Parent Id=%d not found (userid %d)", kName, item->ParentRefID, userId);
    }
  }
  return true;
}

bool SyncStore::GetMbCalendarSyncRecurrences(int userId, int parentId, std::vector<std::wstring>& out) {
  static constexpr char kName[] = "PMDatabaseSQLImp::GetMbCalendarSyncRecurrences";
  out.clear();
  const auto readUids = [&](ado::_RecordsetPtr& rows) {
    for (; !rows->GetEndOfFile(); rows->MoveNext()) {
      const auto uid = PresentColumn(rows, 0);
      out.push_back(uid ? VariantWide(*uid) : std::wstring());
    }
    return true;
  };
  // Id 0 is no master's: ParentRefID 0 is every item that is not an
  // exception.
  const bool ran = parentId == 0 || RunSyncQuery(core_, kName, kGetMbCalendarSyncRecurrences, false,
                                                 {IntParameter(userId), IntParameter(parentId)}, readUids);
  // This also logs when parentId is 0: no query ran, the list is empty and the result is true.
  if (out.empty()) LogMessage(4, kNoCalendarEntries, userId);
  return ran;
}

bool SyncStore::SetMbCalendarSyncItem(int userId, PMDBInterface::MbCalendarSyncItem* item, bool insert) {
  static constexpr char kName[] = "PMDatabaseSQLImp::SetMbCalendarSyncItem";
  if (item == nullptr) return false;
  // An update finds its row by VexRefId, and 0 is every row the device
  // does not know yet.
  if (!insert && item->VexRefId == 0) {
    LogMessage(2, "%s, no VexRefId to update by (userid %d)", kName, userId);
    return false;
  }
  // Every write stamps ModifyDate with the current time in seconds and leaves it in the item for
  // the caller. An insert binds it to two date columns.
  item->ModifyDate = static_cast<std::int64_t>(std::time(nullptr));
  if (insert) {
    return RunSyncStatement(
        core_, kName, kInsertMbCalendarSyncItem,
        {IntParameter(userId), TextParameter(TextOf(item->MessageUID)), IntParameter(item->VexRefId),
         TimeParameter(item->ModifyDate), TimeParameter(item->ModifyDate), IntParameter(item->Revision),
         IntParameter(item->Sequence), TextParameter(TextOf(item->PseudoRefId)), IntParameter(item->MeetingStatus),
         IntParameter(item->DeliveryStatus), IntParameter(item->ParentRefID), IntParameter(item->RecurrenceInfo)});
  }
  // The last two parameters, user and VexRefId, pick the row, so an update cannot reach another
  // user's item.
  return RunSyncStatement(
      core_, kName, kUpdateMbCalendarSyncItem,
      {TextParameter(TextOf(item->MessageUID)), TimeParameter(item->ModifyDate), IntParameter(item->Revision),
       IntParameter(item->Sequence), TextParameter(TextOf(item->PseudoRefId)), IntParameter(item->MeetingStatus),
       IntParameter(item->DeliveryStatus), IntParameter(item->ParentRefID), IntParameter(item->RecurrenceInfo),
       IntParameter(userId), IntParameter(item->VexRefId)});
}

bool SyncStore::UpdateMbCalendarSyncMeetingStatus(int id, int meetingStatus) {
  // The row is found by its Id alone, whatever its user.
  return RunSyncStatement(core_, "PMDatabaseSQLImp::UpdateMbCalendarSyncMeetingStatus",
                          kUpdateMbCalendarSyncMeetingStatus, {IntParameter(meetingStatus), IntParameter(id)});
}

bool SyncStore::DeleteMbCalendarSyncItem(int userId, int id, bool withExceptions) {
  static constexpr char kName[] = "PMDatabaseSQLImp::DeleteMbCalendarSyncItem";
  // Two statements, not one transaction: when the second fails, the
  // master is gone and its exceptions stay.
  if (!RunSyncStatement(core_, kName, kDeleteMbCalendarSyncItem, {IntParameter(id)})) return false;
  // Id 0 is no row's, so it has no exceptions: ParentRefID 0 is every item
  // that is not one.
  if (!withExceptions || id == 0) return true;
  // Exceptions are found by the user and the master's Id as their ParentRefID.
  return RunSyncStatement(core_, kName, kDeleteMbCalendarSyncExceptions, {IntParameter(userId), IntParameter(id)});
}

bool SyncStore::SetMbCalendarSyncRefID(int vexRefId, int id) {
  return RunSyncStatement(core_, "PMDatabaseSQLImp::SetMbCalendarSyncRefID", kSetMbCalendarSyncRefID,
                          {IntParameter(vexRefId), IntParameter(id)});
}

bool SyncStore::SetMbCalendarSyncItemsInProgress(const std::list<int>& ids) {
  // The ids are copied into a vector of 32-bit values, the form RunForIdChunks takes, along with
  // an empty list of fixed parameters.
  return RunForIdChunks(core_, "PMDatabaseSQLImp::SetMbCalendarSyncItemsInProgress", kSetMbCalendarSyncItemsInProgress,
                        {}, std::vector<std::int32_t>(ids.begin(), ids.end()));
}
