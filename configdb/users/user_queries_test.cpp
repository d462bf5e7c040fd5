// The one-statement questions about the server's users on PostgreSQL, and
// the two operations that bring a cached record in step with the row.
#include <functional>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "configdb/pm_database_for_tests.h"
#include "configdb/users/statement_tap_for_tests.h"
#include "configdb/users/user_config_data.h"
#include "device/pager.h"
#include "foundation/time_convert.h"

namespace {

class UserQueriesTest : public TappedUserRowsTest {
 protected:
  // Narrows each wide character on its own, which suits the ASCII values these tests compare. Text
  // that holds no characters becomes an empty string.
  std::string Wide(const zev::ZEVString& text) {
    const wchar_t* chars = text.GetWide();
    const std::wstring wide = chars != nullptr ? chars : L"";
    return std::string(wide.begin(), wide.end());
  }
};

TEST_F(UserQueriesTest, CountsTheServersUsersOfTheObjectsAgentCurrentOrPending) {
  // The server 1 users are ids 1, 2 and 6 by current server and ids 3 and 4 by pending server; id
  // 5 is neither. So the count is 5 with no agent. Agent 7 finds ids 1 and 3, agent 3 finds ids 2
  // and 4, and agent 9 finds none. Id 6, with a NULL agent, counts only when no agent is set.
  Sql("INSERT INTO UserConfig (Id, ServerConfigId, PendingServerConfigId, AgentId) VALUES "
      "(1, 1, 0, 7), (2, 1, 0, 3), (3, 2, 1, 7), (4, 2, 1, 3), (5, 2, 0, 7), (6, 1, 2, NULL)");
  const struct {
    int agent;
    int count;
  } cases[] = {{0, 5}, {7, 2}, {3, 2}, {9, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    // Each case opens its own object on S1 with that case's agent.
    DatabasePtr db = NewDatabase();
    ASSERT_TRUE(OpenServer(*db, "S1", false, c.agent));
    int count = -1;
    ASSERT_TRUE(db->GetUserCount(&count));
    EXPECT_EQ(count, c.count);
  }
  // A null output gives false before any statement runs.
  EXPECT_FALSE(database_->GetUserCount(nullptr));
}

TEST_F(UserQueriesTest, PinsGoToTheEntriesOfExactlyTheirMailboxDN) {
  // Row c has a NULL PIN and row d belongs to server 2. The PIN look-up is not limited to the
  // object's server, so d is still filled.
  Sql("INSERT INTO UserConfig (Id, ServerConfigId, MailboxDN, PIN) VALUES "
      "(1, 1, '/o=x/cn=a', '2000ABCD'), (2, 1, '/o=x/cn=b', '100'), (3, 1, '/o=x/cn=c', NULL), "
      "(4, 2, '/o=x/cn=d', '42')");
  zev::ZEVString a(L"keep");
  zev::ZEVString b(L"keep");
  zev::ZEVString c(L"keep");
  zev::ZEVString d(L"keep");
  zev::ZEVString upper(L"keep");
  zev::ZEVString missing(L"keep");
  std::map<std::wstring, zev::ZEVString*> pins = {
      {L"/o=x/cn=a", &a},     {L"/o=x/cn=b", &b},           {L"/o=x/cn=c", &c}, {L"/o=x/cn=d", &d},
      {L"/O=X/CN=B", &upper}, {L"/o=x/cn=none", &missing}, {L"/o=x/cn=nul", nullptr},
  };
  // Take() empties the tap, so the next Take() holds only this call's statements.
  Tap().Take();
  ASSERT_TRUE(database_->GetUserPIN(pins));
  const std::vector<SentStatement> sent = Tap().Take();
  ASSERT_EQ(sent.size(), 1u);
  // Seven keys fit in one part, so one statement carries seven placeholders, including the one for
  // the entry with a null target.
  EXPECT_EQ(sent[0].text, L"SELECT PIN, MailboxDN FROM UserConfig WHERE MailboxDN IN (?,?,?,?,?,?,?)");
  // Parameters follow the map's order, and '/O' sorts before '/o' because 'O' comes before 'o'.
  const std::vector<std::string> keysInOrder = {"N'/O=X/CN=B'", "N'/o=x/cn=a'",    "N'/o=x/cn=b'", "N'/o=x/cn=c'",
                                                "N'/o=x/cn=d'", "N'/o=x/cn=none'", "N'/o=x/cn=nul'"};
  EXPECT_EQ(sent[0].parameters, keysInOrder);
  EXPECT_EQ(Wide(a), "2000ABCD");
  EXPECT_EQ(Wide(b), "100");
  EXPECT_EQ(Wide(c), "keep") << "a NULL PIN";
  EXPECT_EQ(Wide(d), "42") << "any server's user";
  EXPECT_EQ(Wide(upper), "keep") << "the row's MailboxDN differs in letter case";
  EXPECT_EQ(Wide(missing), "keep");

  std::map<std::wstring, zev::ZEVString*> none;
  Tap().Take();
  // An empty map runs no statement and still gives true.
  EXPECT_TRUE(database_->GetUserPIN(none));
  EXPECT_TRUE(Tap().Take().empty());
}

TEST_F(UserQueriesTest, ALongListOfMailboxesIsAskedInPartsOfAThousand) {
  // 2500 rows plus one key without a row make 2501 keys, and parts of 1000 give 1000, 1000 and 501
  // parameters. The parts follow the map's text order rather than numeric order, yet every key is
  // sent exactly once.
  Sql("INSERT INTO UserConfig (Id, ServerConfigId, MailboxDN, PIN) "
      "SELECT n, 1, '/o=x/cn=' || n, n::text FROM generate_series(1, 2500) AS n");
  std::vector<zev::ZEVString> texts(2501);
  std::map<std::wstring, zev::ZEVString*> pins;
  for (int n = 1; n <= 2501; ++n) pins[L"/o=x/cn=" + std::to_wstring(n)] = &texts[n - 1];
  Tap().Take();
  ASSERT_TRUE(database_->GetUserPIN(pins));
  const std::vector<SentStatement> sent = Tap().Take();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].parameters.size(), 1000u);
  EXPECT_EQ(sent[1].parameters.size(), 1000u);
  EXPECT_EQ(sent[2].parameters.size(), 501u);
  for (int n = 1; n <= 2500; ++n) ASSERT_EQ(Wide(texts[n - 1]), std::to_string(n)) << n;
  // Key 2501 has no row, so its default-constructed text stays empty.
  EXPECT_EQ(Wide(texts[2500]), "");
}

