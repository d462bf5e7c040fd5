// The raw ODBC peers' block read: a result's columns described and bound as
// arrays of one block of rows (text as UTF-16 of up to 256 characters,
// binaries up to 1,024 bytes, integers as 64 bits, about 512 KiB of cells
// and at most 1,024 rows a block), and the bytes of the values of the block
// in hand, a value wider than its buffer read again whole, as the ADO
// objects read a result. Implemented in raw_odbc.cpp.
//
// unixODBC's types: included only by the raw sides' .cpp files. One
// thread per statement.
#pragma once

#include <sql.h>

#include <cstddef>
#include <vector>

namespace bench {

struct BlockColumn {
  SQLSMALLINT cType = 0;
  SQLLEN width = 0;
  std::vector<unsigned char> cells;
  std::vector<SQLLEN> indicators;
};

struct BlockRead {
  std::vector<BlockColumn> columns;
  SQLULEN block = 1;    // rows a fetch asks for
  SQLULEN fetched = 0;  // rows the last fetch gave
};

// Describes the columns of `stmt`'s result and binds them to `read`, which
// must stay where it is while the statement fetches; false when the driver
// refuses.
bool BindBlocks(SQLHSTMT stmt, BlockRead* read);

// The bytes of the values of the rows the last fetch gave: fixed widths,
// a timestamp as 8 bytes, a decimal as 16, text one byte a character,
// binaries as they are.
std::size_t BlockBytes(SQLHSTMT stmt, const BlockRead& read);

}  // namespace bench
