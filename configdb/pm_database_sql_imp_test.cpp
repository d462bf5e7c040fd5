/*
 * Tests the configuration database object: its reference counting and QueryInterface, how Destroy
 * and Close treat cached users and the device objects they hold, that freed blocks never hold the
 * peer-to-peer key or the connection string, how Open handles missing arguments and holds
 * connection pool uses, and that exceptions thrown by a server-settings listener stay inside
 * NotifyServerConfigChanges. Open tests use the OpenDatabaseTest fixture, which supplies
 * connectionString_, Sql, Scalar and PoolUses. Cache tests put records straight into the user
 * store through UserStoreTestAccess. A listener set this way is cleared again before the test
 * ends.
 */
#include "configdb/pm_database_sql_imp.h"

#include <new>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "configdb/open_database_for_tests.h"
#include "configdb/pm_database_for_tests.h"
#include "db/connection_pool.h"
#include "db/test_support_for_tests.h"
#include "db/test_support_vexdb_for_tests.h"
#include "device/pager_imp.h"
#include "platform/win32/freed_block_watch_for_tests.h"
#include "records/fake_pager_for_tests.h"
#include "records/otacr_request.h"

namespace {

using Access = PMDatabaseSQLImpTestAccess;
using UserAccess = UserStoreTestAccess;
using ServerAccess = ServerStoreTestAccess;

TEST(PMDatabaseReferenceTest, TheCreatorsReferenceIsReleasedExactlyOnce) {
  // ReleasePMDatabase of a null pointer answers 0 and does nothing else.
  EXPECT_EQ(ReleasePMDatabase(nullptr), 0);

  // Never opened (the front end's failed-open path): freed by the release;
  // the leak check of the sanitizer run sees any object left behind.
  EXPECT_EQ(ReleasePMDatabase(CreatePMDatabase()), 0);

  // A new object holds one reference, the creator's, so AddRef answers 2. ReleasePMDatabase then
  // drops only that reference, leaving 1, and the last Release answers 0 and frees the object.
  auto* database = static_cast<PMDatabaseSQLImp*>(CreatePMDatabase());
  ASSERT_NE(database, nullptr);
  EXPECT_EQ(database->AddRef(), 2);
  EXPECT_EQ(ReleasePMDatabase(database), 1);
  EXPECT_EQ(database->Release(), 0);
}

TEST(PMDatabaseReferenceTest, QueryInterfaceKnowsOnlyIUnknown) {
  DatabasePtr database = NewDatabase();
  void* object = nullptr;
  // QueryInterface for IUnknown hands back the object itself with an added reference, which the
  // Release below gives back so only the DatabasePtr's reference is left.
  ASSERT_EQ(database->QueryInterface(IID_IUnknown, &object), S_OK);
  EXPECT_EQ(object, database.get());
  EXPECT_EQ(database->Release(), 1) << "the interface came with a reference";

  // The out pointer is set to non-null before each call, which shows that a refused interface also
  // clears it.
  for (const IID& iid : {IID_IDispatch, GUID_NULL}) {
    object = database.get();
    EXPECT_EQ(database->QueryInterface(iid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
  }
  // A null out pointer is refused with E_POINTER rather than written through.
  EXPECT_EQ(database->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

// Each test gets its own object. destroyed_ counts the FakePagers deleted, since each is built
// with a pointer to it.
class PMDatabaseCacheTest : public ::testing::Test {
 protected:
  DatabasePtr database_ = NewDatabase();
  int destroyed_ = 0;
};

TEST_F(PMDatabaseCacheTest, DestroyForgetsAUserWhoseRecordWasNotLoaded) {
  FakePager stranger;
  // A pager the store never met is not destroyed: Destroy answers false.
  EXPECT_FALSE(database_->Destroy(&stranger));

  auto* pager = new FakePager(&destroyed_);
  // After SetDBStatus(0), Destroy drops user 5's record and deletes its pager, so destroyed_
  // becomes 1. User 6 was added without a pager and stays, so one user is left cached.
  UserAccess::AddUser(UserStoreOf(*database_), pager, 5)->SetDBStatus(0);
  UserAccess::AddUser(UserStoreOf(*database_), 6);
  ASSERT_TRUE(database_->Destroy(pager));
  EXPECT_EQ(destroyed_, 1);
  EXPECT_EQ(UserAccess::CachedUsers(UserStoreOf(*database_)), 1u);
  EXPECT_EQ(UserAccess::RecordById(UserStoreOf(*database_), 5), nullptr);
  EXPECT_NE(UserAccess::RecordById(UserStoreOf(*database_), 6), nullptr);
}

TEST_F(PMDatabaseCacheTest, DestroyKeepsALoadedUser) {
  // Without SetDBStatus(0) the record stays: Destroy answers true, deletes nothing, and the pager
  // is still the record's device object.
  auto* pager = new FakePager(&destroyed_);
  PagerRecord* record = UserAccess::AddUser(UserStoreOf(*database_), pager, 5);
  ASSERT_TRUE(database_->Destroy(pager));
  EXPECT_EQ(destroyed_, 0);
  EXPECT_EQ(UserAccess::Record(UserStoreOf(*database_), pager), record);
  EXPECT_EQ(record->GetPagerImp(), pager);
}

TEST_F(PMDatabaseCacheTest, DestroyOfATrashedDeviceObjectRekeysTheUserUnderAFreshOne) {
  auto* trashed = new FakePager(&destroyed_);
  PagerRecord* record = UserAccess::AddUser(UserStoreOf(*database_), trashed, 5);
  // When the pager is trashed, Destroy gives the record a fresh PagerImp for user 5, owned by the
  // database. The record is re-keyed under the new object, the old key is gone, and the look-up by
  // id still finds the same record.
  trashed->SetTrashed(true);
  ASSERT_TRUE(database_->Destroy(trashed));

  auto* fresh = dynamic_cast<PagerImp*>(record->GetPagerImp());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->GetUserId(), 5);
  EXPECT_EQ(fresh->GetOwner(), database_.get());
  EXPECT_EQ(UserAccess::Record(UserStoreOf(*database_), fresh), record);
  EXPECT_EQ(UserAccess::Record(UserStoreOf(*database_), trashed), nullptr);
  EXPECT_EQ(UserAccess::RecordById(UserStoreOf(*database_), 5), record);
  // A value set through the fresh object reaches the record: the record's device type then reads
  // 4.
  EXPECT_TRUE(database_->SetCachedValue(fresh, 7, CachedValue(3, 4, "DeviceType")));
  EXPECT_EQ(record->GetDeviceType(), 4);

  // The trashed object belongs to whoever trashed it.
  EXPECT_EQ(destroyed_, 0);
  // Destroy deleted neither object, so the test frees the trashed one itself.
  delete trashed;
}

TEST_F(PMDatabaseCacheTest, CloseDeletesEveryRecordAndTheDeviceObjectsTheyOwn) {
  // kept is built with true as its second argument and Close does not delete it. Only the first
  // pager counts in destroyed_, and the test deletes kept at the end.
  auto* kept = new FakePager(&destroyed_, true);
  UserAccess::AddUser(UserStoreOf(*database_), new FakePager(&destroyed_), 1);
  UserAccess::AddUser(UserStoreOf(*database_), kept, 2);
  UserAccess::AddUser(UserStoreOf(*database_), 3);
  // The object was never opened, so Close must leave the pool's reference count as it reads here.
  const LONG poolUses = GetConnectionPool().GetStatistics().references;

  database_->Close();
  EXPECT_EQ(UserAccess::CachedUsers(UserStoreOf(*database_)), 0u);
  EXPECT_EQ(UserAccess::CachedUserIds(UserStoreOf(*database_)), 0u);
  EXPECT_EQ(destroyed_, 1);
  // A second Close on an emptied object changes nothing.
  database_->Close();
  EXPECT_EQ(GetConnectionPool().GetStatistics().references, poolUses) << "never opened: the pool is not given back";
  delete kept;
}

#ifndef MORVALE_NO_FREED_BLOCK_WATCH
// The peer-to-peer keys, the user's and the server's, are read through a
// block of the object's own: no block freed on the way holds the key.
TEST_F(PMDatabaseCacheTest, TypedBlobReadsFreeNoBlockThatHoldsTheKey) {
  static const char kKey[] = "p2p-key-5c1e-9a07-secret-bytes";
  // The key is wrapped in a kind-9 request and serialised. The same bytes are stored as user 5's
  // peer-to-peer key and as the server's PeerToPeerKeyData.
  OTACRRequest key;
  key.SetKind(9);
  key.GetBody1().Write(kKey, sizeof kKey - 1);
  std::uint32_t size = 0;
  const std::uint8_t* block = key.Serialize(&size);
  ASSERT_NE(block, nullptr);
  auto* pager = new FakePager(&destroyed_);
  UserAccess::AddUser(UserStoreOf(*database_), pager, 5)->SetUserPeerToPeerKey(block, static_cast<int>(size));
  ByteBuffer& server = ServerAccess::MutableServer(ServerStoreOf(*database_)).PeerToPeerKeyData;
  server.Write(block, static_cast<int>(size));
  server.Seek(0, 0);

  OTACRRequest user;
  user.SetKind(9);
  OTACRRequest site;
  site.SetKind(9);
  int found = 0;
  {
    // The watch counts freed blocks that contain the key bytes. found() is read inside the scope,
    // while the watch is still alive.
    const FreedBlockWatch watch({std::string_view(kKey, sizeof kKey - 1)});
    EXPECT_TRUE(database_->GetTypedBlob(pager, &user));
    EXPECT_TRUE(database_->GetServerTypedBlob(&site));
    found = watch.found();
  }
  EXPECT_EQ(found, 0);
  // Both reads give back a body exactly the key's length, without its terminating NUL.
  EXPECT_EQ(user.GetBody1().GetSize(), sizeof kKey - 1);
  EXPECT_EQ(site.GetBody1().GetSize(), sizeof kKey - 1);
}
#endif

class PMDatabaseOpenTest : public OpenDatabaseTest {
 protected:
  // Open as the front end calls it, with the given listener and result
  // flag, users not loaded.
  bool Open(PMDatabaseSQLImp& db, const char* connection, const char* server, ChangeListener* listener = nullptr,
            bool* flag = nullptr) {
    // The 3 passed here is the agent id that AMinimalServerRowOpensAndCreatesItsStatisticsRow
    // checks.
    return db.Open(0, 3, connection, 5, listener, server, false, false, 0, flag, false, 0);
  }
};

TEST_F(PMDatabaseOpenTest, MissingArgumentsFailWithoutAMessageOfTheirOwn) {
  const LONG uses = PoolUses();
  LoggedLines log;
  DatabasePtr noConnection = NewDatabase();
  // A null connection string fails before the pool is touched: the object is not opened and the
  // pool count is unchanged.
  EXPECT_FALSE(Open(*noConnection, nullptr, "S1"));
  EXPECT_FALSE(Access::IsOpened(*noConnection));
  EXPECT_EQ(PoolUses(), uses);

  DatabasePtr noServer = NewDatabase();
  // A null server fails only after the pool was set up. The object counts as opened and holds one
  // use; the first Close gives it back and the second adds nothing.
  EXPECT_FALSE(Open(*noServer, connectionString_.c_str(), nullptr));
  EXPECT_TRUE(Access::IsOpened(*noServer)) << "the pool was initialised first";
  EXPECT_EQ(PoolUses(), uses + 1);
  noServer->Close();
  noServer->Close();
  EXPECT_EQ(PoolUses(), uses) << "given back once";
  // Every captured line must be above level 2, so neither failure logged a message at level 1 or
  // 2.
  for (const CapturedLine& line : log.Stop()) {
    EXPECT_GT(line.level, 2) << std::string(line.text.begin(), line.text.end());
  }
}

// An object holds one use of the pool however often it is opened, and
// Close gives that one back.
TEST_F(PMDatabaseOpenTest, AnObjectOpenedAgainHoldsOnePoolUse) {
  Sql("INSERT INTO ServerConfig (Id, ServiceName) VALUES (44, 'S44')");
  const LONG uses = PoolUses();
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(Open(*db, connectionString_.c_str(), "S44"));
  ASSERT_TRUE(Open(*db, connectionString_.c_str(), "S44"));
  // Opening twice does not add uses: the count stays at two, not two per Open.
  EXPECT_EQ(PoolUses(), uses + 2) << "one use for the object, one for its ServerStats row";
  // A failed reopen neither gives back nor takes a pool use.
  EXPECT_FALSE(Open(*db, connectionString_.c_str(), nullptr));
  EXPECT_EQ(PoolUses(), uses + 2);
  db->Close();
  EXPECT_EQ(PoolUses(), uses);
}

TEST_F(PMDatabaseOpenTest, CloseLetsTheKeptConnectionStringGo) {
  // Open keeps the string before it looks for the server's row.
  DatabasePtr db = NewDatabase();
  // Open fails for lack of a row, yet the connection string it kept stays until Close clears it.
  EXPECT_FALSE(Open(*db, connectionString_.c_str(), "No Such Server"));
  ASSERT_NE(Access::KeptConnectionString(*db), nullptr);
  EXPECT_STREQ(Access::KeptConnectionString(*db), connectionString_.c_str());
  db->Close();
  EXPECT_EQ(Access::KeptConnectionString(*db), nullptr);
}

#ifndef MORVALE_NO_FREED_BLOCK_WATCH
// The connection string may carry a password: no block Open frees holds it.
TEST_F(PMDatabaseOpenTest, OpenFreesNoBlockThatHoldsTheConnectionString) {
  Sql("INSERT INTO ServerConfig (Id, ServiceName) VALUES (43, 'S43')");
  DatabasePtr db = NewDatabase();
  int found = 0;
  {
    const FreedBlockWatch watch({std::string_view(connectionString_)});
    EXPECT_TRUE(Open(*db, connectionString_.c_str(), "S43"));
    found = watch.found();
  }
  EXPECT_EQ(found, 0);
}
#endif

TEST_F(PMDatabaseOpenTest, AServerWithoutARowIsReportedByName) {
  DatabasePtr db = NewDatabase();
  LoggedLines log;
  EXPECT_FALSE(Open(*db, connectionString_.c_str(), "No Such Server"));
  // The missing row is logged exactly once under this code, at level 1, with the server's name in
  // the text.
  const auto lines = WithCode(log.Stop(), 0xEFFF2818u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 1);
  EXPECT_NE(lines[0].text.find(L"No Such Server"), std::wstring::npos);
}

TEST_F(PMDatabaseOpenTest, AMinimalServerRowOpensAndCreatesItsStatisticsRow) {
  // Server 42 has two relays inserted out of Sequence order, and server 41 has one; history row 77
  // is the newest.
  Sql("INSERT INTO ServerConfig (Id, ServiceName) VALUES (41, 'S41'), (42, 'S42');"
      "INSERT INTO ServerKwyRMap (ServerConfigId, Host, Port, Sequence) VALUES "
      "(42, 'relay-b', 3102, 2), (42, 'relay-a', 3101, 1), (41, 'other', 1, 1);"
      "INSERT INTO ConfigHistory (Id, ChangeType) VALUES (77, 1)");
  const LONG uses = PoolUses();
  RecordingListener listener;
  bool flag = false;
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(Open(*db, connectionString_.c_str(), "S42", &listener, &flag));
  EXPECT_TRUE(flag);
  EXPECT_EQ(ServerAccess::ServerConfigId(ServerStoreOf(*db)), 42);
  EXPECT_EQ(ServerAccess::ServiceName(ServerStoreOf(*db)), "S42");
  EXPECT_EQ(UserAccess::Listener(UserStoreOf(*db)), &listener);
  EXPECT_EQ(UserAccess::AgentId(UserStoreOf(*db)), 3);
  EXPECT_FALSE(ServerAccess::RefreshCounters(ServerStoreOf(*db)));
  // Open takes the newest ConfigHistory id, 77, as its starting point.
  EXPECT_EQ(UserAccess::LastHistoryId(UserStoreOf(*db)), 77);
  EXPECT_EQ(PoolUses(), uses + 2) << "one use for the object, one for its ServerStats row";
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM ServerStats WHERE ServerConfigId = 42"), 1);
  KwyRList relays;
  // Reserved312 returns only server 42's relays, in Sequence order: relay-a (1) before relay-b
  // (2). Ports come back as text, e.g. "3102".
  ASSERT_TRUE(db->Reserved312(relays));
  ASSERT_EQ(relays.size(), 2u);
  EXPECT_EQ(relays[0].host, "relay-a");
  EXPECT_EQ(relays[1].port, "3102");
  EXPECT_TRUE(db->LoadServerConfig(42));

  // A second object finds the row; ReleasePMDatabase closes and frees.
  DatabasePtr again = NewDatabase();
  ASSERT_TRUE(Open(*again, connectionString_.c_str(), "S42"));
  // A second Open on the same server finds the ServerStats row and adds none.
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM ServerStats WHERE ServerConfigId = 42"), 1);
  // release() hands ownership to ReleasePMDatabase, which closes and frees. Both pool uses are
  // then given back.
  EXPECT_EQ(ReleasePMDatabase(again.release()), 0);
  EXPECT_EQ(ReleasePMDatabase(db.release()), 0);
  EXPECT_EQ(PoolUses(), uses);
}

TEST(PMDatabaseEdgeTest, WhatTheServerSettingsListenerThrowsStaysInside) {
  struct Throwing : RecordingListener {
    void OnServerSettingChanged(int) override { throw std::bad_alloc(); }
  } listener;
  DatabasePtr db = NewDatabase();
  UserAccess::SetListener(UserStoreOf(*db), &listener);
  const bool externalServices = true;
  LoggedLines log;
  // Only the ExternalServices argument is given, so exactly one change is told. Its throw is
  // caught and logged once with this code and the method's name.
  EXPECT_NO_THROW(db->NotifyServerConfigChanges(&externalServices, nullptr, nullptr, nullptr, nullptr));
  int logged = 0;
  for (const CapturedLine& line : log.Stop()) {
    logged += line.eventCode == 0xAFFF4E5Du &&
              line.text.find(L"PMDatabaseSQLImp::NotifyServerConfigChanges") != std::wstring::npos;
  }
  EXPECT_EQ(logged, 1);
  UserAccess::SetListener(UserStoreOf(*db), nullptr);
}

// Each change is told on its own: a listener that throws on one still hears
// of the changes after it, and each throw is logged.
TEST(PMDatabaseEdgeTest, AListenerThatThrowsOnOneServerChangeHearsOfTheOthers) {
  // Each event is recorded before the refusal check, so serverEvents lists every call, including
  // those that threw.
  struct ThrowingOn : RecordingListener {
    explicit ThrowingOn(std::vector<int> refused) : refused(std::move(refused)) {}
    void OnServerSettingChanged(int event) override {
      RecordingListener::OnServerSettingChanged(event);
      for (int each : refused) {
        if (each == event) throw std::bad_alloc();
      }
    }
    std::vector<int> refused;
  };
  const struct {
    const char* what;
    std::vector<int> refused;
  } cases[] = {
      {"the first change", {18}},
      {"a change in the middle", {16}},
      {"every change", {18, 19, 16, 66, 65}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ThrowingOn listener(c.refused);
    DatabasePtr db = NewDatabase();
    ServerConfigValues& s = ServerAccess::MutableServer(ServerStoreOf(*db));
    // These old values differ from the ones passed below, so with every argument given all five
    // changes are told.
    s.SRPID = "S1";
    s.EnableSMIME = 2;
    UserAccess::SetListener(UserStoreOf(*db), &listener);
    const bool yes = true;
    const int smime = 3;
    LoggedLines log;
    EXPECT_NO_THROW(db->NotifyServerConfigChanges(&yes, &yes, &smime, "S2", "bcc@example.com"));
    int logged = 0;
    for (const CapturedLine& line : log.Stop()) {
      logged += line.eventCode == 0xAFFF4E5Du &&
                line.text.find(L"PMDatabaseSQLImp::NotifyServerConfigChanges") != std::wstring::npos;
    }
    // The order is the same in every case: 18, 19, 16, 66, 65, whichever of them throws. There is
    // one log line per throw.
    EXPECT_EQ(listener.serverEvents, (std::vector<int>{18, 19, 16, 66, 65}));
    EXPECT_EQ(logged, static_cast<int>(c.refused.size()));
    UserAccess::SetListener(UserStoreOf(*db), nullptr);
  }
}

}  // namespace
