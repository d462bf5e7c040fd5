#include "platform/ado/odbc_session.h"

namespace ado::backend::odbc {
namespace {

// Block fetches: the bytes of one block's buffers, and the widths bound for
// values of unknown or large size (longer ones are read again one by one).
constexpr SQLLEN kBlockBytes = 512 * 1024;
constexpr std::uint64_t kBoundCharacters = 256;
constexpr std::uint64_t kBoundBytes = 1024;
// Results of at most this many rows (as the driver announces them) are
// read row by row.
constexpr std::int64_t kRowByRowRowsAtMost = 4;
// The most rows reserved ahead on a driver's word.
constexpr std::int64_t kReserveRowsAtMost = 1000000;
// Room for the text of any decimal a driver sends.
constexpr std::size_t kDecimalTextSize = 80;
// The UTF-16 units of a text cell read with one SQLGetData call; longer
// ones take several.
constexpr std::size_t kChunkUnits = 4096;

// ASCII, the bulk of most texts, is copied unit by unit; the rest goes
// through the decoder.
void AppendUtf8FromUtf16(const SQLWCHAR* text, std::size_t units, TextRoom& out) {
  std::size_t i = 0;
  const std::size_t start = out.size();
  out.resize(start + units);
  char* ascii = out.data() + start;
  for (; i < units && text[i] < 0x80; ++i) ascii[i] = static_cast<char>(text[i]);
  out.resize(start + i);
  if (i < units) {
    DecodeUtf16(text + i, units - i, [&](std::uint32_t cp) { win32_internal::AppendUtf8(cp, out); });
  }
}

// Appends a decimal sent as text (DecimalOfText).
bool PutDecimalText(const char* digits, RowSet& rows, std::size_t target, Diagnostics* diagnostics) {
  Decimal d;
  if (!DecimalOfText(digits, &d, diagnostics)) return false;
  rows.PutDecimalAt(target, d);
  return true;
}

ValueKind KindOfSqlType(SQLSMALLINT type) {
  switch (type) {
    case SQL_BIT: return ValueKind::Bool;
    case SQL_TINYINT:
    case SQL_SMALLINT: return ValueKind::Int16;
    case SQL_INTEGER: return ValueKind::Int32;
    case SQL_BIGINT: return ValueKind::Int64;
    case SQL_REAL: return ValueKind::Single;
    case SQL_FLOAT:
    case SQL_DOUBLE: return ValueKind::Double;
    case SQL_NUMERIC:
    case SQL_DECIMAL: return ValueKind::Decimal;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return ValueKind::Bytes;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_DATETIME: return ValueKind::Timestamp;
    default: return ValueKind::Text;
  }
}

// The C type and width a column of `column`'s kind is bound with.
BoundColumn BoundFor(const ColumnInfo& column) {
  BoundColumn b;
  const std::uint64_t size = column.columnSize;
  switch (column.kind) {
    case ValueKind::Bool:
    case ValueKind::Int16:
    case ValueKind::Int32:
    case ValueKind::Int64:
      b.cType = SQL_C_SBIGINT;
      b.width = sizeof(SQLBIGINT);
      break;
    case ValueKind::Single:
    case ValueKind::Double:
      b.cType = SQL_C_DOUBLE;
      b.width = sizeof(SQLDOUBLE);
      break;
    case ValueKind::Timestamp:
      b.cType = SQL_C_TYPE_TIMESTAMP;
      b.width = sizeof(SQL_TIMESTAMP_STRUCT);
      break;
    case ValueKind::Decimal:
      b.cType = SQL_C_CHAR;
      b.width = kDecimalTextSize;
      break;
    case ValueKind::Bytes:
      // Longer values are read again one by one.
      b.cType = SQL_C_BINARY;
      b.width = static_cast<SQLLEN>(size > 0 && size <= kBoundBytes ? size : kBoundBytes);
      break;
    default:
      b.cType = SQL_C_WCHAR;
      b.width = static_cast<SQLLEN>(((size > 0 && size <= kBoundCharacters ? size : kBoundCharacters) + 1) *
                                    sizeof(SQLWCHAR));
      break;
  }
  return b;
}

// Reads one cell with SQLGetData (in chunks for long values) and appends it
// to the row set's column `column - 1`; false with diagnostics on failure.
bool ReadCell(SQLHSTMT stmt, SQLUSMALLINT column, ValueKind kind, RowSet& rows, std::span<SQLWCHAR> chunk,
              TextRoom& text, ByteRoom& bytes, Diagnostics* diagnostics) {
  const std::size_t target = static_cast<std::size_t>(column) - 1;
  SQLLEN indicator = 0;
  SQLRETURN rc = SQL_SUCCESS;
  switch (kind) {
    case ValueKind::Bool:
    case ValueKind::Int16:
    case ValueKind::Int32:
    case ValueKind::Int64: {
      SQLBIGINT x = 0;
      rc = SQLGetData(stmt, column, SQL_C_SBIGINT, &x, sizeof x, &indicator);
      if (SQL_SUCCEEDED(rc)) indicator == SQL_NULL_DATA ? rows.PutNullAt(target) : rows.PutIntegerAt(target, x);
      break;
    }
    case ValueKind::Single:
    case ValueKind::Double: {
      SQLDOUBLE x = 0;
      rc = SQLGetData(stmt, column, SQL_C_DOUBLE, &x, sizeof x, &indicator);
      if (SQL_SUCCEEDED(rc)) indicator == SQL_NULL_DATA ? rows.PutNullAt(target) : rows.PutRealAt(target, x);
      break;
    }
    case ValueKind::Timestamp: {
      SQL_TIMESTAMP_STRUCT t{};
      rc = SQLGetData(stmt, column, SQL_C_TYPE_TIMESTAMP, &t, sizeof t, &indicator);
      if (SQL_SUCCEEDED(rc)) indicator == SQL_NULL_DATA ? rows.PutNullAt(target) : rows.PutTimeAt(target, FromSqlTimestamp(t));
      break;
    }
    case ValueKind::Decimal: {
      char digits[kDecimalTextSize] = {};
      rc = SQLGetData(stmt, column, SQL_C_CHAR, digits, sizeof digits, &indicator);
      if (!SQL_SUCCEEDED(rc)) break;
      if (indicator == SQL_NULL_DATA) {
        rows.PutNullAt(target);
        return true;
      }
      return PutDecimalText(digits, rows, target, diagnostics);
    }
    case ValueKind::Text:
    case ValueKind::Null: {
      text.clear();
      // A piece that ends in the first half of a surrogate pair keeps it
      // for the next piece, which is read in behind it.
      std::size_t carried = 0;
      for (;;) {
        rc = SQLGetData(stmt, column, SQL_C_WCHAR, chunk.data() + carried,
                        static_cast<SQLLEN>((chunk.size() - carried) * sizeof(SQLWCHAR)), &indicator);
        if (rc == SQL_NO_DATA) {
          AppendUtf8FromUtf16(chunk.data(), carried, text);
          rc = SQL_SUCCESS;
          break;
        }
        if (!SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA) break;
        std::size_t room = chunk.size() - carried - 1;
        std::size_t got = indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) / 2 > room
                              ? room
                              : static_cast<std::size_t>(indicator) / 2;
        std::size_t units = carried + got;
        carried = rc != SQL_SUCCESS && units > 0 && chunk[units - 1] >= 0xD800 && chunk[units - 1] <= 0xDBFF ? 1 : 0;
        units -= carried;
        AppendUtf8FromUtf16(chunk.data(), units, text);
        if (carried != 0) chunk[0] = chunk[units];
        if (rc == SQL_SUCCESS) break;
      }
      if (!SQL_SUCCEEDED(rc)) break;
      if (indicator == SQL_NULL_DATA) {
        rows.PutNullAt(target);
      } else if (!rows.PutTextAt(target, text)) {
        AddDiagnostic(diagnostics, "HY001", L"The result is too large to be held in memory");
        return false;
      }
      return true;
    }
    case ValueKind::Bytes: {
      bytes.clear();
      std::uint8_t part[8192];
      for (;;) {
        rc = SQLGetData(stmt, column, SQL_C_BINARY, part, sizeof part, &indicator);
        if (rc == SQL_NO_DATA) {
          rc = SQL_SUCCESS;
          break;
        }
        if (!SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA) break;
        std::size_t got = indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > sizeof part
                              ? sizeof part
                              : static_cast<std::size_t>(indicator);
        bytes.insert(bytes.end(), part, part + got);
        if (rc == SQL_SUCCESS) break;
      }
      if (!SQL_SUCCEEDED(rc)) break;
      if (indicator == SQL_NULL_DATA) {
        rows.PutNullAt(target);
      } else if (!rows.PutBytesAt(target, bytes)) {
        AddDiagnostic(diagnostics, "HY001", L"The result is too large to be held in memory");
        return false;
      }
      return true;
    }
  }
  if (!SQL_SUCCEEDED(rc)) {
    ReadDiagnostics(SQL_HANDLE_STMT, stmt, diagnostics);
    return false;
  }
  return true;
}

// Appends the bound cell `row` of a decimal, text or binary column, or reads
// it again with SQLGetData when the buffer truncated it.
bool TakeBoundCell(SQLHSTMT stmt, SQLUSMALLINT column, ValueKind kind, const BoundColumn& bound, std::size_t row,
                   RowSet& rows, std::span<SQLWCHAR> chunk, TextRoom& text, ByteRoom& bytes,
                   Diagnostics* diagnostics) {
  const std::size_t target = static_cast<std::size_t>(column) - 1;
  const SQLLEN indicator = bound.indicators[row];
  if (indicator == SQL_NULL_DATA) {
    rows.PutNullAt(target);
    return true;
  }
  const std::uint8_t* cell = bound.buffer.data() + row * static_cast<std::size_t>(bound.width);
  if (kind == ValueKind::Decimal) return PutDecimalText(reinterpret_cast<const char*>(cell), rows, target, diagnostics);
  const bool wide = bound.cType == SQL_C_WCHAR;
  const SQLLEN room = wide ? bound.width - static_cast<SQLLEN>(sizeof(SQLWCHAR)) : bound.width;
  if (indicator == SQL_NO_TOTAL || indicator > room) {
    // Longer than the buffer: position on the row and read the value whole.
    if (!SQL_SUCCEEDED(SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(row + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE))) {
      ReadDiagnostics(SQL_HANDLE_STMT, stmt, diagnostics);
      return false;
    }
    return ReadCell(stmt, column, kind, rows, chunk, text, bytes, diagnostics);
  }
  bool stored;
  if (wide) {
    text.clear();
    AppendUtf8FromUtf16(reinterpret_cast<const SQLWCHAR*>(cell), static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR),
                        text);
    stored = rows.PutTextAt(target, text);
  } else {
    stored = rows.PutBytesAt(target, std::span<const std::uint8_t>(cell, static_cast<std::size_t>(indicator)));
  }
  if (!stored) AddDiagnostic(diagnostics, "HY001", L"The result is too large to be held in memory");
  return stored;
}

