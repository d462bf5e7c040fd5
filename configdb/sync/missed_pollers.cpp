// The missed-item pollers of the sync store (configdb/sync/sync_store.h):
// the rows at or below a table's mark that still wait, read a page of the
// moving window at a time and handed out sorted by user.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "configdb/sync/poll_query.h"
#include "configdb/sync/polling_sql.h"
#include "configdb/sync/sync_store.h"
#include "diagnostics/log.h"
#include "foundation/registry.h"
#include "foundation/registry_keys.h"

namespace {

constexpr char kPollMbMailSyncMissedMail[] = "PMDatabaseSQLImp::PollMbMailSyncMissedMail";
constexpr char kPollMbCalendarSyncMissedMail[] = "PMDatabaseSQLImp::PollMbCalendarSyncMissedMail";

// Rows modified fewer than this many day boundaries ago qualify.
constexpr std::int32_t kMissedLookbackDays = 8;

// The NumFailures a missed mail row may have: "MaxFailedMessageRetry" of
// the connector's key, 5 when the key has no such DWORD, and a DWORD past
// 31 bits stops at INT32_MAX (a limit no row reaches); -1 when the key
// cannot be opened, which lets no row through.
std::int32_t MissedMailRetryLimit(bool* keyFound) {
  Registry key(registry_keys::kGroupWise, false, false);
  *keyFound = key.Open(false);
  if (!*keyFound) return -1;
  DWORD limit = 5;
  key.GetDWORDDefault("MaxFailedMessageRetry", &limit, 5);
  key.Close();
  return static_cast<std::int32_t>(std::min<DWORD>(limit, INT32_MAX));
}

// One page of a missed-item window. The row's columns: 0 Id, 1
// UserConfigId, then the poller's own, DeliveryStatus last (the three a row
// must have); each item carries `firstValue` of the row and the flag of
// DeliveryStatus 5.
struct MissedPage {
  const char* name;
  const wchar_t* sql;
  LONG rowLimit;
  std::vector<SyncParameter> parameters;
  int columnCount;
  // The first value of an item, from the row and its user.
  std::function<_variant_t(const PollColumns&, std::int32_t)> firstValue;
};

// Reads the page into `out`; once every row of it was read, moves the
// window (*windowStart) and sorts the whole list by user. The window's
// largest Id counts every row read, so that a page of rows that cannot be
// handed out still moves the window past itself.
PollOutcome ScanWindow(QueryCore& core, const MissedPage& page, std::int64_t mark, std::int64_t* windowStart,
                       std::list<PollItem*>& out) {
  const int status = page.columnCount - 1;
  const struct {
    int column;
    const char* label;
  } required[] = {{0, "id"}, {1, "user config id"}, {status, "delivery status"}};
  std::int64_t rowsRead = 0;
  std::int64_t largestId = 0;
  const PollOutcome outcome =
      RunPollQuery(core, page.name, page.sql, page.rowLimit, page.parameters, [&](ado::_RecordsetPtr& rows) {
        const PollColumns columns(rows, page.columnCount);
        for (; !rows->GetEndOfFile(); rows->MoveNext()) {
          ++rowsRead;
          const std::int32_t id = columns.Present(0) ? columns.Int(0) : 0;
          if (id > largestId) largestId = id;
          const char* absent = nullptr;
          for (const auto& column : required) {
            if (!columns.Present(column.column)) {
              absent = column.label;
              break;
            }
          }
          if (absent != nullptr) {
            LogMessage(2, "[%s] no %s returned for recordId=%d", page.name, absent, id);
            continue;
          }
          const std::int32_t user = columns.Int(1);
          if (!AppendPollItem(page.name, out, id, user, page.firstValue(columns, user),
                              StatusFiveFlag(columns.Int(status)))) {
            return false;
          }
        }
        return true;
      });
  if (outcome != PollOutcome::kDone) return outcome;
  *windowStart = NextWindowStart(rowsRead, page.rowLimit, largestId, mark);
  // Ascending UserConfigId, a null item first; stable, so that each
  // user's items keep their order. Sorted as an array of (user, item)
  // pairs, whose items then go back into the list's nodes in that order.
  std::vector<std::pair<std::int64_t, PollItem*>> byUser;
  byUser.reserve(out.size());
  for (PollItem* item : out) byUser.emplace_back(item != nullptr ? item->UserConfigId : INT64_MIN, item);
  const auto userOrder = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(byUser.begin(), byUser.end(), userOrder)) {
    std::stable_sort(byUser.begin(), byUser.end(), userOrder);
    auto node = out.begin();
    for (const auto& entry : byUser) *node++ = entry.second;
  }
  return outcome;
}

}  // namespace

bool SyncStore::PollMbMailSyncMissedMail(std::list<PollItem*>& out) {
  return Polled(kPollMbMailSyncMissedMail, true, false, [&] {
    bool keyFound = false;
    const std::int32_t retryLimit = MissedMailRetryLimit(&keyFound);
    if (!keyFound && !retryKeyMissingLogged_) {
      LogMessage(2, "[%s] no key HKEY_LOCAL_MACHINE\\%s: no missed mail is handed out until it exists",
                 kPollMbMailSyncMissedMail, registry_keys::kGroupWise);
    }
    retryKeyMissingLogged_ = !keyFound;
    const std::int64_t mark = polling_.PeakRecordId[kMbMailSyncTable];
    const MissedPage page{kPollMbMailSyncMissedMail,
                          kPollMailSyncMissed,
                          polling_.MailMissedMaxRows,
                          {IntParameter(ServerConfigId()), IntParameter(static_cast<std::int32_t>(mark)),
                           IntParameter(static_cast<std::int32_t>(polling_.MailMissedWindowStart)), IntParameter(4),
                           IntParameter(5), IntParameter(kMissedLookbackDays), IntParameter(retryLimit)},
                          3,
                          [](const PollColumns&, std::int32_t user) { return _variant_t(static_cast<INT>(user)); }};
    return ScanWindow(core_, page, mark, &polling_.MailMissedWindowStart, out);
  });
}

bool SyncStore::PollMbCalendarSyncMissedMail(std::list<PollItem*>& out) {
  return Polled(kPollMbCalendarSyncMissedMail, true, false, [&] {
    const std::int64_t mark = polling_.PeakRecordId[kMbCalendarSyncTable];
    // A row without MeetingStatus is handed out with 0 for it.
    const MissedPage page{kPollMbCalendarSyncMissedMail,
                          kPollCalendarSyncMissed,
                          polling_.CalendarMissedMaxRows,
                          {IntParameter(ServerConfigId()), IntParameter(static_cast<std::int32_t>(mark)),
                           IntParameter(static_cast<std::int32_t>(polling_.CalendarMissedWindowStart)), IntParameter(4),
                           IntParameter(5), IntParameter(8), IntParameter(kMissedLookbackDays)},
                          4,
                          [](const PollColumns& columns, std::int32_t) { return columns.ValueOrZero(2); }};
    return ScanWindow(core_, page, mark, &polling_.CalendarMissedWindowStart, out);
  });
}
