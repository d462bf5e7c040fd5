// The keys of HKEY_LOCAL_MACHINE that describe this machine rather than
// hold settings: built read-only from <proc> (platform/win32/proc_files.h)
// each time they are read, never stored in the registry's files. Internal
// to the registry calls (registry.h says what callers see).
//
//   HARDWARE\DESCRIPTION\System\CentralProcessor\<n>   one key per processor
//       of <proc>/cpuinfo (its "processor" number), with the values that
//       cpuinfo gives: "Identifier" ("AMD64 Family 25 Model 1 Stepping 1",
//       Intel64 for GenuineIntel, x86_64 for other vendors),
//       "VendorIdentifier" (vendor_id), "ProcessorNameString" (model name)
//       and the REG_DWORD "~MHz" (cpu MHz, rounded). No cpuinfo, or one
//       without processor entries: no CentralProcessor key.
//   SOFTWARE\Microsoft\Windows NT\CurrentVersion\Perflib\009   the REG_MULTI_SZ
//       "Counters" of the performance data (perf_data.h).
//
// Thread safety: pure functions of <proc>; any thread.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/registry/reg_file.h"

namespace morvale::registry {

// True when `path` (names below `root`) is one of those keys or lies below
// one: its content comes from SystemKeys and it cannot be written.
bool IsSystemKey(Root root, const std::vector<std::wstring>& path);

// A tree of HKEY_LOCAL_MACHINE holding those keys (and the keys on the way
// to them), as the machine is now.
std::shared_ptr<const Key> SystemKeys();

// The CentralProcessor keys of a cpuinfo text, by processor number, below
// `into`.
void AddProcessorKeys(std::string_view cpuinfo, Key* into);

}  // namespace morvale::registry
