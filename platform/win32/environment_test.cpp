/*
 * Checks the environment calls against variables that SetUp puts into the process environment. It
 * covers expansion of set, unset and malformed references, short and exact buffers, and the wide
 * forms under a UTF-8 ANSI code page. It also checks the error codes for unset, empty and null
 * input and, where the freed-block watch is built in, that no freed block holds the expanded or
 * read text.
 */
#include "platform/win32/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/win32/codepage.h"
#include "platform/win32/error.h"
// codepage_test.cpp brings the operators that feed the watch.
#define MORVALE_FREED_BLOCK_WATCH_CLASS_ONLY
#include "platform/win32/freed_block_watch_for_tests.h"

namespace {

// Every test starts with the same variables and ends with them and the secret variable removed, so
// no test sees another test's environment.
class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("MORVALE_ENV_A", "alpha", 1);
    setenv("MORVALE_ENV_EMPTY", "", 1);
    setenv("MORVALE_ENV_UTF8", "caf\xC3\xA9", 1);
    // Removed in SetUp too, so a variable of that name inherited from the calling environment
    // cannot make it set.
    unsetenv("MORVALE_ENV_UNSET");
  }
  void TearDown() override {
    unsetenv("MORVALE_ENV_A");
    unsetenv("MORVALE_ENV_EMPTY");
    unsetenv("MORVALE_ENV_UTF8");
    unsetenv("MORVALE_ENV_SECRET");
    // Two tests set CP_UTF8; resetting it here keeps that setting from reaching later tests.
    SetAnsiCodePageForTesting(0);
  }
};

TEST_F(EnvironmentTest, ExpandsSetVariablesAndKeepsTheRest) {
  struct Case {
    const char* input;
    const char* expanded;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"%MORVALE_ENV_A%", "alpha"},
      {"x%MORVALE_ENV_A%y%MORVALE_ENV_A%z", "xalphayalphaz"},
      {"%morvale_env_a%", "alpha"},
      {"[%MORVALE_ENV_EMPTY%]", "[]"},
      {"%MORVALE_ENV_UNSET%", "%MORVALE_ENV_UNSET%"},
      {"%MORVALE_ENV_UNSET%MORVALE_ENV_A%", "%MORVALE_ENV_UNSET%MORVALE_ENV_A%"},
      {"%MORVALE_ENV_UNSET%%MORVALE_ENV_A%", "%MORVALE_ENV_UNSET%alpha"},
      {"%%", "%%"},
      {"100%", "100%"},
      {"a%MORVALE_ENV_A", "a%MORVALE_ENV_A"},
      {"%MORVALE_ENV_A=x%", "%MORVALE_ENV_A=x%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string expected = c.expanded;
    char out[128];
    // Each input is checked twice: the size probe with no buffer and the filled buffer must agree
    // on the length plus terminator.
    EXPECT_EQ(ExpandEnvironmentStringsA(c.input, nullptr, 0), expected.size() + 1);
    EXPECT_EQ(ExpandEnvironmentStringsA(c.input, out, sizeof out), expected.size() + 1);
    EXPECT_EQ(std::string(out), expected);
  }
}

