/*
 * Builds the debug-symbol search path by joining the current folder, the program file's folder and
 * three environment variables with ';', and logs each part that cannot be read. ReadGrowing wraps
 * the size-and-retry calls for the folder and the variables. LogFailure reports the thread's last
 * error, so it has to run right after the failing call. The constructor fills the object's own
 * path buffer through GetSymbolPath; later calls write into the caller's buffer.
 */
#include "diagnostics/symbol_engine.h"

#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/environment_support.h"
#include "diagnostics/log.h"
#include "platform/win32/environment.h"
#include "platform/win32/error.h"
#include "platform/win32/library.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"
#include "platform/win32/system_info.h"
#include "platform/win32/thread.h"

namespace {

constexpr char kOperation[] = "SymbolEngine::GetSymbolPath";

void LogFailure(const char* format) {
  SystemErrorTextA error(GetLastError());
  LogMessage(2, format, kOperation, error.c_str(), static_cast<int>(error.code()));
}

void Append(std::string& list, const std::string& element) {
  if (!list.empty()) list += ';';
  list += element;
}

// A text of a call that takes a size and gives the length written, or the
// size it needs with its terminator when the buffer is too small (the
// current folder, an environment variable); false with the call's error
// when it fails, true with "" for a text that is empty.
template <typename Call>
bool ReadGrowing(Call call, std::string* out) {
  // Starts at 260 characters and grows to the size the call asks for, with at most four calls; a
  // text that keeps outgrowing the buffer gives false.
  std::vector<char> buffer(260);
  for (int tries = 0; tries < 4; ++tries) {
    // Cleared first so that a 0 from the call can be told apart: if the error is still success the
    // text is empty, and anything else is a failure.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = call(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) {
      out->clear();
      return GetLastError() == ERROR_SUCCESS;
    }
    if (length < buffer.size()) {
      out->assign(buffer.data(), length);
      return true;
    }
    // The call reported the size it needs, terminator included, so the next try fits unless the
    // text grew in between.
    buffer.resize(length);
  }
  return false;
}

}  // namespace

SymbolEngine::SymbolEngine() {
  process_ = OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId());
  GetSymbolPath(path_, kPathBytes);
}

SymbolEngine::~SymbolEngine() {
  if (process_ != nullptr) CloseHandle(process_);
}

const char* SymbolEngine::GetSymbolPath(char* buffer, int size) {
  if (buffer == nullptr) {
    LogMessage(2, "%s Buffer is null", kOperation);
    return nullptr;
  }
  if (size < 1) return nullptr;

  std::string list;
  std::string part;
  if (ReadGrowing([](DWORD n, char* b) { return GetCurrentDirectoryA(n, b); }, &part)) {
    if (!part.empty()) Append(list, part);
  } else {
    LogFailure("[%s] Cannot get current folder name, the function returns error: %s. code (%d)");
  }

  char program[MAX_PATH] = {};
  if (GetModuleFileNameA(nullptr, program, MAX_PATH) == 0) {
    LogFailure("[%s] Cannot get module file name, the function returns error: %s. code (%d)");
  } else {
    // Terminates the name even when it was cut at MAX_PATH characters.
    program[MAX_PATH - 1] = 0;
    char* cut = nullptr;
    for (char* c = program; *c != 0; ++c) {
      // Keeps the last separator: for C:\tools\app.exe the cut falls on the second backslash,
      // giving C:\tools; for C:app.exe it falls on the colon, which is kept, giving C:.
      if (*c == '\\' || *c == '/' || *c == ':') cut = c;
    }
    if (cut != nullptr) {
      cut[*cut == ':' ? 1 : 0] = 0;
      Append(list, program);
    }
  }

  struct Variable {
    const char* name;
    const char* failure;
  };
  static constexpr Variable kVariables[] = {
      {"_NT_SYMBOL_PATH",
       "[%s] Cannot get env value for _NT_SYMBOL_PATH, the function returns error: %s. code (%d)"},
      {"_NT_ALTERNATE_SYMBOL_PATH",
       "[%s] Cannot get env value for _NT_ALTERNATE_SYMBOL_PATH, the function returns error: %s. "
       "code (%d)"},
      {"SYSTEMROOT",
       "[%s] Cannot get env value for SYSTEMROOT, the function returns error: %s. code (%d)"},
  };
  for (const Variable& variable : kVariables) {
    const char* name = variable.name;
    if (!ReadGrowing([name](DWORD n, char* b) { return GetEnvironmentVariableA(name, b, n); },
                     &part)) {
      LogFailure(variable.failure);
    } else if (!part.empty()) {
      Append(list, part);
    }
  }

  OutputDebugStringA("Symbols Path: ");
  OutputDebugStringA(list.c_str());
  OutputDebugStringA("\n");
  // size is at least 1 here, so size - 1 never goes negative: size 5 copies at most 4 characters
  // and the terminator goes in buffer[4].
  const std::size_t length = list.size() < static_cast<std::size_t>(size - 1) ? list.size()
                                                                              : static_cast<std::size_t>(size - 1);
  std::memcpy(buffer, list.data(), length);
  buffer[length] = 0;
  return buffer;
}
