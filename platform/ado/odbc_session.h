// The ODBC backend's own header: the session over one unixODBC connection
// handle and the pieces its files share (text and diagnostics helpers, the
// buffers of bound parameters and columns). Only the backend's files include
// it: odbc_backend.cpp (the environment and Connect), odbc_session.cpp (the
// session's life, transactions and the shared helpers), odbc_execute.cpp
// (binding and running a statement) and odbc_fetch.cpp (reading results).
// Everything else reaches the backend through odbc_backend.h.
//
// unixODBC's headers define DWORD, ULONG and BOOL of their own: no file that
// includes this header may include platform/win32/types.h (directly or
// through another header).
//
// An OdbcSession belongs to one thread at a time, as backend.h says of every
// Session; the helpers keep no state and may be called from any thread.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ado/backend.h"
#include "platform/ado/clock.h"
#include "platform/ado/deadline_watch.h"
#include "platform/ado/session_socket.h"
#include "platform/win32/utf16.h"

namespace ado::backend::odbc {

static_assert(sizeof(SQLWCHAR) == 2, "unixODBC's SQLWCHAR must be UTF-16");

// Decodes UTF-16 units and hands each code point to `emit`.
// A lone surrogate goes as U+FFFD.
template <typename Emit>
void DecodeUtf16(const SQLWCHAR* text, std::size_t units, Emit emit) {
  utf16::Decode(units, [text](std::size_t i) { return std::uint32_t{text[i]}; }, emit, true);
}

// The number of UTF-16 units of `text` (EncodeUtf16).
inline std::size_t Utf16Length(std::wstring_view text) {
  std::size_t units = 0;
  EncodeUtf16(text, [&units](char16_t) { ++units; });
  return units;
}

// Replaces *out with the wide form of the UTF-16 units, in the room *out
// already has.
void WideFromUtf16Into(const SQLWCHAR* text, std::size_t units, std::wstring& out);
std::wstring WideFromUtf16(const SQLWCHAR* text, std::size_t units);

// Appends the driver's diagnostic records of `handle` to *out (none when
// out is null).
void ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle, Diagnostics* out);
// Appends a diagnostic of our own.
void AddDiagnostic(Diagnostics* out, const char* state, std::wstring message);
// Reads a decimal the driver sent as text: beyond what a decimal holds (or
// NaN) is an error with a diagnostic, not a silent zero or NULL.
bool DecimalOfText(std::string_view digits, Decimal* out, Diagnostics* diagnostics);

// What a parameter is bound as (the arguments of SQLBindParameter).
struct Binding {
  SQLSMALLINT io = 0;
  SQLSMALLINT cType = 0;
  SQLSMALLINT sqlType = 0;
  SQLULEN columnSize = 0;
  SQLSMALLINT digits = 0;
  SQLPOINTER data = nullptr;
  SQLLEN size = 0;
  bool operator==(const Binding&) const = default;
};

// The storage of one bound parameter, kept by its session: numbers, times
// and short texts in place, longer values on the heap.
class Bound {
 public:
  Bound() = default;
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;

  // Once the statement is done: no value stays behind, and a buffer on the
  // heap is given back (which ends its binding).
  void Wipe() {
    if (size_ > sizeof local_) {
      explicit_bzero(heap_.data(), heap_.size());  // not dropped as a store before a free
      std::vector<std::uint8_t>().swap(heap_);
      size_ = 0;
      binding.reset();
    } else {
      std::memset(local_, 0, sizeof local_);
    }
    indicator = 0;
  }

  // Makes the buffer `size` bytes (at least one), zero-filled.
  std::uint8_t* Assign(std::size_t size) {
    size_ = std::max<std::size_t>(size, 1);
    if (size_ > sizeof local_) {
      heap_.assign(size_, 0);
      return heap_.data();
    }
    std::memset(local_, 0, size_);
    return local_;
  }
  std::uint8_t* data() { return size_ > sizeof local_ ? heap_.data() : local_; }
  std::size_t size() const { return size_; }

  SQLLEN indicator = 0;
  // How the statement handle has it bound; none when it is not.
  std::optional<Binding> binding;

