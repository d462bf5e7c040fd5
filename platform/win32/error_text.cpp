/*
 * Produces message text for Win32 error codes and maps C library and resolver errors to Win32
 * codes through the same two pair tables. FormatMessage tries the errno pairs, then the resolver
 * pairs, then the range Win32FromErrno uses for unpaired errnos. A code that function returns
 * therefore gets the C library's text back. Allocated text comes from calloc and is released by
 * LocalFree.
 */
#include "platform/win32/error_text.h"

#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/error.h"
#include "platform/win32/text.h"

namespace {

// Win32 codes with a C library twin. Where several codes share one errno,
// the first is the one an errno maps to.
struct ErrnoTwin {
  DWORD code;
  int error;
};
constexpr ErrnoTwin kErrnoTwins[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOTDIR},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_ACCESS_DENIED, EPERM},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_WRITE_FAULT, EIO},
    {ERROR_READ_FAULT, EIO},
    {ERROR_SHARING_VIOLATION, EBUSY},
    {ERROR_NOT_SUPPORTED, ENOTSUP},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_CALL_NOT_IMPLEMENTED, ENOSYS},
    {ERROR_INVALID_FUNCTION, ENOSYS},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_BUFFER_OVERFLOW, ENAMETOOLONG},
    {WAIT_TIMEOUT, ETIMEDOUT},
    {ERROR_NO_UNICODE_TRANSLATION, EILSEQ},
};

// Winsock codes paired with getaddrinfo error values, read in both directions like the errno
// pairs.
struct ResolverTwin {
  DWORD code;
  int error;
};
constexpr ResolverTwin kResolverTwins[] = {
    {WSAHOST_NOT_FOUND, EAI_NONAME},
    {WSATRY_AGAIN, EAI_AGAIN},
    {WSANO_RECOVERY, EAI_FAIL},
    {WSANO_DATA, EAI_NODATA},
    {WSANO_DATA, EAI_ADDRFAMILY},  // no address of the family asked for
};

// This is bit 29, which Win32 sets aside for application codes; the low 16 bits carry an errno
// that has no pair.
constexpr DWORD kErrnoBit = 0x20000000;

// The text of `code` without its line end; false when it has none.
bool SystemText(DWORD code, std::string* text) {
  for (const ErrnoTwin& twin : kErrnoTwins) {
    if (twin.code == code) {
      // The GNU strerror_r form returns a pointer that may point into this buffer, so the text is
      // copied into *text before the buffer goes out of scope.
      char buffer[256];
      *text = strerror_r(twin.error, buffer, sizeof buffer);
      return true;
    }
  }
  for (const ResolverTwin& twin : kResolverTwins) {
    if (twin.code == code) {
      *text = gai_strerror(twin.error);
      return true;
    }
  }
  // An unpaired errno e comes back from Win32FromErrno as 0x20000000 | e, so this reads
  // strerror(e) again; 0x20000000 alone has no text.
  if ((code & ~0xFFFFu) == kErrnoBit && (code & 0xFFFF) != 0) {
    char buffer[256];
    *text = strerror_r(static_cast<int>(code & 0xFFFF), buffer, sizeof buffer);
    return true;
  }
  return false;
}

template <typename Char>
DWORD Format(DWORD flags, DWORD messageId, Char* buffer, DWORD size) {
  const DWORD source = flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE |
                                FORMAT_MESSAGE_FROM_SYSTEM);
  // Only FORMAT_MESSAGE_FROM_SYSTEM is served. The buffer is checked even with ALLOCATE_BUFFER,
  // because the new pointer is then stored through it.
  if (source != FORMAT_MESSAGE_FROM_SYSTEM || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string narrow;
  if (!SystemText(messageId, &narrow)) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // The returned length counts these two characters but not the terminator.
  narrow += "\r\n";
  std::basic_string<Char> text;
  if constexpr (sizeof(Char) == 1) {
    text = std::move(narrow);
  } else {
    text = win32_internal::AnsiToWide(narrow);
  }
  const auto length = static_cast<DWORD>(text.size());
  if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
    // The allocation is at least length + 1 characters, or size if the caller asks for more;
    // calloc zeroes them, so the copied text ends terminated.
    const DWORD chars = std::max(length + 1, size);
    auto* memory = static_cast<Char*>(std::calloc(chars, sizeof(Char)));
    if (memory == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    text.copy(memory, length);
    *reinterpret_cast<Char**>(buffer) = memory;
    return length;
  }
  if (length + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  text.copy(buffer, length);
  buffer[length] = Char(0);
  return length;
}

}  // namespace

DWORD FormatMessageA(DWORD flags, const void*, DWORD messageId, DWORD, char* buffer, DWORD size,
                     va_list*) {
  return Format(flags, messageId, buffer, size);
}

DWORD FormatMessageW(DWORD flags, const void*, DWORD messageId, DWORD, wchar_t* buffer,
                     DWORD size, va_list*) {
  return Format(flags, messageId, buffer, size);
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

namespace win32_internal {

DWORD Win32FromErrno(int error) {
  for (const ErrnoTwin& twin : kErrnoTwins) {
    if (twin.error == error) return twin.code;
  }
  return kErrnoBit | static_cast<DWORD>(error & 0xFFFF);
}

DWORD WinsockFromResolver(int error) {
  // EAI_SYSTEM means the cause is in errno, so that value is mapped instead; resolver values
  // without a pair become WSANO_RECOVERY.
  if (error == EAI_SYSTEM) return Win32FromErrno(errno);
  for (const ResolverTwin& twin : kResolverTwins) {
    if (twin.error == error) return twin.code;
  }
  return WSANO_RECOVERY;
}

}  // namespace win32_internal
