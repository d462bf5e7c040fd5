/*
 * Checks the connector globals reads and the message state write against the test schema. Each
 * test seeds tables with Sql, calls one method on the fixture's database_, and compares the
 * returned flag with the out values, or, for the write, with the table's rows joined by "|".
 * Outputs are preset to a marker, so a failing call shows whether it left, cleared or wrote them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configdb/sync/sync_table_for_tests.h"

namespace {

using Table = std::vector<std::wstring>;

class ConnectorGlobalsTest : public SyncTableTest {};

// The text of a _bstr_t, or "(null)" when it holds no string, so an output left null can be told
// from one set to the empty text.
std::wstring Text(const _bstr_t& text) {
  const wchar_t* chars = text;
  return chars != nullptr ? chars : L"(null)";
}

// Here the opened server is ServerConfigId 1, as the first case finds "Ours" beside server 2's
// row. A missing row or an empty application name gives false with both outputs untouched; a NULL
// key still gives true and the empty key.
TEST_F(ConnectorGlobalsTest, TheTrustedApplicationIsTheOpenedServersWithAKeyThatNeverGoesStale) {
  const struct {
    const char* what;
    const char* rows;  // of MbConnectorGlobals
    bool found;
    std::wstring application;
    std::wstring key;
  } cases[] = {
      {"the opened server's", "(2, 'Theirs', 'k2'), (1, 'Ours', 'k3y')", true, L"Ours", L"k3y"},
      {"no row of the opened server", "(2, 'Theirs', 'k2')", false, L"old app", L"old key"},
      {"an empty application name", "(1, '', 'k3y')", false, L"old app", L"old key"},
      {"no key", "(1, 'Ours', NULL)", true, L"Ours", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sql(std::string("TRUNCATE MbConnectorGlobals; INSERT INTO MbConnectorGlobals (ServerConfigId, "
                    "ApplicationName, TrustedAppKey) VALUES ") +
        c.rows);
    _bstr_t application(L"old app");
    _bstr_t key(L"old key");
    EXPECT_EQ(database_->GetGWTrustedAppKey(application, key), c.found);
    EXPECT_EQ(Text(application), c.application);
    EXPECT_EQ(Text(key), c.key);
  }
}

TEST_F(ConnectorGlobalsTest, TheTrustedKeyIsNeverLogged) {
  const wchar_t* const secret = L"s3cr3t-K3y";
  Sql("INSERT INTO MbConnectorGlobals (ServerConfigId, ApplicationName, TrustedAppKey) VALUES (1, 'App', "
      "'s3cr3t-K3y')");
  LoggedLines log;
  _bstr_t application;
  _bstr_t key;
  EXPECT_TRUE(database_->GetGWTrustedAppKey(application, key));
  EXPECT_EQ(Text(key), secret);
  // With the key column renamed the query fails and the error path logs; renaming it back keeps
  // the schema for later tests.
  Sql("ALTER TABLE MbConnectorGlobals RENAME COLUMN TrustedAppKey TO TrustedAppKeyAway");
  EXPECT_FALSE(database_->GetGWTrustedAppKey(application, key));
  Sql("ALTER TABLE MbConnectorGlobals RENAME COLUMN TrustedAppKeyAway TO TrustedAppKey");
  const auto lines = log.Stop();
  EXPECT_FALSE(WithCode(lines, kEventOperationComError).empty()) << "the failure was logged";
  // Neither the successful read nor the logged failure may put the key's text in any line.
  EXPECT_TRUE(LinesWith(lines, secret).empty());
}

// A NULL subscription is found as the empty text; a missing MbParm row (users 20 and 99) gives
// false and still clears the output. An empty or NULL mailbox name gives false and leaves "stale".
TEST_F(ConnectorGlobalsTest, AUsersAddressBookSubscriptionAndMailboxName) {
  Sql("INSERT INTO MbParm (UserConfigId, AddressBookSubscribed) VALUES (10, 'yes'), (11, NULL);"
      "UPDATE UserConfig SET MailBoxDN = '/o=Org/cn=ten' WHERE Id = 10;"
      "UPDATE UserConfig SET MailBoxDN = '' WHERE Id = 11;"
      "UPDATE UserConfig SET MailBoxDN = NULL WHERE Id = 20");
  const struct {
    int userId;
    bool subscribedFound;
    std::wstring subscribed;  // "stale" was there before
    bool nameFound;
    std::wstring name;
  } cases[] = {
      {10, true, L"yes", true, L"/o=Org/cn=ten"},
      {11, true, L"", false, L"stale"},
      {20, false, L"", false, L"stale"},
      {99, false, L"", false, L"stale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userId);
    _bstr_t subscribed(L"stale");
    EXPECT_EQ(database_->GetAddressBookSubscribed(c.userId, subscribed), c.subscribedFound);
    EXPECT_EQ(Text(subscribed), c.subscribed);
    _bstr_t name(L"stale");
    EXPECT_EQ(database_->GetGWUserName(c.userId, name), c.nameFound);
    EXPECT_EQ(Text(name), c.name);
  }
}

// Ids 1 to 5 are user 10's; Id 6 is user 11's with Id 1's reference id 5, so removing 5 deletes Id
// 1 only. A reset always zeroes Filtered and PrevFolderId but clears DeliveryStatus 8 only when
// folder and message status match: Id 2 lies in folder 9, not 3, and keeps 8, while status 4
// clears in any folder. With reference id 0 the row Id picks the row, which is deleted even when
// remove is false.
TEST_F(ConnectorGlobalsTest, AMessagesStateIsResetOrItsRowDeleted) {
  const struct {
    const char* what;
    int vexRefId;
    bool remove;
    int folderId;
    bool messageStatus;
    int rowId;
    bool result;
    Table rows;  // Id, VexRefId, Filtered, PrevFolderId, DeliveryStatus of every row
  } cases[] = {
      {"remove by reference id, the user's row only",
       5,
       true,
       0,
       false,
       0,
       true,
       {L"2|6|4|2|8", L"3|7|4|2|4", L"4|0|4|2|8", L"5|0|4|2|8", L"6|5|4|2|8"}},
      {"status 8 in the given folder and status",
       5,
       false,
       3,
       true,
       0,
       true,
       {L"1|5|0|0|0", L"2|6|4|2|8", L"3|7|4|2|4", L"4|0|4|2|8", L"5|0|4|2|8", L"6|5|4|2|8"}},
      {"status 8 in another folder keeps its status",
       6,
       false,
       3,
       true,
       0,
       true,
       {L"1|5|4|2|8", L"2|6|0|0|8", L"3|7|4|2|4", L"4|0|4|2|8", L"5|0|4|2|8", L"6|5|4|2|8"}},
      {"status 8 with another message status keeps it",
       5,
       false,
       3,
       false,
       0,
       true,
       {L"1|5|0|0|8", L"2|6|4|2|8", L"3|7|4|2|4", L"4|0|4|2|8", L"5|0|4|2|8", L"6|5|4|2|8"}},
      {"status 4 always goes back",
       7,
       false,
       99,
       false,
       0,
       true,
       {L"1|5|4|2|8", L"2|6|4|2|8", L"3|7|0|0|0", L"4|0|4|2|8", L"5|0|4|2|8", L"6|5|4|2|8"}},
      {"no reference id: by the row's Id",
       0,
       false,
       0,
       false,
       4,
       true,
       {L"1|5|4|2|8", L"2|6|4|2|8", L"3|7|4|2|4", L"5|0|4|2|8", L"6|5|4|2|8"}},
      // Reference id 0 is every row the device does not know yet.
      {"remove without a reference id: by the row's Id",
       0,
       true,
       0,
       false,
       5,
       true,
       {L"1|5|4|2|8", L"2|6|4|2|8", L"3|7|4|2|4", L"4|0|4|2|8", L"6|5|4|2|8"}},
      {"remove without any key",
       0,
       true,
       0,
       false,
       0,
       false,
       {L"1|5|4|2|8", L"2|6|4|2|8", L"3|7|4|2|4", L"4|0|4|2|8", L"5|0|4|2|8", L"6|5|4|2|8"}},
      {"no key at all",
       0,
       false,
       0,
       false,
       0,
       false,
       {L"1|5|4|2|8", L"2|6|4|2|8", L"3|7|4|2|4", L"4|0|4|2|8", L"5|0|4|2|8", L"6|5|4|2|8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // RESTART IDENTITY numbers the rows 1 to 6 in every case, the Ids the expected tables name.
    Sql("TRUNCATE MbMailSync RESTART IDENTITY;"
        "INSERT INTO MbMailSync (UserConfigId, MessageUID, VexRefId, Filtered, PrevFolderId, DeliveryStatus, "
        "FolderId, MessageStatus) VALUES (10, 'a', 5, 4, 2, 8, 3, 1), (10, 'b', 6, 4, 2, 8, 9, 1), "
        "(10, 'c', 7, 4, 2, 4, 3, 1), (10, 'd', 0, 4, 2, 8, 3, 1), (10, 'e', 0, 4, 2, 8, 3, 1), "
        "(11, 'f', 5, 4, 2, 8, 3, 1)");
    // The user is always 10, so row 6 shows each statement keeps to that user.
    EXPECT_EQ(database_->UpdateMbMailSyncMessageState(10, c.vexRefId, c.remove, c.folderId, c.messageStatus, c.rowId),
              c.result);
    EXPECT_EQ(Rows(L"SELECT Id, VexRefId, Filtered, PrevFolderId, DeliveryStatus FROM MbMailSync ORDER BY Id"), c.rows);
  }
}

// The Site row's template comes back without its database element. A NULL template gives true and
// ""; with no Site row the result is false and the text is still cleared.
TEST_F(ConnectorGlobalsTest, TheServiceBookDataTemplateIsTheSitesWithoutItsDatabaseParts) {
  std::string text = "stale";
  Sql("UPDATE GlobalSettings SET ServiceBookDataTemplate = '<t><database id=\"1\">x</database><b>k</b></t>' "
      "WHERE Container = 'Site'");
  EXPECT_TRUE(database_->GetServiceBookDataTemplate(text));
  EXPECT_EQ(text, "<t><b>k</b></t>");

  Sql("UPDATE GlobalSettings SET ServiceBookDataTemplate = NULL WHERE Container = 'Site'");
  text = "stale";
  EXPECT_TRUE(database_->GetServiceBookDataTemplate(text));
  EXPECT_EQ(text, "");

  // Hiding the Site row under another container makes the read find nothing; it is moved back
  // after.
  Sql("UPDATE GlobalSettings SET Container = 'Elsewhere' WHERE Container = 'Site'");
  text = "stale";
  EXPECT_FALSE(database_->GetServiceBookDataTemplate(text));
  EXPECT_EQ(text, "");
  Sql("UPDATE GlobalSettings SET Container = 'Site' WHERE Container = 'Elsewhere'");
}

}  // namespace
