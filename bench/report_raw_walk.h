// The raw side of report_bench: the facts of the environment report
// gathered the fastest plain way (files of /proc, libc, SQLDrivers) and
// formatted as lines. A translation unit of its own: unixODBC's headers
// clash with the platform stand-in's types. One thread.
#pragma once

#include <string>
#include <vector>

namespace bench {

class RawEnvironmentWalk {
 public:
  RawEnvironmentWalk();  // an ODBC environment kept for the walks
  ~RawEnvironmentWalk();
  RawEnvironmentWalk(const RawEnvironmentWalk&) = delete;
  RawEnvironmentWalk& operator=(const RawEnvironmentWalk&) = delete;

  // Appends the walk's lines to *lines.
  void Run(std::vector<std::string>* lines);

 private:
  void* environment_ = nullptr;
};

}  // namespace bench
