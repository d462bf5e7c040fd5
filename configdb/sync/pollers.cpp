// The incremental pollers of the sync store (configdb/sync/sync_store.h).
//
// A high-water mark sees each row once, when the row's Id passes it. It
// cannot see a row committed out of Id order after the mark passed its Id
// (a slower transaction's row below a faster one's): such a row is found
// only by the missed-item pollers (configdb/sync/missed_pollers.cpp).
#include <cwchar>

#include "configdb/sync/poll_query.h"
#include "configdb/sync/polling_sql.h"
#include "configdb/sync/sync_store.h"
#include "diagnostics/log.h"
#include "platform/crt/printf.h"

namespace {

// The names used in each poller's log lines and as the name of its query; the fronts pass their
// own caller name instead.
constexpr char kPollMbSyncTable[] = "PMDatabaseSQLImp::PollMbSyncTable";
constexpr char kPollMbFolderSyncCreates[] = "PMDatabaseSQLImp::PollMbFolderSyncCreates";
constexpr char kPollMbPimSyncNewPim[] = "PMDatabaseSQLImp::PollMbPimSyncNewPim";
constexpr char kPollMbCalendarSyncUpdates[] = "PMDatabaseSQLImp::PollMbCalendarSyncUpdates";
constexpr char kPollMbFolderSyncUpdates[] = "PMDatabaseSQLImp::PollMbFolderSyncUpdates";
constexpr char kPollMbMailSyncUpdates[] = "PMDatabaseSQLImp::PollMbMailSyncUpdates";
constexpr char kPollMbPimSync[] = "PMDatabaseSQLImp::PollMbPimSync";

// The DeliveryStatus values of a row waiting to be handed out.
bool IsNewRowStatus(std::int32_t status) { return status == 4 || status == 5 || status == 8; }
// The folder types the folder pollers leave alone.
bool IsSkippedFolderType(std::int32_t type) { return type == 5 || type == 6 || type == 7; }

// Takes ASCII letters and underscores, with digits after the first character. Null, empty, quoted,
// spaced and punctuated text fails, so "Id + 1" stops at its space.
bool IsPlainIdentifier(const wchar_t* name) {
  if (name == nullptr || *name == L'\0') return false;
  auto letter = [](wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_'; };
  if (!letter(*name)) return false;
  for (const wchar_t* c = name + 1; *c != L'\0'; ++c) {
    if (!letter(*c) && !(*c >= L'0' && *c <= L'9')) return false;
  }
  return true;
}

// Null and empty names both log as NULL.
const wchar_t* NameForLog(const wchar_t* name) { return name != nullptr && *name != L'\0' ? name : L"NULL"; }

// Writes at most 511 characters and terminates explicitly, so a cut text still ends inside the
// buffer.
std::wstring WithServer(const wchar_t* format, int serverConfigId) {
  wchar_t sql[512];
  crt::snwprintf(sql, 511, format, serverConfigId);
  sql[511] = L'\0';
  return sql;
}

}  // namespace

// The names are spliced into the text, so only plain identifiers are allowed. A result of 511
// characters or more, or a format error, is refused rather than run cut short.
bool PollNewRowsSql(const wchar_t* table, const wchar_t* column, std::wstring* sql) {
  if (!IsPlainIdentifier(table) || !IsPlainIdentifier(column)) return false;
  wchar_t text[512];
  // The format takes the column first, then the table.
  const int length = crt::snwprintf(text, 511, kPollNewRowsFormat, column, table);
  if (length < 0 || length >= 511) return false;
  sql->assign(text, static_cast<std::size_t>(length));
  return true;
}

std::wstring PollPimSyncNewSql(int serverConfigId) { return WithServer(kPollPimSyncNewFormat, serverConfigId); }

std::wstring PollFolderSyncUpdatesSql(int serverConfigId) {
  return WithServer(kPollFolderSyncUpdatesFormat, serverConfigId);
}

// Checks the parameters before taking the frame, so a bad call logs, returns false and never
// reaches the back-off.
bool SyncStore::PollMbSyncTable(const char* caller, const wchar_t* table, const wchar_t* column, unsigned index,
                                std::list<PollItem*>& out) {
  std::wstring sql;
  if (index >= kSyncTableCount || !PollNewRowsSql(table, column, &sql)) {
    LogMessage(2, "[%s] invalid parameters (fcn= %s, table= %S, field= %S, index=%d) MIN=%d, MAX=%d", kPollMbSyncTable,
               caller != nullptr ? caller : "NULL", NameForLog(table), NameForLog(column), static_cast<int>(index), 0,
               static_cast<int>(kSyncTableCount));
    return false;
  }
  // This poller alone asks the frame to log while the back-off refuses; like the other new-row
  // pollers it then answers true.
  return Polled(kPollMbSyncTable, true, true, [&] {
    const std::int32_t server = ServerConfigId();
    PollMark mark(polling_.PeakRecordId[index]);
    // The query is logged under the caller's name when one is given.
    const PollOutcome outcome = RunPollQuery(
        core_, caller != nullptr ? caller : kPollMbSyncTable, sql.c_str(), 0,
        {IntParameter(server), IntParameter(mark.Low32())}, [&](ado::_RecordsetPtr& rows) {
          // Four columns by position: the Id, the user, the caller's column, and DeliveryStatus.
          const PollColumns columns(rows, 4);
          for (; !rows->GetEndOfFile(); rows->MoveNext()) {
            // A row without an Id cannot move the mark; it is logged and left.
            if (!columns.Present(0)) {
              LogMessage(2, "[%s] no recordId returned, last valid recordId=%I64d", kPollMbSyncTable, mark.Candidate());
              continue;
            }
            const std::int32_t id = columns.Int(0);
            // Rows without a user or status, or in another status, fall through to Pass: the mark
            // moves past rows refused by rule.
            if (!columns.Present(1)) {
              LogMessage(2, "[%s] no UserConfigId returned for recordId=%d", kPollMbSyncTable, id);
            } else if (!columns.Present(3)) {
              LogMessage(2, "[%s] no DeliveryStatus returned for recordId=%d", kPollMbSyncTable, id);
            } else if (const std::int32_t status = columns.Int(3); !IsNewRowStatus(status)) {
              LogMessage(6, "[%s] skip over recordId=%d with DeliveryStatus=%d", kPollMbSyncTable, id, status);
            } else if (!AppendPollItem(kPollMbSyncTable, out, id, columns.Int(1), columns.ValueOrZero(2),
                                       StatusFiveFlag(status))) {
              // Returns before Pass, so the row that got no item is not put behind the mark.
              return false;
            }
            mark.Pass(id);
          }
          return true;
        });
    // When the query did not run the candidate never moved, so the mark is left alone. After a
    // part-way walk the mark is still stored, so the items already handed out stay behind it.
    if (outcome == PollOutcome::kQueryFailed) {
      LogMessage(4, kPollNewRowsFailed, column, table, server, mark.Low32());
    } else if (mark.Store()) {
      LogMessage(4, "[%s] setting new peak record Id for %S, value %I64d", kPollMbSyncTable, table, mark.Candidate());
    }
    return outcome;
  });
}

// Hands out rows with a user, a status of 4, 5 or 8 and a folder type outside 5 to 7. Every other
// row with an Id is passed over.
bool SyncStore::PollMbFolderSyncCreates(std::list<PollItem*>& out) {
  return Polled(kPollMbFolderSyncCreates, true, false, [&] {
    PollMark mark(polling_.PeakRecordId[kMbFolderSyncTable]);
    const PollOutcome outcome =
        RunPollQuery(core_, kPollMbFolderSyncCreates, kPollFolderSyncCreates, 0,
                     {IntParameter(ServerConfigId()), IntParameter(mark.Low32())}, [&](ado::_RecordsetPtr& rows) {
                       const PollColumns columns(rows, 5);
                       for (; !rows->GetEndOfFile(); rows->MoveNext()) {
                         if (!columns.Present(0)) continue;
                         const std::int32_t id = columns.Int(0);
                         const bool wanted = columns.Present(1) && columns.Present(3) && columns.Present(4) &&
                                             IsNewRowStatus(columns.Int(3)) && !IsSkippedFolderType(columns.Int(4));
                         if (wanted && !AppendPollItem(kPollMbFolderSyncCreates, out, id, columns.Int(1),
                                                       columns.ValueOrZero(2), StatusFiveFlag(columns.Int(3)))) {
                           return false;
                         }
                         mark.Pass(id);
                       }
                       return true;
                     });
    // Stored however the walk ended; after a failed query the candidate equals the mark, so
    // nothing moves.
    mark.Store();
    return outcome;
  });
}

bool SyncStore::PollMbPimSyncNewPim(std::list<PollItem*>& out) {
  return Polled(kPollMbPimSyncNewPim, true, false, [&] {
    const std::wstring sql = PollPimSyncNewSql(ServerConfigId());
    PollMark mark(polling_.PeakRecordId[kMbPimSyncTable]);
    const PollOutcome outcome =
        RunPollQuery(core_, kPollMbPimSyncNewPim, sql.c_str(), 0, {IntParameter(mark.Low32()), IntParameter(4)},
                     [&](ado::_RecordsetPtr& rows) {
                       // Columns: the Id, the user, and the type carried as the item's only value.
                       const PollColumns columns(rows, 3);
                       for (; !rows->GetEndOfFile(); rows->MoveNext()) {
                         if (!columns.Present(0)) continue;
                         const std::int32_t id = columns.Int(0);
                         // A row without its user or type is passed over like the other
                         // pollers' refused rows: a page of them must not hold the mark.
                         if (columns.Present(1) && columns.Present(2) &&
                             !AppendPollItem(kPollMbPimSyncNewPim, out, id, columns.Int(1), columns.Value(2))) {
                           return false;
                         }
                         mark.Pass(id);
                       }
                       return true;
                     });
    mark.Store();
    return outcome;
  });
}

// Walks a window from CalendarUpdatesWindowStart up to the mark without moving the mark.
bool SyncStore::PollMbCalendarSyncUpdates(std::list<PollItem*>& out) {
  return Polled(kPollMbCalendarSyncUpdates, true, false, [&] {
    const std::int64_t mark = polling_.PeakRecordId[kMbCalendarSyncTable];
    std::int64_t rowsRead = 0;
    std::int64_t largestId = 0;
    const PollOutcome outcome =
        RunPollQuery(core_, kPollMbCalendarSyncUpdates, kPollCalendarSyncUpdates, 0,
                     {IntParameter(ServerConfigId()), IntParameter(16), IntParameter(8),
                      IntParameter(static_cast<std::int32_t>(mark)),
                      IntParameter(static_cast<std::int32_t>(polling_.CalendarUpdatesWindowStart))},
                     [&](ado::_RecordsetPtr& rows) {
                       const PollColumns columns(rows, 4);
                       for (; !rows->GetEndOfFile(); rows->MoveNext()) {
                         ++rowsRead;
                         // Here the user comes first and the Id second, unlike the new-row
                         // pollers.
                         const std::int32_t id = columns.Int(1);
                         if (!AppendPollItem(kPollMbCalendarSyncUpdates, out, id, columns.Int(0), columns.Value(2),
                                             columns.Value(3))) {
                           return false;
                         }
                         if (id > largestId) largestId = id;
                       }
                       return true;
                     });
    // Only a complete walk moves the window; a failed one repeats the same page next time.
    if (outcome == PollOutcome::kDone) {
      polling_.CalendarUpdatesWindowStart = NextWindowStart(rowsRead, kCalendarUpdatesPage, largestId, mark);
    }
    return outcome;
  });
}

// Refused by the back-off it answers false, unlike the new-row pollers.
bool SyncStore::PollMbFolderSyncUpdates(std::list<int>& userIds) {
  return Polled(kPollMbFolderSyncUpdates, false, false, [&] {
    const std::wstring sql = PollFolderSyncUpdatesSql(ServerConfigId());
    return RunPollQuery(
        core_, kPollMbFolderSyncUpdates, sql.c_str(), 0,
        {IntParameter(4), IntParameter(static_cast<std::int32_t>(polling_.PeakRecordId[kMbFolderSyncTable]))},
        [&](ado::_RecordsetPtr& rows) {
          const PollColumns columns(rows, 2);
          for (; !rows->GetEndOfFile(); rows->MoveNext()) {
            // A missing folder type counts as 0, so the row's user is listed; each qualifying row
            // adds its user, so a user can appear more than once.
            if (!IsSkippedFolderType(columns.IntOrZero(1))) userIds.push_back(columns.Int(0));
          }
          return true;
        });
  });
}

// LastFolderLM is both the query's lower bound and its result.
bool SyncStore::PollMbMailSyncUpdates(std::list<int>& userIds) {
  return Polled(kPollMbMailSyncUpdates, false, false, [&] {
    // The rows come in no order: the newest time moves only once all of
    // them were handed out.
    double newest = polling_.LastFolderLM;
    const PollOutcome outcome = RunPollQuery(core_, kPollMbMailSyncUpdates, kPollMailSyncUpdates, 0,
                                             {IntParameter(ServerConfigId()), DateParameter(polling_.LastFolderLM)},
                                             [&](ado::_RecordsetPtr& rows) {
                                               const PollColumns columns(rows, 2);
                                               for (; !rows->GetEndOfFile(); rows->MoveNext()) {
                                                 userIds.push_back(columns.Int(0));
                                                 // The value is read as a variant date, a double in
                                                 // days.
                                                 const double changed = static_cast<double>(columns.Value(1));
                                                 if (changed > newest) newest = changed;
                                               }
                                               return true;
                                             });
    // A walk that failed keeps the old time, so the next poll reads those users again.
    if (outcome == PollOutcome::kDone) polling_.LastFolderLM = newest;
    return outcome;
  });
}

// Takes the poll lock and checks the object is open, but goes through neither the back-off nor the
// frame's exception handler.
bool SyncStore::PollMbPimSync(int minimumId, std::map<int, PMDBInterface::WorkQueue>& out) {
  ScopedLock poll(&pollLock_);
  if (!open_.load(std::memory_order_acquire)) return false;
  int rowsRead = 0;
  const PollOutcome outcome =
      RunPollQuery(core_, kPollMbPimSync, kPollPimSync, 0, {IntParameter(minimumId)}, [&](ado::_RecordsetPtr& rows) {
        const PollColumns columns(rows, 4);
        for (; !rows->GetEndOfFile(); rows->MoveNext()) {
          ++rowsRead;
          // The row still counts in rowsRead, so a page of rows without Ids does not log as empty.
          if (!columns.Present(0)) continue;
          const std::int32_t id = columns.Int(0);
          // emplace leaves an Id already in the map with its existing item.
          out.emplace(id,
                      PMDBInterface::WorkQueue(id, columns.IntOrZero(1), columns.IntOrZero(2), columns.IntOrZero(3)));
        }
        return true;
      });
  if (outcome != PollOutcome::kDone) return false;
  // Logged only when the query returned no row at all.
  if (rowsRead == 0) LogMessage(2, "Polling Table MBPIMSync; No Entries Found (MinId %d)", minimumId);
  return true;
}
