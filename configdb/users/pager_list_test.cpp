// Opening a server with its users, adding users, rebuilding the list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configdb/open_database_for_tests.h"
#include "device/pager_imp.h"
#include "platform/win32/thread.h"
#include "records/fake_pager_for_tests.h"

namespace {

using UserAccess = UserStoreTestAccess;

// Each OnProgress call is kept as a (done, total) pair so a test can compare the whole sequence.
// CacheRowRecords makes one call per row read, failed rows included, with the recordset's row
// count as the total.
class Progress : public LoadProgress {
 public:
  void OnProgress(double done, double total) override { calls.emplace_back(done, total); }
  std::vector<std::pair<double, double>> calls;
};

// A null pointer becomes "(null)", so EXPECT_EQ never builds a std::string from null and a missing
// value still prints readably.
std::string Text(const char* text) { return text != nullptr ? text : "(null)"; }

// Rows are seeded once for the whole suite, so a test that changes a seeded row puts it back
// before it ends; later tests read the same rows.
class PagerListTest : public OpenDatabaseTest {
 protected:
  static void SetUpTestSuite() {
    OpenDatabaseTest::SetUpTestSuite();
    // With no connection string nothing is seeded, and the tests below would find no users.
    if (morvale::testing::PostgresConnectionString().empty()) return;
    // S61 gets 601 (named, with statistics and certificate info), 602 (no display name, so
    // CachePager deletes it), 603 (agent 2) and 604 (on S62 but pending to S61). 605 lives only on
    // S62, and S63 has no users. Only 601 and 603 have UserStats rows.
    Sql("INSERT INTO ServerConfig (Id, ServiceName) VALUES (61, 'S61'), (62, 'S62'), (63, 'S63');"
        "INSERT INTO ITPolicy2 (Id, PolicyName) VALUES (3, 'Strict'), (4, 'DEFAULT');"
        "INSERT INTO UserConfig (Id, DisplayName, MailboxDN, ServerConfigId, PendingServerConfigId, AgentId, "
        "MailboxSMTPAddr, ClientCertificateInfo) VALUES "
        "(601, 'Anna Ölund', '/o=Org/cn=anna', 61, NULL, 0, 'anna@example.com', '\\x0103050101'),"
        "(602, NULL, '/o=Org/cn=nameless', 61, NULL, 0, NULL, NULL),"
        "(603, 'Bo', '/o=Org/cn=bo', 61, NULL, 2, NULL, NULL),"
        "(604, 'Cem', '/o=Org/cn=cem', 62, 61, 0, NULL, NULL),"
        "(605, 'Elsewhere', '/o=Org/cn=else', 62, NULL, 0, NULL, NULL);"
        "INSERT INTO UserStats (Id, UserConfigId, MsgsSent, MsgsForwarded, MsgsPending, MsgsFailed, MsgsExpired, "
        "MsgsFiltered, Status, LastXPAction, LastSentTime) VALUES "
        "(6010, 601, 1, 2, 3, 4, 5, 6, 7, 8, '2020-02-03 04:05:06'), (6030, 603, 0, 0, 9, 0, 0, 0, 0, NULL, NULL)");
  }
};

// Opening S61 for all agents reads four rows (601–604) and caches three.
TEST_F(PagerListTest, OpenCachesEveryUserOfTheServerWithADeviceObjectAndStatistics) {
  DatabasePtr db = NewDatabase();
  LoggedLines log;
  ASSERT_TRUE(OpenServer(*db, "S61", true));
  const auto lines = log.Stop();
  // 602 is counted in neither map: CachePager deletes a record without a display name before it
  // reaches pagers_ or userRecords_.
  EXPECT_EQ(UserAccess::CachedUsers(UserStoreOf(*db)), 3u) << "601, 603 and 604 (pending here); 602 has no name";
  EXPECT_EQ(UserAccess::CachedUserIds(UserStoreOf(*db)), 3u);
  EXPECT_EQ(UserAccess::DefaultPolicyId(UserStoreOf(*db)), 4) << "'Default' in any case";
  for (int id : {601, 603, 604}) {
    SCOPED_TRACE(id);
    PagerRecord* record = UserAccess::RecordById(UserStoreOf(*db), id);
    ASSERT_NE(record, nullptr);
    // CachePager sets status 1 on every record it caches.
    EXPECT_EQ(record->GetDBStatus(), 1);
    auto* pager = dynamic_cast<PagerImp*>(record->GetPagerImp());
    ASSERT_NE(pager, nullptr);
    EXPECT_EQ(pager->GetUserId(), id);
    EXPECT_EQ(pager->GetOwner(), db.get());
    EXPECT_EQ(UserAccess::Record(UserStoreOf(*db), pager), record);
  }
  wchar_t* name = nullptr;
  UserAccess::RecordById(UserStoreOf(*db), 601)->GetDisplayName(&name);
  EXPECT_EQ(std::wstring(name), L"Anna \u00d6lund");
  EXPECT_EQ(UserAccess::RecordById(UserStoreOf(*db), 601)->GetCertificateInfo()->GetEntries().size(), 1u);

  // The failed line is LogPagerFailed's: place 86 (kFromUserArray) because it came from the row
  // list, "Unknown" because GetDisplayName gave null, and the user id. One created line is logged
  // for each cached user.
  const auto failed = WithCode(lines, 0xAFFF4F56u);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].text.find(L"(86)"), std::wstring::npos);
  EXPECT_NE(failed[0].text.find(L"Unknown"), std::wstring::npos);
  EXPECT_NE(failed[0].text.find(L"602"), std::wstring::npos);
  EXPECT_EQ(WithCode(lines, 0x6FFF9EEAu).size(), 3u);

  // These values come from the batch statistics read: 601's UserStats row holds 1 to 8 in column
  // order. The getters report MsgsSent 1, the second counter 2, MsgsFailed 4, Status 7 and
  // LastXPAction 8.
  Pager* anna = UserAccess::RecordById(UserStoreOf(*db), 601)->GetPagerImp();
  int value = 0;
  ASSERT_TRUE(db->GetMsgsSent(anna, &value));
  EXPECT_EQ(value, 1);
  ASSERT_TRUE(db->GetMsgsRcvd(anna, &value));
  EXPECT_EQ(value, 2);
  ASSERT_TRUE(db->GetFailedMsgsCount(anna, &value));
  EXPECT_EQ(value, 4);
  ASSERT_TRUE(db->GetStatus(anna, &value));
  EXPECT_EQ(value, 7);
  std::int64_t time = 0;
  ASSERT_TRUE(db->GetLastXPAction(anna, &time));
  EXPECT_EQ(time, 8);
  ASSERT_TRUE(db->GetLastMsgSent(anna, &time));
  EXPECT_EQ(time, 1580702706);
  EXPECT_EQ(UserAccess::Stats(UserStoreOf(*db), 601)->RowId, 6010);
  EXPECT_FALSE(UserAccess::Stats(UserStoreOf(*db), 601)->resetMark);
  EXPECT_TRUE(UserAccess::Stats(UserStoreOf(*db), 603)->resetMark) << "all five counters 0";
  // 604 has no UserStats row, so the batch stored nothing for it and the getter fails.
  EXPECT_FALSE(db->GetMsgsSent(UserAccess::RecordById(UserStoreOf(*db), 604)->GetPagerImp(), &value)) << "no UserStats row";

  // The batch read gives what one user's own read gives.
  const ServerPagerStats batch = *UserAccess::Stats(UserStoreOf(*db), 601);
  // LoadPagerStatRecord is the path a single-user load takes when CachePager gets no batch. Both
  // paths must fill the same fields.
  ASSERT_TRUE(db->LoadPagerStatRecord(601));
  const ServerPagerStats& single = *UserAccess::Stats(UserStoreOf(*db), 601);
  EXPECT_EQ(single.MsgsSent, batch.MsgsSent);
  EXPECT_EQ(single.PendingMsgsCount, batch.PendingMsgsCount);
  EXPECT_EQ(single.LastMsgSent, batch.LastMsgSent);
  EXPECT_EQ(single.RowId, batch.RowId);
}

