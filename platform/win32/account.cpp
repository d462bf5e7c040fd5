/*
 * Gives processes an access token naming their effective Unix user, hands that user out as a
 * two-part security identifier, and maps such identifiers back to an account name and host.
 * OpenProcessToken reads the user once and stores it in a TokenObject behind a handle.
 * GetTokenInformation writes the TOKEN_USER and the identifier into the caller's buffer.
 * LookupAccountSidW parses the identifier back to a uid and looks it up in the password database.
 * Identifiers are written and read with memcpy at fixed offsets, never through the SID struct's
 * one-element array.
 */
#include "platform/win32/account.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/computer_name.h"
#include "platform/win32/error.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/proc_files.h"
#include "platform/win32/process.h"
#include "platform/win32/text.h"

namespace {

// Token kind that holds only the uid fixed when the token was opened, so later changes of the
// process's user are not seen through it.
class TokenObject : public win32_internal::InertObject {
 public:
  static constexpr Kind kKind = Kind::kToken;
  explicit TokenObject(uid_t user) : InertObject(kKind), user(user) {}
  const uid_t user;
};

// S-1-22-1-<uid>: authority 22, sub-authorities 1 and the user id.
constexpr BYTE kUnixAuthority = 22;
constexpr DWORD kUnixUsers = 1;
// 8 header bytes (revision, count, 6-byte authority) plus two DWORDs, 16 bytes in all.
constexpr DWORD kSidSize = offsetof(SID, SubAuthority) + 2 * sizeof(DWORD);

void WriteSid(uid_t user, BYTE* at) {
  SID head{};
  head.Revision = 1;
  head.SubAuthorityCount = 2;
  // The 6-byte authority is big-endian, so 22 goes in its last byte.
  head.IdentifierAuthority.Value[5] = kUnixAuthority;
  const DWORD sub[2] = {kUnixUsers, static_cast<DWORD>(user)};
  // Written in two parts because SubAuthority declares one element and the identifier needs two.
  std::memcpy(at, &head, offsetof(SID, SubAuthority));
  std::memcpy(at + offsetof(SID, SubAuthority), sub, sizeof sub);
}

bool ReadSid(const void* sid, uid_t* user) {
  if (sid == nullptr) return false;
  const auto* bytes = static_cast<const BYTE*>(sid);
  SID head;
  std::memcpy(&head, bytes, offsetof(SID, SubAuthority));
  static constexpr BYTE kAuthority[6] = {0, 0, 0, 0, 0, kUnixAuthority};
  // Only identifiers of exactly this form are accepted; any other revision, count or authority
  // fails.
  if (head.Revision != 1 || head.SubAuthorityCount != 2 ||
      std::memcmp(head.IdentifierAuthority.Value, kAuthority, 6) != 0) {
    return false;
  }
  DWORD sub[2];
  std::memcpy(sub, bytes + offsetof(SID, SubAuthority), sizeof sub);
  if (sub[0] != kUnixUsers) return false;
  *user = static_cast<uid_t>(sub[1]);
  return true;
}

// The effective user of the process in `folder` of <proc>.
bool EffectiveUser(const std::string& folder, uid_t* user) {
  // The process's own user needs no <proc> read.
  if (folder == "self") {
    *user = geteuid();
    return true;
  }
  std::string status;
  std::string ids;
  if (!win32_internal::ReadProcFile(folder + "/status", &status) ||
      !win32_internal::ProcText(status, "Uid", &ids)) {
    return false;
  }
  // "real effective saved filesystem"
  const std::size_t gap = ids.find_first_of(" \t");
  if (gap == std::string::npos) return false;
  *user = static_cast<uid_t>(std::strtoul(ids.c_str() + gap, nullptr, 10));
  return true;
}

bool UserName(uid_t user, std::string* name) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may report no limit (-1), hence the 16384-byte starting size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry;
  passwd* found = nullptr;
  // Doubles the buffer for as long as the entry does not fit. Any other error, or an unknown uid,
  // leaves `found` null.
  while (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return false;
  *name = found->pw_name;
  return true;
}

}  // namespace

BOOL OpenProcessToken(HANDLE process, DWORD, HANDLE* token) {
  std::string folder;
  // The process handle is checked before the output pointer.
  if (!win32_internal::ProcessFolder(process, &folder)) return FALSE;
  if (token == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uid_t user = 0;
  // Fails when the status file cannot be read or has no Uid line, e.g. once the process has
  // exited.
  if (!EffectiveUser(folder, &user)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *token = win32_internal::InsertHandle(std::make_shared<TokenObject>(user));
  return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, void* information,
                         DWORD length, DWORD* returnLength) {
  win32_internal::ObjectRef ref;
  const auto* object = win32_internal::LookUpHandleForCallAs<TokenObject>(token, &ref);
  if (object == nullptr) return FALSE;
  if (informationClass != TokenUser || returnLength == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD needed = sizeof(TOKEN_USER) + kSidSize;
  *returnLength = needed;
  if (information == nullptr || length < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* bytes = static_cast<BYTE*>(information);
  TOKEN_USER user{};
  // The Sid points at the bytes just after the TOKEN_USER in the same buffer; Attributes stays
  // zero.
  user.User.Sid = bytes + sizeof(TOKEN_USER);
  std::memcpy(bytes, &user, sizeof user);
  WriteSid(object->user, bytes + sizeof(TOKEN_USER));
  return TRUE;
}

BOOL LookupAccountSidW(const wchar_t* systemName, PSID sid, wchar_t* name, DWORD* nameSize,
                       wchar_t* domain, DWORD* domainSize, SID_NAME_USE* use) {
  if (nameSize == nullptr || domainSize == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uid_t user = 0;
  std::string account;
  // Any non-empty system name counts as another machine and fails the same way as an unknown
  // identifier.
  if ((systemName != nullptr && systemName[0] != L'\0') || !ReadSid(sid, &user) ||
      !UserName(user, &account)) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  wchar_t host[256];
  DWORD hostSize = 256;
  // hostSize receives the host name's length, which sets the domain string's length. A failure
  // here returns FALSE at once.
  if (!GetComputerNameExW(ComputerNameDnsHostname, host, &hostSize)) return FALSE;
  const std::wstring wideName = win32_internal::AnsiToWide(account);
  const std::wstring wideDomain(host, hostSize);
  // Both buffers need room for a terminator; e.g. "root" needs a *nameSize of at least 5.
  if (name == nullptr || domain == nullptr || wideName.size() + 1 > *nameSize ||
      wideDomain.size() + 1 > *domainSize) {
    *nameSize = static_cast<DWORD>(wideName.size() + 1);
    *domainSize = static_cast<DWORD>(wideDomain.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  wideName.copy(name, wideName.size());
  name[wideName.size()] = L'\0';
  wideDomain.copy(domain, wideDomain.size());
  domain[wideDomain.size()] = L'\0';
  *nameSize = static_cast<DWORD>(wideName.size());
  *domainSize = static_cast<DWORD>(wideDomain.size());
  if (use != nullptr) *use = SidTypeUser;
  return TRUE;
}
