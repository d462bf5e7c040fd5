// What the server store reads beside the server's row: the connector
// configuration data of the service instance it serves, the mail account
// of a server in AppConfig, and the service-book application templates
// related to the server.
#include <mutex>
#include <string>

#include "configdb/core/column_values.h"
#include "configdb/core/query_core.h"
#include "configdb/servers/server_sql.h"
#include "configdb/servers/server_store.h"
#include "foundation/secure_wipe.h"

namespace {

constexpr int kConnectorDataRead = 20;

// Column `number` of the current row.
ado::FieldPtr Column(ado::_RecordsetPtr& rows, int number) {
  return rows->GetFields()->GetItem(_variant_t(static_cast<INT>(number)));
}

// The narrow text of a text column; NULL or empty gives the empty text.
std::string NarrowColumn(ado::_RecordsetPtr& rows, int number) {
  const ado::FieldPtr field = Column(rows, number);
  return field->GetActualSize() > 0 ? VariantNarrow(field->GetValue()) : std::string();
}

// NarrowColumn for a secret: the copies the read made are wiped before
// they are freed.
std::string WipedNarrowColumn(ado::_RecordsetPtr& rows, int number) {
  const ado::FieldPtr field = Column(rows, number);
  if (field->GetActualSize() <= 0) return std::string();
  _variant_t value = field->GetValue();
  return WipedVariantNarrow(value);
}

}  // namespace

bool ServerStore::LoadASConnectorConfigData(int serviceInstanceId, ChangeListener* listener) {
  static constexpr char kName[] = "PMDatabaseSQLImp::LoadASConnectorConfigData";
  bool read = false;
  const bool ran = RunOperation(kName, kSelectConnectorConfigData, false, [&](ado::_CommandPtr& command) {
    AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(serviceInstanceId)));
    ado::_RecordsetPtr rows;
    core_.executeQuery(kName, rows, command);
    if (!rows) _com_issue_error(E_POINTER);
    if (!rows->GetEndOfFile()) {
      const ado::FieldPtr field = Column(rows, 0);
      if (field->GetActualSize() > 0) {
        const zev::ZEVString data(VariantWide(field->GetValue()).c_str());
        std::unique_lock<std::shared_mutex> writer(serverLock_);
        server_.ConnectorConfigData = data;
        read = true;
      }
    }
    closeRecordSet(rows);
    return true;
  });
  if (read) TellListener(listener, kConnectorDataRead, kName);
  return ran;
}

bool ServerStore::GetAppConfigCredentials(const char* serviceName, std::string& mailUserName,
                                          std::string& mailPassword, std::string& mailServer, int* mailPort) {
  static constexpr char kName[] = "PMDatabaseSQLImp::GetAppConfigCredentials";
  // No name, or the empty one, is this server.
  std::string name = serviceName != nullptr ? serviceName : "";
  if (name.empty()) {
    std::shared_lock<std::shared_mutex> reader(serverLock_);
    name = server_.ServiceName;
  }
  return RunOperation(kName, kSelectAppConfigCredentials, false, [&](ado::_CommandPtr& command) {
    AppendParameter(command, ado::adVarChar, static_cast<LONG>(name.size() + 1), _variant_t(name.c_str()));
    // One try, as the account is asked for again when it is needed.
    ado::_RecordsetPtr rows = command->Execute(nullptr, nullptr, 0);
    if (!rows) _com_issue_error(E_POINTER);
    if (!rows->GetEndOfFile() && Column(rows, 0)->GetActualSize() > 0) {
      mailUserName = NarrowColumn(rows, 0);
      // The new password takes the caller's place, and the caller's
      // earlier one, swapped out, is wiped before it is freed.
      std::string password = WipedNarrowColumn(rows, 1);
      mailPassword.swap(password);
      SecureWipe(password.data(), password.size());
      mailServer = NarrowColumn(rows, 2);
      const ado::FieldPtr port = Column(rows, 3);
      if (mailPort != nullptr && port->GetActualSize() > 0) *mailPort = VariantInt(port->GetValue());
    }
    closeRecordSet(rows);
    return true;
  });
}

bool ServerStore::GetServiceBookAppTemplates(std::list<std::wstring>& templates, std::uint32_t propertyId) {
  static constexpr char kName[] = "PMDatabaseSQLImp::GetServiceBookAppTemplates";
  return RunOperation(kName, kSelectServiceBookAppTemplates, false, [&](ado::_CommandPtr& command) {
    AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(ServerConfigId())));
    AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(propertyId)));
    ado::_RecordsetPtr rows;
    core_.executeQuery(kName, rows, command);
    if (!rows) _com_issue_error(E_POINTER);
    bool appended = false;
    for (; !rows->GetEndOfFile(); rows->MoveNext()) {
      const ado::FieldPtr field = Column(rows, 0);
      if (field->GetActualSize() <= 0) continue;
      templates.push_back(VariantWide(field->GetValue()));
      appended = true;
    }
    closeRecordSet(rows);
    return appended;
  });
}
