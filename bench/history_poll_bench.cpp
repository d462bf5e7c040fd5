// The change-history poll (PMDatabaseSQLImp::CheckDB) of an open server of
// 100,000 cached users beside raw ODBC calls on the same driver and server,
// in one run, printing the ratios (bench/prepared_query_raw_odbc.h is the
// raw side: each statement prepared once, its parameters and columns bound
// once, rows read in blocks):
//
//   unchanged  a poll that finds no new history row, against reading the
//              newest history id ({call HistoryGetMaxId}) on the kept
//              handle (goal: at most 2 times, wall and CPU); the
//              statements such a poll sends are counted (goal: one);
//   changed    a poll that finds 1,000 new history rows, each an update of
//              a different user whose UserConfig row changed, against
//              reading the newest id, the history rows ({call
//              HistoryPollAgentX(?,?,?)}) and the users' rows, on kept
//              handles, two ways:
//                - the rows the poll reads: every user of the server (the
//                  user SELECT's 64 columns, WHERE ServerConfigId = ? OR
//                  PendingServerConfigId = ?), the rows of the user-list
//                  procedure (GetAgentUserListWithMaxHistId) through which
//                  the poll reads the changed users, 100,000 rows (goal: at
//                  most 1.5 times, wall and CPU);
//                - only the changed users' rows (WHERE Id = ANY(?)): what
//                  a poll that read no other user would cost, for scale
//                  (no goal: the poll reads its users from the server's
//                  whole user array, in one call, by design).
//
// The unchanged polls alternate call by call with the raw reads, in five
// rounds reported by their median. Each changed poll gets changes of its
// own, made untimed before it; the raw side then reads those same rows,
// and the poll applies them; the median call is reported. Wall time and
// the process's CPU time per call.
//
// Run by hand on a Release build, with a server from scripts/pg-cluster
// (MORVALE_TEST_ODBC=$(scripts/pg-cluster start /tmp/pg)):
//   build/rel/bench/history_poll_bench [polls] [changed] [--pin[=N]]
// Defaults: 2000 unchanged polls and 9 changed polls per side (0: none).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_server.h"
#include "bench/measure.h"
#include "bench/prepared_query_raw_odbc.h"
#include "bench/raw_odbc.h"
#include "configdb/pm_database_for_tests.h"
#include "db/connection_pool.h"
#include "db/vexdb_command.h"
#include "platform/ado/dialect.h"
#include "platform/com/apartment.h"
#include "testing/test_database.h"

namespace {

constexpr int kUsers = 100000;
constexpr int kChangedUsers = 1000;
constexpr int kServer = 1;
constexpr int kRounds = 5;

// Counts what the poll tells the host.
class CountingListener : public ChangeListener {
 public:
  void OnUserEvent(int event, Pager*) override { userEvents += event == 4 ? 1 : 0; }
  void OnUserHistoryEvent(int, Pager*, int) override {}
  void OnServerSettingChanged(int) override {}
  long userEvents = 0;
};

// The users changed before changed poll `call`: 1,000 spread over the
// server, different ones for each of 100 calls.
std::string ChangedUsers(int call) {
  return "SELECT j * " + std::to_string(kUsers / kChangedUsers) + " + " + std::to_string(call % 100 + 1) +
         " AS Id FROM generate_series(0, " + std::to_string(kChangedUsers - 1) + ") j";
}

// New display names for those users and one history row each, in id order.
std::string MakeChanges(int call) {
  const std::string users = ChangedUsers(call);
  return "UPDATE UserConfig SET DisplayName = 'User ' || Id || ' M\u00FCller ' || " + std::to_string(call) +
         " WHERE Id IN (" + users +
         ");"
         "INSERT INTO ConfigHistory (ChangeType, ObjectId, ServerConfigId, Operation, Text, Extra) "
         "SELECT 200, Id, " +
         std::to_string(kServer) + ", 'U', NULL, 0 FROM (" + users + ") u ORDER BY Id";
}

// The raw side: the four kept statements.
struct RawPoll {
  std::unique_ptr<bench::PreparedQuery> newest;
  std::unique_ptr<bench::PreparedQuery> history;
  std::unique_ptr<bench::PreparedQuery> users;
  std::unique_ptr<bench::PreparedQuery> serverUsers;
  std::int64_t lastId = 0;
  std::size_t bytes = 0;

