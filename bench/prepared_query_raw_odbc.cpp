// unixODBC's headers only: see prepared_query_raw_odbc.h.
#include "bench/prepared_query_raw_odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "bench/raw_blocks.h"
#include "bench/raw_odbc.h"

namespace bench {

struct PreparedQuery::Handles {
  // Allocated by Prepare and freed only by the destructor, which skips it while it is still
  // SQL_NULL_HSTMT.
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  std::vector<Param> kinds;
  std::vector<SQLBIGINT> integers;  // one per parameter, used by the integer ones
  // One buffer per parameter, kTextRoom + 1 bytes for each text parameter and empty for the
  // integer ones; the driver reads the bound text from here at each execute.
  std::vector<std::vector<char>> texts;
  // Each parameter's length or indicator. For text it holds the byte count SetText last stored, so
  // the driver reads exactly that many bytes and needs no terminator.
  std::vector<SQLLEN> lengths;
  // The result's column buffers, bound on the first Run and reused by every later run; Integer,
  // IsNull and FirstCharacter read the block in hand from here.
  BlockRead read;
  // Set once BindColumns succeeds, so later runs neither describe nor bind the columns again.
  bool bound = false;
};

std::unique_ptr<PreparedQuery> PreparedQuery::Prepare(RawOdbc& connection, const std::string& sql,
                                                      const std::vector<Param>& params, std::string* error) {
  std::unique_ptr<PreparedQuery> query(new PreparedQuery());
  query->h_ = std::make_unique<Handles>();
  Handles& h = *query->h_;
  const auto dbc = static_cast<SQLHDBC>(connection.ConnectionHandle());
  // On this failure stmt is still SQL_NULL_HSTMT, so destroying query frees nothing; on every
  // later failure the destructor frees the allocated statement.
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h.stmt))) {
    *error = OdbcDiagnostics(SQL_HANDLE_DBC, dbc);
    return nullptr;
  }
  if (!SQL_SUCCEEDED(SQLPrepare(h.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS))) {
    *error = OdbcDiagnostics(SQL_HANDLE_STMT, h.stmt);
    return nullptr;
  }
  h.kinds = params;
  // Sized before any binding and never resized afterwards, because SQLBindParameter keeps the
  // addresses of these elements for every later execute.
  h.integers.assign(params.size(), 0);
  h.texts.resize(params.size());
  h.lengths.assign(params.size(), 0);
  for (std::size_t p = 0; p < params.size(); ++p) {
    // ODBC numbers parameters from 1.
    const auto number = static_cast<SQLUSMALLINT>(p + 1);
    SQLRETURN rc;
    switch (params[p]) {
      case Param::kInt:
        rc = SQLBindParameter(h.stmt, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_INTEGER, 0, 0, &h.integers[p], 0,
                              &h.lengths[p]);
        break;
      case Param::kBigInt:
        rc = SQLBindParameter(h.stmt, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &h.integers[p], 0,
                              &h.lengths[p]);
        break;
      default:
        // Column size kTextRoom with one spare byte of buffer; lengths[p] stays 0 until SetText
        // fills it.
        h.texts[p].assign(kTextRoom + 1, '\0');
        rc = SQLBindParameter(h.stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kTextRoom, 0, h.texts[p].data(),
                              static_cast<SQLLEN>(kTextRoom + 1), &h.lengths[p]);
        break;
    }
    if (!SQL_SUCCEEDED(rc)) {
      *error = OdbcDiagnostics(SQL_HANDLE_STMT, h.stmt);
      return nullptr;
    }
  }
  return query;
}

PreparedQuery::~PreparedQuery() {
  if (h_ && h_->stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h_->stmt);
}

// The value stays in the bound buffer and is read by every following Run until it is set again.
void PreparedQuery::SetInt(std::size_t n, std::int64_t value) { h_->integers[n] = value; }

bool PreparedQuery::SetText(std::size_t n, const std::string& text) {
  // On a text longer than kTextRoom, the buffer and length keep their previous value. No
  // terminator is written: after "abcd", setting "ab" leaves "abcd" in the buffer with length 2.
  if (text.size() > kTextRoom) return false;
  std::memcpy(h_->texts[n].data(), text.data(), text.size());
  h_->lengths[n] = static_cast<SQLLEN>(text.size());
  return true;
}

bool PreparedQuery::BindColumns() {
  Handles& h = *h_;
  if (!BindBlocks(h.stmt, &h.read)) return false;
  h.bound = true;
  return true;
}

long PreparedQuery::Run(std::size_t* dataBytes, const std::function<void(std::size_t row)>& row) {
  Handles& h = *h_;
  // SQL_NO_DATA counts as success, as for a statement that touches no rows.
  SQLRETURN rc = SQLExecute(h.stmt);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    error_ = OdbcDiagnostics(SQL_HANDLE_STMT, h.stmt);
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    return -1;
  }
  // Columns are described after the first successful execute and kept for all later runs.
  if (!h.bound && !BindColumns()) {
    error_ = OdbcDiagnostics(SQL_HANDLE_STMT, h.stmt);
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    return -1;
  }
  long rows = 0;
  std::size_t bytes = 0;
  // Each fetch fills up to read.block rows of every column; read.fetched tells how many.
  while (SQL_SUCCEEDED(rc = SQLFetch(h.stmt))) {
    rows += static_cast<long>(h.read.fetched);
    bytes += BlockBytes(h.stmt, h.read);
    if (row) {
      // `r` indexes rows inside the current block, not rows of the whole result.
      for (SQLULEN r = 0; r < h.read.fetched; ++r) row(r);
    }
  }
  // Only SQL_NO_DATA ends the loop normally. The cursor is closed in either case so the next Run
  // can execute again; the bindings survive the close.
  const bool ended = rc == SQL_NO_DATA;
  if (!ended) error_ = OdbcDiagnostics(SQL_HANDLE_STMT, h.stmt);
  SQLFreeStmt(h.stmt, SQL_CLOSE);
  // The bytes counted before a fetch error are still added.
  if (dataBytes != nullptr) *dataBytes += bytes;
  return ended ? rows : -1;
}

std::int64_t PreparedQuery::Integer(std::size_t column, std::size_t row) const {
  const BlockColumn& cells = h_->read.columns[column];
  // With column-wise binding, row r's 8-byte value starts at r * 8; any non-integer column also
  // returns 0.
  if (cells.indicators[row] == SQL_NULL_DATA || cells.cType != SQL_C_SBIGINT) return 0;
  SQLBIGINT value = 0;
  std::memcpy(&value, cells.cells.data() + row * sizeof value, sizeof value);
  return value;
}

bool PreparedQuery::IsNull(std::size_t column, std::size_t row) const {
  return h_->read.columns[column].indicators[row] == SQL_NULL_DATA;
}

char16_t PreparedQuery::FirstCharacter(std::size_t column, std::size_t row) const {
  const BlockColumn& cells = h_->read.columns[column];
  // Indicators of 0 or below cover NULL, empty text and SQL_NO_TOTAL. Row r's cell starts at r *
  // width.
  if (cells.indicators[row] <= 0 || cells.cType != SQL_C_WCHAR) return 0;
  char16_t first = 0;
  std::memcpy(&first, cells.cells.data() + row * static_cast<std::size_t>(cells.width), sizeof first);
  return first;
}

}  // namespace bench
