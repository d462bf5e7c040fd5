// The SQL texts of the sync store's pollers and of the set-up of polling
// (configdb/sync/pollers.cpp, missed_pollers.cpp, polling_setup.cpp), and
// the makers of those that carry a name or a number in their text. Every
// parameter is a 32-bit integer unless a date is named.
//
// Constants and pure functions; any thread.
#pragma once

#include <string>

// The new rows of one table above its mark, of one server (the caller's
// column third): server, mark.
constexpr wchar_t kPollNewRowsFormat[] =
    L"SELECT top 40 MbF.Id, MbF.UserConfigId, MbF.%s, MbF.DeliveryStatus AS expr FROM ServerConfig SC INNER JOIN "
    L"UserConfig UC ON SC.Id = UC.ServerConfigId INNER JOIN %s MbF ON UC.Id = MbF.UserConfigId WHERE (SC.Id = ? And "
    L"MbF.Id > ?) ORDER BY MbF.Id";
// The same text with its parameters, for the log line of a failed query.
constexpr char kPollNewRowsFailed[] =
    "ERROR, query failed: SELECT top 40 MbF.Id, MbF.UserConfigId, MbF.%S, MbF.DeliveryStatus AS expr FROM "
    "ServerConfig SC INNER JOIN UserConfig UC ON SC.Id = UC.ServerConfigId INNER JOIN %S MbF ON UC.Id = "
    "MbF.UserConfigId WHERE (SC.Id = %d And MbF.Id > %d) ORDER BY MbF.Id";
// New folder rows: server, mark.
constexpr wchar_t kPollFolderSyncCreates[] =
    L"SELECT top 40 MbF.Id, MbF.UserConfigId, MbF.VEXFolderID, MbF.DeliveryStatus, MbF.FolderType AS expr FROM "
    L"ServerConfig SC INNER JOIN UserConfig UC ON SC.Id = UC.ServerConfigId INNER JOIN MbFolderSync MbF ON UC.Id = "
    L"MbF.UserConfigId WHERE (SC.Id = ? And MbF.Id > ?) ORDER BY MbF.Id";
// New PIM rows of the server in the text: mark, DeliveryStatus.
constexpr wchar_t kPollPimSyncNewFormat[] =
    L"SELECT top 40 MbF.Id, MbF.UserConfigId, MbF.PimType FROM ServerConfig SC INNER JOIN UserConfig UC ON SC.Id = "
    L"UC.ServerConfigId INNER JOIN MbPimSync MbF ON UC.Id = MbF.UserConfigId WHERE ( SC.Id = %d And MbF.Id > ? And  ( "
    L"MbF.DeliveryStatus = ? ) ) ORDER BY MbF.Id";
// One page of the calendar-updates window: server, two DeliveryStatus
// values, the mark, the window's start.
inline constexpr int kCalendarUpdatesPage = 20;
constexpr wchar_t kPollCalendarSyncUpdates[] =
    L"SELECT TOP 20 MbF.UserConfigId, MbF.Id, MbF.DeliveryStatus, MbF.MeetingStatus FROM ServerConfig SC INNER JOIN "
    L"UserConfig UC ON SC.Id = UC.ServerConfigId INNER JOIN MbCalendarSync MbF ON UC.Id = MbF.UserConfigId WHERE "
    L"(SC.Id = ? AND ( MbF.DeliveryStatus = ? OR MbF.DeliveryStatus = ? ) AND MbF.Revision = 0 AND MbF.Id <= ? And "
    L"MbF.Id >= ? ) ORDER BY MbF.Id";
// Users with changed folders of the server in the text: DeliveryStatus,
// mark.
constexpr wchar_t kPollFolderSyncUpdatesFormat[] =
    L"SELECT DISTINCT MbF.UserConfigId, MbF.FolderType FROM ServerConfig SC INNER JOIN UserConfig UC ON SC.Id = "
    L"UC.ServerConfigId INNER JOIN MbFolderSync MbF ON UC.Id = MbF.UserConfigId WHERE (SC.Id = %d And "
    L"MbF.DeliveryStatus <> 0 AND MbF.DeliveryStatus <> ? AND MbF.Id <= ? )";
// Users whose folders changed after a time: server, the time (a date).
constexpr wchar_t kPollMailSyncUpdates[] =
    L"SELECT DISTINCT MbF.UserConfigId, MbF.FolderLM FROM ServerConfig SC INNER JOIN UserConfig UC ON SC.Id = "
    L"UC.ServerConfigId INNER JOIN MbParm MbF ON UC.Id = MbF.UserConfigId WHERE (SC.Id = ? AND MbF.FolderLM > ? )";
// PIM rows of every server above an Id: the Id.
constexpr wchar_t kPollPimSync[] =
    L"SELECT top 40 Id, UserConfigId, pimtype, DeliveryStatus FROM MbPIMSync  WITH (NOLOCK) WHERE (Id > ? And "
    L"MessageUID = '') and DeliveryStatus <> 0 ORDER BY ID";

