// Message pruning of the sync store: a user's undelivered MbMailSync rows
// that the device no longer holds are listed in passes of Id order and
// deleted by Id, or every row of the user is deleted.
#include <algorithm>
#include <cstdint>
#include <string>

#include "configdb/core/operation_log.h"
#include "configdb/core/query_core.h"
#include "configdb/sync/prune_sql.h"
#include "configdb/sync/sync_columns.h"
#include "configdb/sync/sync_statement.h"
#include "configdb/sync/sync_store.h"
#include "db/ado_error.h"
#include "db/vexdb_command.h"
#include "diagnostics/log.h"

namespace {

constexpr char kListName[] = "PMDatabaseSQLImp::GetListOfUserMsgsToPrune";
constexpr char kPruneName[] = "PMDatabaseSQLImp::PruneUserMessages";
// Ids listed by one call, and rows read by one listing pass.
constexpr std::size_t kMaxListedIds = 10000;
constexpr LONG kPassRows = 1000;
// Ids of one DELETE: well below the parameter limit of every server.
constexpr std::size_t kIdsPerDelete = 1000;

// One DELETE of `sql` with the user and `ids`: 1 when it ran, 0 when the
// server gave no result (logged with the user and `total`), -1 when it
// failed (logged by RunOperation).
int RunPrune(QueryCore& core, const std::wstring& sql, int userId, const int* ids, std::size_t count,
             std::size_t total) {
  return RunOperation(kPruneName, sql.c_str(), -1, [&](ado::_CommandPtr& command) {
    AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(userId)));
    for (std::size_t i = 0; i < count; ++i) AppendParameter(command, ado::adInteger, 0, _variant_t(ids[i]));
    const bool ran = core.executeStatement(kPruneName, command, nullptr);
    if (!ran) {
      if (total == 0) {
        LogMessage(2, "Error %d returned when trying to delete existing MbMailSync user records for user id %d", 0,
                   userId);
      } else {
        LogMessage(2, "Error %d returned when trying to delete %d unused MbMailSync user records for user id %d", 0,
                   static_cast<int>(total), userId);
      }
    }
    return ran ? 1 : 0;
  });
}

}  // namespace

std::wstring PruneListedUserMessagesSql(std::size_t count) {
  std::wstring sql = kPruneUserMessages;
  sql += L" AND Id IN (?";
  for (std::size_t i = 1; i < count; ++i) sql += L", ?";
  sql += L")";
  return sql;
}

bool SyncStore::GetListOfUserMsgsToPrune(int userId, const std::set<int>* refIdsInUse, std::vector<int>* ids) {
  if (refIdsInUse == nullptr || ids == nullptr) return false;
  std::int32_t user = userId;
  std::int32_t bound = 0;
  try {
    while (ids->size() < kMaxListedIds) {
      ado::_CommandPtr command;
      ado::_RecordsetPtr rows;
      std::int32_t start = bound;
      if (!VEXDB_RunParameterizedQueryMax(kListName, command, rows, kListUserMsgsToPrune, kPassRows, ado::adInteger,
                                          &user, ado::adInteger, &start, 0) ||
          !rows) {
        return false;
      }
      for (; !rows->GetEndOfFile() && ids->size() < kMaxListedIds; rows->MoveNext()) {
        std::int32_t id = 0;
        if (!ReadIntColumn(rows, 0, &id)) continue;
        // Every row read moves the bound, so rows without a VexRefId
        // cannot hold the next pass back.
        bound = std::max(bound, id);
        std::int32_t vexRefId = 0;
        if (ReadIntColumn(rows, 1, &vexRefId) && refIdsInUse->count(vexRefId) == 0) ids->push_back(id);
      }
      closeRecordSet(rows);
      // A pass that found no row above its start has seen them all.
      if (bound == start) break;
    }
    return true;
  } catch (const _com_error& error) {
    LogOperationComError(kListName, error, kListUserMsgsToPrune);
  } catch (...) {
    wLogDBError(2, kEventUnexpectedException, 0, L"PMDatabaseSQLImp::GetListOfUserMsgsToPrune", nullptr);
  }
  return false;
}

bool SyncStore::PruneUserMessages(int userId, std::vector<int>* ids) {
  if (ids == nullptr) return false;
  if (ids->empty()) {
    if (RunPrune(core_, kPruneUserMessages, userId, nullptr, 0, 0) != 1) return false;
    LogMessage(3, "Successfully deleted existing MbMailSync user records for user id %d", userId);
    return true;
  }
  // Row Ids are positive: a 0 or a negative value names no row, and a list
  // left without Ids must not widen into the whole user.
  std::sort(ids->begin(), ids->end());
  ids->erase(ids->begin(), std::upper_bound(ids->begin(), ids->end(), 0));
  ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
  if (ids->empty()) return true;
  const std::size_t total = ids->size();
  for (std::size_t first = 0; first < total; first += kIdsPerDelete) {
    const std::size_t count = std::min(kIdsPerDelete, total - first);
    if (RunPrune(core_, PruneListedUserMessagesSql(count), userId, ids->data() + first, count, total) != 1) {
      return false;
    }
  }
  LogMessage(3, "Successfully deleted %d unused MbMailSync user records for user id %d", static_cast<int>(total),
             userId);
  return true;
}

bool SyncStore::PruneMbMailSync(int userId, const std::set<int>* refIdsInUse) {
  if (refIdsInUse == nullptr || userId < 0) return false;
  std::vector<int> ids;
  if (!refIdsInUse->empty()) {
    if (!GetListOfUserMsgsToPrune(userId, refIdsInUse, &ids)) return false;
    if (ids.empty()) return true;
  }
  return PruneUserMessages(userId, &ids);
}
