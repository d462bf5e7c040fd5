/*
 * Tests the configuration channel in two layers. ItemXmlTest builds and parses a single item's XML
 * with no database, inside a private registry and a multithreaded COM apartment. ConfigChannelTest
 * stores, reads and deletes items through ConfigChannelApi on the test database and checks the
 * resulting rows with SQL. FailDocumentCreation replaces the DOM document class with one that
 * cannot be created; each fixture's TearDown calls RegisterXmlClass, so later tests can build XML
 * again. The concurrency and overtaken-delete tests drive the channel from eight threads, or
 * through a subclass hook that runs between two of its steps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/test_support_vexdb_for_tests.h"
#include "device/channel/config_channel_api.h"
#include "device/channel/config_channel_impl.h"
#include "platform/com/apartment.h"
#include "testing/registry_fixture.h"
#include "testing/scoped_locale_for_tests.h"

namespace {

using xml::CLSID_DOMDocument60;
using xml::RegisterXmlClass;
using xml::RegisterXmlClasses;

// Sets only the name and the value type. Every value and both attribute flags keep the
// ConfigChanItem defaults until a test overwrites the ones of that type.
ConfigChanItem Item(const std::wstring& name, std::int32_t tableId) {
  ConfigChanItem item;
  item.semanticId = name;
  item.tableId = tableId;
  return item;
}

// Sizes go through std::string, so values with embedded NULs keep every byte, such as the 9-byte
// client value that starts with a NUL further down. They are cast to unsigned for the ByteBuffer
// constructor.
ConfigChanItem BytesItem(const std::wstring& name, const std::string& client, const std::string& server) {
  ConfigChanItem item = Item(name, ConfigChanItem::kBytes);
  item.clientBytes = ByteBuffer(client.data(), static_cast<unsigned>(client.size()));
  item.serverBytes = ByteBuffer(server.data(), static_cast<unsigned>(server.size()));
  return item;
}

// Copies the buffer into a std::string so gtest can compare byte values, NULs and high bytes
// included, and print them when a check fails.
std::string Bytes(const ByteBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

// Replaces the document class with one that cannot be made (registered
// first, so that the channel's own first registration comes before this).
void FailDocumentCreation() {
  RegisterXmlClasses();
  // The factory clears the out pointer and returns E_OUTOFMEMORY, so CreateInstance fails. Later
  // builds then report kXmlNotCreated until RegisterXmlClass puts the working class back.
  ComRegisterClass(CLSID_DOMDocument60, [](REFIID, void** object) {
    *object = nullptr;
    return E_OUTOFMEMORY;
  });
}

// The item XML, without a database: a registry of the test's own for the
// channel's database settings and the multithreaded apartment.
class ItemXmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // BuildItemXml and ParseItemXml create DOM documents through COM, so the thread joins an
    // apartment before any test body runs. The ASSERT stops the test here instead of letting every
    // later call fail.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    RegisterXmlClasses();
  }
  void TearDown() override {
    // Restores document creation in case the test called FailDocumentCreation, then leaves the
    // apartment that SetUp joined.
    RegisterXmlClass();
    CoUninitialize();
  }

  // result starts at -1, so a call that succeeds without writing result still fails the second
  // check.
  std::wstring Build(const ConfigChanItem& item) {
    std::wstring xml;
    int result = -1;
    EXPECT_TRUE(channel_.BuildItemXml(item, xml, &result));
    EXPECT_EQ(result, 0);
    return xml;
  }
  // Parses `xml` as a row of type `tableId` named "row".
  bool Parse(const std::wstring& xml, ConfigChanItem& item, int tableId = 0) {
    // A fresh document for each call, so an earlier load leaves nothing behind. A failed load is
    // reported, but parsing still runs and decides the return value.
    xml::IXMLDOMDocumentPtr document;
    EXPECT_EQ(document.CreateInstance(CLSID_DOMDocument60), S_OK);
    EXPECT_EQ(document->loadXML(xml.c_str()), VARIANT_TRUE);
    // The last argument is the name the item keeps when the XML has no SemanticID element, as the
    // missing-elements cases show.
    return channel_.ParseItemXml(document, item, tableId, L"row");
  }

  morvale::testing::ScopedRegistryDirectory registry_;
  CConfigChannelImpl channel_;
};

TEST_F(ItemXmlTest, ItemsAreWrittenByTheirType) {
  // Two raw bytes, one of them 0xFF, go out as base64. The empty server value becomes an empty
  // element.
  ConfigChanItem bytes = BytesItem(L"a.b", std::string("\x0A\xFF", 2), "");
  bytes.fieldAttr0 = true;
  bytes.fieldAttr1 = true;
  ConfigChanItem number = Item(L"n", ConfigChanItem::kInteger);
  // INT32_MIN is written as -2147483647 - 1 because 2147483648 alone does not fit in an int. The
  // check shows that the sign and all ten digits survive formatting.
  number.clientInt = -2147483647 - 1;
  number.serverInt = 42;
  number.fieldAttr1 = true;
  // Type 7 is neither bytes nor integer, so the values are written as text. The empty name gives
  // an empty SemanticID element.
  ConfigChanItem text = Item(L"", 7);
  text.clientText = L"<a & \u00e9>";
  text.fieldAttr0 = true;
  text.serverInt = 5;  // not its type: not written

  // Elements always appear in this order: TableId, ServerValue, ClientValue, FieldAttrs,
  // SemanticID. FieldAttrs packs fieldAttr0 as 1 and fieldAttr1 as 2. Both set gives 3, fieldAttr1
  // alone gives 2 and fieldAttr0 alone gives 1.
  EXPECT_EQ(Build(bytes),
            L"<R9758><TableId>1</TableId><ServerValue/><ClientValue>Cv8=</ClientValue><FieldAttrs>3</FieldAttrs>"
            L"<SemanticID>a.b</SemanticID></R9758>");
  EXPECT_EQ(Build(number),
            L"<R9758><TableId>2</TableId><ServerValue>42</ServerValue><ClientValue>-2147483648</ClientValue>"
            L"<FieldAttrs>2</FieldAttrs><SemanticID>n</SemanticID></R9758>");
  // The XML-special characters are written as entities, while the accented character stays
  // literal.
  EXPECT_EQ(Build(text),
            L"<R9758><TableId>7</TableId><ServerValue/><ClientValue>&lt;a &amp; \u00e9&gt;</ClientValue>"
            L"<FieldAttrs>1</FieldAttrs><SemanticID/></R9758>");

  // From here on document creation fails. The build must return false, report kXmlNotCreated and
  // also empty the output string that held old text.
  FailDocumentCreation();
  std::wstring xml = L"old";
  int result = 0;
  EXPECT_FALSE(channel_.BuildItemXml(bytes, xml, &result));
  EXPECT_EQ(result, CConfigChannelImpl::kXmlNotCreated);
  EXPECT_EQ(xml, L"");
}

TEST_F(ItemXmlTest, ByteValuesComeBackAsTheyWereWritten) {
  // Nine bytes that start with a NUL and include 0x80 and 0xFF. The base64 round trip must keep
  // the length and every byte.
  const std::string client("\x00\x0A\xFF\x80 text", 9);
  ConfigChanItem read;
  // Parse passes row type 0, yet the item comes back with tableId 1, so the TableId element
  // written in the XML decides the type.
  ASSERT_TRUE(Parse(Build(BytesItem(L"k", client, "\x01")), read));
  EXPECT_EQ(Bytes(read.clientBytes), client);
  EXPECT_EQ(Bytes(read.serverBytes), "\x01");
  EXPECT_EQ(read.tableId, 1);
  EXPECT_EQ(read.semanticId, L"k");
}

TEST_F(ItemXmlTest, TextsAreWrittenOnlyWhenTheyComeBackWhole) {
  const struct {
    const char* what;
    std::wstring text;
    bool carried;
  } cases[] = {
      {"tab, line feed, carriage return", L"a\tb\nc\rd", true},
      {"the last characters before and after the surrogates", L"\uD7FF\uE000\uFFFD", true},
      {"a character past 16 bits", L"\U00010000\U0010FFFF", true},
      {"a control character", L"a\x01" L"b", false},
      {"a NUL inside", std::wstring(L"a\0b", 3), false},
      {"a lone surrogate", std::wstring(1, static_cast<wchar_t>(0xD800)), false},
      {"U+FFFE", L"a\xFFFE", false},
  };
  // Each text is tried both as the client value and as the item's name, since both travel through
  // the XML as text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigChanItem text = Item(L"t", 0);
    text.clientText = c.text;
    ConfigChanItem named = Item(c.text, 0);
    for (const ConfigChanItem* item : {&text, &named}) {
      std::wstring xml = L"old";
      int result = -1;
      // A text holding a character that XML cannot carry must not be written at all. The build
      // fails instead of producing XML that would read back as a different item.
      ASSERT_EQ(channel_.BuildItemXml(*item, xml, &result), c.carried);
      if (!c.carried) {
        EXPECT_EQ(result, CConfigChannelImpl::kXmlNotCreated);
        EXPECT_EQ(xml, L"");
        continue;
      }
      ConfigChanItem read;
      // Carried texts must read back exactly. A carriage return survives only if it is written
      // escaped, because XML parsing turns a literal CR into a line feed.
      ASSERT_TRUE(Parse(xml, read));
      EXPECT_EQ(read.clientText, item->clientText);
      EXPECT_EQ(read.semanticId, item->semanticId);
    }
  }
}

TEST_F(ItemXmlTest, ReadingIsTolerantOfCaseOrderAndMissingElements) {
  const struct {
    const char* what;
    const wchar_t* xml;
    int rowType;
    bool ok;
    ConfigChanItem expected;
  } cases[] = {
      {"names in any case and order", L"<x><semanticid>s</semanticid><fieldattrs>2</fieldattrs><TABLEID>2</TABLEID>"
       L"<clientvalue>12abc</clientvalue><SERVERVALUE> -3</SERVERVALUE></x>", 2, true, [] {
         // Element names match in any case and order. ClientValue "12abc" reads as 12 and the
         // blank before -3 is skipped, so an integer takes its leading number. FieldAttrs 2 sets
         // only fieldAttr1.
         ConfigChanItem i = Item(L"s", 2);
         i.clientInt = 12;
         i.serverInt = -3;
         i.fieldAttr1 = true;
         return i;
       }()},
      {"no FieldAttrs: both bits set, the row's name kept", L"<x><ClientValue>hi</ClientValue><Other>1</Other></x>", 0,
       true, [] {
         // With no FieldAttrs both flags come back true. With no SemanticID the row name passed to
         // Parse is kept. Unknown elements such as Other are ignored.
         ConfigChanItem i = Item(L"row", 0);
         i.clientText = L"hi";
         i.fieldAttr0 = i.fieldAttr1 = true;
         return i;
       }()},
      {"a TableId after the values changes only the type", L"<x><ClientValue>AQ==</ClientValue><TableId>2</TableId></x>",
       0, true, [] {
         // Under row type 0 the value was read as text. The later TableId only sets tableId to 2;
         // it does not reread the value, so the base64-looking text stays text.
         ConfigChanItem i = Item(L"row", 2);
         i.clientText = L"AQ==";
         i.fieldAttr0 = i.fieldAttr1 = true;
         return i;
       }()},
      {"base64 with line breaks", L"<x><ServerValue>AQ\r\nID</ServerValue><FieldAttrs>0</FieldAttrs></x>", 1, true,
       [] {
         // Row type 1 reads values as base64 and skips the CR LF inside, so "AQ\r\nID" gives the
         // bytes 1, 2, 3. FieldAttrs 0 clears both flags.
         ConfigChanItem i = BytesItem(L"row", "", "\x01\x02\x03");
         return i;
       }()},
      {"corrupt base64", L"<x><ClientValue>AQ*=</ClientValue></x>", 1, false, ConfigChanItem()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // read starts with stale values in every field. A case passes only if parsing resets the
    // values the XML does not carry to the defaults.
    ConfigChanItem read = BytesItem(L"before", "old", "old");
    read.clientText = L"old";
    read.clientInt = 9;
    // For a failed parse only the return value is checked; whatever it leaves in read is not
    // tested.
    ASSERT_EQ(Parse(c.xml, read, c.rowType), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(read.semanticId, c.expected.semanticId);
    EXPECT_EQ(read.tableId, c.expected.tableId);
    EXPECT_EQ(read.clientText, c.expected.clientText);
    EXPECT_EQ(read.serverText, c.expected.serverText);
    EXPECT_EQ(read.clientInt, c.expected.clientInt);
    EXPECT_EQ(read.serverInt, c.expected.serverInt);
    EXPECT_EQ(Bytes(read.clientBytes), Bytes(c.expected.clientBytes));
    EXPECT_EQ(Bytes(read.serverBytes), Bytes(c.expected.serverBytes));
    EXPECT_EQ(read.fieldAttr0, c.expected.fieldAttr0);
    EXPECT_EQ(read.fieldAttr1, c.expected.fieldAttr1);
  }
}

// Names are matched ignoring case alike in every locale: a Turkish one folds
// 'I' to a dotless i, and an item written with names in another case would
// lose its type, its name or its values.
TEST_F(ItemXmlTest, NamesInAnotherCaseAreReadInATurkishLocale) {
  // Builds the Turkish locale for LC_CTYPE. The test fails outright if none can be made, instead
  // of passing without checking anything.
  const BuiltLocale turkish("tr_TR.UTF-8", "tr_TR", "UTF-8");
  const ScopedLocale ctype(turkish, LC_CTYPE, "tr_TR.UTF-8");
  ASSERT_TRUE(ctype.set()) << "no tr_TR.UTF-8 locale could be made and set";
  ConfigChanItem read;
  ASSERT_TRUE(Parse(L"<x><semanticid>s</semanticid><FIELDATTRS>2</FIELDATTRS><tableid>2</tableid>"
                    L"<CLIENTVALUE>12</CLIENTVALUE><servervalue>-3</servervalue></x>",
                    read));
  EXPECT_EQ(read.semanticId, L"s");
  EXPECT_EQ(read.tableId, 2);
  EXPECT_EQ(read.clientInt, 12);
  EXPECT_EQ(read.serverInt, -3);
  EXPECT_FALSE(read.fieldAttr0);
  EXPECT_TRUE(read.fieldAttr1);
  // A dotless i is no i.
  ConfigChanItem other;
  // An element spelled with U+0131 must not match SemanticID, so the row name passed by Parse
  // stays.
  ASSERT_TRUE(Parse(L"<x><semant\u0131cid>s</semant\u0131cid></x>", other));
  EXPECT_EQ(other.semanticId, L"row");
}

// The channel on the test database.
class ConfigChannelTest : public VexdbDatabaseTest {
 protected:
  // Puts back the document class a test may have replaced, before the base class tears down the
  // database.
  void TearDown() override {
    RegisterXmlClass();
    VexdbDatabaseTest::TearDown();
  }

  // Reads every item of an owner through the public API and expects success. result starts at -1,
  // so a result that is never written fails the check.
  static std::list<ConfigChanItem> Items(int server, int user) {
    std::list<ConfigChanItem> items;
    int result = -1;
    EXPECT_TRUE(ConfigChannelApi::getConfigChanItems(server, user, items, &result));
    EXPECT_EQ(result, 0);
    return items;
  }
  static void Set(int server, int user, const ConfigChanItem& item) {
    int result = -1;
    EXPECT_TRUE(ConfigChannelApi::setConfigChanItem(server, user, item, &result));
    EXPECT_EQ(result, 0);
  }
  // Runs SELECT COUNT(*) on the given table and condition. For example, Count(L"SyncDeviceConfig",
  // L"ServerConfigId = 105") counts server 105's config rows.
  static LONGLONG Count(const std::wstring& table, const std::wstring& where) {
    return Scalar(L"SELECT COUNT(*) FROM " + table + L" WHERE " + where);
  }
};

TEST_F(ConfigChannelTest, ItemsOfEachKindOfOwnerAreStoredReadAndDeleted) {
  const struct {
    const char* what;
    int server;
    int user;
    const wchar_t* owner;  // the owner's condition in SQL
  } owners[] = {
      {"a user's", 101, 7, L"ServerConfigId = 101 AND UserConfigId = 7"},
      {"a server's", 101, 0, L"ServerConfigId = 101 AND UserConfigId IS NULL"},
      {"global, owner ids below 1", -1, -5, L"ServerConfigId IS NULL AND UserConfigId IS NULL"},
  };
  // For each owner form, stores two items, reads them back in the order stored, deletes one twice,
  // then cleans up, so the next owner starts with no rows.
  for (const auto& o : owners) {
    SCOPED_TRACE(o.what);
    const std::string bytes("\x00\x0A\xFF\x7F", 4);
    ConfigChanItem first = BytesItem(L"com.example.first", bytes, "s");
    first.fieldAttr1 = true;
    ConfigChanItem second = Item(L"com.example.second", 0);
    second.clientText = L"client \u00e9";
    second.serverText = L"server";
    Set(o.server, o.user, first);
    Set(o.server, o.user, second);

    const std::list<ConfigChanItem> items = Items(o.server, o.user);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items.front().semanticId, L"com.example.first");
    EXPECT_EQ(Bytes(items.front().clientBytes), bytes);
    EXPECT_EQ(Bytes(items.front().serverBytes), "s");
    EXPECT_FALSE(items.front().fieldAttr0);
    EXPECT_TRUE(items.front().fieldAttr1);
    EXPECT_EQ(items.back().clientText, L"client \u00e9");
    EXPECT_EQ(items.back().serverText, L"server");
    // Each item is one SyncDeviceConfig row under its owner. The data row's Type is 1 for a user's
    // item and 0 for a server's or global one.
    EXPECT_EQ(Count(L"SyncDeviceConfig", std::wstring(o.owner) + L" AND SyncDbTypeId = 9758"), 2);
    EXPECT_EQ(Count(L"SyncDeviceConfigData", L"SemanticId = 'com.example.first' AND Type = " +
                                                 std::wstring(o.user > 0 ? L"1" : L"0")),
              1);

    int result = -1;
    bool notFound = true;
    // notFound starts true, so the check proves that a successful delete clears it.
    EXPECT_TRUE(ConfigChannelApi::deleteConfigChanItem(o.server, o.user, first, &result, &notFound));
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(notFound);
    EXPECT_EQ(Items(o.server, o.user).size(), 1u);
    // A user's data row goes with it; a server's or global one's stays.
    EXPECT_EQ(Count(L"SyncDeviceConfigData", L"SemanticId = 'com.example.first'"), o.user > 0 ? 0 : 1);

    // Deleting the same item again fails with kDeleteFailed and sets notFound, which tells a
    // missing item apart from other failures.
    EXPECT_FALSE(ConfigChannelApi::deleteConfigChanItem(o.server, o.user, first, &result, &notFound));
    EXPECT_EQ(result, CConfigChannelImpl::kDeleteFailed);
    EXPECT_TRUE(notFound);
    ASSERT_TRUE(ConfigChannelApi::deleteConfigChanItem(o.server, o.user, second, &result));
    // Removes data rows that no config row references, since server and global deletes leave
    // theirs behind. This keeps the next owner's counts at their expected values.
    Sql("DELETE FROM SyncDeviceConfigData d WHERE NOT EXISTS "
        "(SELECT 1 FROM SyncDeviceConfig c WHERE c.SyncDeviceConfigDataId = d.Id)");
  }
  // An owner with nothing stored reads as an empty list with success, not as a failure.
  EXPECT_TRUE(Items(999, 1).empty());
}

TEST_F(ConfigChannelTest, StoringAgainRewritesBothRowsOnlyWhenTheItemChanged) {
  ConfigChanItem item = Item(L"com.example.v", ConfigChanItem::kInteger);
  item.clientInt = 1;
  Set(102, 3, item);
  // Kept to show that a changed item is updated in place under the same Id, not deleted and
  // inserted again.
  const LONGLONG configId = Scalar(L"SELECT Id FROM SyncDeviceConfig WHERE ServerConfigId = 102");
  // The transaction that last wrote each row.
  const auto writers = [] {
    // xmin is PostgreSQL's id of the transaction that wrote the current row version. Unchanged ids
    // after a store mean the row was not rewritten.
    return std::make_pair(Scalar(L"SELECT xmin::text::bigint FROM SyncDeviceConfig WHERE ServerConfigId = 102"),
                          Scalar(L"SELECT xmin::text::bigint FROM SyncDeviceConfigData WHERE SemanticId = 'com.example.v'"));
  };
  const auto inserted = writers();

  // Storing identical values rewrites neither row and adds no duplicate.
  Set(102, 3, item);  // unchanged
  EXPECT_EQ(writers(), inserted);
  EXPECT_EQ(Count(L"SyncDeviceConfig", L"ServerConfigId = 102"), 1);
  EXPECT_EQ(Count(L"SyncDeviceConfigData", L"SemanticId = 'com.example.v'"), 1);

  // Changing the type and the values rewrites both the config row and its data row. The config row
  // keeps its Id.
  item.clientInt = 2;
  item.tableId = 0;
  item.clientText = L"two";
  Set(102, 3, item);
  EXPECT_NE(writers().first, inserted.first);
  EXPECT_NE(writers().second, inserted.second);
  EXPECT_EQ(Scalar(L"SELECT Id FROM SyncDeviceConfig WHERE ServerConfigId = 102"), configId);
  EXPECT_EQ(Scalar(L"SELECT TableID FROM SyncDeviceConfig WHERE Id = " + std::to_wstring(configId)), 0);
  // The config row's Data must equal its data row's Data and hold the new text.
  EXPECT_EQ(Count(L"SyncDeviceConfig c JOIN SyncDeviceConfigData d ON d.Id = c.SyncDeviceConfigDataId",
                  L"c.Id = " + std::to_wstring(configId) + L" AND c.Data = d.Data AND d.Data LIKE '%two%'"),
            1);
  EXPECT_EQ(Items(102, 3).front().clientText, L"two");

  // A fresh channel updating user 4, who has no such item, fails with kUpdateFailed and does not
  // create one.
  CConfigChannelImpl channel;
  int result = -1;
  EXPECT_FALSE(channel.UpdateItem(102, 4, item, &result));
  EXPECT_EQ(result, CConfigChannelImpl::kUpdateFailed);
}

TEST_F(ConfigChannelTest, AUsersNewItemJoinsTheCollectionOfTheServersElseTheGlobalItem) {
  // Owner ids 0, 0 store global items; 103, 0 stores a server's item.
  Set(0, 0, Item(L"com.example.global", 0));
  Set(0, 0, Item(L"com.example.both", 0));
  Set(103, 0, Item(L"com.example.both", 0));
  const auto collection = [](const wchar_t* name, const wchar_t* owner) {
    return Scalar(std::wstring(L"SELECT CollectionId FROM SyncDeviceConfigDataV WHERE SemanticId = '") + name +
                  L"' AND " + owner);
  };
  const auto id = [](const wchar_t* name, const wchar_t* owner) {
    return Scalar(std::wstring(L"SELECT Id FROM SyncDeviceConfigDataV WHERE SemanticId = '") + name + L"' AND " +
                  owner);
  };
  const wchar_t* global = L"ServerConfigId IS NULL AND UserConfigId IS NULL";
  const wchar_t* server = L"ServerConfigId = 103 AND UserConfigId IS NULL";
  const wchar_t* user = L"ServerConfigId = 103 AND UserConfigId = 9";
  // An item with no owner above it is its own collection: its CollectionId equals its Id.
  EXPECT_EQ(collection(L"com.example.global", global), id(L"com.example.global", global));
  EXPECT_EQ(collection(L"com.example.both", server), id(L"com.example.both", server));

  Set(103, 9, Item(L"com.example.both", 0));
  Set(103, 9, Item(L"com.example.global", 0));
  Set(103, 9, Item(L"com.example.own", 0));
  // A user's new item joins the server's item of the same name when one exists, otherwise the
  // global one, otherwise it starts its own collection.
  EXPECT_EQ(collection(L"com.example.both", user), id(L"com.example.both", server));
  EXPECT_EQ(collection(L"com.example.global", user), id(L"com.example.global", global));
  EXPECT_EQ(collection(L"com.example.own", user), id(L"com.example.own", user));
}

TEST_F(ConfigChannelTest, ConcurrentSettersOfOneNewNameStoreOneItem) {
  // Owner ids below 1 all stand for none: setters that name one owner in
  // different forms are setters of one owner.
  struct Case {
    const char* what;
    const wchar_t* name;
    int servers[2];
    int users[2];
    const wchar_t* owner;
  } cases[] = {
      {"one owner in one form", L"com.example.race", {104, 104}, {1, 1}, L"ServerConfigId = 104 AND UserConfigId = 1"},
      {"no user as 0 and as -1", L"com.example.race.server", {104, 104}, {0, -1},
       L"ServerConfigId = 104 AND UserConfigId IS NULL"},
      {"no owner as 0 and as negatives", L"com.example.race.global", {0, -7}, {-1, 0},
       L"ServerConfigId IS NULL AND UserConfigId IS NULL"},
  };
  // Eight threads per case, alternating between the case's two owner forms by t % 2.
  constexpr int kThreads = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> ready{0};
    std::vector<int> results(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // COM apartments are per thread, so each thread joins the multithreaded one before calling
        // the channel, and leaves it afterwards.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ConfigChanItem item = Item(c.name, ConfigChanItem::kInteger);
        item.clientInt = t;
        // Every thread spins until all eight are ready, so the setters start together and race on
        // the same new name.
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        // Each thread writes only its own result slot. The vector is sized before any thread
        // starts, so the slots never move.
        ConfigChannelApi::setConfigChanItem(c.servers[t % 2], c.users[t % 2], item, &results[t]);
        CoUninitialize();
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int result : results) EXPECT_EQ(result, 0);
    // Every setter reported success, yet only one config row and one data row exist for the name.
    // The threads that lost the race updated the winner's item instead of adding another or
    // failing.
    EXPECT_EQ(Count(L"SyncDeviceConfig", std::wstring(c.owner) + L" AND Data LIKE '%" + c.name + L"<%'"), 1);
    EXPECT_EQ(Count(L"SyncDeviceConfigData", std::wstring(L"SemanticId = '") + c.name + L"'"), 1);
  }
}

// A name is compared whole: one that holds a NUL names no item any owner
// can have (storing it is refused), not the item named by its first part.
TEST_F(ConfigChannelTest, ANameWithANulDeletesNoItemOfItsFirstPart) {
  Set(106, 1, Item(L"com.example.cut", 0));
  int result = -1;
  bool notFound = false;
  // The name is 20 characters: the 15 of the stored name, a NUL, and "tail". Compared whole, it
  // matches nothing, so the stored item must survive.
  EXPECT_FALSE(ConfigChannelApi::deleteConfigChanItem(106, 1, Item(std::wstring(L"com.example.cut\0tail", 20), 0),
                                                      &result, &notFound));
  EXPECT_EQ(result, CConfigChannelImpl::kDeleteFailed);
  EXPECT_TRUE(notFound);
  EXPECT_EQ(Count(L"SyncDeviceConfigDataV", L"ServerConfigId = 106 AND SemanticId = 'com.example.cut'"), 1);
}

// A channel whose delete, between finding the item and reading its row,
// meets another caller's delete of that item (`meanwhile`, run once just
// before the row is read).
class OvertakenChannel : public CConfigChannelImpl {
 public:
  explicit OvertakenChannel(std::function<void()> meanwhile) : meanwhile_(std::move(meanwhile)) {}
  // The hook runs on the first call only. std::exchange empties meanwhile_ before the old function
  // is called, so any later SelectConfigById goes straight to the base.
  void SelectConfigById(ODBCRecord& record, int id) override {
    if (meanwhile_) std::exchange(meanwhile_, nullptr)();
    CConfigChannelImpl::SelectConfigById(record, id);
  }

 private:
  std::function<void()> meanwhile_;
};

// An item another caller deleted first is one the owner no longer has: the
// delete says "not found", as it does for an item that was never stored.
TEST_F(ConfigChannelTest, AnItemDeletedMeanwhileByAnotherCallerIsNotFound) {
  Set(107, 1, Item(L"com.example.gone", 0));
  // On a connection of the test's own.
  OvertakenChannel channel([] { Sql("DELETE FROM SyncDeviceConfig WHERE ServerConfigId = 107"); });
  int result = -1;
  bool notFound = false;
  EXPECT_FALSE(channel.DeleteItem(107, 1, Item(L"com.example.gone", 0), &result, &notFound));
  EXPECT_EQ(result, CConfigChannelImpl::kDeleteFailed);
  EXPECT_TRUE(notFound);
  // Removes the data row the interrupted delete left behind, so it cannot affect counts elsewhere.
  Sql("DELETE FROM SyncDeviceConfigData WHERE SemanticId = 'com.example.gone'");
}

TEST_F(ConfigChannelTest, FailuresWriteNothingAndSayWhichStepFailed) {
  // The XML cannot be made: nothing runs.
  FailDocumentCreation();
  int result = -1;
  // With no XML, no SQL runs: the result is kXmlNotCreated and no data row for the name exists
  // afterwards.
  EXPECT_FALSE(ConfigChannelApi::setConfigChanItem(105, 1, Item(L"com.example.none", 0), &result));
  EXPECT_EQ(result, CConfigChannelImpl::kXmlNotCreated);
  std::list<ConfigChanItem> items;
  // Restores document creation before the count and the stores that follow.
  RegisterXmlClass();
  EXPECT_EQ(Count(L"SyncDeviceConfigData", L"SemanticId = 'com.example.none'"), 0);

  // The insert fails (a name longer than the column): both rows are gone.
  EXPECT_FALSE(ConfigChannelApi::setConfigChanItem(105, 1, Item(std::wstring(300, L'n'), 0), &result));
  EXPECT_EQ(result, CConfigChannelImpl::kInsertFailed);
  EXPECT_EQ(Count(L"SyncDeviceConfig", L"ServerConfigId = 105"), 0);

  // A stored byte value that is not base64 fails the read; storing the name
  // again replaces it rather than adding a second item.
  Set(105, 1, BytesItem(L"com.example.bad", "x", "y"));
  // Replaces one base64 character of the stored client value with *, so the value no longer
  // decodes.
  Sql("UPDATE SyncDeviceConfig SET Data = REPLACE(Data, '<ClientValue>eA==', '<ClientValue>e*==') "
      "WHERE ServerConfigId = 105");
  // One value that fails to decode fails the whole read with kLookupFailed; the item is not
  // skipped.
  EXPECT_FALSE(ConfigChannelApi::getConfigChanItems(105, 1, items, &result));
  EXPECT_EQ(result, CConfigChannelImpl::kLookupFailed);
  // Storing the same name over the corrupt row still succeeds and replaces it: one row remains,
  // holding the new bytes.
  Set(105, 1, BytesItem(L"com.example.bad", "fixed", "y"));
  EXPECT_EQ(Count(L"SyncDeviceConfig", L"ServerConfigId = 105"), 1);
  EXPECT_EQ(Bytes(Items(105, 1).front().clientBytes), "fixed");

  // Not loadable as XML.
  Sql("UPDATE SyncDeviceConfig SET Data = '<R9758>' WHERE ServerConfigId = 105");
  // items may hold what the earlier failed read left in it, so it is cleared first.
  items.clear();
  // An unclosed element cannot load as XML, and that also fails the read with kLookupFailed.
  EXPECT_FALSE(ConfigChannelApi::getConfigChanItems(105, 1, items, &result));
  EXPECT_EQ(result, CConfigChannelImpl::kLookupFailed);
}

}  // namespace
