// A hand-made machine for the tests of the system-information calls: a
// temporary folder laid out as /proc is, put in place of /proc
// (SetProcRootForTesting, platform/win32/proc_files.h) for the fixture's
// lifetime and removed afterwards.
//
//   morvale::testing::ScopedProcFolder proc;
//   proc.Write("meminfo", "MemTotal: 1024 kB\nMemAvailable: 256 kB\n...");
//   proc.Write("17/status", "Name:\tagent\nPPid:\t1\nThreads:\t3\n");
//
// Write makes the folders on the way. The machine's real processes are
// not in it: a test lists only what it wrote.
//
// Create and destroy it on the test's main thread while no other thread
// reads system information.
#pragma once

#include <string>
#include <string_view>

namespace morvale::testing {

class ScopedProcFolder {
 public:
  ScopedProcFolder();
  ~ScopedProcFolder();
  ScopedProcFolder(const ScopedProcFolder&) = delete;
  ScopedProcFolder& operator=(const ScopedProcFolder&) = delete;

  const std::string& path() const { return path_; }
  void Write(std::string_view relative, std::string_view text) const;

 private:
  std::string path_;
};

}  // namespace morvale::testing