// GetCertificateInfo hands out its own object, not the record's. Only that lets the copy outlive
// the records a reload deletes.
TEST_F(PagerListTest, TheCertificateRequestsHandedOutAreTheCallersCopy) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S61", true));
  Pager* anna = UserAccess::RecordById(UserStoreOf(*db), 601)->GetPagerImp();
  const std::unique_ptr<CertificateInfo> copy = db->GetCertificateInfo(anna);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), UserAccess::RecordById(UserStoreOf(*db), 601)->GetCertificateInfo());
  // The cached records go; the copy stays the caller's.
  ASSERT_TRUE(db->ReloadPagerList(nullptr));
  ASSERT_EQ(copy->GetEntries().size(), 1u);
  EXPECT_EQ(copy->GetUserName(), L"anna@example.com");
  // A device object that was never cached has no record, so no copy is given.
  FakePager stranger;
  EXPECT_EQ(db->GetCertificateInfo(&stranger), nullptr);
}

// Open's own load raises no user events; the reload's CachePager calls raise event 1 once for each
// of the three users.
TEST_F(PagerListTest, OpenTellsTheListenerOfNoUserItLoads) {
  // The listener is kept only once Open has loaded the users: a host hears
  // of the users a reload or a later load caches.
  DatabasePtr db = NewDatabase();
  RecordingListener listener;
  ASSERT_TRUE(OpenServer(*db, "S61", true, 0, &listener));
  EXPECT_EQ(UserAccess::CachedUsers(UserStoreOf(*db)), 3u);
  EXPECT_TRUE(listener.userEvents.empty());
  ASSERT_TRUE(db->ReloadPagerList(nullptr));
  EXPECT_EQ(listener.userEvents, (std::vector<int>{1, 1, 1}));
}

