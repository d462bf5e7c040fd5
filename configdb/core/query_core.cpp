/*
 * Runs an ADO command with retries, decides from the connection's Errors whether a failed try
 * deserves another, and offers small helpers for recordsets and affected-row counts. executeQuery
 * and executeStatement clear the connection's Errors, execute, record each try in the pool
 * statistics and, on a failure, call HandleCommandError from inside their catch block. That method
 * either returns, letting the loop try again, or rethrows the exception being handled.
 * queryRetryCount_ is the only member state; the runners only read it.
 */
#include "configdb/core/query_core.h"

#include <string>

#include "configdb/core/operation_log.h"
#include "db/ado_error.h"
#include "db/connection_pool.h"
#include "diagnostics/log.h"
#include "diagnostics/message_table.h"
#include "foundation/string_util.h"
#include "platform/ado/sql_state.h"
#include "platform/win32/time.h"

namespace {

constexpr unsigned kEventRetrying = 0x6FFF76EAu;  // message 30442

// Empties the Errors of the command's connection before a try, so that
// what they hold after a failure is that try's: an error the ADO objects
// raise themselves (a parameter they cannot bind) adds none, and must not
// be judged by an earlier statement's.
void ForgetEarlierErrors(ado::_CommandPtr& command) {
  const ado::_ConnectionPtr connection = command ? command->GetActiveConnection() : nullptr;
  if (connection) connection->GetErrors()->Clear();
}

}  // namespace

bool QueryCore::SetQueryRetryCount(int count) {
  queryRetryCount_ = count;
  return true;
}

void QueryCore::executeQuery(const char* name, ado::_RecordsetPtr& recordset, ado::_CommandPtr& command,
                             LONG maxRecords) {
  // The do-while makes the first try even for a count of 0 or below; HandleCommandError throws
  // once the tries left fall below 1.
  int triesLeft = queryRetryCount_;
  do {
    // Taken on each try, so the statistics time every attempt on its own.
    const DWORD start = GetTickCount();
    try {
      ForgetEarlierErrors(command);
      if (maxRecords > 0) {
        // MaxRecords is set on a fresh recordset before it is opened over the command, because
        // Execute hands back a recordset that is already open.
        ado::_RecordsetPtr limited;
        const HRESULT hr = limited.CreateInstance(ado::CLSID_Recordset, nullptr, 0x17);
        if (FAILED(hr)) _com_issue_error(hr);
        limited->PutMaxRecords(maxRecords);
        limited->Open(_variant_t(static_cast<IDispatch*>(command.GetInterfacePtr())), vtMissing,
                      ado::adOpenForwardOnly, ado::adLockReadOnly, ado::adCmdText);
        recordset = limited;
      } else {
        recordset = command->Execute(nullptr, nullptr, 0);
      }
      GetConnectionPool().UpdateStatistics(start, false, 0);
      return;
    } catch (const _com_error& error) {
      GetConnectionPool().UpdateStatistics(start, true, error.Error());
      --triesLeft;
      HandleCommandError(name, triesLeft, command);
    } catch (...) {
      // Exceptions other than COM errors are logged with the tries left and are not counted in the
      // statistics, then take the same retry decision.
      const std::wstring tries = IntToWString(triesLeft);
      LogDBError(2, kEventDbComError, 0, "PMDatabaseSQLImp::executeQuery", tries.c_str());
      --triesLeft;
      HandleCommandError(name, triesLeft, command);
    }
  } while (triesLeft > 0);
}

bool QueryCore::executeStatement(const char* name, ado::_CommandPtr& command, VARIANT* recordsAffected) {
  int triesLeft = queryRetryCount_;
  do {
    const DWORD start = GetTickCount();
    try {
      ForgetEarlierErrors(command);
      // Only whether Execute returned a recordset object is kept; the affected-row count goes into
      // *recordsAffected.
      const bool returned = command->Execute(recordsAffected, nullptr, 0) != nullptr;
      GetConnectionPool().UpdateStatistics(start, false, 0);
      return returned;
    } catch (const _com_error& error) {
      GetConnectionPool().UpdateStatistics(start, true, error.Error());
      --triesLeft;
      HandleCommandError(name, triesLeft, command);
    }
  } while (triesLeft > 0);
  return false;
}

