// The SQL texts of the user store's own user and statistics operations, kept together so that one test can run each of
// them on the test schema. Texts whose shape depends on the call are made
// by the functions below; every value travels as a "?" parameter.
//
// Constants and pure functions; any thread.
#pragma once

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

// One user's row of the user SELECT: "?" the user id (byId) or its MailboxDN,
// then the agent id when `agent`.
std::wstring UserRowSql(bool byId, bool agent);
// The UserStats rows of the server's users: "?" the server id twice, then
// the agent id when `agent`; the columns of kSelectUserStats, then
// UserConfigId.
std::wstring ServerStatRowsSql(bool agent);
// AddPager's INSERT: DisplayName, ServerDN, RedirectionState,
// ExtServicesState, [OverrideSMTPAddr], MailboxDN, ServerConfigId,
// PendingServerConfigId, ITPolicy2Id, [DeviceType, PIN], [RoutingInfo].
std::wstring AddPagerInsertSql(bool overrideAddress, bool deviceIds, bool routingInfo);
// AddPager's UPDATE: ServerConfigId, PendingServerConfigId, [RoutingInfo],
// Id.
std::wstring AddPagerUpdateSql(bool routingInfo);
