/*
 * Turns a profile's SQLite file into the messaging layer's storage, and SQLite results into
 * messaging results. Database opens the connection and keeps prepared statements in a map keyed by
 * the address of their SQL text. It lends each statement to one Statement at a time through an
 * in-use flag, and the Statement resets or finalises it when it goes. Operation counts nest, and
 * inside one the first Prepare steps a reader statement whose row holds a read transaction until
 * the outermost Operation ends. Transaction ends that read, takes the write lock with BEGIN
 * IMMEDIATE, and rolls back when it goes unless committed. Every failure passes through
 * ResultOfSqlite and is recorded in a Failure.
 */
#include "platform/mapi/internal/database.h"

#include <sqlite3.h>

#include <cstring>

#include "platform/mapi/mapi_codes.h"

namespace mapi_internal {
namespace {

// How long a call waits for another process's write lock.
constexpr int kBusyTimeoutMilliseconds = 30000;

// Drops every table first, so running this on any file leaves only the empty profile schema.
// Because objects is AUTOINCREMENT, SQLite keeps its highest number in sqlite_sequence, which
// CreateProfileSchema saves and puts back around this text.
constexpr char kSchema[] = R"sql(
DROP TABLE IF EXISTS containers;
DROP TABLE IF EXISTS users;
DROP TABLE IF EXISTS members;
DROP TABLE IF EXISTS name_keys;
DROP TABLE IF EXISTS stores;
DROP TABLE IF EXISTS objects;
DROP TABLE IF EXISTS props;
CREATE TABLE containers (
  id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, parent INTEGER,
  display_name TEXT NOT NULL, is_global INTEGER NOT NULL);
CREATE TABLE users (
  id INTEGER PRIMARY KEY, display_name TEXT NOT NULL, alias TEXT,
  email_address TEXT NOT NULL, email_key TEXT NOT NULL UNIQUE, address_type TEXT NOT NULL,
  smtp_address TEXT, home_mdb TEXT, proxy_addresses BLOB);
CREATE TABLE members (
  container INTEGER NOT NULL, user INTEGER NOT NULL, PRIMARY KEY (container, user)) WITHOUT ROWID;
CREATE TABLE name_keys (
  key TEXT NOT NULL, user INTEGER NOT NULL, PRIMARY KEY (key, user)) WITHOUT ROWID;
CREATE TABLE stores (
  id INTEGER PRIMARY KEY, name TEXT NOT NULL, name_key TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL, role INTEGER NOT NULL, root INTEGER NOT NULL);
CREATE TABLE objects (
  id INTEGER PRIMARY KEY AUTOINCREMENT, store INTEGER NOT NULL, parent INTEGER, kind INTEGER NOT NULL,
  version INTEGER NOT NULL, created INTEGER NOT NULL, modified INTEGER NOT NULL);
CREATE INDEX objects_by_parent ON objects (parent);
CREATE TABLE props (
  object INTEGER NOT NULL, id INTEGER NOT NULL, type INTEGER NOT NULL, value BLOB NOT NULL,
  PRIMARY KEY (object, id)) WITHOUT ROWID;
)sql";

}  // namespace

HRESULT ResultOfSqlite(int rc) {
  // Open turns on extended result codes, so the low byte gives the primary code. For example,
  // SQLITE_IOERR_READ (266) & 0xFF is 10, SQLITE_IOERR, which maps to MAPI_E_DISK_ERROR.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      // A row and the end of rows are both successful steps.
      return S_OK;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return MAPI_E_BUSY;
    case SQLITE_NOMEM:
      return MAPI_E_NOT_ENOUGH_MEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return MAPI_E_CORRUPT_STORE;
    case SQLITE_FULL:
      return MAPI_E_NOT_ENOUGH_DISK;
    case SQLITE_IOERR:
      return MAPI_E_DISK_ERROR;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return MAPI_E_NO_ACCESS;
    case SQLITE_CANTOPEN:
      return MAPI_E_NOT_FOUND;
    default:
      return MAPI_E_CALL_FAILED;
  }
}

// A statement of its own is finalised. A kept one is reset and its bindings cleared so that its
// next borrower starts clean, and then its flag is cleared to free it for Keep.
Statement::~Statement() {
  if (statement_ == nullptr) return;
  if (inUse_ == nullptr) {
    sqlite3_finalize(statement_);
    return;
  }
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  *inUse_ = false;
}

