// unixODBC's headers only: see prepared_query_raw_odbc.h.
#include "bench/prepared_query_raw_odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "bench/raw_odbc.h"

namespace bench {

namespace {

// One result column: its C type and width, and a block of cells.
struct Column {
  SQLSMALLINT cType = 0;
  SQLLEN width = 0;
  std::vector<unsigned char> cells;
  std::vector<SQLLEN> indicators;
};

// The widest text and binary buffers a column gets; wider values are read
// again whole.
constexpr SQLULEN kTextChars = 256;
constexpr SQLULEN kBinaryBytes = 1024;
// About this many bytes of cells per block, and at most this many rows.
constexpr SQLLEN kBlockBytes = 512 * 1024;
constexpr SQLULEN kMostRows = 1024;

}  // namespace

struct PreparedQuery::Handles {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  std::vector<Param> kinds;
  std::vector<SQLBIGINT> integers;  // one per parameter, used by the integer ones
  std::vector<std::vector<char>> texts;
  std::vector<SQLLEN> lengths;
  std::vector<Column> columns;
  bool bound = false;
  SQLULEN block = 1;
  SQLULEN fetched = 0;
};

std::unique_ptr<PreparedQuery> PreparedQuery::Prepare(RawOdbc& connection, const std::string& sql,
                                                      const std::vector<Param>& params, std::string* error) {
  std::unique_ptr<PreparedQuery> query(new PreparedQuery());
  query->h_ = std::make_unique<Handles>();
  Handles& h = *query->h_;
  const auto dbc = static_cast<SQLHDBC>(connection.ConnectionHandle());
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h.stmt))) {
    *error = OdbcDiagnostics(SQL_HANDLE_DBC, dbc);
    return nullptr;
  }
  if (!SQL_SUCCEEDED(SQLPrepare(h.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS))) {
    *error = OdbcDiagnostics(SQL_HANDLE_STMT, h.stmt);
    return nullptr;
  }
  h.kinds = params;
  h.integers.assign(params.size(), 0);
  h.texts.resize(params.size());
  h.lengths.assign(params.size(), 0);
  for (std::size_t p = 0; p < params.size(); ++p) {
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
        h.texts[p].assign(kTextRoom + 1, '\0');
        rc = SQLBindParameter(h.stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kTextRoom, 0,
                              h.texts[p].data(), static_cast<SQLLEN>(kTextRoom + 1), &h.lengths[p]);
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

void PreparedQuery::SetInt(std::size_t n, std::int64_t value) { h_->integers[n] = value; }

bool PreparedQuery::SetText(std::size_t n, const std::string& text) {
  if (text.size() > kTextRoom) return false;
  std::memcpy(h_->texts[n].data(), text.data(), text.size());
  h_->lengths[n] = static_cast<SQLLEN>(text.size());
  return true;
}

bool PreparedQuery::BindColumns() {
  Handles& h = *h_;
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(h.stmt, &count))) return false;
  h.columns.resize(static_cast<std::size_t>(count));
  SQLLEN rowWidth = 0;
  for (SQLSMALLINT c = 0; c < count; ++c) {
    Column& column = h.columns[static_cast<std::size_t>(c)];
    SQLCHAR name[128];
    SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(SQLDescribeCol(h.stmt, static_cast<SQLUSMALLINT>(c + 1), name, sizeof name, &nameLength,
                                      &sqlType, &size, &digits, &nullable))) {
      return false;
    }
    switch (sqlType) {
      case SQL_BIT:
      case SQL_TINYINT:
      case SQL_SMALLINT:
      case SQL_INTEGER:
      case SQL_BIGINT: column.cType = SQL_C_SBIGINT; column.width = sizeof(SQLBIGINT); break;
      case SQL_REAL:
      case SQL_DOUBLE:
      case SQL_FLOAT: column.cType = SQL_C_DOUBLE; column.width = sizeof(SQLDOUBLE); break;
      case SQL_TYPE_TIMESTAMP:
        column.cType = SQL_C_TYPE_TIMESTAMP;
        column.width = sizeof(SQL_TIMESTAMP_STRUCT);
        break;
      case SQL_NUMERIC:
      case SQL_DECIMAL: column.cType = SQL_C_CHAR; column.width = 80; break;
      case SQL_BINARY:
      case SQL_VARBINARY:
      case SQL_LONGVARBINARY:
        column.cType = SQL_C_BINARY;
        column.width = static_cast<SQLLEN>(size > 0 && size <= kBinaryBytes ? size : kBinaryBytes);
        break;
      default:
        column.cType = SQL_C_WCHAR;
        column.width = static_cast<SQLLEN>(((size > 0 && size <= kTextChars ? size : kTextChars) + 1) * 2);
        break;
    }
    rowWidth += column.width + static_cast<SQLLEN>(sizeof(SQLLEN));
  }
  h.block = static_cast<SQLULEN>(kBlockBytes / (rowWidth > 0 ? rowWidth : 1));
  if (h.block < 1) h.block = 1;
  if (h.block > kMostRows) h.block = kMostRows;
  SQLSetStmtAttr(h.stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
  SQLSetStmtAttr(h.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(h.block), 0);
  SQLSetStmtAttr(h.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &h.fetched, 0);
  for (std::size_t c = 0; c < h.columns.size(); ++c) {
    Column& column = h.columns[c];
    column.cells.assign(h.block * static_cast<std::size_t>(column.width), 0);
    column.indicators.assign(h.block, 0);
    if (!SQL_SUCCEEDED(SQLBindCol(h.stmt, static_cast<SQLUSMALLINT>(c + 1), column.cType, column.cells.data(),
                                  column.width, column.indicators.data()))) {
      return false;
    }
  }
  h.bound = true;
  return true;
}

