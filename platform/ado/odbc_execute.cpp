/*
 * Runs one request on an OdbcSession. Run refuses up front, marking the response not sent, when
 * the connection is known to be dead. Send builds the text and picks the statement handle: a
 * prepared one from PreparedFor when a statement with parameters comes again, else the session's
 * direct handle. RunOn binds the parameters, executes, reads every result and then the output
 * parameters. Bound buffers live in the StatementHandle between calls, and Bind skips
 * SQLBindParameter when a parameter's binding is unchanged. StatementUse closes the cursor and
 * wipes the buffers on every way out of RunOn.
 */
#include "platform/ado/odbc_session.h"

#include <algorithm>

namespace ado::backend::odbc {
namespace {

// Value-initialised first, so any byte the field copies do not set is zero.
SQL_TIMESTAMP_STRUCT ToSqlTimestamp(const Timestamp& t) {
  SQL_TIMESTAMP_STRUCT s{};
  s.year = t.year;
  s.month = t.month;
  s.day = t.day;
  s.hour = t.hour;
  s.minute = t.minute;
  s.second = t.second;
  s.fraction = t.fraction;
  return s;
}

// Whether the statement's text or the value of an input text parameter
// holds U+0000.
bool HoldsNul(const Request& request, const std::vector<Param>& params) {
  // Output and return-value parameters are skipped because their values are not sent; an
  // InputOutput value counts.
  if (request.text.find(L'\0') != std::wstring::npos) return true;
  return std::any_of(params.begin(), params.end(), [](const Param& p) {
    return p.direction != ParamDirection::Output && p.direction != ParamDirection::ReturnValue &&
           p.value.kind == ValueKind::Text && p.value.text.find(L'\0') != std::wstring::npos;
  });
}

// The buffer is made exactly sizeof(T) and the indicator says the same; an Int32, for example,
// gets 4 bytes and indicator 4.
template <typename T>
void Store(Bound& b, const T& value) {
  std::memcpy(b.Assign(sizeof(T)), &value, sizeof(T));
  b.indicator = sizeof(T);
}

// One use of a session's statement handle: when it ends, the cursor is
// closed and the parameters' buffers are wiped. The parameters stay bound,
// so that the next statement with parameters of the same types binds none
// again.
class StatementUse {
 public:
  // Takes the handle and the span of buffers in use; the destructor runs on every return of RunOn,
  // failures included.
  StatementUse(SQLHSTMT stmt, std::span<Bound> bound) : stmt_(stmt), bound_(bound) {}
  ~StatementUse() {
    SQLFreeStmt(stmt_, SQL_CLOSE);
    for (Bound& b : bound_) b.Wipe();
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  SQLHSTMT stmt_;
  std::span<Bound> bound_;
};

}  // namespace

// Binds params[i] to marker i+1 with the C and SQL types of its declared kind (p.kind), not of its
// value's kind. Pure outputs and NULL values are bound with SQL_NULL_DATA, after their buffer has
// been sized. Returns false, with the driver's diagnostics, at the first binding that fails.
bool OdbcSession::Bind(SQLHSTMT stmt, std::vector<Param>& params, std::span<Bound> bound,
                       Diagnostics* diagnostics) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    Param& p = params[i];
    Bound& b = bound[i];
    // Output covers InputOutput, Output and ReturnValue; input covers Input and InputOutput.
    const bool output = p.direction != ParamDirection::Input;
    const bool input = p.direction == ParamDirection::Input || p.direction == ParamDirection::InputOutput;
    const Value& v = p.value;
    const bool null = !input || v.kind == ValueKind::Null;
    SQLSMALLINT cType = SQL_C_WCHAR;
    SQLSMALLINT sqlType = SQL_WVARCHAR;
    SQLULEN columnSize = 0;
    SQLSMALLINT digits = 0;
    switch (p.kind) {
      case ValueKind::Bool:
        cType = SQL_C_BIT;
        sqlType = SQL_BIT;
        Store(b, static_cast<unsigned char>(v.integer != 0));
        break;
      case ValueKind::Int16:
        cType = SQL_C_SSHORT;
        sqlType = SQL_SMALLINT;
        Store(b, static_cast<SQLSMALLINT>(v.integer));
        break;
      case ValueKind::Int32:
        cType = SQL_C_SLONG;
        sqlType = SQL_INTEGER;
        Store(b, static_cast<SQLINTEGER>(v.integer));
        break;
      case ValueKind::Int64:
        cType = SQL_C_SBIGINT;
        sqlType = SQL_BIGINT;
        Store(b, static_cast<SQLBIGINT>(v.integer));
        break;
      case ValueKind::Single:
      case ValueKind::Double:
        cType = SQL_C_DOUBLE;
        sqlType = p.kind == ValueKind::Single ? SQL_REAL : SQL_DOUBLE;
        Store(b, static_cast<SQLDOUBLE>(v.real));
        break;
      case ValueKind::Timestamp:
        cType = SQL_C_TYPE_TIMESTAMP;
        sqlType = SQL_TYPE_TIMESTAMP;
        // Six fractional digits are declared, so microseconds reach the server.
        columnSize = 27;
        digits = 6;
        Store(b, ToSqlTimestamp(v.time));
        break;
      case ValueKind::Decimal: {
        cType = SQL_C_CHAR;
        sqlType = SQL_NUMERIC;
        std::string text = FormatDecimal(v.decimal);
        // Without a declared precision, 38 is used with the value's own scale; a value of scale 3
        // binds as NUMERIC(38,3).
        columnSize = p.precision != 0 ? p.precision : 38;
        digits = static_cast<SQLSMALLINT>(p.precision != 0 ? p.scale : v.decimal.scale);
        // An input-only "12.5" gets 5 bytes and indicator 4; a parameter the server writes back
        // gets at least 64 bytes of room.
        std::memcpy(b.Assign(output ? std::max<std::size_t>(64, text.size()) : text.size() + 1), text.data(),
                    text.size());
        b.indicator = static_cast<SQLLEN>(text.size());
        break;
      }
      case ValueKind::Bytes: {
        cType = SQL_C_BINARY;
        sqlType = p.longData ? SQL_LONGVARBINARY : SQL_VARBINARY;
        // The 8000-byte default is only room for an answer: a pure output of size 0 gets 8000
        // bytes, while an input-only value gets exactly its own length.
        std::uint64_t capacity = p.size != 0 ? p.size : 8000;
        const std::size_t given = input ? v.bytes.size() : 0;
        std::uint8_t* buffer = b.Assign(output ? std::max<std::size_t>(given, capacity) : given);
        if (given > 0) std::memcpy(buffer, v.bytes.data(), given);
        b.indicator = static_cast<SQLLEN>(input ? v.bytes.size() : 0);
        // The declared column size is never 0, even for an empty value with no declared size.
        columnSize = std::max<SQLULEN>(1, std::max<SQLULEN>(p.size, v.bytes.size()));
        break;
      }
      case ValueKind::Null:
      case ValueKind::Text: {
        cType = SQL_C_WCHAR;
        sqlType = p.wide ? (p.longData ? SQL_WLONGVARCHAR : SQL_WVARCHAR)
                         : (p.longData ? SQL_LONGVARCHAR : SQL_VARCHAR);
        // Counts UTF-16 units, so a character beyond the first plane counts twice; pure outputs
        // send nothing.
        const std::size_t units = input ? Utf16Length(v.text) : 0;
        std::uint64_t capacity = (p.size != 0 ? p.size : 4000) + 1;
        // Room for the text plus a terminator, or for the declared size plus one when the server
        // may write back: an input-only "abc" gets 8 bytes, while an output of size 0 gets 4001
        // units, 8002 bytes.
        std::size_t bytes = (std::max<std::size_t>(units + 1, output ? capacity : 0)) * sizeof(char16_t);
        std::uint8_t* out = b.Assign(bytes);
        if (input) {
          // Units are copied byte-wise into the buffer one after another; the indicator below
          // counts them without a terminator.
          EncodeUtf16(v.text, [&out](char16_t unit) {
            std::memcpy(out, &unit, sizeof unit);
            out += sizeof unit;
          });
        }
        b.indicator = static_cast<SQLLEN>(units * sizeof(char16_t));
        columnSize = std::max<SQLULEN>(1, std::max<SQLULEN>(p.size, units));
        break;
      }
    }
    // Set last, so the buffer an output needs for its answer is already there when it is sent as
    // NULL.
    if (null) b.indicator = SQL_NULL_DATA;
    SQLSMALLINT io = p.direction == ParamDirection::Input         ? SQL_PARAM_INPUT
                     : p.direction == ParamDirection::InputOutput ? SQL_PARAM_INPUT_OUTPUT
                                                                  : SQL_PARAM_OUTPUT;
    // A zero-length value still gets one byte, so the binding never has an empty buffer.
    if (b.size() == 0) b.Assign(1);
    const Binding binding{io, cType, sqlType, columnSize, digits, b.data(), static_cast<SQLLEN>(b.size())};
    // Same direction, types, sizes and buffer address as the last binding: only the buffer's
    // content and indicator changed, and the driver reads those through the addresses it already
    // holds.
    if (b.binding == binding) continue;
    // Cleared before binding, so a failed bind leaves this parameter marked unbound and the next
    // call binds it again.
    b.binding.reset();
    SQLRETURN rc = SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), io, cType, sqlType, columnSize, digits,
                                    b.data(), static_cast<SQLLEN>(b.size()), &b.indicator);
    if (!SQL_SUCCEEDED(rc)) {
      ReadDiagnostics(SQL_HANDLE_STMT, stmt, diagnostics);
      return false;
    }
    b.binding = binding;
  }
  return true;
}

