// Readers of one column of a synchronisation query's current row, by
// position, for the sync store's operations. A column is present when its
// field reports an actual size above 0: NULL and the empty text are absent,
// an integer 0 is present. A reader stores only a present value and says
// whether it did, so an absent column leaves the caller's value as it was.
//
//   std::int32_t folderId = 0;
//   if (ReadIntColumn(rows, 1, &folderId)) ...
//   if (auto id = PresentColumn(rows, 0)) item->Id = VariantInt(*id);
//
// COM errors (no current row, a value that does not convert) reach the
// caller, whose operation edge logs them. Any thread; the recordset belongs
// to the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "configdb/core/column_values.h"
#include "platform/ado/ado.h"
#include "platform/com/variant.h"

// The field at `column` of the current row.
inline ado::FieldPtr SyncColumn(ado::_RecordsetPtr& rows, int column) {
  return rows->GetFields()->GetItem(_variant_t(static_cast<INT>(column)));
}

inline bool IsColumnPresent(ado::_RecordsetPtr& rows, int column) {
  return SyncColumn(rows, column)->GetActualSize() > 0;
}

// The value at `column`, or none when it is absent.
inline std::optional<_variant_t> PresentColumn(ado::_RecordsetPtr& rows, int column) {
  const ado::FieldPtr field = SyncColumn(rows, column);
  if (field->GetActualSize() <= 0) return std::nullopt;
  return field->GetValue();
}

inline bool ReadIntColumn(ado::_RecordsetPtr& rows, int column, std::int32_t* out) {
  const ado::FieldPtr field = SyncColumn(rows, column);
  if (field->GetActualSize() <= 0) return false;
  *out = VariantInt(field->GetValue());
  return true;
}

inline bool ReadTextColumn(ado::_RecordsetPtr& rows, int column, std::wstring* out) {
  const ado::FieldPtr field = SyncColumn(rows, column);
  if (field->GetActualSize() <= 0) return false;
  *out = VariantWide(field->GetValue());
  return true;
}

// A date column as seconds since 1970 (UTC).
inline bool ReadTimeColumn(ado::_RecordsetPtr& rows, int column, std::int64_t* out) {
  const ado::FieldPtr field = SyncColumn(rows, column);
  if (field->GetActualSize() <= 0) return false;
  *out = VariantTime(field->GetValue());
  return true;
}
