/*
 * Holds the results a command run returns and walks the rows of one of them, with the row set's
 * fields on top. Open runs a given command, or makes one over a given connection or over one
 * opened from a connection string; Attach then takes every result of the response, and the one at
 * its index becomes current. position_ indexes a row of rows_ (-1 is BOF, RowCount is EOF), and
 * every move, GetRows and each Field read go through it. NextRecordset hands the whole results
 * vector on to a new recordset at the next index and closes this one. Fields and each Field keep a
 * pointer back to the recordset and read its rows_ and position_ at each call.
 */
#include <algorithm>
#include <string>

#include "platform/ado/objects.h"
#include "platform/ado/values.h"

namespace ado {
namespace {

constexpr const wchar_t* kClosed = L"Operation is not allowed when the object is closed.";
constexpr const wchar_t* kNoCurrent =
    L"Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current record.";

// The object behind a VT_DISPATCH/VT_UNKNOWN variant, asked for interface T.
template <typename T>
_com_ptr_t<T> ObjectOf(const VARIANT& value) {
  const VARIANT* v = &value;
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal != nullptr) v = v->pvarVal;
  // Any other variant type, or a null object, gives null, so Open falls through to its text and
  // connection-string cases.
  if ((v->vt != VT_DISPATCH && v->vt != VT_UNKNOWN) || v->punkVal == nullptr) return nullptr;
  void* object = nullptr;
  if (FAILED(v->punkVal->QueryInterface(T::kInterfaceId, &object))) return nullptr;
  return _com_ptr_t<T>(static_cast<T*>(object), false);
}

// COM marks an omitted optional argument as VT_ERROR with DISP_E_PARAMNOTFOUND; an empty variant
// counts as omitted too.
bool Missing(const VARIANT& v) { return v.vt == VT_EMPTY || (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND); }

}  // namespace

_Recordset::_Recordset() : fields_(this) { fields_.recordset_ = this; }

_Recordset::~_Recordset() = default;

void _Recordset::CheckOpen() const {
  if (!open_) Raise(adErrObjectClosed, kClosed);
}

void _Recordset::CheckCurrent() const {
  CheckOpen();
  // A current record is a row index in [0, RowCount); BOF (-1) and EOF (RowCount) both fail here.
  if (position_ < 0 || static_cast<std::size_t>(position_) >= rows_->RowCount()) Raise(adErrNoCurrentRecord, kNoCurrent);
}

void _Recordset::Attach(backend::Response response, std::size_t first, _ConnectionPtr connection) {
  results_ = std::move(response.results);
  result_ = first;
  connection_ = connection;
  // A result with no row set (only a count of rows affected) leaves the recordset closed.
  rows_ = result_ < results_.size() ? results_[result_].rows : nullptr;
  open_ = rows_ != nullptr;
  // Starts on the first row; with no rows, position 0 is EOF and BOF at once.
  position_ = 0;
}

void _Recordset::Open(const _variant_t& source, const _variant_t& connection, CursorTypeEnum, LockTypeEnum, LONG) {
  if (open_) Raise(adErrObjectOpen, L"Operation is not allowed when the object is open.");
  // A MaxRecords of zero or less means no limit, passed on as 0.
  const std::int64_t limit = maxRecords_ > 0 ? maxRecords_ : 0;
  if (_CommandPtr command = ObjectOf<_Command>(source)) {
    backend::Response response = command->Run(limit);
    Attach(std::move(response), 0, command->GetActiveConnection());
    return;
  }
  if (source.vt != VT_BSTR) Raise(adErrInvalidArgument, L"The source of the recordset is neither a command nor a text.");
  _ConnectionPtr target = ObjectOf<_Connection>(connection);
  bool own = false;
  // A connection string gets a connection of its own, opened with an empty user and password and
  // closed once the command has run; the recordset then keeps no connection.
  if (!target) {
    if (connection.vt != VT_BSTR) {
      Raise(adErrInvalidConnection,
            L"The connection cannot be used to perform this operation. It is either closed or invalid in this context.");
    }
    target.Attach(MakeConnection().Detach());
    target->Open(_bstr_t(connection.bstrVal, true), _bstr_t(L""), _bstr_t(L""));
    own = true;
  }
  _CommandPtr command = MakeCommand();
  command->PutRefActiveConnection(target);
  command->PutCommandText(_bstr_t(source.bstrVal, true));
  command->PutCommandType(adCmdText);
  // The command takes the connection's time-out, as a command made by hand would not.
  command->PutCommandTimeout(target->GetCommandTimeout());
  backend::Response response = command->Run(limit);
  if (own) target->Close();
  Attach(std::move(response), 0, own ? nullptr : target);
}

