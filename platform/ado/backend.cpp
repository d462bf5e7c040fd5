/*
 * Stores a result column by column and parses and formats exact decimals. Each column has a Store
 * of four runs: a null bitmap, fixed-width cells, uint32 end offsets, and a heap of text or binary
 * bytes. Layout first places all stores and their runs in one block from the wiping allocator,
 * sized for the expected rows. A run that outgrows its room moves to a heap block of its own
 * through Extend and Grow. Rows arrive either row by row (BeginRow, then Puts that advance next_)
 * or column by column (AddRows, then *At or run calls); each cell sets its null bit and appends to
 * fixed, or to ends and heap. Seal and RemoveColumns shrink afterwards, and PackBlock lays the
 * block out again exactly when much of it is spare.
 */
#include "platform/ado/backend.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "platform/ado/ascii_text.h"

namespace ado::backend {
namespace {

// A result of this many rows at most gets room for its texts in its block,
// this many bytes a row for each text or binary column.
constexpr std::size_t kTextRoomRowsAtMost = 8;
// With 8 rows a text column gets 256 heap bytes in the block; with 9 rows or more it gets none.
constexpr std::size_t kTextRoomPerRow = 32;
// Seal and RemoveColumns give back spare room only where it is more than
// this and more than an eighth of what is held: a copy costs more than a
// few bytes kept.
constexpr std::size_t kSpareKept = 512;

// Example: 600 spare of 4000 held gives true (600 > 512 and 600 > 500); 600 spare of 8000 held
// gives false (600 < 1000).
bool WorthGivingBack(std::size_t spare, std::size_t held) { return spare > kSpareKept && spare > held / 8; }

// Keeps every run and the Store array at 8-byte offsets in the block, e.g. 13 becomes 16.
constexpr std::size_t RoundUp8(std::size_t bytes) { return (bytes + 7) & ~std::size_t{7}; }

// A width of 0 marks a column kept in ends and heap; Layout, SizeAt and PutNullAt choose between
// the two layouts by this test.
std::size_t WidthOf(ValueKind kind) {
  switch (kind) {
    case ValueKind::Bool: return 1;
    case ValueKind::Int16: return 2;
    case ValueKind::Int32: return 4;
    case ValueKind::Int64: return 8;
    case ValueKind::Single: return 4;
    case ValueKind::Double: return 8;
    case ValueKind::Decimal: return sizeof(Decimal);
    case ValueKind::Timestamp: return sizeof(Timestamp);
    default: return 0;  // Text, Bytes: variable
  }
}

// Multiplies the 96-bit magnitude by 10 and adds a digit; false on overflow.
bool MulAdd10(Decimal& d, unsigned digit) {
  // low can pass 64 bits, since lo*10 is below 2^68; the part above bit 64 is carried into hi*10
  // on the next line.
  unsigned __int128 low = static_cast<unsigned __int128>(d.lo) * 10 + digit;
  unsigned __int128 high = static_cast<unsigned __int128>(d.hi) * 10 + static_cast<std::uint64_t>(low >> 64);
  // The magnitude is 96 bits, so hi must stay within 32; on failure d is left unchanged.
  if (high > std::numeric_limits<std::uint32_t>::max()) return false;
  d.lo = static_cast<std::uint64_t>(low);
  d.hi = static_cast<std::uint32_t>(high);
  return true;
}

}  // namespace

// Only spaces are skipped around the number. A second '.' stops the scan and then fails the end
// check. Example "-12.345": negative, head 12345, five head digits, scale 3.
bool ParseDecimal(std::string_view text, Decimal* out) {
  Decimal d;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) d.negative = text[i++] == '-';
  bool digits = false;
  bool point = false;
  // The first 19 digits fit in 64 bits: they are gathered there, and only
  // longer numbers take the 96-bit steps.
  std::uint64_t head = 0;
  int headDigits = 0;
  // Decimals past the 28th, or past those the 96 bits hold beside the whole
  // part, are dropped; only a whole part that does not fit fails.
  bool cut = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    digits = true;
    // Once 28 decimals are kept or one was cut, further fraction digits are read but ignored.
    if (point && (cut || d.scale == 28)) continue;
    // 19 nines (about 1e19) still fit below 2^64 (about 1.8e19); at the 19th digit head moves into
    // d.lo so MulAdd10 goes on from there.
    if (headDigits < 19) {
      head = head * 10 + static_cast<unsigned>(c - '0');
      if (++headDigits == 19) d.lo = head;
    } else if (!MulAdd10(d, static_cast<unsigned>(c - '0'))) {
      // An overflow in the whole part fails; in the fraction it drops this digit and, through cut,
      // all later ones.
      if (!point) return false;
      cut = true;
      continue;
    }
    // scale counts only the fraction digits that were kept.
    if (point) ++d.scale;
  }
  // A number of fewer than 19 digits never reached the copy inside the loop.
  if (headDigits < 19) d.lo = head;
  while (i < text.size() && text[i] == ' ') ++i;
  // At least one digit is needed, and only spaces may follow it: "." and "12x" fail.
  if (!digits || i != text.size()) return false;
  // Zero is never negative: "-0.00" yields lo 0, scale 2, negative false.
  if (d.lo == 0 && d.hi == 0) d.negative = false;
  *out = d;
  return true;
}