TEST_F(UserQueriesTest, CompanyRelayAndAgentLookUps) {
  // bob's empty company and cy's NULL one both count as no value, since a column of no bytes is
  // treated as empty. dee is a user of server 2, while the object is on S1.
  Sql("INSERT INTO MbAddressLookup (ServerConfigId, UserName, CompanyName) VALUES "
      "(1, 'ann', 'Acme'), (1, 'bob', ''), (1, 'cy', NULL), (2, 'dee', 'Other');"
      "INSERT INTO ServerSRPMap (SRPId, SRPHostName) VALUES ('R1', 'relay1.example.com');"
      "INSERT INTO UserConfig (Id, ServerConfigId, MailboxDN, RoutingInfo, AgentId) VALUES "
      "(1, 1, '/o=x/cn=a', 'R1', 4), (2, 1, '/o=x/cn=b', 'R2', NULL), (3, 2, '/o=x/cn=c', 'R1', 5)");
  const struct {
    const wchar_t* user;
    bool found;
    const char* company;
  } companies[] = {{L"ann", true, "Acme"}, {L"bob", false, "keep"}, {L"cy", false, "keep"},
                   {L"dee", false, "keep"}, {L"x' OR '1'='1", false, "keep"}};
  for (const auto& c : companies) {
    SCOPED_TRACE(c.company);
    zev::ZEVString company(L"keep");
    EXPECT_EQ(database_->GetUserCompanyName(zev::ZEVString(c.user), &company), c.found);
    EXPECT_EQ(Wide(company), c.company);
  }
  EXPECT_FALSE(database_->GetUserCompanyName(zev::ZEVString(L"ann"), nullptr));
  zev::ZEVString company(L"keep");
  EXPECT_FALSE(database_->GetUserCompanyName(zev::ZEVString(), &company)) << "a name with no text names no user";
  EXPECT_EQ(Wide(company), "keep");

  EXPECT_TRUE(database_->IsUserOnSameRelay(1, "relay1.example.com"));
  // User 3 is on server 2, so the relay check does not depend on the object's server. User 2's R2
  // has no row in ServerSRPMap.
  EXPECT_TRUE(database_->IsUserOnSameRelay(3, "relay1.example.com"));
  EXPECT_FALSE(database_->IsUserOnSameRelay(2, "relay1.example.com")) << "R2 is no relay of the map";
  EXPECT_FALSE(database_->IsUserOnSameRelay(1, "relay2.example.com"));
  EXPECT_FALSE(database_->IsUserOnSameRelay(1, nullptr));

  // The stale entry is cleared first. Only server 1's users come back, and user 2's NULL agent
  // becomes -1.
  std::map<std::string, std::int32_t> agents = {{"stale", 1}};
  ASSERT_TRUE(database_->GetAgentIDMap(agents));
  const std::map<std::string, std::int32_t> expected = {{"/o=x/cn=a", 4}, {"/o=x/cn=b", -1}};
  EXPECT_EQ(agents, expected);
}