void _Recordset::Close() {
  CheckOpen();
  open_ = false;
  rows_ = nullptr;
  results_.clear();
}

bool _Recordset::GetEndOfFile() const {
  CheckOpen();
  return rows_->RowCount() == 0 || position_ >= static_cast<std::int64_t>(rows_->RowCount());
}

bool _Recordset::GetBOF() const {
  CheckOpen();
  // BOF holds only after MovePrevious from the first row, or when there are no rows.
  return position_ < 0 || rows_->RowCount() == 0;
}

LONG _Recordset::GetRecordCount() const {
  CheckOpen();
  return static_cast<LONG>(rows_->RowCount());
}

void _Recordset::MoveNext() {
  CheckOpen();
  // From BOF (-1) this reaches row 0; only at EOF does it fail. With 3 rows, positions run from -1
  // to 3.
  if (position_ >= static_cast<std::int64_t>(rows_->RowCount())) Raise(adErrNoCurrentRecord, kNoCurrent);
  ++position_;
}

void _Recordset::MovePrevious() {
  CheckOpen();
  // From EOF it steps back onto the last row; only at BOF does it fail.
  if (position_ < 0) Raise(adErrNoCurrentRecord, kNoCurrent);
  --position_;
}

void _Recordset::MoveFirst() {
  CheckOpen();
  position_ = 0;
}

void _Recordset::MoveLast() {
  CheckOpen();
  position_ = rows_->RowCount() == 0 ? 0 : static_cast<std::int64_t>(rows_->RowCount()) - 1;
}

void _Recordset::PutMaxRecords(LONG rows) {
  // The limit is read by Open, so it can be set only while closed.
  if (open_) Raise(adErrObjectOpen, L"Operation is not allowed when the object is open.");
  maxRecords_ = rows;
}

FieldsPtr _Recordset::GetFields() {
  CheckOpen();
  return FieldsPtr(&fields_);
}

