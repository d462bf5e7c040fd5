/*
 * Writes one MbFolderSync row of a user from a GWFolderState and reads a row's FolderId back.
 * UpdateMbFolderSync checks the operation code and the folder first. It then deletes by user and
 * VEXFolderID, updates every column by that pair, or inserts only when the user has no row under
 * that parent with that name. Each call binds its values in the order of its statement's
 * placeholders.
 */
#include "configdb/sync/folder_sync_updates.h"

#include "configdb/core/column_values.h"
#include "configdb/core/operation_log.h"
#include "configdb/sync/folder_state.h"
#include "configdb/sync/sync_columns.h"
#include "configdb/sync/sync_statement.h"
#include "configdb/sync/sync_store.h"
#include "db/ado_error.h"
#include "platform/win32/time.h"

namespace {

enum FolderOperation { kInsertIfAbsent = 1, kUpdate = 2, kDelete = 3 };

// Type 202: wide text (its size its length); none binds NULL.
SyncParameter WideParameter(const wchar_t* text) {
  SyncParameter parameter = TextParameter(text);
  parameter.type = ado::adVarWChar;
  return parameter;
}

// The current local time to the second, as an OLE date (0 when it cannot
// be converted).
double LocalNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  now.wMilliseconds = 0;
  DATE date = 0;
  SystemTimeToVariantTime(&now, &date);
  return date;
}

}  // namespace

bool SyncStore::UpdateMbFolderSync(int operation, int userId, GWFolderState* folder, int deliveryStatus) {
  static constexpr char kName[] = "PMDatabaseSQLImp::UpdateMbFolderSync";
  // Nothing is bound or run for a bad code or a null folder; the failure is logged under kName as
  // an unexpected exception.
  if ((operation != kInsertIfAbsent && operation != kUpdate && operation != kDelete) || folder == nullptr) {
    LogDBError(2, kEventUnexpectedException, 0, kName, nullptr);
    return false;
  }
  const int vexFolderId = folder->VexFolderId;
  if (operation == kDelete) {
    return RunSyncStatement(core_, kName, kDeleteMbFolderSync, {IntParameter(userId), IntParameter(vexFolderId)});
  }
  const int parentId = folder->GetParentId();
  const wchar_t* name = folder->FolderName ? folder->FolderName->c_str() : nullptr;
  const wchar_t* folderId = folder->GetFolderId().c_str();
  const int subscribed = folder->Subscribed ? 1 : 0;
  // Maps the folder's type code to the stored FolderType; in the tests code 4 is written as 3,
  // code 3 as 6 and code 0 as 5.
  const int folderType = FolderTypeColumnOfCode(folder->GetFolderType());
  // One time for both dates, so a new row's CreationDate equals its ModifyDate; the update
  // rewrites CreationDate with it too.
  const double now = LocalNow();
  if (operation == kUpdate) {
    // Nine SET values, then user and VEXFolderID for the WHERE; an update that matches no row
    // still returns true.
    return RunSyncStatement(
        core_, kName, kUpdateMbFolderSync,
        {WideParameter(folderId), WideParameter(name), IntParameter(folderType), IntParameter(subscribed),
         IntParameter(parentId), IntParameter(vexFolderId), DateParameter(now), DateParameter(now),
         IntParameter(deliveryStatus), IntParameter(userId), IntParameter(vexFolderId)});
  }
  // True only for a new row: the batch answers 0 for a folder that is there.
  return RunSyncQuery(
      core_, kName, kInsertMbFolderSyncIfAbsent, false,
      {IntParameter(parentId), WideParameter(name), IntParameter(userId), IntParameter(userId), WideParameter(folderId),
       WideParameter(name), IntParameter(folderType), IntParameter(subscribed), IntParameter(parentId),
       IntParameter(vexFolderId), DateParameter(now), DateParameter(now), IntParameter(deliveryStatus)},
      [](ado::_RecordsetPtr& rows) {
        if (rows->GetEndOfFile()) return false;
        const auto id = PresentColumn(rows, 0);
        // A missing or NULL value counts as not inserted, as does the batch's 0 for an existing
        // folder.
        return id && VariantInt(*id) != 0;
      });
}

bool SyncStore::GetGWFolderID(int userId, int vexFolderId, std::wstring& folderId) {
  return RunSyncQuery(core_, "PMDatabaseSQLImp::GetGWFolderID", kGetGWFolderID, false,
                      {IntParameter(userId), IntParameter(vexFolderId)}, [&](ado::_RecordsetPtr& rows) {
                        if (rows->GetEndOfFile()) return false;
                        const auto id = PresentColumn(rows, 0);
                        // A row with a NULL FolderId still returns true, with folderId emptied; no
                        // row returns false and leaves folderId untouched.
                        folderId = id ? VariantWide(*id) : std::wstring();
                        return true;
                      });
}
