// Three synchronisation operations of the configuration database object
// beside raw ODBC calls on the same driver and server, in one run, printing
// the ratios (bench/calendar_sync_raw_odbc.h is the raw side: statements prepared
// once, buffers bound once):
//   - GetMeetingAttendees over 100,000 calendar rows (20,000 meetings of
//     five copies, a pattern index on PseudoRefId) against the same bound
//     LIKE; goal at most 1.3 times raw;
//   - SetMbCalendarSyncItemsInProgress of 1,000 Ids against one UPDATE ...
//     WHERE Id = ANY(?) with the Ids as an array; goal at most 2 times raw;
//   - RescanMbMailSync of 10,000 mail rows against one SELECT read in
//     blocks and one set-based UPDATE; goal at most 2 times raw.
// The two sides alternate call by call (a rescan's rows are set back
// between calls, untimed); each side reports its median round, in wall and
// the process's CPU time per call.
//
// Run by hand on a Release build, with a server from scripts/pg-cluster:
//   MORVALE_TEST_ODBC=$(scripts/pg-cluster start /tmp/pg) build/rel/bench/calendar_sync_bench [calls] [--pin[=N]]
// Optional argument: look-ups per side (2000); the UPDATEs run a tenth,
// the rescans a hundredth as many (at least 5).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_server.h"
#include "bench/measure.h"
#include "bench/calendar_sync_raw_odbc.h"
#include "configdb/pm_database_for_tests.h"
#include "platform/com/apartment.h"
#include "testing/test_database.h"

namespace {

constexpr int kUsers = 1000;
constexpr int kCalendarRows = 100000;
constexpr int kCopies = 5;
constexpr int kIds = 1000;
constexpr int kMailRows = 10000;
constexpr int kRounds = 5;

std::string Rows() {
  return "INSERT INTO MbCalendarSync (UserConfigId, PseudoRefId, MessageUID, MeetingStatus) SELECT i % " +
         std::to_string(kUsers) + " + 1, 'meeting' || (i / " + std::to_string(kCopies) +
         ") || '.a.b.c.' || i, 'uid' || i, i % 4 FROM generate_series(0, " + std::to_string(kCalendarRows - 1) +
         ") AS i;"
         "CREATE INDEX MbCalendarSync_PseudoRefId_Pattern ON MbCalendarSync (PseudoRefId varchar_pattern_ops);"
         "INSERT INTO MbMailSync (UserConfigId, VexRefId, DeliveryStatus, FolderId, PrevFolderId, MessageStatus) "
         "SELECT 1, i, CASE WHEN i % 2 = 0 THEN 16 ELSE 8 END, 3, 4, 5 FROM generate_series(1, " +
         std::to_string(kMailRows) +
         ") AS i;"
         "ANALYZE MbCalendarSync; ANALYZE MbMailSync; ANALYZE UserConfig";
}

// Collects the cost of each side's calls into kRounds rounds.
struct Sides {
  explicit Sides(int calls) : perRound(std::max(1, calls / kRounds)), raw(kRounds), ours(kRounds) {}
  void Add(int call, const bench::Cost& rawCost, const bench::Cost& ourCost) {
    const int round = std::min(call / perRound, kRounds - 1);
    raw[round] += rawCost;
    ours[round] += ourCost;
  }
  void Print(const char* what, const char* ourName, double goal) const {
    const bench::Cost rawCost = bench::MedianOf(raw);
    const bench::Cost ourCost = bench::MedianOf(ours);
    std::printf("%s (goal: ratio <= %.1f)\n  raw ODBC %s   %s %s   ratio %.2f / %.2f\n", what, goal,
                bench::PerOperation(rawCost, perRound).c_str(), ourName, bench::PerOperation(ourCost, perRound).c_str(),
                ourCost.wall / rawCost.wall, ourCost.cpu / rawCost.cpu);
  }
  int perRound;
  std::vector<bench::Cost> raw;
  std::vector<bench::Cost> ours;
};

}  // namespace