_variant_t _Recordset::GetRows(LONG rows, const _variant_t& start, const _variant_t& fields) {
  CheckOpen();
  const std::size_t total = rows_->RowCount();
  std::int64_t from = position_;
  if (!Missing(start)) {
    _variant_t bookmark;
    if (FAILED(VariantChangeType(&bookmark, &start, 0, VT_I4))) Raise(adErrInvalidArgument, L"Unknown bookmark.");
    if (bookmark.lVal == adBookmarkFirst) {
      from = 0;
    } else if (bookmark.lVal == adBookmarkLast) {
      // With no rows this is -1, which the check below refuses.
      from = static_cast<std::int64_t>(total) - 1;
    } else if (bookmark.lVal != adBookmarkCurrent) {
      Raise(adErrInvalidArgument, L"Unknown bookmark.");
    }
  }
  if (from < 0 || static_cast<std::size_t>(from) >= total) Raise(adErrNoCurrentRecord, kNoCurrent);

  std::vector<std::size_t> columns;
  auto nameAt = [this](std::size_t i) { return std::wstring_view(rows_->Columns()[i].name); };
  // A list held by reference is the array referred to.
  const VARIANT* held = &fields;
  // The list may come by reference, and the array itself by value or by reference.
  if (held->vt == (VT_BYREF | VT_VARIANT) && held->pvarVal != nullptr) held = held->pvarVal;
  SAFEARRAY* list = nullptr;
  if ((held->vt & VT_ARRAY) != 0) {
    list = (held->vt & VT_BYREF) == 0 ? held->parray
                                      : held->byref != nullptr ? *static_cast<SAFEARRAY**>(held->byref) : nullptr;
  }
  // Omitted: every column, in order.
  if (Missing(fields)) {
    for (std::size_t c = 0; c < rows_->ColumnCount(); ++c) columns.push_back(c);
  } else if (list != nullptr) {
    // A list of one dimension, read as the array's own elements are,
    // whatever the variant says.
    VARTYPE type = VT_EMPTY;
    if (SafeArrayGetDim(list) != 1 || FAILED(SafeArrayGetVartype(list, &type))) {
      Raise(adErrItemNotFound, kItemNotFound);
    }
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(list, 1, &lower);
    SafeArrayGetUBound(list, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
      _variant_t item;
      // A variant element is copied as it is; a BSTR element comes back as a copy, which the
      // _bstr_t takes over without copying again.
      if (type == VT_VARIANT) {
        SafeArrayGetElement(list, &i, &item);
      } else if (type == VT_BSTR) {
        BSTR name = nullptr;
        SafeArrayGetElement(list, &i, &name);
        item = _variant_t(_bstr_t(name, false));
      } else {
        // A number of any width, in a VARIANT of its type (whose union
        // holds any of them), found as a single position is.
        if (type == VT_DISPATCH || type == VT_UNKNOWN || SafeArrayGetElemsize(list) > sizeof(LONGLONG)) {
          Raise(adErrItemNotFound, kItemNotFound);
        }
        VARIANT number;
        VariantInit(&number);
        SafeArrayGetElement(list, &i, &number.llVal);
        number.vt = type;
        item = _variant_t(number);
      }
      // Each item, a name or a position, is resolved against the columns' names by ItemPosition.
      columns.push_back(ItemPosition(item, rows_->ColumnCount(), nameAt));
    }
  } else {
    // A single name or position selects one column.
    columns.push_back(ItemPosition(fields, rows_->ColumnCount(), nameAt));
  }

  // From the start row to the end, cut to `rows` when it is not negative: with 10 rows, from 4 and
  // rows 3, count is 3; rows -1 gives 6.
  std::size_t count = total - static_cast<std::size_t>(from);
  if (rows >= 0 && static_cast<std::size_t>(rows) < count) count = static_cast<std::size_t>(rows);
  // The first dimension varies fastest, so cell (column c, row r) lies at r * columns + c.
  SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(columns.size()), 0}, {static_cast<ULONG>(count), 0}};
  SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
  if (array == nullptr) _com_issue_error(E_OUTOFMEMORY);
  _variant_t out;
  // `out` owns the array before anything can throw, so a throw below frees it; it is first
  // unlocked in the catch, since a locked array cannot be destroyed.
  out.parray = array;
  out.vt = VT_ARRAY | VT_VARIANT;
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  auto* cells = static_cast<VARIANT*>(data);
  try {
    // Field by field within tiles of rows: each field's loop is of one
    // type, and a tile of the array stays in the cache while its fields
    // are written.
    constexpr std::size_t kTileRows = 256;
    // 600 rows give tiles at 0, 256 and 512, of 256, 256 and 88 rows.
    for (std::size_t tile = 0; tile < count; tile += kTileRows) {
      const std::size_t rowsInTile = std::min(kTileRows, count - tile);
      for (std::size_t c = 0; c < columns.size(); ++c) {
        // Writes rowsInTile cells of one column, starting at row from + tile, a stride of
        // columns.size() apart.
        ColumnToVariants(*rows_, columns[c], static_cast<std::size_t>(from) + tile, rowsInTile,
                         &cells[tile * columns.size() + c], columns.size());
      }
    }
  } catch (...) {
    SafeArrayUnaccessData(array);
    throw;
  }
  SafeArrayUnaccessData(array);
  // Leaves the position after the last row read: reading to the end leaves EOF true.
  position_ = from + static_cast<std::int64_t>(count);
  return out;
}

_RecordsetPtr _Recordset::NextRecordset(VARIANT* recordsAffected) {
  // A recordset that was closed with results still held may still move on.
  if (results_.empty() && !open_) Raise(adErrObjectClosed, kClosed);
  const std::size_t next = result_ + 1;
  _RecordsetPtr following = next < results_.size() ? MakeRecordset() : nullptr;
  if (following) {
    if (recordsAffected != nullptr) {
      VariantClear(recordsAffected);
      recordsAffected->vt = VT_I4;
      // A result with rows reports -1; one without reports its count of rows affected.
      recordsAffected->lVal = results_[next].rows ? -1 : static_cast<LONG>(results_[next].rowsAffected);
    }
    backend::Response rest;
    // The whole vector goes over with the next index, so the new recordset can itself call
    // NextRecordset.
    rest.results = std::move(results_);
    following->Attach(std::move(rest), next, connection_);
  }
  // This recordset closes in every case; past the last result the call returns null.
  open_ = false;
  rows_ = nullptr;
  results_.clear();
  return following;
}

