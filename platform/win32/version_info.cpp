/*
 * Answers the version-resource calls as for files that carry none, and sets the last error each
 * caller reads.
 */
#include "platform/win32/version_info.h"

#include <sys/stat.h>

#include "platform/win32/error.h"
#include "platform/win32/text.h"

DWORD GetFileVersionInfoSizeW(const wchar_t* fileName, DWORD* handle) {
  if (handle != nullptr) *handle = 0;
  struct stat info;
  // The stat only tells a missing file from an existing one; nothing of the file is read.
  if (fileName == nullptr || stat(win32_internal::WideToAnsi(fileName).c_str(), &info) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return 0;
}

BOOL GetFileVersionInfoW(const wchar_t*, DWORD, DWORD, void*) {
  SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return FALSE;
}

BOOL VerQueryValueW(const void*, const wchar_t*, void** buffer, UINT* length) {
  if (buffer != nullptr) *buffer = nullptr;
  if (length != nullptr) *length = 0;
  SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return FALSE;
}
