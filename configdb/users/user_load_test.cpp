// Users' rows loaded into records, one by one and from the batch array.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "configdb/open_database_for_tests.h"
#include "db/vexdb_command.h"
#include "foundation/time_convert.h"

namespace {


// Writes two lowercase hex digits per byte for the values first, first+1, … and wraps at 256
// through the mask. For example, Hex(200, 75) ends with 0x112 & 0xFF = 0x12. The result is pasted
// after '\x' to make a PostgreSQL bytea literal.
std::string Hex(int first, int count) {
  std::string hex;
  char pair[3];
  for (int i = 0; i < count; ++i) {
    snprintf(pair, sizeof pair, "%02x", (first + i) & 0xFF);
    hex += pair;
  }
  return hex;
}

// Gives the same byte values that Hex spells, so an expected key can be compared with the inserted
// one. Range(200, 72) equals the first 72 of the 75 bytes that Hex(200, 75) writes.
std::vector<std::uint8_t> Range(int first, int count) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(first + i));
  return bytes;
}

// Computes the expected record time from calendar fields by going through a DATE, as a datetime
// value read from the database does. Day of week and milliseconds are left at 0.
std::int64_t Time(int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME st{
      static_cast<WORD>(year),   static_cast<WORD>(month),  0, static_cast<WORD>(day), static_cast<WORD>(hour),
      static_cast<WORD>(minute), static_cast<WORD>(second), 0};
  DATE date = 0;
  SystemTimeToVariantTime(&st, &date);
  return VariantDateToTime(date);
}

// Turns a null text into "(null)", because a std::string must not be built from a null pointer and
// an unset field should fail the comparison readably.
std::string Text(const char* text) { return text != nullptr ? text : "(null)"; }

// A ClientCertificateInfo value with one request, number 3.
constexpr char kCertificateInfo[] =
    "0118010150050103"
    "0202aabb03000400060007017808000901"
    "00";

