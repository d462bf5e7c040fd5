// The database layers beside SOCI (its ODBC backend, bench/soci_peer.h) on
// the same ODBC driver and server, in one run, printing the ratios:
//   1. a one-row parameterised SELECT ("SELECT Id, Name FROM BenchRows
//      WHERE Id = ?" of 1,000 rows): ours through
//      VEXDB_RunParameterizedQuery (a connection borrowed from our pool of
//      4, a Command with one adInteger parameter, a disconnected recordset,
//      both columns read; the text given on each call), SOCI's with a
//      session from its pool of 4;
//   2. one row created (its identity read back), read by id, updated and
//      deleted: ours through ODBCRecord (each step a record of its own on a
//      connection borrowed from our pool, its text built on each call),
//      SOCI's each step on a session from its pool, with the statement
//      texts the record layer sends to PostgreSQL (the count of rows
//      changed read from the statement);
//   3. the user SELECT's 64 columns of 100,000 users of one server (the
//      rows of bench/bench_server.h), as the configuration database reads
//      them at Open: ours GetUserList (the runner's recordset, read in blocks
//      by the ODBC backend, then GetRows into a VARIANT array), SOCI's bulk
//      into one std::vector per column (std::string, int, long long, double
//      or std::tm as the column's SOCI type says, with indicators), 1,000
//      rows a fetch, on a session from its pool.
// For 1 and 2 SOCI runs each statement in two forms: "once", a statement
// prepared, run and freed per call ("sql << text, use(id), into(...)"), and
// "kept", a soci::statement prepared once for each session of its pool and
// kept with it, bound once to variables the call sets. Ours keeps a
// prepared statement too: each pooled connection's session prepares a
// statement with parameters at its first run and keeps it (where the
// server takes the parameters as it would take them sent whole, which
// these are), so SOCI "kept" is the same work and the goal is judged
// against it; the ratio to SOCI "once" is printed beside it. The goal: ours
// at most 1.00 times SOCI's wall and CPU on each piece of work.
//
// The sides alternate call by call (1, 2), taking turns at going first, or
// run by run (3), so that all see the same load; 1 and 2 report the median
// of five rounds, 3 the least of its runs. Each figure is wall time and the
// client's CPU time (the process's user and system time) per operation. Every
// piece of work is measured twice in the one run: unpinned, then with this
// process and the server's backends of the benchmark's database pinned to one
// CPU
// ("--pin=N" chooses it, default 0), the least noisy way to compare on a
// shared machine.
//
// Run by hand on a Release build, with a server from scripts/pg-cluster:
//   MORVALE_TEST_ODBC=$(scripts/pg-cluster start /tmp/pg)
//   build/rel/bench/soci_bench [--pin=N]
// Optional arguments: calls of 1 (2000), CRUD cycles of 2 (1000), users of
// 3 (100000); "--only=N" runs piece N alone (for a profiler), whose goal
// alone is then judged.
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_server.h"
#include "bench/measure.h"
#include "bench/record_side.h"
#include "bench/soci_peer.h"
#include "db/connection_pool.h"
#include "db/odbc_record.h"
#include "db/vexdb_command.h"
#include "db/vexdb_user.h"
#include "platform/com/apartment.h"
#include "testing/test_database.h"

