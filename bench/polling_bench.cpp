// The sync store's pollers beside raw ODBC calls on the same driver and
// server, in one run, printing the ratios. The database holds 1,000,000
// mail rows and 100,000 calendar rows of 100,000 users over 10 servers;
// the object is opened on server S1, whose users have 100,000 of the mail
// rows, spread among the others'.
//   1. Draining S1's 100,000 new mail rows with PollMbMailSyncNewMail
//      (2,500 calls of 40 rows) against the same rewritten text on a raw
//      statement handle kept open, its two parameters and four columns
//      bound once, the rows fetched in blocks, the mark moved the same way.
//      Goal: at most 1.3 times the raw side, wall and client CPU.
//   2. The missed-mail scan over S1's 100,000 waiting rows at its limit of
//      5,000 rows a call (20 calls, one turn of the window) with
//      PollMbMailSyncMissedMail against the same text with "LIMIT 5000" on a
//      kept raw handle, the window moved the same way. Goal: at most 1.3.
//   3. The set-up of polling (SetupMbSyncStatesForPolling and
//      SetupMbCalendarPolling) against their five statements on kept raw
//      handles; S1's users' last-contact times are set again before each
//      run, outside the measure. Goal: at most 1.5.
// Each part alternates the two sides round by round; each side reports
// its median round.
//
// Run by hand on a Release build, with a server from scripts/pg-cluster:
//   MORVALE_TEST_ODBC=$(scripts/pg-cluster start /tmp/pg) build/rel/bench/polling_bench [rounds] [--pin[=N]]
// Default: 5 rounds, not pinned.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/raw_odbc.h"
#include "configdb/pm_database_for_tests.h"
#include "configdb/sync/polling_sql.h"
#include "foundation/registry_keys.h"
#include "platform/ado/dialect.h"
#include "platform/com/apartment.h"
#include "testing/registry_fixture.h"
#include "testing/test_database.h"

namespace {

using Kind = bench::RawOdbc::Kind;

constexpr int kServerRows = 100000;  // S1's mail rows
constexpr int kNewRowCalls = kServerRows / 40;
constexpr int kMissedLimit = 5000;
constexpr int kMissedCalls = kServerRows / kMissedLimit;

const char kMakeRows[] =
    "INSERT INTO GlobalSettings (Container) VALUES ('Site');"
    "INSERT INTO ServerConfig (Id, ServiceName) SELECT s, 'S' || s FROM generate_series(1, 10) s;"
    "INSERT INTO UserConfig (Id, ServerConfigId) SELECT u, 1 + u % 10 FROM generate_series(1, 100000) u;"
    "INSERT INTO UserStats (UserConfigId, LastContactTime) SELECT u, now() FROM generate_series(1, 100000) u;"
    "INSERT INTO MbMailSync (UserConfigId, DeliveryStatus, Filtered, NumFailures, ModifyDate, LastUpdate, VexRefId) "
    "SELECT 1 + g % 100000, 4, 0, 0, now() AT TIME ZONE 'UTC', now(), CASE WHEN g % 2 = 0 THEN g ELSE 0 END "
    "FROM generate_series(1, 1000000) g;"
    "INSERT INTO MbCalendarSync (UserConfigId, DeliveryStatus, ModifyDate) "
    "SELECT 1 + g % 100000, CASE WHEN g % 3 = 0 THEN 8 ELSE 4 END, now() AT TIME ZONE 'UTC' "
    "FROM generate_series(1, 100000) g;"
    "ANALYZE";
const char kResetLastContact[] =
    "UPDATE UserStats SET LastContactTime = now() WHERE UserConfigId IN (SELECT Id FROM UserConfig WHERE "
    "ServerConfigId = 1)";

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
std::string ForPostgres(const std::wstring& tsql) { return Narrow(ado::RewriteSql(tsql, ado::Dialect::PostgreSql)); }

bench::RawOdbc::Time UtcTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  bench::RawOdbc::Time time;
  time.year = static_cast<std::int16_t>(tm.tm_year + 1900);
  time.month = static_cast<std::uint16_t>(tm.tm_mon + 1);
  time.day = static_cast<std::uint16_t>(tm.tm_mday);
  time.hour = static_cast<std::uint16_t>(tm.tm_hour);
  time.minute = static_cast<std::uint16_t>(tm.tm_min);
  time.second = static_cast<std::uint16_t>(tm.tm_sec);
  return time;
}