long PreparedQuery::Run(std::size_t* dataBytes, const std::function<void(std::size_t row)>& row) {
  Handles& h = *h_;
  SQLRETURN rc = SQLExecute(h.stmt);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    error_ = OdbcDiagnostics(SQL_HANDLE_STMT, h.stmt);
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    return -1;
  }
  if (!h.bound && !BindColumns()) {
    error_ = OdbcDiagnostics(SQL_HANDLE_STMT, h.stmt);
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    return -1;
  }
  long rows = 0;
  std::size_t bytes = 0;
  SQLWCHAR text[4096];
  unsigned char binary[8192];
  while (SQL_SUCCEEDED(rc = SQLFetch(h.stmt))) {
    rows += static_cast<long>(h.fetched);
    for (std::size_t c = 0; c < h.columns.size(); ++c) {
      const Column& column = h.columns[c];
      for (SQLULEN r = 0; r < h.fetched; ++r) {
        const SQLLEN indicator = column.indicators[r];
        if (indicator == SQL_NULL_DATA) continue;
        switch (column.cType) {
          case SQL_C_SBIGINT:
          case SQL_C_DOUBLE: bytes += static_cast<std::size_t>(column.width); break;
          case SQL_C_TYPE_TIMESTAMP: bytes += 8; break;  // as an 8-byte date
          case SQL_C_CHAR: bytes += 16; break;          // as a 16-byte decimal
          default: {
            const bool wide = column.cType == SQL_C_WCHAR;
            const SQLLEN room = wide ? column.width - static_cast<SQLLEN>(sizeof(SQLWCHAR)) : column.width;
            SQLLEN length = indicator;
            if (indicator == SQL_NO_TOTAL || indicator > room) {
              // Wider than its buffer: read whole.
              SQLSetPos(h.stmt, static_cast<SQLSETPOSIROW>(r + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE);
              const auto number = static_cast<SQLUSMALLINT>(c + 1);
              if (wide) {
                SQLGetData(h.stmt, number, SQL_C_WCHAR, text, sizeof text, &length);
              } else {
                SQLGetData(h.stmt, number, SQL_C_BINARY, binary, sizeof binary, &length);
              }
            }
            // ASCII text: one byte a character.
            if (length > 0) {
              bytes += static_cast<std::size_t>(wide ? length / static_cast<SQLLEN>(sizeof(SQLWCHAR)) : length);
            }
            break;
          }
        }
      }
    }
    if (row) {
      for (SQLULEN r = 0; r < h.fetched; ++r) row(r);
    }
  }
  const bool ended = rc == SQL_NO_DATA;
  if (!ended) error_ = OdbcDiagnostics(SQL_HANDLE_STMT, h.stmt);
  SQLFreeStmt(h.stmt, SQL_CLOSE);
  if (dataBytes != nullptr) *dataBytes += bytes;
  return ended ? rows : -1;
}

std::int64_t PreparedQuery::Integer(std::size_t column, std::size_t row) const {
  const Column& cells = h_->columns[column];
  if (cells.indicators[row] == SQL_NULL_DATA || cells.cType != SQL_C_SBIGINT) return 0;
  SQLBIGINT value = 0;
  std::memcpy(&value, cells.cells.data() + row * sizeof value, sizeof value);
  return value;
}

bool PreparedQuery::IsNull(std::size_t column, std::size_t row) const {
  return h_->columns[column].indicators[row] == SQL_NULL_DATA;
}

char16_t PreparedQuery::FirstCharacter(std::size_t column, std::size_t row) const {
  const Column& cells = h_->columns[column];
  if (cells.indicators[row] <= 0 || cells.cType != SQL_C_WCHAR) return 0;
  char16_t first = 0;
  std::memcpy(&first, cells.cells.data() + row * static_cast<std::size_t>(cells.width), sizeof first);
  return first;
}

}  // namespace bench
