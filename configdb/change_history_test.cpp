// The change-history poll on PostgreSQL: history rows against the cache,
// the cycle flags and the listener's events; the last processed id; a
// user that cannot be loaded; a poll beside a close.
#include <climits>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "configdb/core/operation_log.h"
#include "configdb/users/user_rows_for_tests.h"
#include "device/pager.h"

namespace {

// Each event as (event, user id of the device object or 0, value).
class HistoryListener : public ChangeListener {
 public:
  using Event = std::tuple<int, int, int>;
  void OnUserEvent(int event, Pager* pager) override { events.emplace_back(event, Id(pager), 0); }
  void OnUserHistoryEvent(int event, Pager* pager, int value) override {
    events.emplace_back(event, Id(pager), value);
  }
  void OnServerSettingChanged(int) override {}
  static int Id(Pager* pager) { return pager != nullptr ? pager->GetUserId() : 0; }
  std::vector<Event> Take() { return std::exchange(events, {}); }
  std::vector<Event> events;
};

class ChangeHistoryTest : public UserRowsTest {
 protected:
  static void SetUpTestSuite() {
    UserRowsTest::SetUpTestSuite();
    if (morvale::testing::PostgresConnectionString().empty()) return;
    Sql("INSERT INTO ServerConfig (Id, ServiceName) VALUES (41, 'H1'), (42, 'H2')");
  }
  void SetUp() override {
    UserRowsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("DELETE FROM ConfigHistory; DELETE FROM UserStats; DELETE FROM UserConfig;"
        "INSERT INTO UserConfig (Id, ServerConfigId, DisplayName, MailboxDN, ITPolicy2Id) VALUES "
        "(1, 41, 'A', '/o=x/cn=a', 5), (2, 41, 'B', '/o=x/cn=b', 6), (4, 42, 'D', '/o=x/cn=d', 5);"
        "INSERT INTO ConfigHistory (ChangeType) VALUES (1)");
    db_ = NewDatabase();
    ASSERT_TRUE(OpenServer(*db_, "H1", true, 0, &listener_));
    listener_.Take();
  }
  // The history rows (SQL value lists of ChangeType, ObjectId,
  // ServerConfigId, Operation, Text, Extra), after every row so far.
  static void History(const std::string& rows) {
    Sql("INSERT INTO ConfigHistory (ChangeType, ObjectId, ServerConfigId, Operation, Text, Extra) VALUES " + rows);
  }
  std::int64_t LastId() { return UserStoreTestAccess::LastHistoryId(UserStoreOf(*db_)); }
  PagerRecord* Cached(int userId) { return UserStoreTestAccess::RecordById(UserStoreOf(*db_), userId); }
  std::wstring CachedName(int userId) {
    PagerRecord* record = Cached(userId);
    wchar_t* name = nullptr;
    if (record != nullptr) record->GetDisplayName(&name);
    return name != nullptr ? name : L"(none)";
  }

