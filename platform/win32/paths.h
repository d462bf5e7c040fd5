// The current folder and full path names, with the calls of the system's
// home platform, over getcwd.
//
// Sizes are in characters. A buffer large enough receives the text and the
// call returns its length without the terminator; a buffer too small (or
// null with size 0) receives nothing and the call returns the size needed,
// terminator included. 0 on failure, with the error of getcwd mapped
// (platform/win32/error_text.h: Win32FromErrno). Wide forms convert with
// the ANSI code page.
//
// GetFullPathNameW joins a relative name to the current folder and resolves
// "." and ".." by the names alone (no link is followed, nothing need exist);
// `filePart`, when given, points at the last name in `buffer` (null when the
// path ends in '/'). An empty or null name fails with ERROR_INVALID_NAME.
//
// Thread safety: any thread; the current folder is the process's, so a
// thread that changes it races the others' relative names.
#pragma once

#include "platform/win32/types.h"

DWORD GetCurrentDirectoryA(DWORD size, char* buffer);
DWORD GetCurrentDirectoryW(DWORD size, wchar_t* buffer);
DWORD GetFullPathNameW(const wchar_t* fileName, DWORD size, wchar_t* buffer, wchar_t** filePart);