int main(int argc, char** argv) {
  if (!bench::TakePinOption(&argc, argv)) return 1;
  const int calls = argc > 1 ? std::max(kRounds, std::atoi(argv[1])) : 2000;
  std::string error;
  std::unique_ptr<morvale::testing::TestDatabase> database = morvale::testing::TestDatabase::Create(&error);
  if (!database || !database->Execute(bench::MakeUsers(kUsers) + ";" + Rows(), &error)) {
    std::fprintf(stderr, "calendar_sync_bench: no test database: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<bench::CalendarSyncRawOdbc> raw = bench::CalendarSyncRawOdbc::Connect(database->odbc_connection_string(), &error);
  if (!raw) {
    std::fprintf(stderr, "calendar_sync_bench: raw connect: %s\n", error.c_str());
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const std::wstring& ado = database->ado_connection_string();
  const std::string connection(ado.begin(), ado.end());
  DatabasePtr db = NewDatabase();
  if (!db->Open(0, 0, connection.c_str(), 5, nullptr, "Bench", false, false, 0, nullptr, false, 0)) {
    std::fprintf(stderr, "calendar_sync_bench: Open failed\n");
    return 1;
  }
  SyncStoreTestAccess::Polling(SyncStoreOf(*db)).PeakRecordId[kMbMailSyncTable] = kMailRows;
  bool ok = true;

  // Meeting look-ups; the first calls warm plans and caches.
  constexpr int kWarmUp = 100;
  Sides lookups(calls);
  for (int i = 0; i < kWarmUp + lookups.perRound * kRounds && ok; ++i) {
    const int meeting = (i * 7919) % (kCalendarRows / kCopies);
    const std::string prefix = "meeting" + std::to_string(meeting) + ".a.b.c.";
    const std::wstring id = std::wstring(prefix.begin(), prefix.end()) + L"x";
    std::map<std::string, int> rawAttendees;
    std::map<std::wstring, std::int32_t> attendees;
    const bench::Cost a = bench::Measure([&] { ok = raw->MeetingAttendees(prefix + "%", &rawAttendees); });
    const bench::Cost b = bench::Measure([&] { ok = ok && db->GetMeetingAttendees(id.c_str(), true, attendees); });
    ok = ok && attendees.size() == static_cast<std::size_t>(kCopies) && rawAttendees.size() == attendees.size();
    if (i >= kWarmUp) lookups.Add(i - kWarmUp, a, b);
  }

  // 1,000 Ids in progress, spread over the table.
  Sides updates(std::max(kRounds, calls / 10));
  for (int i = 0; i < kRounds + updates.perRound * kRounds && ok; ++i) {
    std::vector<int> ids;
    std::list<int> idList;
    for (int j = 0; j < kIds; ++j) {
      ids.push_back((i * 104729 + j * 97) % kCalendarRows + 1);
      idList.push_back(ids.back());
    }
    const bench::Cost a = bench::Measure([&] { ok = raw->MarkInProgress(ids); });
    const bench::Cost b = bench::Measure([&] { ok = ok && db->SetMbCalendarSyncItemsInProgress(idList); });
    if (i >= kRounds) updates.Add(i - kRounds, a, b);
  }

  // Rescans of the 10,000 rows, set back to unfiltered before each.
  Sides rescans(std::max(kRounds, calls / 100));
  const auto unfiltered = [&] {
    return database->Execute("UPDATE MbMailSync SET Filtered = 0", &error) &&
           database->Execute("VACUUM MbMailSync", &error);
  };
  for (int i = 0; i < 1 + rescans.perRound * kRounds && ok; ++i) {
    long rawRows = 0;
    std::list<MailRescanItem*> items;
    ok = unfiltered();
    const bench::Cost a = bench::Measure([&] { rawRows = raw->Rescan(1, kMailRows); });
    ok = ok && unfiltered();
    const bench::Cost b = bench::Measure([&] { ok = ok && db->RescanMbMailSync(1, items, 0); });
    ok = ok && rawRows == kMailRows && items.size() == static_cast<std::size_t>(kMailRows);
    for (MailRescanItem* item : items) delete item;
    if (i >= 1) rescans.Add(i - 1, a, b);
  }
  if (!ok) {
    std::fprintf(stderr, "calendar_sync_bench: a call failed or gave a wrong answer %s\n", error.c_str());
    return 1;
  }
  std::printf("%d rounds each, median round; wall / CPU us per call\n", kRounds);
  lookups.Print("GetMeetingAttendees over 100,000 calendar rows, five copies a meeting", "GetMeetingAttendees", 1.3);
  updates.Print("SetMbCalendarSyncItemsInProgress of 1,000 Ids", "SetMbCalendarSyncItemsInProgress", 2.0);
  rescans.Print("RescanMbMailSync of 10,000 rows", "RescanMbMailSync", 2.0);
  return 0;
}