// The layout the bound timestamps are read in place as.
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) == sizeof(Timestamp) &&
              offsetof(SQL_TIMESTAMP_STRUCT, fraction) == offsetof(Timestamp, fraction) &&
              offsetof(SQL_TIMESTAMP_STRUCT, second) == offsetof(Timestamp, second));
static_assert(sizeof(SQLLEN) == sizeof(std::int64_t) && sizeof(SQLBIGINT) == sizeof(std::int64_t));

// Fetches the rows one at a time, at most maxRows of them when above 0,
// and has `take` read each; false when a fetch fails (with diagnostics) or
// `take` does.
template <typename Take>
bool FetchEach(SQLHSTMT stmt, std::int64_t maxRows, Diagnostics* diagnostics, Take take) {
  for (std::int64_t n = 0; maxRows <= 0 || n < maxRows; ++n) {
    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      ReadDiagnostics(SQL_HANDLE_STMT, stmt, diagnostics);
      return false;
    }
    if (!take()) return false;
  }
  return true;
}

}  // namespace

bool OdbcSession::Describe(SQLHSTMT stmt, SQLSMALLINT count, Diagnostics* diagnostics) {
  // A session mostly runs the same few statements: while a result has the
  // columns of the one before, its row set shares their description.
  const std::size_t n = static_cast<std::size_t>(count);
  const std::vector<ColumnInfo>* same = columns_ && columns_->size() == n ? columns_.get() : nullptr;
  std::vector<ColumnInfo> columns;  // when they differ
  if (same == nullptr) columns.reserve(n);
  for (SQLSMALLINT c = 0; c < count; ++c) {
    SQLWCHAR name[256] = {};
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
    if (!SQL_SUCCEEDED(SQLDescribeColW(stmt, static_cast<SQLUSMALLINT>(c + 1), name,
                                       static_cast<SQLSMALLINT>(std::size(name)), &nameLength, &type, &size,
                                       &digits, &nullable))) {
      ReadDiagnostics(SQL_HANDLE_STMT, stmt, diagnostics);
      return false;
    }
    ColumnInfo& info = described_;
    std::size_t units = std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(nameLength, 0)),
                                              std::size(name) - 1);
    WideFromUtf16Into(name, units, info.name);
    info.sqlType = type;
    info.columnSize = size;
    info.decimalDigits = digits;
    info.nullable = nullable != SQL_NO_NULLS;
    info.kind = KindOfSqlType(type);
    const std::size_t i = static_cast<std::size_t>(c);
    if (same != nullptr && (*same)[i] == info) continue;
    if (same != nullptr) {
      columns.reserve(n);
      columns.assign(same->begin(), same->begin() + static_cast<std::ptrdiff_t>(i));
      same = nullptr;
    }
    columns.push_back(info);
  }
  if (same == nullptr) columns_ = std::make_shared<const std::vector<ColumnInfo>>(std::move(columns));
  return true;
}