class UserLoadTest : public OpenDatabaseTest {
 protected:
  // Inserts the rows once for the whole suite, so every test shares them. Without a PostgreSQL
  // connection string it inserts nothing.
  static void SetUpTestSuite() {
    OpenDatabaseTest::SetUpTestSuite();
    if (morvale::testing::PostgresConnectionString().empty()) return;
    // OpenServer finds these servers by ServiceName, so "S51" opens server 51.
    Sql("INSERT INTO ServerConfig (Id, ServiceName) VALUES (51, 'S51'), (52, 'S52')");
    // 501: every column set; 502: as little as a user needs; 503: no
    // display name; 504: another agent; 505: pending on this server.
    Sql(std::string("INSERT INTO UserConfig (Id, DisplayName, MailboxDN, ServerDN, DeviceType, PIN, "
                    "RedirectionState, ExtServicesState, CalendarEnableState, OTAFMUserConfig, "
                    "OTAFMConflictResolution, OTAFMState, OverrideSMTPAddr, OTAPIMState, lurnum, MailboxSMTPAddr, "
                    "ServerConfigId, PendingServerConfigId, PendingKey, CurrentKey, PreviousKey, CreationTime, "
                    "ITPolicy2Id, DeviceCapabilities, KeyDate, DataSourceId, ServiceBookName, AckData, "
                    "ActivationTime, RoutingInfo, UserDeleteStatus, PendingRoutingInfo, KeyGenPassword, "
                    "KeyGenExpiryTime, AutoSignature, RedirectWhenInCradle, DisableSentItems, AutoKeyGenerate, "
                    "DefaultFilterAction, Filters, SMIMEEnabled, GlobalResourceId, RefIdGenerator, "
                    "MailStoreDisplayName, DisclaimerText, DisclaimerTextPrepended, RedirectFromSelectedFolders, "
                    "RichContentEnabled, RichContentInlineEnabled, RichContentTrainingFileId, "
                    "NumberOfSelectedFolders, SelectedFolderTime, UserCertificates, UserPeerToPeerKey, "
                    "SyncingPersonalFolders, DisableRedirectRead, RedirectFromSentItems, DeviceUserId, "
                    "ClientCertificateInfo, AgentId) VALUES "
                    "(501, 'Zoë Ångström 日本', '/o=Org/cn=Recipients/cn=zoe', '/o=Org/cn=Servers/cn=MX1', 7, "
                    "'2000ABCD', 2, 0, 3, 5, 6, 3, 'alias@example.com', 8, '\\x") +
        Hex(1, 9) + "', 'zoe@example.com', 51, 52, '\\x" + Hex(0, 80) + "', '\\x" + Hex(100, 72) + "', '\\x" +
        Hex(200, 75) +
        "', '2021-03-04 05:06:07', 9, '\\x0a0b', '2022-01-01 00:00:00', '\\x0c', 'Bücher', '\\x0d0e', "
        "'2023-06-07 08:09:10', 'route', 1, 'pending route', 'secret', '2024-12-31 23:59:59', "
        "E'Gruß\\nZoë\\r\\nEnde\\n', 1, -1, 1, 1, E'  rule\\n ', 1, 'AB', 77, 'Postfach', 'Disclaimer ü', "
        "'Prepended', 1, 1, -1, -2, 4, 1234, '\\x0f', '\\x10', 1, 0, 1, 99, '\\x" +
        kCertificateInfo +
        "', 0),"
        "(502, 'Minimal', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 3, NULL, NULL, NULL, NULL, 51, "
        "NULL, '\\x" +
        Hex(0, 40) +
        "', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, "
        "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0)");
    // 503 has a NULL DisplayName. 504 belongs to agent 2, so an agent-0 load must not see it,
    // while an agent-2 load finds it.
    Sql("INSERT INTO UserConfig (Id, DisplayName, MailboxDN, ServerConfigId, AgentId) VALUES "
        "(503, NULL, '/o=Org/cn=nameless', 51, 0), (504, 'Agent Two', '/o=Org/cn=two', 51, 2)");
    // 505 lives on 52 but is pending to 51, so it is in server 51's list. 506 has no pending
    // server and is not.
    Sql("INSERT INTO UserConfig (Id, DisplayName, ServerConfigId, PendingServerConfigId) VALUES "
        "(505, 'Moving In', 52, 51), (506, 'Elsewhere', 52, NULL)");
  }
};