// The do-while emits at least one digit, so zero formats as "0" (or "0.00" with scale 2).
std::string FormatDecimal(const Decimal& value) {
  unsigned __int128 n = (static_cast<unsigned __int128>(value.hi) << 64) | value.lo;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  } while (n != 0);
  if (value.scale > 0) {
    // Pads so a digit precedes the point: lo 5, scale 3 gives "5", then "0005", then "0.005".
    if (digits.size() <= value.scale) digits.insert(0, value.scale - digits.size() + 1, '0');
    digits.insert(digits.size() - value.scale, 1, '.');
  }
  if (value.negative) digits.insert(digits.begin(), '-');
  return digits;
}

// clear keeps out's capacity, so a reused string is not allocated again. The reserve is a lower
// bound, since code points above U+FFFF take two units.
void Utf16Into(std::wstring_view text, std::u16string& out) {
  out.clear();
  out.reserve(text.size());
  EncodeUtf16(text, [&out](char16_t unit) { out.push_back(unit); });
}

std::string Utf8FromWide(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) win32_internal::AppendUtf8(static_cast<std::uint32_t>(wc), out);
  return out;
}

// All constructors meet in Layout with stores_ still null, so it builds fresh stores from the
// column kinds.
RowSet::RowSet(std::vector<ColumnInfo> columns)
    : RowSet(std::make_shared<const std::vector<ColumnInfo>>(std::move(columns))) {}

RowSet::RowSet(std::shared_ptr<const std::vector<ColumnInfo>> columns) : RowSet(std::move(columns), 0) {}

RowSet::RowSet(std::shared_ptr<const std::vector<ColumnInfo>> columns, std::size_t rows)
    : columns_(std::move(columns)) {
  Layout(rows, false);
}

// Own runs are freed before the block, because the Store array that records them lives in the
// block.
RowSet::~RowSet() {
  for (std::size_t c = 0; c < columns_->size(); ++c) stores_[c].FreeOwnRuns();
  if (block_ != nullptr) Blocks().deallocate(block_, blockBytes_);
}

// Makes a new block for the stores and for every run not on a block of its
// own: with room for `rows` rows (and texts of a small result), or with
// `exact` just the room the runs take, and moves their bytes there.
void RowSet::Layout(std::size_t rows, bool exact) {
  const std::size_t n = columns_->size();
  const bool fresh = stores_ == nullptr;
  // Example: 4 rows give each text or binary column 128 heap bytes; an exact layout gives none.
  const std::size_t textRoom = !exact && rows <= kTextRoomRowsAtMost ? rows * kTextRoomPerRow : 0;
  // A run on a block of its own stays there; the others get their size, or
  // with `wanted` the room for the rows expected.
  auto roomOf = [&](const Run& run, std::size_t wanted) -> std::size_t {
    // Both passes below skip own runs, so they keep their heap blocks.
    if (run.own) return 0;
    return RoundUp8(exact ? run.size : std::max(run.size, wanted));
  };
  // k follows the order of Runs(): null bits (10 rows take 2 bytes), fixed cells, 4-byte ends for
  // variable columns, then heap room.
  auto wantedOf = [&](const Store& s, std::size_t which) -> std::size_t {
    switch (which) {
      case 0: return (rows + 7) / 8;
      case 1: return rows * s.width;
      case 2: return s.width == 0 ? rows * sizeof(std::uint32_t) : 0;
      default: return s.width == 0 ? textRoom : 0;
    }
  };
  // storeOf returns a reference to this one object and rewrites it on each call, so each result is
  // used before the next call.
  Store made;  // the store of a column not yet laid out
  auto storeOf = [&](std::size_t c) -> const Store& {
    if (!fresh) return stores_[c];
    made = Store{};
    made.kind = (*columns_)[c].kind;
    made.width = WidthOf(made.kind);
    return made;
  };
  std::size_t total = RoundUp8(n * sizeof(Store));
  for (std::size_t c = 0; c < n; ++c) {
    const Store& s = storeOf(c);
    const auto runs = s.Runs();
    for (std::size_t k = 0; k < runs.size(); ++k) total += roomOf(*runs[k], wantedOf(s, k));
  }
  // total is 0 only with no columns, and then there is no block.
  std::uint8_t* block = total == 0 ? nullptr : Blocks().allocate(total);
  auto* stores = reinterpret_cast<Store*>(block);
  std::uint8_t* at = block + RoundUp8(n * sizeof(Store));
  for (std::size_t c = 0; c < n; ++c) {
    // The copied Store still points at the old runs; the memcpy below reads them there.
    Store* s = new (stores + c) Store(storeOf(c));
    const auto runs = s->Runs();
    for (std::size_t k = 0; k < runs.size(); ++k) {
      Run& run = *runs[k];
      const std::size_t room = roomOf(run, wantedOf(*s, k));
      if (run.own) continue;
      if (run.size != 0) std::memcpy(at, run.data, run.size);
      // A run given no room, such as the fixed run of a text column, gets a null pointer.
      run.data = room == 0 ? nullptr : at;
      run.capacity = room;
      at += room;
    }
  }
  // The old block goes only after every run has been copied out of it.
  if (block_ != nullptr) Blocks().deallocate(block_, blockBytes_);
  block_ = block;
  blockBytes_ = total;
  stores_ = stores;
}

