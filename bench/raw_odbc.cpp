// unixODBC's headers only: see raw_odbc.h.
#include "bench/raw_odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <vector>

#include "bench/raw_blocks.h"

namespace bench {
namespace {

// One kept statement with the buffers bound to it.
struct KeptStatement {
  // Allocated by KeepStatement; its parameters and columns are bound to the buffers below for the
  // statement's whole life.
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  // Sent again with SQLExecDirect on every RunKept.
  std::string sql;
  std::vector<RawOdbc::Kind> parameters;
  std::vector<RawOdbc::Kind> columns;
  // Rows one fetch asks for, and the cell count of every column buffer.
  std::size_t block = 1;
  // Parameters, in their order within each kind.
  std::vector<SQLINTEGER> intParameters;
  std::vector<SQL_TIMESTAMP_STRUCT> timeParameters;
  std::vector<SQLLEN> parameterIndicators;
  // Columns: `block` cells each, and their indicators.
  std::vector<std::vector<SQLINTEGER>> intCells;
  std::vector<std::vector<SQL_TIMESTAMP_STRUCT>> timeCells;
  std::vector<std::vector<SQLLEN>> cellIndicators;
  // Written by the driver through SQL_ATTR_ROWS_FETCHED_PTR after each fetch.
  SQLULEN fetched = 0;
};

}  // namespace

struct RawOdbc::Handles {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  // SelectByIdOnKeptStatement's statement and the buffers bound to it.
  SQLHSTMT kept = SQL_NULL_HSTMT;
  SQLINTEGER id = 0;
  SQLLEN idIndicator = 0;
  SQLINTEGER got = 0;
  SQLLEN gotIndicator = 0;
  SQLWCHAR name[256] = {};
  SQLLEN nameIndicator = 0;
  // InsertChannelItem's statement handles, in the order they run: for
  // SQLExecDirect, and prepared.
  SQLHSTMT channel[6] = {};
  SQLHSTMT prepared[6] = {};
  // KeepStatement's statements.
  std::vector<std::unique_ptr<KeptStatement>> keptStatements;
};

std::string OdbcDiagnostics(short type, void* handle) {
  std::string text;
  SQLCHAR state[6];
  SQLCHAR message[512];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  // Diagnostic records are numbered from 1; the loop stops at the first call that does not return
  // SQL_SUCCESS.
  for (SQLSMALLINT i = 1;
       SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length) == SQL_SUCCESS; ++i) {
    // Each record becomes one line: the 5-character SQLSTATE, then the driver's message.
    text += std::string(reinterpret_cast<char*>(state)) + ": " + reinterpret_cast<char*>(message) + "\n";
  }
  return text;
}

namespace {

// ODBC takes non-const SQLCHAR pointers; the calls here only read the text.
SQLCHAR* Text(const std::string& text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())); }

}  // namespace

std::unique_ptr<RawOdbc> RawOdbc::Connect(const std::string& odbc, std::string* error) {
  std::unique_ptr<RawOdbc> raw(new RawOdbc());
  raw->h_ = std::make_unique<Handles>();
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &raw->h_->env);
  // The ODBC version must be set on the environment before a connection handle can be allocated
  // from it.
  SQLSetEnvAttr(raw->h_->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, raw->h_->env, &raw->h_->dbc);
  // SQL_DRIVER_NOPROMPT makes a connection string that is not enough fail instead of asking for
  // the rest.
  SQLRETURN rc = SQLDriverConnect(raw->h_->dbc, nullptr, Text(odbc), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    *error = OdbcDiagnostics(SQL_HANDLE_DBC, raw->h_->dbc);
    return nullptr;
  }
  return raw;
}

// Frees statements first, then disconnects, then frees the connection and the environment, since a
// handle is freed before the handle it was allocated from.
RawOdbc::~RawOdbc() {
  if (!h_) return;
  if (h_->kept != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h_->kept);
  for (SQLHSTMT stmt : h_->channel) {
    if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
  for (SQLHSTMT stmt : h_->prepared) {
    if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
  for (const std::unique_ptr<KeptStatement>& kept : h_->keptStatements) SQLFreeHandle(SQL_HANDLE_STMT, kept->stmt);
  SQLDisconnect(h_->dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, h_->dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, h_->env);
}

void* RawOdbc::ConnectionHandle() const { return h_->dbc; }

// Uses a one-shot handle; SQL_NO_DATA, as from an UPDATE or DELETE that matched nothing, counts as
// success.
bool RawOdbc::Run(const std::string& sql) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, h_->dbc, &stmt);
  SQLRETURN rc = SQLExecDirect(stmt, Text(sql), SQL_NTS);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
}

