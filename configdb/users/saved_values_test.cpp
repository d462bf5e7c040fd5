/*
 * Checks SaveCachedValues against a real UserConfig table. Each test adds user rows through the
 * UserRowsTest fixture and hands the save a list of field-numbered CachedValues. It then reads the
 * row back with SQL to see what was written. Together they show every value kind written by one
 * call, nothing written when any item, column name or row is wrong, and the cached record left as
 * it was. RemovePager is checked the same way.
 */
#include <string>

#include <gtest/gtest.h>

#include "configdb/users/user_rows_for_tests.h"

namespace {

class SaveCachedValuesTest : public UserRowsTest {
 protected:
  // The column text goes into the query as is, so a caller may pass an expression (a cast, encode
  // or extract) in place of a plain column name; the row read defaults to user 1.
  std::string Column(const char* column, int id = 1) {
    return Text(std::string("SELECT ") + column + " FROM UserConfig WHERE Id = " + std::to_string(id));
  }
};

TEST_F(SaveCachedValuesTest, EveryKindOfValueLandsInItsColumnInOneUpdate) {
  // The row starts with other values in these columns, so each check below sees the save overwrite
  // them.
  Pager* pager = AddUser(1, "RoutingInfo, OverrideSMTPAddr, DataSourceId, ServiceBookName",
                         "'old', 'old@quillon.example', '\\x01', 'old'");
  // Bytes at both ends and on either side of the sign boundary of a char; reading them back as
  // 007f80ff shows none is changed.
  const unsigned char capabilities[] = {0x00, 0x7F, 0x80, 0xFF};
  CachedValueItemVector items = {
      {7, CachedValue(3, 4, "DeviceType")},
      {2, CachedValue(11, true, "RedirectionState")},
      {3, CachedValue(11, false, "ExtServicesState")},
      {14, CachedValue(200, "relay-7", true, "RoutingInfo")},
      {16, CachedValue(202, L"Bo\u00EEte \u4E2D", true, "ServiceBookName")},
      {10, CachedValue(200, "", false, "OverrideSMTPAddr")},
      {35, CachedValue(202, L"", true, "MailStoreDisplayName")},
      {8, CachedValue(204, sizeof capabilities, capabilities, "DeviceCapabilities")},
      {15, CachedValue(204, 0u, nullptr, "DataSourceId")},
      {13, CachedValue(205, std::int64_t{1700000000}, "ActivationTime")},
  };
  ASSERT_TRUE(database_->SaveCachedValues(&items, 1));

  EXPECT_EQ(Column("DeviceType"), "4");
  EXPECT_EQ(Column("RedirectionState"), "1");
  EXPECT_EQ(Column("ExtServicesState"), "0");
  EXPECT_EQ(Column("RoutingInfo"), "relay-7");
  // The wide text is compared inside the database with the same characters written as a
  // Unicode-escaped literal, which gives 1 when they are equal.
  EXPECT_EQ(Column("(ServiceBookName = U&'Bo\\00EEte \\4E2D')::int"), "1");
  EXPECT_EQ(Column("OverrideSMTPAddr"), "") << "an empty text that is not NULL";
  // Unlike the empty narrow text above, this empty wide text, built with true, is stored as NULL.
  EXPECT_EQ(Column("MailStoreDisplayName"), "NULL");
  EXPECT_EQ(Column("encode(DeviceCapabilities, 'hex')"), "007f80ff");
  EXPECT_EQ(Column("DataSourceId"), "NULL") << "no bytes: NULL";
  EXPECT_EQ(Column("extract(epoch FROM ActivationTime)::bigint"), "1700000000");

  // The cache is the caller's business.
  EXPECT_EQ(database_->CheckRoutingInfo(pager, "relay-7"), 0);
}

TEST_F(SaveCachedValuesTest, AUserWithoutARowOnThisServerHasNothingSaved) {
  AddUser(5, "DeviceType", "1", 2);
  CachedValueItemVector items = {{7, CachedValue(3, 4, "DeviceType")}};
  EXPECT_FALSE(database_->SaveCachedValues(&items, 5)) << "a user of another server";
  EXPECT_EQ(Column("DeviceType", 5), "1");
  AddUser(6, "DeviceType", "1");
  // The user is still cached but has no row, and an update that matches no row counts as a
  // failure.
  Sql("DELETE FROM UserConfig WHERE Id = 6");
  EXPECT_FALSE(database_->SaveCachedValues(&items, 6)) << "a user whose row was deleted";
}

TEST_F(SaveCachedValuesTest, NothingIsWrittenForAnEmptyListOrAValueOfAnUnknownType) {
  AddUser(1, "DeviceType", "1");
  CachedValueItemVector items;
  EXPECT_FALSE(database_->SaveCachedValues(&items, 1));
  EXPECT_FALSE(database_->SaveCachedValues(nullptr, 1));

  // A value nothing can write would move every later parameter up by one.
  items = {{25, CachedValue(0, 0, "Reserved")}, {7, CachedValue(3, 4, "DeviceType")}};
  EXPECT_FALSE(database_->SaveCachedValues(&items, 1));
  // The whole list fails: the valid DeviceType item after the unknown one is not written either.
  EXPECT_EQ(Column("DeviceType"), "1");
}

TEST_F(SaveCachedValuesTest, OnlyColumnsOfTheUserFieldTableAreWritten) {
  AddUser(1, "DeviceType, DisplayName", "1, 'Kept'");
  // Each name is refused: one that carries more SQL, one the table lacks, one in another letter
  // case, and an empty one.
  const char* const refused[] = {"DeviceType = 9, DisplayName", "NoSuchColumn", "devicetype", ""};
  for (const char* column : refused) {
    SCOPED_TRACE(column);
    const CachedValueItemVector items = {{7, CachedValue(3, 4, "DeviceType")},
                                         {14, CachedValue(200, "x", true, column)}};
    EXPECT_FALSE(database_->SaveCachedValues(&items, 1));
    // The first, valid item of the same list stays unwritten as well.
    EXPECT_EQ(Column("DeviceType"), "1");
    EXPECT_EQ(Column("DisplayName"), "Kept");
  }
}

TEST_F(SaveCachedValuesTest, AStatementTheServerRefusesIsAFailure) {
  AddUser(1);
  CachedValueItemVector items = {{7, CachedValue(200, "four", true, "DeviceType")}};
  // An integer column is given text, and the server's refusal comes back as false.
  EXPECT_FALSE(database_->SaveCachedValues(&items, 1));
}

TEST_F(SaveCachedValuesTest, RemovePagerDeletesTheRowAndLeavesTheCache) {
  Pager* pager = AddUser(1);
  AddUser(2);
  ASSERT_TRUE(database_->RemovePager(pager));
  EXPECT_EQ(Text("SELECT count(*) FROM UserConfig"), "1");
  EXPECT_EQ(Column("Id", 2), "2");
  int id = 0;
  // The row is gone but the cached record remains, so the user id is still answered from it.
  EXPECT_TRUE(database_->GetUserId(pager, &id));
  EXPECT_EQ(id, 1);
  EXPECT_FALSE(database_->RemovePager(nullptr));
}

}  // namespace
