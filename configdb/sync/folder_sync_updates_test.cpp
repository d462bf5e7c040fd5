/*
 * Checks the folder-sync writes and the folder-id read of the sync store against real MbFolderSync
 * rows. Each test seeds rows with Sql, calls the store through database_ with a folder filled by
 * Describe, and reads the outcome back with Scalar queries. The cases cover the insert-if-absent
 * key, updates and deletes limited to one user, rejected operation codes, the FolderType mapping
 * and reads of FolderId.
 */
#include "configdb/sync/folder_sync_updates.h"

#include <gtest/gtest.h>

#include <string>

#include "configdb/core/operation_log.h"
#include "configdb/sync/folder_state.h"
#include "configdb/sync/sync_rows_for_tests.h"

namespace {

class FolderSyncUpdatesTest : public SyncRowsTest {
 protected:
  // A folder of user 10 as the connector describes it.
  static void Describe(GWFolderState& folder, int vexFolderId, int parentId, const wchar_t* name, int typeCode,
                       bool subscribed, const wchar_t* folderId) {
    folder.VexFolderId = vexFolderId;
    folder.ParentId = parentId;
    // A null name leaves FolderName as the folder already had it.
    if (name != nullptr) folder.FolderName = name;
    folder.FolderTypeCode = typeCode;
    folder.Subscribed = subscribed;
    folder.SetFolderId(folderId);
  }
};

TEST_F(FolderSyncUpdatesTest, AFolderIsInsertedOnceUnderItsParentAndName) {
  GWFolderState inbox;
  // Type code 4 is stored as FolderType 3, and only the part of the folder id before '@' is
  // stored, as the query below checks.
  Describe(inbox, 31, 3, L"Inbox \u00E9", 4, true, L"F-31@domain");
  ASSERT_TRUE(database_->UpdateMbFolderSync(1, 10, &inbox, 5));
  // The U& literal is PostgreSQL's Unicode escape for the same name; the date checks prove both
  // dates are one whole-second value.
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbFolderSync WHERE UserConfigId = 10 AND FolderId = 'F-31' AND "
                   L"FolderName = U&'Inbox \\00E9' AND FolderType = 3 AND Subscribed = 1 AND ParentId = 3 AND "
                   L"VEXFolderID = 31 AND DeliveryStatus = 5 AND CreationDate = ModifyDate AND "
                   L"date_trunc('second', ModifyDate) = ModifyDate"),
            1);

  struct Case {
    const char* name;
    int user;
    int parent;
    const wchar_t* folderName;
    bool inserted;
  };
  // Only the first case matches the key of user, parent and name; VEXFolderID 32 in every case
  // shows that it plays no part in that key.
  const Case cases[] = {
      {"the same folder again", 10, 3, L"Inbox \u00E9", false},
      {"the same name under another parent", 10, 4, L"Inbox \u00E9", true},
      {"another name under the parent", 10, 3, L"Inbox 2", true},
      {"the same folder of another user", 11, 3, L"Inbox \u00E9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GWFolderState folder;
    Describe(folder, 32, c.parent, c.folderName, 1, false, L"F-32");
    EXPECT_EQ(database_->UpdateMbFolderSync(1, c.user, &folder, 0), c.inserted);
  }
  // The first row plus the three inserted cases.
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbFolderSync"), 4);
  EXPECT_EQ(Scalar(L"SELECT VEXFolderID FROM MbFolderSync WHERE UserConfigId = 10 AND ParentId = 3 AND FolderName "
                   L"= U&'Inbox \\00E9'"),
            31)
      << "the folder that was there first is kept as it was";
}

TEST_F(FolderSyncUpdatesTest, AFolderIsUpdatedAndDeletedByTheUsersVexFolderId) {
  // Both rows share VEXFolderID 40, so the writes must also be limited to user 10.
  Sql("INSERT INTO MbFolderSync (UserConfigId, FolderId, FolderName, FolderType, Subscribed, ParentId, VEXFolderID, "
      "DeliveryStatus) VALUES (10, 'old', 'Old', 1, 1, 0, 40, 8), (11, 'other', 'Other', 1, 1, 0, 40, 8)");
  GWFolderState folder;
  Describe(folder, 40, 7, L"New", 3, false, L"new@x");
  ASSERT_TRUE(database_->UpdateMbFolderSync(2, 10, &folder, 0));
  // Type code 3 is written as FolderType 6, and "new@x" is written as 'new'.
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbFolderSync WHERE UserConfigId = 10 AND FolderId = 'new' AND FolderName = "
                   L"'New' AND FolderType = 6 AND Subscribed = 0 AND ParentId = 7 AND DeliveryStatus = 0 AND "
                   L"ModifyDate IS NOT NULL"),
            1);
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbFolderSync WHERE UserConfigId = 11 AND FolderName = 'Other'"), 1);

  // No row of user 10 has VEXFolderID 41, so the update and delete below match nothing and still
  // succeed.
  folder.VexFolderId = 41;
  EXPECT_TRUE(database_->UpdateMbFolderSync(2, 10, &folder, 0)) << "no row to update is no failure";
  EXPECT_TRUE(database_->UpdateMbFolderSync(3, 10, &folder, 0));
  folder.VexFolderId = 40;
  // Deleting 40 removes only user 10's row.
  EXPECT_TRUE(database_->UpdateMbFolderSync(3, 10, &folder, 0));
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbFolderSync"), 1);
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbFolderSync WHERE UserConfigId = 11"), 1);
}

