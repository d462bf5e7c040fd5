// The server's capabilities: read at Open, stored through the procedure.
#include <gtest/gtest.h>

#include "configdb/open_database_for_tests.h"

namespace {

using ServerAccess = ServerStoreTestAccess;

class ServerCapabilitiesTest : public OpenDatabaseTest {
 protected:
  static void SetUpTestSuite() {
    OpenDatabaseTest::SetUpTestSuite();
    if (morvale::testing::PostgresConnectionString().empty()) return;
    Sql("INSERT INTO ServerConfig (Id, ServiceName) VALUES (31, 'S31'), (32, 'S32'), (33, 'S33');"
        "INSERT INTO ServerCapabilities (ServerConfigId, ServiceType, Capabilities) VALUES "
        "(31, 'CICAL', '<cical/>'), (31, 'Zeta', '<zeta/>'), (31, 'Alpha', '<alpha/>'), (31, 'Dispatcher', NULL),"
        "(32, 'SYNC', '<other server/>')");
  }
};

TEST_F(ServerCapabilitiesTest, OpenReadsTheServersRowsUnderTheirServiceIds) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S31"));
  std::wstring text;
  ASSERT_TRUE(db->HasServerCapability(1, text));
  EXPECT_EQ(text, L"<cical/>");
  ASSERT_TRUE(db->HasServerCapability(-1, text));
  EXPECT_EQ(text, L"") << "a NULL text is empty";
  EXPECT_FALSE(db->HasServerCapability(3, text)) << "SYNC belongs to another server";
  // New service types get the next ids in the order the rows come; the
  // order of the procedure's rows is the table's, so only the set is fixed.
  const auto& types = ServerAccess::ServiceTypes(ServerStoreOf(*db));
  ASSERT_EQ(types.count("Alpha"), 1u);
  ASSERT_EQ(types.count("Zeta"), 1u);
  EXPECT_EQ(std::set<int>({types.at("Alpha"), types.at("Zeta")}), std::set<int>({7, 8}));
  EXPECT_EQ(ServerAccess::LastServiceId(ServerStoreOf(*db)), 8);
  std::list<std::wstring> all;
  ASSERT_TRUE(db->GetServerCapabilities(all));
  EXPECT_EQ(all.size(), 4u);
  EXPECT_EQ(all.front(), L"") << "in id order: Dispatcher (-1) first";

  DatabasePtr empty = NewDatabase();
  ASSERT_TRUE(OpenServer(*empty, "S33"));
  all.clear();
  EXPECT_TRUE(empty->GetServerCapabilities(all));
  EXPECT_TRUE(all.empty());
}

TEST_F(ServerCapabilitiesTest, OfTwoRowsOfOneServiceTheFirstIsKept) {
  // Rows the table's key would refuse, as a table without it may hold.
  Sql("ALTER TABLE ServerCapabilities DROP CONSTRAINT servercapabilities_pkey;"
      "INSERT INTO ServerConfig (Id, ServiceName) VALUES (34, 'S34');"
      "INSERT INTO ServerCapabilities (ServerConfigId, ServiceType, Capabilities) VALUES (34, 'CICAL', '<first/>');"
      "INSERT INTO ServerCapabilities (ServerConfigId, ServiceType, Capabilities) VALUES (34, 'CICAL', '<second/>')");
  DatabasePtr db = NewDatabase();
  const bool opened = OpenServer(*db, "S34");
  Sql("DELETE FROM ServerCapabilities WHERE ServerConfigId = 34;"
      "ALTER TABLE ServerCapabilities ADD PRIMARY KEY (ServerConfigId, ServiceType)");
  ASSERT_TRUE(opened);
  std::wstring text;
  ASSERT_TRUE(db->HasServerCapability(1, text));
  EXPECT_EQ(text, L"<first/>");
  EXPECT_EQ(ServerAccess::Capabilities(ServerStoreOf(*db)).size(), 1u);
}

TEST_F(ServerCapabilitiesTest, AFailedLoadKeepsWhatWasThere) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S31"));
  Sql("ALTER TABLE ServerCapabilities RENAME TO ServerCapabilitiesAway");
  EXPECT_FALSE(ServerAccess::LoadServerCapabilities(ServerStoreOf(*db)));
  Sql("ALTER TABLE ServerCapabilitiesAway RENAME TO ServerCapabilities");
  std::wstring text;
  EXPECT_TRUE(db->HasServerCapability(1, text));
  EXPECT_EQ(ServerAccess::Capabilities(ServerStoreOf(*db)).size(), 4u);
}

