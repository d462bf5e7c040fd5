#include "platform/mapi/internal/text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/codepage.h"

namespace mapi_internal {
namespace {

// Texts cross between the profile's UTF-8 and the ANSI code page whole: in
// a UTF-8 code page well-formed text is handed on as it is, and ill-formed
// bytes are replaced as the conversion replaces them, in both directions.
TEST(AnsiText, CrossesBetweenUtf8AndTheAnsiCodePage) {
  const struct {
    UINT codePage;
    std::string text;
    std::string ansiOfUtf8;  // AnsiFromUtf8(text)
    std::string utf8OfAnsi;  // Utf8FromAnsi(text)
  } cases[] = {
      {CP_UTF8, "User 1 M\xC3\xBCller", "User 1 M\xC3\xBCller", "User 1 M\xC3\xBCller"},
      {CP_UTF8, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {CP_UTF8, "M\xFCller", "M\xEF\xBF\xBDller", "M\xEF\xBF\xBDller"},
      {CP_UTF8, "\xED\xA0\x80!", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},
      {1252, "User 1 M\xC3\xBCller", "User 1 M\xFCller", "User 1 M\xC3\x83\xC2\xBCller"},
      {1252, "plain", "plain", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    SetAnsiCodePageForTesting(c.codePage);
    EXPECT_EQ(AnsiFromUtf8(c.text), c.ansiOfUtf8);
    EXPECT_EQ(Utf8FromAnsi(c.text), c.utf8OfAnsi);
  }
  SetAnsiCodePageForTesting(0);
}

}  // namespace
}  // namespace mapi_internal
