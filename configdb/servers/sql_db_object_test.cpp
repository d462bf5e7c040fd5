/*
 * Tests SQLDBValue on its own, then SQLDBObject with no database and against a PostgreSQL table
 * the suite creates. The value tests check type-bound getters, copying, blob release and counter
 * limits in memory. The database tests drive Initialize, Reload, ReloadPropertiesFromDB and the
 * integer accessors. They check the results with direct SQL counts, with the number of pool uses
 * held and with the logged SELECT text. Each test names its rows by key values of its own, so rows
 * left by one test are not matched by another.
 */
#include "configdb/servers/sql_db_object.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "configdb/open_database_for_tests.h"

namespace {


// One value passes through every type, and each getter succeeds only for the type set last.
TEST(SQLDBValueTest, EachValueAnswersOnlyForItsOwnType) {
  SQLDBValue value("Column", SQLDBValue::kBlob);
  const std::uint8_t bytes[] = {1, 2, 3};
  value.SetBlob(bytes, 3);
  std::vector<std::uint8_t> blob;
  EXPECT_TRUE(value.GetBlob(&blob));
  EXPECT_EQ(blob, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(value.GetBlobLength(), 3u);
  int integer = 99;
  EXPECT_FALSE(value.GetInt(&integer));
  EXPECT_EQ(integer, 99) << "another type leaves the output alone";
  // Increment on a blob answers 0, because only integers are counted.
  EXPECT_EQ(value.Increment(), 0);

  // The copy carries the bytes because the value's type is kBlob when it is copied.
  const SQLDBValue copy(value);
  EXPECT_EQ(copy.GetName(), "Column");
  EXPECT_TRUE(copy.GetBlob(&blob));
  EXPECT_EQ(blob.size(), 3u);

  // SetInt(0) drops the three bytes, so Decrement starts at the floor and stays 0, and the next
  // Increment gives 1.
  value.SetInt(0);
  EXPECT_EQ(value.GetBlobLength(), 0u) << "a setter releases the blob";
  EXPECT_EQ(value.Decrement(), 0) << "stops at 0";
  EXPECT_EQ(value.Increment(), 1);
  EXPECT_TRUE(value.GetInt(&integer));
  EXPECT_EQ(integer, 1);
  value.ReleaseBlob();
  EXPECT_EQ(value.GetType(), SQLDBValue::kInteger) << "only a blob is released";

  // Null data with a length of 5 still makes the type kBlob, with no bytes; releasing it then sets
  // the type to kNone.
  value.SetBlob(nullptr, 5);
  EXPECT_EQ(value.GetType(), SQLDBValue::kBlob);
  EXPECT_EQ(value.GetBlobLength(), 0u);
  value.ReleaseBlob();
  EXPECT_EQ(value.GetType(), SQLDBValue::kNone);

  value.SetString("text");
  std::string text;
  EXPECT_TRUE(value.GetString(&text));
  EXPECT_EQ(text, "text");
  FILETIME time{7, 8};
  value.SetFileTime(time);
  FILETIME out{};
  EXPECT_TRUE(value.GetFileTime(&out));
  EXPECT_EQ(out.dwLowDateTime, 7u);
  EXPECT_FALSE(value.GetString(&text));
}

// Each case sets the stored value again before Decrement, so both calls start from the same
// number: INT32_MAX increments to itself but decrements to INT32_MAX - 1, and 0 decrements to
// itself.
TEST(SQLDBValueTest, ACounterStopsAtTheEndsOfItsRange) {
  // A counter read from its row may already stand at either end.
  const struct {
    std::int32_t stored;
    std::int32_t incremented;
    std::int32_t decremented;
  } cases[] = {
      {INT32_MAX, INT32_MAX, INT32_MAX - 1},
      {INT32_MAX - 1, INT32_MAX, INT32_MAX - 2},
      {0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    SQLDBValue value("Counter", SQLDBValue::kInteger);
    value.SetInt(c.stored);
    EXPECT_EQ(value.Increment(), c.incremented);
    value.SetInt(c.stored);
    EXPECT_EQ(value.Decrement(), c.decremented);
  }
}

// A default object has no columns, so every accessor gives E_FAIL. GetIntColumn still writes 0 (5
// becomes 0), and Clear is true because no pool use is held.
TEST(SQLDBObjectTest, AnObjectWithoutColumnsRefusesEveryAccessor) {
  SQLDBObject row;
  int value = 5;
  EXPECT_EQ(row.GetIntColumn("MsgsSent", &value), E_FAIL);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(row.SetIntColumn("MsgsSent", 1), E_FAIL);
  EXPECT_EQ(row.IncrementIntColumn("MsgsSent", &value), E_FAIL);
  EXPECT_EQ(row.DecrementIntColumn("MsgsSent", nullptr), E_FAIL);
  EXPECT_EQ(row.Reload(), E_FAIL);
  EXPECT_TRUE(row.Clear());
}

// A table of the test's own: a text key and a byte key, and one column of
// each kind.
class SQLDBObjectDatabaseTest : public OpenDatabaseTest {
 protected:
  // The table is created once for the suite, and only when a PostgreSQL connection string is
  // configured.
  static void SetUpTestSuite() {
    OpenDatabaseTest::SetUpTestSuite();
    if (morvale::testing::PostgresConnectionString().empty()) return;
    Sql("CREATE TABLE RowObjectTest (Name varchar(64), KeyBytes bytea, Counter integer DEFAULT 3, "
        "Label varchar(64), Data bytea, At timestamp)");
  }

  // The order here does not matter: the object's maps sort the columns by name, so the SELECT
  // lists At,Counter,Data,Label.
  std::vector<SQLDBValue> Columns() {
    return {SQLDBValue("Label", SQLDBValue::kString), SQLDBValue("Counter", SQLDBValue::kInteger),
            SQLDBValue("Data", SQLDBValue::kBlob), SQLDBValue("At", SQLDBValue::kTime)};
  }
  // An empty byte vector gives an empty blob, which the object binds as NULL and selects with IS
  // NULL.
  std::vector<SQLDBValue> Keys(const char* name, const std::vector<std::uint8_t>& bytes) {
    std::vector<SQLDBValue> keys = {SQLDBValue("Name", SQLDBValue::kString), SQLDBValue("KeyBytes", SQLDBValue::kBlob)};
    keys[0].SetString(name);
    keys[1].SetBlob(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return keys;
  }

  // The values as the maps of ReloadPropertiesFromDB hold them.
  static SQLDBValueMap MapOf(const std::vector<SQLDBValue>& values) {
    SQLDBValueMap map;
    // std::map::emplace keeps the first value under a repeated name.
    for (const SQLDBValue& value : values) map.emplace(value.GetName(), std::make_unique<SQLDBValue>(value));
    return map;
  }

  // Each test's row objects are given this database's query core through SetDatabase.
  DatabasePtr owner_ = NewDatabase();
};

TEST_F(SQLDBObjectDatabaseTest, CreatesItsRowWhenAbsentAndReadsItsColumnsAfterwards) {
  SQLDBObject row;
  row.SetDatabase(&PMDatabaseSQLImpTestAccess::Core(*owner_));
  const std::vector<SQLDBValue> columns = Columns();
  const std::vector<SQLDBValue> keys = Keys("a", {0x01, 0xFF});
  // The pool count is read before Initialize, so the one use it takes shows as uses + 1.
  const LONG uses = PoolUses();
  ASSERT_TRUE(row.Initialize("RowObjectTest", &columns, &keys, connectionString_, 5));
  EXPECT_EQ(PoolUses(), uses + 1);
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM RowObjectTest WHERE Name = 'a' AND KeyBytes = '\\x01ff'"), 1);
  int value = -1;
  EXPECT_EQ(row.GetIntColumn("Counter", &value), S_OK);
  // The column default of 3 is not read back after the INSERT, so the value in memory keeps the 0
  // that a kInteger value starts with.
  EXPECT_EQ(value, 0) << "a new row's defaults are not read back";

  Sql("UPDATE RowObjectTest SET Counter = 7, Label = 'seven', Data = '\\x0707', At = '2020-01-02 03:04:05' "
      "WHERE Name = 'a'");
  ASSERT_EQ(row.Reload(), S_OK);
  EXPECT_EQ(row.GetIntColumn("Counter", &value), S_OK);
  EXPECT_EQ(value, 7);
  // A NULL in the row leaves the value in memory as it was, here 7.
  Sql("UPDATE RowObjectTest SET Counter = NULL WHERE Name = 'a'");
  ASSERT_EQ(row.Reload(), S_OK);
  EXPECT_EQ(row.GetIntColumn("Counter", &value), S_OK);
  EXPECT_EQ(value, 7) << "NULL keeps the value in memory";
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM RowObjectTest"), 1) << "found again, not inserted again";

  // An unknown column gives E_INVALIDARG from the setter but E_FAIL from the getter.
  EXPECT_EQ(row.SetIntColumn("Missing", 1), E_INVALIDARG);
  EXPECT_EQ(row.GetIntColumn("Missing", &value), E_FAIL);
  // Label holds a string, so Increment reports S_OK with 0 and changes nothing.
  EXPECT_EQ(row.IncrementIntColumn("Label", &value), S_OK);
  EXPECT_EQ(value, 0) << "a text column is not counted";
  EXPECT_EQ(row.IncrementIntColumn("Counter", &value), S_OK);
  EXPECT_EQ(value, 8);
  // Setting 0 and then decrementing shows the floor at 0.
  EXPECT_EQ(row.SetIntColumn("Counter", 0), S_OK);
  EXPECT_EQ(row.DecrementIntColumn("Counter", &value), S_OK);
  EXPECT_EQ(value, 0);
  // The row still holds 7, so a reload that brings back 2 proves that the in-memory changes were
  // never written.
  Sql("UPDATE RowObjectTest SET Counter = 2 WHERE Name = 'a'");
  ASSERT_EQ(row.Reload(), S_OK);
  EXPECT_EQ(row.GetIntColumn("Counter", &value), S_OK);
  EXPECT_EQ(value, 2) << "changes in memory are not written: the row's value comes back";

  // Clear gives back the one pool use and empties the columns, so the getter fails again.
  EXPECT_TRUE(row.Clear());
  EXPECT_EQ(PoolUses(), uses);
  EXPECT_EQ(row.GetIntColumn("Counter", &value), E_FAIL);
}

// The row is inserted by hand, so only the read path is under test.
TEST_F(SQLDBObjectDatabaseTest, ReadsTextBytesAndTimesAsTheRowHoldsThem) {
  Sql("INSERT INTO RowObjectTest (Name, KeyBytes, Label, Data, At) VALUES "
      "('read', '\\x02', 'a label', '\\x00ff10', '2020-01-02 03:04:05.678')");
  // The fields match the inserted timestamp, milliseconds included. The day of week is 0, which
  // SystemTimeToFileTime ignores.
  const SYSTEMTIME at = {2020, 1, 0, 2, 3, 4, 5, 678};
  FILETIME expected{};
  ASSERT_TRUE(SystemTimeToFileTime(&at, &expected));
  SQLDBObject row;
  row.SetDatabase(&PMDatabaseSQLImpTestAccess::Core(*owner_));

  // ReloadPropertiesFromDB is called without Initialize, and it fills the caller's maps in place.
  SQLDBValueMap columns = MapOf(Columns());
  ASSERT_TRUE(row.ReloadPropertiesFromDB("RowObjectTest", columns, MapOf(Keys("read", {0x02}))));
  std::string label;
  ASSERT_TRUE(columns.at("Label")->GetString(&label));
  EXPECT_EQ(label, "a label");
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(columns.at("Data")->GetBlob(&data));
  EXPECT_EQ(data, (std::vector<std::uint8_t>{0x00, 0xFF, 0x10}));
  FILETIME read{};
  ASSERT_TRUE(columns.at("At")->GetFileTime(&read));
  EXPECT_EQ(read.dwLowDateTime, expected.dwLowDateTime) << "milliseconds kept";
  EXPECT_EQ(read.dwHighDateTime, expected.dwHighDateTime);

  // A time key is bound to the millisecond: it finds the row, and a row it
  // makes holds it.
  for (const char* name : {"read", "made"}) {
    SCOPED_TRACE(name);
    std::vector<SQLDBValue> keys = {SQLDBValue("Name", SQLDBValue::kString), SQLDBValue("At", SQLDBValue::kTime)};
    keys[0].SetString(name);
    keys[1].SetFileTime(expected);
    SQLDBValueMap labelOnly = MapOf({SQLDBValue("Label", SQLDBValue::kString)});
    ASSERT_TRUE(row.ReloadPropertiesFromDB("RowObjectTest", labelOnly, MapOf(keys)));
    label.clear();
    labelOnly.at("Label")->GetString(&label);
    // The first character tells the two loop names apart.
    EXPECT_EQ(label, *name == 'r' ? "a label" : "");
    EXPECT_EQ(Scalar(L"SELECT count(*) FROM RowObjectTest WHERE At = '2020-01-02 03:04:05.678' AND Name = '" +
                     std::wstring(name, name + std::strlen(name)) + L"'"),
              1);
  }
}

// Each reload finds the row made with NULL KeyBytes, because the SELECT uses IS NULL for the empty
// blob key. A count of one shows that no reload inserted a duplicate.
TEST_F(SQLDBObjectDatabaseTest, AnEmptyByteKeyFindsTheRowItMade) {
  SQLDBObject row;
  row.SetDatabase(&PMDatabaseSQLImpTestAccess::Core(*owner_));
  const std::vector<SQLDBValue> columns = Columns();
  const std::vector<SQLDBValue> keys = Keys("empty", {});
  ASSERT_TRUE(row.Initialize("RowObjectTest", &columns, &keys, connectionString_, 5));
  ASSERT_EQ(row.Reload(), S_OK);
  ASSERT_EQ(row.Reload(), S_OK);
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM RowObjectTest WHERE Name = 'empty'"), 1);
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM RowObjectTest WHERE Name = 'empty' AND KeyBytes IS NULL"), 1);
  row.Clear();
}

TEST_F(SQLDBObjectDatabaseTest, ASecondSetUpKeepsNothingOfTheFirst) {
  SQLDBObject row;
  row.SetDatabase(&PMDatabaseSQLImpTestAccess::Core(*owner_));
  const std::vector<SQLDBValue> columns = Columns();
  const std::vector<SQLDBValue> keys = Keys("first", {0x05});
  ASSERT_TRUE(row.Initialize("RowObjectTest", &columns, &keys, connectionString_, 5));

  // The second set-up names its row by Name alone and reads Counter alone.
  const std::vector<SQLDBValue> counter = {SQLDBValue("Counter", SQLDBValue::kInteger)};
  std::vector<SQLDBValue> name = {SQLDBValue("Name", SQLDBValue::kString)};
  name[0].SetString("second");
  // A second Initialize replaces the table's columns and keys instead of adding to them.
  ASSERT_TRUE(row.Initialize("RowObjectTest", &counter, &name, connectionString_, 5));
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM RowObjectTest WHERE Name = 'second' AND KeyBytes IS NULL"), 1)
      << "the first set-up's byte key is not one of the second's";
  int value = -1;
  EXPECT_EQ(row.GetIntColumn("Label", &value), E_FAIL) << "nor is its Label column";
  Sql("UPDATE RowObjectTest SET Counter = 9 WHERE Name = 'second'");
  ASSERT_EQ(row.Reload(), S_OK);
  EXPECT_EQ(row.GetIntColumn("Counter", &value), S_OK);
  EXPECT_EQ(value, 9);
  row.Clear();
}

// Key "b" is never inserted, because both set-ups with an owner fail before a row could be made.
TEST_F(SQLDBObjectDatabaseTest, AReloadThatReadNothingFails) {
  const std::vector<SQLDBValue> columns = Columns();
  const std::vector<SQLDBValue> keys = Keys("b", {1});
  const LONG uses = PoolUses();
  {
    // Without SetDatabase, Initialize fails. When the object leaves the scope, its destructor's
    // Clear returns the pool use it took.
    SQLDBObject noOwner;
    EXPECT_FALSE(noOwner.Initialize("RowObjectTest", &columns, &keys, connectionString_, 5));
    EXPECT_EQ(noOwner.Reload(), E_FAIL);
  }
  EXPECT_EQ(PoolUses(), uses) << "the pool use goes back with the object";

  SQLDBObject row;
  row.SetDatabase(&PMDatabaseSQLImpTestAccess::Core(*owner_));
  LoggedLines log;
  // A missing table makes the read fail and log one line.
  EXPECT_FALSE(row.Initialize("NoSuchTable", &columns, &keys, connectionString_, 5));
  const std::vector<SQLDBValue> none;
  // An empty column set fails too, but of the two calls only one line carries the code filtered
  // below.
  EXPECT_FALSE(row.Initialize("RowObjectTest", &none, &keys, connectionString_, 5));
  // The failed set-ups still hold a single pool use, because a set-up made while holding one does
  // not take another.
  EXPECT_EQ(PoolUses(), uses + 1) << "a second set-up keeps the one pool use";
  const auto lines = WithCode(log.Stop(), 0xAFFF50A0u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find(L"SQLDBObject::ReloadPropertiesFromDB"), std::wstring::npos);
  // The keys follow the columns in name order, so KeyBytes comes before Name, and each is bound as
  // "?".
  EXPECT_NE(lines[0].text.find(L" select At,Counter,Data,Label from NoSuchTable where KeyBytes = ? and Name = ?"),
            std::wstring::npos);
  row.Clear();
  EXPECT_EQ(PoolUses(), uses);
}

}  // namespace
