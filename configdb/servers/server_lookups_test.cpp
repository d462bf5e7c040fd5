// The server store's look-ups beside the server's row on PostgreSQL: the
// connector configuration data and its event, a server's mail account in
// AppConfig, the service-book application templates, and the removal of
// the server's row.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "configdb/servers/server_row_for_tests.h"

namespace {

// Each test starts with the four tables empty. db_, listener_ and the 'Setters' row with id 31
// come from ServerRowTest.
class ServerLookupsTest : public ServerRowTest {
 protected:
  void SetUp() override {
    ServerRowTest::SetUp();
    // A skipped or failed base setup has no database to clear.
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("TRUNCATE AppConfig, TulServiceInstanceData, RelationSBSC, SBAppTemplate");
  }
};

// "(none)" stands for no data held at all, which tells it apart from an empty text.
std::wstring ConnectorData(PMDatabaseSQLImp& db) {
  zev::ZEVString data;
  EXPECT_TRUE(db.GetASConnectorConfigData(data));
  return data.GetWide() != nullptr ? data.GetWide() : L"(none)";
}

TEST_F(ServerLookupsTest, ConnectorDataIsReadForTheServiceInstanceAndAnnouncedEachTime) {
  Sql("INSERT INTO TulServiceInstanceData (ServiceInstanceId, Data) VALUES "
      "(5, '<connector host=\"gw\" n=\"\u00fc\"/>'), (6, NULL), (7, '')");
  db_->SetServiceInstanceId(4);
  // Service instance 4 has no row: the call still succeeds, holds nothing and tells no one.
  EXPECT_TRUE(db_->LoadASConnectorConfigData()) << "no row";
  EXPECT_EQ(ConnectorData(*db_), L"(none)");
  EXPECT_TRUE(listener_.serverEvents.empty());

  db_->SetServiceInstanceId(5);
  EXPECT_TRUE(db_->LoadASConnectorConfigData());
  EXPECT_TRUE(db_->LoadASConnectorConfigData());
  EXPECT_EQ(ConnectorData(*db_), L"<connector host=\"gw\" n=\"\u00fc\"/>");
  // Each read that finds data tells the listener without comparing it to the held data, so two
  // reads give two events.
  EXPECT_EQ(listener_.serverEvents, (std::vector<int>{20, 20})) << "no compare: every read is announced";

  // A NULL and an empty Data column both have no actual size. Neither replaces the held data or
  // tells the listener, as the unchanged count of 2 shows.
  for (int empty : {6, 7}) {
    SCOPED_TRACE(empty);
    db_->SetServiceInstanceId(empty);
    EXPECT_TRUE(db_->LoadASConnectorConfigData());
    EXPECT_EQ(ConnectorData(*db_), L"<connector host=\"gw\" n=\"\u00fc\"/>") << "kept";
  }
  EXPECT_EQ(listener_.serverEvents.size(), 2u);

  // A second object, opened without a listener, reads the same data.
  DatabasePtr quiet = NewDatabase();
  ASSERT_TRUE(OpenServer(*quiet, "Setters"));
  quiet->SetServiceInstanceId(5);
  EXPECT_TRUE(quiet->LoadASConnectorConfigData());
  EXPECT_EQ(ConnectorData(*quiet), L"<connector host=\"gw\" n=\"\u00fc\"/>");
}

TEST_F(ServerLookupsTest, AFailedConnectorReadIsFalseAndKeepsTheData) {
  db_->SetServiceInstanceId(5);
  Sql("INSERT INTO TulServiceInstanceData (ServiceInstanceId, Data) VALUES (5, 'kept')");
  ASSERT_TRUE(db_->LoadASConnectorConfigData());
  // Renaming the column makes the query fail. The name is restored before the assertions so later
  // tests see the table as it was.
  Sql("ALTER TABLE TulServiceInstanceData RENAME COLUMN Data TO Gone");
  LoggedLines log;
  EXPECT_FALSE(db_->LoadASConnectorConfigData());
  Sql("ALTER TABLE TulServiceInstanceData RENAME COLUMN Gone TO Data");
  EXPECT_EQ(WithCode(log.Stop(), kEventOperationComError).size(), 1u);
  EXPECT_EQ(ConnectorData(*db_), L"kept");
  // Only the first, successful read told the listener.
  EXPECT_EQ(listener_.serverEvents.size(), 1u);
}

// A listener that throws when told of a server setting: what it throws
// stays inside the store's read, which answers as it would have, and the
// change-history poll goes on past the row. The connector data is told on
// every read, so a poll that let the throw out would stop at that row for
// good.
TEST_F(ServerLookupsTest, WhatTheListenerThrowsStopsNeitherTheReadNorThePoll) {
  struct Throwing : RecordingListener {
    void OnServerSettingChanged(int) override { throw 1; }
  } throwing;
  Sql("INSERT INTO TulServiceInstanceData (ServiceInstanceId, Data) VALUES (5, '<connector/>')");
  DatabasePtr db = NewDatabase();
  // The listener is given at open, so both the connector read and the filter load reach it.
  ASSERT_TRUE(OpenServer(*db, "Setters", false, 0, &throwing));
  db->SetServiceInstanceId(5);
  struct Case {
    const char* what;
    const char* change;
    const char* row;
    int flag;
    const wchar_t* logged;
  };
  // Each case changes one value and queues a history row for it, then a row that must be applied
  // after it. flag is the index CheckDB sets for the first row, and 4 the index for the second.
  const Case cases[] = {
      {"connector data", "UPDATE TulServiceInstanceData SET Data = '<connector v=\"2\"/>'", "(3010, 5, 31)", 6,
       L"PMDatabaseSQLImp::LoadASConnectorConfigData"},
      {"a new global filter", "UPDATE ServerConfig SET GlobalFilter = '<new/>' WHERE Id = 31", "(100, 0, 31)", 0,
       L"PMDatabaseSQLImp::LoadServerConfig"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sql(c.change);
    Sql(std::string("INSERT INTO ConfigHistory (ChangeType, ObjectId, ServerConfigId) VALUES ") + c.row +
        ", (1400, 0, 31)");
    char flags[8] = {};
    LoggedLines log;
    // The throw is caught inside the store's read. CheckDB still succeeds and logs the throw once,
    // naming the operation that told the listener.
    EXPECT_TRUE(db->CheckDB(flags));
    const std::vector<CapturedLine> lines = WithCode(log.Stop(), kEventUnexpectedException);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find(c.logged), std::wstring::npos);
    EXPECT_EQ(flags[c.flag], 1);
    EXPECT_EQ(flags[4], 1) << "the row after it was applied";
    // The poll's last history id reaches the newest row, so the poll went past the row whose
    // listener threw.
    EXPECT_EQ(UserStoreTestAccess::LastHistoryId(UserStoreOf(*db)), Scalar(L"SELECT max(Id) FROM ConfigHistory"));
  }
  EXPECT_EQ(ConnectorData(*db), L"<connector v=\"2\"/>");
  EXPECT_EQ(std::wstring(db->GetXMLFilter().GetWide()), L"<new/>");
  // After the throws, the connector read still succeeds.
  EXPECT_TRUE(db->LoadASConnectorConfigData());
}

// Each field starts from a marker value, so an output the read leaves alone still shows the
// marker.
struct Account {
  std::string user = "u0";
  std::string password = "p0";
  std::string server = "s0";
  int port = -1;
};

TEST_F(ServerLookupsTest, TheMailAccountIsReadForTheNamedServerOrThisOne) {
  Sql("INSERT INTO AppConfig (ServerConfigID, MailUserName, MailPassword, MailServer, MailPort) VALUES "
      "(31, 'relay', 'geheim \u00e4', 'mail.example.com', 587), (32, NULL, 'p', 's', 1)");
  struct Case {
    const char* name;
    const char* serviceName;
    Account expected;
  };
  const std::vector<Case> cases = {
      {"empty name: this server", "", {"relay", "geheim \xC3\xA4", "mail.example.com", 587}},
      {"null name: this server", nullptr, {"relay", "geheim \xC3\xA4", "mail.example.com", 587}},
      {"named, any case", "SETTERS", {"relay", "geheim \xC3\xA4", "mail.example.com", 587}},
      {"NULL MailUserName: untouched", "Other", {}},
      {"no AppConfig row: untouched", "Nowhere", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Account got;
    EXPECT_TRUE(db_->GetAppConfigCredentials(c.serviceName, got.user, got.password, got.server, &got.port));
    EXPECT_EQ(got.user, c.expected.user);
    EXPECT_EQ(got.password, c.expected.password);
    EXPECT_EQ(got.server, c.expected.server);
    EXPECT_EQ(got.port, c.expected.port);
  }
}

TEST_F(ServerLookupsTest, TheMailAccountSkipsANullPortAndReadsNullTextsAsEmpty) {
  Sql("INSERT INTO AppConfig (ServerConfigID, MailUserName, MailPassword, MailServer, MailPort) VALUES "
      "(31, 'relay', NULL, NULL, NULL)");
  Account got;
  // A null port pointer is accepted; a NULL password and a NULL server read as empty text.
  EXPECT_TRUE(db_->GetAppConfigCredentials("Setters", got.user, got.password, got.server, nullptr));
  EXPECT_EQ(got.user, "relay");
  EXPECT_EQ(got.password, "");
  EXPECT_EQ(got.server, "");
  EXPECT_TRUE(db_->GetAppConfigCredentials("Setters", got.user, got.password, got.server, &got.port));
  EXPECT_EQ(got.port, -1) << "a NULL port leaves the caller's";
}

TEST_F(ServerLookupsTest, TheCallersEarlierPasswordIsWipedNotLeftBehindTheNewOne) {
  Sql("INSERT INTO AppConfig (ServerConfigID, MailUserName, MailPassword, MailServer, MailPort) VALUES "
      "(31, 'relay', 'pw', 'mail.example.com', 25)");
  Account got;
  got.password = "an earlier secret, long enough to be kept on the heap";
  EXPECT_TRUE(db_->GetAppConfigCredentials("Setters", got.user, got.password, got.server, nullptr));
  EXPECT_EQ(got.password, "pw");
  // Every byte the caller's string holds, its spare room included.
  const std::string held(got.password.data(), got.password.capacity());
  EXPECT_EQ(held.find("earlier secret"), std::string::npos);
}

TEST_F(ServerLookupsTest, TemplatesOfThePropertyRelatedToThisServerAreAppendedInRowOrder) {
  // Templates 3 and 4 are NULL and empty and are skipped; 5 belongs to another property and 6 to
  // another server.
  Sql("INSERT INTO SBAppTemplate (Id, PropertyId, template) VALUES "
      "(1, 9, '<a/>'), (2, 9, '<b \u00e9/>'), (3, 9, NULL), (4, 9, ''), (5, 8, '<other property/>'), "
      "(6, 9, '<other server/>');"
      "INSERT INTO RelationSBSC (SBAppTemplateId, ServerConfigId) VALUES (1, 31), (3, 31), (4, 31), (2, 31), "
      "(5, 31), (6, 32)");
  std::list<std::wstring> templates = {L"kept"};
  // New templates are appended after what the list already holds.
  EXPECT_TRUE(db_->GetServiceBookAppTemplates(templates, 9));
  EXPECT_EQ(templates, (std::list<std::wstring>{L"kept", L"<a/>", L"<b \u00e9/>"}));

  templates.clear();
  // False when nothing is appended, leaving the list as it was.
  EXPECT_FALSE(db_->GetServiceBookAppTemplates(templates, 7)) << "none related";
  EXPECT_TRUE(templates.empty());
}

// Removal runs on an object that holds the pool's last use, so that the
// close gives the pool back and nothing could be lent after it.
class ServerRemoveTest : public ServerRowTest {
 protected:
  void SetUp() override {
    ServerRowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // ON CONFLICT DO NOTHING lets the insert run again when the row is already there.
    Sql("DELETE FROM AppConfig; INSERT INTO ServerConfig (Id, ServiceName) VALUES (33, 'Doomed') ON CONFLICT DO NOTHING");
    doomed_ = NewDatabase();
    ASSERT_TRUE(OpenServer(*doomed_, "Doomed"));
    // Dropping db_ leaves doomed_ as the object whose close hands the pool back.
    db_.reset();
    // The object's own use and its statistics row's are all that is left.
    while (PoolUses() > 2) GetConnectionPool().ReleasePool(false);
  }

  DatabasePtr doomed_;
};

TEST_F(ServerRemoveTest, TheRowIsDeletedBeforeTheObjectLetsThePoolGo) {
  // The statistics row goes first; a row still referring to the server, as the next test shows,
  // keeps the delete from happening.
  Sql("DELETE FROM ServerStats WHERE ServerConfigId = 33");
  EXPECT_TRUE(doomed_->Remove(0));
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM ServerConfig WHERE Id = 33"), 0);
  EXPECT_FALSE(PMDatabaseSQLImpTestAccess::IsOpened(*doomed_));
  // The pool is down once the object that held its last use is closed.
  EXPECT_FALSE(GetConnectionPool().IsUp());
}

TEST_F(ServerRemoveTest, ARowStillReferredToStaysAndRemoveSaysSo) {
  // This AppConfig row refers to server 33, so the delete fails.
  Sql("INSERT INTO AppConfig (ServerConfigID, MailUserName) VALUES (33, 'doomed')");
  LoggedLines log;
  EXPECT_FALSE(doomed_->Remove(0));
  EXPECT_EQ(WithCode(log.Stop(), kEventOperationComError).size(), 1u);
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM ServerConfig WHERE Id = 33"), 1);
  EXPECT_FALSE(PMDatabaseSQLImpTestAccess::IsOpened(*doomed_)) << "closed all the same";
  EXPECT_FALSE(GetConnectionPool().IsUp());
}

}  // namespace
