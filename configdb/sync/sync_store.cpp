#include "configdb/sync/sync_store.h"

#include "foundation/string_conversion.h"
#include "foundation/string_util.h"
#include "platform/crt/printf.h"
#include "platform/win32/codepage.h"

std::wstring SyncStore::FolderSyncByVexFolderIdSql(int userId, int vexFolderId) {
  wchar_t sql[512];
  crt::snwprintf(sql, 511, kFolderSyncByVexFolderId, userId, vexFolderId);
  sql[511] = L'\0';
  return sql;
}

std::wstring SyncStore::FolderSyncByFolderIdSql(int userId, const char* folderId) {
  const std::wstring literal = DoubleSingleQuotes(ToWideString(folderId != nullptr ? folderId : "", CP_ACP));
  wchar_t sql[512];
  crt::snwprintf(sql, 511, kFolderSyncByFolderId, userId, literal.c_str());
  sql[511] = L'\0';
  return sql;
}