// Unbinds every parameter of the handle and forgets their bindings, so the next Bind calls
// SQLBindParameter for each one; does nothing when none are bound.
void OdbcSession::ResetParams(StatementHandle& h) {
  if (h.boundParams == 0) return;
  SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
  for (std::size_t i = 0; i < h.boundParams; ++i) h.bound[i].binding.reset();
  h.boundParams = 0;
}

// Returns the handle prepared for this text and these parameter kinds, or null to run the
// statement direct. The key is the text together with kinds_, where Text and Null both count as
// Text. Any parameter that is not an input, or not a wide non-long text or an integer, rules
// preparing out.
StatementHandle* OdbcSession::PreparedFor(const std::u16string& text, const std::vector<Param>& params) {
  kinds_.clear();
  for (const Param& p : params) {
    // Only parameters whose type the server takes the same way prepared or
    // not: the texts it infers either way (the driver declares none for a
    // national varchar), the integers it must infer as the type they are
    // declared with (checked below).
    const bool text = (p.kind == ValueKind::Text || p.kind == ValueKind::Null) && p.wide && !p.longData;
    const bool integer = p.kind == ValueKind::Int16 || p.kind == ValueKind::Int32 || p.kind == ValueKind::Int64;
    if (p.direction != ParamDirection::Input || !(text || integer)) return nullptr;
    kinds_.push_back(static_cast<std::uint8_t>(text ? ValueKind::Text : p.kind));
  }
  for (const std::unique_ptr<StatementHandle>& kept : prepared_) {
    if (kept->kinds == kinds_ && kept->text == text) return kept.get();
  }
  // A statement whose preparation failed or described other types is not tried again while it
  // stays in unpreparable_.
  for (const auto& [unprepared, kinds] : unpreparable_) {
    if (kinds == kinds_ && unprepared == text) return nullptr;
  }
  // Preparing asks the server for the parameters' types: a question that
  // fails inside a transaction would end it.
  if (inTransaction_) return nullptr;
  // A statement is prepared when it comes again: one run once costs the
  // one round trip it always cost.
  const auto seen = std::find_if(seen_.begin(), seen_.end(), [&](const auto& entry) {
    return entry.second == kinds_ && entry.first == text;
  });
  if (seen == seen_.end()) {
    if (seen_.size() >= kPreparedAtMost) seen_.erase(seen_.begin());
    seen_.emplace_back(text, kinds_);
    return nullptr;
  }
  // Removed from seen_ whatever follows, so a handle that cannot be allocated leaves the statement
  // to be counted as seen afresh.
  seen_.erase(seen);
  auto made = std::make_unique<StatementHandle>();
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &made->stmt))) {
    made->stmt = SQL_NULL_HSTMT;
    return nullptr;
  }
  // The driver only reads the text.
  bool same = SQL_SUCCEEDED(SQLPrepareW(made->stmt, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(text.data())),
                                        static_cast<SQLINTEGER>(text.size())));
  // Every marker must be described. An integer must be described as the SQL type its kind binds
  // as; a text may be described as any type.
  for (std::size_t i = 0; same && i < params.size(); ++i) {
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    same = SQL_SUCCEEDED(SQLDescribeParam(made->stmt, static_cast<SQLUSMALLINT>(i + 1), &type, &size, &digits, &nullable));
    const ValueKind kind = static_cast<ValueKind>(kinds_[i]);
    if (same && kind != ValueKind::Text) {
      same = type == (kind == ValueKind::Int16 ? SQL_SMALLINT : kind == ValueKind::Int32 ? SQL_INTEGER : SQL_BIGINT);
    }
  }
  // The handle just made is destroyed when `made` goes out of scope here.
  if (!same) {
    // Run unprepared, as it always was, from now on.
    if (unpreparable_.size() >= kPreparedAtMost) unpreparable_.erase(unpreparable_.begin());
    unpreparable_.emplace_back(text, kinds_);
    return nullptr;
  }
  made->text = text;
  made->kinds = kinds_;
  // When full, the prepared handle with the lowest lastUse (the least recently run) is replaced
  // and destroyed.
  if (prepared_.size() >= kPreparedAtMost) {
    auto oldest = std::min_element(prepared_.begin(), prepared_.end(),
                                   [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; });
    *oldest = std::move(made);
    return oldest->get();
  }
  prepared_.push_back(std::move(made));
  return prepared_.back().get();
}

