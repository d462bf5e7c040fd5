// The texts of configdb/sync/mail_sync.cpp, for the test that runs every
// SQL text against the test schema (configdb/sql_texts_test.cpp).
#include <vector>

#include "configdb/sql_texts_for_tests.h"
#include "configdb/sync/mail_sync_sql.h"

namespace {

using namespace sql_texts;

// Every text is listed with one bound value per "?", in the order and of the kind given beside it
// in the header, so the shared test can run each against the test schema. Int, Bstr and Date give
// the kind of each value; Date() fills every ModifyDate, LastUpdate and CreationDate.
// kSetMbMailSyncRefID binds 4 for Filtered, and kClearMBMailSyncRemoteSearch binds SearchID 0.
const SqlTextList kMailSyncTexts("mail_sync", [] {
  return std::vector<SqlText>{
      {kCreateMbMailSyncItem, {Int(70), Bstr(L"uid"), Int(3), Date(), Int(0), Date(), Date(), Int(0)}},
      {kSetMbMailScanFailure, {Int(2), Int(70), Bstr(L"uid")}},
      {kGetFailureCount, {Int(70), Bstr(L"uid")}},
      {kGetCountOfGWUID, {Int(70), Bstr(L"uid")}},
      {kUpdateMbMailSyncDeliveryStatus, {Int(5), Int(70), Int(1)}},
      {kUpdateMbCalendarSyncDeliveryStatus, {Int(5), Int(70), Int(1)}},
      {kSetMbMailSyncRefID, {Int(9), Int(4), Int(1)}},
      {kMailSyncItemByRefId, {Int(70), Int(9)}},
      {kMailSyncItemByMessageUid, {Int(70), Bstr(L"uid")}},
      {kMailSyncItemById, {Int(70), Int(1)}},
      {kCalendarSyncItemByRefId, {Int(70), Int(9)}},
      {kCalendarSyncItemById, {Int(70), Int(1)}},
      {kUpdateMbMailSyncItemFolder, {Int(1), Date(), Int(3), Int(70), Int(1)}},
      {kUpdateMbMailSyncItem, {Int(1), Date(), Int(70), Int(1)}},
      {kUpdateMbMailSyncCalendarRow, {Int(1), Date(), Int(70), Int(1)}},
      {kClearOutDuplicateMbMailSyncRows, {Int(70), Bstr(L"uid")}},
      {kClearMBMailSyncRemoteSearch, {Int(70), Int(0)}},
      {kDeleteMbMailSyncItem, {Int(70), Int(1)}},
      {kDeleteMbMailSyncCalendarRow, {Int(70), Int(1)}},
  };
});

}  // namespace
