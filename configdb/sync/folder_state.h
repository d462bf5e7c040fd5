// The record of one synchronised mailbox folder (one MbFolderSync row):
// FolderState, and GWFolderState, which adds the connector's folder id text
// and is what the folder operations of the configuration database object
// create and read. Also the map between the table's FolderType column and
// the record's folder type code, both ways:
//
//   FolderType  1  2  3  5  6  other (4 included)
//   type code   1  2  4  0  3  5
//
// Writing a code back gives 0 -> 5, 1 -> 1, 2 -> 2, 3 -> 6, 4 -> 3 and any
// other code -> 4, so a column of 4 or of an unknown value reads as 5 and is
// written back as 4.
//
// The operations allocate records with new and hand them to the caller, who
// deletes them through FolderState. A record belongs to one thread at a
// time; the maps are pure functions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

// An identifier block of a folder: its bytes (freed with delete[] on
// destruction unless Borrowed) and three values.
class FolderIdentifier {
 public:
  FolderIdentifier() = default;
  FolderIdentifier(const FolderIdentifier&) = delete;
  FolderIdentifier& operator=(const FolderIdentifier&) = delete;
  ~FolderIdentifier();

  std::uint8_t* Data = nullptr;
  std::int32_t Values[3] = {};
  bool Borrowed = false;
};

class FolderState {
 public:
  // No identifiers, no name, parent 0, folder type code 5, not subscribed.
  FolderState() = default;
  FolderState(const FolderState&) = delete;
  FolderState& operator=(const FolderState&) = delete;
  virtual ~FolderState();

  virtual std::int32_t GetParentId() const;
  virtual std::int32_t GetFolderType() const;
  // The second identifier for kind 1 when there is one, else the first
  // (null when there is none).
  virtual FolderIdentifier* GetIdentifier(int kind) const;

  std::unique_ptr<FolderIdentifier> Identifiers[3];
  std::int32_t VexFolderId = 0;
  std::int32_t FolderTypeCode = 5;
  std::int32_t ParentId = 0;
  // The FolderName column; none for a record made from a row without it.
  std::optional<std::wstring> FolderName;
  std::int32_t Reserved1 = 0;
  std::set<std::int32_t> Ids;
  std::uint8_t ReservedFlag = 0;
  std::int32_t Reserved2[4] = {};
  bool Subscribed = false;
};

class GWFolderState : public FolderState {
 public:
  // Keeps what comes before the first "@" of `folderId` when something
  // does; a text without "@", or one that begins with it, is kept whole. A
  // null text keeps the empty text.
  void SetFolderId(const wchar_t* folderId);
  // The connector's folder id ("" until set).
  const std::wstring& GetFolderId() const { return folderId_; }

 private:
  std::wstring folderId_;
};

// The folder type code of a FolderType column value.
std::int32_t FolderTypeCodeOfColumn(std::int32_t folderType);
// The FolderType column value that a folder type code is written as.
std::int32_t FolderTypeColumnOfCode(std::int32_t typeCode);
