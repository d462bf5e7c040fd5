/*
 * Converts driver UTF-16 text to wide strings, turns ODBC diagnostic records and decimal parse
 * failures into Diagnostics, and implements the connection-level parts of OdbcSession. ReadInfo
 * reads the driver's identity into info_, which sets the ping statement, prepares_, nulEndsText_
 * and blockFetch_. BeginTransaction and EndTransaction switch auto-commit off and back on, and
 * both stamp lastUsed_. IsAlive uses lastUsed_ to decide whether a ping round trip is needed.
 * FindSocket reads info_[0], so ReadInfo must have filled it first.
 */
#include "platform/ado/odbc_session.h"

#include <chrono>

#include "platform/ado/ascii_text.h"

namespace ado::backend::odbc {
namespace {

// An idle connection is pinged with a round trip before it is reused.
constexpr auto kPingAfterIdle = std::chrono::seconds(2);

}  // namespace

// Replaces *out with the wide form of the UTF-16 units, in the room *out
// already has.
void WideFromUtf16Into(const SQLWCHAR* text, std::size_t units, std::wstring& out) {
  out.clear();
  // Units is an upper bound: a surrogate pair takes two units but yields one code point.
  out.reserve(units);
  DecodeUtf16(text, units, [&](std::uint32_t cp) { out.push_back(static_cast<wchar_t>(cp)); });
}

std::wstring WideFromUtf16(const SQLWCHAR* text, std::size_t units) {
  std::wstring out;
  WideFromUtf16Into(text, units, out);
  return out;
}

void ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle, Diagnostics* out) {
  if (out == nullptr || handle == SQL_NULL_HANDLE) return;
  // Records are numbered from 1, and the loop ends at the first call that does not succeed,
  // normally SQL_NO_DATA.
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[1024];
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, message,
                                  static_cast<SQLSMALLINT>(std::size(message)), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    Diagnostic d;
    // The state holds five characters plus a terminator, and copying stops at the first NUL.
    for (SQLWCHAR c : state) {
      if (c == 0) break;
      d.sqlState.push_back(static_cast<char>(c));
    }
    d.nativeError = native;
    // The length counts characters, and after truncation it reports the full message. A message of
    // 1500 characters therefore gives length 1500, which is clamped to 1023 units.
    std::size_t units = static_cast<std::size_t>(length);
    if (units >= std::size(message)) units = std::size(message) - 1;
    d.message = WideFromUtf16(message, units);
    out->push_back(std::move(d));
  }
}

void AddDiagnostic(Diagnostics* out, const char* state, std::wstring message) {
  if (out != nullptr) out->push_back(Diagnostic{state, 0, std::move(message)});
}

bool DecimalOfText(std::string_view digits, Decimal* out, Diagnostics* diagnostics) {
  // A text ParseDecimal refuses is reported as SQLSTATE 22003, with the text itself in the
  // message.
  if (ParseDecimal(digits, out)) return true;
  AddDiagnostic(diagnostics, "22003", L"Numeric value out of range: " + text::FromUtf8(digits));
  return false;
}

std::wstring OdbcSession::InfoText(SQLUSMALLINT type) {
  SQLWCHAR buffer[512] = {};
  SQLSMALLINT length = 0;
  // On failure the item is an empty string, so a failed query never stops ReadInfo.
  if (!SQL_SUCCEEDED(SQLGetInfoW(dbc_, type, buffer, sizeof buffer, &length))) return {};
  // Unlike SQLGetDiagRecW, SQLGetInfoW reports the length in bytes. It is halved into units and
  // then clamped to the buffer minus its terminator.
  std::size_t units = static_cast<std::size_t>(length) / sizeof(SQLWCHAR);
  if (units >= std::size(buffer)) units = std::size(buffer) - 1;
  return WideFromUtf16(buffer, units);
}