TEST_F(FolderSyncUpdatesTest, AnUnknownOperationIsLoggedAsAnExceptionAndRunsNothing) {
  Sql("INSERT INTO MbFolderSync (UserConfigId, FolderName, VEXFolderID) VALUES (10, 'Kept', 50)");
  GWFolderState folder;
  Describe(folder, 50, 0, L"Changed", 1, true, L"x");
  // Codes outside 1 to 3.
  for (int operation : {0, 4, -1}) {
    SCOPED_TRACE(operation);
    LoggedLines log;
    EXPECT_FALSE(database_->UpdateMbFolderSync(operation, 10, &folder, 0));
    const auto lines = WithCode(log.Stop(), kEventUnexpectedException);
    // Exactly one unexpected-exception line per rejected call.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find(L"Exception caught for PMDatabaseSQLImp::UpdateMbFolderSync"), std::wstring::npos);
  }
  // A null folder is rejected even with a valid code.
  EXPECT_FALSE(database_->UpdateMbFolderSync(2, 10, nullptr, 0));
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbFolderSync WHERE FolderName = 'Kept'"), 1);
}

// Each FolderType read into a folder's type code and written back; types 4
// and above 6 are all written as 4.
TEST_F(FolderSyncUpdatesTest, TheFolderTypeMapRoundTripsThroughAWrite) {
  Sql("INSERT INTO MbFolderSync (UserConfigId, FolderName, VEXFolderID) VALUES (10, 'F', 60)");
  struct Case {
    int column;
    int written;
  };
  // Column values 0 and -1 also come back as 4.
  const Case cases[] = {{1, 1}, {2, 2}, {3, 3}, {5, 5}, {6, 6}, {4, 4}, {7, 4}, {0, 4}, {-1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    GWFolderState folder;
    // The column goes through FolderTypeCodeOfColumn here and back through the store's mapping on
    // the write.
    Describe(folder, 60, 1, L"F", FolderTypeCodeOfColumn(c.column), false, L"f");
    ASSERT_TRUE(database_->UpdateMbFolderSync(2, 10, &folder, 0));
    EXPECT_EQ(Scalar(L"SELECT FolderType FROM MbFolderSync WHERE VEXFolderID = 60"), c.written);
  }
}

// A root folder (ParentId 0) comes back from the folder list with type code
// 0 whatever its FolderType; written back, it is stored as FolderType 5, a
// type the folder list leaves out.
TEST_F(FolderSyncUpdatesTest, ARootFolderWrittenBackFromTheFolderListBecomesType5) {
  Sql("INSERT INTO MbFolderSync (UserConfigId, FolderName, FolderType, ParentId, VEXFolderID) VALUES "
      "(10, 'Root', 1, 0, 70)");
  GWFolderState root;
  Describe(root, 70, 0, L"Root", 0, false, L"r");
  ASSERT_TRUE(database_->UpdateMbFolderSync(2, 10, &root, 0));
  EXPECT_EQ(Scalar(L"SELECT FolderType FROM MbFolderSync WHERE VEXFolderID = 70"), 5);
}

TEST_F(FolderSyncUpdatesTest, TheConnectorsFolderIdIsReadByTheUsersVexFolderId) {
  Sql("INSERT INTO MbFolderSync (UserConfigId, FolderId, VEXFolderID) VALUES (10, 'gw-80', 80), (10, NULL, 81), "
      "(11, 'gw-other', 82)");
  struct Case {
    int user;
    int vexFolderId;
    bool found;
    const wchar_t* folderId;
  };
  // A NULL FolderId reads as found and empty; another user's id or an unknown id is not found and
  // leaves the string as it was.
  const Case cases[] = {
      {10, 80, true, L"gw-80"}, {10, 81, true, L""}, {10, 82, false, L"before"}, {10, 99, false, L"before"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vexFolderId);
    // Seeded so that an untouched string can be told from an emptied one.
    std::wstring folderId = L"before";
    EXPECT_EQ(database_->GetGWFolderID(c.user, c.vexFolderId, folderId), c.found);
    EXPECT_EQ(folderId, c.folderId);
  }
}

}  // namespace