void QueryCore::HandleCommandError(const char* name, int triesLeft, ado::_CommandPtr& command) {
  // Without a connection there is nothing to classify and no retry can
  // help: the error goes back to the operation.
  const ado::_ConnectionPtr connection = command ? command->GetActiveConnection() : nullptr;
  // A bare throw rethrows the exception the runner is handling, which is why this method may only
  // be called inside its catch block.
  if (!connection) throw;
  const ado::ErrorsPtr errors = connection->GetErrors();
  const LONG count = errors ? errors->GetCount() : 0;
  bool transient = false;
  // Stops at the first transient SQL state; states left by earlier statements were cleared before
  // the try.
  for (LONG i = 0; i < count && !transient; ++i) {
    const _bstr_t state = errors->GetItem(_variant_t(static_cast<INT>(i)))->GetSQLState();
    const wchar_t* text = state;
    transient = text != nullptr && ado::ClassifyTransientState(text) != ado::TransientState::kNone;
  }
  // With a retry count of 3, the first failure leaves 2 tries and the second leaves 1, and both
  // are retried; the third leaves 0 and rethrows.
  if (!transient || triesLeft < 1) throw;
  const std::string text = static_cast<const char*>(command->GetCommandText());
  // The suffix completes the word, giving "2 tries" and "1 try".
  LogEvent(3, kEventRetrying, LoadResString(30442), name, triesLeft, triesLeft > 1 ? "ies" : "y", text.c_str());
  const DWORD done = static_cast<DWORD>(queryRetryCount_ - triesLeft);
  // The pause grows with the square of the failed tries: a count of 3 gives (3-2)^2 = 1 s, then
  // (3-1)^2 = 4 s.
  Sleep(done * done * 1000);
}

bool QueryCore::ValidateConnectionPool() {
  // The pool is reinitialised only when validation fails.
  return GetConnectionPool().ValidatePool() || GetConnectionPool().ReInitializePool();
}

// Taken by value; a null or already closed recordset is left as it is.
void closeRecordSet(ado::_RecordsetPtr recordset) {
  try {
    if (recordset && (recordset->GetState() & ado::adStateOpen) != 0) recordset->Close();
  } catch (const _com_error& error) {
    LogOperationComError("closeRecordSet", error, L"");
  } catch (...) {
    wLogDBError(2, kEventUnexpectedException, 0, L"closeRecordSet", nullptr);
  }
}

LONG RowsAffected(const VARIANT& recordsAffected) {
  // Negative counts such as -1, and values that are not VT_I4, give 0.
  return recordsAffected.vt == VT_I4 && recordsAffected.lVal > 0 ? recordsAffected.lVal : 0;
}

bool ChangedRows(const VARIANT& recordsAffected) {
  return recordsAffected.vt != VT_I4 || recordsAffected.lVal != 0;
}

bool ReadFirstColumnAsInt64(ado::_RecordsetPtr recordset, bool read, std::int64_t* out) {
  if (!recordset || !read || out == nullptr || recordset->GetEndOfFile()) return false;
  const ado::FieldsPtr fields = recordset->GetFields();
  if (fields->GetCount() < 1) return false;
  const ado::FieldPtr first = fields->GetItem(_variant_t(0));
  const _variant_t value = first->GetValue();
  if (first->GetActualSize() != 0) {
    *out = static_cast<std::uint32_t>(static_cast<INT>(value));
    return true;
  }
  // An empty value that is VT_NULL reads as 0; any other empty value gives false with *out
  // untouched.
  if (value.vt == VT_NULL) {
    *out = 0;
    return true;
  }
  return false;
}