TEST_F(UserQueriesTest, UserConfigDataFillsTheFieldsOfNonNullColumns) {
  // Row 2 has NULL in DeviceType and in all the key-generation columns.
  Sql("INSERT INTO UserConfig (Id, ServerConfigId, DisplayName, PIN, DeviceType, MailboxDN, KeyGenPassword, "
      "KeyGenExpiryTime, KeyGenMaxAttempts, KeyGenNumAttempts) VALUES "
      "(1, 1, 'J\u00f6rg', '2000ABCD', 5, '/o=x/cn=a', 'pw', '2020-01-02 03:04:05', 9, 2),"
      "(2, 1, 'B', '100', NULL, '/o=x/cn=b', NULL, NULL, NULL, NULL)");
  PMDBInterface::UserConfigData full;
  full.Id = 1;
  ASSERT_TRUE(database_->GetUserConfigData(&full));
  EXPECT_EQ(full.DisplayName, L"J\u00f6rg");
  EXPECT_EQ(full.PIN, 0x2000ABCDu);
  EXPECT_EQ(full.DeviceType, 5);
  EXPECT_EQ(full.MailboxDN, "/o=x/cn=a");
  EXPECT_EQ(full.KeyGenPassword, "pw");
  EXPECT_EQ(full.KeyGenExpiryTime, 1577934245);
  EXPECT_EQ(full.KeyGenMaxAttempts, 9);
  EXPECT_EQ(full.KeyGenNumAttempts, 2);

  // Fields whose column is NULL keep what the caller put in: 77, the caller's password and 3.
  PMDBInterface::UserConfigData partial;
  partial.Id = 2;
  partial.DeviceType = 77;
  partial.KeyGenPassword = "caller's";
  partial.KeyGenMaxAttempts = 3;
  ASSERT_TRUE(database_->GetUserConfigData(&partial));
  EXPECT_EQ(partial.PIN, 100u);
  EXPECT_EQ(partial.DeviceType, 77);
  EXPECT_EQ(partial.KeyGenPassword, "caller's");
  EXPECT_EQ(partial.KeyGenMaxAttempts, 3);

  PMDBInterface::UserConfigData none;
  Tap().Take();
  // Id 0 and a null record give false before any statement is sent.
  EXPECT_FALSE(database_->GetUserConfigData(&none)) << "Id 0";
  EXPECT_FALSE(database_->GetUserConfigData(nullptr));
  EXPECT_TRUE(Tap().Take().empty());
}

