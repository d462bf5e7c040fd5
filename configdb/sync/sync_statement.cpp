/*
 * Builds the typed input parameters of the sync statements and runs one statement with them. Each
 * maker packs an ADO type code, a size and a variant. BindSyncParameters appends them to the
 * command in the order given. RunSyncStatement binds them inside RunOperation's callback, just
 * before executing, so any failure turns into RunOperation's failure value, false.
 */
#include "configdb/sync/sync_statement.h"

#include <cwchar>

#include "configdb/core/operation_log.h"
#include "foundation/time_convert.h"

SyncParameter IntParameter(std::int32_t value) { return {ado::adInteger, 0, _variant_t(static_cast<INT>(value))}; }

// A null text binds a VT_NULL variant of size 0, so the column gets SQL NULL and not an empty
// string. Otherwise the size counts wchar_t units: L"abc" gives 3.
SyncParameter TextParameter(const wchar_t* text) {
  if (text == nullptr) {
    _variant_t null;
    null.vt = VT_NULL;
    return {ado::adBSTR, 0, null};
  }
  return {ado::adBSTR, static_cast<LONG>(std::wcslen(text)), _variant_t(text)};
}

SyncParameter DateParameter(double date) { return {ado::adDBTimeStamp, 0, _variant_t(date, VT_DATE)}; }

// Converts the seconds to an OLE date, then binds it exactly as DateParameter does.
SyncParameter TimeParameter(std::int64_t time) {
  double date = 0;
  TimeToVariantDate(time, &date);
  return DateParameter(date);
}

void BindSyncParameters(ado::_CommandPtr& command, const std::vector<SyncParameter>& parameters) {
  for (const SyncParameter& parameter : parameters) {
    AppendParameter(command, parameter.type, parameter.size, parameter.value);
  }
}

bool RunSyncStatement(QueryCore& core, const char* name, const wchar_t* sql,
                      const std::vector<SyncParameter>& parameters) {
  return RunOperation(name, sql, false, [&](ado::_CommandPtr& command) {
    BindSyncParameters(command, parameters);
    return core.executeStatement(name, command, nullptr);
  });
}
