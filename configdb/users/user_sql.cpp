/*
 * Builds the SQL texts whose shape depends on the call. Each function picks optional clauses,
 * columns or placeholders by its flags and returns a wide string in which every value is a "?"
 * mark, so callers bind values in the order the marks appear.
 */
#include "configdb/users/user_sql.h"

#include "db/vexdb_command.h"

std::wstring UserRowSql(bool byId, bool agent) {
  std::wstring condition = byId ? L"Id = ?" : L"MailboxDN = ?";
  // The AgentId mark always follows the Id or MailboxDN mark, so the agent id is bound second.
  if (agent) condition += L" AND AgentId = ?";
  return VEXDB_BuildUserSelect(condition.c_str());
}

std::wstring ServerStatRowsSql(bool agent) {
  std::wstring sql =
      L" select s.LastSentTime, s.LastFwdTime, s.LastXPAction,  s.MsgsSent, s.MsgsForwarded, s.MsgsPending,  "
      L"s.MsgsFailed, s.MsgsExpired, s.MsgsFiltered,  s.LastMsgExpired, s.Status, s.Id, s.UserConfigId  from "
      L"UserStats s join UserConfig u on u.Id = s.UserConfigId WHERE (u.ServerConfigId = ? OR "
      L"u.PendingServerConfigId = ?)";
  // The agent mark comes after the two server-id marks.
  if (agent) sql += L" AND u.AgentId = ?";
  return sql;
}

std::wstring AddPagerInsertSql(bool overrideAddress, bool deviceIds, bool routingInfo, bool agent) {
  std::wstring sql =
      L" insert into UserConfig  (DisplayName, ServerDN, RedirectionState, ExtServicesState,   OverrideSMTPAddr, "
      L"MailboxDN, ServerConfigId, PendingServerConfigId, ITPolicy2Id,  DeviceType, PIN, RoutingInfo";
  sql += agent ? L", AgentId ) VALUES(?,?,?,?," : L" ) VALUES(?,?,?,?,";
  sql += overrideAddress ? L"?" : L"null";
  sql += L",?,?,?,?,";
  // The one deviceIds flag covers both DeviceType and PIN.
  sql += deviceIds ? L"?,?," : L"null,null,";
  // Without routingInfo, RoutingInfo gets an empty string, not NULL.
  sql += routingInfo ? L"?" : L"''";
  sql += agent ? L",?) " : L") ";
  return sql;
}

std::wstring AddPagerUpdateSql(bool routingInfo) {
  std::wstring sql = L" update UserConfig set  ServerConfigId = ?, PendingServerConfigId = ?, RoutingInfo = ";
  sql += routingInfo ? L"?" : L"''";
  sql += L"  where Id = ? ";
  return sql;
}

std::wstring UserPinSql(std::size_t count) {
  std::wstring marks;
  // For count 3 the marks are "?,?,?".
  for (std::size_t i = 0; i < count; ++i) marks += i == 0 ? L"?" : L",?";
  return L"SELECT PIN, MailboxDN FROM UserConfig WHERE MailboxDN IN (" + marks + L")";
}

std::wstring AddressLookupSql(bool company, bool twoTokens, bool byFirstName) {
  std::wstring sql =
      L"SELECT Id, Salutation, DisplayName, FirstName, LastName, JobTitle, WorkEmail, WorkPhone, WorkFAX, HomePhone, "
      L"MobilePhone, Pager, PIN, DCID, CompanyName, Address1, City, State, PostalCode, Country, Department, Office "
      L"FROM dbo.MbAddressLookup WITH (NOLOCK) WHERE ServerConfigId is NULL";
  if (company) sql += L" AND CompanyName = ?";
  // Both branches bind five name patterns.
  sql += twoTokens ? L" AND( (FirstName like ? AND LastName like ?) OR (FirstName like ? AND LastName like ?) OR "
                     L"DisplayName like ? )"
                   : L" AND ( FirstName like ? OR LastName like ? OR DisplayName like ? OR WorkEmail like ? OR "
                     L"UserName like ? )";
  sql += byFirstName ? L" ORDER BY FirstName, LastName, DisplayName" : L" ORDER BY LastName, FirstName, DisplayName";
  return sql;
}

std::wstring PinsLookupSql(bool twoTokens) {
  // The server id is bound first, then one or two display-name patterns.
  return std::wstring(L"SELECT DisplayName, Pin FROM dbo.UserConfig ") +
         (twoTokens ? L" WHERE ServerConfigId = ? AND (DisplayName like ? OR DisplayName like ?)"
                    : L" WHERE ServerConfigId = ? AND DisplayName like ?") +
         L" ORDER BY DisplayName";
}
