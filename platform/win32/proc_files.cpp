/*
 * Reads /proc-style files below a root folder that is held in a heap string guarded by rootLock,
 * which tests can redirect. ProcPath builds each path from a copy of the root taken under the
 * lock, and ReadProcFile reads a whole file at once. ProcField and ProcText find a "Key:" line
 * with FieldText and trim its value with Trimmed, then either parse it as a number or return it as
 * text.
 */
#include "platform/win32/proc_files.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

std::mutex rootLock;
std::string& Root() {
  // Allocated once and never deleted, so the string stays valid during static destruction.
  static auto* root = new std::string("/proc");  // read by exit-time destructors
  return *root;
}

// The line of `text` that starts with "<key>:", from after the colon.
bool FieldText(std::string_view text, std::string_view key, std::string_view* rest) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    // Requiring a longer line leaves room for the colon; key "MemTotal" matches "MemTotal:  100
    // kB" and "MemTotal\t:", but not "MemTotalX:".
    if (line.size() > key.size() && line.substr(0, key.size()) == key) {
      // "Key:" or, as /proc/cpuinfo writes it, "Key<tabs>:".
      std::size_t colon = key.size();
      while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t')) ++colon;
      if (colon < line.size() && line[colon] == ':') {
        *rest = line.substr(colon + 1);
        return true;
      }
    }
    at = end + 1;
  }
  return false;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

namespace win32_internal {

std::string ProcPath(std::string_view relative) {
  std::lock_guard hold(rootLock);
  std::string path = Root();
  path += '/';
  path += relative;
  return path;
}

bool ReadProcFile(std::string_view relative, std::string* text) {
  text->clear();
  // Files of /proc have no size: read until the end.
  std::ifstream in(ProcPath(relative), std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  // Only a read error (badbit) fails; reaching the end of the file is the normal finish.
  if (in.bad()) return false;
  *text = std::move(all).str();
  return true;
}

bool ProcField(std::string_view text, std::string_view key, unsigned long long* value) {
  std::string_view rest;
  if (!FieldText(text, key, &rest)) return false;
  const std::string number(Trimmed(rest));
  // strtoull would accept a sign, wrapping "-1" to a huge value, so a leading digit is required.
  if (number.empty() || number[0] < '0' || number[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  // Parsing stops at the first non-digit, so "2048 kB" gives 2048; a value too large sets ERANGE
  // and fails.
  const unsigned long long parsed = std::strtoull(number.c_str(), &end, 10);
  if (errno != 0) return false;
  *value = parsed;
  return true;
}

bool ProcText(std::string_view text, std::string_view key, std::string* value) {
  std::string_view rest;
  if (!FieldText(text, key, &rest)) return false;
  *value = std::string(Trimmed(rest));
  return true;
}

}  // namespace win32_internal

void SetProcRootForTesting(const char* folder) {
  std::lock_guard hold(rootLock);
  // A null or empty folder restores "/proc", so a test can undo its redirection.
  Root() = folder != nullptr && folder[0] != '\0' ? folder : "/proc";
}