void Statement::Bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(statement_, index, value);
  // Only the first failing bind is recorded. Step then reports it without running the statement,
  // so callers need not check each bind.
  if (bindResult_ == SQLITE_OK) bindResult_ = rc;
}

void Statement::BindText(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may point at a temporary that dies
  // before Step.
  const int rc = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
  if (bindResult_ == SQLITE_OK) bindResult_ = rc;
}

void Statement::BindBlob(int index, std::string_view bytes) {
  const int rc = sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  if (bindResult_ == SQLITE_OK) bindResult_ = rc;
}

void Statement::BindNull(int index) {
  const int rc = sqlite3_bind_null(statement_, index);
  if (bindResult_ == SQLITE_OK) bindResult_ = rc;
}

void Statement::BindOptionalText(int index, const std::string* text) {
  if (text != nullptr) {
    BindText(index, *text);
  } else {
    BindNull(index);
  }
}

HRESULT Statement::Step(bool* row, Failure* failure) {
  *row = false;
  // A bind failure is reported here, before anything runs.
  if (bindResult_ != SQLITE_OK) return db_->Fail(bindResult_, failure);
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) {
    *row = true;
    return S_OK;
  }
  if (rc == SQLITE_DONE) return S_OK;
  return db_->Fail(rc, failure);
}

HRESULT Statement::Run(Failure* failure) {
  bool row = false;
  return Step(&row, failure);
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(statement_, column); }

std::string Statement::Text(int column) const { return std::string(TextView(column)); }

std::string_view Statement::TextView(int column) const {
  const auto* text = sqlite3_column_text(statement_, column);
  // The size is read after the text, as SQLite requires, so that it is the length of the text just
  // returned. A NULL column gives an empty view.
  const int size = sqlite3_column_bytes(statement_, column);
  return text != nullptr
             ? std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
             : std::string_view();
}

std::string Statement::Blob(int column) const {
  const void* bytes = sqlite3_column_blob(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  return bytes != nullptr ? std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size))
                          : std::string();
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

HRESULT Database::Open(const std::string& path, bool create, std::unique_ptr<Database>* out,
                       Failure* failure) {
  sqlite3* db = nullptr;
  // NOMUTEX drops SQLite's own locking of the connection; the owner serialises its use instead.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    failure->hr = ResultOfSqlite(rc);
    // sqlite3_errmsg needs a handle; when opening failed before one was made, the generic text for
    // rc is used.
    failure->text = path + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    failure->lowLevel = static_cast<ULONG>(rc);
    // SQLite may return a handle even when opening fails, and it must be closed; closing null does
    // nothing.
    sqlite3_close(db);
    return failure->hr;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
  // Pages are read through a memory map and kept in a larger cache, so that
  // lookups in a large address book cost no system calls.
  sqlite3_exec(db, "PRAGMA mmap_size = 268435456; PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
  out->reset(new Database(db));
  return S_OK;
}

// Every statement is finalised before the close, because SQLite will not close a connection that
// still has statements.
Database::~Database() {
  sqlite3_finalize(reader_);
  for (auto& [sql, cached] : statements_) sqlite3_finalize(cached.statement);
  sqlite3_close(db_);
}

HRESULT Database::Fail(int rc, Failure* failure) {
  // Callers such as the rollback in ~Transaction pass no Failure and only get the result.
  if (failure != nullptr) {
    failure->hr = ResultOfSqlite(rc);
    failure->text = sqlite3_errmsg(db_);
    failure->lowLevel = static_cast<ULONG>(rc);
  }
  return ResultOfSqlite(rc);
}

std::int64_t Database::LastInsertId() { return sqlite3_last_insert_rowid(db_); }

// The stamp pairs the pager's data version with this connection's total change count, so either
// kind of commit changes it.
HRESULT Database::ChangeStamp(std::pair<std::int64_t, std::int64_t>* stamp, Failure* failure) {
  // The pager's data version is current while a read transaction holds the
  // file. When nothing holds it yet, the reader takes it: for the rest of
  // the operation within one, for this call alone outside operations.
  const bool taken = sqlite3_txn_state(db_, "main") == SQLITE_TXN_NONE;
  if (taken) {
    const HRESULT hr = EnsureRead(failure);
    if (FAILED(hr)) return hr;
  }
  unsigned int version = 0;
  const int rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version);
  // Outside an operation, the read taken for this call ends at once, so the file is not held after
  // it.
  if (taken && operations_ == 0) EndRead();
  if (rc != SQLITE_OK) return Fail(rc, failure);
  *stamp = {version, sqlite3_total_changes64(db_)};
  return S_OK;
}

