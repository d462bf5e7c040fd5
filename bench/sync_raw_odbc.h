// The raw peer of the synchronisation benchmark (bench/sync_bench.cpp): the
// same MbMailSync work done with raw ODBC calls on one open connection
// (bench/raw_odbc.h), on statement handles prepared once and kept, their
// parameters and columns bound on each call. Standard types only, so that
// the benchmark's ADO side may include it; one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bench/raw_odbc.h"

namespace bench {

class SyncRawOdbc {
 public:
  // Connects and prepares the statements; null with the reason in *error.
  static std::unique_ptr<SyncRawOdbc> Connect(const std::string& odbc, std::string* error);
  ~SyncRawOdbc();
  SyncRawOdbc(const SyncRawOdbc&) = delete;
  SyncRawOdbc& operator=(const SyncRawOdbc&) = delete;

  // Runs statements without reading results; false on failure.
  bool Run(const std::string& sql) { return connection_->Run(sql); }
  // A new mail sync row as the store creates one (its columns and dates,
  // times in seconds since 1970), by INSERT ... RETURNING Id; *id the new
  // row's. `uid` is ASCII.
  bool Insert(int user, const std::string& uid, int folderId, std::int64_t modifyDate, int vexRefId, std::int64_t now,
              int searchId, int* id);
  // The row of (user, MessageUID) with the seven columns the store reads;
  // *id its Id. False on failure or without a row.
  bool SelectByUid(int user, const std::string& uid, int* id);
  // Deletes, in one statement, the user's undelivered rows whose VexRefId
  // is not in `inUse` (a PostgreSQL array literal, "{1,2}"); *deleted the
  // rows it deleted.
  bool DeleteUnused(int user, const std::string& inUse, long* deleted);

 private:
  SyncRawOdbc() = default;
  std::unique_ptr<RawOdbc> connection_;
  struct Statements;
  std::unique_ptr<Statements> s_;
};

}  // namespace bench
