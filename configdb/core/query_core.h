// QueryCore: the lowest floor of the configuration database object, under
// every store (users/, servers/, sync/): the two runners of its SQL
// operations, their retry decision, the recordset closer and the first-
// column reader. The operation edge (configdb/core/operation_log.h), the
// column conversions (configdb/core/column_values.h) and the start of the
// connection pool (configdb/core/pool_start.h) sit beside it.
//
// RunOperation is the edge of one SQL operation; a new operation is written
// as one call of it:
//
//   return RunOperation("PMDatabaseSQLImp::X", sql, false, [&](ado::_CommandPtr& command) {
//     AppendParameter(command, ado::adInteger, 0, _variant_t(id));
//     core_.executeStatement("PMDatabaseSQLImp::X", command, nullptr);
//     return true;
//   });
//
// Every SQL operation borrows a pooled connection for its own duration
// (ConnectionHolder), creates a Command and runs it with executeQuery (rows)
// or executeStatement (no rows). Both count each try in the pool's
// statistics and hand a COM error to HandleCommandError, which retries the
// transient SQL states (ado::ClassifyTransientState: "HYT00", "40001",
// "57033") that the failed try left in its connection's Errors (emptied
// before each try, so an earlier statement's never count) after
// (count - tries left)^2 seconds while tries are left (the query retry
// count, 0 by default, is the number of tries) and throws every other
// error back to the operation, which logs it and fails.
//
// Threads: any thread. The runners keep no state between calls: the tries
// left live on the caller's stack; the retry count is set once, by the
// owner, before the object is shared.
#pragma once

#include <cstdint>

#include "configdb/core/operation_log.h"
#include "db/connection_holder.h"
#include "platform/ado/ado.h"
#include "platform/com/variant.h"

class QueryCore {
 public:
  QueryCore() = default;
  QueryCore(const QueryCore&) = delete;
  QueryCore& operator=(const QueryCore&) = delete;

  // The number of tries of each command (0 and 1 both mean one); true.
  bool SetQueryRetryCount(int count);

  // executeQuery leaves the recordset in `recordset`, with at most
  // `maxRecords` rows when that is above 0 (the recordset's MaxRecords);
  // executeStatement is true when the command returned a recordset object.
  // A non-transient COM error, or the last transient one, reaches the
  // caller as the same _com_error. `name` is the operation's, for the
  // retry's log line.
  void executeQuery(const char* name, ado::_RecordsetPtr& recordset, ado::_CommandPtr& command,
                    LONG maxRecords = 0);
  bool executeStatement(const char* name, ado::_CommandPtr& command, VARIANT* recordsAffected);
  // Called only inside the runners' handler of the exception being handled,
  // with the tries left after the failed one: returns to retry or rethrows.
  void HandleCommandError(const char* name, int triesLeft, ado::_CommandPtr& command);

  // The pool is valid, or could be brought up again.
  bool ValidateConnectionPool();

 private:
  int queryRetryCount_ = 0;
};

// Closes the recordset when it is open; logs and swallows what that throws.
void closeRecordSet(ado::_RecordsetPtr recordset);
// The number of rows a statement changed, from the records-affected value
// executeStatement filled; 0 when it holds no count.
LONG RowsAffected(const VARIANT& recordsAffected);
// Whether a statement changed a row, from the same value: false only for a
// count of 0 (the row is gone, or did not meet the condition); a driver
// that does not count the rows (-1, or no count at all) leaves the write
// to the statement, which ran.
bool ChangedRows(const VARIANT& recordsAffected);
// The first column of the current row as a 32-bit value, zero-extended, in
// *out (0 for NULL); false without a recordset, when `read` is false, or at
// the end of the rows. COM errors reach the caller.
bool ReadFirstColumnAsInt64(ado::_RecordsetPtr recordset, bool read, std::int64_t* out);

// Borrows a pooled connection, prepares `sql` (command type text) on it and
// returns what `run(command)` returns; `run` binds the parameters, executes
// through a QueryCore runner and reads the rows. The connection goes back to
// the pool before RunOperation returns, so work under the user lock belongs
// after the call. A connection the pool cannot give (the pool logged why), a
// command that cannot be made (message 20656), a COM error (logged with
// `sql`, message 20640) and any other exception (message 20061) give
// `failed`; *created, when given, receives the HRESULT of making the command
// (untouched when no connection came). `sql` must outlive the call.
template <typename Result, typename Run>
Result RunOperation(const char* name, const wchar_t* sql, Result failed, Run run, HRESULT* created = nullptr) {
  try {
    ConnectionHolder holder;
    if (holder.get() == nullptr) return failed;
    ado::_CommandPtr command;
    if (!PrepareCommand(name, holder, sql, command, created)) return failed;
    return run(command);
  } catch (const _com_error& error) {
    LogOperationComError(name, error, sql);
  } catch (...) {
    LogOperationException(name);
  }
  return failed;
}