// Destroys the handle; the pointer must not be used afterwards.
void OdbcSession::Forget(StatementHandle* handle) {
  std::erase_if(prepared_, [handle](const std::unique_ptr<StatementHandle>& kept) { return kept.get() == handle; });
}

// Copies what the server wrote into each non-input parameter's buffer back into its value, read by
// the declared kind; a parameter whose indicator is SQL_NULL_DATA gets a default Value. Returns
// false only when a decimal's text does not parse.
bool OdbcSession::ReadOutputs(std::vector<Param>& params, std::span<Bound> bound, Diagnostics* diagnostics) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    Param& p = params[i];
    if (p.direction == ParamDirection::Input) continue;
    Bound& b = bound[i];
    Value v;
    p.WipeValue();
    if (b.indicator == SQL_NULL_DATA) {
      p.value = v;
      continue;
    }
    v.kind = p.kind;
    switch (p.kind) {
      case ValueKind::Bool: v.integer = b.data()[0] != 0; break;
      case ValueKind::Int16: {
        SQLSMALLINT x;
        std::memcpy(&x, b.data(), sizeof x);
        v.integer = x;
        break;
      }
      case ValueKind::Int32: {
        SQLINTEGER x;
        std::memcpy(&x, b.data(), sizeof x);
        v.integer = x;
        break;
      }
      case ValueKind::Int64: {
        SQLBIGINT x;
        std::memcpy(&x, b.data(), sizeof x);
        v.integer = x;
        break;
      }
      case ValueKind::Single:
      case ValueKind::Double: std::memcpy(&v.real, b.data(), sizeof v.real); break;
      case ValueKind::Timestamp: {
        SQL_TIMESTAMP_STRUCT t;
        std::memcpy(&t, b.data(), sizeof t);
        v.time = FromSqlTimestamp(t);
        break;
      }
      case ValueKind::Decimal: {
        // A text longer than the buffer comes cut short before its
        // terminating NUL.
        std::string_view digits(reinterpret_cast<const char*>(b.data()),
                                std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLLEN>(b.indicator, 0)),
                                                      b.size()));
        digits = digits.substr(0, digits.find('\0'));
        if (!DecimalOfText(digits, &v.decimal, diagnostics)) return false;
        break;
      }
      case ValueKind::Bytes: {
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLLEN>(b.indicator, 0)),
                                              b.size());
        v.bytes.assign(b.data(), b.data() + n);
        break;
      }
      case ValueKind::Null:
      case ValueKind::Text: {
        v.kind = ValueKind::Text;
        // The last unit of the buffer is left for the terminator: an 8002-byte buffer whose
        // indicator says 10000 yields 4000 units. Null-declared outputs come back as Text.
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLLEN>(b.indicator, 0)),
                                              b.size() - sizeof(SQLWCHAR)) /
                        sizeof(SQLWCHAR);
        v.text = WideFromUtf16(reinterpret_cast<const SQLWCHAR*>(b.data()), n);
        break;
      }
    }
    p.value = std::move(v);
  }
  return true;
}

