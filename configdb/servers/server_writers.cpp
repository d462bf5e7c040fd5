// The column writers of the server's ServerConfig row and the statement run
// with the server's name. Each is one statement on a pooled connection,
// through RunOperation; none changes a held value.
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>

#include "configdb/core/column_values.h"
#include "configdb/core/query_core.h"
#include "configdb/servers/server_sql.h"
#include "configdb/servers/server_store.h"
#include "foundation/string_conversion.h"
#include "platform/win32/codepage.h"

namespace {

// Runs the column writer's UPDATE of `column` on the row `serverConfigId`
// with the value `makeValue()` bound as `type` of declared size `size`.
// The value is made inside the operation, so that a failure to make it is
// the operation's failure.
template <typename MakeValue>
bool WriteServerColumn(QueryCore& core, const char* name, const char* column, int serverConfigId,
                       ado::DataTypeEnum type, LONG size, MakeValue makeValue) {
  const std::wstring sql = UpdateServerColumnSql(column);
  return RunOperation(name, sql.c_str(), false, [&](ado::_CommandPtr& command) {
    AppendParameter(command, type, size, makeValue());
    AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(serverConfigId)));
    core.executeStatement(name, command, nullptr);
    return true;
  });
}

}  // namespace

bool ServerStore::SetBinaryInDB(const char* column, const void* data, int size) {
  if (size < 0 || (data == nullptr && size > 0)) return false;
  return WriteServerColumn(core_, "PMDatabaseSQLImp::SetBinaryInDB", column, ServerConfigId(), ado::adVarBinary, size,
                           [&] { return BytesVariant(data, static_cast<std::uint32_t>(size)); });
}

bool ServerStore::SetLongInDB(const char* column, std::int32_t value) {
  return WriteServerColumn(core_, "PMDatabaseSQLImp::SetLongInDB", column, ServerConfigId(), ado::adInteger, 0,
                           [&] { return _variant_t(static_cast<INT>(value)); });
}

bool ServerStore::SetLongInDB(const char* column, bool value) {
  return SetLongInDB(column, static_cast<std::int32_t>(value ? 1 : 0));
}

bool ServerStore::SetStringInDB(const char* column, const char* value) {
  if (value == nullptr) return false;
  return WriteServerColumn(core_, "PMDatabaseSQLImp::SetStringInDB", column, ServerConfigId(), ado::adVarChar,
                           static_cast<LONG>(std::strlen(value) + 1), [&] { return _variant_t(value); });
}

bool ServerStore::SetWStringInDB(const char* column, const wchar_t* value) {
  if (value == nullptr) return false;
  return WriteServerColumn(core_, "PMDatabaseSQLImp::SetWStringInDB", column, ServerConfigId(), ado::adVarWChar,
                           static_cast<LONG>(std::wcslen(value) + 1), [&] { return _variant_t(value); });
}

bool ServerStore::RemoveFromDB(const char* firstValue, int firstSize, const char* statement, bool serviceNameTwice) {
  static constexpr char kName[] = "PMDatabaseSQLImp::RemoveFromDB";
  if (statement == nullptr) return false;
  const std::wstring sql = ToWideString(statement, CP_ACP);
  std::string serviceName;
  {
    std::shared_lock<std::shared_mutex> reader(serverLock_);
    serviceName = server_.ServiceName;
  }
  return RunOperation(kName, sql.c_str(), false, [&](ado::_CommandPtr& command) {
    if (firstValue != nullptr) AppendParameter(command, ado::adVarChar, firstSize, _variant_t(firstValue));
    const LONG nameSize = static_cast<LONG>(serviceName.size() + 1);
    AppendParameter(command, ado::adVarChar, nameSize, _variant_t(serviceName.c_str()));
    if (serviceNameTwice) AppendParameter(command, ado::adVarChar, nameSize, _variant_t(serviceName.c_str()));
    core_.executeStatement(kName, command, nullptr);
    return true;
  });
}