TEST_F(EnvironmentTest, ShortBufferGetsTheRequiredSizeAndATerminatedPrefix) {
  char out[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  // "<alpha>" is 7 characters plus a terminator, so 8 comes back while the 6-character buffer gets
  // the 5-character prefix "<alph".
  EXPECT_EQ(ExpandEnvironmentStringsA("<%MORVALE_ENV_A%>", out, 6), 8u);
  EXPECT_EQ(std::string(out), "<alph");
  EXPECT_EQ(ExpandEnvironmentStringsA("<%MORVALE_ENV_A%>", out, 0), 8u);
  char exact[8];
  EXPECT_EQ(ExpandEnvironmentStringsA("<%MORVALE_ENV_A%>", exact, 8), 8u);
  EXPECT_EQ(std::string(exact), "<alpha>");

  // Seeded with ERROR_SUCCESS so the check below shows that the call itself set
  // ERROR_INVALID_PARAMETER.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(ExpandEnvironmentStringsA(nullptr, out, 6), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(EnvironmentTest, WideFormsConvertWithTheAnsiCodePage) {
  SetAnsiCodePageForTesting(CP_UTF8);
  wchar_t out[32];
  // The 5 UTF-8 bytes of the value become 4 wide characters; with "!" and the terminator that
  // makes 6.
  EXPECT_EQ(ExpandEnvironmentStringsW(L"%MORVALE_ENV_UTF8%!", out, 32), 6u);
  EXPECT_EQ(std::wstring(out), L"caf\u00E9!");
  wchar_t shortOut[3];
  // With 3 slots the 5-character value is cut to "al" plus a terminator, and the return is still
  // 6.
  EXPECT_EQ(ExpandEnvironmentStringsW(L"%MORVALE_ENV_A%", shortOut, 3), 6u);
  EXPECT_EQ(std::wstring(shortOut), L"al");

  EXPECT_EQ(GetEnvironmentVariableW(L"MORVALE_ENV_UTF8", out, 32), 4u);
  EXPECT_EQ(std::wstring(out), L"caf\u00E9");
}

TEST_F(EnvironmentTest, GetEnvironmentVariable) {
  char out[16];
  EXPECT_EQ(GetEnvironmentVariableA("MORVALE_ENV_A", out, sizeof out), 5u);
  EXPECT_EQ(std::string(out), "alpha");
  EXPECT_EQ(GetEnvironmentVariableA("Morvale_Env_A", out, sizeof out), 5u);

  // Too small: the size needed with the terminator, the buffer untouched.
  char shortOut[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(GetEnvironmentVariableA("MORVALE_ENV_A", shortOut, 5), 6u);
  EXPECT_EQ(std::string(shortOut, 5), "xxxxx");
  EXPECT_EQ(GetEnvironmentVariableA("MORVALE_ENV_A", nullptr, 0), 6u);

  // Seeded with another code, so reading ERROR_SUCCESS afterwards proves that the empty read set
  // it.
  SetLastError(ERROR_INVALID_DATA);
  EXPECT_EQ(GetEnvironmentVariableA("MORVALE_ENV_EMPTY", out, sizeof out), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(std::string(out), "");

  EXPECT_EQ(GetEnvironmentVariableA("MORVALE_ENV_UNSET", out, sizeof out), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  wchar_t wide[4];
  EXPECT_EQ(GetEnvironmentVariableW(L"MORVALE_ENV_UNSET", wide, 4), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

#ifndef MORVALE_NO_FREED_BLOCK_WATCH
// A REG_EXPAND_SZ value is read through the expansion, and a password may
// stand in its text or in a variable it names: no block that the expansion
// or the variable's read frees holds either, in either width.
TEST_F(EnvironmentTest, ExpansionFreesNoBlockThatHoldsTheText) {
  static const char kTextSecret[] = "Pw-9d31-Zq-hunter2";
  static const char kVariableSecret[] = "Vv-47be-Kx-swordfish";
  static const wchar_t kWideTextSecret[] = L"Pw-9d31-Zq-hunter2";
  static const wchar_t kWideVariableSecret[] = L"Vv-47be-Kx-swordfish";
  SetAnsiCodePageForTesting(CP_UTF8);
  // Long enough that every growing buffer is on the heap.
  setenv("MORVALE_ENV_SECRET", (std::string(40, 'v') + kVariableSecret).c_str(), 1);
  const std::string text =
      std::string(40, 'a') + kTextSecret + "%MORVALE_ENV_SECRET%" + std::string(40, 'b') + "%MORVALE_ENV_A%";
  // The text is ASCII, so copying each char into a wchar_t gives the same text in wide form.
  const std::wstring wideText(text.begin(), text.end());
  const std::string expected = std::string(40, 'a') + kTextSecret + std::string(40, 'v') + kVariableSecret +
                               std::string(40, 'b') + "alpha";
  char narrowOut[512];
  wchar_t wideOut[512];
  wchar_t wideValue[128];
  DWORD narrowSize, wideSize, valueSize;
  int found;
  {
    const FreedBlockWatch watch({std::string_view(kTextSecret), std::string_view(kVariableSecret),
                                 FreedBlockWatch::BytesOf(kWideTextSecret),
                                 FreedBlockWatch::BytesOf(kWideVariableSecret)});
    narrowSize = ExpandEnvironmentStringsA(text.c_str(), narrowOut, sizeof narrowOut);
    wideSize = ExpandEnvironmentStringsW(wideText.c_str(), wideOut, 512);
    valueSize = GetEnvironmentVariableW(L"MORVALE_ENV_SECRET", wideValue, 128);
    // Read inside the block, before the watch is destroyed at its closing brace.
    found = watch.found();
  }
  EXPECT_EQ(std::string(narrowOut), expected);
  EXPECT_EQ(narrowSize, expected.size() + 1);
  EXPECT_EQ(std::wstring(wideOut), std::wstring(expected.begin(), expected.end()));
  EXPECT_EQ(wideSize, expected.size() + 1);
  // sizeof counts the array's terminator, so one is taken off to get the value's length.
  EXPECT_EQ(valueSize, 40 + sizeof kVariableSecret - 1);
  EXPECT_EQ(found, 0);
}
#endif

}  // namespace