LONG Fields::GetCount() const {
  recordset_->CheckOpen();
  return static_cast<LONG>(recordset_->rows_->ColumnCount());
}

FieldPtr Fields::GetItem(const _variant_t& index) const {
  recordset_->CheckOpen();
  const backend::RowSet& rows = *recordset_->rows_;
  const std::size_t column = ItemPosition(index, rows.ColumnCount(),
                                          [&rows](std::size_t i) { return std::wstring_view(rows.Columns()[i].name); });
  std::vector<ComPart<Field>>& items = recordset_->fieldItems_;
  // Field objects are made lazily for every column at once, again when a column lies beyond the
  // set made for an earlier result.
  if (column >= items.size()) {
    // Field objects handed out stay where they are: a new set for all the
    // columns replaces the former one, which is kept.
    if (!items.empty()) recordset_->formerFieldItems_.push_back(std::move(items));
    items = std::vector<ComPart<Field>>();
    items.reserve(rows.ColumnCount());
    for (std::size_t c = 0; c < rows.ColumnCount(); ++c) {
      ComPart<Field>& field = items.emplace_back(recordset_);
      field.recordset_ = recordset_;
      field.column_ = c;
    }
  }
  return FieldPtr(&items[column]);
}

const backend::ColumnInfo& Field::Column(bool current) const {
  // A value needs a current row; name, type and sizes need only an open recordset.
  if (current) {
    recordset_->CheckCurrent();
  } else {
    recordset_->CheckOpen();
  }
  // A Field from an earlier result with more columns fails here.
  if (column_ >= recordset_->rows_->ColumnCount()) Raise(adErrItemNotFound, kItemNotFound);
  return recordset_->rows_->Columns()[column_];
}

_bstr_t Field::GetName() const { return _bstr_t(Column(false).name.c_str()); }

DataTypeEnum Field::GetType() const { return AdoTypeOfColumn(Column(false)); }

LONG Field::GetDefinedSize() const {
  const std::uint64_t size = Column(false).columnSize;
  // Sizes above LONG's range are reported as its largest value.
  return size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(size);
}

BYTE Field::GetPrecision() const {
  const backend::ColumnInfo& column = Column(false);
  // 255 is reported for a column that is not a decimal, for both precision and scale.
  if (column.kind != backend::ValueKind::Decimal) return 255;
  return static_cast<BYTE>(std::min<std::uint64_t>(column.columnSize, 255));
}

BYTE Field::GetNumericScale() const {
  const backend::ColumnInfo& column = Column(false);
  return column.kind == backend::ValueKind::Decimal ? static_cast<BYTE>(column.decimalDigits) : 255;
}

_variant_t Field::GetValue() const {
  Column(true);
  _variant_t value;
  CellToVariant(*recordset_->rows_, column_, static_cast<std::size_t>(recordset_->position_), &value);
  return value;
}

LONG Field::GetActualSize() const {
  const backend::ColumnInfo& column = Column(true);
  const backend::RowSet& rows = *recordset_->rows_;
  const auto row = static_cast<std::size_t>(recordset_->position_);
  // A null cell has an actual size of 0.
  if (rows.IsNull(column_, row)) return 0;
  switch (column.kind) {
    case backend::ValueKind::Text: {
      // A character beyond the first plane (a four-byte lead) takes two
      // UTF-16 units.
      std::size_t characters = 0;
      std::size_t units = 0;
      // The text is read as UTF-8 bytes: each byte that is not a continuation starts a character,
      // and a lead byte of 0xF0 or more adds a second UTF-16 unit. For "aé😀", that is 3 characters
      // and 4 units, so 8 bytes for a wide type and 3 otherwise.
      for (unsigned char c : rows.TextAt(column_, row)) {
        characters += (c & 0xC0) != 0x80;
        units += ((c & 0xC0) != 0x80) + (c >= 0xF0);
      }
      const DataTypeEnum type = AdoTypeOfColumn(column);
      const bool wide = type == adWChar || type == adVarWChar || type == adLongVarWChar;
      return static_cast<LONG>(wide ? units * 2 : characters);
    }
    default: return static_cast<LONG>(rows.SizeAt(column_, row));
  }
}

}  // namespace ado
