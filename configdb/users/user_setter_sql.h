// The SQL texts of the per-user writers that are not rows of
// configdb/users/column_setters.h, and of the two readers beside them,
// kept together so that one test can run each of them on the test schema.
//
// Constants and a pure function; any thread.
#pragma once

#include <string>

// "?" the user id.
constexpr wchar_t kSelectActivationTime[] = L"SELECT ActivationTime FROM UserConfig WHERE Id = ?";
// "%d" the policy id, then the user id. A new policy starts undelivered:
// its status and both times are reset with it.
constexpr wchar_t kSetITPolicy2Id[] =
    L"update UserConfig set ITPolicy2Id = %d, ITPolicyStatus = 0, ITPolicyTimeSent = 0, ITPolicyTimeReceived = 0 "
    L"where Id = %d ";
// "%d" the user id.
constexpr wchar_t kRemovePeerToPeerKey[] = L"UPDATE UserConfig SET UserPeerToPeerKey = null WHERE Id = %d";
// "?" the user id, then the server's id.
constexpr wchar_t kPromotePendingServerConfigId[] =
    L"UPDATE UserConfig SET PendingServerConfigId = 0 WHERE Id = ? AND ServerConfigId = ? AND PendingServerConfigId "
    L"= ServerConfigId";
constexpr wchar_t kPromotePendingRoutingInfo[] =
    L"UPDATE UserConfig SET PendingRoutingInfo = '' WHERE Id = ? AND ServerConfigId = ? AND RoutingInfo = "
    L"PendingRoutingInfo ";
// "?" the user id.
constexpr wchar_t kSelectUserKeyGenProperties[] =
    L"SELECT KeyGenPassword, KeyGenExpiryTime, KeyGenNumAttempts, KeyGenMaxAttempts, DeviceSwapNumAttempts FROM "
    L"UserConfig WHERE Id = ?";

// The key-generation properties a write sets.
struct KeyGenColumns {
  bool password = false;
  bool expiryTime = false;
  bool numAttempts = false;
  bool maxAttempts = false;
  bool swapAttempts = false;
};

// The UPDATE of the given columns, in the order above, "?" each (the
// password type 200, the expiry type 135, the counts type 3), then "?" the
// user id.
std::wstring UserKeyGenUpdateSql(const KeyGenColumns& columns);
