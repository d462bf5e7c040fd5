// The SQL texts of the connector's globals, a user's connector parameters
// and message state (configdb/sync/connector_globals.cpp). Every "?" is an
// integer, listed beside its text in binding order.
//
// Constants; any thread.
#pragma once

// The server's ServerConfig Id.
constexpr wchar_t kGetGWTrustedAppKey[] =
    L"SELECT ApplicationName, TrustedAppKey FROM MbConnectorGlobals WITH (NOLOCK) Where ServerConfigID = ?";
// The user.
constexpr wchar_t kGetAddressBookSubscribed[] =
    L"SELECT AddressBookSubscribed FROM MbParm WITH (NOLOCK) Where UserConfigID = ?";
// The user's row Id.
constexpr wchar_t kGetGWUserName[] = L"SELECT MailBoxDN FROM UserConfig WITH (NOLOCK) Where ID = ?";

// The message state of one MbMailSync row. Delete: user, VexRefId (or
// user, Id). Reset: user, VexRefId, user, VexRefId, 8, the folder, the
// message status (1 or 0), 4, 5.
constexpr wchar_t kDeleteMessageStateByRefId[] =
    L" DELETE FROM MbMailSync   WHERE UserConfigID = ? And VexRefId = ? ";
constexpr wchar_t kResetMessageState[] =
    L"UPDATE  MbMailSync  SET Filtered = 0, PrevFolderID = 0 WHERE (USERCONFIGID = ?) AND (VexRefId = ?) ; UPDATE "
    L"MbMailSync  SET DeliveryStatus = 0 WHERE (USERCONFIGID = ?) AND (VexRefId = ?) AND ( (DeliveryStatus = ? AND "
    L"FolderId = ? AND MessageStatus = ?) OR (DeliveryStatus = ?) OR (DeliveryStatus = ?) )";
constexpr wchar_t kDeleteMessageStateById[] = L" DELETE FROM MbMailSync   WHERE UserConfigID = ? And Id = ? ";
