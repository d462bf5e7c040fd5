/*
 * Checks the texts FormatMessage gives against strerror and gai_strerror of each code's twin, the
 * codes that have no text, caller buffers and refused sources, the errno and resolver mappings,
 * and GetHostAddresses against the local resolver. Text wraps the allocating call and LocalFree so
 * that each case compares one wide string, and Wide builds the expected text from a C library
 * message.
 */
#include "platform/win32/error_text.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/win32/error.h"
#include "platform/win32/host_address.h"

namespace {

constexpr DWORD kSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

std::wstring Text(DWORD code) {
  wchar_t* text = nullptr;
  // The cast only fits the parameter type: the call writes the text's address into `text`.
  const DWORD length = FormatMessageW(kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code, 1024,
                                      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring result = length == 0 ? L"<none>" : std::wstring(text, length);
  EXPECT_EQ(LocalFree(text), nullptr);
  return result;
}

std::wstring Wide(const char* text) {
  const std::string narrow = text;
  // Each byte is widened on its own, and CR LF is appended to match the ending of the system's
  // messages.
  return std::wstring(narrow.begin(), narrow.end()) + L"\r\n";
}

TEST(ErrorTextTest, TextsOfTheCodes) {
  struct Case {
    DWORD code;
    std::wstring text;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, Wide(std::strerror(ENOENT))},
      {ERROR_ACCESS_DENIED, Wide(std::strerror(EACCES))},
      {ERROR_NOT_ENOUGH_MEMORY, Wide(std::strerror(ENOMEM))},
      {WAIT_TIMEOUT, Wide(std::strerror(ETIMEDOUT))},
      {WSAHOST_NOT_FOUND, Wide(gai_strerror(EAI_NONAME))},
      {WSATRY_AGAIN, Wide(gai_strerror(EAI_AGAIN))},
      {0x20000000u | EXDEV, Wide(std::strerror(EXDEV))},
      {0, L"<none>"},
      {ERROR_NONE_MAPPED, L"<none>"},
      {0x20000000u, L"<none>"},
      {0xA0000012u, L"<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Text(c.code), c.text);
  }
  // Cleared first, so the check below sees the code of this failure and not one left from an
  // earlier case.
  SetLastError(0);
  Text(ERROR_NONE_MAPPED);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST(ErrorTextTest, CallerBuffersAndSources) {
  const std::string expected = std::string(std::strerror(ENOENT)) + "\r\n";
  char buffer[256];
  EXPECT_EQ(FormatMessageA(kSystem, nullptr, ERROR_FILE_NOT_FOUND, 0, buffer, sizeof buffer, nullptr),
            expected.size());
  EXPECT_EQ(std::string(buffer), expected);
  // A buffer of exactly the text's length leaves no room for the terminator, so the call fails.
  EXPECT_EQ(FormatMessageA(kSystem, nullptr, ERROR_FILE_NOT_FOUND, 0, buffer,
                           static_cast<DWORD>(expected.size()), nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A FROM_STRING source is refused even with a valid string and a large enough buffer.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "x", 0, 0, buffer, sizeof buffer, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

TEST(ErrorTextTest, ErrnoAndResolverCodes) {
  EXPECT_EQ(win32_internal::Win32FromErrno(ENOENT), ERROR_FILE_NOT_FOUND);
  // Two errnos can share one code: EPERM gives ERROR_ACCESS_DENIED, the twin of EACCES.
  EXPECT_EQ(win32_internal::Win32FromErrno(EPERM), ERROR_ACCESS_DENIED);
  EXPECT_EQ(win32_internal::Win32FromErrno(ENOSYS), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(win32_internal::Win32FromErrno(EXDEV), 0x20000000u | EXDEV);
  EXPECT_EQ(win32_internal::WinsockFromResolver(EAI_NONAME), WSAHOST_NOT_FOUND);
  EXPECT_EQ(win32_internal::WinsockFromResolver(EAI_FAIL), WSANO_RECOVERY);
  // A name without an address of the family asked for has no data.
  EXPECT_EQ(win32_internal::WinsockFromResolver(EAI_NODATA), WSANO_DATA);
  EXPECT_EQ(win32_internal::WinsockFromResolver(EAI_ADDRFAMILY), WSANO_DATA);
  // EAI_SYSTEM carries no code of its own; the mapping reads errno, so errno is set just before
  // the call.
  errno = EACCES;
  EXPECT_EQ(win32_internal::WinsockFromResolver(EAI_SYSTEM), ERROR_ACCESS_DENIED);
}

TEST(HostAddressTest, LocalhostAndAnUnknownHost) {
  std::vector<std::string> addresses;
  ASSERT_TRUE(GetHostAddresses("localhost", &addresses));
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
  // Each address once, although the resolver lists one per socket type.
  EXPECT_EQ(std::count(addresses.begin(), addresses.end(), "127.0.0.1"), 1);
  // A dotted address resolves to itself, and the list from the earlier call is replaced, not added
  // to.
  ASSERT_TRUE(GetHostAddresses("127.0.0.2", &addresses));
  EXPECT_EQ(addresses, std::vector<std::string>{"127.0.0.2"});

  EXPECT_FALSE(GetHostAddresses("no-such-host.invalid", &addresses));
  const DWORD code = GetLastError();
  // Either code is accepted, since a name that cannot be resolved may be reported as not found or
  // as a temporary failure.
  EXPECT_TRUE(code == WSAHOST_NOT_FOUND || code == WSATRY_AGAIN) << code;
  EXPECT_TRUE(addresses.empty());
  // A host whose only address is IPv6 has no IPv4 address.
  EXPECT_FALSE(GetHostAddresses("::1", &addresses));
  EXPECT_EQ(GetLastError(), WSANO_DATA);
  EXPECT_TRUE(addresses.empty());
  EXPECT_FALSE(GetHostAddresses(nullptr, &addresses));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
