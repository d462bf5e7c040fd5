// The allocator's huge-page choice added to the settings a user gave (the
// command running itself again with it: tool/morvale_command_test.cpp), and
// the locale taken from the environment.
#include "tool/process_start.h"

#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/codepage.h"
#include "testing/built_locale_for_tests.h"

namespace {

TEST(TunablesWithHugePagesTest, AddsTheChoiceUnlessTheSettingsMakeItEitherWay) {
  struct Case {
    const char* given;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {nullptr, "glibc.malloc.hugetlb=1"},
      {"", "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0",
       "glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0:glibc.malloc.hugetlb=1"},
      // A name that only starts like it, or holds it as a value.
      {"glibc.malloc.hugetlbx=1", "glibc.malloc.hugetlbx=1:glibc.malloc.hugetlb=1"},
      {"x=glibc.malloc.hugetlb", "x=glibc.malloc.hugetlb:glibc.malloc.hugetlb=1"},
      // The user's own choice stands, whatever it is.
      {"glibc.malloc.hugetlb=0", ""},
      {"glibc.malloc.hugetlb=1", ""},
      {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2", ""},
      {"glibc.malloc.hugetlb", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TunablesWithHugePages(c.given), c.expected) << (c.given != nullptr ? c.given : "(not set)");
  }
}

// The locale variables of the environment and the process's locale, put
// back as they were when it goes.
class LocaleEnvironment {
 public:
  LocaleEnvironment() : locale_(std::setlocale(LC_ALL, nullptr)) {
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  ~LocaleEnvironment() {
    for (std::size_t i = 0; i < std::size(kVariables); ++i) {
      if (saved_[i]) {
        setenv(kVariables[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kVariables[i]);
      }
    }
    std::setlocale(LC_ALL, locale_.c_str());
  }

 private:
  static constexpr const char* kVariables[] = {"LOCPATH", "LANG",    "LC_ALL",      "LC_CTYPE", "LC_COLLATE",
                                              "LC_NUMERIC", "LC_TIME", "LC_MONETARY", "LC_MESSAGES"};
  std::string locale_;
  std::vector<std::optional<std::string>> saved_;
};

// The character set of LC_CTYPE is kept when it is one of its own, also
// when another category names a locale that is not installed; only C and
// POSIX give way to UTF-8.
TEST(TakeLocaleFromEnvironmentTest, KeepsACharacterSetOfItsOwnWhateverTheOtherCategoriesName) {
  struct Case {
    const char* what;
    const char* ctype;
    const char* messages;
    const char* expectedCtype;
    UINT expectedCodePage;
  };
  const std::vector<Case> cases = {
      {"a single-byte character set", "en_US.ISO-8859-1", nullptr, "en_US.ISO-8859-1", 28591},
      {"a single-byte character set, messages not installed", "en_US.ISO-8859-1", "xx_XX.UTF-8",
       "en_US.ISO-8859-1", 28591},
      {"C, messages not installed", "C", "xx_XX.UTF-8", "C.UTF-8", CP_UTF8},
      {"nothing set", nullptr, nullptr, "C.UTF-8", CP_UTF8},
  };
  const LocaleEnvironment environment;
  const BuiltLocale latin1("en_US.ISO-8859-1", "en_US", "ISO-8859-1");
  ASSERT_TRUE(latin1.made()) << "localedef could not make an en_US.ISO-8859-1 locale";
  ASSERT_EQ(setenv("LOCPATH", latin1.folder().c_str(), 1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::setlocale(LC_ALL, "C");
    for (const auto& [name, value] : {std::pair{"LC_CTYPE", c.ctype}, std::pair{"LC_MESSAGES", c.messages}}) {
      if (value != nullptr) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
    TakeLocaleFromEnvironment();
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), c.expectedCtype);
    EXPECT_EQ(GetACP(), c.expectedCodePage);
    const char* variable = std::getenv("LC_CTYPE");
    EXPECT_STREQ(variable != nullptr ? variable : "(not set)", c.expectedCtype) << "what the environment says";
  }
}

}  // namespace
