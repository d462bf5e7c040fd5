// The SQL dialect of the connected server and the rewrite of the system's
// T-SQL texts for PostgreSQL.
//
// The system's SQL texts are written for SQL Server (or, where the database
// configuration says DB2, for DB2) and reach those servers unchanged. When
// the connected DBMS (SQLGetInfo SQL_DBMS_NAME, through DialectOfDbms) is
// PostgreSQL, RewriteSql turns the few T-SQL idioms the system uses into
// PostgreSQL's, one rule per idiom, outside string literals, quoted
// identifiers and comments:
//
//   SELECT [DISTINCT] TOP n / TOP (n) ...   ->  SELECT ... LIMIT n
//   table hints  WITH (NOLOCK[, ...])        ->  removed
//   GETUTCDATE()                            ->  (now() AT TIME ZONE 'UTC')
//   GETDATE()                               ->  LOCALTIMESTAMP
//   DATEDIFF(Day|dd|d, a, b)                ->  (CAST(b AS date) - CAST(a AS date))
//       or, when both a and b hold a parameter marker (which keeps the
//       parameters in order),               (-(CAST(a AS date) - CAST(b AS date)))
//   dbo.name / [dbo].name                   ->  name
//   SET NOCOUNT ON / OFF  (with its ';')    ->  removed
//   LIKE                                    ->  ILIKE (letters match
//       ignoring case, as the configuration database's collation does)
//   INSERT [INTO] t ... [;] SELECT SCOPE_IDENTITY() (or @@IDENTITY)
//                                           ->  INSERT [INTO] t ... RETURNING c
//       c the identity column of t as the caller's IdentityLookup names it,
//       NULL when t has none (or no lookup is given): the identity of the
//       row just inserted, never another table's
//   SCOPE_IDENTITY() / @@IDENTITY elsewhere ->  lastval()
//   IF NOT EXISTS (q) BEGIN INSERT [INTO] t (c) VALUES (v) [;]
//     SELECT @@IDENTITY [;] END ELSE SELECT n
//                                           ->  WITH existing AS (q),
//         inserted AS (INSERT INTO t (c) SELECT v WHERE NOT EXISTS
//         (SELECT 1 FROM existing) ON CONFLICT DO NOTHING RETURNING i AS
//         inserted_id) SELECT inserted_id FROM inserted UNION ALL SELECT n
//         WHERE NOT EXISTS (SELECT 1 FROM inserted)
//       the parameters in their order; one row, the new identity or n (a
//       literal number or a parameter); a row a concurrent insert made
//       first, found by a unique index, counts as existing
//
// Keywords ignore case. Everything else is left as written: the PostgreSQL
// test database is made to look like the configuration database (tables,
// procedures as functions) instead. Other dialects get the text unchanged.
//
// LimitRows asks the server itself for a caller's row limit (a recordset's
// MaxRecords), so that it neither builds nor ships the rows past it: on
// PostgreSQL a single SELECT without a limit of its own gets " LIMIT n" at
// its end. SQL Server keeps its own TOP n and is given the driver's row
// limit alone, which it applies itself.
//
// Pure functions apart from what `identity` does; safe to call from any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ado {

enum class Dialect { SqlServer, Db2, PostgreSql, Other };

// "Microsoft SQL Server" -> SqlServer, "DB2..." -> Db2, "PostgreSQL" ->
// PostgreSql (case-insensitive prefixes), anything else Other.
Dialect DialectOfDbms(std::wstring_view dbmsName);

// The identity column of table `table` (as the SQL text names it, without a
// "dbo." prefix), as it may stand in SQL; empty when the table has none.
using IdentityLookup = std::function<std::wstring(std::wstring_view table)>;

// The text to send to a server of dialect `target`. `identity` is asked only
// for the tables of an identity read-back.
std::wstring RewriteSql(std::wstring_view sql, Dialect target, const IdentityLookup& identity = nullptr);

// For a text RewriteSql made for `target`, read with at most `maxRows` rows:
// true with the text asking the server for that limit in *limited, when
// `target` is PostgreSQL, maxRows is above 0 and `sql` is one SELECT (a
// trailing ';' and comments aside) with no LIMIT, OFFSET, FETCH, FOR or
// INTO of its own outside parentheses. False, and *limited untouched,
// otherwise: the text goes as it is.
bool LimitRows(std::wstring_view sql, Dialect target, std::int64_t maxRows, std::wstring* limited);

}  // namespace ado