// Gives back the room of the block where much of it is spare.
void RowSet::PackBlock() {
  const std::size_t n = columns_->size();
  // held is what an exact Layout would take; the rest of blockBytes_ is spare.
  std::size_t held = RoundUp8(n * sizeof(Store));
  for (std::size_t c = 0; c < n; ++c) {
    for (const Run* run : std::as_const(stores_[c]).Runs()) {
      if (!run->own) held += RoundUp8(run->size);
    }
  }
  if (WorthGivingBack(blockBytes_ - held, held)) Layout(rows_, true);
}

// Grow always leaves the run on its own block, even at the same capacity; Seal relies on this to
// shrink an own run to its size.
void RowSet::Grow(Run& run, std::size_t capacity) {
  // Moved by hand, not by realloc, which would give the former block back
  // as it is.
  std::uint8_t* data = Blocks().allocate(capacity);
  if (run.size != 0) std::memcpy(data, run.data, run.size);
  if (run.own) Blocks().deallocate(run.data, run.capacity);
  run.data = data;
  run.capacity = capacity;
  run.own = true;
}

// Lengthens the run by `bytes` bytes (left as they are) and returns them.
std::uint8_t* RowSet::Extend(Run& run, std::size_t bytes) {
  const std::size_t size = run.size + bytes;
  // Example: an empty run asked for 4 bytes gets 16; a run of 14 of 16 asked for 4 more gets 32.
  if (size > run.capacity) Grow(run, std::max({size, run.capacity * 2, std::size_t{16}}));
  // The pointer is valid only until the next Extend of this run, which may move it.
  std::uint8_t* at = run.data + run.size;
  run.size = size;
  return at;
}

std::size_t RowSet::SizeAt(std::size_t column, std::size_t row) const {
  if (IsNull(column, row)) return 0;
  const Store& s = stores_[column];
  if (s.width != 0) return s.width;
  return TextAt(column, row).size();
}

// A NULL cell returns the default Value, whose kind is Null.
Value RowSet::At(std::size_t column, std::size_t row) const {
  Value v;
  if (IsNull(column, row)) return v;
  v.kind = stores_[column].kind;
  switch (v.kind) {
    case ValueKind::Bool:
    case ValueKind::Int16:
    case ValueKind::Int32:
    case ValueKind::Int64: v.integer = Integer(column, row); break;
    case ValueKind::Single:
    case ValueKind::Double: v.real = Real(column, row); break;
    case ValueKind::Decimal: v.decimal = DecimalAt(column, row); break;
    case ValueKind::Timestamp: v.time = TimeAt(column, row); break;
    case ValueKind::Text: v.text = text::FromUtf8(TextAt(column, row)); break;
    case ValueKind::Bytes: {
      auto b = BytesAt(column, row);
      v.bytes.assign(b.begin(), b.end());
      break;
    }
    case ValueKind::Null: break;
  }
  return v;
}

void RowSet::BeginRow() {
  // rows_ counts the row before its cells arrive; next_ restarts at column 0.
  ++rows_;
  next_ = 0;
}

void RowSet::AddRows(std::size_t count) { rows_ += count; }

