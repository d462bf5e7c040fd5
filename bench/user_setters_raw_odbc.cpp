// unixODBC's headers only: see user_setters_raw_odbc.h.
#include "bench/user_setters_raw_odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "bench/raw_odbc.h"

namespace bench {

namespace {

// The size of the bound AckData buffer; SetAckData refuses anything longer.
constexpr std::size_t kMaxBytes = 256;

SQLCHAR* Text(const std::string& text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())); }

// True only when the call succeeded and the driver reports at least one changed row, so an UPDATE
// whose WHERE matches nothing gives false.
bool ChangedRows(SQLHSTMT statement, SQLRETURN rc) {
  SQLLEN rows = 0;
  return SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLRowCount(statement, &rows)) && rows > 0;
}

}  // namespace

// The prepared statement's parameters are bound to these fields by address in the constructor, so
// they must stay in place as long as that handle lives.
struct UserSettersRawOdbc::Handles {
  SQLHSTMT direct = SQL_NULL_HSTMT;
  SQLHSTMT prepared = SQL_NULL_HSTMT;
  std::uint8_t bytes[kMaxBytes] = {};
  SQLLEN bytesIndicator = 0;
  SQLINTEGER userId = 0;
  SQLLEN userIdIndicator = 0;
};

UserSettersRawOdbc::UserSettersRawOdbc(RawOdbc& connection) : h_(std::make_unique<Handles>()) {
  const SQLHDBC dbc = static_cast<SQLHDBC>(connection.ConnectionHandle());
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h_->direct);
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h_->prepared);
  SQLPrepare(h_->prepared, Text("UPDATE UserConfig SET AckData = ? WHERE Id = ?"), SQL_NTS);
  SQLBindParameter(h_->prepared, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, kMaxBytes, 0, h_->bytes, kMaxBytes,
                   &h_->bytesIndicator);
  SQLBindParameter(h_->prepared, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &h_->userId, 0,
                   &h_->userIdIndicator);
}

UserSettersRawOdbc::~UserSettersRawOdbc() {
  SQLFreeHandle(SQL_HANDLE_STMT, h_->direct);
  SQLFreeHandle(SQL_HANDLE_STMT, h_->prepared);
}

bool UserSettersRawOdbc::ExecDirect(const std::string& sql) {
  const bool changed = ChangedRows(h_->direct, SQLExecDirect(h_->direct, Text(sql), SQL_NTS));
  // Closes any open cursor so the kept handle can run the next statement.
  SQLFreeStmt(h_->direct, SQL_CLOSE);
  return changed;
}

bool UserSettersRawOdbc::SetAckData(int userId, const std::uint8_t* bytes, std::uint32_t length) {
  // Rejected before any copy, with no execute.
  if (length > kMaxBytes) return false;
  std::memcpy(h_->bytes, bytes, length);
  // The indicator tells the driver how many bytes to send: a length of 10 sends 10 bytes, not 256.
  h_->bytesIndicator = static_cast<SQLLEN>(length);
  h_->userId = userId;
  return ChangedRows(h_->prepared, SQLExecute(h_->prepared));
}

}  // namespace bench
