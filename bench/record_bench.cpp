// The record layer beside raw ODBC calls on the same driver and server, in
// one run, printing the ratios: one row created (with its identity read
// back), read by id, updated and deleted, through ODBCRecord with its
// connections borrowed from the process-wide pool, against the same
// statements on an already open raw connection, on a statement handle
// allocated per statement and on one kept open (goal: at most 1.3 times the
// kept handle). The three alternate cycle by cycle; each step is timed in
// wall and the process's CPU time, in five rounds reported by their median.
//
// Run by hand on a Release build, with a server from scripts/pg-cluster:
//   MORVALE_TEST_ODBC=$(scripts/pg-cluster start /tmp/pg)
//   build/rel/bench/record_bench [--pin[=N]]
// Optional argument: CRUD cycles (1000).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "bench/measure.h"
#include "bench/record_raw_odbc.h"
#include "bench/record_side.h"
#include "db/connection_pool.h"
#include "db/odbc_record.h"
#include "platform/com/apartment.h"
#include "testing/test_database.h"

namespace {

struct RawSide {
  bench::RawCrud* raw;
  long long Create(int i) { return raw->Insert("RecordTest", "bench row", i); }
  int Read(int id) { return raw->Select("RecordTest", id); }
  bool Update(int id, int value) { return raw->Update("RecordTest", id, value); }
  bool Delete(int id) { return raw->Delete("RecordTest", id); }
};

}  // namespace

int main(int argc, char** argv) {
  if (!bench::TakePinOption(&argc, argv)) return 1;
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 1000;
  std::string error;
  std::unique_ptr<morvale::testing::TestDatabase> database = morvale::testing::TestDatabase::Create(&error);
  if (!database) {
    std::fprintf(stderr, "record_bench: no test database: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<bench::RawCrud> perStatement =
      bench::RawCrud::Connect(database->odbc_connection_string(), false, &error);
  std::unique_ptr<bench::RawCrud> kept = bench::RawCrud::Connect(database->odbc_connection_string(), true, &error);
  if (!perStatement || !kept) {
    std::fprintf(stderr, "record_bench: raw connect: %s\n", error.c_str());
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const std::wstring& ado = database->ado_connection_string();
  ConnectionPool& pool = GetConnectionPool();
  if (!pool.InitializePool(4, ado, 0, false, true)) {
    std::fprintf(stderr, "record_bench: the pool did not come up\n");
    return 1;
  }
  ODBCDatabase records(DatabaseKind::SqlServer, nullptr);

  RawSide perStatementSide{perStatement.get()};
  RawSide keptSide{kept.get()};
  bench::RecordSide recordSide{&records};
  // The three sides alternate cycle by cycle, so that all see the same load
  // on a shared machine; the first cycles warm plans and caches. The cycles
  // run in rounds; each step reports the median round.
  constexpr int kWarmUp = 50;
  constexpr int kRounds = 5;
  const int perRound = std::max(1, cycles / kRounds);
  bench::CrudSteps ignored;
  std::vector<bench::CrudSteps> perStatementRounds(kRounds), keptRounds(kRounds), recordRounds(kRounds);
  bool ok = true;
  for (int i = 0; i < kWarmUp && ok; ++i) {
    ok = bench::CrudCycle(perStatementSide, i, &ignored) && bench::CrudCycle(keptSide, i, &ignored) &&
         bench::CrudCycle(recordSide, i, &ignored);
  }
  for (int round = 0; round < kRounds && ok; ++round) {
    for (int i = 0; i < perRound && ok; ++i) {
      const int n = kWarmUp + round * perRound + i;
      ok = bench::CrudCycle(perStatementSide, n, &perStatementRounds[round]) &&
           bench::CrudCycle(keptSide, n, &keptRounds[round]) && bench::CrudCycle(recordSide, n, &recordRounds[round]);
    }
  }
  pool.ReleasePool(true);
  if (!ok) {
    std::fprintf(stderr, "record_bench: a step gave a wrong answer\n");
    return 1;
  }
  auto median = [](const std::vector<bench::CrudSteps>& rounds, bench::Cost bench::CrudSteps::*step) {
    std::vector<bench::Cost> costs;
    for (const bench::CrudSteps& times : rounds) costs.push_back(times.*step);
    return bench::MedianOf(costs);
  };
  auto medianTotal = [](const std::vector<bench::CrudSteps>& rounds) {
    std::vector<bench::Cost> costs;
    for (const bench::CrudSteps& times : rounds) costs.push_back(times.Total());
    return bench::MedianOf(costs);
  };
  auto line = [perRound](const char* step, const bench::Cost& raw, const bench::Cost& rawKept,
                         const bench::Cost& record) {
    std::printf("%-7s %s  %s  %s   %5.2f / %5.2f\n", step, bench::PerOperation(raw, perRound).c_str(),
                bench::PerOperation(rawKept, perRound).c_str(), bench::PerOperation(record, perRound).c_str(),
                record.wall / rawKept.wall, record.cpu / rawKept.cpu);
  };
  std::printf(
      "one row, %d rounds of %d cycles, median round; wall / CPU us "
      "per step (goal: ratio to the kept "
      "handle <= 1.30)\n",
      kRounds, perRound);
  std::printf("%-7s %-17s  %-17s  %-17s   %s\n", "step", "raw, handle/stmt", "raw, handle kept", "ODBCRecord",
              "ratio wall / CPU");
  for (auto [name, step] :
       {std::pair{"create", &bench::CrudSteps::create}, std::pair{"read", &bench::CrudSteps::read},
        std::pair{"update", &bench::CrudSteps::update}, std::pair{"delete", &bench::CrudSteps::remove}}) {
    line(name, median(perStatementRounds, step), median(keptRounds, step), median(recordRounds, step));
  }
  const bench::Cost keptTotal = medianTotal(keptRounds), recordTotal = medianTotal(recordRounds);
  line("CRUD", medianTotal(perStatementRounds), keptTotal, recordTotal);
  std::printf(
      "goal, CRUD through ODBCRecord <= 1.30 of the kept handle's wall "
      "and CPU: %s\n",
      recordTotal.wall / keptTotal.wall <= 1.3 && recordTotal.cpu / keptTotal.cpu <= 1.3 ? "met" : "NOT met");
  return 0;
}
