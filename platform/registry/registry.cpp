/*
 * Implements the narrow and wide Reg* calls over trees read from each root's files (reg_store.h)
 * or, for the keys that describe the machine, from SystemKeys. Each handle given out is a heap
 * HKEY__ recorded in a process-wide set, and every call starts by turning its handle, or one of
 * three predefined roots, into a KeyRef copy and checking rights with Require. Reads take a
 * snapshot tree through ReadKey and copy names and data out through CopyName and Deliver. Writes
 * describe one change inside UpdateRoot, under the root's write lock, after finding the key again
 * in the current tree. Narrow calls convert with the ANSI code page at the boundary, so trees hold
 * only wide text.
 */
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/registry/perf_data.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/reg_store.h"
#include "platform/registry/system_keys.h"
#include "platform/win32/codepage.h"
#include "platform/win32/utf16.h"

// An open key: which root, the names on the way down from it (as stored when
// the key was opened), and the rights it was opened with.
struct HKEY__ {
  // Fixed for the handle's life; a handle never moves to another root.
  morvale::registry::Root root;
  // The stored spelling of each name, not the caller's, so later lookups and changes name the key
  // as the files do.
  std::vector<std::wstring> path;
  // The rights asked for at open, with the WOW64 view bits removed by NewHandle; Require tests
  // against these.
  REGSAM access;
};

