// SymbolEngine: the process's debug-symbol search path, worked out once at
// start-up (tool/start_up.h) and sent to the debugger output.
//
// The path is the list, joined by ';', of: the current folder; the folder
// of the program file (its name cut after the last '\', '/' or ':', a ':'
// kept; nothing when the name has none); the environment variables
// "_NT_SYMBOL_PATH", "_NT_ALTERNATE_SYMBOL_PATH" and "SYSTEMROOT", in that
// order. A part that cannot be had is left out and logged at level 2 with
// the system's text of its error (a variable that is set but empty adds
// nothing and is no failure). The result goes to OutputDebugStringA as
// "Symbols Path: ", the list and "\n".
//
// No symbol library is bound here, so the engine holds only the process
// handle and the path.
//
// Thread safety: GetSymbolPath may be called from any thread (it works on
// the caller's buffer); the object is built and destroyed by start-up and
// exit.
#pragma once

#include "platform/win32/types.h"

class SymbolEngine {
 public:
  // Opens the own process and fills the 8192-byte path buffer.
  SymbolEngine();
  // Closes the process handle.
  ~SymbolEngine();
  SymbolEngine(const SymbolEngine&) = delete;
  SymbolEngine& operator=(const SymbolEngine&) = delete;

  // Writes the path into `buffer`, at most size - 1 characters and a
  // terminator, and returns `buffer`. Null, with nothing written, for a
  // null buffer (logged at level 2) or a size below 1.
  const char* GetSymbolPath(char* buffer, int size);

  // The path worked out at construction.
  const char* SymbolPath() const { return path_; }

 private:
  static constexpr int kPathBytes = 8192;
  HANDLE process_ = nullptr;
  char path_[kPathBytes] = {};
};
