// SQLite's and unixODBC's headers only: see morvale_floor.h.
#include "bench/morvale_floor.h"

#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "bench/raw_odbc.h"

namespace bench {

bool WriteFile(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  constexpr std::size_t kBlock = 64 * 1024;
  bool ok = true;
  for (std::size_t at = 0; ok && at < bytes.size();) {
    const ssize_t written = write(fd, bytes.data() + at, std::min(kBlock, bytes.size() - at));
    ok = written > 0;
    if (ok) at += static_cast<std::size_t>(written);
  }
  return close(fd) == 0 && ok;
}

namespace {

// The statements of the stand-in's look-ups, in the order LookUp runs them.
constexpr const char* kLookUps[] = {
    // One read transaction for a user's look-ups: one lock of the file.
    "BEGIN",
    // A name among the name keys, in the whole address book: two users
    // at most, to tell an ambiguous name.
    "SELECT user FROM name_keys WHERE key = ? AND ? IS NULL ORDER BY user LIMIT ?",
    // The mail user's row.
    "SELECT display_name, alias, email_address, address_type, smtp_address, home_mdb, proxy_addresses FROM users "
    "WHERE id = ?",
    // The user of an e-mail address.
    "SELECT id FROM users WHERE email_key = ? AND ? IS NULL LIMIT ?",
    "COMMIT",
};

// Reads every column of the statement's current row: texts as text, the
// rest as it is stored.
void ReadRow(sqlite3_stmt* statement) {
  for (int column = 0, count = sqlite3_column_count(statement); column < count; ++column) {
    if (sqlite3_column_type(statement, column) == SQLITE_BLOB) {
      sqlite3_column_blob(statement, column);
    } else {
      sqlite3_column_text(statement, column);
    }
    sqlite3_column_bytes(statement, column);
  }
}

}  // namespace

struct RawAddressBook::Handles {
  sqlite3* db = nullptr;
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* byName = nullptr;
  sqlite3_stmt* row = nullptr;
  sqlite3_stmt* byEmail = nullptr;
  sqlite3_stmt* commit = nullptr;
  // The e-mail address of the last row, folded.
  std::string emailKey;
};

std::unique_ptr<RawAddressBook> RawAddressBook::Open(const std::string& path, std::string* error) {
  std::unique_ptr<RawAddressBook> book(new RawAddressBook());
  book->h_ = std::make_unique<Handles>();
  Handles& h = *book->h_;
  if (sqlite3_open_v2(path.c_str(), &h.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    *error = path + ": " + sqlite3_errmsg(h.db);
    return nullptr;
  }
  sqlite3_exec(h.db, "PRAGMA mmap_size = 268435456; PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
  sqlite3_stmt** statements[] = {&h.begin, &h.byName, &h.row, &h.byEmail, &h.commit};
  for (int i = 0; i < 5; ++i) {
    if (sqlite3_prepare_v3(h.db, kLookUps[i], -1, SQLITE_PREPARE_PERSISTENT, statements[i], nullptr) != SQLITE_OK) {
      *error = std::string(kLookUps[i]) + ": " + sqlite3_errmsg(h.db);
      return nullptr;
    }
  }
  return book;
}

RawAddressBook::~RawAddressBook() {
  if (!h_) return;
  for (sqlite3_stmt* statement : {h_->begin, h_->byName, h_->row, h_->byEmail, h_->commit}) {
    sqlite3_finalize(statement);
  }
  sqlite3_close(h_->db);
}

bool RawAddressBook::LookUp(const std::string& key, Reads reads) {
  Handles& h = *h_;
  // The one user of a key, and the key's statement reset for the next.
  const auto userOf = [](sqlite3_stmt* find, const std::string& text, int limit, sqlite3_int64* user) {
    sqlite3_bind_text(find, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_bind_null(find, 2);
    sqlite3_bind_int(find, 3, limit);
    int users = 0;
    while (sqlite3_step(find) == SQLITE_ROW) {
      *user = sqlite3_column_int64(find, 0);
      ++users;
    }
    return sqlite3_reset(find) == SQLITE_OK && users == 1;
  };
  // The user's row, every column read; the e-mail address kept, folded.
  const auto readRow = [&h](sqlite3_int64 user, bool keepEmail) {
    sqlite3_bind_int64(h.row, 1, user);
    bool found = sqlite3_step(h.row) == SQLITE_ROW;
    if (found) {
      ReadRow(h.row);
      if (keepEmail) {
        const auto* email = reinterpret_cast<const char*>(sqlite3_column_text(h.row, 2));
        h.emailKey.assign(email != nullptr ? email : "");
        std::transform(h.emailKey.begin(), h.emailKey.end(), h.emailKey.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
      }
    }
    return sqlite3_reset(h.row) == SQLITE_OK && found;
  };
  // Runs a statement without rows.
  const auto run = [](sqlite3_stmt* statement) {
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    return sqlite3_reset(statement) == SQLITE_OK && done;
  };
  sqlite3_int64 user = 0;
  sqlite3_int64 again = 0;
  if (reads == Reads::kOnePerCall) {
    // The name's look-up in a transaction of its own; the two after it
    // each in SQLite's autocommit mode, a read transaction of its own.
    const bool named = run(h.begin) && userOf(h.byName, key, 2, &user) && readRow(user, true);
    return run(h.commit) && named && userOf(h.byEmail, h.emailKey, 1, &again) && readRow(again, false);
  }
  const bool found = run(h.begin) && userOf(h.byName, key, 2, &user) && readRow(user, true) &&
                     userOf(h.byEmail, h.emailKey, 1, &again) && readRow(again, false);
  return run(h.commit) && found;
}

struct RawServerDNUpdate::Handles {
  SQLHSTMT statement = SQL_NULL_HSTMT;
  SQLCHAR serverDN[512] = {};
  SQLLEN serverDNLength = 0;
  SQLINTEGER id = 0;
  SQLLEN idIndicator = 0;
};

std::unique_ptr<RawServerDNUpdate> RawServerDNUpdate::Prepare(void* connection, std::string* error) {
  std::unique_ptr<RawServerDNUpdate> update(new RawServerDNUpdate());
  update->h_ = std::make_unique<Handles>();
  Handles& h = *update->h_;
  static char sql[] = "update UserConfig set ServerDN = ? where Id = ?";
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(connection), &h.statement)) ||
      !SQL_SUCCEEDED(SQLPrepare(h.statement, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS)) ||
      !SQL_SUCCEEDED(SQLBindParameter(h.statement, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, sizeof h.serverDN, 0,
                                      h.serverDN, sizeof h.serverDN, &h.serverDNLength)) ||
      !SQL_SUCCEEDED(SQLBindParameter(h.statement, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &h.id, 0,
                                      &h.idIndicator))) {
    *error = OdbcDiagnostics(SQL_HANDLE_STMT, h.statement);
    return nullptr;
  }
  return update;
}

RawServerDNUpdate::~RawServerDNUpdate() {
  if (h_ && h_->statement != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h_->statement);
}

bool RawServerDNUpdate::Run(std::int32_t id, const std::string& serverDN) {
  Handles& h = *h_;
  if (serverDN.size() >= sizeof h.serverDN) return false;
  std::memcpy(h.serverDN, serverDN.data(), serverDN.size());
  h.serverDNLength = static_cast<SQLLEN>(serverDN.size());
  h.id = id;
  SQLLEN rows = 0;
  return SQL_SUCCEEDED(SQLExecute(h.statement)) && SQL_SUCCEEDED(SQLRowCount(h.statement, &rows)) && rows == 1;
}

}  // namespace bench
