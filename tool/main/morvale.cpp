// The morvale command: see tool/front_end.h.
#include <cstdio>

#include "db/com_initializer.h"
#include "tool/front_end.h"
#include "tool/process_start.h"
#include "tool/start_up.h"

int main(int argc, char** argv) {
  RunWithHugePagesForTheHeap(argv);
  ForbidCoreDumps();
  KeepFreedMemoryForTheRun();
  // Narrow text, on the console and in the stores, is in the locale's code
  // page.
  TakeLocaleFromEnvironment();
  // The process-wide objects in their order (tool/start_up.h); their
  // threads are stopped on every way out of main.
  GlobalObjects globals;
  ComInitializer com(COINIT_MULTITHREADED, false, false);
  FrontEnd run(stdin, stdout, stderr);
  return run.Main(argc, argv);
}
