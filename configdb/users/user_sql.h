// The SQL texts of the user store's own user and statistics operations, kept together so that one test can run each of
// them on the test schema. Texts whose shape depends on the call are made
// by the functions below; every value travels as a "?" parameter.
//
// Constants and pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>

// UserStats of one user: "?" the user id.
constexpr wchar_t kSelectUserStats[] =
    L" select LastSentTime, LastFwdTime, LastXPAction,  MsgsSent, MsgsForwarded, MsgsPending,  MsgsFailed, "
    L"MsgsExpired, MsgsFiltered,  LastMsgExpired, Status, Id  from UserStats WHERE UserConfigId = ?";
// Seven integers, three timestamps, LastXPAction, the row's Id.
constexpr wchar_t kUpdateUserStats[] =
    L" update UserStats set  MsgsForwarded = ?, MsgsSent = ?, MsgsPending = ?,  MsgsExpired = ?, MsgsFiltered = ?, "
    L"MsgsFailed = ?,  Status = ?, LastFwdTime = ?, LastSentTime = ?,  LastMsgExpired = ?, LastXPAction = ?  "
    L"where Id = ?";
// "?" the SMTP address (wide text).
constexpr wchar_t kUserIdByEmail[] = L"SELECT Id FROM UserConfig WHERE MailboxSMTPAddr = ? ";
// "?" the MailboxDN (narrow text), or none.
constexpr wchar_t kUserIdByMailboxDN[] = L"SELECT Id FROM UserConfig WHERE MailboxDN = ?";
constexpr wchar_t kDefaultPolicy[] = L" SELECT Id FROM ITPolicy2 WHERE PolicyName = 'Default'";
// "?" the user id.
constexpr wchar_t kAgentOfUser[] = L"SELECT AgentId, ServerConfigId FROM UserConfig where Id = ?";
// "?" the user id, then the server's id.
constexpr wchar_t kUserDeleteStatus[] =
    L"SELECT UserDeleteStatus FROM UserConfig WHERE Id = ? AND ServerConfigId = ?";

// "?" the server's id, then the user name (wide text).
constexpr wchar_t kUserCompanyName[] =
    L"SELECT CompanyName FROM MbAddressLookup WHERE ServerConfigId = ? AND UserName = ?";
// "?" the server's id twice, then the agent id when the object serves one
// agent (kUserCountOfAgent appended).
constexpr wchar_t kUserCount[] =
    L" SELECT COUNT(Id) FROM UserConfig  where (ServerConfigId = ? OR PendingServerConfigId = ?) ";
constexpr wchar_t kUserCountOfAgent[] = L" and AgentId = ? ";
// "?" the user id, then the relay's host name (narrow text).
constexpr wchar_t kUserOnRelay[] =
    L"SELECT u.Id FROM UserConfig u, ServerSRPMap s WHERE u.Id = ? AND u.RoutingInfo = s.SRPId AND s.SRPHostName = ?";
// "?" the user id.
constexpr wchar_t kUserConfigData[] =
    L"SELECT Id, DisplayName, PIN, DeviceType, MailboxDN, KeyGenPassword, KeyGenExpiryTime, KeyGenMaxAttempts, "
    L"KeyGenNumAttempts FROM UserConfig WHERE Id = ?";
// "?" the user id.
constexpr wchar_t kUserServerStatus[] = L"SELECT ServerConfigId, PendingServerConfigId FROM UserConfig WHERE Id = ?";
// "?" the server's id.
constexpr wchar_t kAgentIdMap[] = L"select MailboxDN, AgentID from UserConfig where ServerConfigId = ?";
// The most MailboxDNs one PIN query binds; a longer list is asked in parts.
constexpr std::size_t kUserPinChunk = 1000;

// The PINs of `count` users by MailboxDN: "?" each MailboxDN (wide text).
std::wstring UserPinSql(std::size_t count);
// The work queue. "?" the work definition, object definition and object
// ids, the data text (wide), the user id, the server's id.
constexpr wchar_t kAddWorkQueue[] =
    L"INSERT INTO WorkQueue (WorkDefnId, ObjectDefnId, ObjectId, DataText, UserConfigId, ServerConfigId, Status) "
    L"VALUES(?,?,?,?,?,?,0)";
// The users of the server with a pending move: "?" the server's id, then
// the agent id when the object serves one agent (kMigratingUsersOfAgent
// appended).
constexpr wchar_t kMigratingUsers[] =
    L"SELECT u.Id FROM UserConfig u, WorkQueue q, WorkDefn w, ObjectDefn o WHERE u.Id = q.ObjectId and "
    L"q.ServerConfigId = ? and u.ServerConfigId = q.ServerConfigId and w.Id = q.WorkDefnId and w.Type = "
    L"'MigrateServiceName' and o.Id = q.ObjectDefnId and o.Name = 'UserConfig' ";
constexpr wchar_t kMigratingUsersOfAgent[] = L"and u.AgentId = ? ";
// Every move row of one user, whatever its server: "?" the user id.
constexpr wchar_t kRemoveMigratedUser[] =
    L"DELETE FROM WorkQueue WHERE Id IN (SELECT q.Id from WorkQueue q, WorkDefn w, ObjectDefn o WHERE q.ObjectId = ? "
    L"and w.Id = q.WorkDefnId and w.Type = 'MigrateServiceName' and o.Id = q.ObjectDefnId and o.Name = "
    L"'UserConfig')";

// The address-book search: "?" the company name (wide text) when
// `company`, then the name patterns (narrow text): five of one token, or
// four and the display-name pattern of two. The columns: Id, then the 21 of
// kAddressColumns in order.
std::wstring AddressLookupSql(bool company, bool twoTokens, bool byFirstName);
// The PIN search among the server's users: "?" the server's id, then one
// display-name pattern, or two of two tokens. The columns: DisplayName, Pin.
std::wstring PinsLookupSql(bool twoTokens);
constexpr const char* kAddressColumns[] = {
    "Salutation",  "DisplayName", "FirstName", "LastName", "JobTitle",   "WorkEmail", "WorkPhone",
    "WorkFAX",     "HomePhone",   "MobilePhone", "Pager",  "PIN",        "DCID",      "CompanyName",
    "Address1",    "City",        "State",     "PostalCode", "Country",  "Department", "Office"};

// One user's row of the user SELECT: "?" the user id (byId) or its MailboxDN,
// then the agent id when `agent`.
std::wstring UserRowSql(bool byId, bool agent);
// The UserStats rows of the server's users: "?" the server id twice, then
// the agent id when `agent`; the columns of kSelectUserStats, then
// UserConfigId.
std::wstring ServerStatRowsSql(bool agent);
// AddPager's INSERT: DisplayName, ServerDN, RedirectionState,
// ExtServicesState, [OverrideSMTPAddr], MailboxDN, ServerConfigId,
// PendingServerConfigId, ITPolicy2Id, [DeviceType, PIN], [RoutingInfo],
// [AgentId: the row of an object opened for an agent is that agent's].
std::wstring AddPagerInsertSql(bool overrideAddress, bool deviceIds, bool routingInfo, bool agent = false);
// AddPager's UPDATE: ServerConfigId, PendingServerConfigId, [RoutingInfo],
// Id.
std::wstring AddPagerUpdateSql(bool routingInfo);
