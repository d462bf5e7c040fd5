#include "tool/process_start.h"

#include <malloc.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

namespace {

constexpr char kTunables[] = "GLIBC_TUNABLES";
constexpr char kHugePages[] = "glibc.malloc.hugetlb";

}  // namespace

std::string TunablesWithHugePages(const char* current) {
  const std::string tunables = current != nullptr ? current : "";
  // name=value pairs, each after a colon or at the start.
  for (std::size_t at = 0; at <= tunables.size();) {
    const std::size_t end = std::min(tunables.find(':', at), tunables.size());
    const std::string_view pair(tunables.data() + at, end - at);
    if (pair.substr(0, pair.find('=')) == kHugePages) return "";
    at = end + 1;
  }
  return tunables + (tunables.empty() ? "" : ":") + kHugePages + "=1";
}

void RunWithHugePagesForTheHeap(char** argv) {
  // Run with privileges of another user (set-user-ID and the like), the
  // process has a loader that takes no allocator settings from the
  // environment and drops them from it: run again, it would find the
  // choice missing once more, and run itself again without end.
  if (getauxval(AT_SECURE) != 0) return;
  std::ifstream modeFile("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  if (!std::getline(modeFile, mode) || mode.find("[madvise]") == std::string::npos) return;
  const char* current = std::getenv(kTunables);
  const std::string previous = current != nullptr ? current : "";
  const std::string tunables = TunablesWithHugePages(current);
  if (tunables.empty() || setenv(kTunables, tunables.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Not run again: on as it is, with the environment as it was.
  if (current != nullptr) {
    setenv(kTunables, previous.c_str(), 1);
  } else {
    unsetenv(kTunables);
  }
}

bool ForbidCoreDumps() {
  const rlimit none{0, 0};
  const bool limited = setrlimit(RLIMIT_CORE, &none) == 0;
  return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && limited;
}

void KeepFreedMemoryForTheRun() {
  constexpr int kLarge = 1 << 30;
  mallopt(M_TRIM_THRESHOLD, kLarge);
  mallopt(M_MMAP_THRESHOLD, kLarge);
  mallopt(M_TOP_PAD, 64 << 20);
  mallopt(M_MXFAST, 0);
}

void TakeLocaleFromEnvironment() {
  // A category that names a locale not installed fails the whole; the
  // character set is then taken on its own, as it alone decides the code
  // page.
  const char* characters = std::setlocale(LC_ALL, "") != nullptr || std::setlocale(LC_CTYPE, "") != nullptr
                               ? std::setlocale(LC_CTYPE, nullptr)
                               : "C";
  if (characters != nullptr && std::strcmp(characters, "C") != 0 && std::strcmp(characters, "POSIX") != 0) return;
  // The environment itself is changed: a library that takes its locale from
  // the environment again (the PostgreSQL ODBC driver does, at each
  // connect) must find UTF-8 there too. LC_ALL, when set, decides for
  // every category; C.UTF-8 differs from C only in its character set.
  const char* all = std::getenv("LC_ALL");
  setenv(all != nullptr && *all != '\0' ? "LC_ALL" : "LC_CTYPE", "C.UTF-8", 1);
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_CTYPE, "C.UTF-8");
}