void RowSet::MarkNull(Store& store, bool null) {
  // cells doubles as the row index. A new bitmap byte is zeroed at each multiple of 8, e.g. row 8
  // starts the second byte.
  const std::size_t row = store.cells++;
  if (row % 8 == 0) *Extend(store.nulls, 1) = 0;
  if (null) store.nulls.data[row / 8] |= static_cast<std::uint8_t>(1u << (row % 8));
}

void RowSet::PutNullAt(std::size_t column) {
  Store& s = stores_[column];
  if (s.width != 0) {
    // A NULL still takes a zeroed cell, so row r stays at offset r*width.
    std::memset(Extend(s.fixed, s.width), 0, s.width);
  } else {
    // A NULL repeats the previous end, so it reads back as an empty span; this read happens before
    // MarkNull raises cells.
    const std::uint32_t end = s.cells == 0 ? 0 : EndAt(s, s.cells - 1);
    std::memcpy(Extend(s.ends, sizeof(end)), &end, sizeof(end));
  }
  MarkNull(s, true);
}

template <typename T>
void RowSet::PutFixed(std::size_t column, const T& value) {
  Store& s = stores_[column];
  MarkNull(s, false);
  std::memcpy(Extend(s.fixed, sizeof(T)), &value, sizeof(T));
}

void RowSet::PutIntegerAt(std::size_t column, std::int64_t value) {
  switch (stores_[column].kind) {
    // Bool keeps 0 or 1; Int16 and Int32 are narrowed by the casts.
    case ValueKind::Bool: PutFixed(column, static_cast<std::uint8_t>(value != 0)); break;
    case ValueKind::Int16: PutFixed(column, static_cast<std::int16_t>(value)); break;
    case ValueKind::Int32: PutFixed(column, static_cast<std::int32_t>(value)); break;
    default: PutFixed(column, value); break;
  }
}

void RowSet::PutRealAt(std::size_t column, double value) {
  if (stores_[column].kind == ValueKind::Single) {
    PutFixed(column, static_cast<float>(value));
  } else {
    PutFixed(column, value);
  }
}

void RowSet::PutDecimalAt(std::size_t column, const Decimal& value) { PutFixed(column, value); }

void RowSet::PutTimeAt(std::size_t column, const Timestamp& value) { PutFixed(column, value); }

bool RowSet::PutVariable(std::size_t column, const std::uint8_t* data, std::size_t size) {
  Store& s = stores_[column];
  std::size_t end = s.heap.size + size;
  // Offsets are uint32, so a column's heap stays below 4 GiB. The check comes before MarkNull, so
  // a refused value leaves the store as it was.
  if (end > std::numeric_limits<std::uint32_t>::max()) return false;
  MarkNull(s, false);
  if (size != 0) std::memcpy(Extend(s.heap, size), data, size);
  const auto end32 = static_cast<std::uint32_t>(end);
  std::memcpy(Extend(s.ends, sizeof(end32)), &end32, sizeof(end32));
  return true;
}

bool RowSet::PutTextAt(std::size_t column, std::string_view utf8) {
  return PutVariable(column, reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size());
}

bool RowSet::PutBytesAt(std::size_t column, std::span<const std::uint8_t> bytes) {
  return PutVariable(column, bytes.data(), bytes.size());
}

template <typename T, typename From>
void RowSet::PutRun(std::size_t column, const From* values, const std::int64_t* lengths, std::size_t count) {
  Store& s = stores_[column];
  // The fixed run grows once for all count cells; a NULL cell is written as T{}.
  std::uint8_t* out = Extend(s.fixed, count * sizeof(T));
  for (std::size_t i = 0; i < count; ++i, out += sizeof(T)) {
    const bool null = lengths[i] < 0;
    MarkNull(s, null);
    const T value = null ? T{} : static_cast<T>(values[i]);
    std::memcpy(out, &value, sizeof(T));
  }
}

void RowSet::PutIntegers(std::size_t column, const std::int64_t* values, const std::int64_t* lengths,
                         std::size_t count) {
  switch (stores_[column].kind) {
    case ValueKind::Bool: {
      // Any non-zero value is true.
      Store& s = stores_[column];
      // One byte per cell; a NULL cell stores 0.
      std::uint8_t* out = Extend(s.fixed, count);
      for (std::size_t i = 0; i < count; ++i) {
        MarkNull(s, lengths[i] < 0);
        out[i] = lengths[i] >= 0 && values[i] != 0;
      }
      break;
    }
    case ValueKind::Int16: PutRun<std::int16_t>(column, values, lengths, count); break;
    case ValueKind::Int32: PutRun<std::int32_t>(column, values, lengths, count); break;
    default: PutRun<std::int64_t>(column, values, lengths, count); break;
  }
}

