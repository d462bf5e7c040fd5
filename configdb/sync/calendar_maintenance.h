// The SQL of the calendar maintenance operations of the sync store
// (configdb/sync/calendar_maintenance.cpp), and the meeting identifier
// pattern of its two meeting look-ups.
//
// A meeting identifier comes from mail that anyone can send. The look-ups
// match the rows whose PseudoRefId or MessageUID begins with the
// identifier's prefix (up to and including its fourth "."): the prefix is
// bound as a parameter, never put into the text, with the LIKE wildcards
// "%" and "_", SQL Server's "[" and the escape character "!" itself escaped
// by "!", so that it matches itself alone on SQL Server and on PostgreSQL.
//
// Constants and pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

constexpr wchar_t kDeleteMbCalendarSyncByVexRefId[] =
    L" DELETE FROM MbCalendarSync   WHERE UserConfigID = ? And VexRefId = ? ";
// Revision 0 always; DeliveryStatus 0 when it was 4, or 8 with the item not
// modified after its creation (user, ref, user, ref, 8, 4).
constexpr wchar_t kResetMbCalendarSyncDeliveryStatus[] =
    L"UPDATE  MbCalendarSync  SET Revision = 0 WHERE (USERCONFIGID = ?) AND (VexRefId = ?) ; UPDATE MbCalendarSync  "
    L"SET DeliveryStatus = 0 WHERE (USERCONFIGID = ?) AND (VexRefId = ?) AND ( (DeliveryStatus = ? AND ModifyDate <= "
    L"CreationDate) OR (DeliveryStatus = ?) )";
constexpr wchar_t kSetMbCalendarSyncLMTime[] =
    L"UPDATE MbCalendarSync  SET CreationDate = ModifyDate WHERE (Id = ?) And (CreationDate <> ModifyDate)";
constexpr wchar_t kResetRevSeqNumsForCalEntries[] =
    L"UPDATE MbCalendarSync SET Revision = 0, Sequence = 0 WHERE USERCONFIGID = ?";
// UserStatus bit 8192: fetch all of the user's calendar items again.
constexpr wchar_t kTriggerCalendarGetAllItems[] =
    L"UPDATE MbParm SET UserStatus = (UserStatus | 8192) WHERE UserConfigID = ?";
constexpr wchar_t kGetCalendarIdFromUserIdAndVexRefId[] =
    L"SELECT Id FROM MbCalendarSync WHERE UserConfigId = ? AND VexRefId = ? ";

// The first of the user's rows matching the pattern (user, pattern), and a
// row's parent within the user (user, Id).
constexpr wchar_t kOriginatingMeetingByPseudoRefId[] =
    L"SELECT TOP 1 Id, VexRefId, ParentRefID FROM MbCalendarSync WHERE UserConfigId = ? AND PseudoRefId LIKE ? "
    L"ESCAPE '!' ORDER BY Id";
constexpr wchar_t kOriginatingMeetingByMessageUID[] =
    L"SELECT TOP 1 Id, VexRefId, ParentRefID FROM MbCalendarSync WHERE UserConfigId = ? AND MessageUID LIKE ? "
    L"ESCAPE '!' ORDER BY Id";
constexpr wchar_t kMeetingParent[] =
    L"SELECT Id, VexRefId, ParentRefID FROM MbCalendarSync WHERE UserConfigId = ? AND Id = ?";
// Every copy of the meeting, of any user of any server (pattern).
constexpr wchar_t kMeetingAttendeesByPseudoRefId[] =
    L"SELECT MbCalendarSync.Id, MessageUID, MailboxSMTPAddr, MeetingStatus FROM MbCalendarSync INNER JOIN UserConfig "
    L"ON MbCalendarSync.UserConfigId = dbo.UserConfig.Id WHERE PseudoRefId LIKE ? ESCAPE '!'";
constexpr wchar_t kMeetingAttendeesByMessageUID[] =
    L"SELECT MbCalendarSync.Id, MessageUID, MailboxSMTPAddr, MeetingStatus FROM MbCalendarSync INNER JOIN UserConfig "
    L"ON MbCalendarSync.UserConfigId = dbo.UserConfig.Id WHERE MessageUID LIKE ? ESCAPE '!'";

// The longest prefix a look-up takes, in characters of its text.
inline constexpr std::size_t kMaxMeetingIdPrefix = 199;
// The most rows the parent walk of GetOriginatingMeetingId reads.
inline constexpr int kMaxMeetingSteps = 64;

// The identifier up to and including its fourth "."; nothing for an
// identifier with fewer, or whose prefix is longer than
// kMaxMeetingIdPrefix.
template <typename Char>
std::optional<std::basic_string<Char>> MeetingIdPrefix(std::basic_string_view<Char> id) {
  int dots = 0;
  for (std::size_t i = 0; i < id.size() && i < kMaxMeetingIdPrefix; ++i) {
    if (id[i] == Char('.') && ++dots == 4) return std::basic_string<Char>(id.substr(0, i + 1));
  }
  return std::nullopt;
}

// The LIKE pattern of the rows that begin with `prefix` (ESCAPE '!').
std::wstring MeetingIdPattern(std::wstring_view prefix);
