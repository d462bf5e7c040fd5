// The texts of configdb/sync/calendar_maintenance.cpp, for the test that
// runs every SQL text against the test schema (configdb/sql_texts_test.cpp).
#include <vector>

#include "configdb/sql_texts_for_tests.h"
#include "configdb/sync/calendar_maintenance.h"

namespace {

using namespace sql_texts;

// A namespace-scope object registers these texts under the name "calendar_maintenance" for the
// parameterized suite in sql_texts_test.cpp. The patterns carry escapes such as "!%" and "![" so
// that ESCAPE '!' is exercised. VexRefId -1 keeps the delete from matching any row.
const SqlTextList kCalendarMaintenanceTexts("calendar_maintenance", [] {
  return std::vector<SqlText>{
      {kResetMbCalendarSyncDeliveryStatus, {Int(70), Int(1), Int(70), Int(1), Int(8), Int(4)}},
      {kDeleteMbCalendarSyncByVexRefId, {Int(70), Int(-1)}},
      {kSetMbCalendarSyncLMTime, {Int(1)}},
      {kResetRevSeqNumsForCalEntries, {Int(70)}},
      {kTriggerCalendarGetAllItems, {Int(70)}},
      {kGetCalendarIdFromUserIdAndVexRefId, {Int(70), Int(1)}},
      {kOriginatingMeetingByPseudoRefId, {Int(70), Bstr(L"a!%.b.c.d.%")}},
      {kOriginatingMeetingByMessageUID, {Int(70), Bstr(L"a.b.c.d.%")}},
      {kMeetingParent, {Int(70), Int(1)}},
      {kMeetingAttendeesByPseudoRefId, {Bstr(L"a.b.c.d.%")}},
      {kMeetingAttendeesByMessageUID, {Bstr(L"a![.b.c.d.%")}},
  };
});

}  // namespace
