// The environment reports beside the raw work they stand for, in one run,
// printing the ratios.
//
// 1. The environment report (ReportEnvironmentVersions, every line into a
//    buffer) beside a raw walk that gathers the same facts the fastest
//    plain way and formats the same lines: /proc/self/exe, the password
//    entry, uname, /proc/cpuinfo, sysconf, /proc/meminfo, /proc/self/status,
//    statvfs, /proc/uptime, the time zone, the host's addresses, the ODBC
//    drivers (SQLDrivers) and every process's /proc/<pid>/status and
//    cmdline. Goal: at most 2 times the raw walk.
// 2. A connection-pool start and release with the database report (the
//    pool's post-connect report) beside the same without it; the report's
//    extra time per start is printed.
//
// Run by hand on a Release build; part 2 needs a server from
// scripts/pg-cluster (without one only part 1 runs):
//   MORVALE_TEST_ODBC=$(scripts/pg-cluster start /tmp/pg) build/rel/bench/report_bench
// Arguments: [reports (200)] [pool starts (100)] [--pin[=CPU]]. The
// registry is an empty folder of its own, as on a machine without the
// keys the report looks for.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/report_raw_walk.h"
#include "db/connection_pool.h"
#include "db/report_environment_db.h"
#include "diagnostics/environment_report.h"
#include "platform/com/apartment.h"
#include "testing/test_database.h"

namespace {

std::vector<std::wstring> g_lines;

int Keep(int, const wchar_t* text, const char*, int) {
  g_lines.emplace_back(text);
  return 1;
}

void Print(const char* what, const bench::Cost& cost, double operations) {
  std::printf("%-44s %s us  (wall / cpu per operation)\n", what, bench::PerOperation(cost, operations).c_str());
}

int ReportPart(int reports) {
  bench::RawEnvironmentWalk walk;
  std::vector<std::string> raw_lines;
  ReportEnvironment report;
  report.SetLogCallback(Keep);
  constexpr int kRounds = 5;
  const int perRound = std::max(1, reports / kRounds);
  std::vector<bench::Cost> ours(kRounds), raw(kRounds);
  // One of each first, to warm the caches of both.
  report.ReportEnvironmentVersions();
  walk.Run(&raw_lines);
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < perRound; ++i) {
      g_lines.clear();
      raw_lines.clear();
      ours[round] += bench::Measure([&] { report.ReportEnvironmentVersions(); });
      raw[round] += bench::Measure([&] { walk.Run(&raw_lines); });
    }
  }
  const bench::Cost a = bench::MedianOf(ours);
  const bench::Cost b = bench::MedianOf(raw);
  std::printf("environment report: %zu lines, raw walk: %zu lines, %d reports per round\n", g_lines.size(),
              raw_lines.size(), perRound);
  Print("ReportEnvironmentVersions", a, perRound);
  Print("raw walk of the same files", b, perRound);
  std::printf("ratio report / raw: wall %.2f, cpu %.2f (goal: at most 2)\n\n", a.wall / b.wall, a.cpu / b.cpu);
  return 0;
}

int PoolPart(int starts) {
  std::string error;
  std::unique_ptr<morvale::testing::TestDatabase> database = morvale::testing::TestDatabase::Create(&error);
  if (!database || !database->Execute("INSERT INTO ServerDBVersion (CurrentVersion, BuildDateTime, DisplayVersion) "
                                      "VALUES ('81', '2023-05-17', '8.1.0')",
                                      &error)) {
    std::printf("pool start: no test database (%s); skipped\n", error.c_str());
    return 0;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ConnectionPool& pool = GetConnectionPool();
  const std::wstring& ado = database->ado_connection_string();
  auto start = [&] {
    if (!pool.InitializePool(4, ado, 0, false, true)) std::fprintf(stderr, "report_bench: the pool did not come up\n");
    pool.ReleasePool(true);
  };
  start();  // warm the idle connections of both sides
  constexpr int kRounds = 5;
  const int perRound = std::max(1, starts / kRounds);
  std::vector<bench::Cost> with(kRounds), without(kRounds);
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < perRound; ++i) {
      InstallDatabaseEnvironmentReport();
      with[round] += bench::Measure(start);
      ConnectionPool::SetPostConnectReport(nullptr);
      without[round] += bench::Measure(start);
    }
  }
  const bench::Cost a = bench::MedianOf(with);
  const bench::Cost b = bench::MedianOf(without);
  std::printf("pool start and release, %d per round\n", perRound);
  Print("with the database report", a, perRound);
  Print("without it", b, perRound);
  std::printf("the report's extra time per start: wall %.1f us, cpu %.1f us (ratio %.2f / %.2f)\n",
              (a.wall - b.wall) / perRound * 1e6, (a.cpu - b.cpu) / perRound * 1e6, a.wall / b.wall, a.cpu / b.cpu);
  CoUninitialize();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::TakePinOption(&argc, argv)) return 1;
  const int reports = argc > 1 ? std::atoi(argv[1]) : 200;
  const int starts = argc > 2 ? std::atoi(argv[2]) : 100;
  char folder[] = "/tmp/report-bench-registry.XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  setenv("MORVALE_REGISTRY_DIR", folder, 1);
  const int result = ReportPart(reports) + PoolPart(starts);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result;
}