namespace {

constexpr int kRows = 1000;
constexpr int kRounds = 5;
constexpr char kSelect[] = "SELECT Id, Name FROM BenchRows WHERE Id = ?";
constexpr wchar_t kSelectWide[] = L"SELECT Id, Name FROM BenchRows WHERE Id = ?";

// Ours: one call of the runner; true when the row came back whole.
bool RunnerSelect(int id) {
  ado::_CommandPtr command;
  ado::_RecordsetPtr rows;
  if (!VEXDB_RunParameterizedQuery("soci_bench", command, rows, kSelectWide, 3, &id, 0)) return false;
  if (rows->GetEndOfFile()) return false;
  const ado::FieldsPtr fields = rows->GetFields();
  const INT got = static_cast<INT>(fields->GetItem(_variant_t(0))->GetValue());
  const _bstr_t name(fields->GetItem(_variant_t(1))->GetValue());
  return got == id && name.length() > 0;
}

struct SociSide {
  bench::SociPeer* peer;
  bool kept;
  long long Create(int i) { return peer->Insert("bench row", i, kept); }
  int Read(int id) { return peer->Select(id, kept); }
  bool Update(int id, int value) { return peer->Update(id, value, kept); }
  bool Delete(int id) { return peer->Delete(id, kept); }
};

// "wall / CPU" ratio of ours to a peer, and whether it meets the goal.
struct Ratio {
  double wall, cpu;
  bool Met() const { return wall <= 1.0 && cpu <= 1.0; }
};
Ratio RatioOf(const bench::Cost& ours, const bench::Cost& peer) { return {ours.wall / peer.wall, ours.cpu / peer.cpu}; }

struct Settings {
  int calls = 2000;
  int cycles = 1000;
  int users = 100000;
  int only = 0;  // 0: every piece of work; else the one of that number
};

// The three pieces of work, each side by side; false when a side failed or
// answered wrong. `met` is cleared when a goal is not met.
bool Compare(const Settings& settings, bench::SociPeer& soci, ODBCDatabase& records, const std::string& userSql,
             bool* met) {
  // 1. The one-row SELECT, call by call; the first calls warm plans and
  // caches.
  if (settings.only == 0 || settings.only == 1) {
    constexpr int kWarmUp = 100;
    const int perRound = std::max(1, settings.calls / kRounds);
    std::vector<bench::Cost> ours(kRounds), once(kRounds), kept(kRounds);
    bool ok = true;
    for (int i = 0; i < kWarmUp + kRounds * perRound && ok; ++i) {
      const int id = i % kRows + 1;
      // The sides take turns at going first: the one that runs just after
      // another on the same server finds its caches warm.
      bench::Cost costs[3];
      for (int turn = 0; turn < 3; ++turn) {
        switch ((i + turn) % 3) {
          case 0:
            costs[0] = bench::Measure([&] { ok = ok && RunnerSelect(id); });
            break;
          case 1:
            costs[1] = bench::Measure([&] { ok = ok && soci.SelectById(kSelect, id, false); });
            break;
          default:
            costs[2] = bench::Measure([&] { ok = ok && soci.SelectById(kSelect, id, true); });
            break;
        }
      }
      if (i >= kWarmUp) {
        const int round = (i - kWarmUp) / perRound;
        ours[round] += costs[0];
        once[round] += costs[1];
        kept[round] += costs[2];
      }
    }
    if (!ok) {
      std::fprintf(stderr, "soci_bench: a SELECT gave a wrong answer %s\n", soci.LastError().c_str());
      return false;
    }
    const bench::Cost o = bench::MedianOf(ours), s = bench::MedianOf(once), k = bench::MedianOf(kept);
    const Ratio r = RatioOf(o, k), ro = RatioOf(o, s);
    std::printf(
        "1. one-row parameterised SELECT, %d rounds of %d calls, "
        "median round; wall / CPU us per call, "
        "context switches per call\n",
        kRounds, perRound);
    std::printf(
        "   ours (runner)    %s  %5.2f cs\n   SOCI once        %s  "
        "%5.2f cs\n   SOCI kept        %s  %5.2f cs\n",
        bench::PerOperation(o, perRound).c_str(), o.switches / perRound, bench::PerOperation(s, perRound).c_str(),
        s.switches / perRound, bench::PerOperation(k, perRound).c_str(), k.switches / perRound);
    std::printf(
        "   ratio to SOCI kept %.2f / %.2f (goal <= 1.00: %s); to SOCI "
        "once %.2f / %.2f\n",
        r.wall, r.cpu, r.Met() ? "met" : "NOT met", ro.wall, ro.cpu);
    *met = *met && r.Met();
  }

  // 2. CRUD of one row, cycle by cycle.
  if (settings.only == 0 || settings.only == 2) {
    constexpr int kWarmUp = 50;
    const int perRound = std::max(1, settings.cycles / kRounds);
    bench::RecordSide ours{&records};
    SociSide once{&soci, false}, kept{&soci, true};
    bench::CrudSteps ignored;
    std::vector<bench::CrudSteps> oursRounds(kRounds), onceRounds(kRounds), keptRounds(kRounds);
    bool ok = true;
    for (int i = 0; i < kWarmUp && ok; ++i) {
      ok = bench::CrudCycle(ours, i, &ignored) && bench::CrudCycle(once, i, &ignored) &&
           bench::CrudCycle(kept, i, &ignored);
    }
    for (int round = 0; round < kRounds && ok; ++round) {
      for (int i = 0; i < perRound && ok; ++i) {
        const int n = kWarmUp + round * perRound + i;
        for (int turn = 0; turn < 3 && ok; ++turn) {
          switch ((n + turn) % 3) {
            case 0:
              ok = bench::CrudCycle(ours, n, &oursRounds[round]);
              break;
            case 1:
              ok = bench::CrudCycle(once, n, &onceRounds[round]);
              break;
            default:
              ok = bench::CrudCycle(kept, n, &keptRounds[round]);
              break;
          }
        }
      }
    }
    if (!ok) {
      std::fprintf(stderr, "soci_bench: a CRUD step gave a wrong answer %s\n", soci.LastError().c_str());
      return false;
    }
    auto median = [](const std::vector<bench::CrudSteps>& rounds,
                     const std::function<bench::Cost(const bench::CrudSteps&)>& step) {
      std::vector<bench::Cost> costs;
      for (const bench::CrudSteps& steps : rounds) costs.push_back(step(steps));
      return bench::MedianOf(costs);
    };
    std::printf(
        "2. one row created, read, updated, deleted; %d rounds of %d "
        "cycles, median round; wall / CPU us "
        "per step\n",
        kRounds, perRound);
    std::printf("   %-7s %-17s  %-17s  %-17s   %-13s  %s\n", "step", "ODBCRecord", "SOCI once", "SOCI kept",
                "to SOCI kept", "to SOCI once");
    const std::pair<const char*, std::function<bench::Cost(const bench::CrudSteps&)>> steps[] = {
        {"create", [](const bench::CrudSteps& s) { return s.create; }},
        {"read", [](const bench::CrudSteps& s) { return s.read; }},
        {"update", [](const bench::CrudSteps& s) { return s.update; }},
        {"delete", [](const bench::CrudSteps& s) { return s.remove; }},
        {"CRUD", [](const bench::CrudSteps& s) { return s.Total(); }}};
    bool crudMet = true;
    for (const auto& [name, step] : steps) {
      const bench::Cost o = median(oursRounds, step), s = median(onceRounds, step), k = median(keptRounds, step);
      const Ratio r = RatioOf(o, k), ro = RatioOf(o, s);
      crudMet = crudMet && r.Met();
      std::printf("   %-7s %s  %s  %s   %5.2f / %5.2f  %5.2f / %5.2f\n", name, bench::PerOperation(o, perRound).c_str(),
                  bench::PerOperation(s, perRound).c_str(), bench::PerOperation(k, perRound).c_str(), r.wall, r.cpu,
                  ro.wall, ro.cpu);
    }
    std::printf("   goal: each step and CRUD <= 1.00 of SOCI kept: %s\n", crudMet ? "met" : "NOT met");
    *met = *met && crudMet;
  }

  // 3. The users' rows, run by run.
  if (settings.only == 0 || settings.only == 3) {
    constexpr int kRuns = 3;
    bench::Cost ours{1e30, 1e30, 1e30}, peer{1e30, 1e30, 1e30};
    LONG oursRows = -1;
    long sociRows = -1;
    std::size_t sociCells = 0;
    for (int run = 0; run < kRuns; ++run) {
      _variant_t rows;
      bool read = false;
      ours = bench::Least(ours, bench::Measure([&] {
                            read = GetUserList(rows, 1, 0);
                            rows.Clear();  // the array's release is part of the read
                          }));
      if (!read) {
        std::fprintf(stderr, "soci_bench: GetUserList failed\n");
        return false;
      }
      _variant_t counted;
      GetUserList(counted, 1, 0);
      SafeArrayGetUBound(counted.parray, 2, &oursRows);
      ++oursRows;
      counted.Clear();
      peer = bench::Least(peer, bench::Measure([&] { sociRows = soci.ReadInBlocks(userSql, 1, 1000, &sociCells); }));
    }
    if (sociRows != settings.users || oursRows != settings.users) {
      std::fprintf(stderr, "soci_bench: the sides read %ld and %ld users of %d %s\n", static_cast<long>(oursRows),
                   sociRows, settings.users, soci.LastError().c_str());
      return false;
    }
    const Ratio r = RatioOf(ours, peer);
    std::printf(
        "3. %d users' rows of 64 columns (%zu cells not NULL), least "
        "of %d runs; wall / CPU ms per read\n",
        settings.users, sociCells, kRuns);
    std::printf("   ours (GetUserList)   %s\n   SOCI bulk            %s\n", bench::PerOperation(ours, 1e3).c_str(),
                bench::PerOperation(peer, 1e3).c_str());
    std::printf("   ratio %.2f / %.2f (goal <= 1.00: %s)\n", r.wall, r.cpu, r.Met() ? "met" : "NOT met");
    *met = *met && r.Met();
  }
  return true;
}

// Takes "--pin[=N]" (the CPU of the pinned pass, returned) and
// "--only=N" (into *only) out of the arguments.
int TakeOptions(int* argc, char** argv, int* only) {
  int cpu = 0;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], "--pin", 5) == 0) {
      cpu = argv[i][5] == '=' ? std::atoi(argv[i] + 6) : 0;
    } else if (std::strncmp(argv[i], "--only=", 7) == 0) {
      *only = std::atoi(argv[i] + 7);
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  return cpu;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  const int cpu = TakeOptions(&argc, argv, &settings.only);
  if (argc > 1) settings.calls = std::atoi(argv[1]);
  if (argc > 2) settings.cycles = std::atoi(argv[2]);
  if (argc > 3) settings.users = std::atoi(argv[3]);
  std::string error;
  std::unique_ptr<morvale::testing::TestDatabase> database = morvale::testing::TestDatabase::Create(&error);
  if (!database || !database->Execute(bench::MakeUsers(settings.users) +
                                          ";CREATE TABLE BenchRows (Id integer PRIMARY KEY, "
                                          "Name varchar(64));"
                                          "INSERT INTO BenchRows SELECT g, 'row ' || g FROM "
                                          "generate_series(1, " +
                                          std::to_string(kRows) + ") g; ANALYZE",
                                      &error)) {
    std::fprintf(stderr, "soci_bench: no test database: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<bench::SociPeer> soci = bench::SociPeer::Connect(database->odbc_connection_string(), 4, &error);
  if (!soci) {
    std::fprintf(stderr, "soci_bench: SOCI connect: %s\n", error.c_str());
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ConnectionPool& pool = GetConnectionPool();
  if (!pool.InitializePool(4, database->ado_connection_string(), 0, false, true)) {
    std::fprintf(stderr, "soci_bench: the pool did not come up\n");
    return 1;
  }
  ODBCDatabase records(DatabaseKind::SqlServer, nullptr);
  const std::wstring wideUserSql = UserListSql(false);
  const std::string userSql(wideUserSql.begin(), wideUserSql.end());

  bool met = true;
  std::printf("== unpinned\n");
  bool ok = Compare(settings, *soci, records, userSql, &met);
  if (ok) {
    // Both pools' connections are open: their backends are the database's
    // sessions of now.
    std::vector<int> backends;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ok = sched_setaffinity(0, sizeof set, &set) == 0 && soci->BackendPids(&backends);
    int pinned = 0;
    for (int pid : backends) pinned += sched_setaffinity(pid, sizeof set, &set) == 0 ? 1 : 0;
    if (!ok) {
      std::fprintf(stderr, "soci_bench: cannot pin to CPU %d %s\n", cpu, soci->LastError().c_str());
    } else {
      std::printf(
          "== pinned: this process and %d of the database's %zu server "
          "processes on CPU %d\n",
          pinned, backends.size(), cpu);
      ok = Compare(settings, *soci, records, userSql, &met);
    }
  }
  pool.ReleasePool(true);
  if (!ok) return 1;
  std::printf("goal, ours <= 1.00 of SOCI's wall and CPU on each: %s\n", met ? "met" : "NOT met");
  return 0;
}
