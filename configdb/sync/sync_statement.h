// The single-statement pattern of the synchronisation operations: one SQL
// text with typed input parameters, run on a pooled connection of its own
// through the query core's operation edge (RunOperation,
// configdb/core/query_core.h).
//
//   return RunSyncStatement(core_, "PMDatabaseSQLImp::setMbMailScanFailure", kSetMbMailScanFailure,
//                           {IntParameter(numFailures), IntParameter(userId), TextParameter(messageUid)});
//
//   return RunSyncQuery(core_, name, kGetFailureCount, -1, {IntParameter(userId), TextParameter(messageUid)},
//                       [](ado::_RecordsetPtr& rows) { ... return count; });
//
// The parameters are bound in the order given, each unnamed and of
// direction input, with the ADO type codes the sync tables take: 3 integer,
// 8 BSTR (its size its length in characters), 135 timestamp (an OLE date).
// A connection the pool cannot give, a command that cannot be made, a COM
// error (logged with the SQL text) and any other exception give the
// failure value, each logged by RunOperation under the operation's name;
// the connection always goes back to the pool.
//
// Any thread; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <vector>

#include "configdb/core/query_core.h"
#include "platform/ado/ado.h"
#include "platform/com/variant.h"

struct SyncParameter {
  ado::DataTypeEnum type;
  LONG size;
  _variant_t value;
};

// Type 3: a 32-bit integer.
SyncParameter IntParameter(std::int32_t value);
// Type 8: wide text; a null text binds NULL.
SyncParameter TextParameter(const wchar_t* text);
// Type 135: an OLE automation date.
SyncParameter DateParameter(double date);
// Type 135: seconds since 1970 (UTC), as an OLE automation date.
SyncParameter TimeParameter(std::int64_t time);

// Appends `parameters` to the command, in order.
void BindSyncParameters(ado::_CommandPtr& command, const std::vector<SyncParameter>& parameters);

// Runs one statement without rows: true when it ran, whether or not it
// matched a row.
bool RunSyncStatement(QueryCore& core, const char* name, const wchar_t* sql,
                      const std::vector<SyncParameter>& parameters);

// Runs one query and returns what `read(rows)` returns: `rows` is the open
// recordset on its first row (or at its end when there is none); it is
// closed afterwards. A query that hands back no recordset gives `failed`.
template <typename Result, typename Read>
Result RunSyncQuery(QueryCore& core, const char* name, const wchar_t* sql, Result failed,
                    const std::vector<SyncParameter>& parameters, Read read) {
  return RunOperation(name, sql, failed, [&](ado::_CommandPtr& command) {
    BindSyncParameters(command, parameters);
    ado::_RecordsetPtr rows;
    core.executeQuery(name, rows, command);
    if (!rows) return failed;
    const Result result = read(rows);
    closeRecordSet(rows);
    return result;
  });
}
