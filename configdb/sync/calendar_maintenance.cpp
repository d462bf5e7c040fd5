/*
 * Runs the sync store's calendar maintenance statements and its two meeting look-ups against
 * MbCalendarSync and MbParm. Each call goes through RunSyncStatement or RunSyncQuery and passes
 * its method name for the log. Operations keyed by VexRefId refuse 0 before the database is
 * touched. A meeting look-up cuts the identifier to its prefix with MeetingIdPrefix, escapes it
 * with MeetingIdPattern and binds it as a LIKE parameter. GetOriginatingMeetingId then follows
 * ParentRefID links within the user until it reaches a row whose parent is 0.
 */
#include "configdb/sync/calendar_maintenance.h"

#include <set>

#include "configdb/core/column_values.h"
#include "configdb/sync/sync_columns.h"
#include "configdb/sync/sync_statement.h"
#include "configdb/sync/sync_store.h"
#include "diagnostics/log.h"
#include "foundation/string_conversion.h"
#include "platform/win32/codepage.h"

// Puts a '!' before each of '!', '%', '_' and '[', then appends a '%' that matches any rest. For
// example, "a_b." becomes "a!_b.%" and "!'" becomes "!!'". The reserve covers the trailing '%' and
// a few escapes; if there are more, the string simply grows.
std::wstring MeetingIdPattern(std::wstring_view prefix) {
  std::wstring pattern;
  pattern.reserve(prefix.size() + 8);
  for (wchar_t c : prefix) {
    if (c == L'!' || c == L'%' || c == L'_' || c == L'[') pattern += L'!';
    pattern += c;
  }
  pattern += L'%';
  return pattern;
}

bool SyncStore::UpdateMbCalendarSyncDeliveryStatus(int userId, int vexRefId, bool remove) {
  static constexpr char kName[] = "PMDatabaseSQLImp::UpdateMbCalendarSyncDeliveryStatus";
  // VexRefId 0 is every row the device does not know yet.
  if (vexRefId == 0) {
    LogMessage(2, "%s, no VexRefId to find the item by (userid %d)", kName, userId);
    return false;
  }
  // Removing deletes the user's row. Otherwise the reset text runs two UPDATE statements, each
  // with its own user and ref placeholders, so that pair is bound twice before the statuses 8 and
  // 4.
  if (remove) {
    return RunSyncStatement(core_, kName, kDeleteMbCalendarSyncByVexRefId,
                            {IntParameter(userId), IntParameter(vexRefId)});
  }
  return RunSyncStatement(core_, kName, kResetMbCalendarSyncDeliveryStatus,
                          {IntParameter(userId), IntParameter(vexRefId), IntParameter(userId), IntParameter(vexRefId),
                           IntParameter(8), IntParameter(4)});
}

// Rows whose CreationDate already equals ModifyDate are not matched by the statement, and that
// still counts as success.
bool SyncStore::SetMbCalendarSyncLMTime(int rowId) {
  return RunSyncStatement(core_, "PMDatabaseSQLImp::SetMbCalendarSyncLMTime", kSetMbCalendarSyncLMTime,
                          {IntParameter(rowId)});
}

bool SyncStore::resetRevSeqNumsInDatabaseForCalEntries(int userId) {
  return RunSyncStatement(core_, "PMDatabaseSQLImp::resetRevSeqNumsInDatabaseForCalEntries",
                          kResetRevSeqNumsForCalEntries, {IntParameter(userId)});
}

bool SyncStore::triggerCalendarGetAllItems(int userId) {
  return RunSyncStatement(core_, "PMDatabaseSQLImp::triggerCalendarGetAllItems", kTriggerCalendarGetAllItems,
                          {IntParameter(userId)});
}

bool SyncStore::GetCalendarIdFromUserIdAndVexRefId(int userId, int vexRefId, int* rowId) {
  // VexRefId 0 is every row the device does not know yet, not one row.
  if (rowId == nullptr || vexRefId == 0) return false;
  return RunSyncQuery(core_, "PMDatabaseSQLImp::GetCalendarIdFromUserIdAndVexRefId",
                      kGetCalendarIdFromUserIdAndVexRefId, false, {IntParameter(userId), IntParameter(vexRefId)},
                      [&](ado::_RecordsetPtr& rows) {
                        // No row is no match: the method returns false and *rowId keeps its value.
                        if (rows->GetEndOfFile()) return false;
                        const auto id = PresentColumn(rows, 0);
                        if (!id) return false;
                        *rowId = VariantInt(*id);
                        return true;
                      });
}

