// unixODBC's headers only: see sync_raw_odbc.h.
#include "bench/sync_raw_odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <ctime>

namespace bench {

namespace {

const char kInsert[] =
    "INSERT INTO MbMailSync (UserConfigID, MessageUID, FolderID, MessageStatus, Filtered, ModifyDate, VexRefId, "
    "LastUpdate, CreationDate, DeliveryStatus, DataText, SearchID) VALUES (?, ?, ?, 0, 0, ?, ?, ?, ?, 0, '', ?) "
    "RETURNING Id";
const char kSelect[] =
    "SELECT MessageUID, FolderId, MessageStatus, VexRefID, ModifyDate, DeliveryStatus, ID FROM MbMailSync WHERE "
    "(UserConfigID = ?) and (MessageUID = ?)";
const char kDelete[] =
    "DELETE FROM MbMailSync WHERE UserConfigId = ? AND DeliveryStatus = 0 AND VexRefId IS NOT NULL AND "
    "VexRefId <> ALL (CAST(? AS integer[]))";

// ODBC's prepare call takes a non-const SQLCHAR pointer; the cast only adapts the type of the
// statement text.
SQLCHAR* Text(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

// Converts seconds since 1970 to UTC fields. tm_year counts from 1900 and tm_mon from 0, hence the
// +1900 and +1. The fraction field stays 0.
SQL_TIMESTAMP_STRUCT Timestamp(std::int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm parts{};
  gmtime_r(&t, &parts);
  SQL_TIMESTAMP_STRUCT stamp{};
  stamp.year = static_cast<SQLSMALLINT>(parts.tm_year + 1900);
  stamp.month = static_cast<SQLUSMALLINT>(parts.tm_mon + 1);
  stamp.day = static_cast<SQLUSMALLINT>(parts.tm_mday);
  stamp.hour = static_cast<SQLUSMALLINT>(parts.tm_hour);
  stamp.minute = static_cast<SQLUSMALLINT>(parts.tm_min);
  stamp.second = static_cast<SQLUSMALLINT>(parts.tm_sec);
  return stamp;
}

// Binds by address, so the integer must stay alive until SQLExecute. That is why the callers bind
// their own locals on every call.
void BindInt(SQLHSTMT stmt, SQLUSMALLINT n, SQLINTEGER* value) {
  SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, value, 0, nullptr);
}

// The indicator carries the byte count, so the text need not end in NUL. The string and the
// indicator must outlive the execute.
void BindText(SQLHSTMT stmt, SQLUSMALLINT n, const std::string& text, SQLLEN* length) {
  *length = static_cast<SQLLEN>(text.size());
  SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, text.size(), 0, const_cast<char*>(text.data()),
                   *length, length);
}

// A column size of 23 with 3 fractional digits matches the width of "yyyy-mm-dd hh:mm:ss.fff".
void BindTime(SQLHSTMT stmt, SQLUSMALLINT n, SQL_TIMESTAMP_STRUCT* value) {
  SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, value, 0, nullptr);
}

}  // namespace

// Prepared once in Connect and kept for the object's life. A handle never allocated stays
// SQL_NULL_HSTMT.
struct SyncRawOdbc::Statements {
  SQLHSTMT insert = SQL_NULL_HSTMT;
  SQLHSTMT select = SQL_NULL_HSTMT;
  SQLHSTMT remove = SQL_NULL_HSTMT;
};

std::unique_ptr<SyncRawOdbc> SyncRawOdbc::Connect(const std::string& odbc, std::string* error) {
  std::unique_ptr<SyncRawOdbc> raw(new SyncRawOdbc());
  raw->s_ = std::make_unique<Statements>();
  raw->connection_ = RawOdbc::Connect(odbc, error);
  if (!raw->connection_) return nullptr;
  const auto dbc = static_cast<SQLHDBC>(raw->connection_->ConnectionHandle());
  const struct {
    SQLHSTMT* stmt;
    const char* sql;
  } statements[] = {{&raw->s_->insert, kInsert}, {&raw->s_->select, kSelect}, {&raw->s_->remove, kDelete}};
  // If a prepare fails, returning null destroys raw. Its destructor frees the handles allocated so
  // far and skips those still null.
  for (const auto& s : statements) {
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, s.stmt);
    if (!SQL_SUCCEEDED(SQLPrepare(*s.stmt, Text(s.sql), SQL_NTS))) {
      *error = OdbcDiagnostics(SQL_HANDLE_STMT, *s.stmt);
      return nullptr;
    }
  }
  return raw;
}

