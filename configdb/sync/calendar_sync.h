// The SQL of the calendar item operations of the sync store
// (configdb/sync/calendar_sync.cpp): reading a user's calendar items, one
// item with its exceptions or their MessageUIDs, writing an item, its
// meeting status and its reference id, deleting it, and marking items as
// in progress (Revision 1).
//
// An item's ModifyDate travels as seconds since 1970 (UTC) both ways: the
// writes stamp it with the current time and store that instant, the reads
// give it back, so a read, change and write keeps the row in the missed-item
// pollers' window, which they measure against the server's UTC date.
//
// Constants and a pure function; any thread.
#pragma once

#include <cstdint>
#include <string_view>

// One item: by its Id (any user's), or by the user and its VexRefId.
constexpr wchar_t kGetMbCalendarSyncItemById[] =
    L"SELECT ID, MessageUID, VexRefId, Sequence, 0, ModifyDate, RecurrenceInfo, ParentRefID, PseudoRefID, "
    L"DeliveryStatus FROM MbCalendarSync WITH (NOLOCK)  WHERE (Id = ?)";
constexpr wchar_t kGetMbCalendarSyncItemByVexRefId[] =
    L"SELECT ID, MessageUID, VexRefId, Sequence, 0, ModifyDate, RecurrenceInfo, ParentRefID, PseudoRefID, "
    L"DeliveryStatus FROM MbCalendarSync WITH (NOLOCK)  WHERE (UserConfigId = ?) AND (VEXRefID = ?)";

// The user's recurring masters, items of RecurrenceInfo -1 and single
// items, in Id order; exceptions are left out.
constexpr wchar_t kGetMbCalendarSyncItems[] =
    L"SELECT ID, VEXRefID, MessageUID, RecurrenceInfo FROM MbCalendarSync WITH (NOLOCK) where UserConfigID = ? and "
    L"( (   (RecurrenceInfo >= 1) OR (RecurrenceInfo = -1)   ) OR (RecurrenceInfo = 0 AND ParentRefID = 0)) ORDER "
    L"by ID ";
// The exceptions of a master (user, master Id), and the VexRefId of an
// exception's master (user, master Id).
constexpr wchar_t kGetMbCalendarSyncExceptions[] =
    L"SELECT ID, MessageUID, RecurrenceInfo, PseudoRefID FROM MbCalendarSync WITH (NOLOCK) where UserConfigID = ? "
    L"and ParentRefID = ? ORDER by ID ";
constexpr wchar_t kGetMbCalendarSyncParentVexRefId[] =
    L"SELECT VexRefId FROM MbCalendarSync WITH (NOLOCK) WHERE (UserConfigID = ?) AND (Id = ?)";
constexpr wchar_t kGetMbCalendarSyncRecurrences[] =
    L"SELECT MessageUID FROM MbCalendarSync WITH (NOLOCK) WHERE UserConfigID = ? AND ParentRefID = ?";

constexpr wchar_t kInsertMbCalendarSyncItem[] =
    L"INSERT INTO mbCalendarSync (UserConfigID, MessageUID, VexRefId, ModifyDate, CreationDate, Revision, Sequence, "
    L"PseudoRefId, MeetingStatus, DeliveryStatus, ParentRefID, RecurrenceInfo) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    L"?, ?)";
constexpr wchar_t kUpdateMbCalendarSyncItem[] =
    L"UPDATE mbCalendarSync SET MessageUID = ?, ModifyDate = ?, Revision = ?, Sequence = ?, PseudoRefId = ?, "
    L"MeetingStatus = ?, DeliveryStatus = ?, ParentRefID = ?, RecurrenceInfo = ? WHERE UserConfigId = ? AND "
    L"VexRefId = ?";
constexpr wchar_t kUpdateMbCalendarSyncMeetingStatus[] =
    L"UPDATE MbCalendarSync SET MeetingStatus = ? WHERE Id = ? ";
constexpr wchar_t kSetMbCalendarSyncRefID[] = L"UPDATE  MbCalendarSync  SET VEXREFID = ? WHERE (ID = ?)";
constexpr wchar_t kDeleteMbCalendarSyncItem[] = L"DELETE FROM MbCalendarSync WHERE Id = ?  ";
constexpr wchar_t kDeleteMbCalendarSyncExceptions[] =
    L"DELETE FROM MbCalendarSync WHERE UserConfigId = ? AND ParentRefID = ? ";
// Completed with the Ids' placeholders (configdb/sync/id_list_statement.h).
constexpr wchar_t kSetMbCalendarSyncItemsInProgress[] =
    L" UPDATE MbCalendarSync  SET Revision = 1 WHERE  Id IN (";

// A PseudoRefID text read as a decimal number the way the system's 32-bit
// atol reads it: leading blanks, a sign, the digits up to the first other
// character; 0 without digits; beyond the 32-bit range, the nearest end of
// it.
std::int32_t PseudoRefIdNumber(std::wstring_view text);
