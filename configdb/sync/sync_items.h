// The records the synchronisation operations of the configuration database
// object exchange with their callers: one mail sync row (MbMailSyncItem),
// one calendar item and one exception of a recurring item
// (PMDBInterface::MbCalendarSyncItem, PMDBInterface::MbCalendarSyncChildItem),
// one mail row found by a rescan (MailRescanItem), one row handed out by a
// poller (PollItem) and one work item of a folder rescan or of the PIM
// poller (PMDBInterface::WorkQueue). The folder records are in
// configdb/sync/folder_state.h.
//
// Every number starts at 0 and every text empty (a null BSTR holder). The
// reading operations allocate items with new and append them to the
// caller's container, which owns them from then on; WorkQueue travels by
// value. A record belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/variant.h"

// One MbMailSync row, or through IsCalendar one MbCalendarSync row. Times
// are seconds since 1970 (UTC).
class MbMailSyncItem {
 public:
  std::int32_t Id = 0;
  // The row's MessageUID; for a recurring calendar row, its PseudoRefID.
  _bstr_t MessageUID;
  std::int32_t MessageStatus = 0;
  std::int32_t FolderId = 0;  // 0: not set
  std::int64_t ModifyDate = 0;
  std::int32_t VexRefId = 0;  // 0: not known to the device yet
  // Set by a read from DeliveryStatus 16: a write then deletes the row.
  bool DeleteRow = false;
  // The row is an MbCalendarSync row.
  bool IsCalendar = false;
  // Set by a read from DeliveryStatus 5.
  bool StatusFive = false;
  // The remote search that brought the row in (written on create).
  std::int32_t SearchID = 0;
};

namespace PMDBInterface {

// One MbCalendarSync row: a single item, a recurring master (RecurrenceInfo
// 1 or more) or an exception of one (ParentRefID the master's Id).
class MbCalendarSyncItem {
 public:
  MbCalendarSyncItem() = default;
  MbCalendarSyncItem(const MbCalendarSyncItem&) = default;
  MbCalendarSyncItem& operator=(const MbCalendarSyncItem&) = default;
  virtual ~MbCalendarSyncItem() = default;

  std::int32_t Id = 0;
  _bstr_t MessageUID;
  std::int64_t ModifyDate = 0;
  std::int32_t VexRefId = 0;  // 0: not known to the device yet
  std::int32_t Revision = 0;  // 1: in progress
  std::int32_t Sequence = 0;
  _bstr_t PseudoRefId;
  std::int32_t MeetingStatus = 0;
  std::int32_t RecurrenceInfo = 0;
  std::int32_t ParentRefID = 0;
  std::int32_t DeliveryStatus = 0;
  // The PseudoRefID text read as a decimal number.
  std::int64_t PseudoRefIdNumber = 0;
};

// One exception row of a recurring master.
class MbCalendarSyncChildItem {
 public:
  MbCalendarSyncChildItem() = default;
  MbCalendarSyncChildItem(const MbCalendarSyncChildItem&) = default;
  MbCalendarSyncChildItem& operator=(const MbCalendarSyncChildItem&) = default;
  virtual ~MbCalendarSyncChildItem() = default;

  std::int32_t Id = 0;
  _bstr_t MessageUID;
  // The PseudoRefID text read as a decimal number.
  std::int64_t PseudoRefId = 0;
  std::int32_t RecurrenceInfo = 0;
};

// A unit of work for the server: a row's id, its user and two values whose
// meaning depends on who made it (a folder rescan: DeliveryStatus and 0;
// the PIM poller: pimtype and DeliveryStatus).
class WorkQueue {
 public:
  WorkQueue() = default;
  WorkQueue(std::int64_t recordId, std::int32_t userConfigId, std::int32_t type, std::int32_t status)
      : RecordId(recordId), UserConfigId(userConfigId), Type(type), Status(status) {}
  WorkQueue(const WorkQueue&) = default;
  WorkQueue& operator=(const WorkQueue&) = default;
  virtual ~WorkQueue() = default;

  std::int64_t RecordId = 0;
  std::int32_t UserConfigId = 0;
  std::int32_t Type = 0;
  std::int32_t Status = 0;
};

}  // namespace PMDBInterface

// One MbMailSync row found by a rescan. The fields between the named ones
// belong to the consumer of the items and stay 0 here.
class MailRescanItem {
 public:
  std::int32_t VexRefId = 0;
  std::int32_t Reserved1 = 0;
  std::int32_t PrevFolderId = 0;
  std::int32_t FolderId = 0;
  std::int32_t Reserved2[4] = {};
  std::int32_t MessageStatus = 0;
  std::uint8_t ReservedFlags[3] = {};
  std::int32_t Reserved3[3] = {};
};

// One row a poller hands out: the row's Id, its user and the column values
// the poller reads, in its order (VT_I4 for the values it makes itself).
class PollItem {
 public:
  PollItem(std::int32_t userConfigId, std::int64_t recordId) : RecordId(recordId), UserConfigId(userConfigId) {}

  std::int64_t RecordId;
  std::int32_t UserConfigId;
  std::vector<_variant_t> Values;
};
