// Where the system-information calls of platform/win32 and the registry's
// synthesised keys read the facts of the machine and its processes: the
// files of /proc, or of a folder laid out the same way that a test puts in
// its place (SetProcRootForTesting), so that every branch of a reader can
// be shown with a hand-made machine.
//
// Thread safety: any thread may read; a test replaces the folder only while
// no other thread reads.
#pragma once

#include <string>
#include <string_view>

namespace win32_internal {

// The path of `relative` ("meminfo", "1234/status") below the folder.
std::string ProcPath(std::string_view relative);
// The whole text of a file below the folder; false (and *text empty) when it
// cannot be read.
bool ReadProcFile(std::string_view relative, std::string* text);
// The number after "<key>:" on the line that starts with it in a text of
// "Key: value" lines (/proc/meminfo, /proc/<pid>/status); false when no line
// starts with it or its value is no number. A "kB" after it is not read.
bool ProcField(std::string_view text, std::string_view key, unsigned long long* value);
// The text after "<key>:" on that line, without the blanks and tabs around it.
bool ProcText(std::string_view text, std::string_view key, std::string* value);

}  // namespace win32_internal

// Reads the facts from `folder` instead of /proc; null or empty: /proc again.
void SetProcRootForTesting(const char* folder);