bool OdbcSession::ReadRows(StatementHandle& h, bool first, SQLSMALLINT count, std::int64_t maxRows, Result* result,
                           Diagnostics* diagnostics) {
  const SQLHSTMT stmt = h.stmt;
  const std::size_t n = static_cast<std::size_t>(count);
  // A prepared statement's result has the columns it had at its last run
  // (the server refuses to run it otherwise): they are described once.
  if (first && h.described && h.described->size() == n) {
    columns_ = h.described;
  } else if (!Describe(stmt, count, diagnostics)) {
    return false;
  }
  if (first && !h.text.empty()) h.described = columns_;
  // Drivers that read the result ahead (as PostgreSQL's does) know its size.
  SQLLEN announced = 0;
  std::int64_t expected = 0;  // 0: unknown
  if (SQL_SUCCEEDED(SQLRowCount(stmt, &announced)) && announced > 0) {
    expected = std::min<std::int64_t>(static_cast<std::int64_t>(announced), kReserveRowsAtMost);
    if (maxRows > 0) expected = std::min(expected, maxRows);
  }
  auto rows = std::make_shared<RowSet>(columns_, static_cast<std::size_t>(expected));
  result->rows = rows;
  // On the stack: a heap block of this size (and zeroed) per result costs
  // as much as reading a short result.
  SQLWCHAR chunk[kChunkUnits];
  TextRoom text;
  ByteRoom bytes;
  // A result of a few rows is read row by row into the buffers kept bound
  // for its columns: binding columns for block fetches would cost more
  // calls than it saves. A driver that cannot read a truncated bound cell
  // again is read cell by cell.
  bool ok;
  if (!blockFetch_) {
    ok = ReadCells(stmt, maxRows, *rows, chunk, text, bytes, diagnostics);
  } else if (expected == 0 || expected > kRowByRowRowsAtMost) {
    ok = ReadBlocks(h, maxRows, expected, *rows, chunk, text, bytes, diagnostics);
  } else {
    ok = ReadBoundRows(h, maxRows, *rows, chunk, text, bytes, diagnostics);
  }
  rows->Seal();
  return ok;
}

