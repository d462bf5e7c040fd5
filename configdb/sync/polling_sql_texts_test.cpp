// The texts of configdb/sync/polling_sql.h (the pollers and the set-up of
// polling), for the test that runs every SQL text against the test schema
// (configdb/sql_texts_test.cpp).
#include <string>
#include <vector>

#include "configdb/sql_texts_for_tests.h"
#include "configdb/sync/polling_sql.h"

namespace {

using namespace sql_texts;

// Each poller and set-up text is registered under "polling_sql" with example parameters in
// placeholder order, and the shared test runs each one against the test schema; 7 fills every
// server parameter.
const SqlTextList kPollingSqlTexts("polling_sql", [] {
  std::wstring mailNewRows;
  std::wstring calendarNewRows;
  // The results go unchecked: both names are plain identifiers and the text is short, so each call
  // fills its string, where a false would leave it empty.
  PollNewRowsSql(L"MbMailSync", L"Id", &mailNewRows);
  PollNewRowsSql(L"MbCalendarSync", L"MeetingStatus", &calendarNewRows);
  // The texts made by PollPimSyncNewSql and PollFolderSyncUpdatesSql carry the server Id 7
  // already, so their lists hold only the remaining parameters, e.g. mark 0 and DeliveryStatus 4.
  return std::vector<SqlText>{
      {mailNewRows, {Int(7), Int(0)}},
      {calendarNewRows, {Int(7), Int(0)}},
      {kPollFolderSyncCreates, {Int(7), Int(0)}},
      {PollPimSyncNewSql(7), {Int(0), Int(4)}},
      {kPollCalendarSyncUpdates, {Int(7), Int(16), Int(8), Int(100), Int(1)}},
      {PollFolderSyncUpdatesSql(7), {Int(4), Int(100)}},
      {kPollMailSyncUpdates, {Int(7), Date()}},
      {kPollPimSync, {Int(0)}},
      {kPollMailSyncMissed, {Int(7), Int(100), Int(1), Int(4), Int(5), Int(8), Int(5)}},
      {kPollCalendarSyncMissed, {Int(7), Int(100), Int(1), Int(4), Int(5), Int(8), Int(8)}},
      {kStartupCalendarRevision, {Int(7)}},
      {kStartupMailHeld, {Int(4), Int(8), Int(4), Int(7)}},
      {kStartupMailFiltered, {Int(7)}},
      {kSetupStaleMail, {Int(64), Date(), Int(0), Int(64), Int(7)}},
      {kSetupMailMark, {Int(7)}},
      {kSetupUtcNow, {}},
      {kSetupClearLastContact, {Int(7)}},
      {kSetupCalendarMark, {Int(4), Int(5), Int(7)}},
  };
});

}  // namespace
