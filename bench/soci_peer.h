// The SOCI side of bench/soci_bench.cpp: the same work as the database
// layers, written with SOCI's ODBC backend on the same driver and server.
// Standard types only, so that the benchmark's side that includes
// platform/win32/types.h may include it (SOCI's ODBC header brings
// unixODBC's, whose DWORD and BOOL clash with ours); one thread.
//
// Every operation takes a session from SOCI's connection pool for its own
// length, as our layers borrow one from ours. Each statement is run in one
// of two forms:
//   - once: a statement prepared, run and freed for the one call (SOCI's
//     "sql << text, use(...), into(...)", or a statement of its own where
//     the count of rows it touched is wanted), the text given on every call
//     as our layers give it;
//   - kept: a soci::statement prepared once for each session of the pool
//     and kept with it, its parameters and columns bound once; a call sets
//     the parameter variables and executes it.
// Failures are SOCI's exceptions, caught at each operation's edge: the
// operation returns its failure value and the exception's text is kept in
// LastError().
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class SociPeer {
 public:
  // Opens a pool of `sessions` sessions on the ODBC connection string;
  // null with the reason in *error.
  static std::unique_ptr<SociPeer> Connect(const std::string& odbc, std::size_t sessions, std::string* error);
  ~SociPeer();

  // "SELECT Id, Name FROM <table> WHERE Id = ?" (`sql`, the same text on
  // every call): true when the row came back with Id `id` and a name.
  bool SelectById(const std::string& sql, int id, bool kept);

  // One row of "RecordTest" (Id, Name, Count), with the statements the
  // record layer sends to PostgreSQL: "INSERT INTO RecordTest (Name, Count)
  // VALUES (?, ?) RETURNING Id" (the new Id, -1 on failure), "SELECT Name,
  // Count FROM RecordTest WHERE Id = ?" (Count, -1 when not found),
  // "UPDATE RecordTest SET Count = ? WHERE Id = ?" and "DELETE FROM
  // RecordTest WHERE Id = ?" (true when one row changed).
  long long Insert(const std::string& name, int count, bool kept);
  int Select(int id, bool kept);
  bool Update(int id, int count, bool kept);
  bool Delete(int id, bool kept);

  // Runs `sql` with two integer parameters, both `server` (the user
  // SELECT), fetching its rows in blocks of `block` into one vector per
  // column (SOCI's bulk "into(std::vector<T>, std::vector<indicator>)"),
  // the vectors' type chosen from the column's SOCI data type (text and
  // binary columns as std::string, integers as int or long long, times as
  // std::tm, numbers as double). The rows read; -1 on failure. *cells
  // receives the count of non-NULL cells.
  long ReadInBlocks(const std::string& sql, int server, std::size_t block, std::size_t* cells);

  // The process ids of the server's sessions of this database (the backends
  // of every connection open to it, ours too); false on failure.
  bool BackendPids(std::vector<int>* pids);

  const std::string& LastError() const { return error_; }

 private:
  SociPeer() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

}  // namespace bench
