// Feeds arbitrary bytes to the directives rewrite, in the mode the first
// byte chooses. A rewrite that succeeds must give a document that a second
// rewrite in the same mode leaves unchanged.
#include <cstddef>
#include <cstdlib>
#include <string>

#include "device/directives/desktop_directives_xml.h"
#include "platform/com/apartment.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  static const bool ready = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  if (!ready || size == 0) return 0;
  const bool keysNotPermitted = (data[0] & 1) != 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string once;
  if (!DesktopDirectivesXml::ProcessDirectives(keysNotPermitted, input, once)) {
    if (!once.empty()) std::abort();
    return 0;
  }
  std::string twice;
  if (!DesktopDirectivesXml::ProcessDirectives(keysNotPermitted, once, twice) || twice != once) std::abort();
  return 0;
}