// The fields of the full user as both loaders must leave them.
void ExpectFullUser(PagerRecord& r) {
  wchar_t* name = nullptr;
  r.GetDisplayName(&name);
  ASSERT_NE(name, nullptr);
  // The stored UTF-8 text must come back as these wide characters, including the non-Latin ones.
  EXPECT_EQ(std::wstring(name), L"Zo\u00eb \u00c5ngstr\u00f6m \u65e5\u672c");
  char* text = nullptr;
  r.GetMailboxDN(&text);
  EXPECT_EQ(Text(text), "/o=Org/cn=Recipients/cn=zoe");
  r.GetServerDN(&text);
  EXPECT_EQ(Text(text), "/o=Org/cn=Servers/cn=MX1");
  r.GetOverrideSMTPAddr(&text);
  EXPECT_EQ(Text(text), "alias@example.com");
  r.GetMailboxSMTPAddr(&text);
  EXPECT_EQ(Text(text), "zoe@example.com");
  r.GetRoutingInfo(&text);
  EXPECT_EQ(Text(text), "route");
  r.GetPendingRoutingInfo(&text);
  EXPECT_EQ(Text(text), "pending route");
  EXPECT_EQ(r.GetUserId(), 501);
  EXPECT_EQ(r.GetDeviceType(), 7);
  // The PIN text '2000ABCD' is read as a hexadecimal number.
  EXPECT_EQ(r.GetPINNumber(), 0x2000ABCDu);
  // The stored 2 reads as 1 because an int flag column becomes 1 for any value above 0.
  EXPECT_EQ(r.GetRedirectionState(), 1);
  EXPECT_EQ(r.GetExtServicesState(), 0);
  EXPECT_EQ(r.GetCalendarEnableState(), 3);
  EXPECT_EQ(r.GetOTAFMUserConfig(), 5) << "OTAFMUserConfig wins over OTAFMState";
  EXPECT_EQ(r.GetOTAFMConflictResolution(), 6);
  EXPECT_EQ(r.GetOTAPIMState(), 8);
  // lurnum holds 9 bytes. Only a value at least the field's size is taken, and only its first
  // bytes, here 1 to 8.
  EXPECT_FALSE(r.LurnumDiffers(Range(1, 8).data(), 8)) << "the first 8 of 9 bytes";
  EXPECT_EQ(r.GetServerConfigId(), 51);
  EXPECT_EQ(r.GetPendingServerConfigId(), 52);
  const std::uint8_t* key = nullptr;
  r.GetEncryptionKey(3, &key);
  // Slot 3 is PendingKey, 2 is CurrentKey and 1 is PreviousKey. Each stored value is longer than
  // 72 bytes, and only its first 72 are kept.
  EXPECT_EQ(std::vector<std::uint8_t>(key, key + 72), Range(0, 72)) << "PendingKey, first 72 of 80";
  r.GetEncryptionKey(2, &key);
  EXPECT_EQ(std::vector<std::uint8_t>(key, key + 72), Range(100, 72));
  r.GetEncryptionKey(1, &key);
  EXPECT_EQ(std::vector<std::uint8_t>(key, key + 72), Range(200, 72));
  EXPECT_EQ(r.GetCreationTime(), Time(2021, 3, 4, 5, 6, 7));
  EXPECT_EQ(r.GetITPolicy2Id(), 9);
  EXPECT_TRUE(r.IsEqualDeviceCapabilities("\x0a\x0b", 2));
  std::int64_t time = 0;
  r.GetKeyDate(&time);
  EXPECT_EQ(time, Time(2022, 1, 1, 0, 0, 0));
  EXPECT_TRUE(r.IsEqualDataSourceId("\x0c", 1));
  EXPECT_EQ(std::wstring(r.GetServiceBookName()), L"B\u00fccher");
  EXPECT_TRUE(r.IsEqualAckData("\x0d\x0e", 2));
  r.GetActivationTime(&time);
  EXPECT_EQ(time, Time(2023, 6, 7, 8, 9, 10));
  EXPECT_EQ(r.GetUserDeleteStatus(), 1);
  EXPECT_EQ(std::wstring(r.GetKeyGenPassword().GetWide()), L"secret");
  r.GetKeyGenExpiryTime(&time);
  EXPECT_EQ(time, Time(2024, 12, 31, 23, 59, 59));
  // Only the lone line feeds gain a carriage return. "Gruß\nZoë\r\nEnde\n" becomes
  // "Gruß\r\nZoë\r\nEnde\r\n", and the existing CR LF is not doubled.
  EXPECT_EQ(std::wstring(r.GetAutoSignature().GetWide()), L"Gru\u00df\r\nZo\u00eb\r\nEnde\r\n");
  EXPECT_EQ(r.GetRedirectWhenInCradle(), 1);
  EXPECT_EQ(r.GetDisableSentItems(), 0) << "-1 is not above 0";
  EXPECT_EQ(r.GetAutoKeyGenerate(), 1);
  EXPECT_EQ(r.GetDefaultFilterAction(), 1);
  // The stored "  rule\n " gets its CR LF first, then the trimming leaves "rule".
  EXPECT_EQ(std::wstring(r.GetFilters().GetWide()), L"rule") << "with CR LF, then trimmed";
  EXPECT_EQ(r.GetSMIMEEnabled(), 1);
  // The four-step packing of "AB" runs 0x41, 0x4142, 0x414200, 0x41420000, so the text's first
  // letter ends in the highest byte.
  EXPECT_EQ(r.GetGlobalResourceId(), 0x41420000) << "two letters in the two high bytes";
  EXPECT_EQ(r.GetRefIdGenerator(), 77);
  EXPECT_EQ(std::wstring(r.GetMailStoreDisplayName()), L"Postfach");
  EXPECT_EQ(std::wstring(r.GetDisclaimerText().GetWide()), L"Disclaimer \u00fc");
  EXPECT_EQ(std::wstring(r.GetDisclaimerTextPrepended().GetWide()), L"Prepended");
  EXPECT_EQ(r.GetRedirectFromSelectedFolders(), 1);
  EXPECT_EQ(r.GetRichContentEnabled(), 1);
  EXPECT_EQ(r.GetRichContentInlineEnabled(), 1) << "-1, a boolean's true, counts as set";
  EXPECT_EQ(r.GetRichContentTrainingFileId(), -2);
  EXPECT_EQ(r.GetNumberOfSelectedFolders(), 4);
  EXPECT_EQ(r.GetSelectedFolderTime(), 1234);
  EXPECT_TRUE(r.IsEqualUserCertificates("\x0f", 1));
  EXPECT_TRUE(r.IsEqualUserPeerToPeerKey("\x10", 1));
  EXPECT_EQ(r.GetSyncingPersonalFolders(), 1);
  EXPECT_EQ(r.GetDisableRedirectRead(), 0);
  EXPECT_EQ(r.GetRedirectFromSentItems(), 1);
  EXPECT_EQ(r.GetDeviceUserId(), 99);
  const CertificateInfo* certificates = r.GetCertificateInfo();
  ASSERT_EQ(certificates->GetEntries().size(), 1u);
  EXPECT_EQ(certificates->GetEntries().count(3), 1u);
  // The certificate info takes its user name from MailboxSMTPAddr, which the record must already
  // hold when the certificate column is read.
  EXPECT_EQ(certificates->GetUserName(), L"zoe@example.com") << "named after MailboxSMTPAddr";
}

