// unixODBC's headers only: see calendar_sync_raw_odbc.h.
#include "bench/calendar_sync_raw_odbc.h"

#include <sql.h>
#include <sqlext.h>

#include "bench/raw_odbc.h"

namespace bench {

namespace {

// The one parameter is the LIKE pattern, with "!" as its escape character; the join to UserConfig
// supplies each row's mailbox address.
constexpr char kAttendees[] =
    "SELECT MbCalendarSync.Id, MessageUID, MailboxSMTPAddr, MeetingStatus FROM MbCalendarSync INNER JOIN UserConfig "
    "ON MbCalendarSync.UserConfigId = UserConfig.Id WHERE PseudoRefId LIKE ? ESCAPE '!'";
// The Ids arrive as one text parameter such as "{1,2,3}", and the cast makes it an integer array,
// so one prepared statement serves any number of Ids.
constexpr char kInProgress[] = "UPDATE MbCalendarSync SET Revision = 1 WHERE Id = ANY(CAST(? AS integer[]))";
// Four integer parameters in this order: user, highest Id, then the two delivery statuses (Rescan
// binds 8 and 16).
constexpr char kRescan[] =
    "SELECT Id, FolderID, MessageStatus, DeliveryStatus, VEXRefID, PrevFolderID FROM MbMailSync WHERE ( "
    "UserConfigId = ? AND VEXRefID <> 0 AND Filtered = 0 AND Id <= ? AND  ( DeliveryStatus = ? OR DeliveryStatus = "
    "? ) )";
// A row in DeliveryStatus 16 gets Filtered 16 and any other gets 8, so each row the rescan
// selected keeps its own status.
constexpr char kMark[] =
    "UPDATE MbMailSync SET Filtered = CASE WHEN DeliveryStatus = 16 THEN 16 ELSE 8 END WHERE Id = ANY(CAST(? AS "
    "integer[]))";

// Rows of one block fetch of the rescan.
constexpr SQLULEN kBlock = 1024;

// ODBC's SQLCHAR* parameters are not const; the cast drops const only for calls that read the
// text.
SQLCHAR* Text(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

// "{1,2,3}"
std::string IntArray(const std::vector<int>& ids) {
  // For example, {4, 7} gives "{4,7}" and an empty vector gives "{}".
  std::string text = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(ids[i]);
  }
  return text + "}";
}

}  // namespace

// Every buffer bound to a statement lives here, behind h_, so its address stays fixed for as long
// as the statements use it.
struct CalendarSyncRawOdbc::Handles {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;

  SQLHSTMT attendees = SQL_NULL_HSTMT;
  // Sent with the length in patternLength, so no terminator is needed; MeetingAttendees refuses
  // patterns of 512 bytes or more.
  char pattern[512] = {};
  SQLLEN patternLength = 0;
  SQLINTEGER id = 0;
  SQLLEN idIndicator = 0;
  char uid[514] = {};
  SQLLEN uidIndicator = 0;
  char address[512] = {};
  SQLLEN addressIndicator = 0;
  SQLINTEGER status = 0;
  SQLLEN statusIndicator = 0;

  // The UPDATEs over an array of Ids, and the array's text.
  SQLHSTMT inProgress = SQL_NULL_HSTMT;
  SQLHSTMT mark = SQL_NULL_HSTMT;
  std::string array;
  SQLLEN arrayLength = 0;