TEST_F(ServerCapabilitiesTest, StoresThroughTheProcedureAndFollowsItsAnswer) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S32"));
  std::wstring text;

  // New (procedure answers 1), then updated (0).
  ASSERT_TRUE(db->SetServerCapabilities(4, L"<ippp v=\"1\"/>"));
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM ServerCapabilities WHERE ServerConfigId = 32 AND ServiceType = 'IPPP'"), 1);
  ASSERT_TRUE(db->HasServerCapability(4, text));
  EXPECT_EQ(text, L"<ippp v=\"1\"/>");
  ASSERT_TRUE(db->SetServerCapabilities(4, L"<ippp v=\"2\"/>"));
  ASSERT_TRUE(db->HasServerCapability(4, text));
  EXPECT_EQ(text, L"<ippp v=\"2\"/>");

  // The row exists in the database but the procedure says "new": the entry
  // already held stays as it was.
  Sql("DELETE FROM ServerCapabilities WHERE ServerConfigId = 32 AND ServiceType = 'SYNC'");
  ASSERT_TRUE(db->SetServerCapabilities(3, L"<sync new/>"));
  ASSERT_TRUE(db->HasServerCapability(3, text));
  EXPECT_EQ(text, L"<other server/>");

  // An id without a service type names its type in its text.
  ASSERT_TRUE(db->SetServerCapabilities(42, L"<caps service=\"Fresh\" v=\"1\"/>"));
  EXPECT_EQ(ServerAccess::ServiceTypes(ServerStoreOf(*db)).at("Fresh"), 42);
  EXPECT_EQ(ServerAccess::LastServiceId(ServerStoreOf(*db)), 42);
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM ServerCapabilities WHERE ServiceType = 'fresh'"), 1);

  const LONGLONG rows = Scalar(L"SELECT count(*) FROM ServerCapabilities");
  EXPECT_FALSE(db->SetServerCapabilities(43, L"<caps no mark/>"));
  EXPECT_FALSE(db->SetServerCapabilities(44, L"<caps service=\"Unclosed/>"));
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM ServerCapabilities"), rows) << "nothing sent";

  // Refused by the procedure (a server without a row).
  ServerAccess::SetServerConfigId(ServerStoreOf(*db), 999);
  LoggedLines log;
  EXPECT_FALSE(db->SetServerCapabilities(4, L"<ippp v=\"3\"/>"));
  const auto lines = WithCode(log.Stop(), 0xAFFF50C5u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find(L"4"), std::wstring::npos);
  ASSERT_TRUE(db->HasServerCapability(4, text));
  EXPECT_EQ(text, L"<ippp v=\"2\"/>");
}

// The database compares service types without regard to case, and so does
// the map of service types: a row written in another case is the same
// service, under its known id.
TEST_F(ServerCapabilitiesTest, ServiceTypesCompareIgnoringCase) {
  Sql("INSERT INTO ServerConfig (Id, ServiceName) VALUES (35, 'S35');"
      "INSERT INTO ServerCapabilities (ServerConfigId, ServiceType, Capabilities) VALUES "
      "(35, 'sync', '<sync/>'), (35, 'Cical', '<cical/>'), (35, 'Gamma', '<gamma/>')");
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S35"));
  std::wstring text;
  ASSERT_TRUE(db->HasServerCapability(3, text));
  EXPECT_EQ(text, L"<sync/>");
  ASSERT_TRUE(db->HasServerCapability(1, text));
  EXPECT_EQ(text, L"<cical/>");
  EXPECT_EQ(ServerAccess::LastServiceId(ServerStoreOf(*db)), 7) << "only Gamma is new";

  // The procedure updates the row it finds ignoring case; the id stays.
  ASSERT_TRUE(db->SetServerCapabilities(3, L"<sync v=\"2\"/>"));
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM ServerCapabilities WHERE ServerConfigId = 35"), 3);
  ASSERT_TRUE(db->HasServerCapability(3, text));
  EXPECT_EQ(text, L"<sync v=\"2\"/>");
  ASSERT_TRUE(db->SetServerCapabilities(7, L"<gamma v=\"2\"/>"));
  EXPECT_EQ(ServerAccess::ServiceTypes(ServerStoreOf(*db)).at("GAMMA"), 7);
  ASSERT_TRUE(ServerAccess::LoadServerCapabilities(ServerStoreOf(*db)));
  EXPECT_EQ(ServerAccess::Capabilities(ServerStoreOf(*db)).size(), 3u);
  ASSERT_TRUE(db->HasServerCapability(7, text));
  EXPECT_EQ(text, L"<gamma v=\"2\"/>");
}

// A service type is held only once the database holds it: a set the
// procedure refuses, or that fails, leaves no new type behind.
TEST_F(ServerCapabilitiesTest, ANewServiceTypeIsHeldOnlyOnceStored) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S33"));
  const int lastId = ServerAccess::LastServiceId(ServerStoreOf(*db));

  ServerAccess::SetServerConfigId(ServerStoreOf(*db), 999);
  EXPECT_FALSE(db->SetServerCapabilities(50, L"<caps service=\"Refused\"/>")) << "refused by the procedure";
  Sql("ALTER TABLE ServerCapabilities RENAME TO ServerCapabilitiesAway");
  ServerAccess::SetServerConfigId(ServerStoreOf(*db), 33);
  const bool failed = !db->SetServerCapabilities(51, L"<caps service=\"Failed\"/>");
  Sql("ALTER TABLE ServerCapabilitiesAway RENAME TO ServerCapabilities");
  EXPECT_TRUE(failed) << "the statement fails";
  EXPECT_EQ(ServerAccess::ServiceTypes(ServerStoreOf(*db)).count("Refused"), 0u);
  EXPECT_EQ(ServerAccess::ServiceTypes(ServerStoreOf(*db)).count("Failed"), 0u);
  EXPECT_EQ(ServerAccess::LastServiceId(ServerStoreOf(*db)), lastId);
  std::wstring text;
  EXPECT_FALSE(db->HasServerCapability(50, text));

  // The same id then stored with its type.
  ASSERT_TRUE(db->SetServerCapabilities(50, L"<caps service=\"Stored\"/>"));
  EXPECT_EQ(ServerAccess::ServiceTypes(ServerStoreOf(*db)).at("Stored"), 50);
  EXPECT_EQ(ServerAccess::LastServiceId(ServerStoreOf(*db)), 50);
  ASSERT_TRUE(db->HasServerCapability(50, text));
  EXPECT_EQ(text, L"<caps service=\"Stored\"/>");
  Sql("DELETE FROM ServerCapabilities WHERE ServerConfigId = 33");
}

}  // namespace