bool OdbcSession::ReadCells(SQLHSTMT stmt, std::int64_t maxRows, RowSet& rows, std::span<SQLWCHAR> chunk,
                            TextRoom& text, ByteRoom& bytes, Diagnostics* diagnostics) {
  const std::vector<ColumnInfo>& columns = rows.Columns();
  return FetchEach(stmt, maxRows, diagnostics, [&] {
    rows.AddRows(1);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (!ReadCell(stmt, static_cast<SQLUSMALLINT>(c + 1), columns[c].kind, rows, chunk, text, bytes, diagnostics)) {
        return false;
      }
    }
    return true;
  });
}

bool OdbcSession::PutBoundRows(SQLHSTMT stmt, std::span<const BoundColumn> bound, std::size_t count, RowSet& rows,
                               std::span<SQLWCHAR> chunk, TextRoom& text, ByteRoom& bytes,
                               Diagnostics* diagnostics) {
  const std::vector<ColumnInfo>& columns = rows.Columns();
  // Column by column: a run of fixed-width cells at once, the others cell
  // by cell.
  rows.AddRows(count);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const BoundColumn& b = bound[c];
    const auto* lengths = reinterpret_cast<const std::int64_t*>(b.indicators.data());
    switch (columns[c].kind) {
      case ValueKind::Bool:
      case ValueKind::Int16:
      case ValueKind::Int32:
      case ValueKind::Int64:
        rows.PutIntegers(c, reinterpret_cast<const std::int64_t*>(b.buffer.data()), lengths, count);
        break;
      case ValueKind::Single:
      case ValueKind::Double:
        rows.PutReals(c, reinterpret_cast<const double*>(b.buffer.data()), lengths, count);
        break;
      case ValueKind::Timestamp:
        rows.PutTimes(c, reinterpret_cast<const Timestamp*>(b.buffer.data()), lengths, count);
        break;
      default:
        for (std::size_t r = 0; r < count; ++r) {
          if (!TakeBoundCell(stmt, static_cast<SQLUSMALLINT>(c + 1), columns[c].kind, b, r, rows, chunk, text, bytes,
                             diagnostics)) {
            return false;
          }
        }
        break;
    }
  }
  return true;
}

