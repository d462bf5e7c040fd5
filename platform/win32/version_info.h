// The version resources of files, as the calls of the system's home
// platform read them. Files here carry no version resource, so
// GetFileVersionInfoSizeW answers 0 (ERROR_FILE_NOT_FOUND for a file that
// does not exist, else ERROR_RESOURCE_DATA_NOT_FOUND) and the two calls
// that would read the block fail with ERROR_RESOURCE_DATA_NOT_FOUND: a
// caller takes the path it takes for a file without version information.
// The structure is declared for callers that read a block.
//
// Thread safety: every call may come from any thread.
#pragma once

#include "platform/win32/types.h"

// The fixed part of a version block (VerQueryValueW of "\").
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

DWORD GetFileVersionInfoSizeW(const wchar_t* fileName, DWORD* handle);
BOOL GetFileVersionInfoW(const wchar_t* fileName, DWORD handle, DWORD length, void* data);
BOOL VerQueryValueW(const void* block, const wchar_t* subBlock, void** buffer, UINT* length);