bool OdbcSession::Execute(const Request& request, Response* response, Diagnostics* diagnostics) {
  std::optional<Clock::duration> limit;
  // A request timeout of 30 seconds allows 30 seconds plus kAnswerGrace in total; without a
  // timeout there is no limit.
  if (request.timeoutSeconds > 0) limit = std::chrono::seconds(request.timeoutSeconds) + kAnswerGrace;
  return Run(request, limit, response, diagnostics);
}

bool OdbcSession::Run(const Request& request, std::optional<Clock::duration> limit, Response* response,
                      Diagnostics* diagnostics) {
  // Nothing is sent on a connection the server has ended (its socket, when
  // known, tells it first: the driver learns it only from a failed call).
  if (socket_.Held() ? !socket_.Quiet() : KnownDead()) {
    // notSent tells the caller the statement never reached the server, so it may run it again on
    // another connection.
    response->notSent = true;
    AddDiagnostic(diagnostics, "08S01", L"The server had closed the connection before the request was sent.");
    return false;
  }
  return Within(limit, diagnostics, [&] { return Send(request, response, diagnostics); });
}

bool OdbcSession::Send(const Request& request, Response* response, Diagnostics* diagnostics) {
  // The session counts as used when the statement ends, however it ends.
  struct Used {
    Clock::time_point& at;
    ~Used() { at = Now(); }
  } used{lastUsed_};
  std::vector<Param> none;
  std::vector<Param>& params = request.params != nullptr ? *request.params : none;
  // Refused before anything is sent.
  if (nulEndsText_ && HoldsNul(request, params)) {
    AddDiagnostic(diagnostics, "22021",
                  L"The request holds the character U+0000 in a text, which the server's texts cannot hold.");
    return false;
  }
  std::wstring call;
  if (request.procedure) {
    // The ODBC call escape; a return value, when asked for, is the first marker.
    bool returns = !params.empty() && params.front().direction == ParamDirection::ReturnValue;
    call = returns ? L"{? = call " : L"{call ";
    call += request.text;
    std::size_t markers = params.size() - (returns ? 1 : 0);
    if (markers > 0) {
      call += L'(';
      for (std::size_t i = 0; i < markers; ++i) call += i == 0 ? L"?" : L",?";
      call += L')';
    }
    call += L'}';
  }
  // The caller's ready UTF-16 text is used only for plain statements; a procedure call, or a
  // request without one, is converted into the session's own units_.
  const std::u16string* units = &units_;
  if (request.utf16 != nullptr && !request.procedure) {
    units = request.utf16;
  } else {
    Utf16Into(request.procedure ? call : request.text, units_);
  }

  if (prepares_ && !request.procedure && !params.empty()) {
    if (StatementHandle* prepared = PreparedFor(*units, params)) {
      prepared->lastUse = ++preparedRuns_;
      const bool reused = prepared->described != nullptr;
      // Counts the diagnostics already there, so that only those of this run are looked at.
      const std::size_t from = diagnostics != nullptr ? diagnostics->size() : 0;
      if (RunOn(*prepared, true, *units, request, params, response, diagnostics)) return true;
      // What the server keeps of a statement whose run failed may be what
      // failed: it is let go.
      Forget(prepared);
      // A statement whose result's columns changed since it was prepared
      // (its table altered) is refused before it runs; outside a
      // transaction it runs unprepared, as it would have.
      if (!reused || inTransaction_ || diagnostics == nullptr || diagnostics->size() <= from ||
          (*diagnostics)[from].sqlState != "0A000") {
        return false;
      }
      diagnostics->resize(from);
      response->results.clear();
    }
  }
  // The direct handle is allocated on first use and kept for later requests.
  if (direct_.stmt == SQL_NULL_HSTMT && !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &direct_.stmt))) {
    direct_.stmt = SQL_NULL_HSTMT;
    ReadDiagnostics(SQL_HANDLE_DBC, dbc_, diagnostics);
    return false;
  }
  return RunOn(direct_, false, *units, request, params, response, diagnostics);
}

