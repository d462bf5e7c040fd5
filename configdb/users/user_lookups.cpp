// Small look-ups of user and policy ids: a user by SMTP address or by
// MailboxDN, the default IT policy, a user's agent and server.
#include <cstring>

#include "configdb/core/column_values.h"
#include "configdb/core/operation_log.h"
#include "configdb/core/query_core.h"
#include "configdb/users/user_sql.h"
#include "configdb/users/user_store.h"
#include "db/ado_error.h"
#include "db/vexdb_command.h"

namespace {

// The first field of the current row when it holds a value, else 0.
int FirstId(const ado::_RecordsetPtr& rows) {
  // A null recordset, no row and a NULL first column all give 0, so a caller cannot tell these
  // three apart from one another.
  if (!rows || rows->GetEndOfFile()) return 0;
  const ado::FieldPtr field = rows->GetFields()->GetItem(_variant_t(0));
  return field->GetActualSize() > 0 ? VariantInt(field->GetValue()) : 0;
}

}  // namespace

// Gives true and writes *userId only when the query yields a row. A null argument, a failed run,
// no row and any exception all give false and leave *userId untouched. A _com_error is logged with
// the statement text, and any other exception is logged as an unexpected one.
bool UserStore::GetUserIdByEmail(const wchar_t* smtpAddress, int* userId) {
  const char* name = "PMDatabaseSQLImp::GetUserIdByEmail";
  if (smtpAddress == nullptr || userId == nullptr) return false;
  try {
    ado::_CommandPtr command;
    ado::_RecordsetPtr rows;
    // The address is a parameter, never part of the text.
    if (!VEXDB_RunParameterizedQuery(name, command, rows, kUserIdByEmail, ado::adVarWChar, smtpAddress, 0)) {
      return false;
    }
    // The recordset is closed on the no-row path too, before the early return, so it is not left
    // open.
    if (!rows || rows->GetEndOfFile()) {
      closeRecordSet(rows);
      return false;
    }
    *userId = VariantInt(rows->GetFields()->GetItem(_variant_t(0))->GetValue());
    closeRecordSet(rows);
    return true;
  } catch (const _com_error& error) {
    LogOperationComError(name, error, kUserIdByEmail);
  } catch (...) {
    wLogDBError(2, kEventUnexpectedException, 0, L"PMDatabaseSQLImp::GetUserIdByEmail", nullptr);
  }
  return false;
}

// Runs `sql` with at most one text parameter and yields the first column of the first row through
// FirstId. `failed` is the value RunOperation hands back when the run fails, and each caller picks
// its own.
int UserStore::SelectId(const char* name, const wchar_t* sql, const char* text, int failed) {
  return RunOperation(name, sql, failed, [&](ado::_CommandPtr& command) {
    if (text != nullptr) {
      // The size counts the terminating byte: "/o=Org/cn=a" has 11 characters and goes with size
      // 12.
      AppendParameter(command, ado::adVarChar, static_cast<LONG>(std::strlen(text) + 1), _variant_t(text));
    }
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, command);
    const int id = FirstId(rows);
    closeRecordSet(rows);
    return id;
  });
}

int UserStore::CheckUserExists(const char* mailboxDN) {
  // No MailboxDN matches no row; a "?" left unbound would only fail.
  if (mailboxDN == nullptr) return 0;
  // Giving -1 on failure keeps a failed look-up apart from the 0 that FirstId gives for no user.
  return SelectId("PMDatabaseSQLImp::CheckUserExists", kUserIdByMailboxDN, mailboxDN, -1);
}

int UserStore::_GetDefaultPolicyId() {
  // A failed run and a missing default policy both give 0 here.
  return SelectId("PMDatabaseSQLImp::_GetDefaultPolicyId", kDefaultPolicy, nullptr, 0);
}

bool UserStore::GetAgentIdforUserId(int userId, int* agentId, int* serverConfigId, bool* found) {
  const char* name = "PMDatabaseSQLImp::GetAgentIdforUserId";
  // Cleared first, so found is false on every path that finds no usable row, a failed run
  // included.
  if (found != nullptr) *found = false;
  return RunOperation(name, kAgentOfUser, false, [&](ado::_CommandPtr& command) {
    AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(userId)));
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, command);
    if (!rows) return false;
    if (!rows->GetEndOfFile()) {
      const ado::FieldsPtr fields = rows->GetFields();
      const ado::FieldPtr agent = fields->GetItem(_variant_t(0));
      // A NULL agent leaves every output alone and found false, while agent 0 counts as found. A
      // NULL server column leaves *serverConfigId alone even when the agent is written.
      if (agent->GetActualSize() > 0) {
        if (agentId != nullptr) *agentId = VariantInt(agent->GetValue());
        const ado::FieldPtr server = fields->GetItem(_variant_t(1));
        if (serverConfigId != nullptr && server->GetActualSize() > 0) *serverConfigId = VariantInt(server->GetValue());
        if (found != nullptr) *found = true;
      }
    }
    closeRecordSet(rows);
    return true;
  });
}
