// The raw ODBC peer of user_setters_bench.cpp: the writes the per-user
// setters send, done with raw ODBC calls on one already open connection,
// each on a statement handle kept for the connection's life. Standard
// types only, so that the benchmark's side of the configuration database
// may include it; one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace bench {

class RawOdbc;

class UserSettersRawOdbc {
 public:
  // Over `connection`, which must outlive this object.
  explicit UserSettersRawOdbc(RawOdbc& connection);
  ~UserSettersRawOdbc();
  UserSettersRawOdbc(const UserSettersRawOdbc&) = delete;
  UserSettersRawOdbc& operator=(const UserSettersRawOdbc&) = delete;

  // `sql` sent whole with SQLExecDirect on the kept handle; true when it
  // changed one row or more.
  bool ExecDirect(const std::string& sql);
  // "UPDATE UserConfig SET AckData = ? WHERE Id = ?" prepared once, its two
  // parameters bound once: the bytes and the user id copied into the bound
  // buffers, SQLExecute; true when it changed one row or more.
  bool SetAckData(int userId, const std::uint8_t* bytes, std::uint32_t length);

 private:
  struct Handles;
  std::unique_ptr<Handles> h_;
};

}  // namespace bench
