// The account a process runs under, as the access-token calls of the
// system's home platform give it, over the Linux user ids and the password
// database.
//
// A process's token names its effective user id (the own process: geteuid;
// another: the second "Uid:" field of <proc>/<id>/status). Its user is the
// security identifier S-1-22-1-<uid>, the form under which Unix user ids
// are commonly shown among such identifiers. LookupAccountSidW turns such
// an identifier back into the user's name from the password database
// (getpwuid_r) and, as the domain, the host name up to its first '.' (the
// machine is the authority of its own accounts); the use is SidTypeUser.
//
//   OpenProcessToken    a token handle (closed with CloseHandle) for a
//                       process handle of process.h; the access asked for
//                       is not checked.
//   GetTokenInformation TokenUser only (another class: FALSE with
//                       ERROR_INVALID_PARAMETER): a TOKEN_USER whose Sid
//                       points into the same buffer, just after it. A
//                       buffer smaller than that fails with
//                       ERROR_INSUFFICIENT_BUFFER, *returnLength the size
//                       needed (so the usual first call with a null buffer
//                       asks for the size).
//   LookupAccountSidW   only on this machine (`systemName` null or empty);
//                       an identifier of another form, or a user id the
//                       password database does not know, fails with
//                       ERROR_NONE_MAPPED. *nameSize and *domainSize give
//                       the buffers' sizes in characters and receive the
//                       lengths without terminator; when either does not
//                       fit, both receive the sizes needed with terminator
//                       and the call fails with ERROR_INSUFFICIENT_BUFFER.
//
// Thread safety: every call may come from any thread.
#pragma once

#include "platform/win32/types.h"

inline constexpr DWORD TOKEN_QUERY = 0x0008;

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};

// A security identifier: revision 1, the authority, then its
// SubAuthorityCount sub-authorities (the array runs on past its one
// declared element).
struct SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];
};
using PSID = void*;

struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};

struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};

enum TOKEN_INFORMATION_CLASS { TokenUser = 1 };

enum SID_NAME_USE { SidTypeUser = 1 };

BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, void* information,
                         DWORD length, DWORD* returnLength);
BOOL LookupAccountSidW(const wchar_t* systemName, PSID sid, wchar_t* name, DWORD* nameSize,
                       wchar_t* domain, DWORD* domainSize, SID_NAME_USE* use);