void OdbcSession::Unbind(StatementHandle& h) {
  if (!h.rowColumns) return;
  SQLFreeStmt(h.stmt, SQL_UNBIND);
  h.rowColumns.reset();
}

bool OdbcSession::ReadBoundRows(StatementHandle& h, std::int64_t maxRows, RowSet& rows, std::span<SQLWCHAR> chunk,
                                TextRoom& text, ByteRoom& bytes, Diagnostics* diagnostics) {
  // The row set describes its columns with columns_: while that stays the
  // same description, the buffers bound for it stay bound.
  const SQLHSTMT stmt = h.stmt;
  if (h.rowColumns != columns_) {
    Unbind(h);
    const std::vector<ColumnInfo>& columns = *columns_;
    h.rowBound.resize(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      BoundColumn& b = h.rowBound[c];
      b = BoundFor(columns[c]);
      b.buffer.assign(static_cast<std::size_t>(b.width), 0);
      b.indicators.assign(1, 0);
      if (!SQL_SUCCEEDED(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c + 1), b.cType, b.buffer.data(), b.width,
                                    b.indicators.data()))) {
        ReadDiagnostics(SQL_HANDLE_STMT, stmt, diagnostics);
        SQLFreeStmt(stmt, SQL_UNBIND);
        return false;
      }
    }
    h.rowColumns = columns_;
  }
  const bool ok = FetchEach(stmt, maxRows, diagnostics,
                            [&] { return PutBoundRows(stmt, h.rowBound, 1, rows, chunk, text, bytes, diagnostics); });
  // The buffers stay bound, but no value of the result stays in them while
  // the session waits idle.
  for (BoundColumn& b : h.rowBound) std::fill(b.buffer.begin(), b.buffer.end(), std::uint8_t{0});
  return ok;
}

