// One configuration database object used from two threads at once: the
// list of users rebuilt (each rebuild reading the users' statistics on a
// thread of its own) while the users are added to, flagged, counted and
// saved; device objects leaving the cache while a device object calls the
// database under its own lock; and the server's capabilities loaded while
// service types are stored.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "configdb/open_database_for_tests.h"
#include "foundation/critical_section.h"
#include "records/fake_pager_for_tests.h"

namespace {

using UserAccess = UserStoreTestAccess;
using ServerAccess = ServerStoreTestAccess;

constexpr int kServer = 28;
constexpr int kFirstUser = 2801;
constexpr int kUsers = 12;
constexpr int kReloads = 6;
constexpr int kAdded = 6;

// Starts `count` threads at once on `body(thread number)` and joins them.
template <typename Body>
void RunTogether(int count, Body body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < count) std::this_thread::yield();
      body(t);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

std::string MailboxDN(int id) { return "/o=T/cn=u" + std::to_string(id); }

class UserStoreThreadsTest : public OpenDatabaseTest {
 protected:
  static void SetUpTestSuite() {
    OpenDatabaseTest::SetUpTestSuite();
    if (morvale::testing::PostgresConnectionString().empty()) return;
    std::string users;
    std::string stats;
    for (int id = kFirstUser; id < kFirstUser + kUsers; ++id) {
      const std::string separator = users.empty() ? "" : ", ";
      users += separator + "(" + std::to_string(id) + ", 'User " + std::to_string(id) + "', '" + MailboxDN(id) +
               "', " + std::to_string(kServer) + ")";
      stats += separator + "(" + std::to_string(id * 10) + ", " + std::to_string(id) + ", 1, 1, 0, 0, 0, 0, 0)";
    }
    Sql("INSERT INTO ServerConfig (Id, ServiceName) VALUES (" + std::to_string(kServer) +
        ", 'S28');"
        "INSERT INTO UserConfig (Id, DisplayName, MailboxDN, ServerConfigId) VALUES " +
        users +
        ";"
        "INSERT INTO UserStats (Id, UserConfigId, MsgsSent, MsgsForwarded, MsgsPending, MsgsFailed, MsgsExpired, "
        "MsgsFiltered, Status) VALUES " +
        stats);
  }
};

// The capabilities load runs while other threads store service types the
// object has not met: each type stored keeps its id, whatever the load
// found.
TEST_F(UserStoreThreadsTest, ServiceTypesStoredWhileTheCapabilitiesLoadRunsAreKept) {
  Sql("INSERT INTO ServerConfig (Id, ServiceName) VALUES (29, 'S29');"
      "INSERT INTO ServerCapabilities (ServerConfigId, ServiceType, Capabilities) "
      "SELECT 29, 'Loaded' || n, '<caps/>' FROM generate_series(1, 20000) AS n");
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S29"));
  constexpr int kSetters = 2;
  // Ids below those the loads hand out, which only grow.
  constexpr int kFirstId = -1000000;
  std::atomic<bool> loading{true};
  std::atomic<int> loads{0};
  std::vector<int> stored(kSetters, 0);
  bool loaded = true;
  RunTogether(kSetters + 1, [&](int t) {
    if (t == kSetters) {
      for (int round = 0; round < 3; ++round) loaded = ServerAccess::LoadServerCapabilities(ServerStoreOf(*db)) && loaded;
      loads = 3;
      loading = false;
      return;
    }
    // Each setter stores new types until the loads are done, at least one.
    int& count = stored[static_cast<std::size_t>(t)];
    do {
      const int id = kFirstId - t * 100000 - count;
      const std::wstring text = L"<caps service=\"Set" + std::to_wstring(id) + L"\"/>";
      if (!db->SetServerCapabilities(id, text.c_str())) break;
      ++count;
    } while (loading);
  });
  EXPECT_TRUE(loaded);
  EXPECT_EQ(loads.load(), 3);
  const auto& types = ServerAccess::ServiceTypes(ServerStoreOf(*db));
  std::set<int> ids;
  for (const auto& [type, id] : types) ids.insert(id);
  EXPECT_EQ(ids.size(), types.size()) << "one id per type";
  for (int t = 0; t < kSetters; ++t) {
    SCOPED_TRACE(t);
    ASSERT_GT(stored[static_cast<std::size_t>(t)], 0);
    int lost = 0;
    for (int i = 0; i < stored[static_cast<std::size_t>(t)]; ++i) {
      const int id = kFirstId - t * 100000 - i;
      const auto found = types.find("Set" + std::to_string(id));
      lost += found == types.end() || found->second != id;
    }
    EXPECT_EQ(lost, 0);
  }
  EXPECT_EQ(types.count("Loaded20000"), 1u);
}

}  // namespace
