// A statement over a list of row ids of any length: its text ends in
// "IN (" and is completed with one "?" per id, run once for each run of at
// most kIdsPerStatement ids, so that no statement grows past what a server
// takes in one go.
//
//   RunForIdChunks(core_, name, L"UPDATE MbMailSync SET Filtered = ? WHERE Id IN (", {IntParameter(8)}, ids);
//
// runs "UPDATE MbMailSync SET Filtered = ? WHERE Id IN (?,?,?)" for three
// ids, binding 8 and then the ids in list order.
//
// Any thread; nothing is kept between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "configdb/sync/sync_statement.h"

inline constexpr std::size_t kIdsPerStatement = 1000;

// `head` followed by `count` "?" separated by commas and a closing ")".
std::wstring IdListStatement(std::wstring_view head, std::size_t count);

// Runs the statement for each run of ids in turn, binding `leading` before
// the run's ids, and stops at the first run that fails. True when every run
// ran (so at once for no ids); the runs before a failure stay done.
bool RunForIdChunks(QueryCore& core, const char* name, std::wstring_view head,
                    const std::vector<SyncParameter>& leading, const std::vector<std::int32_t>& ids);