// Without its third argument OpenServer leaves 601 uncached here; a cached 601 would make
// LoadPendingPager return false. The load goes through CachePager with no batch, so 601's
// statistics come from its own read, giving pending count 3.
TEST_F(PagerListTest, ASingleUserLoadTakesTheUsersStatistics) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S61"));
  UserAccess::AddPendingUser(UserStoreOf(*db), 601);
  ASSERT_TRUE(db->LoadPendingPager(601));
  Pager* anna = UserAccess::RecordById(UserStoreOf(*db), 601)->GetPagerImp();
  int value = 0;
  ASSERT_TRUE(db->GetPendingMsgsCount(anna, &value));
  EXPECT_EQ(value, 3);
  EXPECT_EQ(UserAccess::Stats(UserStoreOf(*db), 601)->RowId, 6010);
}

// With agent 2 the user list query binds the agent id, so only 603 (AgentId 2) is cached. Its
// pending count 9 comes from the batch read.
TEST_F(PagerListTest, AnAgentLoadsOnlyItsUsers) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S61", true, 2));
  EXPECT_EQ(UserAccess::CachedUsers(UserStoreOf(*db)), 1u);
  ASSERT_NE(UserAccess::RecordById(UserStoreOf(*db), 603), nullptr);
  int value = 0;
  ASSERT_TRUE(db->GetPendingMsgsCount(UserAccess::RecordById(UserStoreOf(*db), 603)->GetPagerImp(), &value));
  EXPECT_EQ(value, 9);
}

