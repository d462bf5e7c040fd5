/*
 * Reads the database command settings from the registry and reaches connections through a
 * RecordConnections interface. Unless the caller passes one, that interface is an adapter over the
 * process-wide connection pool. Log writes through the debug logger when it is active and
 * otherwise prints a timestamped line to stdout. CheckConnection validates the connections,
 * rebuilds them if needed, and logs only when both steps fail.
 */
#include "db/odbc_database.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>

#include "db/connection_pool.h"
#include "db/db_config.h"
#include "diagnostics/debug_logger.h"
#include "diagnostics/log.h"
#include "foundation/registry.h"
#include "foundation/registry_keys.h"
#include "foundation/string_conversion.h"
#include "platform/crt/printf.h"
#include "platform/win32/codepage.h"
#include "platform/win32/thread.h"
#include "platform/win32/time.h"

namespace {

// Characters of a log text or console line, terminator included.
constexpr int kLineChars = 1024;

// The process-wide pool's connections.
class PooledConnections : public RecordConnections {
 public:
  // When the pool has no connection, false is returned and out is left untouched.
  bool Borrow(Lent* out) override {
    ConnectionItem* item = GetConnectionPool().GetConnection();
    if (item == nullptr) return false;
    out->item = item;
    out->connection = item->GetConnection();
    return true;
  }
  // Both fields are cleared, so a Lent that has been given back cannot be released a second time
  // through them.
  void GiveBack(Lent& lent) override {
    lent.connection = nullptr;
    GetConnectionPool().ReleaseConnection(static_cast<ConnectionItem*>(lent.item));
    lent.item = nullptr;
  }
  void UpdateStatistics(DWORD startTick, bool failed, HRESULT code) override {
    GetConnectionPool().UpdateStatistics(startTick, failed, code);
  }
  bool Validate() override { return GetConnectionPool().ValidatePool(); }
  bool ReInitialize() override { return GetConnectionPool().ReInitializePool(); }
};

// Function-local static: one adapter per process, built on first use.
RecordConnections* PoolConnections() {
  static PooledConnections connections;
  return &connections;
}

}  // namespace

// The kind is taken from the process DbConfig at construction time and does not follow later
// changes.
ODBCDatabase::ODBCDatabase(RecordConnections* connections)
    : ODBCDatabase(DbConfig::Instance()->GetKind(), connections) {}

ODBCDatabase::ODBCDatabase(DatabaseKind databaseKind, RecordConnections* connections)
    : databaseKind_(databaseKind), connections_(connections != nullptr ? connections : PoolConnections()) {
  ReadSettings();
}

ODBCDatabase::~ODBCDatabase() = default;

// The first call constructs the database with the DbConfig kind and the pool adapter; every later
// call returns that same object.
ODBCDatabase& GetProcessODBCDatabase() {
  static ODBCDatabase database;
  return database;
}

void ODBCDatabase::ReadSettings() {
  Registry key(HKEY_LOCAL_MACHINE, registry_keys::kDatabase, false);
  // When the key cannot be opened, the members keep the values they had before this call.
  if (!key.Open(false)) return;
  key.GetIntDefault("MsdeConnectionCountWrapper", &msdeConnectionCountWrapper_, 2);
  DWORD value = 0;
  key.GetDWORDDefault("CommandTimeOut", &value, 30);
  // Past the int's range its end: wrapped, it would be negative, no limit.
  commandTimeOut_ = static_cast<int>(std::min<DWORD>(value, INT_MAX));
  key.GetDWORDDefault("CommandRetryCount", &value, 5);
  commandRetryCount_ = static_cast<int>(value);
  key.Close();
}

void ODBCDatabase::Log(std::int64_t* lastTime, zev::ZEVString* lastMessage, int level, const wchar_t* fmt, ...) {
  try {
    wchar_t text[kLineChars];
    text[0] = L'\0';
    va_list args;
    va_start(args, fmt);
    // Formatting is limited to kLineChars - 1 characters and the last slot is forced to a
    // terminator, so text always ends within the buffer.
    crt::vsnwprintf(text, kLineChars - 1, fmt, args);
    va_end(args);
    text[kLineChars - 1] = L'\0';

    if (GetDebugLogger().IsActive()) {
      // lastTime feeds ThrottleLogLevel, so repeated messages can be logged at a lowered level.
      // lastMessage gets the bare text here and the prefixed line on the console path.
      LogMessageW(ThrottleLogLevel(lastTime, level, 6, 0), L"%s", text);
      if (lastMessage != nullptr) *lastMessage = text;
      return;
    }

    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t line[kLineChars];
    int prefix = crt::snwprintf(line, kLineChars - 1, L"%02u/%02u/%02u %02u:%02u:%02u (TID 0x%X) DAZududo '",
                                static_cast<unsigned>(now.wYear % 100), now.wMonth, now.wDay, now.wHour,
                                now.wMinute, now.wSecond, GetCurrentThreadId());
    // A failed prefix format is treated as no prefix, so only the text and the quote are printed.
    if (prefix < 0) prefix = 0;
    std::size_t used = static_cast<std::size_t>(prefix);
    std::size_t length = std::wcslen(text);
    const std::size_t room = kLineChars - 1 - used;  // for the text and the closing quote
    // With a 40-character prefix, room is 983, so at most 982 text characters are copied. The
    // quote then lands at index 1022 and the terminator at 1023.
    if (length + 1 > room) length = room - 1;
    std::wmemcpy(line + used, text, length);
    used += length;
    line[used++] = L'\'';
    line[used] = L'\0';
    // The console gets the line in the ANSI code page.
    const std::string narrow = ConvertToNarrowString(line, CP_ACP);
    std::printf("%s\n", narrow.c_str());
    // A terminal shows each line at once; a file or pipe gets the lines as
    // the buffer fills and when the process ends, not one write per line.
    static const bool terminal = isatty(fileno(stdout)) != 0;
    if (terminal) std::fflush(stdout);
    if (lastMessage != nullptr) *lastMessage = line;
  } catch (...) {
    // The log path never throws to its caller.
  }
}

bool ODBCDatabase::CheckConnection() {
  // A reinitialization is tried only when validation fails, and either success returns true.
  if (connections_->Validate()) return true;
  if (connections_->ReInitialize()) return true;
  // When the logger is active, the time kept in lastReconnectFailureLog_ throttles this line
  // across repeated failures.
  Log(&lastReconnectFailureLog_, nullptr, 2, L"[%s] ReInitializePool failed", L"ODBCDatabase::CheckConnection");
  return false;
}
