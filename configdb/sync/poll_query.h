// One poll of the sync store (configdb/sync/pollers.cpp,
// missed_pollers.cpp): its frame (SyncStore::Polled), its query run on a
// pooled connection of its own through the query core's operation edge,
// its rows handed to the poller's walk, and what it came to, which tells
// the poller whether the query ran and whether the walk got to the end;
// the readers of the columns of a row, by position, and the poller's mark.
//
//   return Polled(kName, true, false, [&] {
//     PollMark mark(polling_.PeakRecordId[kMbFolderSyncTable]);
//     const PollOutcome outcome = RunPollQuery(core_, kName, sql, 0, {IntParameter(server)},
//                                              [&](ado::_RecordsetPtr& rows) { ... mark.Pass(id); ... });
//     mark.Store();
//     return outcome;
//   });
//
// Called by the store's pollers with the poll lock held; the recordset
// belongs to the calling thread.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "configdb/core/query_core.h"
#include "configdb/sync/sync_items.h"
#include "configdb/sync/sync_statement.h"
#include "configdb/sync/sync_store.h"
#include "diagnostics/log.h"
#include "platform/ado/ado.h"

enum class PollOutcome {
  // The query did not run or handed back no recordset: no row was seen.
  kQueryFailed,
  // The query ran, but reading its rows failed part-way (logged by the
  // edge); what the walk did up to there stands.
  kWalkFailed,
  // Every row was walked.
  kDone,
};

// Runs `sql` with `parameters`, at most `maxRows` rows when above 0, and
// calls `walk(rows)` with the open recordset on its first row; a walk that
// returns false stopped part-way.
template <typename Walk>
PollOutcome RunPollQuery(QueryCore& core, const char* name, const wchar_t* sql, LONG maxRows,
                         const std::vector<SyncParameter>& parameters, Walk walk) {
  PollOutcome outcome = PollOutcome::kQueryFailed;
  RunOperation(name, sql, false, [&](ado::_CommandPtr& command) {
    BindSyncParameters(command, parameters);
    ado::_RecordsetPtr rows;
    core.executeQuery(name, rows, command, maxRows);
    if (!rows) return false;
    outcome = PollOutcome::kWalkFailed;
    const bool walked = walk(rows);
    closeRecordSet(rows);
    if (walked) outcome = PollOutcome::kDone;
    return walked;
  });
  return outcome;
}

template <typename Poll>
bool SyncStore::Polled(const char* name, bool whileRefused, bool sayBackingOff, Poll poll) {
  ScopedLock lock(&pollLock_);
  if (!open_.load(std::memory_order_acquire)) return false;
  if (!backoff_.CanRetry()) {
    if (sayBackingOff) LogMessage(4, "[%s] backing off from db access due to connectivity/network problems", name);
    return whileRefused;
  }
  try {
    const PollOutcome outcome = poll();
    backoff_.RecordResult(outcome != PollOutcome::kDone);
    return outcome == PollOutcome::kDone;
  } catch (...) {
    LogOperationException(name);
  }
  return false;
}

// The columns of the current row of a recordset, by position, each looked
// up once for the whole walk.
class PollColumns {
 public:
  PollColumns(ado::_RecordsetPtr& rows, int count);

  // A column is present when its value has a size (NULL and empty have none).
  bool Present(int column) const { return fields_[column]->GetActualSize() > 0; }
  _variant_t Value(int column) const { return fields_[column]->GetValue(); }
  // The value, or the integer 0 (VT_I4) when absent.
  _variant_t ValueOrZero(int column) const { return Present(column) ? Value(column) : _variant_t(static_cast<INT>(0)); }
  std::int32_t Int(int column) const;
  // The value, or 0 when absent.
  std::int32_t IntOrZero(int column) const { return Present(column) ? Int(column) : 0; }

 private:
  std::vector<ado::FieldPtr> fields_;
};

// A poller's high-water mark, moved in a copy row by row as the rows are
// handed out or passed by rule, and stored when the poller is done with
// its rows, however the walk ended: the stored mark then covers exactly
// the rows behind it.
class PollMark {
 public:
  explicit PollMark(std::int64_t& mark) : stored_(mark), candidate_(mark) {}
  // The mark the query starts above, as the statement takes it.
  std::int32_t Low32() const { return static_cast<std::int32_t>(stored_); }
  void Pass(std::int64_t id) {
    if (id > candidate_) candidate_ = id;
  }
  // Stores the candidate when it is higher; true when it moved.
  bool Store();
  std::int64_t Candidate() const { return candidate_; }

 private:
  std::int64_t& stored_;
  std::int64_t candidate_;
};

// The value a PollItem carries for the flag of DeliveryStatus 5: 1 for 5,
// else 0 (VT_I4).
_variant_t StatusFiveFlag(std::int32_t deliveryStatus);

// A new PollItem of the row, null (logged at level 2 with `name`) when it
// cannot be made.
std::unique_ptr<PollItem> NewPollItem(const char* name, std::int64_t recordId, std::int32_t userConfigId);

// Appends a new PollItem of the row with `values` to `out`. False when it
// cannot be made: the caller stops its walk there, so that its mark does
// not pass a row it did not hand out.
template <typename... Cells>
bool AppendPollItem(const char* name, std::list<PollItem*>& out, std::int64_t recordId, std::int32_t userConfigId,
                    Cells&&... values) {
  std::unique_ptr<PollItem> item = NewPollItem(name, recordId, userConfigId);
  if (!item) return false;
  item->Values.reserve(sizeof...(values));
  (item->Values.emplace_back(std::forward<Cells>(values)), ...);
  out.push_back(item.get());
  item.release();
  return true;
}

// The page a missed-item scan read moves its window: back to 1 after a
// short page (or with no row limit) or once the page reached the mark,
// else to just above the page's largest Id.
std::int64_t NextWindowStart(std::int64_t rowsRead, LONG rowLimit, std::int64_t largestId, std::int64_t mark);