 private:
  alignas(8) std::uint8_t local_[64] = {};
  std::vector<std::uint8_t> heap_;
  std::size_t size_ = 0;
};

inline Timestamp FromSqlTimestamp(const SQL_TIMESTAMP_STRUCT& t) {
  return Timestamp{static_cast<std::int16_t>(t.year), t.month, t.day, t.hour, t.minute, t.second,
                   static_cast<std::uint32_t>(t.fraction)};
}

// The room a value passes through on its way into a row set. A value may be
// a password or a key: the blocks are wiped as they are given back, those a
// text leaves behind as it grows included.
using TextRoom = win32_internal::WipedString;
using ByteRoom = std::vector<std::uint8_t, win32_internal::WipingAllocator<std::uint8_t>>;

// One column bound for fetches: `rows` elements of `width` bytes.
struct BoundColumn {
  SQLSMALLINT cType = 0;
  SQLLEN width = 0;
  ByteRoom buffer;
  std::vector<SQLLEN> indicators;
};

// One statement handle of a session and what is set on it: its
// attributes, its parameters' buffers and the columns bound for row-by-row
// reads. A prepared one also keeps its text, the kinds of the parameters it
// was prepared for and the columns of its first result once it has run.
struct StatementHandle {
  StatementHandle() = default;
  StatementHandle(const StatementHandle&) = delete;
  StatementHandle& operator=(const StatementHandle&) = delete;
  ~StatementHandle() {
    if (stmt == SQL_NULL_HSTMT) return;
    // Closed first: the PostgreSQL driver frees what it learnt describing a
    // prepared statement only then.
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }

  SQLHSTMT stmt = SQL_NULL_HSTMT;
  // The time-out and row limit set on it.
  SQLULEN timeout = 0;
  SQLULEN maxRows = 0;
  // The parameters' buffers (room for boundRoom), of which the first
  // boundParams may be bound.
  std::unique_ptr<Bound[]> bound;
  std::size_t boundRoom = 0;
  std::size_t boundParams = 0;
  // The columns whose buffers are bound for ReadBoundRows (null: none),
  // and the buffers.
  std::shared_ptr<const std::vector<ColumnInfo>> rowColumns;
  std::vector<BoundColumn> rowBound;
  // Prepared: the text, the parameters' kinds (ParameterKinds), the columns
  // of the first result of its last run (null: not run yet) and when it
  // was last used (the session's count of prepared runs).
  std::u16string text;
  std::vector<std::uint8_t> kinds;
  std::shared_ptr<const std::vector<ColumnInfo>> described;
  std::uint64_t lastUse = 0;
};

// A session of the PostgreSQL driver knows its socket (session_socket.h):
// it sends no request on a connection whose server has ended it (the failed
// request then says so: Response::notSent), and a request with a time-out,
// a commit and the liveness ping are watched (deadline_watch.h): when the
// server has not answered a grace of kAnswerGrace after the time-out, the
// socket is shut down and the request fails as timed out ("HYT00") on a
// connection that is lost. Other drivers' sessions, and a session whose
// socket could not be told apart, wait as long as their driver does.
//
// A statement with parameters (not a procedure call) of this driver that
// comes a second time is prepared on a handle of its own, kept for the
// next runs of the same text with parameters of the same kinds: the driver
// then parses the text once and the server plans it once. A prepared statement's parameters take the
// types the server infers for them, where a statement sent whole has the
// integers' types declared: a statement is prepared only when that makes no
// difference, that is when every parameter is an input, either a national
// text (whose type the server infers in both cases) or an integer whose
// inferred type is the one it is declared with (asked of the server once,
// outside a transaction, when the statement is prepared); any other stays
// unprepared. At most kPreparedAtMost are kept (the least recently used
// goes first), and as many unpreparable texts and texts run once
// remembered. A prepared statement whose run failed is let go; one refused
// because its result's columns changed runs again unprepared, outside a
// transaction. Other statements run on one handle kept for them, their
// text sent whole.
class OdbcSession final : public Session {
 public:
  // How long past its time-out a request waits for the server's answer
  // (the server cancels a statement at its time-out by itself; this is for
  // one that answers nothing), and how long the liveness ping waits.
  static constexpr auto kAnswerGrace = std::chrono::seconds(3);
  // The prepared statements a session keeps.
  static constexpr std::size_t kPreparedAtMost = 32;