namespace {

// A new statement handle on which `sql` ran; null (nothing left allocated)
// when it failed.
SQLHSTMT Executed(SQLHDBC dbc, const std::string& sql) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, Text(sql), SQL_NTS))) {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return SQL_NULL_HSTMT;
  }
  return stmt;
}

}  // namespace

// Returns 0 both when the statement fails and when it yields no rows.
std::size_t RawOdbc::ReadAll(const std::string& sql, std::size_t* dataBytes) {
  SQLHSTMT stmt = Executed(h_->dbc, sql);
  if (stmt == SQL_NULL_HSTMT) return 0;
  SQLSMALLINT count = 0;
  // The SQL types are read once, then each row's columns are read in column order with SQLGetData.
  SQLNumResultCols(stmt, &count);
  std::vector<SQLSMALLINT> types(static_cast<std::size_t>(count));
  for (SQLSMALLINT c = 0; c < count; ++c) {
    SQLCHAR name[128];
    SQLSMALLINT nameLength = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(c + 1), name, sizeof name, &nameLength,
                   &types[static_cast<std::size_t>(c)], &size, &digits, &nullable);
  }
  std::size_t rows = 0;
  std::size_t bytes = 0;
  SQLWCHAR text[4096];
  SQLCHAR digits[80];
  unsigned char binary[8192];
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    // Each SQLFetch here moves one row, because no row array size is set on this handle.
    ++rows;
    for (SQLSMALLINT c = 0; c < count; ++c) {
      const auto column = static_cast<SQLUSMALLINT>(c + 1);
      SQLLEN indicator = 0;
      switch (types[static_cast<std::size_t>(c)]) {
        case SQL_INTEGER: {
          SQLINTEGER v;
          SQLGetData(stmt, column, SQL_C_SLONG, &v, sizeof v, &indicator);
          // A non-NULL INTEGER adds 4 bytes, a BIGINT or DOUBLE adds 8.
          if (indicator != SQL_NULL_DATA) bytes += sizeof v;
          break;
        }
        case SQL_BIGINT: {
          SQLBIGINT v;
          SQLGetData(stmt, column, SQL_C_SBIGINT, &v, sizeof v, &indicator);
          if (indicator != SQL_NULL_DATA) bytes += sizeof v;
          break;
        }
        case SQL_DOUBLE:
        case SQL_FLOAT: {
          SQLDOUBLE v;
          SQLGetData(stmt, column, SQL_C_DOUBLE, &v, sizeof v, &indicator);
          if (indicator != SQL_NULL_DATA) bytes += sizeof v;
          break;
        }
        case SQL_TYPE_TIMESTAMP: {
          SQL_TIMESTAMP_STRUCT v;
          SQLGetData(stmt, column, SQL_C_TYPE_TIMESTAMP, &v, sizeof v, &indicator);
          if (indicator != SQL_NULL_DATA) bytes += 8;  // as an 8-byte date
          break;
        }
        case SQL_NUMERIC:
        case SQL_DECIMAL:
          SQLGetData(stmt, column, SQL_C_CHAR, digits, sizeof digits, &indicator);
          if (indicator != SQL_NULL_DATA) bytes += 16;  // as a 16-byte decimal
          break;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
          SQLGetData(stmt, column, SQL_C_BINARY, binary, sizeof binary, &indicator);
          // The indicator gives the whole value's length even when the 8,192-byte buffer truncates
          // it, so a 10,000-byte blob adds 10,000; SQL_NO_TOTAL adds nothing.
          if (indicator > 0) bytes += static_cast<std::size_t>(indicator);
          break;
        default:
          SQLGetData(stmt, column, SQL_C_WCHAR, text, sizeof text, &indicator);
          // The indicator is in bytes of UTF-16, so "abc" reports 6 and adds 3.
          if (indicator > 0) bytes += static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR);  // ASCII: one byte each
          break;
      }
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  *dataBytes += bytes;
  return rows;
}

