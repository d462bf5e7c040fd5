// A server setter beside raw ODBC calls on the same driver and server, in
// one run, printing the ratio: SetLinkStatus, which writes its integer
// column through the column writer SetLongInDB (a connection borrowed from
// the process-wide pool, a Command with two adInteger parameters, the
// held value stored under the server's locks), against the same UPDATE
// prepared once on an already open raw connection and kept (bench/
// server_setter_raw_odbc.h). Goal: at most 1.5 times the kept handle, in
// wall and in CPU time. The two alternate call by call; each call is timed
// in wall and the process's CPU time. Then a setter whose compare finds
// the value held (SetEnableSMIME with the held value) is called as often,
// and the statements it sent are counted: the goal is none.
//
// Run by hand on a Release build, with a server from scripts/pg-cluster:
//   MORVALE_TEST_ODBC=$(scripts/pg-cluster start /tmp/pg) build/rel/bench/server_setter_bench [--pin[=N]]
// Optional argument: calls (2000).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/server_setter_raw_odbc.h"
#include "configdb/pm_database_sql_imp.h"
#include "db/connection_pool.h"
#include "platform/com/apartment.h"
#include "testing/test_database.h"

namespace {

constexpr int kRawServer = 2;

// The database object opened on "Bench" as the front end opens it.
PMDatabaseSQLImp* OpenBench(const std::wstring& ado) {
  PMDatabaseSQLImp* db = static_cast<PMDatabaseSQLImp*>(CreatePMDatabase());
  const std::string connection(ado.begin(), ado.end());
  if (db != nullptr &&
      db->Open(0, 0, connection.c_str(), 5, nullptr, "Bench", false, false, 0, nullptr, false, 0)) {
    return db;
  }
  ReleasePMDatabase(db);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::TakePinOption(&argc, argv)) return 1;
  const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  std::string error;
  std::unique_ptr<morvale::testing::TestDatabase> database = morvale::testing::TestDatabase::Create(&error);
  if (!database || !database->Execute("INSERT INTO ServerConfig (Id, ServiceName, LinkStatus, EnableSMIME) VALUES "
                                      "(1, 'Bench', 0, 1), (2, 'Raw', 0, 1);"
                                      "INSERT INTO GlobalSettings (Container) VALUES ('Site')",
                                      &error)) {
    std::fprintf(stderr, "server_setter_bench: no test database: %s\n", error.c_str());
    return 1;
  }
  const std::string sql = "UPDATE ServerConfig SET LinkStatus = ? WHERE Id = ?";
  std::unique_ptr<bench::ServerSetterRawOdbc> raw =
      bench::ServerSetterRawOdbc::Connect(database->odbc_connection_string(), sql, &error);
  if (!raw) {
    std::fprintf(stderr, "server_setter_bench: raw connect: %s\n", error.c_str());
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  PMDatabaseSQLImp* db = OpenBench(database->ado_connection_string());
  if (db == nullptr) {
    std::fprintf(stderr, "server_setter_bench: the server did not open\n");
    return 1;
  }

  // The first calls warm plans and caches. The calls run in rounds; each
  // side reports its median round. Each side writes its own row, a new
  // value every call.
  constexpr int kWarmUp = 100;
  constexpr int kRounds = 5;
  const int perRound = std::max(1, calls / kRounds);
  std::vector<bench::Cost> kept(kRounds), setter(kRounds);
  bool ok = true;
  for (int i = 0; i < kWarmUp + kRounds * perRound && ok; ++i) {
    const bench::Cost a = bench::Measure([&] { ok = raw->Update(i, kRawServer); });
    const bench::Cost b = bench::Measure([&] { ok = ok && db->SetLinkStatus(i); });
    if (i >= kWarmUp) {
      const int round = (i - kWarmUp) / perRound;
      kept[round] += a;
      setter[round] += b;
    }
  }
  ok = ok && db->GetLinkStatus() == kWarmUp + kRounds * perRound - 1;

  // The compare of SetEnableSMIME finds the held value: no statement.
  const DWORD before = GetConnectionPool().GetStatistics().commandCount;
  const bench::Cost unchanged = bench::Measure([&] {
    for (int i = 0; i < kRounds * perRound && ok; ++i) ok = db->SetEnableSMIME(1);
  });
  const DWORD sent = GetConnectionPool().GetStatistics().commandCount - before;
  ReleasePMDatabase(db);
  if (!ok) {
    std::fprintf(stderr, "server_setter_bench: a call failed\n");
    return 1;
  }
  const bench::Cost keptCost = bench::MedianOf(kept);
  const bench::Cost setterCost = bench::MedianOf(setter);
  std::printf("one integer column of a server's row, %d rounds of %d calls, median round; wall / CPU us per call "
              "(goal: ratio to the kept handle <= 1.5)\n",
              kRounds, perRound);
  std::printf("raw UPDATE, prepared handle kept %s   SetLinkStatus %s   ratio %.2f / %.2f\n",
              bench::PerOperation(keptCost, perRound).c_str(), bench::PerOperation(setterCost, perRound).c_str(),
              setterCost.wall / keptCost.wall, setterCost.cpu / keptCost.cpu);
  std::printf("SetEnableSMIME with the held value, %d calls: %u statements sent (goal: 0), %s per call\n",
              kRounds * perRound, static_cast<unsigned>(sent),
              bench::PerOperation(unchanged, kRounds * perRound).c_str());
  return sent == 0 ? 0 : 1;
}
