// The server configuration row: ServerConfig joined with the site's
// GlobalSettings row, read into the server values by name (Open) or by Id.
#include <algorithm>
#include <mutex>

#include "configdb/core/column_values.h"
#include "configdb/core/operation_log.h"
#include "configdb/core/query_core.h"
#include "configdb/pm_database_types.h"
#include "configdb/servers/server_sql.h"
#include "configdb/servers/server_store.h"
#include "db/ado_error.h"
#include "diagnostics/log.h"
#include "foundation/string_conversion.h"
#include "platform/win32/codepage.h"

namespace {

// Event code for a failed row read outside the re-read. Both catch branches log it whenever the
// call is not ReloadServerConfig.
constexpr unsigned kEventServerRowFailed = 0xAFFF61A8u;  // message 25000
// Upper caps for the two pre-population values, applied by the row read and by
// GetPrePolulationConfig alike. A stored 45 days reads as 30 and 5000 messages as 3000, while
// values under the caps, negative ones included, pass unchanged.
constexpr int kMaxPrePopulationDays = 30;
constexpr int kMaxPrePopulationMessages = 3000;

}  // namespace

// The buffer is emptied first, so a null pointer or a zero size leaves it empty rather than
// holding the earlier bytes. After a write the position goes back to offset 0.
void ServerStore::AssignBytes(ByteBuffer& buffer, const void* data, std::uint32_t size) {
  buffer.SetSize(0);
  if (data != nullptr && size != 0) {
    buffer.Write(data, static_cast<int>(size));
    buffer.Seek(0, 0);
  }
}

// Whatever VariantBytes leaves in data and count decides the result: if it leaves them null or
// zero, the buffer ends up empty.
void ServerStore::AssignBytes(ByteBuffer& buffer, const VARIANT& value) {
  const std::uint8_t* data = nullptr;
  std::uint32_t count = 0;
  VariantBytes(value, &data, &count);
  AssignBytes(buffer, data, count);
}

// A serverId of 0 looks the row up by the held service name; any other value looks it up by id.
// That lookup binds the held serverConfigId_, and the argument itself only reaches the failure
// log.
bool ServerStore::LoadServerConfig(int serverId, ChangeListener* listener) {
  return ReadServerConfigRow("PMDatabaseSQLImp::LoadServerConfig", serverId == 0, serverId, listener);
}

// Always the by-id lookup of the held id with no listener, so it never raises the filter event.
bool ServerStore::ReloadServerConfig() {
  return ReadServerConfigRow("PMDatabaseSQLImp::ReloadServerConfig", false, ServerConfigId(), nullptr);
}

