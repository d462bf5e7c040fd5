// The SQL texts of the folder sync state (configdb/sync/folder_sync.cpp):
// one user's MbFolderSync rows. Every "?" is an integer; the three
// "FolderType <> ?" take 5, 6 and 7, the folder types that are never
// handed out.
//
// Constants; any thread.
#pragma once

// User, 5, 6, 7.
constexpr wchar_t kGetMbFolderSync[] =
    L"SELECT VEXFolderID, ParentId, FolderName, FolderType, Subscribed, FolderId  FROM MbFolderSync WHERE "
    L"(UserConfigId = ?) AND FolderType <> ? AND FolderType <> ? AND FolderType <> ? ORDER BY Id";
constexpr wchar_t kGetMbFolderSyncRescan[] =
    L"SELECT VEXFolderID, DeliveryStatus  FROM MbFolderSync WHERE (UserConfigId = ?) and DeliveryStatus <> 0 AND "
    L"FolderType <> ? AND FolderType <> ? AND FolderType <> ? ORDER BY Id";
constexpr wchar_t kGetSubscribedFolderList[] =
    L" SELECT FolderId, VEXFolderID FROM MbFolderSync where UserConfigId = ?  And Subscribed = 1  AND FolderType <> ? "
    L"AND FolderType <> ? AND FolderType <> ? ";
// User, VEXFolderID.
constexpr wchar_t kSelectFolderDeliveryStatus[] =
    L" SELECT DeliveryStatus FROM MbFolderSync where UserConfigID = ?  And VEXFolderID = ? ";
constexpr wchar_t kDeleteFolderSync[] =
    L" DELETE FROM MbFolderSync where UserConfigID = ?   And VEXFolderID = ? ";
constexpr wchar_t kResetFolderDeliveryStatus[] =
    L" UPDATE  MbFolderSync  SET DeliveryStatus = 0 WHERE  UserConfigID = ? And VEXFolderID = ?";
// Subscribed (1 or 0), user, VEXFolderID.
constexpr wchar_t kUpdateMbFolderSyncSubscribed[] =
    L"UPDATE  MbFolderSync  SET SUBSCRIBED = ? WHERE (USERCONFIGID = ?) AND (VEXFOLDERID = ?)";
