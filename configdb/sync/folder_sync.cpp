// The folder sync state of the sync store: a user's MbFolderSync rows read
// into GWFolderState records and work items, one folder's delivery status
// and subscription written.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "configdb/core/operation_log.h"
#include "configdb/core/query_core.h"
#include "configdb/sync/folder_sync_sql.h"
#include "configdb/sync/sync_columns.h"
#include "configdb/sync/sync_statement.h"
#include "configdb/sync/sync_store.h"
#include "db/ado_error.h"
#include "db/vexdb_command.h"

namespace {

// The folder types never handed out, bound to the three "FolderType <> ?".
constexpr std::int32_t kExcludedFolderTypes[3] = {5, 6, 7};

std::vector<SyncParameter> UserAndExcludedTypes(int userId) {
  return {IntParameter(userId), IntParameter(kExcludedFolderTypes[0]), IntParameter(kExcludedFolderTypes[1]),
          IntParameter(kExcludedFolderTypes[2])};
}

// Where a folder query puts each column of the record.
struct FolderColumns {
  int vexFolderId;
  int parentId;
  int name;
  int type;
  int subscribed;
  int folderId;
};
constexpr FolderColumns kFolderSyncColumns = {0, 1, 2, 3, 4, 5};
constexpr FolderColumns kFolderItemColumns = {5, 0, 1, 2, 3, 4};

// Fills `folder` from the current row. An absent number leaves the field as
// it was; an absent name leaves the record without one and an absent
// folder id text gives the empty text.
void ReadFolderRow(ado::_RecordsetPtr& rows, const FolderColumns& columns, GWFolderState* folder) {
  std::wstring text;
  if (ReadTextColumn(rows, columns.name, &text)) {
    folder->FolderName = text;
  } else {
    folder->FolderName.reset();
  }
  std::int32_t value = 0;
  if (ReadIntColumn(rows, columns.subscribed, &value)) folder->Subscribed = value > 0;
  ReadIntColumn(rows, columns.vexFolderId, &folder->VexFolderId);
  ReadIntColumn(rows, columns.parentId, &folder->ParentId);
  if (ReadIntColumn(rows, columns.type, &value)) folder->FolderTypeCode = FolderTypeCodeOfColumn(value);
  text.clear();
  folder->SetFolderId(ReadTextColumn(rows, columns.folderId, &text) ? text.c_str() : nullptr);
}

// Runs `sql` (the user, then the three excluded types) through the command
// runner and hands each row to `add`: the edge of the folder lists. A
// failed run is logged by the runner; a failure while reading is logged
// here. Either gives false.
template <typename Add>
bool ReadFolderList(const char* name, const wchar_t* sql, int userId, Add add) {
  try {
    std::int32_t user = userId;
    std::int32_t types[3] = {kExcludedFolderTypes[0], kExcludedFolderTypes[1], kExcludedFolderTypes[2]};
    ado::_CommandPtr command;
    ado::_RecordsetPtr rows;
    if (!VEXDB_RunParameterizedQuery(name, command, rows, sql, ado::adInteger, &user, ado::adInteger, &types[0],
                                     ado::adInteger, &types[1], ado::adInteger, &types[2], 0) ||
        !rows) {
      return false;
    }
    for (; !rows->GetEndOfFile(); rows->MoveNext()) add(rows);
    closeRecordSet(rows);
    return true;
  } catch (const _com_error& error) {
    LogOperationComError(name, error, sql);
  } catch (...) {
    const std::wstring wideName(name, name + std::strlen(name));
    wLogDBError(2, kEventUnexpectedException, 0, wideName.c_str(), nullptr);
  }
  return false;
}

// Appends `folder` to `out`, which owns it from then on.
void Append(std::list<FolderState*>& out, std::unique_ptr<GWFolderState> folder) {
  out.push_back(folder.get());
  folder.release();
}

}  // namespace

