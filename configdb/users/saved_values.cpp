// Two writes of UserConfig rows that leave the cache alone: several cached
// values of one user in one UPDATE (SaveCachedValues), and a user's row
// removed (RemovePager). Callers that want the cache to follow apply the
// values with SetCachedValue themselves.
#include <cstring>
#include <string>

#include "configdb/core/column_values.h"
#include "configdb/core/operation_log.h"
#include "configdb/core/query_core.h"
#include "configdb/users/user_store.h"
#include "device/pager.h"
#include "diagnostics/log.h"
#include "foundation/string_conversion.h"
#include "foundation/time_convert.h"
#include "platform/win32/codepage.h"

namespace {

// The value types a save writes.
constexpr int kInteger = 3;
constexpr int kBoolean = 11;
constexpr int kWideTextRead = 130;
constexpr int kNarrowText = 200;
constexpr int kWideText = 202;
constexpr int kBytes = 204;
constexpr int kTime = 205;

bool IsText(int type) { return type == kNarrowText || type == kWideText || type == kWideTextRead; }

bool IsWritable(int type) {
  return type == kInteger || type == kBoolean || IsText(type) || type == kBytes || type == kTime;
}

// What stands for the value in the statement: "?" when a parameter carries
// it, else the literal NULL or ''.
const wchar_t* Placeholder(const CachedValue& value) {
  if (value.type == kBytes) return value.length() != 0 ? L"?" : L"NULL";
  if (IsText(value.type) && value.text.GetLength() == 0) return value.emptyIsNull ? L"NULL" : L"''";
  return L"?";
}

void AppendValue(ado::_CommandPtr& command, const CachedValue& value) {
  if (std::wcscmp(Placeholder(value), L"?") != 0) return;
  switch (value.type) {
    case kInteger:
      AppendParameter(command, ado::adInteger, 4, _variant_t(static_cast<INT>(value.AsInt())));
      break;
    case kBoolean:
      AppendParameter(command, ado::adInteger, 4, _variant_t(static_cast<INT>(value.AsByte() != 0 ? 1 : 0)));
      break;
    case kNarrowText: {
      zev::ZEVString text = value.text;
      const char* narrow = text.GetNarrow();
      AppendParameter(command, ado::adVarChar, static_cast<LONG>(std::strlen(narrow) + 1), _variant_t(narrow));
      break;
    }
    case kWideText:
    case kWideTextRead:
      AppendParameter(command, ado::adVarWChar, value.text.GetLength() + 1, _variant_t(value.text.GetWide()));
      break;
    case kBytes:
      AppendParameter(command, ado::adVarBinary, static_cast<LONG>(value.length()),
                      BytesVariant(value.bytes(), value.length()));
      break;
    default: {  // kTime
      double date = 0;
      TimeToVariantDate(value.value, &date);
      AppendParameter(command, ado::adDBTimeStamp, 8, _variant_t(date));
      break;
    }
  }
}

}  // namespace

bool UserStore::SaveCachedValues(const CachedValueItemVector* items, int userId) {
  const char* name = "PMDatabaseSQLImp::SaveCachedValues";
  if (items == nullptr || items->empty()) return false;
  std::wstring sql = L"UPDATE UserConfig SET ";
  for (std::size_t i = 0; i < items->size(); ++i) {
    const CachedValue& value = (*items)[i].value;
    // A value of a type this save cannot write would shift every later
    // parameter, and a column name goes into the text: nothing is written
    // unless each names a column of the user-field table.
    if (!IsWritable(value.type) || PagerRecord::FindUserColumn(value.column.c_str()) == nullptr) {
      LogMessage(2, "[%s] refused: column \"%s\", type %d", name, value.column.c_str(), value.type);
      return false;
    }
    if (i != 0) sql += L", ";
    sql += L" " + ToWideString(value.column, CP_ACP) + L" = " + Placeholder(value);
  }
  sql += L" WHERE Id = ? AND ServerConfigId = ? ";
  const std::string narrowSql = ConvertToNarrowString(sql, CP_ACP);
  LogMessage(6, "[%s] %s; Id= %d", name, narrowSql.c_str(), userId);
  return RunOperation(name, sql.c_str(), false, [&](ado::_CommandPtr& command) {
    for (const CachedValueItem& item : *items) AppendValue(command, item.value);
    AppendParameter(command, ado::adInteger, 4, _variant_t(static_cast<INT>(userId)));
    AppendParameter(command, ado::adInteger, 4, _variant_t(static_cast<INT>(serverConfigId_)));
    _variant_t affected;
    core_.executeStatement(name, command, &affected);
    // A user whose row is gone (or of another server) has nothing saved.
    return ChangedRows(affected);
  });
}

bool UserStore::RemovePager(Pager* pager) {
  const char* name = "PMDatabaseSQLImp::RemovePager";
  if (pager == nullptr) return false;
  return RunOperation(name, L"DELETE FROM UserConfig WHERE Id = ?", false, [&](ado::_CommandPtr& command) {
    AppendParameter(command, ado::adInteger, 4, _variant_t(static_cast<INT>(pager->GetUserId())));
    core_.executeStatement(name, command, nullptr);
    return true;
  });
}
