// The per-user setters beside raw ODBC calls on the same driver and server,
// in one run, printing the ratios:
//
//   text       SetCalendarEnableState (the value written into the text, a
//              connection borrowed from the process-wide pool, the row
//              count read, the cache changed) against SQLExecDirect of the
//              same text on a statement handle kept open (goal: at most 1.5
//              times, wall and CPU);
//   parameter  SetAckDataBlob with a new value each call (compared with the
//              cache, the bytes bound as a parameter) against the same
//              UPDATE prepared once on a kept handle with its parameters
//              bound once (goal: at most 1.5 times, wall and CPU);
//   unchanged  SetAckDataBlob with the cached value: it must send nothing
//              (the pool counts no command), so it is timed alone.
//
// The sides alternate call by call over the server's users, in five rounds
// reported by their median; wall time and the process's CPU time per call.
//
// Run by hand on a Release build, with a server from scripts/pg-cluster:
//   MORVALE_TEST_ODBC=$(scripts/pg-cluster start /tmp/pg) build/rel/bench/user_setters_bench [calls] [--pin[=N]]
// Default: 5000 calls per side and kind.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_server.h"
#include "bench/measure.h"
#include "bench/raw_odbc.h"
#include "bench/user_setters_raw_odbc.h"
#include "configdb/pm_database_sql_imp.h"
#include "db/connection_pool.h"
#include "device/pager.h"
#include "platform/com/apartment.h"
#include "testing/registry_fixture.h"
#include "testing/test_database.h"

namespace {

constexpr int kUsers = 1000;
constexpr int kRounds = 5;
constexpr std::uint32_t kAckBytes = 16;

// The acknowledgement block of call `n`: different for every n.
std::vector<std::uint8_t> AckData(int n) {
  std::vector<std::uint8_t> bytes(kAckBytes, 0x5A);
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  return bytes;
}

void Report(const char* what, const bench::Cost& api, const bench::Cost& raw, double calls) {
  std::printf("%-10s setter %s   raw %s   ratio %.2f wall, %.2f cpu (goal <= 1.5)\n", what,
              bench::PerOperation(api, calls).c_str(), bench::PerOperation(raw, calls).c_str(), api.wall / raw.wall,
              api.cpu / raw.cpu);
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::TakePinOption(&argc, argv)) return 1;
  const int calls = argc > 1 ? std::max(kRounds, std::atoi(argv[1])) : 5000;
  morvale::testing::ScopedRegistryDirectory registry;
  std::string error;
  std::unique_ptr<morvale::testing::TestDatabase> database = morvale::testing::TestDatabase::Create(&error);
  if (!database || !database->Execute(bench::MakeUsers(kUsers), &error)) {
    std::fprintf(stderr, "user_setters_bench: no test database: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<bench::RawOdbc> connection = bench::RawOdbc::Connect(database->odbc_connection_string(), &error);
  if (!connection) {
    std::fprintf(stderr, "user_setters_bench: raw connect: %s\n", error.c_str());
    return 1;
  }
  bench::UserSettersRawOdbc raw(*connection);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const std::wstring& ado = database->ado_connection_string();
  const std::string connectionString(ado.begin(), ado.end());
  auto* db = static_cast<PMDatabaseSQLImp*>(CreatePMDatabase());
  if (!db->Open(0, 0, connectionString.c_str(), 4, nullptr, "Bench", false, false, 0, nullptr, true, 0)) {
    std::fprintf(stderr, "user_setters_bench: Open failed\n");
    return 1;
  }
  std::vector<Pager*> pagers;
  Pager* pager = nullptr;
  for (bool found = db->Seek(1, &pager, 0, nullptr); found && pager != nullptr; found = db->Seek(2, &pager, 0, nullptr)) {
    pagers.push_back(pager);
  }
  if (pagers.size() != static_cast<std::size_t>(kUsers)) {
    std::fprintf(stderr, "user_setters_bench: %zu users cached\n", pagers.size());
    return 1;
  }
  const auto userOf = [&](int n) { return pagers[static_cast<std::size_t>(n) % pagers.size()]; };

  const auto apiText = [&](int n) { return db->SetCalendarEnableState(userOf(n), n); };
  const auto rawText = [&](int n) {
    return raw.ExecDirect("UPDATE UserConfig SET CalendarEnableState = " + std::to_string(n) +
                          " WHERE Id = " + std::to_string(userOf(n)->GetUserId()));
  };
  const auto apiParameter = [&](int n) {
    const std::vector<std::uint8_t> bytes = AckData(n);
    return db->SetAckDataBlob(userOf(n), bytes.data(), static_cast<int>(bytes.size()));
  };
  const auto rawParameter = [&](int n) {
    const std::vector<std::uint8_t> bytes = AckData(n);
    return raw.SetAckData(userOf(n)->GetUserId(), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  };

  constexpr int kWarmUp = 100;
  bool ok = true;
  for (int n = 0; n < kWarmUp && ok; ++n) ok = apiText(n) && rawText(n) && apiParameter(n) && rawParameter(n);
  const int perRound = calls / kRounds;
  std::vector<bench::Cost> apiTexts(kRounds), rawTexts(kRounds), apiParameters(kRounds), rawParameters(kRounds);
  // Every call a new value: none of them finds its value cached.
  for (int round = 0; round < kRounds && ok; ++round) {
    for (int i = 0; i < perRound && ok; ++i) {
      const int n = kWarmUp + round * perRound + i;
      apiTexts[round] += bench::Measure([&] { ok = apiText(n); });
      if (ok) rawTexts[round] += bench::Measure([&] { ok = rawText(n); });
      if (ok) apiParameters[round] += bench::Measure([&] { ok = apiParameter(n); });
      if (ok) rawParameters[round] += bench::Measure([&] { ok = rawParameter(n); });
    }
  }
  if (!ok) {
    std::fprintf(stderr, "user_setters_bench: a write failed\n");
    return 1;
  }

  // The unchanged path: each user's cached block again.
  const int last = kWarmUp + kRounds * perRound - 1;
  std::vector<std::vector<std::uint8_t>> cached;
  for (int n = last - kUsers + 1; n <= last; ++n) cached.push_back(AckData(n));
  const DWORD commandsBefore = GetConnectionPool().GetStatistics().commandCount;
  const bench::Cost unchanged = bench::Measure([&] {
    for (int i = 0; i < calls && ok; ++i) {
      const int n = last - kUsers + 1 + i % kUsers;
      const std::vector<std::uint8_t>& bytes = cached[static_cast<std::size_t>(i % kUsers)];
      ok = db->SetAckDataBlob(userOf(n), bytes.data(), static_cast<int>(bytes.size()));
    }
  });
  const DWORD commandsAfter = GetConnectionPool().GetStatistics().commandCount;
  ReleasePMDatabase(db);
  if (!ok) {
    std::fprintf(stderr, "user_setters_bench: an unchanged value was refused\n");
    return 1;
  }

  const double rounded = static_cast<double>(perRound);
  std::printf("%d users, %d calls per side and kind, median of %d rounds; per call wall us / cpu us\n", kUsers,
              perRound * kRounds, kRounds);
  Report("text", bench::MedianOf(apiTexts), bench::MedianOf(rawTexts), rounded);
  Report("parameter", bench::MedianOf(apiParameters), bench::MedianOf(rawParameters), rounded);
  std::printf("%-10s setter %s   statements sent: %u\n", "unchanged",
              bench::PerOperation(unchanged, static_cast<double>(calls)).c_str(),
              static_cast<unsigned>(commandsAfter - commandsBefore));
  return commandsAfter == commandsBefore ? 0 : 1;
}
