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

// Replaces *out with the wide form of the UTF-16 units, in the room *out
// already has.
void WideFromUtf16Into(const SQLWCHAR* text, std::size_t units, std::wstring& out);
std::wstring WideFromUtf16(const SQLWCHAR* text, std::size_t units);

// Appends the driver's diagnostic records of `handle` to *out (none when
// out is null).
void ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle, Diagnostics* out);
// Appends a diagnostic of our own.
void AddDiagnostic(Diagnostics* out, const char* state, std::wstring message);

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

// One column bound for fetches: `rows` elements of `width` bytes.
struct BoundColumn {
  SQLSMALLINT cType = 0;
  SQLLEN width = 0;
  std::vector<std::uint8_t> buffer;
  std::vector<SQLLEN> indicators;
};

// A session of the PostgreSQL driver knows its socket (session_socket.h):
// it sends no request on a connection whose server has ended it (the failed
// request then says so: Response::notSent), and a request with a time-out,
// a commit and the liveness ping are watched (deadline_watch.h): when the
// server has not answered a grace of kAnswerGrace after the time-out, the
// socket is shut down and the request fails as timed out ("HYT00") on a
// connection that is lost. Other drivers' sessions, and a session whose
// socket could not be told apart, wait as long as their driver does.
class OdbcSession final : public Session {
 public:
  // How long past its time-out a request waits for the server's answer
  // (the server cancels a statement at its time-out by itself; this is for
  // one that answers nothing), and how long the liveness ping waits.
  static constexpr auto kAnswerGrace = std::chrono::seconds(3);

  explicit OdbcSession(SQLHDBC dbc) : dbc_(dbc), lastUsed_(Now()) { ReadInfo(); }
  ~OdbcSession() override {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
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
  std::wstring InfoText(SQLUSMALLINT type);
  // Binds the parameters whose binding differs from the one they have.
  bool Bind(SQLHSTMT stmt, std::vector<Param>& params, std::span<Bound> bound, Diagnostics* diagnostics);
  // Unbinds every parameter.
  void ResetParams(SQLHSTMT stmt);
  bool ReadRows(SQLHSTMT stmt, SQLSMALLINT columns, std::int64_t maxRows, Result* result, Diagnostics* diagnostics);
  // Reads the rows cell by cell with SQLGetData.
  bool ReadCells(SQLHSTMT stmt, std::int64_t maxRows, RowSet& rows, std::span<SQLWCHAR> chunk, std::string& text,
                 std::vector<std::uint8_t>& bytes, Diagnostics* diagnostics);
  // Reads the rows one at a time into the buffers bound for the result's
  // columns (bound again only when the columns differ from the last ones
  // bound).
  bool ReadBoundRows(SQLHSTMT stmt, std::int64_t maxRows, RowSet& rows, std::span<SQLWCHAR> chunk,
                     std::string& text, std::vector<std::uint8_t>& bytes, Diagnostics* diagnostics);
  // Appends `count` fetched rows of the bound buffers to the row set.
  bool PutBoundRows(SQLHSTMT stmt, std::span<const BoundColumn> bound, std::size_t count, RowSet& rows,
                    std::span<SQLWCHAR> chunk, std::string& text, std::vector<std::uint8_t>& bytes,
                    Diagnostics* diagnostics);
  // Undoes the binding of ReadBoundRows, if any.
  void Unbind(SQLHSTMT stmt);
  // Reads the rows in blocks into bound column arrays: one call per block
  // instead of one per cell.
  // `expected` is the row count when the driver knows it (else 0): no
  // block is made larger than that.
  bool ReadBlocks(SQLHSTMT stmt, std::int64_t maxRows, std::int64_t expected, RowSet& rows,
                  std::span<SQLWCHAR> chunk, std::string& text, std::vector<std::uint8_t>& bytes,
                  Diagnostics* diagnostics);
  void ReadOutputs(std::vector<Param>& params, std::span<Bound> bound);

  SQLHDBC dbc_;
  // The connection's socket, when found.
  SocketClaim socket_;
  // The statement handle every Execute uses, allocated at the first: a
  // handle of the PostgreSQL driver costs more to make than a short
  // statement costs to run.
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  // The time-out and row limit set on stmt_.
  SQLULEN timeout_ = 0;
  SQLULEN maxRows_ = 0;
  bool inTransaction_ = false;
  // The driver can fetch blocks of bound rows and read a truncated cell of
  // one again (SQLSetPos, SQLGetData on bound columns of a block).
  bool blockFetch_ = false;
  Clock::time_point lastUsed_;
  std::wstring pingText_ = L"SELECT 1";
  // The UTF-16 text of the statement being run, in a buffer kept from one
  // Execute to the next so that a statement costs no allocation for it.
  std::u16string units_;
  // The columns of the last result read, shared with its row set, and the
  // room to describe a column in (kept from one result to the next).
  std::shared_ptr<const std::vector<ColumnInfo>> columns_;
  ColumnInfo described_;
  // The parameters' buffers (room for boundRoom_), of which the first
  // boundParams_ may be bound to stmt_.
  std::unique_ptr<Bound[]> bound_;
  std::size_t boundRoom_ = 0;
  std::size_t boundParams_ = 0;
  // The columns whose buffers are bound to stmt_ for ReadBoundRows (null:
  // none), and the buffers.
  std::shared_ptr<const std::vector<ColumnInfo>> rowColumns_;
  std::vector<BoundColumn> rowBound_;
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