namespace {

// Binds the id, executes, fetches the row and reads both columns.
bool SelectOn(SQLHSTMT stmt, const std::string& sql, int id) {
  // The parameter is bound to this local, so it must outlive the execute below.
  SQLINTEGER value = id;
  SQLLEN indicator = 0;
  SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &indicator);
  // A failed execute or an empty result gives false without reading any column.
  bool ok = SQL_SUCCEEDED(SQLExecDirect(stmt, Text(sql), SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(stmt));
  if (ok) {
    SQLINTEGER got = 0;
    SQLWCHAR name[256];
    SQLGetData(stmt, 1, SQL_C_SLONG, &got, sizeof got, &indicator);
    // The second column is read only so the cost of fetching it is paid; the result rests on the
    // first column matching `id`.
    SQLGetData(stmt, 2, SQL_C_WCHAR, name, sizeof name, &indicator);
    ok = got == id;
  }
  return ok;
}

}  // namespace

// Allocates and frees a statement handle on every call.
bool RawOdbc::SelectById(const std::string& sql, int id) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, h_->dbc, &stmt);
  const bool ok = SelectOn(stmt, sql, id);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return ok;
}

bool RawOdbc::SelectByIdOnKeptStatement(const std::string& sql, int id) {
  Handles& h = *h_;
  if (h.kept == SQL_NULL_HSTMT) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &h.kept))) return false;
    SQLBindParameter(h.kept, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &h.id, 0, &h.idIndicator);
    SQLBindCol(h.kept, 1, SQL_C_SLONG, &h.got, sizeof h.got, &h.gotIndicator);
    SQLBindCol(h.kept, 2, SQL_C_WCHAR, h.name, sizeof h.name, &h.nameIndicator);
  }
  h.id = id;
  // Cleared so that a value left from the previous call cannot pass the check below.
  h.got = 0;
  const bool ok =
      SQL_SUCCEEDED(SQLExecDirect(h.kept, Text(sql), SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(h.kept)) && h.got == id;
  // Closing the cursor keeps the bindings, so the next call only sets h.id and executes.
  SQLFreeStmt(h.kept, SQL_CLOSE);
  return ok;
}

