// The process's own settings: the allocator's huge-page choice added to
// the settings a user gave, and the process running itself again with it.
#include "tool/process_start.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mapi/profile_fixture_for_tests.h"
#include "testing/registry_fixture.h"
#include "tool/command_runner_for_tests.h"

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

// The huge pages are asked for where the system gives them on request:
// the command runs with the choice added to the settings it was given,
// which stay, or with the settings as given where the user made the choice
// or the system decides alone. Looked at while the command waits at its
// prompt.
TEST(RunWithHugePagesForTheHeapTest, TheCommandRunsWithTheChoiceAddedToTheGivenSettings) {
  std::ifstream modeFile("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  std::getline(modeFile, mode);
  const bool onRequest = mode.find("[madvise]") != std::string::npos;
  morvale::testing::ScopedRegistryDirectory registry;
  morvale::testing::ScopedMapiProfileDirectory profiles;
  profiles.Build("Admin",
                 "[container gal]\ndisplay-name = Global Address List\nglobal = yes\n"
                 "[store]\ndn = /o=Quillon/cn=admin\ndisplay-name = Mailbox - Administrator\nrole = default\n",
                 true);
  const std::string given = "glibc.malloc.arena_max=4";
  for (const std::string& settings : {given, std::string("glibc.malloc.hugetlb=0")}) {
    ASSERT_EQ(setenv("GLIBC_TUNABLES", settings.c_str(), 1), 0);
    MorvaleProcess run({"-d", "-c", "Provider=SQLOLEDB;Server=db;Database=x"});
    unsetenv("GLIBC_TUNABLES");
    ASSERT_TRUE(run.ReadUntil("Please Enter VEXName: -> ")) << run.out();
    std::ifstream environment("/proc/" + std::to_string(run.pid()) + "/environ");
    if (!environment) GTEST_SKIP() << "the environment of another process cannot be read here";
    // The loader may have cut the settings apart where it read them: the
    // block is searched as bytes.
    const std::string block((std::istreambuf_iterator<char>(environment)), std::istreambuf_iterator<char>());
    EXPECT_NE(block.find("GLIBC_TUNABLES=" + settings), std::string::npos) << settings;
    const bool added = block.find("glibc.malloc.hugetlb=1") != std::string::npos;
    EXPECT_EQ(added, settings == given && onRequest) << settings << ", " << mode;
  }
}

}  // namespace
