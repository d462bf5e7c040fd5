/*
 * Tests `_com_error` against fixed codes. For each kind of HRESULT it checks the message: a known
 * system text, the interface range as "IDispatch error #N", or the unknown-error form with eight
 * hex digits. It also checks the edges of WCode, that Source and Description survive a copy, that
 * `_com_issue_error` throws, and the HRESULT classifying macros.
 */
#include "platform/com/com_error.h"

#include <gtest/gtest.h>

namespace {

// The cases sit on both edges of the interface range. 0x80040200 gives "#0" but a WCode of 0, the
// same as a code outside the range, so only the message tells them apart. 0x8004FFFF gives 65023
// (0xFFFF - 0x200), and 0x800401FF, one below the range, falls to the unknown form.
TEST(ComError, ErrorMessageIsTheSystemTextOfTheCodeAndWCodeItsInterfaceNumber) {
  const struct {
    HRESULT hr;
    const wchar_t* message;
    WORD wcode;
  } cases[] = {
      {E_FAIL, L"Unspecified error", 0},
      {E_POINTER, L"Invalid pointer", 0},
      {E_INVALIDARG, L"The parameter is incorrect.", 0},
      {DISP_E_TYPEMISMATCH, L"Type mismatch.", 0},
      {DISP_E_OVERFLOW, L"Out of present range.", 0},
      {RPC_E_CHANGED_MODE, L"Cannot change thread mode after it is set.", 0},
      {HResultFromBits(0x80040200u), L"IDispatch error #0", 0},
      {DB_E_NOTABLE, L"IDispatch error #3127", 3127},
      {DB_E_ERRORSINCOMMAND, L"IDispatch error #3092", 3092},
      {HResultFromBits(0x8004FFFFu), L"IDispatch error #65023", 65023},
      {HResultFromBits(0x800401FFu), L"Unknown error 0x800401FF", 0},
      {adErrItemNotFound, L"Unknown error 0x800A0CC1", 0},
      {HResultFromBits(0x00000002u), L"Unknown error 0x00000002", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << static_cast<std::uint32_t>(c.hr));
    const _com_error error(c.hr);
    EXPECT_EQ(error.Error(), c.hr);
    EXPECT_STREQ(error.ErrorMessage(), c.message);
    EXPECT_EQ(error.WCode(), c.wcode);
  }
}

TEST(ComError, CarriesSourceAndDescriptionWhenGiven) {
  const _com_error bare(E_FAIL);
  EXPECT_EQ(static_cast<const wchar_t*>(bare.Source()), nullptr);
  EXPECT_EQ(static_cast<const wchar_t*>(bare.Description()), nullptr);

  // The values are checked on a copy, and ErrorMessage is first asked of that copy, so its lazily
  // built text comes from the copy's own code.
  const _com_error full(DB_E_NOTABLE, L"Provider", L"relation \"x\" does not exist");
  const _com_error copy(full);
  EXPECT_EQ(copy.Error(), DB_E_NOTABLE);
  EXPECT_STREQ(static_cast<const wchar_t*>(copy.Source()), L"Provider");
  EXPECT_STREQ(static_cast<const wchar_t*>(copy.Description()), L"relation \"x\" does not exist");
  EXPECT_STREQ(copy.ErrorMessage(), L"IDispatch error #3127");
}

TEST(ComError, IssueErrorThrowsTheCode) {
  try {
    _com_issue_error(E_ACCESSDENIED);
    ADD_FAILURE() << "no exception";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_ACCESSDENIED);
    EXPECT_STREQ(e.ErrorMessage(), L"Access is denied.");
  }
}

TEST(HResult, ClassifiesAndBuildsCodes) {
  EXPECT_TRUE(SUCCEEDED(S_OK));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_TRUE(FAILED(DB_E_NOTABLE));
  // Win32 error 5 maps to E_ACCESSDENIED, the same code whose text the test above expects; error 0
  // stays S_OK.
  EXPECT_EQ(HRESULT_FROM_WIN32(5), E_ACCESSDENIED);
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
}

}  // namespace