bool BindBlocks(SQLHSTMT stmt, BlockRead* read) {
  constexpr SQLULEN kTextChars = 256;
  constexpr SQLULEN kBinaryBytes = 1024;
  // With about 512 KiB of cells a block, one integer column plus one VARCHAR(50) gives a row width
  // of 8+8 + 102+8 = 126 bytes; 524,288 / 126 = 4,161 rows, capped at 1,024.
  constexpr SQLLEN kBlockBytes = 512 * 1024;
  constexpr SQLULEN kMostRows = 1024;
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &count))) return false;
  read->columns.assign(static_cast<std::size_t>(count), BlockColumn{});
  SQLLEN rowWidth = 0;
  for (SQLSMALLINT c = 0; c < count; ++c) {
    BlockColumn& column = read->columns[static_cast<std::size_t>(c)];
    SQLCHAR name[128];
    SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(c + 1), name, sizeof name, &nameLength, &sqlType,
                                      &size, &digits, &nullable))) {
      return false;
    }
    switch (sqlType) {
      case SQL_BIT:
      case SQL_TINYINT:
      case SQL_SMALLINT:
      case SQL_INTEGER:
      case SQL_BIGINT:
        // All integer types are widened to 64-bit cells so Integer can read any of them the same
        // way.
        column.cType = SQL_C_SBIGINT;
        column.width = sizeof(SQLBIGINT);
        break;
      case SQL_REAL:
      case SQL_DOUBLE:
      case SQL_FLOAT:
        column.cType = SQL_C_DOUBLE;
        column.width = sizeof(SQLDOUBLE);
        break;
      case SQL_TYPE_TIMESTAMP:
        column.cType = SQL_C_TYPE_TIMESTAMP;
        column.width = sizeof(SQL_TIMESTAMP_STRUCT);
        break;
      case SQL_NUMERIC:
      case SQL_DECIMAL:
        column.cType = SQL_C_CHAR;
        // Decimals are read as text into 80 bytes.
        column.width = 80;
        break;
      case SQL_BINARY:
      case SQL_VARBINARY:
      case SQL_LONGVARBINARY:
        column.cType = SQL_C_BINARY;
        // Binary of unknown size (0) or wider than 1,024 bytes gets 1,024-byte cells; BlockBytes
        // reads longer values again.
        column.width = static_cast<SQLLEN>(size > 0 && size <= kBinaryBytes ? size : kBinaryBytes);
        break;
      default:
        column.cType = SQL_C_WCHAR;
        column.width =
            static_cast<SQLLEN>(((size > 0 && size <= kTextChars ? size : kTextChars) + 1) * sizeof(SQLWCHAR));
        break;
    }
    // Each row also costs one indicator per column.
    rowWidth += column.width + static_cast<SQLLEN>(sizeof(SQLLEN));
  }
  // The division guard covers a result with no columns; ten 514-byte text columns give 524,288 /
  // 5,220 = 100 rows.
  read->block = static_cast<SQLULEN>(kBlockBytes / (rowWidth > 0 ? rowWidth : 1));
  if (read->block < 1) read->block = 1;
  if (read->block > kMostRows) read->block = kMostRows;
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(read->block), 0);
  // The driver writes the count of each fetch into read->fetched, so `read` must not move while
  // the statement fetches.
  SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &read->fetched, 0);
  for (std::size_t c = 0; c < read->columns.size(); ++c) {
    BlockColumn& column = read->columns[c];
    // Buffers are sized only after `block` is known; column-wise binding puts row r of a column at
    // r * width.
    column.cells.assign(read->block * static_cast<std::size_t>(column.width), 0);
    column.indicators.assign(read->block, 0);
    if (!SQL_SUCCEEDED(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c + 1), column.cType, column.cells.data(),
                                  column.width, column.indicators.data()))) {
      return false;
    }
  }
  return true;
}

std::size_t BlockBytes(SQLHSTMT stmt, const BlockRead& read) {
  std::size_t bytes = 0;
  SQLWCHAR text[4096];
  unsigned char binary[8192];
  for (std::size_t c = 0; c < read.columns.size(); ++c) {
    const BlockColumn& column = read.columns[c];
    for (SQLULEN r = 0; r < read.fetched; ++r) {
      const SQLLEN indicator = column.indicators[r];
      // NULL cells add nothing.
      if (indicator == SQL_NULL_DATA) continue;
      switch (column.cType) {
        case SQL_C_SBIGINT:
        case SQL_C_DOUBLE:
          bytes += static_cast<std::size_t>(column.width);
          break;
        case SQL_C_TYPE_TIMESTAMP:
          bytes += 8;
          break;  // as an 8-byte date
        case SQL_C_CHAR:
          bytes += 16;
          break;  // as a 16-byte decimal
        default: {
          const bool wide = column.cType == SQL_C_WCHAR;
          // Wide cells reserve room for a terminator, so a 514-byte cell holds 512 bytes of text;
          // binary cells use their full width.
          const SQLLEN room = wide ? column.width - static_cast<SQLLEN>(sizeof(SQLWCHAR)) : column.width;
          SQLLEN length = indicator;
          // A 300-character value reports 600 bytes, more than 512 of room, so it is read again
          // whole; a shorter value is counted from its indicator alone.
          if (indicator == SQL_NO_TOTAL || indicator > room) {
            // Wider than its buffer: read whole.
            SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(r + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE);
            const auto number = static_cast<SQLUSMALLINT>(c + 1);
            if (wide) {
              SQLGetData(stmt, number, SQL_C_WCHAR, text, sizeof text, &length);
            } else {
              SQLGetData(stmt, number, SQL_C_BINARY, binary, sizeof binary, &length);
            }
          }
          // ASCII text: one byte a character.
          if (length > 0) {
            // A wide length of 600 bytes adds 300; a binary length adds itself.
            bytes += static_cast<std::size_t>(wide ? length / static_cast<SQLLEN>(sizeof(SQLWCHAR)) : length);
          }
          break;
        }
      }
    }
  }
  return bytes;
}

