/*
 * Tests the folder record without a database: the folder id trimming, which identifier
 * GetIdentifier returns, freeing through a FolderState pointer, and the type maps in both
 * directions.
 */
#include "configdb/sync/folder_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <memory>
#include <string>

namespace {

TEST(GWFolderStateTest, SetFolderIdKeepsWhatComesBeforeTheFirstAtSign) {
  const struct {
    const wchar_t* given;
    const wchar_t* kept;
  } cases[] = {
      {L"inbox@po1.domain", L"inbox"},
      {L"a@b@c", L"a"},
      {L"@leading", L"@leading"},
      {L"no-at-sign", L"no-at-sign"},
      {L"", L""},
      {L"\u00E9t\u00E9@x", L"\u00E9t\u00E9"},
      {nullptr, L""},
  };
  for (const auto& c : cases) {
    // Each wide character is copied into a char only to label the trace.
    SCOPED_TRACE(c.given != nullptr ? std::string(c.given, c.given + std::wcslen(c.given)) : "null");
    GWFolderState folder;
    // An earlier id is set first, so each case shows the call replaces it; null gives "", not the
    // old text.
    folder.SetFolderId(L"previous@x");
    folder.SetFolderId(c.given);
    EXPECT_EQ(folder.GetFolderId(), c.kept);
  }
}

TEST(FolderStateTest, GetIdentifierPrefersTheSecondForKindOne) {
  GWFolderState folder;
  EXPECT_EQ(folder.GetIdentifier(0), nullptr);
  EXPECT_EQ(folder.GetIdentifier(1), nullptr);

  folder.Identifiers[0] = std::make_unique<FolderIdentifier>();
  EXPECT_EQ(folder.GetIdentifier(1), folder.Identifiers[0].get()) << "no second: the first";

  folder.Identifiers[1] = std::make_unique<FolderIdentifier>();
  EXPECT_EQ(folder.GetIdentifier(1), folder.Identifiers[1].get());
  EXPECT_EQ(folder.GetIdentifier(0), folder.Identifiers[0].get());
  // Kind 2 also gets the first, even with slot 1 filled.
  EXPECT_EQ(folder.GetIdentifier(2), folder.Identifiers[0].get());
}

TEST(FolderStateTest, AFolderDeletedThroughItsBaseFreesWhatItOwnsAndNothingElse) {
  // The sanitizers catch a destructor that is not virtual (the size of the
  // object deleted differs) and a borrowed block that is freed.
  std::uint8_t borrowed[4] = {1, 2, 3, 4};
  FolderState* folder = new GWFolderState;
  // A text this long makes the string allocate, so a record freed only as its base would leave
  // that memory.
  static_cast<GWFolderState*>(folder)->SetFolderId(L"a folder id long enough to live on the heap@x");
  folder->FolderName = L"Inbox";
  folder->Ids = {1, 2, 3};
  folder->Identifiers[0] = std::make_unique<FolderIdentifier>();
  folder->Identifiers[0]->Data = new std::uint8_t[16]();
  folder->Identifiers[2] = std::make_unique<FolderIdentifier>();
  folder->Identifiers[2]->Data = borrowed;
  folder->Identifiers[2]->Borrowed = true;
  delete folder;
  // The stack array was left alone and still holds its bytes.
  EXPECT_EQ(borrowed[3], 4);
}

TEST(FolderTypeMapTest, ColumnsAndCodesMapBothWays) {
  const struct {
    int column;
    int code;
    int writtenBack;
  } cases[] = {
      {1, 1, 1}, {2, 2, 2}, {3, 4, 3}, {5, 0, 5}, {6, 3, 6},
      {4, 5, 4}, {0, 5, 4}, {7, 5, 4}, {-1, 5, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(FolderTypeCodeOfColumn(c.column), c.code);
    // Column 3 reads as code 4 and writes back as 3; 0, 4, 7 and -1 all read as 5 and write back
    // as 4.
    EXPECT_EQ(FolderTypeColumnOfCode(FolderTypeCodeOfColumn(c.column)), c.writtenBack);
  }
  EXPECT_EQ(FolderTypeColumnOfCode(9), 4) << "a code no column gives";
}

}  // namespace
