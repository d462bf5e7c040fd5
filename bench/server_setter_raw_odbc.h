// The raw peer of the server setter benchmark (bench/server_setter_bench.cpp):
// the same UPDATE of one integer column of a ServerConfig row, prepared once
// on one open connection and kept, its two parameters bound once; each call
// sets their values and executes. Standard types only, so that the
// benchmark's ADO side may include it; one thread.
#pragma once

#include <memory>
#include <string>

#include "bench/raw_odbc.h"

namespace bench {

class ServerSetterRawOdbc {
 public:
  // Connects and prepares `sql` (two integer parameters: the value, the
  // row's Id); null with the reason in *error.
  static std::unique_ptr<ServerSetterRawOdbc> Connect(const std::string& odbc, const std::string& sql,
                                                      std::string* error);
  ~ServerSetterRawOdbc();
  ServerSetterRawOdbc(const ServerSetterRawOdbc&) = delete;
  ServerSetterRawOdbc& operator=(const ServerSetterRawOdbc&) = delete;

  // Executes the kept statement with (value, id); false on failure.
  bool Update(int value, int id);

 private:
  ServerSetterRawOdbc() = default;
  std::unique_ptr<RawOdbc> connection_;
  struct Statement;
  std::unique_ptr<Statement> s_;
};

}  // namespace bench