  explicit OdbcSession(SQLHDBC dbc) : dbc_(dbc), lastUsed_(Now()) { ReadInfo(); }
  ~OdbcSession() override {
    // Freeing a prepared statement's handle asks the server to forget it
    // and waits for the answer, which a server that stopped answering never
    // gives: the frees are watched for kAnswerGrace, after which the socket
    // is shut down and the rest fail at once. Without a socket to watch,
    // the disconnect frees the handles without a word to the server (the
    // driver then keeps a few hundred bytes of each).
    if (!prepared_.empty() && socket_.Held()) {
      Within(kAnswerGrace, nullptr, [this] {
        prepared_.clear();
        return true;
      });
    }
    for (std::unique_ptr<StatementHandle>& kept : prepared_) kept->stmt = SQL_NULL_HSTMT;
    prepared_.clear();
    if (direct_.stmt != SQL_NULL_HSTMT) {
      SQLFreeHandle(SQL_HANDLE_STMT, direct_.stmt);
      direct_.stmt = SQL_NULL_HSTMT;
    }
    if (inTransaction_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }

  bool Execute(const Request& request, Response* response, Diagnostics* diagnostics) override;
  bool BeginTransaction(Diagnostics* diagnostics) override;
  bool EndTransaction(bool commit, Diagnostics* diagnostics) override;
  bool IsAlive() override;
  const std::vector<std::pair<std::wstring, std::wstring>>& Info() const override { return info_; }

  // Finds the socket of a PostgreSQL connection among the process's
  // sockets opened since `before` (ProcessSockets before the connect).
  void FindSocket(const std::vector<std::uint64_t>& before);

 private:
  void ReadInfo();
  // The driver has found the connection dead.
  bool KnownDead();
  // Runs `call`; with a limit and a known socket, the socket is shut down
  // when the call still runs `limit` from now, and the call's failure is
  // then reported as a time-out ahead of the driver's diagnostics.
  template <typename Call>
  bool Within(std::optional<Clock::duration> limit, Diagnostics* diagnostics, Call call);
  // Execute, once the connection was found open; `limit` as for Within.
  bool Run(const Request& request, std::optional<Clock::duration> limit, Response* response,
           Diagnostics* diagnostics);
  bool Send(const Request& request, Response* response, Diagnostics* diagnostics);
  // The handle prepared with `text` for parameters like `params`, prepared
  // now when none is kept; null when the statement runs unprepared (see
  // the class's comment).
  StatementHandle* PreparedFor(const std::u16string& text, const std::vector<Param>& params);
  // Binds, runs and reads a statement on `h`: prepared, or `units` sent
  // whole.
  bool RunOn(StatementHandle& h, bool prepared, const std::u16string& units, const Request& request,
             std::vector<Param>& params, Response* response, Diagnostics* diagnostics);
  // Lets the prepared handle go.
  void Forget(StatementHandle* handle);
  std::wstring InfoText(SQLUSMALLINT type);
  // Binds the parameters whose binding differs from the one they have.
  bool Bind(SQLHSTMT stmt, std::vector<Param>& params, std::span<Bound> bound, Diagnostics* diagnostics);
  // Unbinds every parameter.
  void ResetParams(StatementHandle& h);
  // Describes the `count` columns of the result in columns_ (kept when they
  // are the ones it holds).
  bool Describe(SQLHSTMT stmt, SQLSMALLINT count, Diagnostics* diagnostics);
  // Reads a result; `first` when it is the statement's first result.
  bool ReadRows(StatementHandle& h, bool first, SQLSMALLINT columns, std::int64_t maxRows, Result* result,
                Diagnostics* diagnostics);
  // Reads the rows cell by cell with SQLGetData.
  bool ReadCells(SQLHSTMT stmt, std::int64_t maxRows, RowSet& rows, std::span<SQLWCHAR> chunk, TextRoom& text,
                 ByteRoom& bytes, Diagnostics* diagnostics);
  // Reads the rows one at a time into the buffers bound for the result's
  // columns (bound again only when the columns differ from the last ones
  // bound).
  bool ReadBoundRows(StatementHandle& h, std::int64_t maxRows, RowSet& rows, std::span<SQLWCHAR> chunk,
                     TextRoom& text, ByteRoom& bytes, Diagnostics* diagnostics);
  // Appends `count` fetched rows of the bound buffers to the row set.
  bool PutBoundRows(SQLHSTMT stmt, std::span<const BoundColumn> bound, std::size_t count, RowSet& rows,
                    std::span<SQLWCHAR> chunk, TextRoom& text, ByteRoom& bytes,
                    Diagnostics* diagnostics);
  // Undoes the binding of ReadBoundRows, if any.
  void Unbind(StatementHandle& h);
  // Reads the rows in blocks into bound column arrays: one call per block
  // instead of one per cell.
  // `expected` is the row count when the driver knows it (else 0): no
  // block is made larger than that.
  bool ReadBlocks(StatementHandle& h, std::int64_t maxRows, std::int64_t expected, RowSet& rows,
                  std::span<SQLWCHAR> chunk, TextRoom& text, ByteRoom& bytes,
                  Diagnostics* diagnostics);
  // Reads the output parameters' values back; false with diagnostics when
  // one cannot be read.
  bool ReadOutputs(std::vector<Param>& params, std::span<Bound> bound, Diagnostics* diagnostics);

  SQLHDBC dbc_;
  // The connection's socket, when found.
  SocketClaim socket_;
  // The handle of the statements that are not prepared, allocated at the
  // first: a handle of the PostgreSQL driver costs more to make than a
  // short statement costs to run.
  StatementHandle direct_;
  // The prepared statements kept, and the count of their runs.
  std::vector<std::unique_ptr<StatementHandle>> prepared_;
  std::uint64_t preparedRuns_ = 0;
  // The time-out of the last request (0: none).
  SQLULEN timeout_ = 0;
  bool inTransaction_ = false;
  // The driver can fetch blocks of bound rows and read a truncated cell of
  // one again (SQLSetPos, SQLGetData on bound columns of a block).
  bool blockFetch_ = false;
  // The driver is PostgreSQL's, whose prepared statements the server keeps
  // (other drivers' statements all run unprepared, as they always did).
  bool prepares_ = false;
  // The driver is PostgreSQL's, which takes U+0000 in a text (statement or
  // parameter) for its end and sends what comes before it, where the
  // server's texts cannot hold the character anyway: such a request is
  // refused before it goes.
  bool nulEndsText_ = false;
  Clock::time_point lastUsed_;
  std::wstring pingText_ = L"SELECT 1";
  // The UTF-16 text of the statement being run, in a buffer kept from one
  // Execute to the next so that a statement costs no allocation for it.
  std::u16string units_;
  // The columns of the last result read, shared with its row set, and the
  // room to describe a column in (kept from one result to the next).
  std::shared_ptr<const std::vector<ColumnInfo>> columns_;
  ColumnInfo described_;
  // The kinds of the parameters of the statement being prepared, the texts
  // (with their kinds) found unpreparable, and those run once unprepared.
  std::vector<std::uint8_t> kinds_;
  std::vector<std::pair<std::u16string, std::vector<std::uint8_t>>> unpreparable_;
  std::vector<std::pair<std::u16string, std::vector<std::uint8_t>>> seen_;
  std::vector<std::pair<std::wstring, std::wstring>> info_;
};

template <typename Call>
bool OdbcSession::Within(std::optional<Clock::duration> limit, Diagnostics* diagnostics, Call call) {
  std::optional<Watching> watching;
  if (limit && socket_.Held()) watching.emplace(DeadlineWatch::Shared(), socket_.fd(), Now() + *limit);
  const std::size_t from = diagnostics != nullptr ? diagnostics->size() : 0;
  const bool ok = call();
  if (watching && watching->Stop() && !ok && diagnostics != nullptr) {
    diagnostics->insert(diagnostics->begin() + static_cast<std::ptrdiff_t>(from),
                        Diagnostic{"HYT00", 0,
                                   L"The server did not answer within the time-out; the connection was closed, and "
                                   L"whether the request took effect is unknown."});
  }
  return ok;
}

}  // namespace ado::backend::odbc