bool ServerStore::ReadServerConfigRow(const char* name, bool byName, int serverId, ChangeListener* listener) {
  // ReloadServerConfig is the interface's re-read: it logs as the object's
  // other operations do and never raises the filter event.
  const bool reload = std::string_view(name) == "PMDatabaseSQLImp::ReloadServerConfig";
  const wchar_t* sql = byName ? kServerConfigByName : kServerConfigById;
  const std::wstring wideName = ToWideString(name, CP_ACP);
  ado::_CommandPtr command;
  // The column index last reached. A non-COM failure logs it, so a throw inside has names the
  // column being read.
  int field = 0;
  bool result = false;
  // Set while the writer lock is held, but acted on only after every lock is released.
  bool filterChanged = false;
  // One writer of the server values at a time: a load and a setter store
  // in the order they reach the database.
  std::unique_lock<std::mutex> settings(settingsLock_);
  try {
    ConnectionHolder holder;
    // These early returns give false without touching the held values; the guard releases
    // settingsLock_.
    if (holder.get() == nullptr) return false;
    if (!PrepareCommand(name, holder, sql, command)) return false;
    if (byName) {
      std::wstring serviceName;
      {
        // The service name is copied under the shared lock because another thread may be rewriting
        // server_ under the exclusive lock.
        std::shared_lock<std::shared_mutex> reader(serverLock_);
        serviceName = ToWideString(server_.ServiceName, CP_ACP);
      }
      // The parameter size counts one extra character for the terminator.
      AppendParameter(command, ado::adVarWChar, static_cast<LONG>(serviceName.size() + 1),
                      _variant_t(serviceName.c_str()));
    } else {
      AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(serverConfigId_)));
    }
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, command);
    // A null recordset is raised as a COM error, so it takes the logging path below and the call
    // returns false.
    if (!rows) _com_issue_error(E_POINTER);
    // No matching row leaves result false and every held value as it was.
    if (!rows->GetEndOfFile()) {
      const ado::FieldsPtr fields = rows->GetFields();
      // The exclusive lock covers the whole copy, so readers holding the shared lock never see a
      // row half applied. One example is a byte buffer emptied by AssignBytes before its new bytes
      // are written.
      std::unique_lock<std::shared_mutex> writer(serverLock_);
      ServerConfigValues& s = server_;
      // Reads column `number` when its field holds a value.
      _variant_t value;
      ado::FieldPtr current;
      // field is updated before the column is fetched, so a throw in GetItem or GetValue is
      // reported with that column's index. A NULL or empty column gives false and leaves value
      // unchanged.
      auto has = [&](int number) {
        field = number;
        current = fields->GetItem(_variant_t(static_cast<INT>(number)));
        if (current->GetActualSize() <= 0) return false;
        value = current->GetValue();
        return true;
      };
      // has(0) runs on both paths, but the id is applied only for the by-name lookup; by id the
      // held id is already the row's.
      if (has(0) && byName) {
        const int id = VariantInt(value);
        // Another server's row (an object opened again on another server):
        // the values held are the earlier server's, and the columns this
        // row leaves NULL must not keep them. The name looked up and the
        // service instance's connector data are not the row's.
        if (id != serverConfigId_) {
          // Default-constructed values, so every column this row leaves NULL reads as its default.
          ServerConfigValues fresh;
          fresh.ServiceName = s.ServiceName;
          fresh.ConnectorConfigData = s.ConnectorConfigData;
          s = fresh;
        }
        serverConfigId_ = id;
      }
      if (has(1)) s.ServiceName = VariantNarrow(value);
      if (has(2)) s.ServerDN = VariantNarrow(value);
      if (has(3)) s.MachineName = VariantNarrow(value);
      if (has(4)) s.MailServerName = VariantNarrow(value);
      if (has(5)) s.LinkStatus = VariantInt(value);
      if (has(6)) s.SRPHostName = VariantNarrow(value);
      if (has(7)) s.SRPID = VariantNarrow(value);
      // The key is taken only from a binary column type; any other type leaves the held key as it
      // is.
      if (has(8)) {
        const ado::DataTypeEnum type = current->GetType();
        if (type == ado::adBinary || type == ado::adVarBinary || type == ado::adLongVarBinary) {
          AssignBytes(s.SRPKey, value);
        }
      }
      if (has(9)) s.ExternalServicesPort = VariantInt(value);
      if (has(10)) s.AdminAcctName = VariantNarrow(value);
      if (has(11)) s.ExternalServices = VariantInt(value);
      field = 12;  // the repeated ExternalServicesPort: not used
      if (has(13)) {
        const zev::ZEVString filter(VariantWide(value).c_str());
        // Only a real change is stored and flagged, so re-reading an unchanged filter raises no
        // event.
        if (filter.Compare(s.GlobalFilter) != 0) {
          s.GlobalFilter = filter;
          filterChanged = true;
        }
      }
      if (has(14)) s.RPCEndPoint = VariantNarrow(value);
      // These columns are emptied before they are read, so a NULL clears them. In the other
      // columns a NULL keeps the held value.
      s.HRT.clear();
      if (has(15)) s.HRT = VariantNarrow(value);
      if (has(16)) {
        s.DisclaimerText = VariantNarrow(value);
        s.DisclaimerTextW = VariantWide(value);
      } else {
        s.DisclaimerText.clear();
        s.DisclaimerTextW.clear();
      }
      s.AutoBCCName.clear();
      if (has(17)) s.AutoBCCName = VariantNarrow(value);
      s.AutoBCCAddr.clear();
      if (has(18)) s.AutoBCCAddr = VariantNarrow(value);
      if (has(19)) s.VEXVersion = VariantNarrow(value);
      if (has(20)) s.EnableSMIME = VariantInt(value);
      if (has(21)) AssignBytes(s.PeerToPeerKeyData, value);
      if (has(22)) s.OTAFMSupport = VariantInt(value);
      if (has(23)) s.OTAFMEnable = VariantInt(value);
      if (has(24)) AssignBytes(s.ServerLTKeyPair, value);
      if (has(25)) s.SendHeadersOnly = VariantInt(value);
      // A NULL column gives 0. std::min caps only from above, so -5 stays -5 while 45 becomes 30.
      int days = 0;
      if (has(26)) days = VariantInt(value);
      s.PrePopulationDays = std::min(days, kMaxPrePopulationDays);
      int messages = 0;
      if (has(27)) messages = VariantInt(value);
      s.PrePopulationMessage = std::min(messages, kMaxPrePopulationMessages);
      if (has(28)) s.MigrationComplete = VariantInt(value) != 0;
      if (has(29)) s.InternalQIPPPort = VariantInt(value);
      if (has(30)) s.PolicyResendTimeout = VariantInt(value);
      // Only the low 8 bits are kept: a stored 259 becomes 3.
      if (has(31)) s.EnabledEncryptionAlgs = static_cast<std::uint8_t>(VariantInt(value) & 0xFF);
      if (has(32)) s.OTAFMHardDeleteEnabled = VariantInt(value) != 0;
      if (has(33)) s.MessageStateDbSize = VariantInt(value);
      if (has(34)) s.MaxAttachUploadSize = VariantInt(value);
      if (has(35)) s.MaxAttachTotalUploadSize = VariantInt(value);
      if (has(36)) {
        s.DisclaimerTextPrepended = VariantNarrow(value);
        s.DisclaimerTextPrependedW = VariantWide(value);
      } else {
        s.DisclaimerTextPrepended.clear();
        s.DisclaimerTextPrependedW.clear();
      }
      if (has(37)) {
        const int rule = VariantInt(value);
        // The low byte and the next byte: a stored 258 gives low 2 and high 1, and a NULL sets
        // both to 0.
        s.DisclaimerTextRuleLow = rule & 0xFF;
        s.DisclaimerTextRuleHigh = (rule >> 8) & 0xFF;
      } else {
        s.DisclaimerTextRuleLow = 0;
        s.DisclaimerTextRuleHigh = 0;
      }
      if (has(38)) s.MaxAttachDownloadSize = VariantInt(value);
      if (has(39)) AssignBytes(s.GlobalFilterBin, value);
      if (has(40)) s.RichContentEnabled = VariantInt(value) != 0;
      if (has(41)) s.RichContentInlineEnabled = VariantInt(value) != 0;
      if (has(42)) s.RemoteSearchEnabled = VariantInt(value) != 0;
      if (has(43)) s.FreeBusyEnabled = VariantInt(value) != 0;
      if (has(44)) s.RemoteSearchMaxNumOfResults = VariantInt(value);
      // True only when a row was found and all columns were read without a throw.
      result = true;
    }
    closeRecordSet(rows);
  } catch (const _com_error& error) {
    // The re-read logs through the common operation log; the loads log the row failure event
    // together with the command.
    if (reload) {
      LogOperationComError(name, error, sql);
    } else {
      wLogRecordsetComError(2, kEventServerRowFailed, error, wideName.c_str(), sql, command);
    }
    result = false;
  } catch (...) {
    if (reload) {
      wLogDBError(2, kEventUnexpectedException, 0, wideName.c_str(), nullptr);
    } else {
      wLogDBError(2, kEventServerRowFailed, 0, wideName.c_str(), sql);
      LogMessage(2, "Failed server Id: %d, at the field #%d", serverId, field);
    }
    result = false;
  }
  // Released before the listener is told. A listener that calls back into a method taking
  // settingsLock_, such as GetPrePolulationConfig, then does not block on the mutex this thread
  // still holds.
  settings.unlock();
  // The listener hears of a new global filter after the load, with no lock
  // held; the re-read of the interface never tells it.
  if (filterChanged && !reload) TellListener(listener, 8, name);
  return result;
}

