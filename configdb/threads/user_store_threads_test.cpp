// One configuration database object used from two threads at once: the
// list of users rebuilt (each rebuild reading the users' statistics on a
// thread of its own) while the users are added to, flagged, counted and
// saved; writes giving their pooled connection back before they wait for
// the user lock; device objects leaving the cache while a device object
// calls the database under its own lock; and the server's capabilities
// loaded while service types and capabilities are stored.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "configdb/open_database_for_tests.h"
#include "db/connection_holder.h"
#include "foundation/critical_section.h"
#include "records/fake_pager_for_tests.h"

namespace {

using UserAccess = UserStoreTestAccess;
using ServerAccess = ServerStoreTestAccess;

constexpr int kServer = 41;
constexpr int kFirstUser = 4101;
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

// The capabilities text a test stores for service `id`, naming its type.
std::wstring CapabilitiesOf(int id) { return L"<caps service=\"Set" + std::to_wstring(id) + L"\"/>"; }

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
        ", 'S41');"
        "INSERT INTO UserConfig (Id, DisplayName, MailboxDN, ServerConfigId) VALUES " +
        users +
        ";"
        "INSERT INTO UserStats (Id, UserConfigId, MsgsSent, MsgsForwarded, MsgsPending, MsgsFailed, MsgsExpired, "
        "MsgsFiltered, Status) VALUES " +
        stats);
  }
};

// One pooled connection for both threads and the statistics read: a thread
// that waited for the user lock while it held the connection would stall
// the other until the pool gave up.
class OneConnectionTest : public UserStoreThreadsTest {
 protected:
  void SetUp() override {
    UserStoreThreadsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    GetConnectionPool().ReleasePool(true);
    ASSERT_TRUE(GetConnectionPool().InitializePool(1, database().ado_connection_string(), 0, false, true));
  }
  void TearDown() override {
    GetConnectionPool().ReleasePool(true);
    UserStoreThreadsTest::TearDown();
  }
};

TEST_F(OneConnectionTest, ReloadsAndTheUsersOwnOperationsRunAtOnce) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S41", true));
  ASSERT_EQ(UserAccess::CachedUsers(UserStoreOf(*db)), static_cast<std::size_t>(kUsers));

  std::atomic<bool> reloading{true};
  std::vector<std::string> failures(2);
  RunTogether(2, [&](int t) {
    std::string& failure = failures[static_cast<std::size_t>(t)];
    if (t == 0) {
      for (int round = 0; round < kReloads && failure.empty(); ++round) {
        if (!db->ReloadPagerList(nullptr)) failure = "reload " + std::to_string(round);
      }
      reloading = false;
      return;
    }
    // The statistics are reached through a handle of the user's id, which
    // no reload takes away.
    std::vector<FakePager> handles(kUsers);
    for (int i = 0; i < kUsers; ++i) handles[static_cast<std::size_t>(i)].SetUserId(kFirstUser + i);
    for (int round = 0; failure.empty() && (round < kAdded || reloading); ++round) {
      if (round < kAdded) {
        const std::string added = MailboxDN(9000 + round);
        if (!db->AddPager(L"Added", added.c_str(), "/s", nullptr, 0, false, false, 0, 0, nullptr, nullptr, 0,
                          nullptr)) {
          failure = "add " + std::to_string(round);
        }
      }
      for (int i = 0; i < kUsers && failure.empty(); ++i) {
        const int id = kFirstUser + i;
        FakePager& user = handles[static_cast<std::size_t>(i)];
        bool countersChanged = false;
        bool hasPending = false;
        if (!db->SetPagerFlag(id) || !db->ClearPagerFlag(id)) failure = "flags of " + std::to_string(id);
        if (!db->SetMsgsSent(&user, round + 2) || !db->SetPendingMsgsCount(&user, round) ||
            !db->SaveServerPagerStats(id, &countersChanged, &hasPending)) {
          failure = "statistics of " + std::to_string(id);
        }
        if (i % 4 == 0 && !db->LoadPagerStatRecord(id)) failure = "statistics load of " + std::to_string(id);
        if (db->CheckUserExists(MailboxDN(id).c_str()) != id) failure = "look-up of " + std::to_string(id);
        PagerRecord copy(nullptr, id);
        wchar_t* name = nullptr;
        if (db->GetUserConfigRecord(&user, &copy)) copy.GetDisplayName(&name);
        if (name == nullptr || std::wstring(name) != L"User " + std::to_wstring(id)) {
          failure = "record of " + std::to_string(id);
        }
      }
    }
  });
  EXPECT_EQ(failures[0], "");
  EXPECT_EQ(failures[1], "");

  // Each user of the server is cached once, under one device object.
  const std::size_t users = static_cast<std::size_t>(kUsers + kAdded);
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM UserConfig WHERE ServerConfigId = " + std::to_wstring(kServer)),
            kUsers + kAdded);
  EXPECT_EQ(UserAccess::CachedUsers(UserStoreOf(*db)), users);
  EXPECT_EQ(UserAccess::CachedUserIds(UserStoreOf(*db)), users);
  for (int i = 0; i < kAdded; ++i) {
    const int id = db->CheckUserExists(MailboxDN(9000 + i).c_str());
    SCOPED_TRACE(id);
    PagerRecord* record = UserAccess::RecordById(UserStoreOf(*db), id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(UserAccess::Record(UserStoreOf(*db), record->GetPagerImp()), record);
  }
}

