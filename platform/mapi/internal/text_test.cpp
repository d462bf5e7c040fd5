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
      {1252, "Mailbox of M\xC3\xBCller, J.", "Mailbox of M\xFCller, J.", "Mailbox of M\xC3\x83\xC2\xBCller, J."},
      {1252, "Mailbox of John Smith, J.", "Mailbox of John Smith, J.", "Mailbox of John Smith, J."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    SetAnsiCodePageForTesting(c.codePage);
    EXPECT_EQ(AnsiFromUtf8(c.text), c.ansiOfUtf8);
    EXPECT_EQ(Utf8FromAnsi(c.text), c.utf8OfAnsi);
  }
  SetAnsiCodePageForTesting(0);
}

// FoldsTo answers as the comparison of the text's key would, whether the
// text differs from the key early or late, in length or in case, within
// ASCII or beyond it.
TEST(FoldedText, FoldsToAnswersAsTheTextsKeyCompares) {
  const struct {
    std::string text;
    std::string key;
    bool folds;
  } cases[] = {
      {"Chris Lee", "chris lee", true},
      {"chris lee", "chris lee", true},
      {"Chris Le", "chris lee", false},
      {"Chris Leee", "chris lee", false},
      {"Chris Lea", "chris lee", false},
      {"Xhris Lee", "chris lee", false},
      {"", "", true},
      {"", "a", false},
      {"A", "", false},
      {"Zo\xC3\xAB M\xC3\xBCller", "zo\xC3\xAB m\xC3\xBCller", true},
      {"ZO\xC3\x8B M\xC3\x9CLLER", "zo\xC3\xAB m\xC3\xBCller", true},
      {"Zo\xC3\xAB", "zoe", false},
      {"Zoe", "zo\xC3\xAB", false},
      {"Ya M\xC3\xBCller", "zo m\xC3\xBCller", false},
      {"\xE2\x84\xAA", "k", true},  // KELVIN SIGN folds to an ASCII letter
      {"M\xFCller", "m\xEF\xBF\xBDller", true},  // an ill-formed byte folds as it is replaced
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(FoldedKey(c.text) == c.key, c.folds);
    EXPECT_EQ(FoldsTo(c.text, c.key), c.folds);
  }
}

}  // namespace
}  // namespace mapi_internal
