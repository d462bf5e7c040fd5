// unixODBC's headers only: see server_setter_raw_odbc.h.
#include "bench/server_setter_raw_odbc.h"

#include <sql.h>
#include <sqlext.h>

namespace bench {

// The bound parameter buffers: their addresses are bound once in Connect, so the struct lives on
// the heap behind s_ and is never moved.
struct ServerSetterRawOdbc::Statement {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLINTEGER value = 0;
  SQLINTEGER id = 0;
};

std::unique_ptr<ServerSetterRawOdbc> ServerSetterRawOdbc::Connect(const std::string& odbc, const std::string& sql,
                                                                  std::string* error) {
  std::unique_ptr<ServerSetterRawOdbc> raw(new ServerSetterRawOdbc());
  raw->connection_ = RawOdbc::Connect(odbc, error);
  if (!raw->connection_) return nullptr;
  raw->s_ = std::make_unique<Statement>();
  Statement& s = *raw->s_;
  SQLHDBC dbc = static_cast<SQLHDBC>(raw->connection_->ConnectionHandle());
  // On failure, the returned null releases raw, whose destructor frees a statement handle that was
  // allocated.
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s.stmt)) ||
      !SQL_SUCCEEDED(SQLPrepare(s.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS))) {
    *error = "prepare: " + OdbcDiagnostics(SQL_HANDLE_STMT, s.stmt);
    return nullptr;
  }
  SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &s.value, 0, nullptr);
  SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &s.id, 0, nullptr);
  return raw;
}

ServerSetterRawOdbc::~ServerSetterRawOdbc() {
  if (s_ && s_->stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, s_->stmt);
}

bool ServerSetterRawOdbc::Update(int value, int id) {
  s_->value = value;
  s_->id = id;
  // The driver reads value and id at each execute.
  const SQLRETURN result = SQLExecute(s_->stmt);
  // SQL_CLOSE closes any cursor but keeps the prepared text and the bindings for the next call.
  SQLFreeStmt(s_->stmt, SQL_CLOSE);
  // An UPDATE that matches no row returns SQL_NO_DATA, which also counts as success.
  return SQL_SUCCEEDED(result) || result == SQL_NO_DATA;
}

}  // namespace bench
