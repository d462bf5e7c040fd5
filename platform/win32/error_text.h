// The texts of error codes (FormatMessage from the system's message table)
// and the memory such a text is handed out in (LocalFree).
//
// A Win32 error code with a C library twin (ERROR_FILE_NOT_FOUND and
// ENOENT, ERROR_ACCESS_DENIED and EACCES, ...) reads as strerror of that
// twin; a Winsock host look-up code (WSAHOST_NOT_FOUND and the others) as
// gai_strerror of its resolver twin; an errno that has no Win32 twin is
// given by the calls of platform/win32 as 0x20000000 + errno (the
// application bit of the home platform's codes, Win32FromErrno) and reads
// as strerror of that errno. Every text ends in CR LF, as the system's
// messages do. Any other code has no text: FormatMessage fails with
// ERROR_MR_MID_NOT_FOUND.
//
// Of FormatMessage's sources only FORMAT_MESSAGE_FROM_SYSTEM is offered
// (another fails with ERROR_INVALID_PARAMETER); inserts are never
// expanded, the language is not looked at. With
// FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is taken as a pointer to the
// pointer that receives the text, which the caller frees with LocalFree;
// otherwise the text is copied into `buffer` (`size` characters), and a
// buffer too small fails with ERROR_INSUFFICIENT_BUFFER. The result is the
// text's length without its terminator, 0 on failure.
//
// Thread safety: every call may come from any thread.
#pragma once

#include <cstdarg>

#include "platform/win32/types.h"

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

// Winsock's codes of a failed host look-up.
inline constexpr DWORD WSAHOST_NOT_FOUND = 11001;
inline constexpr DWORD WSATRY_AGAIN = 11002;
inline constexpr DWORD WSANO_RECOVERY = 11003;
inline constexpr DWORD WSANO_DATA = 11004;

using HLOCAL = void*;

DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                     char* buffer, DWORD size, va_list* arguments);
DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                     wchar_t* buffer, DWORD size, va_list* arguments);

// Frees what FORMAT_MESSAGE_ALLOCATE_BUFFER handed out; null on success
// (and for null).
HLOCAL LocalFree(HLOCAL memory);

namespace win32_internal {

// The Win32 code of an errno: its twin, or 0x20000000 + errno.
DWORD Win32FromErrno(int error);
// The Winsock code of a getaddrinfo failure (EAI_*); for EAI_SYSTEM the
// code of errno.
DWORD WinsockFromResolver(int error);

}  // namespace win32_internal
