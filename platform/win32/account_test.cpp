/*
 * Tests the user a process token reports and the lookup of that user's SID to a name and domain.
 * TokenUserOf reads the token user in the usual two calls, UserIdOf checks the SID layout and
 * returns the user id, and HostName gives the expected domain. The cases are the test's own
 * process, a process faked through a proc folder, and bad handles and token classes.
 */
#include "platform/win32/account.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/computer_name.h"
#include "platform/win32/error.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"
#include "testing/proc_fixture.h"

namespace {

// The user of a token, through the two calls as callers make them: the
// size first, then the buffer.
std::vector<BYTE> TokenUserOf(HANDLE process) {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(process, TOKEN_QUERY, &token));
  DWORD size = 0;
  // The size query is expected to fail with ERROR_INSUFFICIENT_BUFFER while still setting size;
  // the second call then fills a buffer of exactly that size.
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buffer(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
  EXPECT_TRUE(CloseHandle(token));
  return buffer;
}

// Expects the SID to follow the TOKEN_USER header in the same buffer, with revision 1, two
// sub-authorities, 22 in the last authority byte and 1 as the first sub-authority; the second
// sub-authority is returned as the user id.
DWORD UserIdOf(const std::vector<BYTE>& tokenUser) {
  const auto* user = reinterpret_cast<const TOKEN_USER*>(tokenUser.data());
  EXPECT_EQ(static_cast<const BYTE*>(user->User.Sid), tokenUser.data() + sizeof(TOKEN_USER));
  const auto* sid = static_cast<const SID*>(user->User.Sid);
  EXPECT_EQ(sid->Revision, 1);
  EXPECT_EQ(sid->SubAuthorityCount, 2);
  EXPECT_EQ(sid->IdentifierAuthority.Value[5], 22);
  DWORD sub[2];
  // Both sub-authorities are copied by byte offset, so the read does not index past whatever array
  // length SID declares.
  std::memcpy(sub, reinterpret_cast<const BYTE*>(sid) + offsetof(SID, SubAuthority), sizeof sub);
  EXPECT_EQ(sub[0], 1u);
  return sub[1];
}

std::wstring HostName() {
  wchar_t host[256];
  DWORD size = 256;
  // On entry size is the buffer's capacity in characters; on success it holds the name's length,
  // which sizes the string.
  EXPECT_TRUE(GetComputerNameExW(ComputerNameDnsHostname, host, &size));
  return std::wstring(host, size);
}

TEST(AccountTest, TheOwnAccountWithTheHostAsDomain) {
  const std::vector<BYTE> tokenUser = TokenUserOf(GetCurrentProcess());
  ASSERT_EQ(UserIdOf(tokenUser), static_cast<DWORD>(geteuid()));
  const passwd* expected = getpwuid(geteuid());
  ASSERT_NE(expected, nullptr);

  PSID sid = reinterpret_cast<const TOKEN_USER*>(tokenUser.data())->User.Sid;
  wchar_t name[1024], domain[1024];
  DWORD nameSize = 1024, domainSize = 1024;
  SID_NAME_USE use{};
  ASSERT_TRUE(LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use));
  const std::string account = expected->pw_name;
  EXPECT_EQ(std::wstring(name), std::wstring(account.begin(), account.end()));
  // On success the size excludes the terminator, and when the buffer is short (below) it includes
  // it: a five-letter name gives 5 here and 6 there.
  EXPECT_EQ(nameSize, account.size());
  EXPECT_EQ(std::wstring(domain), HostName());
  EXPECT_EQ(use, SidTypeUser);

  // Buffers too small: both sizes needed come back.
  nameSize = 1;
  domainSize = 1024;
  EXPECT_FALSE(LookupAccountSidW(L"", sid, name, &nameSize, domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(nameSize, account.size() + 1);
  EXPECT_EQ(domainSize, HostName().size() + 1);
  // Another machine's accounts are not known.
  nameSize = domainSize = 1024;
  EXPECT_FALSE(LookupAccountSidW(L"OTHER", sid, name, &nameSize, domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
}

TEST(AccountTest, AnotherProcessAndUnknownUsers) {
  // The fixture provides the status files that the process calls read: process 88 has a Uid line
  // and 89 has none.
  morvale::testing::ScopedProcFolder proc;
  // real, effective, saved, filesystem: the effective one counts.
  proc.Write("88/status", "Name:\tx\nUid:\t0\t3999999\t0\t0\n");
  proc.Write("89/status", "Name:\ty\n");
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 88);
  ASSERT_NE(process, nullptr);
  std::vector<BYTE> tokenUser = TokenUserOf(process);
  EXPECT_EQ(UserIdOf(tokenUser), 3999999u);
  CloseHandle(process);

  PSID sid = reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid;
  wchar_t name[64], domain[64];
  DWORD nameSize = 64, domainSize = 64;
  // No account is expected for id 3999999, so the lookup fails; the use pointer may be null here.
  EXPECT_FALSE(LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
  // An identifier of another form.
  reinterpret_cast<SID*>(sid)->IdentifierAuthority.Value[5] = 5;
  EXPECT_FALSE(LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);

  process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 89);
  HANDLE token = nullptr;
  EXPECT_FALSE(OpenProcessToken(process, TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(process);
}

TEST(AccountTest, TokenArguments) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  BYTE small[8];
  DWORD size = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, small, sizeof small, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The header plus a SID with two sub-authorities: 8 bytes of revision, count and authority, plus
  // 2 × 4.
  EXPECT_EQ(size, sizeof(TOKEN_USER) + 16);
  EXPECT_FALSE(GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(2), small, 8, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(token);
  // A closed token handle and a handle to an event are both refused as invalid handles.
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, small, sizeof small, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(OpenProcessToken(event, TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

}  // namespace
