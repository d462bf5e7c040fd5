// The column reader of the synchronisation queries: a column of the current
// row counts as absent when ADO gives it no actual size (NULL, or an empty
// text), and its field then keeps what it held.
//
//   if (auto id = PresentColumn(rows, 0)) item->Id = VariantInt(*id);
//
// Called inside a RunSyncQuery reader (configdb/sync/sync_statement.h), on
// the reader's thread; COM errors reach the operation's edge.
#pragma once

#include <optional>

#include "platform/ado/ado.h"
#include "platform/com/variant.h"

inline std::optional<_variant_t> PresentColumn(ado::_RecordsetPtr& rows, LONG column) {
  const ado::FieldPtr field = rows->GetFields()->GetItem(_variant_t(static_cast<INT>(column)));
  if (field->GetActualSize() <= 0) return std::nullopt;
  return field->GetValue();
}