void OdbcSession::ReadInfo() {
  const std::pair<const wchar_t*, SQLUSMALLINT> items[] = {
      {L"DBMS Name", SQL_DBMS_NAME},         {L"DBMS Version", SQL_DBMS_VER},
      {L"Data Source Name", SQL_SERVER_NAME}, {L"Current Catalog", SQL_DATABASE_NAME},
      {L"User Name", SQL_USER_NAME},         {L"Driver Name", SQL_DRIVER_NAME},
      {L"Driver Version", SQL_DRIVER_VER},   {L"Driver ODBC Version", SQL_DRIVER_ODBC_VER},
  };
  for (const auto& [name, type] : items) info_.emplace_back(name, InfoText(type));
  // Entries follow the order of items, so info_[0] is the DBMS name that FindSocket also checks.
  const std::wstring& dbms = info_[0].second;
  if (dbms.find(L"DB2") != std::wstring::npos) pingText_ = L"VALUES 1";
  // Only an exact match of "PostgreSQL" turns on prepares_ and nulEndsText_.
  prepares_ = dbms == L"PostgreSQL";
  nulEndsText_ = prepares_;
  SQLUINTEGER extensions = 0;
  SQLUSMALLINT setPos = SQL_FALSE;
  if (SQL_SUCCEEDED(SQLGetInfoW(dbc_, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr)) &&
      SQL_SUCCEEDED(SQLGetFunctions(dbc_, SQL_API_SQLSETPOS, &setPos))) {
    // Block fetches need SQLSetPos, and SQLGetData must work both inside a block and on bound
    // columns, so that a truncated bound cell can be read again. If either query fails,
    // blockFetch_ keeps its prior value.
    blockFetch_ = setPos == SQL_TRUE && (extensions & (SQL_GD_BLOCK | SQL_GD_BOUND)) == (SQL_GD_BLOCK | SQL_GD_BOUND);
  }
}

bool OdbcSession::BeginTransaction(Diagnostics* diagnostics) {
  lastUsed_ = Now();
  if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                       SQL_IS_UINTEGER))) {
    ReadDiagnostics(SQL_HANDLE_DBC, dbc_, diagnostics);
    return false;
  }
  inTransaction_ = true;
  return true;
}

bool OdbcSession::EndTransaction(bool commit, Diagnostics* diagnostics) {
  lastUsed_ = Now();
  // As long as a statement of the session may wait.
  std::optional<Clock::duration> limit;
  // With timeout_ at 30 the wait is 30 s plus kAnswerGrace. A timeout_ of 0 leaves limit empty,
  // meaning no limit.
  if (timeout_ > 0) limit = std::chrono::seconds(timeout_) + kAnswerGrace;
  bool ok = Within(limit, diagnostics, [&] {
    return SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK));
  });
  if (!ok) {
    ReadDiagnostics(SQL_HANDLE_DBC, dbc_, diagnostics);
    // Whatever a failed commit left open is rolled back before auto-commit
    // comes back on (which would otherwise commit it).
    if (commit) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  }
  if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                                       SQL_IS_UINTEGER))) {
    // Records are read here only if ending the transaction succeeded; after a failed end they were
    // read above.
    if (ok) ReadDiagnostics(SQL_HANDLE_DBC, dbc_, diagnostics);
    ok = false;
  }
  // The flag clears even on failure, because auto-commit was at least attempted.
  inTransaction_ = false;
  return ok;
}

bool OdbcSession::KnownDead() {
  SQLUINTEGER dead = SQL_CD_FALSE;
  // A failed query means the connection is not known to be dead, so IsAlive goes on to the idle
  // check.
  return SQL_SUCCEEDED(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER, nullptr)) &&
         dead == SQL_CD_TRUE;
}

bool OdbcSession::IsAlive() {
  // The socket is looked at by the first request, just before it goes.
  if (KnownDead()) return false;
  // For example, 1.5 s after the last use it returns true with no round trip.
  if (Now() - lastUsed_ < kPingAfterIdle) return true;
  Request ping;
  ping.text = pingText_;
  Response response;
  Diagnostics ignored;
  // The ping may wait only kAnswerGrace, and its diagnostics are dropped.
  return Run(ping, kAnswerGrace, &response, &ignored);
}

void OdbcSession::FindSocket(const std::vector<std::uint64_t>& before) {
  if (info_[0].second != L"PostgreSQL") return;
  const std::vector<SocketId> found = NewSockets(before);
  // A single new socket since `before` must belong to this connection.
  if (found.size() == 1) {
    socket_ = SocketClaim::Make(found.front());
    return;
  }
  if (found.empty()) return;
  // Other threads connected meanwhile: the server tells the two ports of
  // this connection (none over a local socket).
  Request ends;
  ends.text = L"SELECT inet_client_port(), inet_server_port()";
  Response response;
  Diagnostics ignored;
  // Any failure leaves socket_ unclaimed.
  if (!Send(ends, &response, &ignored) || response.results.empty() || !response.results.front().rows) return;
  const RowSet& rows = *response.results.front().rows;
  // Over a local socket both ports come back NULL, so nothing is claimed.
  if (rows.RowCount() != 1 || rows.ColumnCount() != 2 || rows.IsNull(0, 0) || rows.IsNull(1, 0)) return;
  const int localPort = static_cast<int>(rows.Integer(0, 0));
  socket_ = SocketClaim::Make(MatchPorts(found, localPort, static_cast<int>(rows.Integer(1, 0))));
}

}  // namespace ado::backend::odbc
