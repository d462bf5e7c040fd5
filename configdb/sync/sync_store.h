// SyncStore: the home of the synchronisation state of the configuration
// database object (the per-user mail, calendar, folder and PIM sync tables
// and their pollers), which keeps no cache: every operation is SQL on user
// ids. The facade (configdb/pm_database_sql_imp.h) forwards the
// synchronisation slots here as they are built; today it holds the texts of
// the folder-sync look-ups.
//
// Constants and pure functions; any thread.
#pragma once

#include <string>

// Formats of one folder's row: (user id, VEXFolderId) and (user id, FolderId
// as a quoted literal).
inline constexpr wchar_t kFolderSyncByVexFolderId[] =
    L"SELECT ParentId, FolderName, FolderType, Subscribed, FolderId, VEXFolderID FROM MbFolderSync WHERE "
    L"(UserConfigId = %d) and (VEXFolderId = %d)";
inline constexpr wchar_t kFolderSyncByFolderId[] =
    L"SELECT ParentId, FolderName, FolderType, Subscribed, FolderId, VEXFolderID FROM MbFolderSync WHERE "
    L"(UserConfigId = %d) and (FolderId = '%s')";

class SyncStore {
 public:
  // The folder-sync row of the user's folder by its VEXFolderId, and by its
  // FolderId (a literal of the text: its quotes are doubled); at most 511
  // characters, as the look-up runs them.
  static std::wstring FolderSyncByVexFolderIdSql(int userId, int vexFolderId);
  static std::wstring FolderSyncByFolderIdSql(int userId, const char* folderId);
};
