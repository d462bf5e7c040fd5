// The mail sync items beside raw ODBC calls on the same driver and server,
// over a table of 100,000 sync rows, in one run, printing the ratios:
//
//   create   SetMbMailSyncItem with create set (a connection borrowed from
//            the process-wide pool, the insert with its identity read back)
//            against INSERT ... RETURNING Id on a prepared handle kept on an
//            open connection (goal: at most 1.3 times);
//   read     GetMbMailSyncItem by MessageUID (the seven columns read into
//            the item) against the same SELECT on a prepared handle kept
//            with its columns bound (goal: at most 1.3 times);
//   prune    PruneMbMailSync of a user's 25,000 undelivered rows but those
//            still in use (listed in passes of 1,000 Ids, deleted in
//            statements of 1,000 Ids, 10,000 a call) against one set-based
//            DELETE (goal: at most 2 times).
//
// The sides alternate call by call (create, read) or round by round
// (prune); each call is timed in wall and the process's CPU time, in five
// rounds reported by their median (prune: three rounds, each on freshly
// made rows).
//
// Run by hand on a Release build, with a server from scripts/pg-cluster:
//   MORVALE_TEST_ODBC=$(scripts/pg-cluster start /tmp/pg) build/rel/bench/sync_bench [--pin[=N]]
// Optional argument: calls per side of create and read (5000).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/sync_raw_odbc.h"
#include "configdb/pm_database_sql_imp.h"
#include "platform/com/apartment.h"
#include "testing/registry_fixture.h"
#include "testing/test_database.h"

namespace {

constexpr int kUsers = 100;
constexpr int kRowsPerUser = 1000;
constexpr int kPruneUser = 1000;
constexpr int kPruneRows = 25000;
// Every 250th row of the pruned user stays in use.
constexpr int kInUseEvery = 250;
constexpr int kRounds = 5;
constexpr int kPruneRounds = 3;

// The 100,000 rows: user u (1..100) has "seed-<n>" for n of its thousand,
// VexRefId n.
std::string SeedSql() {
  return "INSERT INTO ServerConfig (Id, ServiceName) VALUES (1, 'Bench');"
         "INSERT INTO GlobalSettings (Container) VALUES ('Site');"
         "INSERT INTO UserConfig (Id, ServerConfigId) SELECT u, 1 FROM generate_series(1, " +
         std::to_string(kUsers) +
         ") AS u;"
         "INSERT INTO UserConfig (Id, ServerConfigId) VALUES (" +
         std::to_string(kPruneUser) +
         ", 1);"
         "INSERT INTO MbMailSync (UserConfigId, MessageUID, FolderId, VexRefId, ModifyDate, LastUpdate, "
         "CreationDate) SELECT (n - 1) / " +
         std::to_string(kRowsPerUser) +
         " + 1, 'seed-' || n, n % 17, n, "
         "now(), now(), now() FROM generate_series(1, " +
         std::to_string(kUsers * kRowsPerUser) +
         ") AS n;"
         "ANALYZE MbMailSync";
}

// The pruned user's rows, VexRefId 1..25000.
std::string PruneRowsSql() {
  return "INSERT INTO MbMailSync (UserConfigId, MessageUID, VexRefId, ModifyDate) SELECT " +
         std::to_string(kPruneUser) + ", 'prune-' || n, n, now() FROM generate_series(1, " +
         std::to_string(kPruneRows) + ") AS n";
}

int SeedUser(int n) { return (n - 1) / kRowsPerUser + 1; }

}  // namespace

