// Small questions about the server's users, each answered by one statement
// without the cached records (a user's company, the PINs of a list of
// mailboxes, the number of users, whether a user goes through a relay, a
// user's key-generation data, the agent of each mailbox), and the two that
// bring a cached record in step afterwards: a user's servers and its
// reference-id generator.
#include <cstring>
#include <string>
#include <vector>

#include "configdb/core/column_values.h"
#include "configdb/core/operation_log.h"
#include "configdb/core/query_core.h"
#include "configdb/users/column_setters.h"
#include "configdb/users/user_config_data.h"
#include "configdb/users/user_sql.h"
#include "configdb/users/user_store.h"
#include "device/pager.h"
#include "foundation/device_pin.h"
#include "platform/win32/wiped_text.h"

namespace {

void AppendInt(ado::_CommandPtr& command, int value) {
  AppendParameter(command, ado::adInteger, 4, _variant_t(static_cast<INT>(value)));
}

void AppendWide(ado::_CommandPtr& command, const wchar_t* text) {
  AppendParameter(command, ado::adVarWChar, static_cast<LONG>(std::wcslen(text) + 1), _variant_t(text));
}

// The field of the current row, or null when it holds no value.
ado::FieldPtr Filled(const ado::FieldsPtr& fields, int column) {
  ado::FieldPtr field = fields->GetItem(_variant_t(static_cast<INT>(column)));
  return field->GetActualSize() > 0 ? field : ado::FieldPtr();
}

}  // namespace

bool UserStore::GetUserCompanyName(zev::ZEVString userName, zev::ZEVString* companyName) {
  const char* name = "PMDatabaseSQLImp::GetUserCompanyName";
  // A name with no text names no user: no row has a NULL name equal to it.
  if (companyName == nullptr || userName.GetWide() == nullptr) return false;
  return RunOperation(name, kUserCompanyName, false, [&](ado::_CommandPtr& command) {
    AppendInt(command, serverConfigId_);
    AppendWide(command, userName.GetWide());
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, command);
    bool found = false;
    if (rows && !rows->GetEndOfFile()) {
      if (const ado::FieldPtr company = Filled(rows->GetFields(), 0)) {
        *companyName = VariantWide(company->GetValue()).c_str();
        found = true;
      }
    }
    closeRecordSet(rows);
    return found;
  });
}

bool UserStore::GetUserPIN(std::map<std::wstring, zev::ZEVString*>& pins) {
  const char* name = "PMDatabaseSQLImp::GetUserPIN";
  // The keys go in parts, each one statement: a server takes only so many
  // parameters in one.
  auto next = pins.begin();
  while (next != pins.end()) {
    std::vector<const std::wstring*> keys;
    for (; next != pins.end() && keys.size() < kUserPinChunk; ++next) keys.push_back(&next->first);
    const std::wstring sql = UserPinSql(keys.size());
    const bool ran = RunOperation(name, sql.c_str(), false, [&](ado::_CommandPtr& command) {
      for (const std::wstring* key : keys) AppendWide(command, key->c_str());
      ado::_RecordsetPtr rows;
      core_.executeQuery(name, rows, command);
      for (; rows && !rows->GetEndOfFile(); rows->MoveNext()) {
        const ado::FieldsPtr fields = rows->GetFields();
        const ado::FieldPtr pin = Filled(fields, 0);
        if (!pin) continue;
        // The database matches the MailboxDN without regard to case; only
        // the entry of exactly this text takes the PIN.
        const auto entry = pins.find(VariantWide(fields->GetItem(_variant_t(1))->GetValue()));
        if (entry != pins.end() && entry->second != nullptr) {
          *entry->second = VariantWide(pin->GetValue()).c_str();
        }
      }
      closeRecordSet(rows);
      return true;
    });
    if (!ran) return false;
  }
  return true;
}

bool UserStore::GetUserCount(int* count) {
  const char* name = "PMDatabaseSQLImp::GetUserCount";
  if (count == nullptr) return false;
  const std::wstring sql = agentId_ != 0 ? std::wstring(kUserCount) + kUserCountOfAgent : std::wstring(kUserCount);
  return RunOperation(name, sql.c_str(), false, [&](ado::_CommandPtr& command) {
    AppendInt(command, serverConfigId_);
    AppendInt(command, serverConfigId_);
    if (agentId_ != 0) AppendInt(command, agentId_);
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, command);
    for (; rows && !rows->GetEndOfFile(); rows->MoveNext()) {
      if (const ado::FieldPtr value = Filled(rows->GetFields(), 0)) *count = VariantInt(value->GetValue());
    }
    closeRecordSet(rows);
    return true;
  });
}