  SQLHSTMT rescan = SQL_NULL_HSTMT;
  SQLINTEGER key[4] = {};
  SQLLEN keyIndicator[4] = {};
  SQLULEN fetched = 0;
  // Column-wise bound arrays: one block fetch fills row r of each column at columns[c][r].
  SQLINTEGER columns[6][kBlock] = {};
  SQLLEN indicators[6][kBlock] = {};
};

std::unique_ptr<CalendarSyncRawOdbc> CalendarSyncRawOdbc::Connect(const std::string& odbc, std::string* error) {
  std::unique_ptr<CalendarSyncRawOdbc> raw(new CalendarSyncRawOdbc());
  raw->h_ = std::make_unique<Handles>();
  Handles& h = *raw->h_;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h.env);
  // The ODBC version must be set on the environment before a connection handle is allocated from
  // it.
  SQLSetEnvAttr(h.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, h.env, &h.dbc);
  if (!SQL_SUCCEEDED(
          SQLDriverConnect(h.dbc, nullptr, Text(odbc.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
    *error = OdbcDiagnostics(SQL_HANDLE_DBC, h.dbc);
    return nullptr;
  }
  // Allocates a statement on the connection and prepares it; on failure, *error gets that
  // statement's diagnostics.
  const auto prepare = [&](SQLHSTMT* stmt, const char* sql) {
    SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, stmt);
    if (SQL_SUCCEEDED(SQLPrepare(*stmt, Text(sql), SQL_NTS))) return true;
    *error = OdbcDiagnostics(SQL_HANDLE_STMT, *stmt);
    return false;
  };
  if (!prepare(&h.attendees, kAttendees) || !prepare(&h.inProgress, kInProgress) || !prepare(&h.mark, kMark) ||
      !prepare(&h.rescan, kRescan)) {
    return nullptr;
  }
  // Bound once, so each call only refills h.pattern and h.patternLength before executing.
  SQLBindParameter(h.attendees, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, sizeof h.pattern, 0, h.pattern,
                   sizeof h.pattern, &h.patternLength);
  SQLBindCol(h.attendees, 1, SQL_C_SLONG, &h.id, 0, &h.idIndicator);
  SQLBindCol(h.attendees, 2, SQL_C_CHAR, h.uid, sizeof h.uid, &h.uidIndicator);
  SQLBindCol(h.attendees, 3, SQL_C_CHAR, h.address, sizeof h.address, &h.addressIndicator);
  SQLBindCol(h.attendees, 4, SQL_C_SLONG, &h.status, 0, &h.statusIndicator);

  for (SQLUSMALLINT p = 0; p < 4; ++p) {
    SQLBindParameter(h.rescan, p + 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &h.key[p], 0,
                     &h.keyIndicator[p]);
  }
  // Each SQLFetch fills up to kBlock rows and stores the count in h.fetched; for example, 10,000
  // rows come as nine full blocks and one of 784.
  SQLSetStmtAttr(h.rescan, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kBlock), 0);
  SQLSetStmtAttr(h.rescan, SQL_ATTR_ROWS_FETCHED_PTR, &h.fetched, 0);
  for (SQLUSMALLINT c = 0; c < 6; ++c) {
    SQLBindCol(h.rescan, c + 1, SQL_C_SLONG, h.columns[c], sizeof(SQLINTEGER), h.indicators[c]);
  }
  return raw;
}

// Statements are freed before their connection, and the connection before the environment.
CalendarSyncRawOdbc::~CalendarSyncRawOdbc() {
  if (!h_) return;
  for (SQLHSTMT stmt : {h_->attendees, h_->inProgress, h_->mark, h_->rescan}) {
    if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
  SQLDisconnect(h_->dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, h_->dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, h_->env);
}

bool CalendarSyncRawOdbc::MeetingAttendees(const std::string& pattern, std::map<std::string, int>* attendees) {
  Handles& h = *h_;
  attendees->clear();
  if (pattern.size() >= sizeof h.pattern) return false;
  pattern.copy(h.pattern, pattern.size());
  h.patternLength = static_cast<SQLLEN>(pattern.size());
  if (!SQL_SUCCEEDED(SQLExecute(h.attendees))) return false;
  SQLRETURN rc;
  while (SQL_SUCCEEDED(rc = SQLFetch(h.attendees))) {
    // Rows without an address are skipped; because the map is keyed by address, a repeated address
    // keeps the last row's status, and a null status becomes 0.
    if (h.addressIndicator == SQL_NULL_DATA) continue;
    (*attendees)[h.address] = h.statusIndicator == SQL_NULL_DATA ? 0 : h.status;
  }
  // Closing the cursor lets the same prepared statement run again on the next call.
  SQLCloseCursor(h.attendees);
  // True only if fetching stopped at the end of the rows rather than on an error.
  return rc == SQL_NO_DATA;
}

namespace {

// The parameter is bound again on every call because the array text, and with it its pointer and
// size, changes each time; an UPDATE that matches no rows returns SQL_NO_DATA, which counts as
// success.
bool RunOverArray(SQLHSTMT stmt, std::string* array, SQLLEN* length, const std::vector<int>& ids) {
  *array = IntArray(ids);
  *length = static_cast<SQLLEN>(array->size());
  SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, array->size(), 0, array->data(),
                   static_cast<SQLLEN>(array->size()), length);
  const SQLRETURN rc = SQLExecute(stmt);
  return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
}

}  // namespace

bool CalendarSyncRawOdbc::MarkInProgress(const std::vector<int>& ids) {
  return RunOverArray(h_->inProgress, &h_->array, &h_->arrayLength, ids);
}

long CalendarSyncRawOdbc::Rescan(int user, int peak) {
  Handles& h = *h_;
  h.key[0] = user;
  h.key[1] = peak;
  h.key[2] = 8;
  h.key[3] = 16;
  if (!SQL_SUCCEEDED(SQLExecute(h.rescan))) return -1;
  std::vector<int> ids;
  SQLRETURN rc;
  while (SQL_SUCCEEDED(rc = SQLFetch(h.rescan))) {
    for (SQLULEN row = 0; row < h.fetched; ++row) {
      // Only the Id column is gathered, for the marking UPDATE.
      if (h.indicators[0][row] != SQL_NULL_DATA) ids.push_back(h.columns[0][row]);
    }
  }
  SQLCloseCursor(h.rescan);
  if (rc != SQL_NO_DATA) return -1;
  // With no rows found, the UPDATE is skipped and 0 is returned.
  if (!ids.empty() && !RunOverArray(h.mark, &h.array, &h.arrayLength, ids)) return -1;
  return static_cast<long>(ids.size());
}

}  // namespace bench