SyncRawOdbc::~SyncRawOdbc() {
  // The destructor body runs before the members are destroyed, so the handles are freed while
  // connection_ still holds the connection open.
  for (SQLHSTMT stmt : {s_->insert, s_->select, s_->remove}) {
    if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
}

bool SyncRawOdbc::Insert(int user, const std::string& uid, int folderId, std::int64_t modifyDate, int vexRefId,
                         std::int64_t now, int searchId, int* id) {
  SQLHSTMT stmt = s_->insert;
  SQLINTEGER userId = user, folder = folderId, refId = vexRefId, search = searchId;
  SQL_TIMESTAMP_STRUCT modified = Timestamp(modifyDate);
  SQL_TIMESTAMP_STRUCT updated = Timestamp(now);
  SQLLEN uidLength = 0;
  BindInt(stmt, 1, &userId);
  BindText(stmt, 2, uid, &uidLength);
  BindInt(stmt, 3, &folder);
  BindTime(stmt, 4, &modified);
  BindInt(stmt, 5, &refId);
  BindTime(stmt, 6, &updated);
  // CreationDate is bound to the same value as ModifyDate (parameter 4), and LastUpdate takes
  // `now`.
  BindTime(stmt, 7, &modified);
  BindInt(stmt, 8, &search);
  SQLINTEGER newId = 0;
  SQLLEN indicator = 0;
  // RETURNING makes the INSERT yield a one-row result. SQLFetch moves onto that row and SQLGetData
  // reads its Id.
  bool ok = SQL_SUCCEEDED(SQLExecute(stmt)) && SQL_SUCCEEDED(SQLFetch(stmt)) &&
            SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &newId, sizeof newId, &indicator));
  // Closing the cursor lets the kept handle execute again. The bindings would still point at this
  // call's dead locals, which is why every call binds afresh.
  SQLFreeStmt(stmt, SQL_CLOSE);
  *id = newId;
  return ok;
}

bool SyncRawOdbc::SelectByUid(int user, const std::string& uid, int* id) {
  SQLHSTMT stmt = s_->select;
  SQLINTEGER userId = user;
  SQLLEN uidLength = 0;
  BindInt(stmt, 1, &userId);
  BindText(stmt, 2, uid, &uidLength);
  SQLWCHAR messageUid[513];
  SQLINTEGER folder = 0, status = 0, refId = 0, delivery = 0, rowId = 0;
  SQL_TIMESTAMP_STRUCT modified{};
  SQLLEN indicators[7] = {};
  // All seven columns are bound and converted to match the store's read, but only the Id is
  // returned.
  SQLBindCol(stmt, 1, SQL_C_WCHAR, messageUid, sizeof messageUid, &indicators[0]);
  SQLBindCol(stmt, 2, SQL_C_SLONG, &folder, 0, &indicators[1]);
  SQLBindCol(stmt, 3, SQL_C_SLONG, &status, 0, &indicators[2]);
  SQLBindCol(stmt, 4, SQL_C_SLONG, &refId, 0, &indicators[3]);
  SQLBindCol(stmt, 5, SQL_C_TYPE_TIMESTAMP, &modified, 0, &indicators[4]);
  SQLBindCol(stmt, 6, SQL_C_SLONG, &delivery, 0, &indicators[5]);
  SQLBindCol(stmt, 7, SQL_C_SLONG, &rowId, 0, &indicators[6]);
  // With no matching row SQLFetch returns SQL_NO_DATA, which SQL_SUCCEEDED rejects, so the result
  // is false.
  const bool ok = SQL_SUCCEEDED(SQLExecute(stmt)) && SQL_SUCCEEDED(SQLFetch(stmt));
  SQLFreeStmt(stmt, SQL_CLOSE);
  *id = rowId;
  return ok;
}

bool SyncRawOdbc::DeleteUnused(int user, const std::string& inUse, long* deleted) {
  SQLHSTMT stmt = s_->remove;
  SQLINTEGER userId = user;
  SQLLEN inUseLength = 0;
  BindInt(stmt, 1, &userId);
  BindText(stmt, 2, inUse, &inUseLength);
  SQLLEN rows = 0;
  // SQLRowCount reports the rows this DELETE removed; with `inUse` "{}", every undelivered row
  // with a VexRefId goes.
  const bool ok = SQL_SUCCEEDED(SQLExecute(stmt)) && SQL_SUCCEEDED(SQLRowCount(stmt, &rows));
  SQLFreeStmt(stmt, SQL_CLOSE);
  *deleted = static_cast<long>(rows);
  return ok;
}

}  // namespace bench
