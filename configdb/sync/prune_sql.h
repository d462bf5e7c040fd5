// The SQL texts of message pruning (configdb/sync/prune.cpp): the listing of
// a user's undelivered MbMailSync rows and their deletion.
//
// Constants and a pure function; any thread.
#pragma once

#include <cstddef>
#include <string>

// User, the Id the pass starts above. The first 1,000 rows in Id order, so
// that each pass takes up where the one before ended and the server sends
// no more than the pass reads.
constexpr wchar_t kListUserMsgsToPrune[] =
    L"SELECT TOP 1000 Id, VEXRefId FROM MbMailSync WHERE UserConfigId = ? AND Id > ? AND DeliveryStatus = 0 "
    L"ORDER BY Id";
// User: every row of the user.
constexpr wchar_t kPruneUserMessages[] = L"DELETE FROM MbMailSync WITH (ROWLOCK) WHERE UserConfigID = ?";

// kPruneUserMessages limited to `count` Ids (at least 1): user, then the
// Ids.
std::wstring PruneListedUserMessagesSql(std::size_t count);
