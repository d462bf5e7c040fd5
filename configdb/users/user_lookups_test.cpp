// Look-ups of user and policy ids.
#include <gtest/gtest.h>

#include "configdb/core/scripted_pool_for_tests.h"
#include "configdb/open_database_for_tests.h"

namespace {

using UserAccess = UserStoreTestAccess;

class UserLookupsTest : public OpenDatabaseTest {
 protected:
  // The rows go in once for the whole suite, and only when a PostgreSQL connection string is set.
  // User 802's address is written with a doubled quote, the SQL form of o'brien.
  static void SetUpTestSuite() {
    OpenDatabaseTest::SetUpTestSuite();
    if (morvale::testing::PostgresConnectionString().empty()) return;
    Sql("INSERT INTO ServerConfig (Id, ServiceName) VALUES (81, 'S81');"
        "INSERT INTO UserConfig (Id, DisplayName, MailboxDN, MailboxSMTPAddr, ServerConfigId, AgentId) VALUES "
        "(801, 'A', '/o=Org/cn=a', 'a@example.com', 81, 0),"
        "(802, 'B', '/o=Org/cn=b', 'o''brien@example.com', 81, 4)");
  }
};

TEST_F(UserLookupsTest, FindsUsersBySmtpAddressAndMailboxDN) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S81"));
  // Mixed letter case still finds 801, so addresses are compared without regard to case. The text
  // with quotes and OR finds no one, because it reaches the query only as a parameter.
  const struct {
    const wchar_t* address;
    bool found;
    int id;
  } addresses[] = {
      {L"a@example.com", true, 801}, {L"A@Example.COM", true, 801},     {L"o'brien@example.com", true, 802},
      {L"x' OR '1'='1", false, 0},   {L"nobody@example.com", false, 0},
  };
  for (const auto& a : addresses) {
    SCOPED_TRACE(std::wstring(a.address).size());
    int id = -1;
    EXPECT_EQ(db->GetUserIdByEmail(a.address, &id), a.found);
    // A miss leaves id at the -1 it was given before the call.
    EXPECT_EQ(id, a.found ? a.id : -1);
  }
  EXPECT_FALSE(db->GetUserIdByEmail(nullptr, nullptr));

  EXPECT_EQ(db->CheckUserExists("/o=Org/cn=a"), 801);
  // The MailboxDN look-up also ignores letter case.
  EXPECT_EQ(db->CheckUserExists("/O=ORG/CN=B"), 802);
  EXPECT_EQ(db->CheckUserExists("/o=Org/cn=z"), 0);
  EXPECT_EQ(db->CheckUserExists(nullptr), 0);
}

TEST_F(UserLookupsTest, DefaultPolicyAndAgentOfAUser) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S81"));
  // With no policy named Default the look-up gives 0. The row added next is deleted again so the
  // suite's other tests see no policy.
  EXPECT_EQ(UserAccess::DefaultPolicyId(UserStoreOf(*db)), 0) << "no 'Default' policy: Open goes on with 0";
  Sql("INSERT INTO ITPolicy2 (Id, PolicyName) VALUES (12, 'Default')");
  EXPECT_EQ(UserAccess::DefaultPolicy(UserStoreOf(*db)), 12);
  Sql("DELETE FROM ITPolicy2");

  int agent = -1;
  int server = -1;
  // found starts true to show that the call clears it itself.
  bool found = true;
  ASSERT_TRUE(db->GetAgentIdforUserId(802, &agent, &server, &found));
  EXPECT_TRUE(found);
  EXPECT_EQ(agent, 4);
  EXPECT_EQ(server, 81);
  ASSERT_TRUE(db->GetAgentIdforUserId(801, &agent, &server, &found));
  EXPECT_TRUE(found) << "agent 0 is a value";
  EXPECT_EQ(agent, 0);
  agent = server = -1;
  // An unknown user still gives true, with found false and both outputs left at -1.
  ASSERT_TRUE(db->GetAgentIdforUserId(999, &agent, &server, &found));
  EXPECT_FALSE(found);
  EXPECT_EQ(agent, -1);
  EXPECT_EQ(server, -1);
}

// A look-up that fails is told from one that finds nothing, and AddPager
// then writes nothing: the user's row may exist.
class UserLookupFailureTest : public ScriptedPoolTest {};

// Each PushError fails the next statement the scripted driver runs. The failed existence look-up
// gives -1, not the 0 of an absent user.
TEST_F(UserLookupFailureTest, AFailedExistenceLookUpIsNotAnAbsentUser) {
  DatabasePtr db = NewDatabase();
  UserStoreOf(*db).SetServerConfigId(81);
  driver_.PushError("HYT00", L"scripted time-out");
  EXPECT_EQ(db->CheckUserExists("/o=Org/cn=a"), -1);

  driver_.PushError("HYT00", L"scripted time-out");
  const std::size_t before = driver_.Executed().size();
  EXPECT_FALSE(db->AddPager(L"A", "/o=Org/cn=a", "/s", nullptr, 0, false, false, 0, 0, nullptr, nullptr, 0, nullptr));
  const std::vector<std::wstring> executed = driver_.Executed();
  // Exactly one statement more than before, the MailboxDN select, shows that AddPager stopped
  // after its failed look-up; no user was cached either.
  ASSERT_EQ(executed.size(), before + 1) << "the look-up alone";
  EXPECT_NE(executed.back().find(L"SELECT Id FROM UserConfig WHERE MailboxDN = ?"), std::wstring::npos);
  EXPECT_EQ(UserAccess::CachedUsers(UserStoreOf(*db)), 0u);
}

}  // namespace
