// The server's capabilities: one text per service (ServerCapabilities rows
// of the server), kept under a numeric service id; the service-type map ties
// each service-type name, in any case, to its id and only grows.
#include <strings.h>

#include <mutex>
#include <vector>

#include "configdb/core/column_values.h"
#include "configdb/core/operation_log.h"
#include "configdb/core/query_core.h"
#include "configdb/servers/server_sql.h"
#include "configdb/servers/server_store.h"
#include "diagnostics/log.h"
#include "diagnostics/message_table.h"
#include "foundation/string_conversion.h"
#include "platform/win32/codepage.h"

namespace {

// Logged at level 2 when the procedure refuses a set; its text is resource 20677, formatted with
// the service id.
constexpr unsigned kEventCapabilityRefused = 0xAFFF50C5u;  // message 20677

}  // namespace

// Orders names ignoring case, so a row "sync" and a known "SYNC" share one key and one id.
bool ServerStore::ServiceTypeLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// capabilitiesLock_ keeps loads and sets apart. The database is read before serverLock_ is taken,
// and capabilities_ is only swapped at the end. A load that throws part way therefore leaves the
// old map, and any types already added, as they were.
bool ServerStore::LoadServerCapabilities() {
  const char* name = "PMDatabaseSQLImp::LoadServerCapabilities";
  std::lock_guard<std::mutex> load(capabilitiesLock_);
  return RunOperation(name, kSelectServerCapabilities, false, [&](ado::_CommandPtr& command) {
    AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(serverConfigId_)));
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, command);
    if (!rows) _com_issue_error(E_POINTER);
    // Every row is read first; the maps change only once all were read.
    std::vector<CapabilityEntry> read;
    for (; !rows->GetEndOfFile(); rows->MoveNext()) {
      const ado::FieldsPtr fields = rows->GetFields();
      CapabilityEntry entry;
      const ado::FieldPtr type = fields->GetItem(_variant_t(0));
      // A NULL or empty column has size 0 and is left empty, so a NULL text is held as an empty
      // string.
      if (type->GetActualSize() > 0) entry.serviceType = VariantNarrow(type->GetValue());
      const ado::FieldPtr text = fields->GetItem(_variant_t(1));
      if (text->GetActualSize() > 0) entry.capabilities = VariantWide(text->GetValue());
      read.push_back(std::move(entry));
    }
    closeRecordSet(rows);
    // The service types only grow: a new type is added to the map as it is,
    // never the map replaced. Of two rows under one id the first stays.
    std::unique_lock<std::shared_mutex> writer(serverLock_);
    std::map<int, CapabilityEntry> capabilities;
    for (CapabilityEntry& entry : read) {
      const auto known = serviceTypes_.find(entry.serviceType);
      if (known != serviceTypes_.end()) {
        entry.id = known->second;
      } else {
        // An unknown type takes the next id. For example, with lastServiceId_ at 6, two new types
        // get 7 and 8, in the order their rows came.
        entry.id = ++lastServiceId_;
        serviceTypes_.emplace(entry.serviceType, entry.id);
      }
      capabilities.emplace(entry.id, std::move(entry));
    }
    // The whole map is replaced, so a service held before but missing from this read is dropped.
    capabilities_.swap(capabilities);
    return true;
  });
}

bool ServerStore::SetServerCapabilities(int serviceId, const wchar_t* capabilities) {
  const char* name = "PMDatabaseSQLImp::SetServerCapabilities";
  // A null text is treated as empty.
  const std::wstring text = capabilities != nullptr ? capabilities : L"";
  std::lock_guard<std::mutex> set(capabilitiesLock_);
  std::string serviceType;
  {
    std::shared_lock<std::shared_mutex> reader(serverLock_);
    for (const auto& [type, id] : serviceTypes_) {
      if (id == serviceId) {
        serviceType = type;
        break;
      }
    }
  }
  // A service this object has not met names itself in its text:
  // service="<type>". It joins the service types once the procedure has
  // stored it.
  const bool newType = serviceType.empty();
  if (newType) {
    // The +9 skips the nine characters of service=". For example, <caps service="Fresh"/> gives
    // "Fresh". A missing mark or closing quote returns false before anything is sent.
    const std::size_t mark = text.find(L"service=\"");
    const std::size_t start = mark == std::wstring::npos ? mark : mark + 9;
    const std::size_t end = start == std::wstring::npos ? start : text.find(L'"', start);
    if (end == std::wstring::npos) return false;
    serviceType = ToNarrowString(text.substr(start, end - start), CP_ACP);
  }
  return RunOperation(name, kServerCapabilitiesSet, false, [&](ado::_CommandPtr& command) {
    command->PutCommandType(ado::adCmdStoredProc);
    const std::wstring wideType = ToWideString(serviceType, CP_ACP);
    AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(serverConfigId_)));
    // Both lengths count the terminating NUL.
    AppendParameter(command, ado::adVarWChar, static_cast<LONG>(wideType.size() + 1), _variant_t(wideType.c_str()));
    AppendParameter(command, ado::adVarWChar, static_cast<LONG>(text.size() + 1), _variant_t(text.c_str()));
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, command);
    if (!rows || rows->GetState() != ado::adStateOpen || rows->GetEndOfFile()) {
      closeRecordSet(rows);
      return false;
    }
    const ado::FieldPtr answer = rows->GetFields()->GetItem(_variant_t(0));
    const _variant_t value = answer->GetValue();
    // A NULL or empty answer counts as -1, a refusal. Nothing in the maps has changed yet, so a
    // refused new type is not kept.
    const int result = value.vt == VT_NULL || value.vt == VT_EMPTY ? -1 : VariantInt(value);
    closeRecordSet(rows);
    if (result < 0) {
      LogEvent(2, kEventCapabilityRefused, LoadResString(20677), serviceId);
      return false;
    }
    std::unique_lock<std::shared_mutex> writer(serverLock_);
    if (newType) {
      serviceTypes_.emplace(serviceType, serviceId);
      // Raising lastServiceId_ keeps types found by later loads from reusing this id.
      if (serviceId > lastServiceId_) lastServiceId_ = serviceId;
    }
    const auto held = capabilities_.find(serviceId);
    // An entry not yet held is added. A held one takes the new text only when the procedure
    // answered 0; an answer above 0 leaves it as it was.
    if (held == capabilities_.end()) {
      capabilities_.emplace(serviceId, CapabilityEntry{serviceId, serviceType, text});
    } else if (result == 0 && held->second.capabilities != text) {
      held->second.capabilities = text;
    }
    return true;
  });
}

bool ServerStore::HasServerCapability(int serviceType, std::wstring& capabilities) {
  std::shared_lock<std::shared_mutex> reader(serverLock_);
  // The key looked up is the service id, despite the parameter's name.
  const auto found = capabilities_.find(serviceType);
  if (found == capabilities_.end()) return false;
  capabilities = found->second.capabilities;
  return true;
}

bool ServerStore::GetServerCapabilities(std::list<std::wstring>& capabilities) {
  std::shared_lock<std::shared_mutex> reader(serverLock_);
  // Texts are appended in ascending id order, and the list is not cleared first.
  for (const auto& [id, entry] : capabilities_) capabilities.push_back(entry.capabilities);
  return true;
}
