// The configuration channel's store of a new item beside raw ODBC calls on
// the same driver and server, in one run, printing the ratio:
// ConfigChannelApi::setConfigChanItem of a new user item (its XML built,
// looked up, inserted into both tables with their identities read back,
// joined to its collection, committed; connections from the process-wide
// pool) against the same statement sequence in one transaction on
// statement handles kept on one open connection, each statement sent whole
// as the record layer's peer sends it (goal: at most 1.5 times), and, for
// reference, on statements prepared once. The sides alternate item by item;
// each is timed in wall and the process's CPU time, in five rounds
// reported by their median.
//
// Run by hand on a Release build, with a server from scripts/pg-cluster:
//   MORVALE_TEST_ODBC=$(scripts/pg-cluster start /tmp/pg) build/rel/bench/channel_bench [--pin[=N]]
// Optional argument: items per side (2000).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/raw_odbc.h"
#include "db/connection_pool.h"
#include "device/channel/config_channel_api.h"
#include "platform/com/apartment.h"
#include "testing/registry_fixture.h"
#include "testing/test_database.h"

namespace {

// The item XML the channel writes for a text item of that name.
std::string RawXml(const std::string& name) {
  return "<R9758><TableId>0</TableId><ServerValue>server</ServerValue><ClientValue>client</ClientValue>"
         "<FieldAttrs>1</FieldAttrs><SemanticID>" + name + "</SemanticID></R9758>";
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::TakePinOption(&argc, argv)) return 1;
  const int items = argc > 1 ? std::atoi(argv[1]) : 2000;
  morvale::testing::ScopedRegistryDirectory registry;
  std::string error;
  std::unique_ptr<morvale::testing::TestDatabase> database = morvale::testing::TestDatabase::Create(&error);
  if (!database) {
    std::fprintf(stderr, "channel_bench: no test database: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<bench::RawOdbc> raw = bench::RawOdbc::Connect(database->odbc_connection_string(), &error);
  if (!raw) {
    std::fprintf(stderr, "channel_bench: raw connect: %s\n", error.c_str());
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ConnectionPool& pool = GetConnectionPool();
  if (!pool.InitializePool(4, database->ado_connection_string(), 0, false, true)) {
    std::fprintf(stderr, "channel_bench: the pool did not come up\n");
    return 1;
  }

  auto channelSet = [](int n) {
    ConfigChanItem item;
    item.semanticId = L"com.example.bench.channel." + std::to_wstring(n);
    item.clientText = L"client";
    item.serverText = L"server";
    item.fieldAttr0 = true;
    int result = -1;
    return ConfigChannelApi::setConfigChanItem(1, 2, item, &result);
  };
  auto rawSet = [&raw](int n, bool prepared) {
    const std::string name = std::string(prepared ? "com.example.bench.prepared." : "com.example.bench.raw.") +
                             std::to_string(n);
    return raw->InsertChannelItem(1, 2, name, RawXml(name), prepared);
  };

  constexpr int kWarmUp = 50;
  constexpr int kRounds = 5;
  const int perRound = std::max(1, items / kRounds);
  std::vector<bench::Cost> rawRounds(kRounds), preparedRounds(kRounds), channelRounds(kRounds);
  bool ok = true;
  for (int i = 0; i < kWarmUp && ok; ++i) ok = rawSet(-1 - i, false) && rawSet(-1 - i, true) && channelSet(-1 - i);
  for (int round = 0; round < kRounds && ok; ++round) {
    for (int i = 0; i < perRound && ok; ++i) {
      const int n = round * perRound + i;
      rawRounds[round] += bench::Measure([&] { ok = rawSet(n, false); });
      if (ok) preparedRounds[round] += bench::Measure([&] { ok = rawSet(n, true); });
      if (ok) channelRounds[round] += bench::Measure([&] { ok = channelSet(n); });
    }
  }
  pool.ReleasePool(true);
  if (!ok) {
    std::fprintf(stderr, "channel_bench: a store failed\n");
    return 1;
  }
  const bench::Cost rawCost = bench::MedianOf(rawRounds);
  const bench::Cost preparedCost = bench::MedianOf(preparedRounds);
  const bench::Cost channelCost = bench::MedianOf(channelRounds);
  std::printf("a new user item, %d rounds of %d items, median round; wall / CPU us per item (goal: ratio to the "
              "kept handles <= 1.50)\n",
              kRounds, perRound);
  std::printf("%-17s  %-17s  %-17s   %-16s  %s\n", "raw, kept handles", "raw, prepared", "setConfigChanItem",
              "ratio wall / CPU", "to prepared");
  std::printf("%s  %s  %s   %5.2f / %5.2f    %5.2f / %5.2f\n", bench::PerOperation(rawCost, perRound).c_str(),
              bench::PerOperation(preparedCost, perRound).c_str(), bench::PerOperation(channelCost, perRound).c_str(),
              channelCost.wall / rawCost.wall, channelCost.cpu / rawCost.cpu, channelCost.wall / preparedCost.wall,
              channelCost.cpu / preparedCost.cpu);
  return 0;
}
