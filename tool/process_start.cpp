#include "tool/process_start.h"

#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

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
  const char* characters = std::setlocale(LC_ALL, "") != nullptr ? std::setlocale(LC_CTYPE, nullptr) : "C";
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
