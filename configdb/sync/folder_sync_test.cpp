/*
 * Tests the folder sync reads and writes against MbFolderSync rows from SeedFolders. Records read
 * come back as raw pointers that FolderList deletes, and each is compared as one "|"-joined text
 * from Describe. The seed mixes excluded types, NULL and empty names, a NULL folder id and type,
 * Subscribed 2 and delivery statuses 0, 4, 8 and 16, so each query's filters show in which rows
 * return.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "configdb/sync/folder_state.h"
#include "configdb/sync/sync_table_for_tests.h"

namespace {

using Table = std::vector<std::wstring>;

// The records a folder read appended, owned by the test.
class FolderList {
 public:
  FolderList() = default;
  FolderList(const FolderList&) = delete;
  FolderList& operator=(const FolderList&) = delete;
  // Deleted through FolderState pointers; the virtual destructor frees the GWFolderState part too.
  ~FolderList() {
    for (FolderState* folder : list) delete folder;
  }
  std::list<FolderState*> list;
};

// A record as one text: VEXFolderID, parent id, name, type code, subscribed,
// connector folder id.
std::wstring Describe(const FolderState& folder) {
  const auto* gw = dynamic_cast<const GWFolderState*>(&folder);
  return std::to_wstring(folder.VexFolderId) + L"|" + std::to_wstring(folder.GetParentId()) + L"|" +
         folder.FolderName.value_or(L"(none)") + L"|" + std::to_wstring(folder.GetFolderType()) + L"|" +
         std::to_wstring(folder.Subscribed) + L"|" + (gw != nullptr ? gw->GetFolderId() : L"(not gw)");
}

Table Describe(const std::list<FolderState*>& folders) {
  Table described;
  for (const FolderState* folder : folders) described.push_back(Describe(*folder));
  return described;
}

class FolderSyncTest : public SyncTableTest {
 protected:
  // User 10's folders under the root folder 100 "Inbox", and one of user 11.
  void SeedFolders() {
    // 104 to 106 have the excluded types 5, 6 and 7, 109 has no type, 107 has Subscribed 2 and no
    // FolderId, and 100 and 108 are roots.
    Sql("INSERT INTO MbFolderSync (UserConfigId, VEXFolderID, ParentId, FolderName, FolderType, Subscribed, "
        "FolderId, DeliveryStatus) VALUES "
        "(10, 100, 0, 'Inbox', 1, 1, 'abc@dom', 0), "
        "(10, 101, 100, 'Sub', 3, 0, '@lead', 8), "
        "(10, 102, 100, '', 2, 1, 'empty', 8), "
        "(10, 103, 100, NULL, 2, 1, 'null', 0), "
        "(10, 104, 100, 'Five', 5, 1, 'f5', 16), "
        "(10, 105, 100, 'Six', 6, 1, 'f6', 0), "
        "(10, 106, 100, 'Seven', 7, 1, 'f7', 0), "
        "(10, 107, 100, 'Four', 4, 2, NULL, 16), "
        "(10, 108, 0, 'Calendar', 2, 0, 'cal', 0), "
        "(10, 109, 100, 'NoType', NULL, 1, 'nt', 0), "
        "(11, 200, 0, 'Other', 1, 1, 'o@x', 4)");
  }
};

TEST_F(FolderSyncTest, AUsersNamedFoldersAreReadWithTheirTypesAndTheRootRule) {
  SeedFolders();
  FolderList folders;
  // Shows the read appends after what the list holds instead of clearing it.
  folders.list.push_back(new GWFolderState());  // the caller's own record stays first
  ASSERT_TRUE(database_->GetMbFolderSync(10, folders.list));
  // Only 100, 101, 107 and 108 return; excluded types, the untyped row and the empty or NULL names
  // are left out. Root 100 of type 1 reads as 0; 107's type 4 reads as 5, Subscribed 2 as true and
  // NULL FolderId as "".
  EXPECT_EQ(Describe(folders.list),
            (Table{L"0|0|(none)|5|0|",
                   // A root folder is of type 0 whatever its row says.
                   L"100|0|Inbox|0|1|abc", L"101|100|Sub|4|0|@lead", L"107|100|Four|5|1|", L"108|0|Calendar|0|0|cal"}));

  FolderList none;
  EXPECT_TRUE(database_->GetMbFolderSync(20, none.list));
  EXPECT_TRUE(none.list.empty());
}

// Root 100 keeps code 1 here. A FolderId lookup matches the whole stored "abc@dom" while the
// record keeps "abc"; a folder not found, or found without a type, leaves every preset field.
TEST_F(FolderSyncTest, OneFolderIsReadByItsLookUpsWithoutTheRootRule) {
  SeedFolders();
  const struct {
    const char* what;
    int vexFolderId;       // by VEXFolderID when not 0
    const char* folderId;  // else by FolderId
    bool found;
    std::wstring record;
  } cases[] = {
      {"by VEXFolderID", 100, nullptr, true, L"100|0|Inbox|1|1|abc"},
      {"by the whole FolderId", 0, "abc@dom", true, L"100|0|Inbox|1|1|abc"},
      {"a FolderId that begins with the at sign", 0, "@lead", true, L"101|100|Sub|4|0|@lead"},
      {"another user's folder", 200, nullptr, false, L"7|3|(none)|5|0|seed"},
      {"a FolderId with a quote", 0, "it's", false, L"7|3|(none)|5|0|seed"},
      // A row without a FolderType leaves the record as it was.
      {"a row without a type", 109, nullptr, true, L"7|3|(none)|5|0|seed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GWFolderState record;
    record.VexFolderId = 7;
    record.ParentId = 3;
    record.SetFolderId(L"seed");
    const bool found = c.vexFolderId != 0 ? database_->GetMbFolderSyncItemByVexFolderId(10, c.vexFolderId, &record)
                                          : database_->GetMbFolderSyncItemByFolderId(10, c.folderId, &record);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(Describe(record), c.record);
  }
  // Null SQL and record give false before any query.
  EXPECT_FALSE(database_->GetMbFolderSyncItem(nullptr, nullptr));
}

// An item is VEXFolderID, user, DeliveryStatus, 0 for each folder of non-zero status and allowed
// type: 101 and 102 with 8, 107 with 16, 200 with 4. Folder 104 has status 16 but type 5 and is
// skipped; items follow the one already queued.
TEST_F(FolderSyncTest, FoldersPendingDeliveryBecomeWorkItems) {
  SeedFolders();
  std::deque<PMDBInterface::WorkQueue> queue;
  queue.emplace_back(1, 1, 1, 1);
  ASSERT_TRUE(database_->GetMbFolderSyncRescan(10, queue));
  ASSERT_TRUE(database_->GetMbFolderSyncRescan(11, queue));
  ASSERT_TRUE(database_->GetMbFolderSyncRescan(20, queue));
  Table items;
  for (const PMDBInterface::WorkQueue& item : queue) {
    items.push_back(std::to_wstring(item.RecordId) + L"|" + std::to_wstring(item.UserConfigId) + L"|" +
                    std::to_wstring(item.Type) + L"|" + std::to_wstring(item.Status));
  }
  EXPECT_EQ(items, (Table{L"1|1|1|1", L"101|10|8|0", L"102|10|8|0", L"107|10|16|0", L"200|11|4|0"}));

  Sql("UPDATE MbFolderSync SET VEXFolderID = -2 WHERE VEXFolderID = 200");
  queue.clear();
  ASSERT_TRUE(database_->GetMbFolderSyncRescan(11, queue));
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.front().RecordId, -2) << "widened with its sign";
}

// Status 16 deletes the row, any other found status goes to 0, and 104 stays 16 throughout. User
// 11 has no folder 101, so that case changes nothing.
TEST_F(FolderSyncTest, ADeliveryStatusIsResetOrItsEndedFolderRemoved) {
  const struct {
    const char* what;
    int userId;
    int vexFolderId;
    bool result;
    Table rows;  // VEXFolderID, DeliveryStatus of user 10's folders 101, 104, 107
  } cases[] = {
      {"status 16: the row goes", 10, 107, true, {L"101|8", L"104|16"}},
      {"status 8: back to 0", 10, 101, true, {L"101|0", L"104|16", L"107|16"}},
      {"no such folder", 10, 999, false, {L"101|8", L"104|16", L"107|16"}},
      {"another user's folder", 11, 101, false, {L"101|8", L"104|16", L"107|16"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sql("TRUNCATE MbFolderSync RESTART IDENTITY");
    SeedFolders();
    EXPECT_EQ(database_->UpdateMbFolderSyncDeliveryStatus(c.userId, c.vexFolderId), c.result);
    EXPECT_EQ(Rows(L"SELECT VEXFolderID, DeliveryStatus FROM MbFolderSync WHERE UserConfigId = 10 AND "
                   L"VEXFolderID IN (101, 104, 107) ORDER BY Id"),
              c.rows);
  }
}

// Only 100, 102 and 103 return: 107 has Subscribed 2, 101 and 108 have 0, 109 has no type. Each
// record carries just its folder id and VEXFolderID with Subscribed true, so writing it back keeps
// it at 1.
TEST_F(FolderSyncTest, SubscribedFoldersComeBackSubscribedAndStaySoWhenWrittenBack) {
  SeedFolders();
  FolderList folders;
  ASSERT_TRUE(database_->GetSubscribedFolderList(10, folders.list));
  // Subscribed = 1 only (not 2), none of the excluded types, nor a row
  // without a type; the list has no order of its own.
  Table described = Describe(folders.list);
  std::sort(described.begin(), described.end());
  EXPECT_EQ(described, (Table{L"100|0|(none)|5|1|abc", L"102|0|(none)|5|1|empty", L"103|0|(none)|5|1|null"}));

  for (const FolderState* folder : folders.list) {
    EXPECT_TRUE(database_->UpdateMbFolderSyncSubscribed(10, folder->VexFolderId, folder->Subscribed));
  }
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbFolderSync WHERE VEXFolderID IN (100, 102, 103) AND Subscribed = 1"), 3);
}

TEST_F(FolderSyncTest, ASubscriptionIsSetOnTheUsersFolderAlone) {
  SeedFolders();
  // User 11's twin folder 101 stays 0 below, showing the update keeps to user 10.
  Sql("INSERT INTO MbFolderSync (UserConfigId, VEXFolderID, FolderName, Subscribed) VALUES (11, 101, 'Twin', 0)");
  EXPECT_TRUE(database_->UpdateMbFolderSyncSubscribed(10, 101, true));
  EXPECT_TRUE(database_->UpdateMbFolderSyncSubscribed(10, 100, false));
  EXPECT_TRUE(database_->UpdateMbFolderSyncSubscribed(10, 999, true)) << "no row: the statement still ran";
  EXPECT_EQ(Rows(L"SELECT UserConfigId, VEXFolderID, Subscribed FROM MbFolderSync WHERE VEXFolderID IN (100, 101) "
                 L"ORDER BY Id"),
            (Table{L"10|100|0", L"10|101|1", L"11|101|0"}));
}

}  // namespace
