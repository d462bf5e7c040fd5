/*
 * Builds the part of HKEY_LOCAL_MACHINE that describes the machine as an in-memory Key tree, from
 * the text of <proc>/cpuinfo and the performance counter names, and tells whether a path falls
 * inside it. SystemKeys makes a fresh tree on every call. AddProcessorKeys splits cpuinfo into
 * entries separated by blank lines and adds one numbered key for each entry that has a processor
 * field. IsSystemKey matches a path against the two fixed prefixes, comparing each name after
 * FoldName so that case does not matter.
 */
#include "platform/registry/system_keys.h"

#include <cmath>
#include <charconv>
#include <cstring>
#include <string>

#include "platform/registry/perf_data.h"
#include "platform/registry/registry.h"
#include "platform/win32/proc_files.h"
#include "platform/win32/text.h"

namespace morvale::registry {
namespace {

constexpr std::wstring_view kProcessorPath[] = {L"HARDWARE", L"DESCRIPTION", L"System",
                                                L"CentralProcessor"};
constexpr std::wstring_view kPerflibPath[] = {L"SOFTWARE", L"Microsoft", L"Windows NT",
                                              L"CurrentVersion", L"Perflib"};

// True when the first N names of `path` equal `prefix` after FoldName. A path exactly as long as
// the prefix counts, so the CentralProcessor or Perflib key itself matches as well as everything
// below it.
template <std::size_t N>
bool Below(const std::vector<std::wstring>& path, const std::wstring_view (&prefix)[N]) {
  if (path.size() < N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (FoldName(path[i]) != FoldName(prefix[i])) return false;
  }
  return true;
}

// Adds each name of `names` in turn under `root` and returns the deepest key, so later calls reuse
// the keys already on the way.
template <std::size_t N>
Key& AddPath(Key& root, const std::wstring_view (&names)[N]) {
  Key* at = &root;
  for (std::wstring_view name : names) at = &at->AddSubKey(name);
  return *at;
}

void SetText(Key& key, const wchar_t* name, const std::string& text) {
  Value value;
  value.name = name;
  value.type = REG_SZ;
  value.text = win32_internal::AnsiToWide(text);
  // The stored text keeps its terminator, so a query returns e.g. "GenuineIntel" plus L'\0', which
  // is what the tests compare against.
  value.text += L'\0';
  key.SetValue(std::move(value));
}

void SetDword(Key& key, const wchar_t* name, DWORD number) {
  Value value;
  value.name = name;
  value.type = REG_DWORD;
  value.bytes.resize(sizeof number);
  // The DWORD is copied byte for byte in the process's own byte order.
  std::memcpy(value.bytes.data(), &number, sizeof number);
  key.SetValue(std::move(value));
}

// "Family 25 Model 1 Stepping 1" after the architecture of the vendor.
bool Identifier(std::string_view entry, std::string* identifier) {
  unsigned long long family = 0, model = 0, stepping = 0;
  if (!win32_internal::ProcField(entry, "cpu family", &family) ||
      !win32_internal::ProcField(entry, "model", &model) ||
      !win32_internal::ProcField(entry, "stepping", &stepping)) {
    return false;
  }
  std::string vendor;
  win32_internal::ProcText(entry, "vendor_id", &vendor);
  // vendor_id is optional: when it is missing, `vendor` stays empty and the architecture falls to
  // x86_64.
  const char* architecture = vendor == "GenuineIntel"   ? "Intel64"
                             : vendor == "AuthenticAMD" ? "AMD64"
                                                        : "x86_64";
  *identifier = std::string(architecture) + " Family " + std::to_string(family) + " Model " +
                std::to_string(model) + " Stepping " + std::to_string(stepping);
  return true;
}

}  // namespace

bool IsSystemKey(Root root, const std::vector<std::wstring>& path) {
  return root == Root::kLocalMachine && (Below(path, kProcessorPath) || Below(path, kPerflibPath));
}

void AddProcessorKeys(std::string_view cpuinfo, Key* into) {
  Key* processors = nullptr;
  std::size_t at = 0;
  while (at < cpuinfo.size()) {
    // Entries are separated by blank lines.
    std::size_t end = cpuinfo.find("\n\n", at);
    if (end == std::string_view::npos) end = cpuinfo.size();
    const std::string_view entry = cpuinfo.substr(at, end - at);
    // Skips the two newline characters. When no separator was found, `end` is the size, so `at`
    // passes it and the loop ends.
    at = end + 2;
    unsigned long long number = 0;
    // Entries with no processor number, such as a lone "Hardware" line, add nothing.
    if (!win32_internal::ProcField(entry, "processor", &number)) continue;
    // Created only on the first numbered entry, so a cpuinfo with none leaves no CentralProcessor
    // key.
    if (processors == nullptr) processors = &AddPath(*into, kProcessorPath);
    Key& key = processors->AddSubKey(std::to_wstring(number));
    std::string text;
    if (Identifier(entry, &text)) SetText(key, L"Identifier", text);
    if (win32_internal::ProcText(entry, "vendor_id", &text)) SetText(key, L"VendorIdentifier", text);
    if (win32_internal::ProcText(entry, "model name", &text)) SetText(key, L"ProcessorNameString", text);
    if (win32_internal::ProcText(entry, "cpu MHz", &text)) {
      // cpuinfo's decimal point, whatever the locale's mark is.
      double mhz = 0;
      // The bounds keep the rounded value within a DWORD. For example, 2094.501 rounds to 2095 and
      // 2094.499 to 2094, while a negative or unparsable figure stores no ~MHz.
      if (std::from_chars(text.data(), text.data() + text.size(), mhz).ec == std::errc() && mhz >= 0 &&
          mhz < 4294967295.0) {
        SetDword(key, L"~MHz", static_cast<DWORD>(std::lround(mhz)));
      }
    }
  }
}

std::shared_ptr<const Key> SystemKeys() {
  auto tree = std::make_shared<Key>();
  std::string cpuinfo;
  if (win32_internal::ReadProcFile("cpuinfo", &cpuinfo)) AddProcessorKeys(cpuinfo, tree.get());
  // Perflib\009 is added whether or not cpuinfo could be read.
  Key& names = AddPath(*tree, kPerflibPath).AddSubKey(L"009");
  Value counters;
  counters.name = L"Counters";
  counters.type = REG_MULTI_SZ;
  counters.text = PerformanceCounterNames();
  names.SetValue(std::move(counters));
  return tree;
}

}  // namespace morvale::registry
