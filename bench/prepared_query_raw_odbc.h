// A query of the raw ODBC peers, written the way an expert keeps one that
// runs again and again: prepared once on an already open connection, its
// parameters bound once to buffers it owns, its result columns bound once
// as arrays of a block of rows, every row of a run read in blocks. Used by
// the change-history poll's and the address look-up's benchmarks.
//
// Standard types only, so that a benchmark's side over the configuration
// database object may include it. One thread; the connection must outlive
// the query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class RawOdbc;

class PreparedQuery {
 public:
  // The kinds of the parameters, bound in their order: 32- and 64-bit
  // integers, and narrow text of up to kTextRoom bytes.
  enum class Param { kInt, kBigInt, kText };
  static constexpr std::size_t kTextRoom = 16384;

  // Prepares `sql` on `connection` with parameters of `params`; null with
  // the driver's reason in *error.
  static std::unique_ptr<PreparedQuery> Prepare(RawOdbc& connection, const std::string& sql,
                                                const std::vector<Param>& params, std::string* error);
  ~PreparedQuery();
  PreparedQuery(const PreparedQuery&) = delete;
  PreparedQuery& operator=(const PreparedQuery&) = delete;

  // The value of parameter `n` (0 first) for the next runs: an integer
  // parameter takes SetInt, a text one SetText (false when it is longer
  // than kTextRoom).
  void SetInt(std::size_t n, std::int64_t value);
  bool SetText(std::size_t n, const std::string& text);

  // Executes, reads every row in blocks (the columns are described and
  // bound on the first run and kept), calls `row` (when given) for each
  // row of the block in hand, and closes the cursor. Text is read as
  // UTF-16, a value wider than its buffer again whole with SQLGetData.
  // The rows read, and the bytes of the values added to *dataBytes (fixed
  // widths, text one byte a character, binaries); -1 on failure (Error()).
  long Run(std::size_t* dataBytes, const std::function<void(std::size_t row)>& row = nullptr);

  // Cells of the block in hand, inside Run's `row` call: integer columns
  // (0 for NULL), and whether a cell is NULL; the first character of a
  // text cell (0 for NULL or empty).
  std::int64_t Integer(std::size_t column, std::size_t row) const;
  bool IsNull(std::size_t column, std::size_t row) const;
  char16_t FirstCharacter(std::size_t column, std::size_t row) const;

  const std::string& Error() const { return error_; }

 private:
  PreparedQuery() = default;
  bool BindColumns();
  struct Handles;
  std::unique_ptr<Handles> h_;
  std::string error_;
};

}  // namespace bench
