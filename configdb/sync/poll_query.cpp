/*
 * Implements the non-template helpers of the sync pollers: reading columns by position, storing
 * the mark, building a PollItem, and moving the window of a missed-item scan.
 */
#include "configdb/sync/poll_query.h"

#include <new>

#include "configdb/core/column_values.h"
#include "diagnostics/log.h"

// Looks up each of the first count fields once, so the walk reads values without looking them up
// again.
PollColumns::PollColumns(ado::_RecordsetPtr& rows, int count) {
  const ado::FieldsPtr fields = rows->GetFields();
  fields_.reserve(static_cast<std::size_t>(count));
  for (int column = 0; column < count; ++column) fields_.push_back(fields->GetItem(_variant_t(column)));
}

std::int32_t PollColumns::Int(int column) const { return VariantInt(fields_[column]->GetValue()); }

bool PollMark::Store() {
  // Only moves upward: a walk that passed no higher Id leaves the stored mark as it was.
  if (candidate_ <= stored_) return false;
  stored_ = candidate_;
  return true;
}

_variant_t StatusFiveFlag(std::int32_t deliveryStatus) {
  return _variant_t(static_cast<INT>(deliveryStatus == 5 ? 1 : 0));
}

std::unique_ptr<PollItem> NewPollItem(const char* name, std::int64_t recordId, std::int32_t userConfigId) {
  // With nothrow, a failed allocation yields null and a log line instead of an exception.
  std::unique_ptr<PollItem> item(new (std::nothrow) PollItem(userConfigId, recordId));
  if (!item) LogMessage(2, "[%s] failed to create new PollItem for recordId=%I64d", name, recordId);
  return item;
}

std::int64_t NextWindowStart(std::int64_t rowsRead, LONG rowLimit, std::int64_t largestId, std::int64_t mark) {
  const bool fullPage = rowLimit > 0 && rowsRead >= rowLimit;
  // Example: 3 rows read, limit 3, largest Id 6, mark 7: the page is full and below the mark, so
  // the result is 7. With one row read, or a limit of 0, or a largest Id of 7, the result is 1.
  return !fullPage || largestId >= mark ? 1 : largestId + 1;
}