std::size_t RawOdbc::ReadAllInBlocks(const std::string& sql, std::size_t* dataBytes) {
  SQLHSTMT stmt = Executed(h_->dbc, sql);
  if (stmt == SQL_NULL_HSTMT) return 0;
  BlockRead read;
  std::size_t rows = 0;
  // If binding fails, no rows are read and 0 is returned after the handle is freed.
  if (BindBlocks(stmt, &read)) {
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
      rows += read.fetched;
      *dataBytes += BlockBytes(stmt, read);
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return rows;
}

namespace {

// Indexed by the position InsertChannelItem runs them in: look up, insert data, insert config,
// server-level look-up, global look-up, update.
const std::string kChannelStatements[] = {
    "SELECT Id, SyncDeviceConfigDataId, Data, TableID FROM "
    "SyncDeviceConfigDataV WHERE ServerConfigId = ? AND "
    "UserConfigId = ? AND SyncDbTypeId = ? AND SemanticId = ?",
    "INSERT INTO SyncDeviceConfigData (Data, Type, SemanticId) VALUES (?, ?, "
    "?) RETURNING Id",
    "INSERT INTO SyncDeviceConfig (UserConfigId, SyncDbTypeId, TableID, Data, "
    "ServerConfigId, "
    "SyncDeviceConfigDataId) VALUES (?, ?, ?, ?, ?, ?) RETURNING Id",
    "SELECT CollectionId FROM SyncDeviceConfigDataV WHERE ServerConfigId = ? "
    "AND UserConfigId IS NULL AND "
    "SyncDbTypeId = ? AND SemanticId = ?",
    "SELECT CollectionId FROM SyncDeviceConfigDataV WHERE ServerConfigId IS "
    "NULL AND UserConfigId IS NULL AND "
    "SyncDbTypeId = ? AND SemanticId = ?",
    "UPDATE SyncDeviceConfig SET CollectionId = ? WHERE Id = ?",
};

void BindInt(SQLHSTMT stmt, SQLUSMALLINT n, SQLINTEGER* value) {
  // A null indicator pointer means the value is never NULL and has fixed length.
  SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, value, 0, nullptr);
}

void BindText(SQLHSTMT stmt, SQLUSMALLINT n, const std::string& text, SQLLEN* length) {
  *length = static_cast<SQLLEN>(text.size());
  // Binds the string's own bytes and `length`, so both must stay alive and unchanged until the
  // statement has executed.
  SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, text.size(), 0,
                   const_cast<char*>(text.data()), *length, length);
}

// Runs statement `n` of kChannelStatements on its kept handle (prepared, or
// sent whole) with the parameters bound to it; the first column of its
// first row into *first (may be null), *found whether there was a row.
bool ExecuteKept(SQLHSTMT stmt, bool prepared, int n, SQLINTEGER* first, bool* found) {
  // Prepared handles execute their prepared text; others send statement `n` again each time.
  bool ok = SQL_SUCCEEDED(prepared ? SQLExecute(stmt) : SQLExecDirect(stmt, Text(kChannelStatements[n]), SQL_NTS));
  // A null `found` means the statement returns no row, so nothing is fetched.
  if (ok && found != nullptr) {
    const SQLRETURN fetched = SQLFetch(stmt);
    *found = SQL_SUCCEEDED(fetched);
    // No row (SQL_NO_DATA) counts as success with *found false.
    ok = *found || fetched == SQL_NO_DATA;
    SQLLEN indicator = 0;
    if (*found && first != nullptr) SQLGetData(stmt, 1, SQL_C_SLONG, first, sizeof *first, &indicator);
  }
  // Closes the cursor so the handle can execute again; the bindings stay.
  SQLFreeStmt(stmt, SQL_CLOSE);
  return ok;
}

}  // namespace

