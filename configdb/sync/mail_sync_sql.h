// The SQL texts of the mail sync items (configdb/sync/mail_sync.cpp): single
// MbMailSync rows, and MbCalendarSync rows through MbMailSyncItem::IsCalendar.
// The "?" of each text are listed beside it, in binding order.
//
// Constants; any thread.
#pragma once

// NumFailures, user, MessageUID.
constexpr wchar_t kSetMbMailScanFailure[] =
    L"UPDATE MbMailSync SET NumFailures = ? WHERE (UserConfigID = ?) and (MessageUID = ?)";
// User, MessageUID. Every row of the message not known to the device goes.
constexpr wchar_t kClearOutDuplicateMbMailSyncRows[] =
    L"DELETE FROM MbMailSync WHERE (UserConfigID = ?) and (MessageUID = ?) and (VexRefId = 0)";
// User, MessageUID.
constexpr wchar_t kGetFailureCount[] =
    L"SELECT NumFailures FROM MbMailSync WITH (NOLOCK) WHERE (UserConfigID = ?) and (MessageUID = ?)";
constexpr wchar_t kGetCountOfGWUID[] =
    L"SELECT count(ID) FROM MbMailSync WITH (NOLOCK) WHERE (UserConfigID = ?) and (MessageUID = ?)";
// DeliveryStatus, user, Id.
constexpr wchar_t kUpdateMbCalendarSyncDeliveryStatus[] =
    L"UPDATE  MbCalendarSync  SET DeliveryStatus = ? WHERE (UserConfigID = ?)  AND (ID = ?)";
constexpr wchar_t kUpdateMbMailSyncDeliveryStatus[] =
    L"UPDATE  MbMailSync  SET DeliveryStatus = ? WHERE (UserConfigID = ?)  AND (ID = ?)";
// User, SearchID.
constexpr wchar_t kClearMBMailSyncRemoteSearch[] =
    L"DELETE FROM MBMailSync WHERE UserConfigID = ? and SearchID = ?";
// VexRefId, Filtered (always 4), Id.
constexpr wchar_t kSetMbMailSyncRefID[] = L"UPDATE  MbMailSync  SET VEXREFID = ?, Filtered = ? WHERE (ID = ?)";

// The reads of one row: user, then VexRefId (by reference id), MessageUID
// or Id.
constexpr wchar_t kMailSyncItemByRefId[] =
    L"SELECT ID, MessageUID FROM MbMailSync WITH (NOLOCK) WHERE (UserConfigID = ?) AND (VexRefId = ?)";
constexpr wchar_t kMailSyncItemByMessageUid[] =
    L"SELECT MessageUID, FolderId, MessageStatus, VexRefID, ModifyDate, DeliveryStatus, ID FROM MbMailSync WITH "
    L"(NOLOCK) WHERE (UserConfigID = ?) and (MessageUID = ?)";
constexpr wchar_t kMailSyncItemById[] =
    L"SELECT MessageUID, FolderId, MessageStatus, VexRefId, ModifyDate, DeliveryStatus FROM MbMailSync WITH "
    L"(NOLOCK) WHERE (UserConfigID = ?) AND (Id = ?)";
constexpr wchar_t kCalendarSyncItemByRefId[] =
    L"SELECT ID, MessageUID, RecurrenceInfo, PseudoRefID FROM MbCalendarSync WITH (NOLOCK) WHERE (UserConfigID = ?) "
    L"AND (VexRefId = ?)";
constexpr wchar_t kCalendarSyncItemById[] =
    L"SELECT MessageUID, 0, 0, VexRefId, ModifyDate, DeliveryStatus, RecurrenceInfo, PseudoRefID FROM MbCalendarSync "
    L"WITH (NOLOCK) WHERE (UserConfigID = ?) AND (Id = ?)";

// The new row and, in the same batch, its own identity: user, MessageUID,
// FolderID, ModifyDate, VexRefId, LastUpdate, CreationDate, SearchID.
constexpr wchar_t kCreateMbMailSyncItem[] =
    L"SET NOCOUNT ON; INSERT INTO MbMailSync (UserConfigID, MessageUID, FolderID, MessageStatus, Filtered, "
    L"ModifyDate, VexRefId, LastUpdate, CreationDate, DeliveryStatus, DataText, SearchID )VALUES (?, ?, ?, 0, 0, ?, "
    L"?, ?, ?, 0, '', ?); SELECT SCOPE_IDENTITY(); SET NOCOUNT OFF";

// The writes of SetMbMailSyncItem. Delete: user, Id. Update of a mail row
// with its folder: MessageStatus, ModifyDate, FolderID, user, Id. Update
// without a folder: MessageStatus, ModifyDate, user, Id.
constexpr wchar_t kDeleteMbMailSyncItem[] = L"DELETE FROM MbMailSync WHERE (UserConfigID = ?)  AND (ID = ?)";
constexpr wchar_t kDeleteMbMailSyncCalendarRow[] =
    L"DELETE FROM MbCalendarSync WHERE (UserConfigID = ?)  AND (ID = ?)";
constexpr wchar_t kUpdateMbMailSyncItemFolder[] =
    L"UPDATE  MbMailSync  SET MessageStatus = ? , ModifyDate = ? , FolderID = ? WHERE (UserConfigID = ?)  AND (ID = ?)";
constexpr wchar_t kUpdateMbMailSyncItem[] =
    L"UPDATE MbMailSync SET MessageStatus = ? , ModifyDate = ? WHERE (UserConfigID = ?)  AND (ID = ?)";
constexpr wchar_t kUpdateMbMailSyncCalendarRow[] =
    L"UPDATE MbCalendarSync SET MessageStatus = ? , ModifyDate = ? WHERE (UserConfigID = ?)  AND (ID = ?)";