bool OdbcSession::RunOn(StatementHandle& h, bool prepared, const std::u16string& units, const Request& request,
                        std::vector<Param>& params, Response* response, Diagnostics* diagnostics) {
  const SQLHSTMT stmt = h.stmt;
  // Parameters bound beyond this statement's are unbound; the room grows
  // only with nothing bound, as the driver holds the buffers' addresses.
  if (params.size() < h.boundParams || params.size() > h.boundRoom) ResetParams(h);
  if (params.size() > h.boundRoom) {
    // The old buffers are freed only here, after the reset above has unbound them.
    h.bound = std::make_unique<Bound[]>(params.size());
    h.boundRoom = params.size();
  }
  const std::span<Bound> bound(h.bound.get(), params.size());
  StatementUse use(stmt, bound);
  // Both as the request has them (0: none), so that nothing of an earlier
  // request stays; set only when they change, as they seldom do.
  const SQLULEN timeout = request.timeoutSeconds > 0 ? static_cast<SQLULEN>(request.timeoutSeconds) : 0;
  const SQLULEN maxRows = request.maxRows > 0 ? static_cast<SQLULEN>(request.maxRows) : 0;
  timeout_ = timeout;
  if (timeout != h.timeout) {
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
    h.timeout = timeout;
  }
  if (maxRows != h.maxRows) {
    SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(maxRows), 0);
    h.maxRows = maxRows;
  }
  // Counted before binding, so that ResetParams after a failed Bind unbinds everything bound so
  // far.
  h.boundParams = params.size();
  if (!Bind(stmt, params, bound, diagnostics)) {
    // What the driver holds of a failed binding is not known.
    ResetParams(h);
    return false;
  }

  // The driver only reads the text.
  SQLRETURN rc = prepared ? SQLExecute(stmt)
                          : SQLExecDirectW(stmt, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(units.data())),
                                           static_cast<SQLINTEGER>(units.size()));
  // SQL_NO_DATA, as from an UPDATE that matched no row, is no failure: the loop below then skips
  // asking for columns and records a row count.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    ReadDiagnostics(SQL_HANDLE_STMT, stmt, diagnostics);
    return false;
  }
  // One Result per result the statement produced, reading until SQLMoreResults returns
  // SQL_NO_DATA; first tells ReadRows which result it is reading.
  for (bool first = true;; first = false) {
    Result result;
    SQLSMALLINT columns = 0;
    if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns))) {
      ReadDiagnostics(SQL_HANDLE_STMT, stmt, diagnostics);
      return false;
    }
    if (columns > 0) {
      bool ok = ReadRows(h, first, columns, request.maxRows, &result, diagnostics);
      // Rows read before a failure are kept in the response.
      if (result.rows) response->results.push_back(std::move(result));
      if (!ok) return false;
    } else {
      SQLLEN count = -1;
      // -1 stands for a row count the driver could not give.
      if (!SQL_SUCCEEDED(SQLRowCount(stmt, &count))) count = -1;
      result.rowsAffected = count;
      response->results.push_back(std::move(result));
    }
    rc = SQLMoreResults(stmt);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      ReadDiagnostics(SQL_HANDLE_STMT, stmt, diagnostics);
      return false;
    }
  }
  // Output parameters are read only after every result has been consumed.
  return ReadOutputs(params, bound, diagnostics);
}

}  // namespace ado::backend::odbc