bool RawOdbc::InsertChannelItem(int server, int user, const std::string& name, const std::string& xml, bool prepared) {
  Handles& h = *h_;
  SQLHSTMT* handles = prepared ? h.prepared : h.channel;
  if (handles[0] == SQL_NULL_HSTMT) {
    // Turns autocommit off for the whole connection on the first call of either mode, so every
    // later statement on it also waits for SQLEndTran.
    SQLSetConnectAttr(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    for (int i = 0; i < 6; ++i) {
      if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &handles[i])) ||
          (prepared && !SQL_SUCCEEDED(SQLPrepare(handles[i], Text(kChannelStatements[i]), SQL_NTS)))) {
        return false;
      }
    }
  }
  SQLINTEGER serverId = server, userId = user, typeId = 9758, tableId = 0, userType = 1;
  SQLINTEGER dataId = 0, configId = 0, collection = 0, found = 0;
  SQLLEN nameLength = 0, xmlLength = 0;
  bool exists = false, ok = true;

  // Parameters are bound again on every call, since they point at this call's locals.
  SQLHSTMT find = handles[0];
  BindInt(find, 1, &serverId);
  BindInt(find, 2, &userId);
  BindInt(find, 3, &typeId);
  BindText(find, 4, name, &nameLength);
  // The item must not exist yet; an existing one makes `ok` false, and the chained `ok &&` skips
  // the inserts and the update.
  ok = ExecuteKept(find, prepared, 0, nullptr, &exists) && !exists;

  SQLHSTMT data = handles[1];
  BindText(data, 1, xml, &xmlLength);
  BindInt(data, 2, &userType);
  BindText(data, 3, name, &nameLength);
  // The insert's RETURNING row gives the new data Id, which the config insert then takes as its
  // last parameter.
  ok = ok && ExecuteKept(data, prepared, 1, &dataId, &exists) && exists;

  SQLHSTMT config = handles[2];
  BindInt(config, 1, &userId);
  BindInt(config, 2, &typeId);
  BindInt(config, 3, &tableId);
  BindText(config, 4, xml, &xmlLength);
  BindInt(config, 5, &serverId);
  BindInt(config, 6, &dataId);
  ok = ok && ExecuteKept(config, prepared, 2, &configId, &exists) && exists;

  // The collection defaults to the new config's own Id, replaced by a server-level match, or else
  // by a global match.
  collection = configId;
  SQLHSTMT serverItem = handles[3];
  BindInt(serverItem, 1, &serverId);
  BindInt(serverItem, 2, &typeId);
  BindText(serverItem, 3, name, &nameLength);
  ok = ok && ExecuteKept(serverItem, prepared, 3, &found, &exists);
  if (ok && exists) collection = found;
  if (ok && !exists) {
    SQLHSTMT globalItem = handles[4];
    BindInt(globalItem, 1, &typeId);
    BindText(globalItem, 2, name, &nameLength);
    ok = ExecuteKept(globalItem, prepared, 4, &found, &exists);
    if (ok && exists) collection = found;
  }

  SQLHSTMT update = handles[5];
  BindInt(update, 1, &collection);
  BindInt(update, 2, &configId);
  ok = ok && ExecuteKept(update, prepared, 5, nullptr, nullptr);
  // Commits only when every step succeeded, otherwise rolls back; true requires both `ok` and a
  // successful end of the transaction.
  return SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, h.dbc, ok ? SQL_COMMIT : SQL_ROLLBACK)) && ok;
}

