// The work queue of the configuration database as the user store uses it:
// a new row of work for one of the server's objects, and the moves of
// users between servers (the users of this server with a pending move, and
// the removal of a user's move rows once it is done).
#include <cwchar>
#include <set>
#include <string>

#include "configdb/core/column_values.h"
#include "configdb/core/operation_log.h"
#include "configdb/core/query_core.h"
#include "configdb/users/user_sql.h"
#include "configdb/users/user_store.h"

namespace {

void AppendInt(ado::_CommandPtr& command, int value) {
  AppendParameter(command, ado::adInteger, 4, _variant_t(static_cast<INT>(value)));
}

}  // namespace

bool UserStore::AddWorkQueue(int userId, int workDefnId, int objectDefnId, int objectId, const wchar_t* data) {
  const char* name = "PMDatabaseSQLImp::AddWorkQueue";
  if (data == nullptr) return false;
  return RunOperation(name, kAddWorkQueue, false, [&](ado::_CommandPtr& command) {
    AppendInt(command, workDefnId);
    AppendInt(command, objectDefnId);
    AppendInt(command, objectId);
    AppendParameter(command, ado::adVarWChar, static_cast<LONG>(std::wcslen(data) + 1), _variant_t(data));
    AppendInt(command, userId);
    AppendInt(command, serverConfigId_);
    core_.executeStatement(name, command, nullptr);
    return true;
  });
}

bool UserStore::GetMigratingUsers(std::set<std::int32_t>& userIds) {
  const char* name = "PMDatabaseSQLImp::GetMigratingUsers";
  const bool agent = agentId_ > 0;
  const std::wstring sql = agent ? std::wstring(kMigratingUsers) + kMigratingUsersOfAgent : kMigratingUsers;
  return RunOperation(name, sql.c_str(), false, [&](ado::_CommandPtr& command) {
    AppendInt(command, serverConfigId_);
    if (agent) AppendInt(command, agentId_);
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, command);
    std::set<std::int32_t> found;
    for (; rows && !rows->GetEndOfFile(); rows->MoveNext()) {
      const ado::FieldPtr id = rows->GetFields()->GetItem(_variant_t(0));
      if (id->GetActualSize() > 0) found.insert(VariantInt(id->GetValue()));
    }
    closeRecordSet(rows);
    // The caller's set changes only once every row was read.
    userIds.swap(found);
    return true;
  });
}

bool UserStore::RemoveMigratedUser(std::int32_t userId) {
  const char* name = "PMDatabaseSQLImp::RemoveMigratedUser";
  return RunOperation(name, kRemoveMigratedUser, false, [&](ado::_CommandPtr& command) {
    AppendInt(command, userId);
    core_.executeStatement(name, command, nullptr);
    return true;
  });
}