void RowSet::PutReals(std::size_t column, const double* values, const std::int64_t* lengths, std::size_t count) {
  if (stores_[column].kind == ValueKind::Single) {
    PutRun<float>(column, values, lengths, count);
  } else {
    PutRun<double>(column, values, lengths, count);
  }
}

void RowSet::PutTimes(std::size_t column, const Timestamp* values, const std::int64_t* lengths, std::size_t count) {
  PutRun<Timestamp>(column, values, lengths, count);
}

void RowSet::PutNull() { PutNullAt(next_++); }
void RowSet::PutInteger(std::int64_t value) { PutIntegerAt(next_++, value); }
void RowSet::PutReal(double value) { PutRealAt(next_++, value); }
void RowSet::PutDecimal(const Decimal& value) { PutDecimalAt(next_++, value); }
void RowSet::PutTime(const Timestamp& value) { PutTimeAt(next_++, value); }

bool RowSet::PutText(std::string_view utf8) {
  const std::size_t column = next_;
  const bool stored = PutTextAt(column, utf8);
  // next_ advances only when the value was stored, so a refused column is still the next one to
  // fill.
  if (stored) ++next_;
  return stored;
}

bool RowSet::PutBytes(std::span<const std::uint8_t> bytes) {
  const std::size_t column = next_;
  const bool stored = PutBytesAt(column, bytes);
  if (stored) ++next_;
  return stored;
}

void RowSet::Put(const Value& value) {
  switch (value.kind) {
    case ValueKind::Null: PutNull(); break;
    case ValueKind::Bool:
    case ValueKind::Int16:
    case ValueKind::Int32:
    case ValueKind::Int64: PutInteger(value.integer); break;
    case ValueKind::Single:
    case ValueKind::Double: PutReal(value.real); break;
    case ValueKind::Decimal: PutDecimal(value.decimal); break;
    case ValueKind::Timestamp: PutTime(value.time); break;
    case ValueKind::Text: PutText(Utf8FromWide(value.text)); break;
    case ValueKind::Bytes: PutBytes(value.bytes); break;
  }
}

void RowSet::ReserveBytes(std::size_t column, std::size_t bytes) {
  Run& heap = stores_[column].heap;
  // Only grows, moving the heap to its own block with exactly `bytes` capacity.
  if (bytes > heap.capacity) Grow(heap, bytes);
}

std::size_t RowSet::HeldBytes(std::size_t column) const { return stores_[column].heap.size; }

void RowSet::Seal() {
  // Shrinking copies: only where much would be given back.
  for (std::size_t c = 0; c < columns_->size(); ++c) {
    for (Run* run : stores_[c].Runs()) {
      if (!run->own || !WorthGivingBack(run->capacity - run->size, run->size)) continue;
      // An empty own run is freed and reset, leaving a null pointer.
      if (run->size == 0) {
        Blocks().deallocate(run->data, run->capacity);
        *run = Run{};
      } else {
        Grow(*run, run->size);
      }
    }
  }
  PackBlock();
}

void RowSet::RemoveColumns(const std::vector<std::size_t>& columns) {
  if (columns.empty()) return;
  // The columns may be shared: this row set gets its own.
  auto kept = std::make_shared<std::vector<ColumnInfo>>(*columns_);
  std::size_t n = columns_->size();
  // Going backwards keeps the lower indices valid while later stores shift down; the freed slots
  // at the end stay in the block until PackBlock.
  for (auto it = columns.rbegin(); it != columns.rend(); ++it) {
    const std::size_t c = *it;
    stores_[c].FreeOwnRuns();
    kept->erase(kept->begin() + static_cast<std::ptrdiff_t>(c));
    // Example: n 5 and c 3 make n 4 and move store 4 down to 3.
    std::memmove(static_cast<void*>(stores_ + c), stores_ + c + 1, (--n - c) * sizeof(Store));
  }
  columns_ = std::move(kept);
  PackBlock();
}

std::size_t RowSet::MemoryBytes() const {
  // The whole block counts once, plus the capacity of each own run.
  std::size_t total = sizeof(*this) + columns_->capacity() * sizeof(ColumnInfo) + blockBytes_;
  for (std::size_t c = 0; c < columns_->size(); ++c) {
    for (const Run* run : std::as_const(stores_[c]).Runs()) {
      if (run->own) total += run->capacity;
    }
  }
  return total;
}

}  // namespace ado::backend