// The writes that bring the cache in line after their statement, each run
// while another thread holds the user lock, as a load does when it borrows
// the one pooled connection: the write must give the connection back
// before it waits for the user lock, or both would wait until the pool
// gave up.
TEST_F(OneConnectionTest, AWriteGivesItsConnectionBackBeforeItWaitsForTheUserLock) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S41", true));
  const int id = kFirstUser + 1;
  PagerRecord* record = UserAccess::RecordById(UserStoreOf(*db), id);
  ASSERT_NE(record, nullptr);
  Pager* pager = record->GetPagerImp();
  const std::wstring user = std::to_wstring(id);
  const struct {
    const char* what;
    std::function<bool()> write;
    std::wstring written;  // counts 1 once the statement has run
  } cases[] = {
      {"SetDisplayNameW", [&] { return db->SetDisplayNameW(pager, L"Renamed"); },
       L"SELECT count(*) FROM UserConfig WHERE DisplayName = 'Renamed' AND Id = " + user},
      {"AddPager",
       [&] {
         return db->AddPager(L"Added", "/o=T/cn=stall", "/s", nullptr, 0, false, false, 0, 0, nullptr, nullptr, 0,
                             nullptr);
       },
       L"SELECT count(*) FROM UserConfig WHERE MailboxDN = '/o=T/cn=stall'"},
  };
  constexpr auto kLimit = std::chrono::seconds(60);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::promise<void> borrowed;
    std::future<void> borrowedDone = borrowed.get_future();
    bool written = false;
    std::thread writer;
    std::thread borrower;
    {
      ScopedLock users(&UserStoreOf(*db).UserLock());
      writer = std::thread([&] { written = c.write(); });
      const auto limit = std::chrono::steady_clock::now() + kLimit;
      bool ran = false;
      while (!(ran = Scalar(c.written) == 1) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(ran) << "the statement ran";
      // The writer now waits for the user lock; the connection is free.
      if (ran) {
        borrower = std::thread([&] {
          ConnectionHolder holder;
          EXPECT_NE(holder.get(), nullptr);
          borrowed.set_value();
        });
        EXPECT_EQ(borrowedDone.wait_for(kLimit), std::future_status::ready) << "the writer kept the connection";
      }
    }
    writer.join();
    if (borrower.joinable()) borrower.join();
    EXPECT_TRUE(written);
  }
  wchar_t name[32] = {};
  ASSERT_TRUE(db->GetDisplayNameW(pager, name, 32));
  EXPECT_STREQ(name, L"Renamed");
  EXPECT_GT(db->CheckUserExists("/o=T/cn=stall"), 0);
  Sql("DELETE FROM UserConfig WHERE MailboxDN = '/o=T/cn=stall';"
      "UPDATE UserConfig SET DisplayName = 'User " + std::to_string(id) + "' WHERE Id = " + std::to_string(id));
}

