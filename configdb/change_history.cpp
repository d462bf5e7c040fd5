// The change-history poll (PMDatabaseSQLImp::CheckDB): the rows other
// programs added to the change history since the last poll, applied to the
// server values and the cached users in the order of their ids.
//
// One poll at a time runs, under the history lock, which Close takes too:
// a poll never runs in a closed object. The rows are read first (the
// newest id alone when nothing is new) and the connection given back
// before any row is applied. The last processed id moves row by row, and
// stops before a user that could not be loaded, so that the next poll
// reads that row again.
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <set>
#include <string>

#include "configdb/core/operation_log.h"
#include "configdb/pm_database_sql_imp.h"
#include "diagnostics/log.h"

namespace {

enum CycleFlag {
  kServerConfigReloaded = 0,
  kCapabilitiesReloaded = 1,
  kRelayListReloaded = 2,
  kPolicyChanged = 3,
  kServiceBookTemplateChanged = 4,
  kStatisticsMarked = 5,
  kConnectorDataReloaded = 6,
  kHistoryPurgeSeen = 7,
};

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

}  // namespace

bool PMDatabaseSQLImp::CheckDB(char* flags) {
  if (flags == nullptr) return false;
  // The object stays alive for the whole poll.
  AddRef();
  struct Reference {
    PMDatabaseSQLImp* object;
    ~Reference() { object->Release(); }
  } reference{this};
  try {
    std::lock_guard<std::mutex> poll(historyLock_);
    if (!opened_) return false;
    UserStore::HistoryBatch batch;
    if (!users_.ReadChangeHistory(batch)) return false;
    const int serverId = servers_.ServerConfigId();
    ChangeListener* listener = users_.Listener();
    std::set<int> handledUsers;
    for (const UserStore::HistoryRow& row : batch.rows) {
      const bool thisServer = row.serverConfigId == serverId;
      switch (row.type) {
        case 100:
          if (flags[kServerConfigReloaded] == 0 && thisServer) {
            char name[256] = {};
            servers_.GetServiceInstallName(name, sizeof name);
            LogMessage(4, "Configuration changed for Quorrel Server %s", name);
            LoadServerConfig(serverId);
            flags[kServerConfigReloaded] = 1;
          }
          break;
        case 185:
          if (flags[kRelayListReloaded] == 0 && thisServer) {
            servers_.LoadRelayList();
            flags[kRelayListReloaded] = 1;
          }
          break;
        case 170:
          if (flags[kCapabilitiesReloaded] == 0 && thisServer) {
            servers_.LoadServerCapabilities();
            flags[kCapabilitiesReloaded] = 1;
          }
          break;
        case 175:
          if (Lower(row.text).find(L"servicebookdatatemplate") != std::wstring::npos) {
            flags[kServiceBookTemplateChanged] = 1;
          }
          break;
        case 200:
          if (!handledUsers.insert(row.objectId).second) break;
          if (row.operation == L"U") {
            if (!users_.ApplyUserUpdate(row.objectId, &batch.users, row.serverConfigId, row.extra)) return true;
          } else if (row.operation == L"D") {
            users_.MarkPagerDeleted(row.objectId);
          }
          break;
        case 210:
          if (thisServer && users_.MarkStatisticsReset(row.extra)) flags[kStatisticsMarked] = 1;
          break;
        case 510:
          users_.NotifyPolicyChanged(row.objectId);
          flags[kPolicyChanged] = 1;
          break;
        case 1400:
          flags[kServiceBookTemplateChanged] = 1;
          break;
        case 3010:
          if (row.objectId == serviceInstanceId_ && flags[kConnectorDataReloaded] == 0) {
            LoadASConnectorConfigData();
            flags[kConnectorDataReloaded] = 1;
          }
          break;
        case 4020:
          if (flags[kHistoryPurgeSeen] == 0 && (row.serverConfigId == 0 || thisServer)) {
            flags[kHistoryPurgeSeen] = 1;
          }
          break;
        default:
          if (row.type >= 4000 && row.type <= 4999 && listener != nullptr) {
            const long value = std::wcstol(row.text.c_str(), nullptr, 10);
            if (value != 0) users_.NotifyHistoryEvent(row.extra, static_cast<int>(value));
          }
          break;
      }
      users_.AdvanceHistoryId(row.id);
    }
    return true;
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::CheckDB");
  }
  return false;
}