// The key-generation password leaves no byte of itself in the record's
// memory when the record goes, after a shorter one was set over it or
// another record was copied over it. A short password is kept inside the
// record itself, where the test can still look once the record is gone.
TEST(UserConfigDataTest, NoByteOfAPasswordStaysInTheRecordWhenItGoes) {
  const std::string secret = "abcdefgh-SECRET";
  PMDBInterface::UserConfigData longer;
  longer.KeyGenPassword = std::string(40, 'L');
  const struct {
    const char* what;
    std::function<void(PMDBInterface::UserConfigData&)> change;
  } cases[] = {
      {"a shorter password set", [](PMDBInterface::UserConfigData& data) { data.KeyGenPassword = "pw"; }},
      {"a record with a longer one copied over it",
       [&longer](PMDBInterface::UserConfigData& data) { data = longer; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Placement new into a local byte buffer lets the test read the record's bytes after its
    // destructor has run.
    alignas(PMDBInterface::UserConfigData) unsigned char storage[sizeof(PMDBInterface::UserConfigData)];
    auto* data = new (storage) PMDBInterface::UserConfigData;
    data->KeyGenPassword = secret;
    // The first case sets a two-character password over the secret; the second copies in a record
    // whose password is 40 characters long.
    c.change(*data);
    data->~UserConfigData();
    const std::string_view left(reinterpret_cast<const char*>(storage), sizeof storage);
    EXPECT_EQ(left.find("SECRET"), std::string_view::npos);
  }
}

TEST_F(UserQueriesTest, ServerStatusAndReferenceIdsReachTheCachedRecord) {
  // The row gets server 1 from AddUser, pending server 2 and generator 5. The cached server is set
  // to 9 so the read can be seen replacing it with 1.
  Pager* pager = AddUser(7, "PendingServerConfigId, RefIdGenerator", "2, 5");
  Record(pager)->SetServerConfigId(9);
  int server = -1;
  int pending = -1;
  ASSERT_TRUE(database_->GetUserToServerStatus(pager, &server, &pending));
  EXPECT_EQ(server, 1);
  EXPECT_EQ(pending, 2);
  EXPECT_EQ(Record(pager)->GetServerConfigId(), 1);
  EXPECT_EQ(Record(pager)->GetPendingServerConfigId(), 2);
  // A null output pointer gives false before any statement runs.
  EXPECT_FALSE(database_->GetUserToServerStatus(pager, nullptr, &pending));

  // -1 fits the signed column as it is.
  UserConfigStatements();
  ASSERT_TRUE(database_->SetRefIDGenerator(pager, -1));
  const std::vector<SentStatement> sent = UserConfigStatements();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, L" UPDATE UserConfig SET RefIDGenerator = -1 WHERE Id = 7 ");
  // After the update, both the row and the cached record hold -1.
  EXPECT_EQ(Text("SELECT RefIdGenerator FROM UserConfig WHERE Id = 7"), "-1");
  EXPECT_EQ(Record(pager)->GetRefIdGenerator(), -1);

  // The row is gone: no answer of success, and the cache stays.
  Sql("DELETE FROM UserConfig WHERE Id = 7");
  EXPECT_FALSE(database_->SetRefIDGenerator(pager, 12));
  EXPECT_EQ(Record(pager)->GetRefIdGenerator(), -1);
  server = pending = -1;
  // The status read finds no row, so it gives false and leaves both outputs and the cached server
  // 1 as they were.
  EXPECT_FALSE(database_->GetUserToServerStatus(pager, &server, &pending));
  EXPECT_EQ(server, -1);
  EXPECT_EQ(Record(pager)->GetServerConfigId(), 1);
}

// A column without a value leaves the caller's output as it was, and the
// cached record too: whatever the caller's variable held (here -1, often
// never set) is no server of the user's.
TEST_F(UserQueriesTest, ServerStatusOfANullColumnLeavesTheCachedServerAlone) {
  Pager* pager = AddUser(7);
  // The server stays 1 from AddUser and the pending server becomes NULL. The cache is preset to 9
  // and 4 to show which values the read replaces.
  Sql("UPDATE UserConfig SET PendingServerConfigId = NULL WHERE Id = 7");
  Record(pager)->SetServerConfigId(9);
  Record(pager)->SetPendingServerConfigId(4);
  int server = -1;
  int pending = -1;
  ASSERT_TRUE(database_->GetUserToServerStatus(pager, &server, &pending));
  EXPECT_EQ(server, 1);
  EXPECT_EQ(pending, -1) << "the output keeps the caller's value";
  EXPECT_EQ(Record(pager)->GetServerConfigId(), 1);
  EXPECT_EQ(Record(pager)->GetPendingServerConfigId(), 4) << "the cache keeps its own value";
}

}  // namespace