int RawOdbc::KeepStatement(const std::string& sql, const std::vector<Kind>& parameters,
                           const std::vector<Kind>& columns, std::size_t block) {
  auto kept = std::make_unique<KeptStatement>();
  kept->sql = sql;
  kept->parameters = parameters;
  kept->columns = columns;
  kept->block = block;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, h_->dbc, &kept->stmt))) return -1;
  std::size_t ints = 0, times = 0;
  // Any kind other than kInt is counted as a timestamp.
  for (Kind kind : parameters) (kind == Kind::kInt ? ints : times)++;
  // Sized before binding and never grown afterwards, because the driver keeps the address of each
  // slot.
  kept->intParameters.resize(ints);
  kept->timeParameters.resize(times);
  kept->parameterIndicators.assign(parameters.size(), 0);
  ints = times = 0;
  for (std::size_t p = 0; p < parameters.size(); ++p) {
    const auto number = static_cast<SQLUSMALLINT>(p + 1);
    const SQLRETURN rc =
        parameters[p] == Kind::kInt
            ? SQLBindParameter(kept->stmt, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                               &kept->intParameters[ints++], 0, &kept->parameterIndicators[p])
            : SQLBindParameter(kept->stmt, number, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3,
                               &kept->timeParameters[times++], 0, &kept->parameterIndicators[p]);
    if (!SQL_SUCCEEDED(rc)) return -1;
  }
  SQLSetStmtAttr(kept->stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
  SQLSetStmtAttr(kept->stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(block), 0);
  SQLSetStmtAttr(kept->stmt, SQL_ATTR_ROWS_FETCHED_PTR, &kept->fetched, 0);
  // Each column gets `block` indicators, bound below with its cells.
  kept->cellIndicators.assign(columns.size(), std::vector<SQLLEN>(block));
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const auto number = static_cast<SQLUSMALLINT>(c + 1);
    SQLRETURN rc;
    if (columns[c] == Kind::kInt) {
      // Growing the outer vector moves inner vectors without moving their buffers, so earlier
      // bindings stay valid.
      kept->intCells.emplace_back(block);
      rc = SQLBindCol(kept->stmt, number, SQL_C_SLONG, kept->intCells.back().data(), sizeof(SQLINTEGER),
                      kept->cellIndicators[c].data());
    } else {
      kept->timeCells.emplace_back(block);
      rc = SQLBindCol(kept->stmt, number, SQL_C_TYPE_TIMESTAMP, kept->timeCells.back().data(),
                      sizeof(SQL_TIMESTAMP_STRUCT), kept->cellIndicators[c].data());
    }
    if (!SQL_SUCCEEDED(rc)) return -1;
  }
  h_->keptStatements.push_back(std::move(kept));
  // The returned number is what RunKept takes; -1 above means the statement was not kept.
  return static_cast<int>(h_->keptStatements.size()) - 1;
}

long RawOdbc::RunKept(int statement, const std::vector<std::int32_t>& ints, const std::vector<Time>& times,
                      std::vector<std::int32_t>* last) {
  KeptStatement& kept = *h_->keptStatements[static_cast<std::size_t>(statement)];
  // Values fill parameters of each kind in order: surplus values are ignored, and slots not given
  // keep their previous values.
  for (std::size_t i = 0; i < ints.size() && i < kept.intParameters.size(); ++i) kept.intParameters[i] = ints[i];
  for (std::size_t i = 0; i < times.size() && i < kept.timeParameters.size(); ++i) {
    SQL_TIMESTAMP_STRUCT& t = kept.timeParameters[i];
    t.year = times[i].year;
    t.month = times[i].month;
    t.day = times[i].day;
    t.hour = times[i].hour;
    t.minute = times[i].minute;
    t.second = times[i].second;
    t.fraction = times[i].fraction;
  }
  // The statement is not prepared and is sent whole on each run, against the buffers bound in
  // KeepStatement.
  SQLRETURN rc = SQLExecDirect(kept.stmt, reinterpret_cast<SQLCHAR*>(kept.sql.data()), SQL_NTS);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    keptError_ = OdbcDiagnostics(SQL_HANDLE_STMT, kept.stmt);
    return -1;
  }
  long rows = 0;
  // A statement kept without columns is not fetched, and the result is 0 rows.
  if (!kept.columns.empty()) {
    while (SQL_SUCCEEDED(rc = SQLFetch(kept.stmt))) {
      rows += static_cast<long>(kept.fetched);
      // Each block overwrites *last with its final row's integer columns, so at the end it holds
      // the result's last row.
      if (last != nullptr && kept.fetched > 0) {
        last->clear();
        for (const std::vector<SQLINTEGER>& column : kept.intCells) last->push_back(column[kept.fetched - 1]);
      }
    }
    if (rc != SQL_NO_DATA) {
      keptError_ = OdbcDiagnostics(SQL_HANDLE_STMT, kept.stmt);
      rows = -1;
    }
  }
  // Closes the cursor so the kept statement can run again with its bindings intact.
  SQLFreeStmt(kept.stmt, SQL_CLOSE);
  return rows;
}

}  // namespace bench