// The same row is loaded by id, by MailboxDN and from the batch array, and each record must match
// ExpectFullUser.
TEST_F(UserLoadTest, BothLoadersFillEveryColumnAlike) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S51"));
  {
    SCOPED_TRACE("by id");
    PagerRecord record(nullptr, 0);
    ASSERT_EQ(db->LoadUserConfig(501, &record, nullptr), 1);
    ExpectFullUser(record);
  }
  {
    SCOPED_TRACE("by MailboxDN, in another case");
    PagerRecord record(nullptr, 0);
    // The MailboxDN lookup must match regardless of letter case.
    ASSERT_EQ(db->LoadUserConfig(0, &record, "/O=ORG/cn=recipients/CN=Zoe"), 1);
    ExpectFullUser(record);
  }
  {
    SCOPED_TRACE("from the user array");
    _variant_t rows;
    ASSERT_TRUE(GetUserList(rows, 51, 0));
    PagerRecord record(nullptr, 0);
    ASSERT_EQ(db->LoadUserConfigVariant(501, &record, &rows), 1);
    ExpectFullUser(record);
    // A matching row with a null record returns 0 without loading anything.
    EXPECT_EQ(db->LoadUserConfigVariant(501, nullptr, &rows), 0);
    // An id of 0 is refused before the array is searched.
    EXPECT_EQ(db->LoadUserConfigVariant(0, &record, &rows), 0);
    const _variant_t none;
    // An empty variant has no VT_ARRAY bit, so the load returns 0.
    EXPECT_EQ(db->LoadUserConfigVariant(501, &record, &none), 0);
    PagerRecord untouched(nullptr, 0);
    untouched.SetServerDN("/kept");
    // A user missing from the array returns 0 and leaves the record as it was.
    EXPECT_EQ(db->LoadUserConfigVariant(999, &untouched, &rows), 0);
    char* text = nullptr;
    untouched.GetServerDN(&text);
    EXPECT_EQ(Text(text), "/kept");
  }
}