// The rows a call of ours handed out, the items deleted.
std::size_t Handed(bool (PMDatabaseSQLImp::*poll)(std::list<PollItem*>&), PMDatabaseSQLImp& db, bool* ok) {
  std::list<PollItem*> items;
  *ok = *ok && (db.*poll)(items);
  const std::size_t count = items.size();
  for (PollItem* item : items) delete item;
  return count;
}

// Runs `rounds` rounds of both sides, the raw one first, each measured
// apart after its `prepare` (not measured); prints the medians and their
// ratio. False when a round of either side answered false.
bool Compare(const char* title, int rounds, int calls, double goal, const std::function<bool()>& prepare,
             const char* rawName, const std::function<bool()>& rawRound, const char* ourName,
             const std::function<bool()>& ourRound) {
  std::vector<bench::Cost> raw, ours;
  bool ok = true;
  for (int round = 0; round < rounds && ok; ++round) {
    ok = prepare();
    raw.push_back(bench::Measure([&] { ok = ok && rawRound(); }));
    ok = ok && prepare();
    ours.push_back(bench::Measure([&] { ok = ok && ourRound(); }));
  }
  if (!ok) {
    std::fprintf(stderr, "polling_bench: %s: a round failed\n", title);
    return false;
  }
  const bench::Cost a = bench::MedianOf(ours);
  const bench::Cost b = bench::MedianOf(raw);
  std::printf("%s, median of %d rounds; wall / CPU us per call (goal: ratio <= %.2f)\n", title, rounds, goal);
  std::printf("  %-36s %s\n  %-36s %s\n  ratio %.2f / %.2f\n", rawName, bench::PerOperation(b, calls).c_str(), ourName,
              bench::PerOperation(a, calls).c_str(), a.wall / b.wall, a.cpu / b.cpu);
  return true;
}

int Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "polling_bench: %s %s\n", what, detail.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::TakePinOption(&argc, argv)) return 1;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  std::string error;
  std::unique_ptr<morvale::testing::TestDatabase> database = morvale::testing::TestDatabase::Create(&error);
  if (!database || !database->Execute(kMakeRows, &error)) return Fail("no test database:", error);
  std::unique_ptr<bench::RawOdbc> raw = bench::RawOdbc::Connect(database->odbc_connection_string(), &error);
  if (!raw) return Fail("raw connect:", error);
  morvale::testing::ScopedRegistryDirectory registry;
  registry.WriteRoot("HKLM", "[HKEY_LOCAL_MACHINE\\" MORVALE_SERVER_KEY "\\GroupWise]\n");
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const std::string connection = Narrow(database->ado_connection_string());
  DatabasePtr db = NewDatabase();
  if (!db->Open(0, 0, connection.c_str(), 5, nullptr, "S1", false, false, 0, nullptr, false, 0)) {
    return Fail("Open failed", "");
  }
  PollingState& polling = SyncStoreTestAccess::Polling(SyncStoreOf(*db));

  // 1. New mail: the mark from 0 to S1's last row, 40 rows a call.
  std::wstring newRows;
  PollNewRowsSql(L"MbMailSync", L"Id", &newRows);
  const int rawNewRows =
      raw->KeepStatement(ForPostgres(newRows), {Kind::kInt, Kind::kInt}, std::vector<Kind>(4, Kind::kInt), 40);
  const auto fromNoMark = [&] {
    polling.PeakRecordId[kMbMailSyncTable] = 0;
    return true;
  };
  const auto rawDrain = [&] {
    std::int32_t mark = 0;
    long rows = 0;
    std::vector<std::int32_t> last;
    for (int call = 0; call < kNewRowCalls; ++call) {
      const long read = raw->RunKept(rawNewRows, {1, mark}, {}, &last);
      if (read <= 0) return false;
      rows += read;
      mark = last[0];
    }
    return rows == kServerRows;
  };
  const auto drain = [&] {
    bool ok = true;
    std::size_t rows = 0;
    for (int call = 0; call < kNewRowCalls && ok; ++call) {
      rows += Handed(&PMDatabaseSQLImp::PollMbMailSyncNewMail, *db, &ok);
    }
    return ok && rows == static_cast<std::size_t>(kServerRows);
  };
  if (rawNewRows < 0 || !Compare("1. draining 100,000 new mail rows, 40 a call", rounds, kNewRowCalls, 1.3, fromNoMark,
                                 "raw ODBC, kept handle", rawDrain, "PollMbMailSyncNewMail", drain)) {
    return Fail("new mail", raw->KeptError());
  }

  // 2. Missed mail: one turn of the window, 5,000 rows a call.
  std::wstring missed;
  ado::LimitRows(ado::RewriteSql(kPollMailSyncMissed, ado::Dialect::PostgreSql), ado::Dialect::PostgreSql, kMissedLimit,
                 &missed);
  const int rawMissed =
      raw->KeepStatement(Narrow(missed), std::vector<Kind>(7, Kind::kInt), std::vector<Kind>(3, Kind::kInt), 1024);
  const std::int32_t mark = static_cast<std::int32_t>(polling.PeakRecordId[kMbMailSyncTable]);
  polling.MailMissedMaxRows = kMissedLimit;
  const auto fromWindowStart = [&] {
    polling.MailMissedWindowStart = 1;
    return true;
  };
  const auto rawScan = [&] {
    std::int32_t start = 1;
    long rows = 0;
    std::vector<std::int32_t> last;
    for (int call = 0; call < kMissedCalls; ++call) {
      const long read = raw->RunKept(rawMissed, {1, mark, start, 4, 5, 8, 5}, {}, &last);
      if (read <= 0) return false;
      rows += read;
      start = read == kMissedLimit && last[0] < mark ? last[0] + 1 : 1;
    }
    return rows == kServerRows;
  };
  const auto scan = [&] {
    bool ok = true;
    std::size_t rows = 0;
    for (int call = 0; call < kMissedCalls && ok; ++call) {
      rows += Handed(&PMDatabaseSQLImp::PollMbMailSyncMissedMail, *db, &ok);
    }
    return ok && rows == static_cast<std::size_t>(kServerRows);
  };
  if (rawMissed < 0 ||
      !Compare("2. missed-mail scan of 100,000 waiting rows, 5,000 a call", rounds, kMissedCalls, 1.3, fromWindowStart,
               "raw ODBC, kept handle, LIMIT 5000", rawScan, "PollMbMailSyncMissedMail", scan)) {
    return Fail("missed mail", raw->KeptError());
  }

  // 3. Set-up: its five statements.
  const int statements[] = {
      raw->KeepStatement(ForPostgres(kSetupStaleMail), {Kind::kInt, Kind::kTime, Kind::kInt, Kind::kInt, Kind::kInt},
                         {}, 1),
      raw->KeepStatement(ForPostgres(kSetupMailMark), {Kind::kInt}, {Kind::kInt}, 1),
      raw->KeepStatement(ForPostgres(kSetupUtcNow), {}, {Kind::kTime}, 1),
      raw->KeepStatement(ForPostgres(kSetupClearLastContact), {Kind::kInt}, {}, 1),
      raw->KeepStatement(ForPostgres(kSetupCalendarMark), {Kind::kInt, Kind::kInt, Kind::kInt}, {Kind::kInt}, 1),
  };
  const auto withLastContacts = [&] { return database->Execute(kResetLastContact, &error); };
  const auto rawSetUp = [&] {
    const bench::RawOdbc::Time cutOff = UtcTime(std::time(nullptr) - 7 * 86400);
    return raw->RunKept(statements[0], {64, 0, 64, 1}, {cutOff}, nullptr) >= 0 &&
           raw->RunKept(statements[1], {1}, {}, nullptr) == 1 && raw->RunKept(statements[2], {}, {}, nullptr) == 1 &&
           raw->RunKept(statements[3], {1}, {}, nullptr) >= 0 &&
           raw->RunKept(statements[4], {4, 5, 1}, {}, nullptr) == 1;
  };
  const auto setUp = [&] {
    return db->SetupMbSyncStatesForPolling(kMissedLimit) && db->SetupMbCalendarPolling(kMissedLimit);
  };
  if (std::find(std::begin(statements), std::end(statements), -1) != std::end(statements) ||
      !Compare("3. set-up of polling on 100,000 users and 1,000,000 rows", rounds, 1, 1.5, withLastContacts,
               "raw ODBC, kept handles", rawSetUp, "SetupMbSyncStatesForPolling + Calendar", setUp)) {
    return Fail("set-up", raw->KeptError() + error);
  }
  db->Close();
  return 0;
}