TEST_F(PagerListTest, ReloadRebuildsTheListWithProgress) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S61", true));
  Pager* before = UserAccess::RecordById(UserStoreOf(*db), 601)->GetPagerImp();
  // The old object is known by its mark: a new one may get its address.
  before->SetAuxValue(0x601);
  Sql("UPDATE UserConfig SET DisplayName = 'Anna B' WHERE Id = 601");
  Progress progress;
  ASSERT_TRUE(db->ReloadPagerList(&progress));
  EXPECT_EQ(UserAccess::CachedUsers(UserStoreOf(*db)), 3u);
  wchar_t* name = nullptr;
  UserAccess::RecordById(UserStoreOf(*db), 601)->GetDisplayName(&name);
  EXPECT_EQ(std::wstring(name), L"Anna B");
  for (const auto& [id, record] : std::vector<std::pair<int, PagerRecord*>>{
           {601, UserAccess::RecordById(UserStoreOf(*db), 601)}, {603, UserAccess::RecordById(UserStoreOf(*db), 603)}, {604, UserAccess::RecordById(UserStoreOf(*db), 604)}}) {
    SCOPED_TRACE(id);
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->GetPagerImp()->GetAuxValue(), 0x601) << "the old device object went with its record";
  }
  // The total is the recordset's row count, 4, with 602 included. done grows for each row, the
  // failed one too, so the calls run 1 to 4 over 4.
  EXPECT_EQ(progress.calls, (std::vector<std::pair<double, double>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
  // The seeded name goes back for the other tests.
  Sql("UPDATE UserConfig SET DisplayName = 'Anna \u00d6lund' WHERE Id = 601");

  DatabasePtr none = NewDatabase();
  // S63 has no users: PopulateListOfPagers finds the recordset at end-of-file, closes it and
  // returns true with nothing cached.
  ASSERT_TRUE(OpenServer(*none, "S63", true));
  EXPECT_EQ(UserAccess::CachedUsers(UserStoreOf(*none)), 0u);
}

TEST_F(PagerListTest, ReloadReportsEachRowInRowOrder) {
  // Each row is logged, handed to the listener, given its statistics and
  // counted in the progress before the next row's turn.
  class OrderListener : public ChangeListener {
   public:
    // Each user event records the user, how many progress calls came before it, and whether the
    // previous user's statistics were already readable.
    OrderListener(PMDatabaseSQLImp& db, const Progress& progress) : db_(db), progress_(progress) {}
    void OnUserEvent(int, Pager* pager) override {
      users.push_back(pager->GetUserId());
      rowsBefore.push_back(progress_.calls.size());
      int value = -1;
      // The first user has no predecessor. A predecessor whose pending count can't be read passes
      // only if it is 604, which has no UserStats row.
      statsOfEarlierUser.push_back(users.size() < 2 || db_.GetPendingMsgsCount(earlier_, &value) ||
                                   users[users.size() - 2] == 604);
      earlier_ = pager;
    }
    void OnUserHistoryEvent(int, Pager*, int) override {}
    void OnServerSettingChanged(int) override {}
    std::vector<int> users;
    std::vector<std::size_t> rowsBefore;
    std::vector<bool> statsOfEarlierUser;

   private:
    PMDatabaseSQLImp& db_;
    const Progress& progress_;
    Pager* earlier_ = nullptr;
  };
  DatabasePtr db = NewDatabase();
  Progress progress;
  OrderListener listener(*db, progress);
  // With false as the third argument, only the reload below raises user events, so the listener
  // sees each row once.
  ASSERT_TRUE(OpenServer(*db, "S61", false, 0, &listener));
  LoggedLines log;
  ASSERT_TRUE(db->ReloadPagerList(&progress));
  const auto lines = log.Stop();

  ASSERT_EQ(listener.users.size(), 3u);
  ASSERT_EQ(progress.calls.size(), 4u);
  for (std::size_t i = 0; i < listener.users.size(); ++i) {
    SCOPED_TRACE(listener.users[i]);
    // CacheRowRecords calls CachePager before that row's progress call, so the listener always
    // runs with fewer than four calls made.
    EXPECT_LT(listener.rowsBefore[i], 4u);
    if (i > 0) {
      EXPECT_GT(listener.rowsBefore[i], listener.rowsBefore[i - 1]) << "one progress call per row between";
    }
    EXPECT_TRUE(listener.statsOfEarlierUser[i]) << "the earlier user's statistics are in before this one's turn";
  }
  // The log names the rows in the same order: the cached ones as the
  // listener saw them, the failed one (602) where the progress skipped it.
  std::vector<int> logged;
  // The ids are taken from created and failed lines in log order.
  for (const auto& line : lines) {
    if (line.eventCode != 0x6FFF9EEAu && line.eventCode != 0xAFFF4F56u) continue;
    for (int id : {601, 602, 603, 604}) {
      if (line.text.find(std::to_wstring(id)) != std::wstring::npos) logged.push_back(id);
    }
  }
  // Each progress slot the listener didn't fill belongs to the failed row 602. With rowsBefore {0,
  // 2, 3}, for example, the expected order is 601, 602, 603, 604.
  std::vector<int> expected;
  std::size_t row = 0;
  for (std::size_t i = 0; i < listener.users.size(); ++i) {
    for (; row < listener.rowsBefore[i]; ++row) expected.push_back(602);
    expected.push_back(listener.users[i]);
    ++row;
  }
  // If 602 is the last row, no listener call follows its slot.
  if (row < 4) expected.push_back(602);
  EXPECT_EQ(logged, expected);
}

// Here the mailbox is new, so AddPager inserts a row. It binds the server id twice, for
// ServerConfigId and PendingServerConfigId. With no policy given it uses the default policy 4.
TEST_F(PagerListTest, AddPagerInsertsANewUserAndCachesIt) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S62"));
  RecordingListener listener;
  // The listener is set after Open, so it hears only the add's CachePager.
  UserAccess::SetListener(UserStoreOf(*db), &listener);
  DeviceIDRecord ids;
  ids.DeviceType = 5;
  ids.PIN = 0x20000000;
  ASSERT_TRUE(db->AddPager(L"Dana \u00c9", "/o=Org/cn=dana", "/o=Org/cn=MX2", &ids, sizeof ids, true, false, 0, 0,
                           nullptr, "dana@example.com", 0, "rt"));
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM UserConfig WHERE MailboxDN = '/o=Org/cn=dana' AND DeviceType = 5 AND "
                   L"PIN = '20000000' AND OverrideSMTPAddr = 'dana@example.com' AND RoutingInfo = 'rt' AND "
                   L"ServerConfigId = 62 AND PendingServerConfigId = 62 AND ITPolicy2Id = 4 AND "
                   L"RedirectionState = 1 AND ExtServicesState = 0 AND DisplayName = 'Dana \u00c9'"),
            1);
  const int id = static_cast<int>(Scalar(L"SELECT Id FROM UserConfig WHERE MailboxDN = '/o=Org/cn=dana'"));
  PagerRecord* record = UserAccess::RecordById(UserStoreOf(*db), id);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->GetPagerImp()->GetUserId(), id);
  // The cached record is loaded back from the written row, PIN included.
  EXPECT_EQ(record->GetPINNumber(), 0x20000000u);
  EXPECT_EQ(listener.userEvents, std::vector<int>{1});

  // ids.PIN changes, but ids isn't passed, so the row must have neither DeviceType nor PIN. The
  // empty override address counts as none.
  ITPolicyDescriptor strict;
  strict.ITPolicyId = 3;
  ids.PIN = 12345;
  ASSERT_TRUE(db->AddPager(nullptr, "/o=Org/cn=eve", "/s", nullptr, 0, false, true, 0, 0, &strict, "", 0, nullptr));
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM UserConfig WHERE MailboxDN = '/o=Org/cn=eve' AND DeviceType IS NULL AND "
                   L"PIN IS NULL AND OverrideSMTPAddr IS NULL AND RoutingInfo = '' AND ITPolicy2Id = 3 AND "
                   L"DisplayName = ''"),
            1);
  // The null display name was bound as an empty string. That row is not cached, so the listener
  // still has one event.
  EXPECT_EQ(listener.userEvents.size(), 1u) << "a row without a display name is not cached";
  UserAccess::SetListener(UserStoreOf(*db), nullptr);
}