bool SyncStore::GetOriginatingMeetingId(const char* meetingId, bool usePseudoRefId, int userId, int* rowId,
                                        int* vexRefId) {
  static constexpr char kName[] = "PMDatabaseSQLImp::GetOriginatingMeetingId";
  if (meetingId == nullptr || rowId == nullptr || vexRefId == nullptr) return false;
  // The narrow prefix is widened with the ANSI code page before escaping, because the pattern is
  // bound as wide text.
  const auto prefix = MeetingIdPrefix(std::string_view(meetingId));
  if (!prefix) return false;
  const std::wstring pattern = MeetingIdPattern(ToWideString(*prefix, CP_ACP));

  // Reads one row into the outputs; its ParentRefID, or nothing when the
  // query failed or found no row.
  const auto readRow = [&](const wchar_t* sql, const std::vector<SyncParameter>& key) {
    return RunSyncQuery(core_, kName, sql, std::optional<int>(), key,
                        [&](ado::_RecordsetPtr& rows) -> std::optional<int> {
                          // The outputs are written only when a row is found, so a walk that fails
                          // keeps the values of the last row it read.
                          if (rows->GetEndOfFile()) return std::nullopt;
                          const auto id = PresentColumn(rows, 0);
                          const auto ref = PresentColumn(rows, 1);
                          const auto parent = PresentColumn(rows, 2);
                          *rowId = id ? VariantInt(*id) : 0;
                          *vexRefId = ref ? VariantInt(*ref) : 0;
                          return parent ? VariantInt(*parent) : 0;
                        });
  };
  std::optional<int> parent =
      readRow(usePseudoRefId ? kOriginatingMeetingByPseudoRefId : kOriginatingMeetingByMessageUID,
              {IntParameter(userId), TextParameter(pattern.c_str())});
  // The rows walked so far: a ParentRefID that leads back to one of them
  // is a cycle, which ends the walk as a failure, as does a chain longer
  // than kMaxMeetingSteps rows.
  std::set<int> walked;
  // steps counts the rows read, so at most kMaxMeetingSteps rows are read. For the chain 3→2→1,
  // the first read gives row 3 with parent 2, step 1 reads row 2 with parent 1, step 2 reads row 1
  // with parent 0, and the walk ends at row 1.
  for (int steps = 1; parent && *parent != 0; ++steps) {
    walked.insert(*rowId);
    if (walked.count(*parent) != 0 || steps >= kMaxMeetingSteps) {
      LogMessage(2, "%s, ParentRefID chain of row %d does not end (userid %d)", kName, *rowId, userId);
      return false;
    }
    parent = readRow(kMeetingParent, {IntParameter(userId), IntParameter(*parent)});
  }
  // An empty parent means a step found no row or its query failed, so the walk fails; a value
  // means the walk reached parent 0.
  return parent.has_value();
}

bool SyncStore::GetMeetingAttendees(const wchar_t* meetingId, bool usePseudoRefId,
                                    std::map<std::wstring, std::int32_t>& attendees) {
  // The map is cleared first, so a refused identifier returns false with an empty map rather than
  // stale entries.
  attendees.clear();
  if (meetingId == nullptr) return false;
  const auto prefix = MeetingIdPrefix(std::wstring_view(meetingId));
  if (!prefix) return false;
  const std::wstring pattern = MeetingIdPattern(*prefix);
  return RunSyncQuery(core_, "PMDatabaseSQLImp::GetMeetingAttendees",
                      usePseudoRefId ? kMeetingAttendeesByPseudoRefId : kMeetingAttendeesByMessageUID, false,
                      {TextParameter(pattern.c_str())}, [&](ado::_RecordsetPtr& rows) {
                        for (; !rows->GetEndOfFile(); rows->MoveNext()) {
                          // A copy held by a user without an address has no one to tell.
                          const auto address = PresentColumn(rows, 2);
                          if (!address) continue;
                          const auto status = PresentColumn(rows, 3);
                          // Copies that share an address collapse into one entry, and the status
                          // of the last such row read wins. A NULL status counts as 0.
                          attendees[VariantWide(*address)] = status ? VariantInt(*status) : 0;
                        }
                        return true;
                      });
}