bool UserStore::IsUserOnSameRelay(int userId, const char* relayHost) {
  const char* name = "PMDatabaseSQLImp::IsUserOnSameRelay";
  if (relayHost == nullptr) return false;
  return RunOperation(name, kUserOnRelay, false, [&](ado::_CommandPtr& command) {
    AppendInt(command, userId);
    AppendParameter(command, ado::adChar, static_cast<LONG>(std::strlen(relayHost)), _variant_t(relayHost));
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, command);
    const bool found = rows && !rows->GetEndOfFile();
    closeRecordSet(rows);
    return found;
  });
}

bool UserStore::GetUserConfigData(PMDBInterface::UserConfigData* data) {
  const char* name = "PMDatabaseSQLImp::GetUserConfigData";
  if (data == nullptr || data->Id == 0) return false;
  return RunOperation(name, kUserConfigData, false, [&](ado::_CommandPtr& command) {
    AppendInt(command, data->Id);
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, command);
    for (; rows && !rows->GetEndOfFile(); rows->MoveNext()) {
      const ado::FieldsPtr fields = rows->GetFields();
      if (const ado::FieldPtr f = Filled(fields, 0)) data->Id = VariantInt(f->GetValue());
      if (const ado::FieldPtr f = Filled(fields, 1)) data->DisplayName = VariantWide(f->GetValue());
      if (const ado::FieldPtr f = Filled(fields, 2)) data->PIN = ParsePIN(VariantNarrow(f->GetValue()).c_str(), nullptr);
      if (const ado::FieldPtr f = Filled(fields, 3)) data->DeviceType = VariantInt(f->GetValue());
      if (const ado::FieldPtr f = Filled(fields, 4)) data->MailboxDN = VariantNarrow(f->GetValue());
      if (const ado::FieldPtr f = Filled(fields, 5)) {
        _variant_t value = f->GetValue();
        std::string password = WipedVariantNarrow(value);
        data->KeyGenPassword.swap(password);
        win32_internal::WipeWhole(password);
      }
      if (const ado::FieldPtr f = Filled(fields, 6)) data->KeyGenExpiryTime = VariantTime(f->GetValue());
      if (const ado::FieldPtr f = Filled(fields, 7)) data->KeyGenMaxAttempts = VariantInt(f->GetValue());
      if (const ado::FieldPtr f = Filled(fields, 8)) data->KeyGenNumAttempts = VariantInt(f->GetValue());
    }
    closeRecordSet(rows);
    return true;
  });
}

bool UserStore::GetUserToServerStatus(Pager* pager, int* serverConfigId, int* pendingServerConfigId) {
  const char* name = "PMDatabaseSQLImp::GetUserToServerStatus";
  if (pager == nullptr || serverConfigId == nullptr || pendingServerConfigId == nullptr) return false;
  // The row read and the cache change are one step against the writers.
  ScopedLock writer(&writerLock_);
  // Only a column that holds a value is handed out and cached: the
  // caller's variable of a NULL one is no server of the user's.
  bool serverRead = false;
  bool pendingRead = false;
  const bool found = RunOperation(name, kUserServerStatus, false, [&](ado::_CommandPtr& command) {
    AppendInt(command, pager->GetUserId());
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, command);
    const bool exists = rows && !rows->GetEndOfFile();
    if (exists) {
      const ado::FieldsPtr fields = rows->GetFields();
      if (const ado::FieldPtr f = Filled(fields, 0)) {
        *serverConfigId = VariantInt(f->GetValue());
        serverRead = true;
      }
      if (const ado::FieldPtr f = Filled(fields, 1)) {
        *pendingServerConfigId = VariantInt(f->GetValue());
        pendingRead = true;
      }
    }
    closeRecordSet(rows);
    return exists;
  });
  if (!found) return false;
  // The connection is back in the pool: the user lock may be waited for.
  ScopedLock users(&userLock_);
  if (PagerRecord* record = FindRecord(pager)) {
    if (serverRead) record->SetServerConfigId(*serverConfigId);
    if (pendingRead) record->SetPendingServerConfigId(*pendingServerConfigId);
  }
  return true;
}

bool UserStore::GetAgentIDMap(std::map<std::string, std::int32_t>& agents) {
  const char* name = "PMDatabaseSQLImp::GetAgentIDMap";
  agents.clear();
  return RunOperation(name, kAgentIdMap, false, [&](ado::_CommandPtr& command) {
    AppendInt(command, serverConfigId_);
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, command);
    for (; rows && !rows->GetEndOfFile(); rows->MoveNext()) {
      const ado::FieldsPtr fields = rows->GetFields();
      const ado::FieldPtr mailbox = Filled(fields, 0);
      const ado::FieldPtr agent = Filled(fields, 1);
      agents[mailbox ? VariantNarrow(mailbox->GetValue()) : std::string()] = agent ? VariantInt(agent->GetValue()) : -1;
    }
    closeRecordSet(rows);
    return true;
  });
}

bool UserStore::SetRefIDGenerator(Pager* pager, std::int32_t value) {
  return SetColumn(column_setters::kRefIdGenerator, pager, SetterArgument::Number(value));
}