// A null output pointer returns false before anything runs. The three values start from the held
// ones, and the row's non-NULL columns replace them under the same caps as the row read.
bool ServerStore::GetPrePolulationConfig(int* days, int* messages, bool* sendHeadersOnly) {
  const char* name = "PMDatabaseSQLImp::GetPrePolulationConfig";
  if (days == nullptr || messages == nullptr || sendHeadersOnly == nullptr) return false;
  // One writer of the server values at a time, as the row's loaders.
  std::unique_lock<std::mutex> settings(settingsLock_);
  const int serverId = ServerConfigId();
  return RunOperation(name, kSelectPrePopulation, false, [&](ado::_CommandPtr& command) {
    AppendParameter(command, ado::adInteger, 4, _variant_t(static_cast<INT>(serverId)));
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, command);
    std::int32_t headers = 0;
    std::int32_t newDays = 0;
    std::int32_t newMessages = 0;
    {
      // Held values come first, so a NULL column or a missing row leaves each output at what the
      // store already holds.
      std::shared_lock<std::shared_mutex> reader(serverLock_);
      headers = server_.SendHeadersOnly;
      newDays = server_.PrePopulationDays;
      newMessages = server_.PrePopulationMessage;
    }
    if (rows && !rows->GetEndOfFile()) {
      const ado::FieldsPtr fields = rows->GetFields();
      // A NULL column leaves *out as it was; otherwise the value is capped at most, and INT32_MAX
      // leaves the header flag uncapped.
      const auto read = [&](int column, std::int32_t* out, int most) {
        const ado::FieldPtr field = fields->GetItem(_variant_t(static_cast<INT>(column)));
        if (field->GetActualSize() > 0) *out = std::min(VariantInt(field->GetValue()), most);
      };
      read(0, &headers, INT32_MAX);
      read(1, &newDays, kMaxPrePopulationDays);
      read(2, &newMessages, kMaxPrePopulationMessages);
      // The exclusive lock is taken only for the three stores, after the reads.
      std::unique_lock<std::shared_mutex> writer(serverLock_);
      server_.SendHeadersOnly = headers;
      server_.PrePopulationDays = newDays;
      server_.PrePopulationMessage = newMessages;
    }
    closeRecordSet(rows);
    // Without the row the held values stand, and the caller, told true,
    // is given them as well.
    *days = newDays;
    *messages = newMessages;
    *sendHeadersOnly = headers != 0;
    return true;
  });
}