HRESULT Database::Prepare(const char* sql, Statement* statement, Failure* failure) {
  // Outside operations no read transaction is begun, and each statement runs on its own.
  if (operations_ > 0 && !readOpen_) {
    const HRESULT hr = EnsureRead(failure);
    if (FAILED(hr)) return hr;
  }
  return Keep(sql, statement, failure);
}

HRESULT Database::Keep(const char* sql, Statement* statement, Failure* failure) {
  // There are three cases. A missing text is prepared persistent and lent. A free entry whose text
  // differs is replaced. An entry in use (a recursive walk) gives the caller a one-off statement
  // that ~Statement finalises.
  auto found = statements_.find(sql);
  // Statements are found by the address of their text; a text that is not
  // the kept one's (a caller's buffer the address now holds another text
  // in) gets its own statement in its place, never the other's.
  if (found != statements_.end() && !found->second.inUse &&
      std::strcmp(sqlite3_sql(found->second.statement), sql) != 0) {
    sqlite3_finalize(found->second.statement);
    statements_.erase(found);
    found = statements_.end();
  }
  const bool own = found != statements_.end() && found->second.inUse;
  if (found == statements_.end() || own) {
    sqlite3_stmt* prepared = nullptr;
    // The persistent hint is given only to statements kept for the connection's life.
    const int rc = sqlite3_prepare_v3(db_, sql, -1, own ? 0 : SQLITE_PREPARE_PERSISTENT, &prepared,
                                      nullptr);
    if (rc != SQLITE_OK) return Fail(rc, failure);
    if (own) {
      statement->statement_ = prepared;
      statement->inUse_ = nullptr;
    } else {
      found = statements_.emplace(sql, Kept{prepared, false}).first;
    }
  }
  if (!own) {
    found->second.inUse = true;
    statement->statement_ = found->second.statement;
    statement->inUse_ = &found->second.inUse;
  }
  statement->db_ = this;
  statement->bindResult_ = SQLITE_OK;
  return S_OK;
}

// Uses Keep, not Prepare, so that BEGIN, COMMIT and ROLLBACK never start the operation's reader.
HRESULT Database::RunKept(const char* sql, Failure* failure) {
  Statement statement;
  const HRESULT hr = Keep(sql, &statement, failure);
  return SUCCEEDED(hr) ? statement.Run(failure) : hr;
}

HRESULT Database::EnsureRead(Failure* failure) {
  // When autocommit is off, an explicit BEGIN is open and reads already run inside it, so no
  // reader is stepped.
  if (readOpen_ || !sqlite3_get_autocommit(db_)) return S_OK;  // begun, or a write transaction is open
  // The read transaction is the one SQLite keeps while a statement stands
  // on a row: the reader's one row holds the file's read lock and state
  // until EndRead resets it, and the operation's other statements read
  // within it. This costs one statement where BEGIN and COMMIT cost two.
  if (reader_ == nullptr) {
    const int rc = sqlite3_prepare_v3(db_, "PRAGMA data_version", -1, SQLITE_PREPARE_PERSISTENT, &reader_,
                                      nullptr);
    if (rc != SQLITE_OK) return Fail(rc, failure);
  }
  const int rc = sqlite3_step(reader_);
  readOpen_ = rc == SQLITE_ROW;
  if (readOpen_) return S_OK;
  sqlite3_reset(reader_);
  return Fail(rc == SQLITE_DONE ? SQLITE_INTERNAL : rc, failure);
}

void Database::EndRead() {
  if (!readOpen_) return;
  readOpen_ = false;
  // Resetting the reader's row releases the read transaction and the file's read lock.
  sqlite3_reset(reader_);
}

Database::Operation::~Operation() {
  // Only the outermost Operation ends the read; inner ones just decrement the count.
  if (--db_.operations_ == 0) db_.EndRead();
}

