/*
 * Implements the store's life cycle and its polling settings under the poll lock, and formats the
 * folder-sync look-up SQL. Open, Close, SetPollingLookbackDays and PeakRecordId each take the poll
 * lock, so each waits for any poll in flight. The two SQL builders are static, touch no state and
 * format into a fixed 512-character buffer.
 */
#include "configdb/sync/sync_store.h"

#include "diagnostics/log.h"
#include "foundation/string_conversion.h"
#include "foundation/string_util.h"
#include "platform/crt/printf.h"
#include "platform/win32/codepage.h"

SyncStore::SyncStore(QueryCore& core) : core_(core) {}

void SyncStore::Open(std::int32_t serverConfigId) {
  ScopedLock poll(&pollLock_);
  if (serverConfigId != serverConfigId_.load(std::memory_order_acquire)) {
    // The marks, windows and folder time are positions in the server's
    // rows: another server's would pass over this one's rows below them.
    // The row limits and the look-back are the caller's settings.
    PollingState fresh;
    fresh.MailMissedMaxRows = polling_.MailMissedMaxRows;
    fresh.CalendarMissedMaxRows = polling_.CalendarMissedMaxRows;
    fresh.PollingLookbackDays = polling_.PollingLookbackDays;
    polling_ = fresh;
  }
  // The id is stored before open_ is set, both with release order, so a reader that sees the store
  // open also sees its server.
  serverConfigId_.store(serverConfigId, std::memory_order_release);
  open_.store(true, std::memory_order_release);
}

void SyncStore::Close() {
  ScopedLock poll(&pollLock_);
  open_.store(false, std::memory_order_release);
}

bool SyncStore::SetPollingLookbackDays(int days) {
  // Checked before the lock is taken, so a refused count never touches polling_. Zero is accepted.
  if (days < 0) {
    LogMessage(2, "[PMDatabaseSQLImp::SetPollingLookbackDays] refused: %d days", days);
    return false;
  }
  ScopedLock poll(&pollLock_);
  polling_.PollingLookbackDays = days;
  return true;
}

std::int64_t SyncStore::PeakRecordId(SyncTable table) {
  ScopedLock poll(&pollLock_);
  return polling_.PeakRecordId[table];
}

std::wstring SyncStore::FolderSyncByVexFolderIdSql(int userId, int vexFolderId) {
  wchar_t sql[512];
  // The 511 limit and the explicit terminator keep the text inside the buffer even when the
  // formatted SQL is longer and gets cut.
  crt::snwprintf(sql, 511, kFolderSyncByVexFolderId, userId, vexFolderId);
  sql[511] = L'\0';
  return sql;
}

std::wstring SyncStore::FolderSyncByFolderIdSql(int userId, const char* folderId) {
  // A null folderId formats as the empty literal ''. The text is widened from the ANSI code page
  // and its quotes doubled, so a'b is written as 'a''b'.
  const std::wstring literal = DoubleSingleQuotes(ToWideString(folderId != nullptr ? folderId : "", CP_ACP));
  wchar_t sql[512];
  crt::snwprintf(sql, 511, kFolderSyncByFolderId, userId, literal.c_str());
  sql[511] = L'\0';
  return sql;
}