// On an agent's object the insert also binds agentId_, so the agent's own user list query selects
// the new row.
TEST_F(PagerListTest, AddPagerOnAnObjectOfAnAgentWritesTheUserAsThatAgentsAndCachesIt) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S62", false, 2));
  ASSERT_TRUE(db->AddPager(L"Fay", "/o=Org/cn=fay", "/s", nullptr, 0, false, false, 0, 0, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(Scalar(L"SELECT AgentId FROM UserConfig WHERE MailboxDN = '/o=Org/cn=fay'"), 2);
  const int id = static_cast<int>(Scalar(L"SELECT Id FROM UserConfig WHERE MailboxDN = '/o=Org/cn=fay'"));
  EXPECT_NE(UserAccess::RecordById(UserStoreOf(*db), id), nullptr) << "found by the agent's own load";
  Sql("DELETE FROM UserConfig WHERE MailboxDN = '/o=Org/cn=fay'");
}

// CheckUserExists finds 605 under a mailbox DN that differs only in case, so AddPager runs the
// update instead of an insert. The display name passed in is not written.
TEST_F(PagerListTest, AddPagerOfAnExistingUserMovesItHereAndRefreshesItsCachedRecord) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S62", true));
  // 605 is cached on S62; 601 (on S61) is not.
  PagerRecord* cached = UserAccess::RecordById(UserStoreOf(*db), 605);
  ASSERT_NE(cached, nullptr);
  Pager* pager = cached->GetPagerImp();
  const std::size_t users = UserAccess::CachedUsers(UserStoreOf(*db));
  Sql("UPDATE UserConfig SET DisplayName = 'Elsewhere 2' WHERE Id = 605");
  ASSERT_TRUE(db->AddPager(L"ignored", "/O=ORG/CN=ELSE", "/s", nullptr, 0, false, false, 0, 0, nullptr, nullptr, 0,
                           "new route"));
  // CreatePagerForUser(0, mailboxDN) reaches CachePager, which finds 605 cached. It copies the
  // fresh record into the cached one and deletes the fresh record together with its new device
  // object.
  EXPECT_EQ(UserAccess::CachedUsers(UserStoreOf(*db)), users) << "no second device object for the same user";
  EXPECT_EQ(UserAccess::RecordById(UserStoreOf(*db), 605), cached);
  EXPECT_EQ(cached->GetPagerImp(), pager);
  char* routing = nullptr;
  cached->GetRoutingInfo(&routing);
  EXPECT_EQ(Text(routing), "new route");
  wchar_t* name = nullptr;
  cached->GetDisplayName(&name);
  EXPECT_EQ(std::wstring(name), L"Elsewhere 2") << "the row as it is now";

  // 601 belongs to S61, so the update moves it to 62 and the user is newly cached. Its row is put
  // back afterward.
  ASSERT_TRUE(
      db->AddPager(L"ignored", "/o=Org/cn=anna", "/s", nullptr, 0, false, false, 0, 0, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(Scalar(L"SELECT ServerConfigId FROM UserConfig WHERE Id = 601"), 62);
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM UserConfig WHERE Id = 601 AND RoutingInfo = ''"), 1);
  ASSERT_NE(UserAccess::RecordById(UserStoreOf(*db), 601), nullptr) << "moved here and cached";
  EXPECT_EQ(UserAccess::CachedUsers(UserStoreOf(*db)), users + 1);
  Sql("UPDATE UserConfig SET ServerConfigId = 61, PendingServerConfigId = NULL WHERE Id = 601");
}

TEST_F(PagerListTest, LoadingACachedUserAgainRefreshesItsRecordUnderItsDeviceObject) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S62", true));
  PagerRecord* cached = UserAccess::RecordById(UserStoreOf(*db), 605);
  ASSERT_NE(cached, nullptr);
  Pager* pager = cached->GetPagerImp();
  const std::size_t users = UserAccess::CachedUsers(UserStoreOf(*db));
  Sql("UPDATE UserConfig SET DisplayName = 'Elsewhere 3' WHERE Id = 605");
  // The user is loaded by id and then by MailboxDN. With id 0, CachePager takes the id from the
  // loaded record and still finds the cached user.
  for (const auto& [id, mailboxDN] : std::vector<std::pair<int, const char*>>{{605, nullptr}, {0, "/o=Org/cn=else"}}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(UserAccess::CreatePagerForUser(UserStoreOf(*db), id, mailboxDN));
    EXPECT_EQ(UserAccess::CachedUsers(UserStoreOf(*db)), users) << "one device object per user";
    EXPECT_EQ(UserAccess::RecordById(UserStoreOf(*db), 605), cached);
    EXPECT_EQ(cached->GetPagerImp(), pager);
    EXPECT_EQ(UserAccess::Record(UserStoreOf(*db), pager), cached);
    wchar_t* name = nullptr;
    cached->GetDisplayName(&name);
    EXPECT_EQ(std::wstring(name), L"Elsewhere 3");
  }
  Sql("UPDATE UserConfig SET DisplayName = 'Elsewhere' WHERE Id = 605");
}

// A user not pending is refused. A pending, uncached user loads once and leaves the pending set. A
// pending user who is already cached is refused and stays pending, because the early return skips
// the erase.
TEST_F(PagerListTest, PendingUsersLoadOnce) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S62"));
  EXPECT_FALSE(db->LoadPendingPager(605)) << "not pending";
  UserAccess::AddPendingUser(UserStoreOf(*db), 605);
  ASSERT_TRUE(db->LoadPendingPager(605));
  EXPECT_FALSE(UserAccess::IsPendingUser(UserStoreOf(*db), 605));
  ASSERT_NE(UserAccess::RecordById(UserStoreOf(*db), 605), nullptr);
  UserAccess::AddPendingUser(UserStoreOf(*db), 605);
  EXPECT_FALSE(db->LoadPendingPager(605)) << "already cached";
  EXPECT_TRUE(UserAccess::IsPendingUser(UserStoreOf(*db), 605));
  EXPECT_TRUE(db->RemoveCachedPager(605));
  EXPECT_FALSE(db->RemoveCachedPager(605));

  LoggedLines log;
  // 602 fails in CachePager for its missing name; 999 fails earlier because LoadUserConfig finds
  // no row. Both log place 68 (kFromUserRow).
  EXPECT_FALSE(UserAccess::CreatePagerForUser(UserStoreOf(*db), 602, nullptr));
  EXPECT_FALSE(UserAccess::CreatePagerForUser(UserStoreOf(*db), 999, nullptr));
  const auto failed = WithCode(log.Stop(), 0xAFFF4F56u);
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_NE(failed[0].text.find(L"(68)"), std::wstring::npos);
}

