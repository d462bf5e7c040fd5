/*
 * Implements the folder record: the identifier block's freeing unless borrowed, the virtual
 * accessors, the trimming of the connector folder id at its first "@", and both folder type maps.
 */
#include "configdb/sync/folder_state.h"

FolderIdentifier::~FolderIdentifier() {
  if (!Borrowed) delete[] Data;
}

FolderState::~FolderState() = default;

std::int32_t FolderState::GetParentId() const { return ParentId; }

std::int32_t FolderState::GetFolderType() const { return FolderTypeCode; }

FolderIdentifier* FolderState::GetIdentifier(int kind) const {
  // Only kind 1 looks at slot 1; any other kind, or kind 1 with slot 1 empty, gets slot 0, which
  // may be null.
  if (kind == 1 && Identifiers[1] != nullptr) return Identifiers[1].get();
  return Identifiers[0].get();
}

void GWFolderState::SetFolderId(const wchar_t* folderId) {
  folderId_ = folderId != nullptr ? folderId : L"";
  const std::size_t at = folderId_.find(L'@');
  // at > 0 keeps "@lead" whole, while "a@b@c" gives "a".
  if (at != std::wstring::npos && at > 0) folderId_.resize(at);
}

std::int32_t FolderTypeCodeOfColumn(std::int32_t folderType) {
  switch (folderType) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 5: return 0;
    case 6: return 3;
    default: return 5;
  }
}

std::int32_t FolderTypeColumnOfCode(std::int32_t typeCode) {
  switch (typeCode) {
    case 0: return 5;
    case 1: return 1;
    case 2: return 2;
    case 3: return 6;
    case 4: return 3;
    default: return 4;
  }
}