HRESULT Database::Exec(const char* sql, Failure* failure) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? S_OK : Fail(rc, failure);
}

HRESULT Database::CheckProfile(Failure* failure) {
  Statement application;
  Statement version;
  bool row = false;
  HRESULT hr = Prepare("PRAGMA application_id", &application, failure);
  if (SUCCEEDED(hr)) hr = application.Step(&row, failure);
  const bool ours = SUCCEEDED(hr) && row && application.Int(0) == kProfileApplicationId;
  if (SUCCEEDED(hr)) hr = Prepare("PRAGMA user_version", &version, failure);
  if (SUCCEEDED(hr)) hr = version.Step(&row, failure);
  // Any failure, a missing row or a wrong id or format gives MAPI_E_LOGON_FAILED. The SQLite text
  // from a failed call is kept; only a wrong file gets the fixed text. `failure` must not be null.
  if (FAILED(hr) || !ours || !row || version.Int(0) != kProfileFormat) {
    failure->hr = MAPI_E_LOGON_FAILED;
    if (SUCCEEDED(hr)) {
      failure->text = "the file is not a profile of this format";
      failure->lowLevel = 0;
    }
    return MAPI_E_LOGON_FAILED;
  }
  return S_OK;
}

HRESULT Database::CreateProfileSchema(Failure* failure) {
  // Dropping the objects table drops its count of the numbers given, so a
  // file built again would give them again, and an entry identifier kept
  // from the profile it replaces would name a new folder or message. The
  // count the file holds goes on in the new table.
  std::int64_t lastObject = 0;
  HRESULT hr = S_OK;
  {
    Statement counted;
    bool row = false;
    // sqlite_master is checked first, because reading sqlite_sequence fails in a file that never
    // had an AUTOINCREMENT table.
    hr = Prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'",
                 &counted, failure);
    if (SUCCEEDED(hr)) hr = counted.Step(&row, failure);
    if (SUCCEEDED(hr) && row && counted.Int(0) != 0) {
      Statement last;
      hr = Prepare("SELECT seq FROM sqlite_sequence WHERE name = 'objects'", &last, failure);
      if (SUCCEEDED(hr)) hr = last.Step(&row, failure);
      if (SUCCEEDED(hr) && row) lastObject = last.Int(0);
    }
  }
  if (SUCCEEDED(hr)) hr = Exec(kSchema, failure);
  if (SUCCEEDED(hr) && lastObject > 0) {
    Statement keep;
    // For example, if the old file's last object was 41, seq is put back as 41 and the next object
    // gets 42.
    hr = Prepare("INSERT INTO sqlite_sequence (name, seq) VALUES ('objects', ?)", &keep, failure);
    if (SUCCEEDED(hr)) {
      keep.Bind(1, lastObject);
      hr = keep.Run(failure);
    }
  }
  if (SUCCEEDED(hr)) {
    // The file is marked as a profile only after its tables exist, so a failure part-way leaves a
    // file that CheckProfile rejects.
    const std::string pragmas = "PRAGMA application_id = " + std::to_string(kProfileApplicationId) +
                                "; PRAGMA user_version = " + std::to_string(kProfileFormat);
    hr = Exec(pragmas.c_str(), failure);
  }
  return hr;
}

Transaction::~Transaction() {
  // A rollback happens only when BEGIN succeeded and the transaction is still open. Its result is
  // dropped because a destructor cannot report it.
  if (open_ && !sqlite3_get_autocommit(db_.db_)) db_.RunKept("ROLLBACK", nullptr);
}

HRESULT Transaction::BeginWrite(Failure* failure) {
  // After BEGIN, autocommit is off, so EnsureRead begins nothing. After COMMIT, readOpen_ is
  // false, so the operation's next Prepare begins a new read of the committed state.
  db_.EndRead();  // the operation's reads so far end here
  const HRESULT hr = db_.RunKept("BEGIN IMMEDIATE", failure);
  open_ = SUCCEEDED(hr);
  return hr;
}

HRESULT Transaction::Commit(Failure* failure) {
  const HRESULT hr = db_.RunKept("COMMIT", failure);
  // After a failed COMMIT, open_ stays true, so the destructor still rolls back.
  if (SUCCEEDED(hr)) open_ = false;
  return hr;
}

}  // namespace mapi_internal