// One page of the missed-mail window: server, mark, window start, two
// DeliveryStatus values, the look-back in days, the retry limit.
constexpr wchar_t kPollMailSyncMissed[] =
    L"SELECT MbF.Id, MbF.UserConfigId, MbF.DeliveryStatus FROM ServerConfig SC INNER JOIN UserConfig UC ON SC.Id = "
    L"UC.ServerConfigId INNER JOIN MbMailSync MbF ON UC.Id = MbF.UserConfigId WHERE ( SC.Id = ? And MbF.Id <= ? And "
    L"MbF.Id >= ?) And  ( ( MbF.DeliveryStatus = ? Or MbF.DeliveryStatus = ? ) AND MbF.Filtered = 0  AND "
    L"DATEDIFF(Day, MbF.ModifyDate, GetUTCDate()) < ?) AND NumFailures <= ? ORDER BY MbF.Id";
// One page of the missed-calendar window: server, mark, window start,
// three DeliveryStatus values, the look-back in days.
constexpr wchar_t kPollCalendarSyncMissed[] =
    L"SELECT MbF.Id, MbF.UserConfigId, MbF.MeetingStatus, MbF.DeliveryStatus FROM ServerConfig SC INNER JOIN "
    L"UserConfig UC ON SC.Id = UC.ServerConfigId INNER JOIN MbCalendarSync MbF ON UC.Id = MbF.UserConfigId WHERE ( "
    L"SC.Id = ? And MbF.Id <= ? And MbF.Id >= ?) And  ( ( MbF.DeliveryStatus = ? Or MbF.DeliveryStatus = ? Or "
    L"MbF.DeliveryStatus = ? ) AND MbF.Revision = 0 AND MbF.VexRefId = 0 AND DATEDIFF(Day, MbF.ModifyDate, "
    L"GetUTCDate()) < ?) ORDER BY MbF.Id";

// Start-up: the server's calendar rows in progress (server), its mail rows
// held by a filter (DeliveryStatus to set, the held DeliveryStatus and
// Filtered, server), and the filter marks of its mail rows (server).
constexpr wchar_t kStartupCalendarRevision[] =
    L"UPDATE MbCalendarSync SET Revision = 0 WHERE Revision = 1 And UserConfigId IN (SELECT Id FROM UserConfig WHERE "
    L"ServerConfigId = ?); ";
constexpr wchar_t kStartupMailHeld[] =
    L"UPDATE MbMailSync SET DeliveryStatus = ?, Filtered = 0 WHERE (DeliveryStatus=? AND Filtered=?) AND UserConfigId "
    L"IN (SELECT Id FROM UserConfig WHERE ServerConfigId = ?); ";
constexpr wchar_t kStartupMailFiltered[] =
    L"UPDATE MbMailSync SET Filtered = 0 WHERE (DeliveryStatus <> 0) AND UserConfigId IN (SELECT Id FROM UserConfig "
    L"WHERE ServerConfigId = ?); ";

// Set-up: the server's mail rows not updated since a time (DeliveryStatus
// to set, the time as a date, two DeliveryStatus values left alone,
// server); the mail mark (server); the server's time; the last contact of
// the server's users (server); the calendar mark (two DeliveryStatus
// values, server).
constexpr wchar_t kSetupStaleMail[] =
    L"UPDATE MbMailSync SET DeliveryStatus = ? WHERE (LastUpdate < ?) AND (DeliveryStatus <> ? AND DeliveryStatus <> "
    L"?) AND UserConfigId IN (SELECT Id FROM UserConfig WHERE ServerConfigId = ?)";
constexpr wchar_t kSetupMailMark[] =
    L"SELECT MAX(Id) FROM MbMailSync WHERE (VexRefId <> 0 ) AND UserConfigId IN (SELECT Id FROM UserConfig WHERE "
    L"ServerConfigId = ?); ";
constexpr wchar_t kSetupUtcNow[] = L"SELECT GETUTCDATE() AS Expr1";
constexpr wchar_t kSetupClearLastContact[] =
    L"UPDATE UserStats SET LastContactTime = NULL WHERE LastContactTime IS NOT NULL AND UserConfigId IN (SELECT Id "
    L"FROM UserConfig WHERE ServerConfigId = ?)";
constexpr wchar_t kSetupCalendarMark[] =
    L"SELECT MAX(Id) FROM MbCalendarSync WHERE ((DeliveryStatus <> ? AND DeliveryStatus <> ?) OR Revision <> 0 OR "
    L"VexRefId <> 0) AND UserConfigId IN (SELECT Id FROM UserConfig WHERE ServerConfigId = ?)";

// kPollNewRowsFormat for `table` and `column`: false (and nothing) unless
// both are plain identifiers (a letter or '_', then letters, digits and
// '_') and the text fits in 511 characters.
bool PollNewRowsSql(const wchar_t* table, const wchar_t* column, std::wstring* sql);
// The texts that carry the server's Id.
std::wstring PollPimSyncNewSql(int serverConfigId);
std::wstring PollFolderSyncUpdatesSql(int serverConfigId);