bool SyncStore::GetMbFolderSync(int userId, std::list<FolderState*>& out) {
  return ReadFolderList("PMDatabaseSQLImp::GetMbFolderSync", kGetMbFolderSync, userId, [&](ado::_RecordsetPtr& rows) {
    if (!IsColumnPresent(rows, kFolderSyncColumns.name)) return;
    auto folder = std::make_unique<GWFolderState>();
    ReadFolderRow(rows, kFolderSyncColumns, folder.get());
    // A folder at the root is of type 0, whatever its row says.
    if (folder->ParentId == 0) folder->FolderTypeCode = 0;
    Append(out, std::move(folder));
  });
}

bool SyncStore::GetSubscribedFolderList(int userId, std::list<FolderState*>& out) {
  return ReadFolderList("PMDatabaseSQLImp::GetSubscribedFolderList", kGetSubscribedFolderList, userId,
                        [&](ado::_RecordsetPtr& rows) {
                          auto folder = std::make_unique<GWFolderState>();
                          std::wstring folderId;
                          folder->SetFolderId(ReadTextColumn(rows, 0, &folderId) ? folderId.c_str() : nullptr);
                          ReadIntColumn(rows, 1, &folder->VexFolderId);
                          // Only subscribed rows are read; a record written
                          // back must not unsubscribe its folder.
                          folder->Subscribed = true;
                          Append(out, std::move(folder));
                        });
}

bool SyncStore::GetMbFolderSyncRescan(int userId, std::deque<PMDBInterface::WorkQueue>& out) {
  return RunSyncQuery(core_, "PMDatabaseSQLImp::GetMbFolderSyncRescan", kGetMbFolderSyncRescan, false,
                      UserAndExcludedTypes(userId), [&](ado::_RecordsetPtr& rows) {
                        for (; !rows->GetEndOfFile(); rows->MoveNext()) {
                          std::int32_t vexFolderId = 0;
                          if (!ReadIntColumn(rows, 0, &vexFolderId)) continue;
                          std::int32_t deliveryStatus = 0;
                          ReadIntColumn(rows, 1, &deliveryStatus);
                          out.emplace_back(vexFolderId, userId, deliveryStatus, 0);
                        }
                        return true;
                      });
}

bool SyncStore::GetMbFolderSyncItem(const wchar_t* sql, GWFolderState* out) {
  if (sql == nullptr || out == nullptr) return false;
  return RunSyncQuery(core_, "PMDatabaseSQLImp::GetMbFolderSyncItem", sql, false, {}, [&](ado::_RecordsetPtr& rows) {
    if (rows->GetEndOfFile()) return false;
    if (IsColumnPresent(rows, kFolderItemColumns.type)) {
      ReadFolderRow(rows, kFolderItemColumns, out);
    }
    return true;
  });
}

bool SyncStore::UpdateMbFolderSyncDeliveryStatus(int userId, int vexFolderId) {
  const char* name = "PMDatabaseSQLImp::UpdateMbFolderSyncDeliveryStatus";
  return RunOperation(name, kSelectFolderDeliveryStatus, false, [&](ado::_CommandPtr& command) {
    BindSyncParameters(command, {IntParameter(userId), IntParameter(vexFolderId)});
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, command);
    if (!rows) return false;
    const bool found = !rows->GetEndOfFile();
    std::int32_t deliveryStatus = 0;
    if (found) ReadIntColumn(rows, 0, &deliveryStatus);
    closeRecordSet(rows);
    if (!found) return false;
    // The same command and parameters, on the same connection: a row whose
    // delivery has ended goes, any other is delivered again.
    const wchar_t* write = deliveryStatus == 16 ? kDeleteFolderSync : kResetFolderDeliveryStatus;
    command->PutCommandText(_bstr_t(write));
    try {
      return core_.executeStatement(name, command, nullptr);
    } catch (const _com_error& error) {
      LogOperationComError(name, error, write);
      return false;
    }
  });
}

bool SyncStore::UpdateMbFolderSyncSubscribed(int userId, int vexFolderId, bool subscribed) {
  std::int32_t value = subscribed ? 1 : 0;
  std::int32_t user = userId;
  std::int32_t folder = vexFolderId;
  return VEXDB_RunParameterizedUpdate("PMDatabaseSQLImp::UpdateMbFolderSyncSubscribed", kUpdateMbFolderSyncSubscribed,
                                      ado::adInteger, &value, ado::adInteger, &user, ado::adInteger, &folder, 0);
}