int main(int argc, char** argv) {
  if (!bench::TakePinOption(&argc, argv)) return 1;
  const int calls = argc > 1 ? std::atoi(argv[1]) : 5000;
  morvale::testing::ScopedRegistryDirectory registry;
  std::string error;
  std::unique_ptr<morvale::testing::TestDatabase> database = morvale::testing::TestDatabase::Create(&error);
  if (!database || !database->Execute(SeedSql(), &error)) {
    std::fprintf(stderr, "sync_bench: no test database: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<bench::SyncRawOdbc> raw = bench::SyncRawOdbc::Connect(database->odbc_connection_string(), &error);
  if (!raw) {
    std::fprintf(stderr, "sync_bench: raw connect: %s\n", error.c_str());
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const std::wstring& ado = database->ado_connection_string();
  const std::string connection(ado.begin(), ado.end());
  auto* db = static_cast<PMDatabaseSQLImp*>(CreatePMDatabase());
  if (!db->Open(0, 0, connection.c_str(), 4, nullptr, "Bench", false, false, 0, nullptr, false, 0)) {
    std::fprintf(stderr, "sync_bench: Open failed\n");
    return 1;
  }

  const std::int64_t modified = 1700000000;
  auto apiCreate = [&](int n) {
    const std::wstring uid = L"api-" + std::to_wstring(n);
    MbMailSyncItem item;
    item.MessageUID = uid.c_str();
    item.FolderId = n % 17;
    item.ModifyDate = modified;
    return db->SetMbMailSyncItem(n % kUsers + 1, &item, true) && item.Id > 0;
  };
  auto rawCreate = [&](int n) {
    int id = 0;
    return raw->Insert(n % kUsers + 1, "raw-" + std::to_string(n), n % 17, modified, 0,
                       static_cast<std::int64_t>(std::time(nullptr)), 0, &id) &&
           id > 0;
  };
  auto apiRead = [&](int n) {
    const std::wstring uid = L"seed-" + std::to_wstring(n);
    MbMailSyncItem item;
    item.MessageUID = uid.c_str();
    return db->GetMbMailSyncItem(SeedUser(n), &item, true, true) && item.VexRefId == n;
  };
  auto rawRead = [&](int n) {
    int id = 0;
    return raw->SelectByUid(SeedUser(n), "seed-" + std::to_string(n), &id) && id > 0;
  };

  constexpr int kWarmUp = 50;
  const int perRound = std::max(1, calls / kRounds);
  std::vector<bench::Cost> rawCreates(kRounds), apiCreates(kRounds), rawReads(kRounds), apiReads(kRounds);
  bool ok = true;
  // The warm-up creates rows of numbers above the measured ones.
  for (int i = 0; i < kWarmUp && ok; ++i) {
    ok = rawCreate(calls + i) && apiCreate(calls + i) && rawRead(i + 1) && apiRead(i + 1);
  }
  for (int round = 0; round < kRounds && ok; ++round) {
    for (int i = 0; i < perRound && ok; ++i) {
      const int n = round * perRound + i;
      // A different seed row each call, spread over the users.
      const int seed = (n * 7919) % (kUsers * kRowsPerUser) + 1;
      rawCreates[round] += bench::Measure([&] { ok = rawCreate(n); });
      if (ok) apiCreates[round] += bench::Measure([&] { ok = apiCreate(n); });
      if (ok) rawReads[round] += bench::Measure([&] { ok = rawRead(seed); });
      if (ok) apiReads[round] += bench::Measure([&] { ok = apiRead(seed); });
    }
  }
  if (!ok) {
    std::fprintf(stderr, "sync_bench: a create or read failed\n");
    return 1;
  }

  // Prune: the same rows deleted by both sides, made anew before each.
  std::set<int> inUse;
  std::string inUseArray = "{";
  for (int ref = kInUseEvery; ref <= kPruneRows; ref += kInUseEvery) {
    inUse.insert(ref);
    inUseArray += (inUseArray.size() > 1 ? "," : "") + std::to_string(ref);
  }
  inUseArray += "}";
  const long expected = kPruneRows - static_cast<long>(inUse.size());
  const std::string refill =
      "DELETE FROM MbMailSync WHERE UserConfigId = " + std::to_string(kPruneUser) + ";" + PruneRowsSql();
  // VACUUM runs outside a transaction: a statement of its own.
  const auto reset = [&] { return raw->Run(refill) && raw->Run("VACUUM ANALYZE MbMailSync"); };
  std::vector<bench::Cost> rawPrunes(kPruneRounds), apiPrunes(kPruneRounds), listings(kPruneRounds),
      deletions(kPruneRounds);
  for (int round = 0; round < kPruneRounds && ok; ++round) {
    long deleted = 0;
    ok = reset();
    if (ok) rawPrunes[round] = bench::Measure([&] { ok = raw->DeleteUnused(kPruneUser, inUseArray, &deleted); });
    ok = ok && deleted == expected && reset();
    // A call deletes at most 10,000 rows: three calls for 24,900.
    if (ok) {
      apiPrunes[round] = bench::Measure([&] {
        for (int call = 0; call < 3 && ok; ++call) ok = db->PruneMbMailSync(kPruneUser, &inUse);
      });
    }
    ok = ok && db->getCountOfGWUID(kPruneUser, L"prune-250") == 1 && db->getCountOfGWUID(kPruneUser, L"prune-1") == 0;
    std::vector<int> left;
    ok = ok && db->GetListOfUserMsgsToPrune(kPruneUser, &inUse, &left) && left.empty();
    // Where the time goes: the same three calls' listings and deletions,
    // each timed on its own.
    ok = ok && reset();
    for (int call = 0; call < 3 && ok; ++call) {
      std::vector<int> ids;
      listings[round] += bench::Measure([&] { ok = db->GetListOfUserMsgsToPrune(kPruneUser, &inUse, &ids); });
      if (ok) deletions[round] += bench::Measure([&] { ok = db->PruneUserMessages(kPruneUser, &ids); });
    }
  }
  ReleasePMDatabase(db);
  if (!ok) {
    std::fprintf(stderr, "sync_bench: a prune failed or left the wrong rows\n");
    return 1;
  }

  const auto report = [](const char* what, const char* peer, const std::vector<bench::Cost>& rawRounds,
                         const std::vector<bench::Cost>& apiRounds, double operations, double goal) {
    const bench::Cost rawCost = bench::MedianOf(rawRounds);
    const bench::Cost apiCost = bench::MedianOf(apiRounds);
    std::printf("%-30s %-34s %s   %s   %5.2f / %5.2f   (goal <= %.1f)\n", what, peer,
                bench::PerOperation(rawCost, operations).c_str(), bench::PerOperation(apiCost, operations).c_str(),
                apiCost.wall / rawCost.wall, apiCost.cpu / rawCost.cpu, goal);
  };
  std::printf("%d sync rows; create and read: %d rounds of %d calls, prune: %d rounds of %ld rows; median round\n",
              kUsers * kRowsPerUser, kRounds, perRound, kPruneRounds, expected);
  std::printf("%-30s %-34s %-17s   %-17s   %s\n", "operation", "raw peer", "raw wall / CPU us", "api wall / CPU us",
              "ratio wall / CPU");
  report("SetMbMailSyncItem (create)", "INSERT ... RETURNING, kept handle", rawCreates, apiCreates, perRound, 1.3);
  report("GetMbMailSyncItem by UID", "prepared SELECT, kept handle", rawReads, apiReads, perRound, 1.3);
  report("PruneMbMailSync, 24,900 rows", "one set-based DELETE", rawPrunes, apiPrunes, 1, 2.0);
  const bench::Cost listing = bench::MedianOf(listings);
  const bench::Cost deletion = bench::MedianOf(deletions);
  std::printf("  of which: listing (25 passes) %.1f / %.1f ms, deleting (25 statements) %.1f / %.1f ms wall / CPU\n",
              listing.wall * 1e3, listing.cpu * 1e3, deletion.wall * 1e3, deletion.cpu * 1e3);
  return 0;
}
