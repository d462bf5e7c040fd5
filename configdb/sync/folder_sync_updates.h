// The SQL of the folder-sync writes of the sync store
// (configdb/sync/folder_sync_updates.cpp): one MbFolderSync row inserted
// when the user has no folder of that name under that parent, updated or
// deleted by its VEXFolderID, and the connector's folder id of a folder.
//
// The insert-if-absent batch answers with the new row's Id, or 0 when the
// folder is there; on PostgreSQL the ADO layer turns it into one statement
// (platform/ado/dialect.h) in which a row that a concurrent insert made
// first, found by the unique index on (UserConfigId, ParentId, FolderName),
// counts as there.
//
// Constants; any thread.
#pragma once

// Insert if absent (parent, name, user; then the ten values of the row).
constexpr wchar_t kInsertMbFolderSyncIfAbsent[] =
    L"SET NOCOUNT ON; IF NOT EXISTS (SELECT Id FROM MbFolderSync WHERE ParentID=? AND FolderName=? AND "
    L"UserConfigID=?) BEGIN   INSERT MbFolderSync       (UserConfigID, FolderID, FolderName, FolderType, Subscribed, "
    L"ParentID, VEXFolderID, CreationDate, ModifyDate, DeliveryStatus)   VALUES (?,?,?,?,?,?,?,?,?,?)   SELECT "
    L"@@IDENTITY END ELSE SELECT 0";
constexpr wchar_t kUpdateMbFolderSync[] =
    L"SET NOCOUNT ON; UPDATE MbFolderSync SET FolderID=?, FolderName=?, FolderType=?, Subscribed=?, ParentID=?, "
    L"VEXFolderID=?, CreationDate=?, ModifyDate=?, DeliveryStatus=? WHERE UserConfigID=? AND VEXFolderID=?";
constexpr wchar_t kDeleteMbFolderSync[] = L"DELETE FROM MbFolderSync WHERE UserConfigID=? AND VEXFolderID=?";
constexpr wchar_t kGetGWFolderID[] =
    L" SELECT FolderId FROM MbFolderSync where UserConfigID = ?  And VEXFolderID = ? ";