TEST_F(UserLoadTest, MissingValuesKeepOrResetFieldsAsEachColumnSays) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S51"));
  _variant_t rows;
  ASSERT_TRUE(GetUserList(rows, 51, 0));
  // Both loaders get the same starting record, so that NULL columns can be seen either keeping or
  // resetting a field.
  for (bool fromArray : {false, true}) {
    SCOPED_TRACE(fromArray ? "array" : "recordset");
    PagerRecord record(nullptr, 0);
    record.SetServerDN("/previous");
    record.SetEncryptionKey(3, Range(9, 72).data(), 72);
    record.SetRichContentTrainingFileId(5);
    record.SetRefIdGenerator(5);
    record.SetAutoSignature(zev::ZEVString(L"old"));
    record.SetKeyGenPassword(zev::ZEVString(L"old"));
    record.SetDisclaimerText(L"old");
    record.SetRichContentEnabled(1);
    ASSERT_EQ(fromArray ? db->LoadUserConfigVariant(502, &record, &rows) : db->LoadUserConfig(502, &record, nullptr),
              1);
    char* text = nullptr;
    record.GetServerDN(&text);
    // ServerDN's column does not reset on NULL, so the earlier value survives.
    EXPECT_EQ(Text(text), "/previous");
    EXPECT_EQ(record.GetOTAFMUserConfig(), 3) << "OTAFMState when OTAFMUserConfig is NULL";
    const std::uint8_t* key = nullptr;
    record.GetEncryptionKey(3, &key);
    // PendingKey holds only 40 bytes, fewer than a key's size, so the old key stays.
    EXPECT_EQ(std::vector<std::uint8_t>(key, key + 72), Range(9, 72)) << "40 bytes are not a key";
    // A NULL in a resetting column writes the field's unset value, here -1, for this integer.
    EXPECT_EQ(record.GetRichContentTrainingFileId(), -1);
    EXPECT_EQ(record.GetRefIdGenerator(), 0);
    EXPECT_EQ(record.GetRichContentEnabled(), 0);
    // String fields that reset on NULL become empty.
    EXPECT_EQ(std::wstring(record.GetAutoSignature().GetWide()), L"");
    EXPECT_EQ(std::wstring(record.GetKeyGenPassword().GetWide()), L"");
    EXPECT_EQ(std::wstring(record.GetDisclaimerText().GetWide()), L"");
  }
}

TEST_F(UserLoadTest, SingleLoadsFindNothingOrFail) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S51"));
  PagerRecord record(nullptr, 0);
  LoggedLines log;
  // Both id and MailboxDN being empty is refused before any query and logs the first line checked
  // below.
  EXPECT_EQ(db->LoadUserConfig(0, &record, nullptr), 0);
  // A query that finds no row returns 0, not -1.
  EXPECT_EQ(db->LoadUserConfig(999, &record, nullptr), 0);
  EXPECT_EQ(db->LoadUserConfig(0, &record, "/o=none"), 0);
  const auto lines = log.Stop();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].text.find(L"MailBox and User Id is empty"), std::wstring::npos);

  DatabasePtr agent = NewDatabase();
  // With agent 2, the query also filters on AgentId, so agent 0's user 501 is not found.
  ASSERT_TRUE(OpenServer(*agent, "S51", false, 2));
  EXPECT_EQ(agent->LoadUserConfig(501, &record, nullptr), 0) << "another agent's user";
  EXPECT_EQ(agent->LoadUserConfig(504, &record, nullptr), 1);
}

TEST_F(UserLoadTest, TheUserListProcedureGivesTheRowsAndTheNewestHistoryId) {
  // This id is above 2^32 = 4294967296, so it checks that the output parameter keeps all 64 bits.
  Sql("INSERT INTO ConfigHistory (Id, ChangeType) VALUES (5000000001, 1)");
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S51"));
  ConnectionHolder holder;
  ASSERT_NE(holder.get(), nullptr);
  _variant_t rows;
  std::int64_t newest = 0;
  ASSERT_TRUE(db->LoadUserArray(&rows, &holder, &newest));
  EXPECT_EQ(newest, 5000000001) << "all 64 bits";
  LONG upper = -1;
  ASSERT_EQ(SafeArrayGetUBound(rows.parray, 2, &upper), S_OK);
  // The upper bound of dimension 2 is the last row index, so 5 rows give 4.
  EXPECT_EQ(upper + 1, 5) << "501 to 505: 505 is moving in";
  PagerRecord record(nullptr, 0);
  ASSERT_EQ(db->LoadUserConfigVariant(501, &record, &rows), 1);
  ExpectFullUser(record);
  // The row is removed because the suite's database is shared with later tests.
  Sql("DELETE FROM ConfigHistory");
}