// Rounds of two threads adding one new mailbox at once: the look-up of the
// mailbox and the write that follows it are one step, so the second add
// finds the first one's row and moves it here instead of inserting a
// second row of the same mailbox.
TEST_F(UserStoreThreadsTest, TwoAddsOfOneMailboxAtOnceWriteOneRow) {
  constexpr int kRounds = 20;
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S41"));
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string mailbox = MailboxDN(7000 + round);
    std::atomic<int> answeredTrue{0};
    RunTogether(2, [&](int) {
      if (db->AddPager(L"Twice", mailbox.c_str(), "/s", nullptr, 0, false, false, 0, 0, nullptr, nullptr, 0,
                       nullptr)) {
        answeredTrue.fetch_add(1);
      }
    });
    EXPECT_EQ(answeredTrue.load(), 2);
    const std::wstring wide(mailbox.begin(), mailbox.end());
    const int rows = Scalar(L"SELECT count(*) FROM UserConfig WHERE MailboxDN = '" + wide + L"'");
    EXPECT_EQ(rows, 1);
    if (rows != 1) break;
  }
  Sql("DELETE FROM UserConfig WHERE DisplayName = 'Twice'");
}

// A device object whose destruction takes a lock of its own, and a thread
// that holds that lock while it calls the database, as a device object
// does: ThreadSanitizer reports the two orders if the database destroys
// the object under its user lock.
class LockingPager : public FakePager {
 public:
  explicit LockingPager(CriticalSection& lock) : lock_(lock) {}
  ~LockingPager() override {
    ScopedLock hold(&lock_);
  }

 private:
  CriticalSection& lock_;
};

TEST(DeviceLockOrderTest, TheDeviceLockComesBeforeTheUserLock) {
  for (const char* leave : {"Destroy", "ReloadPagerList", "Close"}) {
    SCOPED_TRACE(leave);
    CriticalSection deviceLock;
    DatabasePtr db = NewDatabase();
    auto* pager = new LockingPager(deviceLock);
    UserAccess::AddUser(UserStoreOf(*db), pager, 7)->SetDBStatus(0);
    int id = 0;
    std::thread device([&] {
      ScopedLock hold(&deviceLock);
      db->GetUserId(pager, &id);
    });
    device.join();
    EXPECT_EQ(id, 7);
    if (*leave == 'D') {
      EXPECT_TRUE(db->Destroy(pager));
    } else if (*leave == 'R') {
      db->ReloadPagerList(nullptr);
    } else {
      db->Close();
    }
    EXPECT_EQ(UserAccess::CachedUsers(UserStoreOf(*db)), 0u);
  }
}

// The capabilities load runs while other threads store service types the
// object has not met: each type stored keeps its id, and each capability
// stored stays held, whatever the load found.
TEST_F(UserStoreThreadsTest, ServiceTypesAndCapabilitiesStoredWhileTheCapabilitiesLoadRunsAreKept) {
  Sql("INSERT INTO ServerConfig (Id, ServiceName) VALUES (42, 'S42');"
      "INSERT INTO ServerCapabilities (ServerConfigId, ServiceType, Capabilities) "
      "SELECT 42, 'Loaded' || n, '<caps/>' FROM generate_series(1, 20000) AS n");
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S42"));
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
      if (!db->SetServerCapabilities(id, CapabilitiesOf(id).c_str())) break;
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
    int unheld = 0;
    for (int i = 0; i < stored[static_cast<std::size_t>(t)]; ++i) {
      const int id = kFirstId - t * 100000 - i;
      const auto found = types.find("Set" + std::to_string(id));
      lost += found == types.end() || found->second != id;
      std::wstring held;
      unheld += !db->HasServerCapability(id, held) || held != CapabilitiesOf(id);
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(unheld, 0) << "a capability stored while a load ran is held as stored";
  }
  EXPECT_EQ(types.count("Loaded20000"), 1u);
}

}  // namespace
