// The peer of the ADO benchmarks: the same work done with raw ODBC calls on
// one already open connection. Standard types only, so that the benchmark's
// ADO side (which includes platform/win32/types.h) may include it; one
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace bench {

// The diagnostic records of an ODBC handle of `type` (SQL_HANDLE_*), one
// "STATE: message" line each.
std::string OdbcDiagnostics(short type, void* handle);

class RawOdbc {
 public:
  // Connects; null with the reason in *error.
  static std::unique_ptr<RawOdbc> Connect(const std::string& odbc, std::string* error);
  ~RawOdbc();

  // Runs a statement without reading results; false on failure.
  bool Run(const std::string& sql);
  // The connection's handle (an SQLHDBC), for a peer that keeps statements
  // of its own on it; valid while this object lives.
  void* ConnectionHandle() const;
  // Executes `sql` and reads every cell into local buffers: cell by cell
  // (SQLFetch, SQLGetData), or in blocks of bound column arrays (SQLBindCol
  // with a row array of about 512 KiB, values wider than their buffer read
  // again with SQLGetData), as the ADO objects read a result. Returns the
  // rows read and adds the bytes of the values (fixed widths, text in
  // UTF-8, binaries) to *dataBytes.
  std::size_t ReadAll(const std::string& sql, std::size_t* dataBytes);
  std::size_t ReadAllInBlocks(const std::string& sql, std::size_t* dataBytes);
  // One statement cycle: bind one integer, execute, fetch the row and its
  // two columns. On a statement handle allocated for the cycle and freed
  // after it, or on one handle kept open across cycles (closed and its
  // parameters reset after each). False on failure.
  bool SelectById(const std::string& sql, int id);
  // The same cycle on one statement handle kept for the connection's life,
  // its parameter (an integer) and its two columns (an integer, text) bound
  // once: execute, fetch, close the cursor. `sql` is the same text on every
  // call. False on failure or when the row's first column is not `id`.
  bool SelectByIdOnKeptStatement(const std::string& sql, int id);
  // Stores a new configuration-channel item of a user (`user` > 0) of
  // `server` as the channel does, in one transaction on statement handles
  // kept from the first call, each statement on its own: sent whole with
  // SQLExecDirect (as the record layer's peer does), or prepared once when
  // `prepared`. Looks the name up, inserts the data row
  // and the owner row (their identities read back), looks for the server's
  // and the global item of the name, sets the collection, commits. False
  // on failure (rolled back) or when the name was there.
  bool InsertChannelItem(int server, int user, const std::string& name, const std::string& xml, bool prepared);

 private:
  RawOdbc() = default;
  struct Handles;
  std::unique_ptr<Handles> h_;
};

}  // namespace bench