bool OdbcSession::ReadBlocks(StatementHandle& h, std::int64_t maxRows, std::int64_t expected, RowSet& rows,
                             std::span<SQLWCHAR> chunk, TextRoom& text, ByteRoom& bytes, Diagnostics* diagnostics) {
  const SQLHSTMT stmt = h.stmt;
  Unbind(h);
  const std::vector<ColumnInfo>& columns = rows.Columns();
  std::vector<BoundColumn> bound(columns.size());
  SQLLEN rowWidth = 0;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    bound[c] = BoundFor(columns[c]);
    rowWidth += bound[c].width + static_cast<SQLLEN>(sizeof(SQLLEN));
  }
  SQLULEN block = std::clamp<SQLULEN>(static_cast<SQLULEN>(kBlockBytes / std::max<SQLLEN>(rowWidth, 1)), 1, 1024);
  if (expected > 0) block = std::min(block, static_cast<SQLULEN>(expected));
  if (maxRows > 0) block = std::min(block, static_cast<SQLULEN>(maxRows));
  SQLULEN fetched = 0;
  // The statement may go on to a further result: the binding to the
  // buffers below (and to `fetched`) is undone however the read ends.
  struct UndoBinding {
    SQLHSTMT stmt;
    ~UndoBinding() {
      SQLFreeStmt(stmt, SQL_UNBIND);
      SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
      SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    }
  } undo{stmt};
  if (!SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(block), 0)) ||
      !SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0))) {
    ReadDiagnostics(SQL_HANDLE_STMT, stmt, diagnostics);
    return false;
  }
  for (std::size_t c = 0; c < columns.size(); ++c) {
    BoundColumn& b = bound[c];
    b.buffer.assign(block * static_cast<std::size_t>(b.width), 0);
    b.indicators.assign(block, 0);
    if (!SQL_SUCCEEDED(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c + 1), b.cType, b.buffer.data(), b.width,
                                  b.indicators.data()))) {
      ReadDiagnostics(SQL_HANDLE_STMT, stmt, diagnostics);
      return false;
    }
  }
  bool ok = true;
  std::int64_t total = 0;
  while (ok && (maxRows <= 0 || total < maxRows)) {
    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      ReadDiagnostics(SQL_HANDLE_STMT, stmt, diagnostics);
      ok = false;
      break;
    }
    std::size_t count = fetched;
    if (maxRows > 0) count = std::min<std::size_t>(count, static_cast<std::size_t>(maxRows - total));
    ok = PutBoundRows(stmt, bound, count, rows, chunk, text, bytes, diagnostics);
    // After the first block, room for the texts of the rows announced.
    if (total == 0 && expected > static_cast<std::int64_t>(count)) {
      for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::size_t held = rows.HeldBytes(c);
        if (held > 0) rows.ReserveBytes(c, held / count * static_cast<std::size_t>(expected) / 8 * 9);
      }
    }
    total += static_cast<std::int64_t>(count);
  }
  return ok;
}

}  // namespace ado::backend::odbc