// A user array whose Id cell holds no number (a row the search cannot
// read) fails the load, logged, instead of throwing to the caller.
TEST(UserArrayTest, AnIdCellThatIsNoNumberFailsTheLoad) {
  DatabasePtr db = NewDatabase();
  // This builds a 64-by-1 variant array, one row of 64 cells. The loader takes row r's cells from
  // r times the column count onward.
  const SAFEARRAYBOUND bounds[2] = {{64, 0}, {1, 0}};
  _variant_t rows;
  rows.vt = VT_ARRAY | VT_VARIANT;
  rows.parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
  ASSERT_NE(rows.parray, nullptr);
  // Data element 22 is row 0's Id cell (kIdColumn). Text there makes the numeric conversion throw
  // during the search.
  static_cast<VARIANT*>(rows.parray->pvData)[22] = _variant_t(L"not a number").Detach();
  PagerRecord record(nullptr, 0);
  LoggedLines log;
  int loaded = 0;
  // The throw is caught inside the loader, logged with field 0 and turned into -1.
  EXPECT_NO_THROW(loaded = db->LoadUserConfigVariant(5, &record, &rows));
  EXPECT_EQ(loaded, -1);
  const auto lines = log.Stop();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().text.find(L"at the field: 0"), std::wstring::npos) << "no column read yet";
}

// The column names of the user SELECT, in their order.
std::vector<std::string> UserSelectColumns() {
  // Splits the SELECT list between "SELECT" and " FROM " on commas and drops spaces.
  const std::wstring sql = VEXDB_BuildUserSelect(nullptr);
  const std::size_t from = sql.find(L" FROM ");
  std::vector<std::string> columns;
  std::string name;
  // The +6 skips the word SELECT. The position of " FROM " is treated as one last comma so the
  // final name is pushed.
  for (std::size_t i = sql.find(L"SELECT") + 6; i <= from; ++i) {
    const wchar_t c = i < from ? sql[i] : L',';
    if (c == L',') {
      columns.push_back(name);
      name.clear();
    } else if (c != L' ') {
      name += static_cast<char>(c);
    }
  }
  return columns;
}

TEST(UserFieldTableTest, EachRowReadsTheColumnItNames) {
  const std::vector<std::string> columns = UserSelectColumns();
  // The SELECT names 64 columns.
  ASSERT_EQ(columns.size(), 64u);
  std::vector<int> read;
  for (const UserField& field : PagerRecord::UserFields()) {
    if (field.select < 0) continue;
    SCOPED_TRACE(field.column);
    // Each row's select index must name the column the row claims.
    ASSERT_LT(static_cast<std::size_t>(field.select), columns.size());
    EXPECT_EQ(columns[field.select], field.column);
    read.push_back(field.select);
  }
  // The reading order, which a failed load reports by.
  const std::vector<int> order = {0,  1,  2,  3,  4,  5,  6,  7,  20, 11, 10, 9,  12, 13, 14, 15, 16, 17, 18, 19,
                                  8,  21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
                                  40, 41, 42, 48, 49, 51, 52, 53, 50, 54, 55, 56, 57, 43, 58, 59, 60, 61, 62};
  // The field table reads 59 of the 64 columns (44 to 47 and 63 are skipped). The highest index is
  // 62, so a batch row needs at least 63 cells. A failed load logs the index of the column it was
  // reading.
  EXPECT_EQ(read, order);
}

TEST_F(UserLoadTest, ACopyOfALoadedRecordHoldsEveryColumnButTheId) {
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "S51"));
  PagerRecord loaded(nullptr, 0);
  ASSERT_EQ(db->LoadUserConfig(501, &loaded, nullptr), 1);
  // CopyFrom keeps the target's own id. This copy is built with 501 so that ExpectFullUser's id
  // check holds.
  PagerRecord copy(nullptr, 501);
  copy.CopyFrom(&loaded);
  ExpectFullUser(copy);

  PagerRecord other(nullptr, 7);
  other.CopyFrom(&loaded);
  // The id given at construction, 7, survives the copy of user 501.
  EXPECT_EQ(other.GetUserId(), 7);
}

}  // namespace
