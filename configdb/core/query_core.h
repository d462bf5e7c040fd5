// QueryCore: the lowest floor of the configuration database object, under
// every store (users/, servers/, sync/): the two runners of its SQL
// operations, their retry decision, the recordset closer and the first-
// column reader. The operation edge (configdb/core/operation_log.h), the
// column conversions (configdb/core/column_values.h) and the start of the
// connection pool (configdb/core/pool_start.h) sit beside it.
//
// Every SQL operation borrows a pooled connection for its own duration
// (ConnectionHolder), creates a Command and runs it with executeQuery (rows)
// or executeStatement (no rows). Both count each try in the pool's
// statistics and hand a COM error to HandleCommandError, which retries the
// transient SQL states ("HYT00", "40001", "57033") after
// (count - tries left)^2 seconds while tries are left (the query retry
// count, 0 by default, is the number of tries) and throws every other error
// back to the operation, which logs it and fails.
//
// Threads: any thread. The runners keep no state between calls: the tries
// left live on the caller's stack; the retry count is set once, by the
// owner, before the object is shared.
#pragma once

#include <cstdint>

#include "platform/ado/ado.h"
#include "platform/com/variant.h"

class QueryCore {
 public:
  QueryCore() = default;
  QueryCore(const QueryCore&) = delete;
  QueryCore& operator=(const QueryCore&) = delete;

  // The number of tries of each command (0 and 1 both mean one); true.
  bool SetQueryRetryCount(int count);

  // executeQuery leaves the recordset in `recordset`; executeStatement is
  // true when the command returned a recordset object. A non-transient COM
  // error, or the last transient one, reaches the caller as the same
  // _com_error. `name` is the operation's, for the retry's log line.
  void executeQuery(const char* name, ado::_RecordsetPtr& recordset, ado::_CommandPtr& command);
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
// The first column of the current row as a 32-bit value, zero-extended, in
// *out (0 for NULL); false without a recordset, when `read` is false, or at
// the end of the rows. COM errors reach the caller.
bool ReadFirstColumnAsInt64(ado::_RecordsetPtr recordset, bool read, std::int64_t* out);
