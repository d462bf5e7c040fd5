/*
 * Implements the module calls over the dynamic loader, so an HMODULE here is a dlopen handle that
 * GetProcAddress and FreeLibrary pass straight to dlsym and dlclose. The wide entry points convert
 * names with WideToAnsi or AnsiToWide and otherwise share the narrow logic. GetModuleHandleW and
 * the file-name calls share one cached handle for the program. ModuleFile compares a module
 * against that handle to choose between /proc/self/exe and the loader's link map, and
 * CopyModuleFile then fits the result into the caller's buffer.
 */
#include "platform/win32/library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/win32/error.h"
#include "platform/win32/text.h"

HMODULE LoadLibraryA(const char* fileName) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than at first
  // use; RTLD_LOCAL keeps this library's symbols from satisfying later loads. Any dlopen failure,
  // not only a missing file, is reported as ERROR_MOD_NOT_FOUND.
  HMODULE module = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

HMODULE LoadLibraryW(const wchar_t* fileName) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The converted temporary lives until the end of this full expression, so the pointer stays
  // valid for the whole LoadLibraryA call.
  return LoadLibraryA(win32_internal::WideToAnsi(fileName).c_str());
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Names below 0x10000 are ordinals, which shared objects do not have.
  if (reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(module, procName);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  // Each successful call drops one reference; a nonzero dlclose result is reported the same way as
  // a null handle.
  if (module == nullptr || dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

namespace {

// The handle that stands for the program itself.
HMODULE ProgramHandle() {
  // The static is initialised once, even with concurrent callers, and this code never closes it,
  // so later comparisons in ModuleFile see the same handle.
  static HMODULE program = dlopen(nullptr, RTLD_NOW);
  return program;
}

}  // namespace

HMODULE GetModuleHandleW(const wchar_t* moduleName) {
  if (moduleName == nullptr) return ProgramHandle();
  HMODULE module =
      dlopen(win32_internal::WideToAnsi(moduleName).c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (module == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // RTLD_NOLOAD still counts a reference; the caller does not own one.
  dlclose(module);
  // The returned handle stays usable only while some other reference keeps the library loaded.
  return module;
}

namespace {

// The file of a module (the program's: its /proc/self/exe target); empty,
// with ERROR_MOD_NOT_FOUND, when it cannot be found.
std::string ModuleFile(HMODULE module) {
  std::string path;
  if (module == nullptr || module == ProgramHandle()) {
    char buffer[4096];
    // readlink writes no terminator, and a length equal to the buffer may be cut short, so that
    // case leaves path empty.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) path.assign(buffer, length);
  } else {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) {
      path = map->l_name;
    }
  }
  if (path.empty()) SetLastError(ERROR_MOD_NOT_FOUND);
  return path;
}

template <typename Char>
DWORD CopyModuleFile(const std::basic_string<Char>& path, Char* fileName, DWORD size) {
  if (fileName == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Example: a 10-character path with size 8 writes seven characters and a terminator and returns
  // 8, so a return equal to size signals truncation.
  if (path.size() >= size) {
    path.copy(fileName, size - 1);
    fileName[size - 1] = Char(0);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  path.copy(fileName, path.size());
  fileName[path.size()] = Char(0);
  return static_cast<DWORD>(path.size());
}

}  // namespace

DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size) {
  const std::string path = ModuleFile(module);
  if (path.empty()) return 0;
  return CopyModuleFile(path, fileName, size);
}

DWORD GetModuleFileNameW(HMODULE module, wchar_t* fileName, DWORD size) {
  const std::string path = ModuleFile(module);
  if (path.empty()) return 0;
  // The length checked against size is that of the converted wide text, not of the narrow path.
  return CopyModuleFile(win32_internal::AnsiToWide(path), fileName, size);
}
