// The floor of the morvale command's work on a server of many users: the
// same work done the fastest honest way without the command, for
// morvale_bench to put beside it.
//
//   - WriteFile: one file of the dump's bytes, written in large blocks, as
//     the dump of -d writes them.
//   - RawAddressBook: the address-book look-ups of one user's mailbox check
//     (-u) on the profile's SQLite file, each an indexed SELECT on a
//     statement prepared once and kept: the user of a name among the name
//     keys and that user's row (what IAddrBook::ResolveName reads), the
//     user of an e-mail address (IAddrBook::OpenEntry), the user's row again
//     (IMailUser::GetProps); the four in one read transaction, so that
//     they take the file's lock once, or, as the stand-in must (each of its
//     calls sees what another process committed before it), one read
//     transaction for each of the three calls.
//   - RawServerDNUpdate: the UPDATE that -u sends for a moved mailbox, on an
//     ODBC statement handle prepared once, its two parameters bound once.
// Reading the users' rows is RawOdbc::ReadAllInBlocks (bench/raw_odbc.h).
//
// Standard types only, so that a benchmark of the system's own objects may
// include it. Each object belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace bench {

// Writes `bytes` to a new file `path` (replaced when there is one) in
// blocks of 64 KiB and closes it; false when a step fails.
bool WriteFile(const std::string& path, const std::string& bytes);

class RawAddressBook {
 public:
  // Opens the profile file with the stand-in's settings (a memory map of
  // 256 MiB, a page cache of 32 MiB) and prepares the four statements;
  // null with the reason in *error.
  static std::unique_ptr<RawAddressBook> Open(const std::string& path, std::string* error);
  ~RawAddressBook();
  RawAddressBook(const RawAddressBook&) = delete;
  RawAddressBook& operator=(const RawAddressBook&) = delete;

  // How the look-ups of one mailbox read the file: all in one read
  // transaction, or one read transaction for each of the stand-in's three
  // calls (the name and its user's row; the e-mail address; the row again).
  enum class Reads { kOnePerUser, kOnePerCall };

  // The look-ups of one mailbox by its name, `key` folded to lower case
  // as the stand-in folds it: the one user it names, that user's row, the
  // user of the row's e-mail address and the row once more, each column of
  // each row read. False when the name does not name one user, or a step
  // fails.
  bool LookUp(const std::string& key, Reads reads);

 private:
  RawAddressBook() = default;
  struct Handles;
  std::unique_ptr<Handles> h_;
};

class RawServerDNUpdate {
 public:
  // Prepares "update UserConfig set ServerDN = ? where Id = ?" on a new
  // statement handle of `connection` (an SQLHDBC that outlives the object);
  // null with the reason in *error.
  static std::unique_ptr<RawServerDNUpdate> Prepare(void* connection, std::string* error);
  ~RawServerDNUpdate();
  RawServerDNUpdate(const RawServerDNUpdate&) = delete;
  RawServerDNUpdate& operator=(const RawServerDNUpdate&) = delete;

  // Sets user `id`'s ServerDN (at most 511 bytes) in its own transaction;
  // false when the statement fails or changes no row.
  bool Run(std::int32_t id, const std::string& serverDN);

 private:
  RawServerDNUpdate() = default;
  struct Handles;
  std::unique_ptr<Handles> h_;
};

}  // namespace bench