  HistoryListener listener_;
  DatabasePtr db_;
};

TEST_F(ChangeHistoryTest, EachRowTypeReachesTheCacheFlagsAndListener) {
  using E = HistoryListener::Event;
  struct Case {
    const char* what;
    const char* before;  // SQL run before the rows are added
    std::string rows;
    std::vector<E> events;
    const char* flags;  // the eight flags afterwards, '1' set
  };
  const std::vector<Case> cases = {
      {"a cached user changed", "UPDATE UserConfig SET DisplayName = 'A2' WHERE Id = 1",
       "(200, 1, 41, 'U', NULL, 0)", {E{4, 1, 0}}, "00000000"},
      {"a new user of the server", "INSERT INTO UserConfig (Id, ServerConfigId, DisplayName) VALUES (3, 41, 'C')",
       "(200, 3, 41, 'U', NULL, 0)", {E{1, 3, 0}}, "00000000"},
      {"a deleted user", "", "(200, 2, 41, 'D', NULL, 0)", {E{256, 2, 0}}, "00000000"},
      {"another server's user", "", "(200, 4, 42, 'U', NULL, 0)", {}, "00000000"},
      {"updated and deleted in one poll: handled once", "",
       "(200, 1, 41, 'U', NULL, 0), (200, 1, 41, 'D', NULL, 0)", {E{4, 1, 0}}, "00000000"},
      {"a policy's users", "", "(510, 5, NULL, NULL, NULL, NULL), (510, 77, NULL, NULL, NULL, NULL)",
       {E{4, 1, 0}}, "00010000"},
      {"per-user history events", "",
       "(4005, 0, 41, NULL, '7', 1), (4005, 0, 41, NULL, '0', 1), (4010, 0, 41, NULL, '9', 99)",
       {E{512, 1, 7}, E{512, 0, 9}}, "00000000"},
      // A value past 32 bits stops at the end of the range it passed,
      // never wraps to another value, 0 (no event) among them.
      {"history event values past 32 bits", "",
       "(4005, 0, 41, NULL, '4294967303', 1), (4005, 0, 41, NULL, '-4294967296', 1), "
       "(4005, 0, 41, NULL, ' 2147483647x', 1)",
       {E{512, 1, INT_MAX}, E{512, 1, INT_MIN}, E{512, 1, INT_MAX}}, "00000000"},
      {"server rows of this server", "",
       "(100, 0, 41, NULL, NULL, NULL), (170, 0, 41, NULL, NULL, NULL), (185, 0, 41, NULL, NULL, NULL)", {},
       "11100000"},
      {"server rows of another server", "",
       "(100, 0, 42, NULL, NULL, NULL), (170, 0, 42, NULL, NULL, NULL), (185, 0, 42, NULL, NULL, NULL), "
       "(4020, 0, 42, NULL, NULL, NULL)",
       {}, "00000000"},
      {"templates and the purge of no server", "",
       "(175, 0, 41, NULL, 'x ServiceBookDataTemplate', NULL), (4020, 0, NULL, NULL, NULL, NULL)", {}, "00001001"},
      {"a template of another kind", "", "(175, 0, 41, NULL, 'other', NULL)", {}, "00000000"},
      {"the other template row", "", "(1400, 0, 41, NULL, NULL, NULL)", {}, "00001000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (*c.before != '\0') Sql(c.before);
    History(c.rows);
    char flags[8] = {};
    ASSERT_TRUE(db_->CheckDB(flags));
    EXPECT_EQ(listener_.Take(), c.events);
    std::string set;
    for (char flag : flags) set += flag != 0 ? '1' : '0';
    EXPECT_EQ(set, c.flags);
    EXPECT_EQ(LastId(), Scalar(L"SELECT max(Id) FROM ConfigHistory")) << "every row processed";
  }
  EXPECT_EQ(CachedName(1), L"A2");
  EXPECT_EQ(CachedName(3), L"C");
  EXPECT_EQ(Cached(4), nullptr);
}

TEST_F(ChangeHistoryTest, UsersChangedInOnePollEachTakeTheirOwnRow) {
  using E = HistoryListener::Event;
  Sql("INSERT INTO UserConfig (Id, ServerConfigId, DisplayName, MailboxDN) VALUES (5, 41, 'E', '/o=x/cn=e');"
      "UPDATE UserConfig SET DisplayName = 'A' || Id || 'x' WHERE Id IN (1, 2, 4, 5)");
  // Not in the order of the users' rows, a user of another server among
  // them and one user named twice.
  History("(200, 5, 41, 'U', NULL, 0), (200, 2, 41, 'U', NULL, 0), (200, 4, 42, 'U', NULL, 0), "
          "(200, 1, 41, 'U', NULL, 0), (200, 2, 41, 'U', NULL, 0)");
  char flags[8] = {};
  ASSERT_TRUE(db_->CheckDB(flags));
  EXPECT_EQ(listener_.Take(), (std::vector<E>{{1, 5, 0}, {4, 2, 0}, {4, 1, 0}}));
  EXPECT_EQ(CachedName(1), L"A1x");
  EXPECT_EQ(CachedName(2), L"A2x");
  EXPECT_EQ(CachedName(5), L"A5x");
  EXPECT_EQ(Cached(4), nullptr);
  EXPECT_EQ(LastId(), Scalar(L"SELECT max(Id) FROM ConfigHistory"));

  // The next poll finds the rows again.
  Sql("UPDATE UserConfig SET DisplayName = 'B' || Id WHERE Id IN (1, 2)");
  History("(200, 2, 41, 'U', NULL, 0), (200, 1, 41, 'U', NULL, 0)");
  ASSERT_TRUE(db_->CheckDB(flags));
  EXPECT_EQ(listener_.Take(), (std::vector<E>{{4, 2, 0}, {4, 1, 0}}));
  EXPECT_EQ(CachedName(1), L"B1");
  EXPECT_EQ(CachedName(2), L"B2");
}

TEST_F(ChangeHistoryTest, SetFlagsSkipTheirWorkAndANewRowlessPollReadsOnlyTheNewestId) {
  char flags[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  Sql("UPDATE ServerConfig SET LinkStatus = 9 WHERE Id = 41");
  History("(100, 0, 41, NULL, NULL, NULL)");
  ASSERT_TRUE(db_->CheckDB(flags));
  EXPECT_NE(ServerStoreTestAccess::Server(ServerStoreOf(*db_)).LinkStatus, 9) << "flag 0 was set";
  flags[0] = 0;
  History("(100, 0, 41, NULL, NULL, NULL)");
  ASSERT_TRUE(db_->CheckDB(flags));
  EXPECT_EQ(ServerStoreTestAccess::Server(ServerStoreOf(*db_)).LinkStatus, 9);

  const std::int64_t last = LastId();
  const DWORD before = GetConnectionPool().GetStatistics().commandCount;
  ASSERT_TRUE(db_->CheckDB(flags));
  EXPECT_EQ(GetConnectionPool().GetStatistics().commandCount - before, 1u) << "the newest id alone";
  EXPECT_EQ(LastId(), last);
  EXPECT_FALSE(db_->CheckDB(nullptr));
}

TEST_F(ChangeHistoryTest, AUserThatCannotBeLoadedStopsThePollBeforeItsRow) {
  // The user list gives user 2 a DeviceType that is no number.
  const std::string original = Text("SELECT pg_get_functiondef('getagentuserlistwithmaxhistid'::regproc)");
  std::string broken = original;
  const std::string column = "ServerDN, DeviceType,";
  ASSERT_NE(broken.find(column), std::string::npos);
  broken.replace(broken.find(column), column.size(),
                 "ServerDN, CASE WHEN Id = 2 THEN 'x' ELSE DeviceType::text END AS DeviceType,");
  History("(100, 0, 41, NULL, NULL, NULL)");
  const std::int64_t beforeUser = Scalar(L"SELECT max(Id) FROM ConfigHistory");
  History("(200, 2, 41, 'U', NULL, 0), (200, 1, 41, 'U', NULL, 0)");
  Sql(broken);
  char flags[8] = {};
  LoggedLines log;
  EXPECT_TRUE(db_->CheckDB(flags));
  const std::vector<CapturedLine> lines = log.Stop();
  Sql(original);
  bool deferred = false;
  for (const CapturedLine& line : lines) {
    deferred = deferred || line.text == L"Failure on LoadUserConfig( ID=2 ); deferring remaining history items to "
                                        L"next cycle.";
  }
  EXPECT_TRUE(deferred);
  EXPECT_EQ(LastId(), beforeUser) << "the row before the user's";
  EXPECT_EQ(flags[0], 1);
  EXPECT_TRUE(listener_.Take().empty()) << "user 1's row waits too";

  // The next poll reads both rows again.
  ASSERT_TRUE(db_->CheckDB(flags));
  EXPECT_EQ(listener_.Take(), (std::vector<HistoryListener::Event>{{4, 2, 0}, {4, 1, 0}}));
  EXPECT_EQ(LastId(), Scalar(L"SELECT max(Id) FROM ConfigHistory"));
}

// A listener that throws on every user event: what it throws stays inside
// the poll, logged under the operation's name, and the poll goes on past
// each row, so that none of them is read again on every later poll.
TEST_F(ChangeHistoryTest, WhatTheListenerThrowsOnAUserEventStopsNeitherThePollNorTheCache) {
  struct Throwing : HistoryListener {
    void OnUserEvent(int event, Pager* pager) override {
      HistoryListener::OnUserEvent(event, pager);
      throw 1;
    }
    void OnUserHistoryEvent(int event, Pager* pager, int value) override {
      HistoryListener::OnUserHistoryEvent(event, pager, value);
      throw 1;
    }
  } throwing;
  UserStoreTestAccess::SetListener(UserStoreOf(*db_), &throwing);
  using E = HistoryListener::Event;
  struct Case {
    const char* what;
    const char* before;  // SQL run before the rows are added
    std::string rows;
    std::vector<E> events;
    std::vector<const wchar_t*> logged;  // the names of the 20061 lines
  };
  const std::vector<Case> cases = {
      {"a cached user changed", "UPDATE UserConfig SET DisplayName = 'A2' WHERE Id = 1",
       "(200, 1, 41, 'U', NULL, 0)", {E{4, 1, 0}}, {L"PMDatabaseSQLImp::CheckDB"}},
      {"a new user of the server", "INSERT INTO UserConfig (Id, ServerConfigId, DisplayName) VALUES (3, 41, 'C')",
       "(200, 3, 41, 'U', NULL, 0)", {E{1, 3, 0}}, {L"PMDatabaseSQLImp::CachePager"}},
      {"a policy's users", "", "(510, 5, NULL, NULL, NULL, NULL)", {E{4, 1, 0}}, {L"PMDatabaseSQLImp::CheckDB"}},
      {"a per-user history event", "", "(4005, 0, 41, NULL, '7', 1)", {E{512, 1, 7}},
       {L"PMDatabaseSQLImp::CheckDB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (*c.before != '\0') Sql(c.before);
    // A row after the user's shows that the poll went on.
    History(c.rows + ", (1400, 0, 41, NULL, NULL, NULL)");
    char flags[8] = {};
    LoggedLines log;
    EXPECT_TRUE(db_->CheckDB(flags));
    const std::vector<CapturedLine> lines = WithCode(log.Stop(), kEventUnexpectedException);
    EXPECT_EQ(throwing.Take(), c.events);
    ASSERT_EQ(lines.size(), c.logged.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].text.find(c.logged[i]), std::wstring::npos) << i;
    }
    EXPECT_EQ(flags[4], 1) << "the row after it was applied";
    EXPECT_EQ(LastId(), Scalar(L"SELECT max(Id) FROM ConfigHistory"));
  }
  EXPECT_EQ(CachedName(1), L"A2");
  EXPECT_EQ(CachedName(3), L"C");
  UserStoreTestAccess::SetListener(UserStoreOf(*db_), &listener_);
}

// An object opened without a listener keeps its cache in step all the
// same: a new user of the server is cached, a cached one takes its row.
TEST_F(ChangeHistoryTest, WithoutAListenerTheCacheStillFollowsTheRows) {
  UserStoreTestAccess::SetListener(UserStoreOf(*db_), nullptr);
  Sql("INSERT INTO UserConfig (Id, ServerConfigId, DisplayName) VALUES (3, 41, 'C');"
      "UPDATE UserConfig SET DisplayName = 'A2' WHERE Id = 1");
  History("(200, 3, 41, 'U', NULL, 0), (200, 1, 41, 'U', NULL, 0)");
  char flags[8] = {};
  EXPECT_TRUE(db_->CheckDB(flags));
  EXPECT_EQ(CachedName(3), L"C");
  EXPECT_EQ(CachedName(1), L"A2");
  EXPECT_EQ(LastId(), Scalar(L"SELECT max(Id) FROM ConfigHistory"));
  UserStoreTestAccess::SetListener(UserStoreOf(*db_), &listener_);
}

TEST_F(ChangeHistoryTest, NoPollRunsInAClosedObject) {
  db_->Close();
  Sql("INSERT INTO UserConfig (Id, ServerConfigId, DisplayName) VALUES (3, 41, 'C')");
  History("(200, 3, 41, 'U', NULL, 0)");
  char flags[8] = {};
  EXPECT_FALSE(db_->CheckDB(flags));
  EXPECT_EQ(Cached(3), nullptr);
  EXPECT_TRUE(listener_.Take().empty());
}

}  // namespace
