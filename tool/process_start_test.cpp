// The allocator's huge-page choice added to the settings a user gave (the
// command running itself again with it: tool/morvale_command_test.cpp).
#include "tool/process_start.h"

#include <vector>

#include <gtest/gtest.h>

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

}  // namespace