// A user forgotten by id and loaded again has two device objects, each
// with its record: destroying the old one takes only its own record away,
// and the user stays found by id under the new one.
TEST_F(PagerListTest, DestroyingAForgottenDeviceObjectLeavesTheUsersNewRecord) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S62"));
  UserStore& store = UserStoreOf(*db);
  ASSERT_TRUE(UserAccess::CreatePagerForUser(store, 605, nullptr));
  Pager* old = UserAccess::RecordById(store, 605)->GetPagerImp();
  // RemoveCachedPager drops only the id entry. The old device object keeps its record, so after
  // the second load two are counted.
  ASSERT_TRUE(db->RemoveCachedPager(605));
  ASSERT_TRUE(UserAccess::CreatePagerForUser(store, 605, nullptr));
  PagerRecord* fresh = UserAccess::RecordById(store, 605);
  ASSERT_NE(fresh->GetPagerImp(), old);
  ASSERT_EQ(UserAccess::CachedUsers(store), 2u);

  // As in the lock test below, the record's status is 0 before Destroy.
  ASSERT_TRUE(db->SetPagerDBStatus(old, 0));
  ASSERT_TRUE(db->Destroy(old));
  EXPECT_EQ(UserAccess::CachedUsers(store), 1u);
  EXPECT_EQ(UserAccess::RecordById(store, 605), fresh);
  int id = 0;
  EXPECT_TRUE(db->GetUserId(fresh->GetPagerImp(), &id));
  EXPECT_TRUE(db->SetPagerFlag(605)) << "found by id";
}

