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
//
// Each updated user's row is taken out of the user array into an array of
// its own before the rows are applied, so that a user's load reads its row
// at once instead of searching the array: a poll of many changed users
// stays linear in the rows read.
#include <cwctype>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "configdb/core/column_values.h"
#include "configdb/core/operation_log.h"
#include "configdb/pm_database_sql_imp.h"
#include "diagnostics/log.h"
#include "foundation/string_util.h"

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

// The Id among the columns of a user array's row.
constexpr ULONG kUserIdColumn = 22;

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// The rows of the users that `rows` update, taken out of the user array
// `users` (a GetRows array, [column][row]): for each such user the first
// row whose Id is the user's, its cells moved into an array of one row of
// the same columns, which a user's load reads as it would read the whole
// array. False, `users` untouched, when the array is not one whose rows
// can be taken so (not two dimensions of VARIANT cells counted from 0, too
// few columns, an Id that is no number): each load then searches the whole
// array, which fails or finds nothing as it always did.
bool TakeUserRows(VARIANT& users, const std::vector<UserStore::HistoryRow>& rows,
                  std::unordered_map<int, _variant_t>* taken) {
  if ((users.vt & VT_ARRAY) == 0 || users.parray == nullptr) return false;
  SAFEARRAY* array = users.parray;
  LONG columnsFrom = -1;
  LONG rowsFrom = -1;
  if (SafeArrayGetDim(array) != 2 || (array->fFeatures & FADF_VARIANT) == 0 ||
      FAILED(SafeArrayGetLBound(array, 1, &columnsFrom)) || FAILED(SafeArrayGetLBound(array, 2, &rowsFrom)) ||
      columnsFrom != 0 || rowsFrom != 0) {
    return false;
  }
  const ULONG columns = array->rgsabound[1].cElements;
  const ULONG count = array->rgsabound[0].cElements;
  if (columns <= kUserIdColumn) return false;
  std::unordered_map<int, bool> wanted;
  for (const UserStore::HistoryRow& row : rows) {
    if (row.type == 200 && row.operation == L"U" && row.objectId != 0) wanted.emplace(row.objectId, false);
  }
  auto* cells = static_cast<VARIANT*>(array->pvData);
  // Which row each wanted user has, found before anything moves.
  std::vector<std::pair<int, ULONG>> found;
  for (ULONG row = 0; row < count && found.size() < wanted.size(); ++row) {
    const VARIANT& id = cells[static_cast<std::size_t>(row) * columns + kUserIdColumn];
    if (id.vt == VT_NULL) continue;
    int userId = 0;
    try {
      userId = VariantInt(id);
    } catch (...) {
      return false;
    }
    const auto user = wanted.find(userId);
    if (user == wanted.end() || user->second) continue;
    user->second = true;
    found.emplace_back(userId, row);
  }
  const SAFEARRAYBOUND bounds[2] = {{columns, 0}, {1, 0}};
  for (const auto& [userId, row] : found) {
    SAFEARRAY* one = SafeArrayCreate(VT_VARIANT, 2, bounds);
    if (one == nullptr) _com_issue_error(E_OUTOFMEMORY);
    _variant_t& held = (*taken)[userId];
    held.vt = VT_ARRAY | VT_VARIANT;
    held.parray = one;
    // The cells change owner: the whole array keeps empty ones.
    VARIANT* from = cells + static_cast<std::size_t>(row) * columns;
    std::memcpy(static_cast<void*>(one->pvData), from, sizeof(VARIANT) * columns);
    for (ULONG column = 0; column < columns; ++column) from[column].vt = VT_EMPTY;
  }
  return true;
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
    std::unordered_map<int, _variant_t> userRows;
    const bool rowsTaken = TakeUserRows(batch.users, batch.rows, &userRows);
    const _variant_t noRow;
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
            const VARIANT* users = &batch.users;
            if (rowsTaken) {
              const auto taken = userRows.find(row.objectId);
              users = taken != userRows.end() ? &taken->second : &noRow;
            }
            if (!users_.ApplyUserUpdate(row.objectId, users, row.serverConfigId, row.extra)) return true;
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
            // A 32-bit value: text past its range stops at its ends.
            const int value = WideTextToInt(row.text);
            if (value != 0) users_.NotifyHistoryEvent(row.extra, value);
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
