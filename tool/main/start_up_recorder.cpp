// A program that starts and ends as morvale does and writes on its standard
// output each process-wide object as it is built and as its destruction
// begins at exit (tool/start_up.h), for the test of that order:
//
//   morvale-start-up-recorder [--start-logger]
//
// "built <row> <name> cp1252=<flag>" during start-up, "main returns", then
// "exit <row> <name>" at exit; with --start-logger the debug logger is
// started as a host of the library starts it, and the first exit line
// says whether its thread still runs ("logger running=<0|1>").
#include <unistd.h>

#include <string>

#include "diagnostics/debug_logger.h"
#include "foundation/zev_string.h"
#include "tool/process_start.h"
#include "tool/start_up.h"

namespace {

void Write(const std::string& line) {
  const std::string text = line + "\n";
  ssize_t ignored = write(1, text.data(), text.size());
  (void)ignored;
}

bool exitSeen = false;

void Record(int row, const char* name, bool built) {
  if (built) {
    Write("built " + std::to_string(row) + " " + name + " cp1252=" + (ProcessUsesCp1252 ? "1" : "0"));
    return;
  }
  if (!exitSeen) {
    exitSeen = true;
    Write(std::string("logger running=") + (GetDebugLogger().IsActive() ? "1" : "0"));
  }
  Write("exit " + std::to_string(row) + " " + name);
}

}  // namespace

int main(int argc, char** argv) {
  TakeLocaleFromEnvironment();
  GlobalObjects globals(Record);
  if (argc > 1 && std::string(argv[1]) == "--start-logger") {
    DebugLogSettings settings;
    if (!GetDebugLogger().Configure(settings, DebugLogOutputs{}) || !GetDebugLogger().Start()) return 2;
    while (!GetDebugLogger().IsActive()) usleep(1000);
  }
  Write("main returns");
  return 0;
}