  // The newest history id; -1 on failure.
  std::int64_t NewestId() {
    std::int64_t id = -1;
    if (newest->Run(&bytes, [&](std::size_t row) { id = newest->Integer(0, row); }) != 1) return -1;
    return id;
  }
  // The rows after the last id read, and the rows of the users they
  // update (`wholeArray`: of every user of the server); false on failure
  // or when the counts are not `expected`. The last id read stays: the
  // caller moves it (Advance).
  bool ReadChanges(long expected, bool wholeArray) {
    const std::int64_t id = NewestId();
    if (id < 0) return false;
    if (id <= lastId) return expected == 0;
    history->SetInt(0, lastId);
    history->SetInt(1, id);
    history->SetInt(2, kServer);
    std::string ids = "{";
    const long rows = history->Run(&bytes, [&](std::size_t row) {
      if (history->Integer(1, row) == 200 && history->FirstCharacter(4, row) == u'U') {
        if (ids.size() > 1) ids += ',';
        ids += std::to_string(history->Integer(2, row));
      }
    });
    if (rows != expected) return false;
    if (wholeArray) return serverUsers->Run(&bytes) == kUsers;
    return users->SetText(0, ids + "}") && users->Run(&bytes) == expected;
  }
  bool Advance() {
    lastId = NewestId();
    return lastId >= 0;
  }
};

std::unique_ptr<bench::PreparedQuery> Prepare(bench::RawOdbc& connection, const std::wstring& sql,
                                              const std::vector<bench::PreparedQuery::Param>& params) {
  std::string error;
  const std::wstring text = ado::RewriteSql(sql, ado::Dialect::PostgreSql);
  std::unique_ptr<bench::PreparedQuery> query =
      bench::PreparedQuery::Prepare(connection, std::string(text.begin(), text.end()), params, &error);
  if (!query) std::fprintf(stderr, "history_poll_bench: cannot prepare: %s\n", error.c_str());
  return query;
}

void Report(const char* what, const bench::Cost& api, const bench::Cost& raw, double calls, double goal) {
  std::printf("%-10s CheckDB %s   raw %s   ratio %.2f wall, %.2f cpu (goal <= %.1f)\n", what,
              bench::PerOperation(api, calls).c_str(), bench::PerOperation(raw, calls).c_str(), api.wall / raw.wall,
              api.cpu / raw.cpu, goal);
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::TakePinOption(&argc, argv)) return 1;
  const int polls = argc > 1 ? std::max(kRounds, std::atoi(argv[1])) : 2000;
  const int changedPolls = argc > 2 ? std::max(0, std::atoi(argv[2])) : 9;
  std::string error;
  std::unique_ptr<morvale::testing::TestDatabase> database = morvale::testing::TestDatabase::Create(&error);
  if (!database ||
      !database->Execute(bench::MakeUsers(kUsers) + ";INSERT INTO ConfigHistory (ChangeType) VALUES (1)", &error)) {
    std::fprintf(stderr, "history_poll_bench: no test database: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<bench::RawOdbc> connection = bench::RawOdbc::Connect(database->odbc_connection_string(), &error);
  if (!connection) {
    std::fprintf(stderr, "history_poll_bench: raw connect: %s\n", error.c_str());
    return 1;
  }
  using Param = bench::PreparedQuery::Param;
  RawPoll raw;
  raw.newest = Prepare(*connection, L"{call HistoryGetMaxId}", {});
  raw.history = Prepare(*connection, L"{call HistoryPollAgentX(?,?,?)}", {Param::kBigInt, Param::kBigInt, Param::kInt});
  raw.users = Prepare(*connection, VEXDB_BuildUserSelect(L"Id = ANY(CAST(? AS integer[]))"), {Param::kText});
  raw.serverUsers =
      Prepare(*connection, VEXDB_BuildUserSelect(L"ServerConfigId = ? OR PendingServerConfigId = ?"),
              {Param::kInt, Param::kInt});
  if (!raw.newest || !raw.history || !raw.users || !raw.serverUsers) return 1;
  raw.serverUsers->SetInt(0, kServer);
  raw.serverUsers->SetInt(1, kServer);
  raw.Advance();

  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const std::wstring& ado = database->ado_connection_string();
  const std::string connectionString(ado.begin(), ado.end());
  CountingListener listener;
  DatabasePtr db = NewDatabase();
  if (!db->Open(0, 0, connectionString.c_str(), 4, &listener, "Bench", false, false, 0, nullptr, true, 0)) {
    std::fprintf(stderr, "history_poll_bench: Open failed\n");
    return 1;
  }
  if (UserStoreTestAccess::CachedUserIds(UserStoreOf(*db)) != static_cast<std::size_t>(kUsers)) {
    std::fprintf(stderr, "history_poll_bench: %zu users cached\n",
                 UserStoreTestAccess::CachedUserIds(UserStoreOf(*db)));
    return 1;
  }
  char flags[8] = {};
  bool ok = true;

  // Unchanged polls; the first calls warm plans and caches.
  constexpr int kWarmUp = 100;
  for (int i = 0; i < kWarmUp && ok; ++i) ok = raw.ReadChanges(0, false) && db->CheckDB(flags);
  const int perRound = polls / kRounds;
  std::vector<bench::Cost> rawNewest(kRounds), apiUnchanged(kRounds);
  const DWORD commandsBefore = GetConnectionPool().GetStatistics().commandCount;
  for (int round = 0; round < kRounds && ok; ++round) {
    for (int i = 0; i < perRound && ok; ++i) {
      rawNewest[round] += bench::Measure([&] { ok = raw.NewestId() == raw.lastId; });
      if (ok) apiUnchanged[round] += bench::Measure([&] { ok = db->CheckDB(flags); });
    }
  }
  const DWORD unchangedStatements = GetConnectionPool().GetStatistics().commandCount - commandsBefore;
  if (!ok) {
    std::fprintf(stderr, "history_poll_bench: an unchanged poll failed\n");
    return 1;
  }

  // Changed polls: each its own 1,000 changes, made untimed.
  std::vector<bench::Cost> rawChanged, rawArray, apiChanged;
  for (int call = 0; changedPolls > 0 && call < changedPolls + 1 && ok; ++call) {
    ok = database->Execute(MakeChanges(call), &error);
    if (!ok) break;
    const bench::Cost a = bench::Measure([&] { ok = raw.ReadChanges(kChangedUsers, false); });
    const bench::Cost w = bench::Measure([&] { ok = ok && raw.ReadChanges(kChangedUsers, true); });
    ok = ok && raw.Advance();
    listener.userEvents = 0;
    const bench::Cost b = bench::Measure([&] { ok = ok && db->CheckDB(flags); });
    ok = ok && listener.userEvents == kChangedUsers &&
         UserStoreTestAccess::LastHistoryId(UserStoreOf(*db)) == raw.lastId;
    if (call > 0) {
      // The first call warms the plans and the server's caches.
      rawChanged.push_back(a);
      rawArray.push_back(w);
      apiChanged.push_back(b);
    }
  }
  if (!ok) {
    std::fprintf(stderr, "history_poll_bench: a changed poll failed or missed a change %s\n", error.c_str());
    return 1;
  }
  db->Close();

  std::printf("server of %d cached users; per call wall us / cpu us\n", kUsers);
  std::printf("%d unchanged polls per side, median of %d rounds\n", perRound * kRounds, kRounds);
  Report("unchanged", bench::MedianOf(apiUnchanged), bench::MedianOf(rawNewest), perRound, 2.0);
  std::printf("%-10s statements sent per poll: %.2f (goal: 1)\n", "unchanged",
              static_cast<double>(unchangedStatements) / (perRound * kRounds));
  if (changedPolls > 0) {
    std::printf("%d polls of %d changed users per side, median call\n", changedPolls, kChangedUsers);
    Report("changed", bench::MedianOf(apiChanged), bench::MedianOf(rawArray), 1, 1.5);
    const bench::Cost api = bench::MedianOf(apiChanged), few = bench::MedianOf(rawChanged);
    std::printf("%-10s raw reading only the changed users' rows %s   ratio %.2f wall, %.2f cpu (for scale: the poll "
                "reads the server's whole user array)\n",
                "changed", bench::PerOperation(few, 1).c_str(), api.wall / few.wall, api.cpu / few.cpu);
  }
  return unchangedStatements == static_cast<DWORD>(perRound * kRounds) ? 0 : 1;
}