// A device object that notes, when it is destroyed, whether its thread
// held the user lock: a device object's destruction takes its own lock,
// which comes before the user lock.
class LockWatchingPager : public FakePager {
 public:
  LockWatchingPager(CriticalSection& userLock, std::vector<bool>& heldAtDestruction)
      : userLock_(userLock), heldAtDestruction_(heldAtDestruction) {}
  // The destructor notes whether the destroying thread owned the user lock at that moment.
  ~LockWatchingPager() override { heldAtDestruction_.push_back(userLock_.GetOwnerThreadId() == GetCurrentThreadId()); }

 private:
  CriticalSection& userLock_;
  std::vector<bool>& heldAtDestruction_;
};

// Each case must empty the cache and destroy the device object exactly once with the user lock
// released. The single false in the vector checks both.
TEST(PagerListLockTest, DeviceObjectsLeavingTheCacheGoOnceTheUserLockIsReleased) {
  const struct {
    const char* what;
    void (*leave)(PMDatabaseSQLImp& db, Pager* pager);
  } cases[] = {
      {"Destroy", [](PMDatabaseSQLImp& db, Pager* pager) { EXPECT_TRUE(db.Destroy(pager)); }},
      {"ReloadPagerList", [](PMDatabaseSQLImp& db, Pager*) { db.ReloadPagerList(nullptr); }},
      {"Close", [](PMDatabaseSQLImp& db, Pager*) { db.Close(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DatabasePtr db = NewDatabase();
    std::vector<bool> held;
    auto* pager = new LockWatchingPager(UserStoreOf(*db).UserLock(), held);
    // User 7 is added with status 0 as the only cached user, with no database row behind it.
    UserAccess::AddUser(UserStoreOf(*db), pager, 7)->SetDBStatus(0);
    c.leave(*db, pager);
    EXPECT_EQ(UserAccess::CachedUsers(UserStoreOf(*db)), 0u);
    EXPECT_EQ(held, std::vector<bool>{false});
  }
}

}  // namespace