namespace morvale::registry {
namespace {

// A copy of a handle's fields, taken under the handles lock so the rest of a call never touches an
// HKEY__ that another thread may free.
struct KeyRef {
  Root root = Root::kLocalMachine;
  std::vector<std::wstring> path;
  REGSAM access = 0;
};

// The handles given out and not yet closed, so that a stale or foreign
// handle fails with ERROR_INVALID_HANDLE instead of being followed.
struct Handles {
  std::mutex mutex;
  std::unordered_set<const HKEY__*> live;
};

// Never destroyed: global objects may close their keys while the process exits.
Handles& TheHandles() {
  // Leaked on purpose: a function-local static would be destroyed at exit before late RegCloseKey
  // calls from other global destructors.
  static Handles* handles = new Handles;
  return *handles;
}

// The three predefined root values resolve without the lock, to an empty path and every right;
// anything else must be in the live set.
LONG Resolve(HKEY key, KeyRef* out) {
  const auto value = reinterpret_cast<ULONG_PTR>(key);
  if (value >= 0x80000000u && value <= 0x80000002u) {
    out->root = value == 0x80000000u   ? Root::kClassesRoot
                : value == 0x80000001u ? Root::kCurrentUser
                                       : Root::kLocalMachine;
    out->path.clear();
    out->access = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  Handles& handles = TheHandles();
  // Fields are copied while the lock is held: RegCloseKey erases under this lock before deleting,
  // so a key found live here is still allocated.
  std::lock_guard lock(handles.mutex);
  if (key == nullptr || handles.live.count(key) == 0) return ERROR_INVALID_HANDLE;
  out->root = key->root;
  out->path = key->path;
  out->access = key->access;
  return ERROR_SUCCESS;
}

// Takes the path by value and moves it into the handle; the handle is live as soon as this
// returns.
HKEY NewHandle(Root root, std::vector<std::wstring> path, REGSAM access) {
  HKEY key = new HKEY__{root, std::move(path), access & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY)};
  Handles& handles = TheHandles();
  std::lock_guard lock(handles.mutex);
  handles.live.insert(key);
  return key;
}

// Every bit of `right` must be present; for example, KEY_READ alone fails a KEY_SET_VALUE check.
LONG Require(const KeyRef& ref, REGSAM right) {
  return (ref.access & right) == right ? ERROR_SUCCESS : static_cast<LONG>(ERROR_ACCESS_DENIED);
}

// "A\B\" is A, B; an empty path is no name; a leading or doubled backslash
// is refused.
LONG SplitPath(std::wstring_view path, std::vector<std::wstring>* names) {
  // Trailing backslashes are trimmed first, so "A\B\" splits like "A\B". "\A" and "A\\B" both
  // reach a slash at position 0 and are refused.
  names->clear();
  while (!path.empty() && path.back() == L'\\') path.remove_suffix(1);
  while (!path.empty()) {
    const size_t slash = path.find(L'\\');
    if (slash == 0) return ERROR_BAD_PATHNAME;
    names->emplace_back(path.substr(0, slash));
    if (slash == std::wstring_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return ERROR_SUCCESS;
}

// Serves const and mutable trees alike; an empty path yields the tree itself, and the first
// missing name yields null.
template <typename K>
K* Find(K& tree, const std::vector<std::wstring>& path) {
  K* key = &tree;
  for (const std::wstring& name : path) {
    key = key->FindSubKey(name);
    if (key == nullptr) return nullptr;
  }
  return key;
}

// The tree a key lives in: the root's current files, or, for the keys that
// describe the machine, those keys as it is now.
LONG ReadTree(Root root, const std::vector<std::wstring>& path, std::shared_ptr<const Key>* tree) {
  // System keys are answered from SystemKeys, never from the root's files, so they cannot be
  // shadowed by stored data.
  if (IsSystemKey(root, path)) {
    *tree = SystemKeys();
    return ERROR_SUCCESS;
  }
  return ReadRoot(root, tree);
}

// The key a handle names, in the root's current tree.
LONG ReadKey(const KeyRef& ref, std::shared_ptr<const Key>* tree, const Key** key) {
  // The tree is returned through `tree` so the shared snapshot keeps `key` alive for as long as
  // the caller holds it.
  if (LONG rc = ReadTree(ref.root, ref.path, tree); rc != ERROR_SUCCESS) return rc;
  *key = Find(**tree, ref.path);
  return *key == nullptr ? static_cast<LONG>(ERROR_KEY_DELETED) : ERROR_SUCCESS;
}

// Stores the change that `describe` gives for the key a handle names
// (reg_store.h). The keys that describe the machine are read-only.
LONG WriteKey(const KeyRef& ref, const std::function<LONG(const Key& key, WipedString* change)>& describe) {
  // Refused before the lock is taken, because UpdateRoot only changes the root's files.
  if (IsSystemKey(ref.root, ref.path)) return ERROR_ACCESS_DENIED;
  // The key is looked up again inside the lock: it may have been deleted since the handle was
  // opened, which gives ERROR_KEY_DELETED.
  return UpdateRoot(ref.root, [&](const Key& tree, WipedString* change) -> LONG {
    const Key* key = Find(tree, ref.path);
    if (key == nullptr) return ERROR_KEY_DELETED;
    return describe(*key, change);
  });
}

// A length of -1 means the text ends with a terminator. With an explicit length, every converted
// character is kept, including a terminator inside the data. A null pointer or zero length gives
// an empty string, as does a failed conversion.
std::wstring FromAnsi(const char* text, int length) {
  if (text == nullptr || length == 0) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, length, out.data(), n);
  if (length < 0) out.pop_back();  // the terminator counted in
  return out;
}

std::wstring FromAnsi(const char* text) { return FromAnsi(text, -1); }

// Two passes: the first counts the bytes, the second fills a string of that size. No terminator is
// added.
std::string ToAnsi(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), length, out.data(), n, nullptr, nullptr);
  return out;
}

// Null becomes an empty name, which is how the narrow path treats null too.
std::wstring FromWide(const wchar_t* text) { return text == nullptr ? std::wstring() : std::wstring(text); }

// The size in bytes of a value's data as the narrow or the wide calls show
// it.
DWORD DataSize(const Value& value, bool narrow) {
  // Binary data is the byte count. Wide text is two bytes per character, so L"abc" is 6. Narrow
  // text is the ANSI byte count, 3 for the same text in a single-byte code page. No terminator is
  // added beyond what the stored text holds.
  if (!IsTextType(value.type)) return static_cast<DWORD>(value.bytes.size());
  if (!narrow) return static_cast<DWORD>(value.text.size() * sizeof(wchar_t));
  if (value.text.empty()) return 0;
  const int n = WideCharToMultiByte(CP_ACP, 0, value.text.data(), static_cast<int>(value.text.size()), nullptr,
                                    0, nullptr, nullptr);
  return n > 0 ? static_cast<DWORD>(n) : 0;
}

// Copies a value's data, as the narrow or the wide calls show it, to the
// caller: straight from the tree, or, for text shown narrow, from its
// conversion, which is wiped.
LONG Deliver(const Value& value, bool narrow, DWORD* typeOut, BYTE* data, DWORD* size) {
  // The type is written before any size check, so it is set even on ERROR_MORE_DATA. A null size
  // returns only the type.
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  if (typeOut != nullptr) *typeOut = value.type;
  if (size == nullptr) return ERROR_SUCCESS;
  const DWORD needed = DataSize(value, narrow);
  // A null data pointer is a size query and succeeds. With data, needed 6 against *size 4 sets
  // *size to 6 and returns ERROR_MORE_DATA, copying nothing.
  if (data != nullptr && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  *size = needed;
  if (data == nullptr || needed == 0) return ERROR_SUCCESS;
  if (!IsTextType(value.type)) {
    std::memcpy(data, value.bytes.data(), needed);
  } else if (!narrow) {
    std::memcpy(data, value.text.data(), needed);
  } else {
    // Converted into the caller's buffer: its size is the one just counted.
    WideCharToMultiByte(CP_ACP, 0, value.text.data(), static_cast<int>(value.text.size()),
                        reinterpret_cast<char*>(data), static_cast<int>(needed), nullptr, nullptr);
  }
  return ERROR_SUCCESS;
}

// Copies a name with its terminator into a buffer of *size characters; on
// success *size is its length.
template <typename C>
LONG CopyName(const std::basic_string<C>& name, C* out, DWORD* size) {
  // Needs room for the terminator. "Run" fails against *size 3 with *size unchanged; against *size
  // 4 it is copied and *size becomes 3.
  if (out == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  if (name.size() + 1 > *size) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = C();
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Keys here carry no class: the caller gets an empty string and a length of 0.
template <typename C>
void ClearClass(C* className, DWORD* classSize) {
  if (className != nullptr && classSize != nullptr && *classSize > 0) className[0] = C();
  if (classSize != nullptr) *classSize = 0;
}

// No write time is kept, so a zero FILETIME is reported.
void ClearTime(FILETIME* time) {
  if (time != nullptr) *time = FILETIME{};
}

// The new handle is granted `access` without checking it against the parent's rights.
LONG OpenKey(HKEY key, const std::wstring& subKey, REGSAM access, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (LONG rc = Resolve(key, &ref); rc != ERROR_SUCCESS) return rc;
  std::vector<std::wstring> names;
  if (LONG rc = SplitPath(subKey, &names); rc != ERROR_SUCCESS) return rc;
  std::vector<std::wstring> full = ref.path;
  full.insert(full.end(), names.begin(), names.end());
  std::shared_ptr<const Key> tree;
  if (LONG rc = ReadTree(ref.root, full, &tree); rc != ERROR_SUCCESS) return rc;
  // The names as stored, found from the root down.
  std::vector<std::wstring> path;
  const Key* at = tree.get();
  for (std::size_t i = 0; i < full.size(); ++i) {
    at = at->FindSubKey(full[i]);
    // A missing name at i below the handle's own depth means the handle's key itself has gone. For
    // handle {A} and "B\C": A missing gives ERROR_KEY_DELETED, C missing gives
    // ERROR_FILE_NOT_FOUND.
    if (at == nullptr) return i < ref.path.size() ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    path.push_back(at->name);
  }
  *result = NewHandle(ref.root, std::move(path), access);
  return ERROR_SUCCESS;
}

// Limits on depth and name length are checked up front, before any file is touched, so nothing
// oversized is ever written.
LONG CreateKey(HKEY key, const std::wstring& subKey, DWORD options, REGSAM access, PHKEY result,
               DWORD* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  if (options != REG_OPTION_NON_VOLATILE) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (LONG rc = Resolve(key, &ref); rc != ERROR_SUCCESS) return rc;
  std::vector<std::wstring> names;
  if (LONG rc = SplitPath(subKey, &names); rc != ERROR_SUCCESS) return rc;
  if (ref.path.size() + names.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  for (const std::wstring& name : names) {
    if (!IsStorableName(name) || Utf16Length(name) > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
  }
  // An existing key is opened without taking the write lock.
  const LONG opened = OpenKey(key, subKey, access, result);
  // Any result but "not found" ends here, including ERROR_KEY_DELETED for a stale handle.
  if (opened != ERROR_FILE_NOT_FOUND) {
    if (opened == ERROR_SUCCESS && disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
    return opened;
  }
  // The create right is only needed when something will be created.
  if (LONG rc = Require(ref, KEY_CREATE_SUB_KEY); rc != ERROR_SUCCESS) return rc;
  std::vector<std::wstring> full = ref.path;
  full.insert(full.end(), names.begin(), names.end());
  if (IsSystemKey(ref.root, full)) return ERROR_ACCESS_DENIED;
  std::vector<std::wstring> path;
  bool created = false;
  // Runs under the root's lock on the current tree: another process may have created some or all
  // of the names since OpenKey looked.
  const LONG rc = WriteKey(ref, [&](const Key& base, WipedString* change) -> LONG {
    // Reset at the start so the result depends only on the tree passed in.
    path = ref.path;
    created = false;
    const Key* at = &base;
    for (const std::wstring& name : names) {
      // Once a name is missing, every name below it is new too. Existing names keep their stored
      // spelling, new ones the caller's: with "Software" stored, "software\New" gives {"Software",
      // "New"}.
      at = at == nullptr ? nullptr : at->FindSubKey(name);
      created = created || at == nullptr;
      path.push_back(at == nullptr ? name : at->name);
    }
    if (created) *change = CreateKeyChange(ref.root, path);
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  *result = NewHandle(ref.root, std::move(path), access);
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

// A query of the performance data: built afresh, handed out whole or not at
// all.
LONG QueryPerformanceData(const std::wstring& name, DWORD* type, BYTE* data, DWORD* size) {
  // A null size fails here, unlike Deliver.
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  const std::vector<BYTE> block = BuildPerformanceData(name);
  if (type != nullptr) *type = REG_BINARY;
  // A null data pointer also returns ERROR_MORE_DATA with the size, so the caller must retry with
  // a buffer, and the block is rebuilt on that call.
  if (data == nullptr || *size < block.size()) {
    *size = static_cast<DWORD>(block.size());
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, block.data(), block.size());
  *size = static_cast<DWORD>(block.size());
  return ERROR_SUCCESS;
}

LONG QueryValue(HKEY key, const std::wstring& name, bool narrow, DWORD* type, BYTE* data, DWORD* size) {
  // Checked before Resolve, since this handle never enters the live set.
  if (key == HKEY_PERFORMANCE_DATA) return QueryPerformanceData(name, type, data, size);
  KeyRef ref;
  if (LONG rc = Resolve(key, &ref); rc != ERROR_SUCCESS) return rc;
  if (LONG rc = Require(ref, KEY_QUERY_VALUE); rc != ERROR_SUCCESS) return rc;
  std::shared_ptr<const Key> tree;
  const Key* at = nullptr;
  if (LONG rc = ReadKey(ref, &tree, &at); rc != ERROR_SUCCESS) return rc;
  const Value* value = at->FindValue(name);
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;
  return Deliver(*value, narrow, type, data, size);
}

// Stores `value`, the caller's data copied, and wipes that copy.
LONG SetValue(HKEY key, Value value) {
  KeyRef ref;
  // Errors are chained through rc, not returned early, so that WipeData runs on every path.
  LONG rc = Resolve(key, &ref);
  if (rc == ERROR_SUCCESS) rc = Require(ref, KEY_SET_VALUE);
  if (rc == ERROR_SUCCESS && (!IsStorableName(value.name) || Utf16Length(value.name) > kMaxValueNameLength)) {
    rc = ERROR_INVALID_PARAMETER;
  }
  if (rc == ERROR_SUCCESS) {
    rc = WriteKey(ref, [&](const Key&, WipedString* change) -> LONG {
      *change = SetValueChange(ref.root, ref.path, value);
      return ERROR_SUCCESS;
    });
  }
  // Wiped after the change text is built and stored, whatever the outcome.
  WipeData(&value);
  return rc;
}

LONG DeleteValue(HKEY key, const std::wstring& name) {
  KeyRef ref;
  if (LONG rc = Resolve(key, &ref); rc != ERROR_SUCCESS) return rc;
  if (LONG rc = Require(ref, KEY_SET_VALUE); rc != ERROR_SUCCESS) return rc;
  // A missing value fails inside the lock, so nothing is written for it.
  return WriteKey(ref, [&](const Key& at, WipedString* change) -> LONG {
    if (at.FindValue(name) == nullptr) return ERROR_FILE_NOT_FOUND;
    *change = DeleteValueChange(ref.root, ref.path, name);
    return ERROR_SUCCESS;
  });
}

LONG DeleteKey(HKEY key, const std::wstring& subKey) {
  KeyRef ref;
  if (LONG rc = Resolve(key, &ref); rc != ERROR_SUCCESS) return rc;
  if (LONG rc = Require(ref, KEY_CREATE_SUB_KEY); rc != ERROR_SUCCESS) return rc;
  std::vector<std::wstring> names;
  if (LONG rc = SplitPath(subKey, &names); rc != ERROR_SUCCESS) return rc;
  std::vector<std::wstring> path = ref.path;
  path.insert(path.end(), names.begin(), names.end());
  // An empty path would delete the root itself. Because it is checked after joining, an empty
  // subKey deletes the handle's own key.
  if (path.empty() || IsSystemKey(ref.root, path)) return ERROR_ACCESS_DENIED;
  // UpdateRoot is called directly because two paths are looked up from the tree's top: the
  // handle's key and the target.
  return UpdateRoot(ref.root, [&](const Key& tree, WipedString* change) -> LONG {
    if (Find(tree, ref.path) == nullptr) return ERROR_KEY_DELETED;
    const Key* target = Find(tree, path);
    if (target == nullptr) return ERROR_FILE_NOT_FOUND;
    // Only a key with no subkeys can be deleted; a parent is refused rather than removed with its
    // children.
    if (!target->subkeys.empty()) return ERROR_ACCESS_DENIED;
    *change = DeleteKeyChange(ref.root, path);
    return ERROR_SUCCESS;
  });
}

LONG EnumKey(HKEY key, DWORD index, std::wstring* name) {
  KeyRef ref;
  if (LONG rc = Resolve(key, &ref); rc != ERROR_SUCCESS) return rc;
  if (LONG rc = Require(ref, KEY_ENUMERATE_SUB_KEYS); rc != ERROR_SUCCESS) return rc;
  std::shared_ptr<const Key> tree;
  const Key* at = nullptr;
  if (LONG rc = ReadKey(ref, &tree, &at); rc != ERROR_SUCCESS) return rc;
  // Bounds are checked before std::next, which must not step past the end. The order is the order
  // the subkeys container keeps.
  if (index >= at->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  *name = std::next(at->subkeys.begin(), index)->second->name;
  return ERROR_SUCCESS;
}

template <typename C>
LONG EnumKeyInto(HKEY key, DWORD index, C* name, DWORD* size) {
  if (name == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  std::wstring found;
  if (LONG rc = EnumKey(key, index, &found); rc != ERROR_SUCCESS) return rc;
  // The narrow form converts to ANSI first; *size then counts bytes, not wide characters.
  if constexpr (sizeof(C) == 1) {
    return CopyName(ToAnsi(found), name, size);
  } else {
    return CopyName(found, name, size);
  }
}

template <typename C>
LONG EnumKeyExInto(HKEY key, DWORD index, C* name, DWORD* size, C* className, DWORD* classSize,
                   FILETIME* lastWriteTime) {
  // Class and time are cleared only on success, so a failed call leaves the caller's buffers as
  // they were.
  const LONG rc = EnumKeyInto(key, index, name, size);
  if (rc == ERROR_SUCCESS) {
    ClearClass(className, classSize);
    ClearTime(lastWriteTime);
  }
  return rc;
}

template <typename C>
LONG EnumValueInto(HKEY key, DWORD index, C* name, DWORD* nameSize, DWORD* type, BYTE* data,
                   DWORD* dataSize) {
  // On narrow calls the name is converted before the length check, so nameSize counts ANSI bytes.
  if (name == nullptr || nameSize == nullptr) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (LONG rc = Resolve(key, &ref); rc != ERROR_SUCCESS) return rc;
  if (LONG rc = Require(ref, KEY_QUERY_VALUE); rc != ERROR_SUCCESS) return rc;
  std::shared_ptr<const Key> tree;
  const Key* at = nullptr;
  if (LONG rc = ReadKey(ref, &tree, &at); rc != ERROR_SUCCESS) return rc;
  if (index >= at->values().size()) return ERROR_NO_MORE_ITEMS;
  const Value& value = at->values()[index];
  constexpr bool narrow = sizeof(C) == 1;
  LONG rc;
  if constexpr (narrow) {
    rc = CopyName(ToAnsi(value.name), name, nameSize);
  } else {
    rc = CopyName(value.name, name, nameSize);
  }
  // A name buffer that is too small ends the call before any data is written or its size reported.
  if (rc != ERROR_SUCCESS) return rc;
  return Deliver(value, narrow, type, data, dataSize);
}

template <typename C>
LONG QueryInfo(HKEY key, C* className, DWORD* classSize, DWORD* subKeys, DWORD* maxSubKeyLen,
               DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen, DWORD* maxValueLen,
               DWORD* securityDescriptorSize, FILETIME* lastWriteTime) {
  KeyRef ref;
  if (LONG rc = Resolve(key, &ref); rc != ERROR_SUCCESS) return rc;
  if (LONG rc = Require(ref, KEY_QUERY_VALUE); rc != ERROR_SUCCESS) return rc;
  std::shared_ptr<const Key> tree;
  const Key* at = nullptr;
  if (LONG rc = ReadKey(ref, &tree, &at); rc != ERROR_SUCCESS) return rc;
  constexpr bool narrow = sizeof(C) == 1;
  // Lengths are characters for wide calls and ANSI bytes for narrow ones; neither counts the
  // terminator.
  const auto length = [](const std::wstring& name) -> DWORD {
    return static_cast<DWORD>(narrow ? ToAnsi(name).size() : name.size());
  };
  // An empty key reports zero for all three maxima.
  DWORD longestKey = 0, longestName = 0, largest = 0;
  for (const auto& [folded, sub] : at->subkeys) longestKey = std::max(longestKey, length(sub->name));
  for (const Value& value : at->values()) {
    longestName = std::max(longestName, length(value.name));
    largest = std::max(largest, DataSize(value, narrow));
  }
  ClearClass(className, classSize);
  if (subKeys != nullptr) *subKeys = static_cast<DWORD>(at->subkeys.size());
  if (maxSubKeyLen != nullptr) *maxSubKeyLen = longestKey;
  if (maxClassLen != nullptr) *maxClassLen = 0;
  if (values != nullptr) *values = static_cast<DWORD>(at->values().size());
  if (maxValueNameLen != nullptr) *maxValueNameLen = longestName;
  if (maxValueLen != nullptr) *maxValueLen = largest;
  if (securityDescriptorSize != nullptr) *securityDescriptorSize = 0;
  ClearTime(lastWriteTime);
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace morvale::registry

using namespace morvale::registry;

// The options argument is ignored; the handle is made by OpenKey alone.
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD, REGSAM access, PHKEY result) {
  return OpenKey(key, FromAnsi(subKey), access, result);
}

LONG RegOpenKeyExW(HKEY key, const wchar_t* subKey, DWORD, REGSAM access, PHKEY result) {
  return OpenKey(key, FromWide(subKey), access, result);
}

LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD, char*, DWORD options, REGSAM access,
                     const void*, PHKEY result, DWORD* disposition) {
  return CreateKey(key, FromAnsi(subKey), options, access, result, disposition);
}

LONG RegCreateKeyExW(HKEY key, const wchar_t* subKey, DWORD, wchar_t*, DWORD options, REGSAM access,
                     const void*, PHKEY result, DWORD* disposition) {
  return CreateKey(key, FromWide(subKey), options, access, result, disposition);
}

// A predefined root resolves but is not in the live set, so closing it succeeds without freeing
// anything.
LONG RegCloseKey(HKEY key) {
  // Not given out by NewHandle, so closing it succeeds without a lookup.
  if (key == HKEY_PERFORMANCE_DATA) return ERROR_SUCCESS;
  KeyRef ref;
  if (LONG rc = Resolve(key, &ref); rc != ERROR_SUCCESS) return rc;
  {
    Handles& handles = TheHandles();
    std::lock_guard lock(handles.mutex);
    // Not a handle we gave out: a root, or closed by another thread meanwhile.
    if (handles.live.erase(key) == 0) return ERROR_SUCCESS;
  }
  // Freed outside the lock; it left the live set first, so no Resolve can reach it now.
  delete key;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  return QueryValue(key, FromAnsi(name), true, type, data, size);
}

LONG RegQueryValueExW(HKEY key, const wchar_t* name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  return QueryValue(key, FromWide(name), false, type, data, size);
}

// Null data with zero size stores an empty value.
LONG RegSetValueExA(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  // The name comes from FromAnsi, so a null name becomes the empty name.
  Value value{FromAnsi(name), type, {}, {}, {}};
  if (IsTextType(type)) {
    // The explicit byte count is passed as the length, so a terminator counted in size is stored
    // as part of the text.
    value.text = FromAnsi(reinterpret_cast<const char*>(data), static_cast<int>(size));
  } else {
    value.bytes.assign(data, data + size);
  }
  return SetValue(key, std::move(value));
}

LONG RegSetValueExW(HKEY key, const wchar_t* name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  Value value{FromWide(name), type, {}, {}, {}};
  if (IsTextType(type)) {
    // An odd byte count cannot hold whole wide characters.
    if (size % sizeof(wchar_t) != 0) return ERROR_INVALID_PARAMETER;
    // The file keeps text as UTF-16: nothing beyond U+10FFFF fits it, and a
    // high surrogate followed by a low one would come back as the one
    // character that pair encodes.
    std::uint32_t previous = 0;
    // Each unit is copied out with memcpy, since the caller's bytes need not be aligned for
    // wchar_t.
    for (DWORD at = 0; at < size; at += sizeof(wchar_t)) {
      wchar_t c;
      std::memcpy(&c, data + at, sizeof c);
      const auto unit = static_cast<std::uint32_t>(c);
      // previous starts at 0, so the first unit can never complete a pair. Units D83D then DE00
      // are refused. A unit above 0x10FFFF can occur only where wchar_t is wider than 16 bits.
      if (unit > 0x10FFFF || (utf16::IsHighSurrogate(previous) && utf16::IsLowSurrogate(unit))) {
        return ERROR_INVALID_PARAMETER;
      }
      previous = unit;
    }
    // Copies the raw units: the stored text is exactly the caller's, terminator included if size
    // counted it.
    value.text.resize(size / sizeof(wchar_t));
    if (size > 0) std::memcpy(value.text.data(), data, size);
  } else {
    value.bytes.assign(data, data + size);
  }
  return SetValue(key, std::move(value));
}

LONG RegDeleteValueA(HKEY key, const char* name) { return DeleteValue(key, FromAnsi(name)); }

LONG RegDeleteValueW(HKEY key, const wchar_t* name) { return DeleteValue(key, FromWide(name)); }

// Without this check FromAnsi would turn null into an empty name, and DeleteKey would delete the
// handle's own key.
LONG RegDeleteKeyA(HKEY key, const char* subKey) {
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  return DeleteKey(key, FromAnsi(subKey));
}

// Building a wstring from a null pointer is undefined, so null must be refused before the call.
LONG RegDeleteKeyW(HKEY key, const wchar_t* subKey) {
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  return DeleteKey(key, subKey);
}

// size is taken by value, so the name length that CopyName writes back never reaches the caller.
LONG RegEnumKeyA(HKEY key, DWORD index, char* name, DWORD size) {
  return EnumKeyInto(key, index, name, &size);
}

LONG RegEnumKeyW(HKEY key, DWORD index, wchar_t* name, DWORD size) {
  return EnumKeyInto(key, index, name, &size);
}

LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* size, DWORD*, char* className,
                   DWORD* classSize, FILETIME* lastWriteTime) {
  return EnumKeyExInto(key, index, name, size, className, classSize, lastWriteTime);
}

LONG RegEnumKeyExW(HKEY key, DWORD index, wchar_t* name, DWORD* size, DWORD*, wchar_t* className,
                   DWORD* classSize, FILETIME* lastWriteTime) {
  return EnumKeyExInto(key, index, name, size, className, classSize, lastWriteTime);
}

// The reserved argument is ignored; narrow names and text are converted to ANSI on the way out.
LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, DWORD* type,
                   BYTE* data, DWORD* dataSize) {
  return EnumValueInto(key, index, name, nameSize, type, data, dataSize);
}

LONG RegEnumValueW(HKEY key, DWORD index, wchar_t* name, DWORD* nameSize, DWORD*, DWORD* type,
                   BYTE* data, DWORD* dataSize) {
  return EnumValueInto(key, index, name, nameSize, type, data, dataSize);
}

// The reserved argument is ignored. Class length, security descriptor size and write time are
// always reported as zero.
LONG RegQueryInfoKeyA(HKEY key, char* className, DWORD* classSize, DWORD*, DWORD* subKeys,
                      DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values,
                      DWORD* maxValueNameLen, DWORD* maxValueLen, DWORD* securityDescriptorSize,
                      FILETIME* lastWriteTime) {
  return QueryInfo(key, className, classSize, subKeys, maxSubKeyLen, maxClassLen, values,
                   maxValueNameLen, maxValueLen, securityDescriptorSize, lastWriteTime);
}

LONG RegQueryInfoKeyW(HKEY key, wchar_t* className, DWORD* classSize, DWORD*, DWORD* subKeys,
                      DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values,
                      DWORD* maxValueNameLen, DWORD* maxValueLen, DWORD* securityDescriptorSize,
                      FILETIME* lastWriteTime) {
  return QueryInfo(key, className, classSize, subKeys, maxSubKeyLen, maxClassLen, values,
                   maxValueNameLen, maxValueLen, securityDescriptorSize, lastWriteTime);
}
