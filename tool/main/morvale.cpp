// The morvale command: see tool/front_end.h.
#include <cstdio>

#include "db/com_initializer.h"
#include "tool/front_end.h"
#include "tool/process_start.h"

int main(int argc, char** argv) {
  ForbidCoreDumps();
  // Narrow text, on the console and in the stores, is in the locale's code
  // page.
  TakeLocaleFromEnvironment();
  ComInitializer com(COINIT_MULTITHREADED, false, false);
  FrontEnd run(stdin, stdout, stderr);
  return run.Main(argc, argv);
}
