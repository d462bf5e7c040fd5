// The texts of configdb/sync/calendar_sync.cpp, for the test that runs
// every SQL text against the test schema (configdb/sql_texts_test.cpp).
#include <vector>

#include "configdb/sql_texts_for_tests.h"
#include "configdb/sync/calendar_sync.h"
#include "configdb/sync/id_list_statement.h"

namespace {

using namespace sql_texts;

// Registers the calendar texts under "calendar_sync". Each text comes with one sample parameter
// for each placeholder, in placeholder order, so adding a column to a statement means adding its
// parameter here.
const SqlTextList kCalendarSyncTexts("calendar_sync", [] {
  // The list of items in progress is built with IdListStatement for three Ids and gets three Int
  // parameters to match.
  return std::vector<SqlText>{
      {kInsertMbCalendarSyncItem,
       {Int(70), Bstr(L"uid"), Int(7001), Date(), Date(), Int(0), Int(1), Bstr(L"12"), Int(0), Int(0), Int(0), Int(1)}},
      {kUpdateMbCalendarSyncItem,
       {Bstr(L"uid"), Date(), Int(1), Int(2), Bstr(L"12"), Int(3), Int(4), Int(0), Int(1), Int(70), Int(7001)}},
      {kGetMbCalendarSyncItemById, {Int(1)}},
      {kGetMbCalendarSyncItemByVexRefId, {Int(70), Int(7001)}},
      {kGetMbCalendarSyncItems, {Int(70)}},
      {kGetMbCalendarSyncExceptions, {Int(70), Int(1)}},
      {kGetMbCalendarSyncParentVexRefId, {Int(70), Int(1)}},
      {kGetMbCalendarSyncRecurrences, {Int(70), Int(1)}},
      {kUpdateMbCalendarSyncMeetingStatus, {Int(2), Int(1)}},
      {kSetMbCalendarSyncRefID, {Int(7002), Int(1)}},
      {IdListStatement(kSetMbCalendarSyncItemsInProgress, 3), {Int(1), Int(2), Int(3)}},
      {kDeleteMbCalendarSyncExceptions, {Int(70), Int(-1)}},
      {kDeleteMbCalendarSyncItem, {Int(-1)}},
  };
});

}  // namespace
