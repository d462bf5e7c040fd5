#include "platform/ado/dialect.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ado {
namespace {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(RewriteSql, TurnsTheSystemsTsqlIntoPostgres) {
  struct Case {
    const wchar_t* sql;
    const wchar_t* postgres;
  };
  const Case cases[] = {
      // Table hints, alone and in lists, in any case.
      {L"SELECT NumFailures FROM MbMailSync WITH (NOLOCK) WHERE (UserConfigID = ?)",
       L"SELECT NumFailures FROM MbMailSync  WHERE (UserConfigID = ?)"},
      {L"select a from t with ( rowlock , updlock ) where b = 1",
       L"select a from t  where b = 1"},
      {L"SELECT x FROM dbo.MbAddressLookup WITH (NOLOCK) WHERE ServerConfigId is NULL",
       L"SELECT x FROM MbAddressLookup  WHERE ServerConfigId is NULL"},
      // A common table expression is not a hint.
      {L"WITH (x) AS (SELECT 1) SELECT * FROM x", L"WITH (x) AS (SELECT 1) SELECT * FROM x"},
      // Dates.
      {L"AND DATEDIFF(Day, MbF.ModifyDate, GetUTCDate()) < ?",
       L"AND (CAST((now() AT TIME ZONE 'UTC') AS date) - CAST(MbF.ModifyDate AS date)) < ?"},
      {L"DATEDIFF(dd, f(a, b), ?)", L"(CAST(? AS date) - CAST(f(a, b) AS date))"},
      {L"DATEDIFF(day, ?, ?)", L"(-(CAST(? AS date) - CAST(? AS date)))"},
      {L"DATEDIFF(day, ?, '?')", L"(CAST('?' AS date) - CAST(? AS date))"},
      {L"DATEDIFF(Hour, a, b)", L"DATEDIFF(Hour, a, b)"},
      {L"SELECT GETDATE ( )", L"SELECT LOCALTIMESTAMP"},
      // dbo. only as a schema prefix of its own.
      {L"JOIN UserConfig ON M.UserConfigId = dbo.UserConfig.Id", L"JOIN UserConfig ON M.UserConfigId = UserConfig.Id"},
      {L"SELECT * FROM [dbo].T, master.dbo.U, mydbo.V", L"SELECT * FROM T, master.dbo.U, mydbo.V"},
      // TOP n becomes LIMIT n at the end of its own SELECT.
      {L"SELECT TOP 5 Id FROM UserConfig ORDER BY Id", L"SELECT Id FROM UserConfig ORDER BY Id LIMIT 5"},
      {L"SELECT DISTINCT TOP (10) a FROM t; SELECT 1", L"SELECT DISTINCT a FROM t LIMIT 10; SELECT 1"},
      {L"SELECT a FROM t WHERE b IN (SELECT TOP 1 b FROM u ORDER BY c) AND d = 1",
       L"SELECT a FROM t WHERE b IN (SELECT b FROM u ORDER BY c LIMIT 1) AND d = 1"},
      // The limit goes before a comment that ends the SELECT, not into it.
      {L"SELECT TOP 1 Id FROM t ORDER BY Id -- newest\n", L"SELECT Id FROM t ORDER BY Id LIMIT 1 -- newest\n"},
      {L"SELECT TOP 1 Id FROM t -- newest\n; SELECT 1", L"SELECT Id FROM t LIMIT 1 -- newest\n; SELECT 1"},
      {L"SELECT a FROM t WHERE b IN (SELECT TOP 1 b FROM u -- one\n) /* c */",
       L"SELECT a FROM t WHERE b IN (SELECT b FROM u LIMIT 1 -- one\n) /* c */"},
      // A parameter as the count would move the parameter: left alone.
      {L"SELECT TOP (?) a FROM t WHERE b = ?", L"SELECT TOP (?) a FROM t WHERE b = ?"},
      {L"SELECT TOPIC FROM t", L"SELECT TOPIC FROM t"},
      // Literals, quoted names and comments are never touched.
      {L"SELECT 'dbo.x WITH (NOLOCK) GETUTCDATE()' FROM \"dbo.T\" -- dbo.T\n",
       L"SELECT 'dbo.x WITH (NOLOCK) GETUTCDATE()' FROM \"dbo.T\" -- dbo.T\n"},
      {L"SELECT 'it''s', [GETDATE()] /* TOP 1 */", L"SELECT 'it''s', [GETDATE()] /* TOP 1 */"},
      // Names that only begin like an idiom.
      {L"SELECT GETUTCDATEX(), SET_NOCOUNT FROM dbox.t", L"SELECT GETUTCDATEX(), SET_NOCOUNT FROM dbox.t"},
      // LIKE ignores letter case as the configuration database does; its
      // escape character stays.
      {L"SELECT TOP 1 Id FROM t WHERE PseudoRefId LIKE ? ESCAPE '!' ORDER BY Id",
       L"SELECT Id FROM t WHERE PseudoRefId ILIKE ? ESCAPE '!' ORDER BY Id LIMIT 1"},
      {L"WHERE a like ? AND b NOT LIKE 'LIKE x' AND LIKEly = 1 AND c ILIKE ?",
       L"WHERE a ILIKE ? AND b NOT ILIKE 'LIKE x' AND LIKEly = 1 AND c ILIKE ?"},
      // Unfinished text is passed on as it is.
      {L"SELECT DATEDIFF(Day, a", L"SELECT DATEDIFF(Day, a"},
      {L"SELECT 'open", L"SELECT 'open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.sql));
    EXPECT_EQ(Narrow(RewriteSql(c.sql, Dialect::PostgreSql)), Narrow(c.postgres));
  }
}

// An identity read back right after an INSERT is that INSERT's own: the
// table's identity column returned by it, or NULL for a table without one.
TEST(RewriteSql, ReadsTheIdentityBackFromTheInsertItself) {
  struct Case {
    const wchar_t* sql;
    const wchar_t* postgres;
  };
  const Case cases[] = {
      // The record layer's INSERT.
      {L"SET NOCOUNT ON; INSERT INTO T (a, b, Id) VALUES (?, ?, ?) ; SELECT SCOPE_IDENTITY(); "
       L"SET NOCOUNT OFF",
       L"INSERT INTO T (a, b, Id) VALUES (?, ?, ?) RETURNING \"Key\"; "},
      {L"INSERT dbo.T (a) VALUES (1) SELECT @@IDENTITY", L"INSERT T (a) VALUES (1) RETURNING \"Key\""},
      {L"insert into Plain (a) values ((1)); select scope_identity ( )",
       L"insert into Plain (a) values ((1)) RETURNING NULL"},
      // Not right after an INSERT: the session's last identity.
      {L"INSERT INTO T (a) VALUES (1); UPDATE U SET b = 2; SELECT SCOPE_IDENTITY()",
       L"INSERT INTO T (a) VALUES (1); UPDATE U SET b = 2; SELECT lastval()"},
      {L"SELECT @@IDENTITY", L"SELECT lastval()"},
      {L"INSERT INTO T (a) SELECT (SELECT SCOPE_IDENTITY())", L"INSERT INTO T (a) SELECT (SELECT lastval())"},
  };
  std::vector<std::wstring> asked;
  const IdentityLookup lookup = [&asked](std::wstring_view table) {
    asked.emplace_back(table);
    return table == L"T" ? std::wstring(L"\"Key\"") : std::wstring();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.sql));
    EXPECT_EQ(Narrow(RewriteSql(c.sql, Dialect::PostgreSql, lookup)), Narrow(c.postgres));
  }
  EXPECT_EQ(asked, (std::vector<std::wstring>{L"T", L"T", L"Plain"}));
  // Without a way to look the column up, no identity is claimed.
  EXPECT_EQ(Narrow(RewriteSql(L"INSERT INTO T (a) VALUES (1); SELECT SCOPE_IDENTITY()", Dialect::PostgreSql)),
            "INSERT INTO T (a) VALUES (1) RETURNING NULL");
}

// The insert-if-absent batch becomes one statement that tests, inserts and
// answers in the batch's parameter order.
TEST(RewriteSql, InsertIfAbsentBecomesOneStatementInTheSameParameterOrder) {
  struct Case {
    const wchar_t* sql;
    const wchar_t* postgres;
  };
  const Case cases[] = {
      {L"SET NOCOUNT ON; IF NOT EXISTS (SELECT Id FROM T WHERE a=? AND b=?) BEGIN   INSERT T       (a, b, c)   "
       L"VALUES (?,?,?)   SELECT @@IDENTITY END ELSE SELECT 0",
       L"WITH existing AS (SELECT Id FROM T WHERE a=? AND b=?), inserted AS (INSERT INTO T (a, b, c) SELECT ?,?,? "
       L"WHERE NOT EXISTS (SELECT 1 FROM existing) ON CONFLICT DO NOTHING RETURNING \"Key\" AS inserted_id) "
       L"SELECT inserted_id FROM inserted UNION ALL SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM inserted)"},
      // Its parts are rewritten too; the ELSE may answer with a parameter.
      {L"if not exists (select top 1 x from dbo.T with (nolock) where f(a, b) = ?) begin insert into dbo.T (a) "
       L"values ((?)); select scope_identity(); end else select ?",
       L"WITH existing AS (select x from T  where f(a, b) = ? LIMIT 1), inserted AS (INSERT INTO T (a) SELECT (?) "
       L"WHERE NOT EXISTS (SELECT 1 FROM existing) ON CONFLICT DO NOTHING RETURNING \"Key\" AS inserted_id) "
       L"SELECT inserted_id FROM inserted UNION ALL SELECT ? WHERE NOT EXISTS (SELECT 1 FROM inserted)"},
      // A table without an identity answers NULL for a new row.
      {L"IF NOT EXISTS (SELECT 1 FROM Plain) BEGIN INSERT Plain (a) VALUES (1) SELECT @@IDENTITY END ELSE SELECT 7",
       L"WITH existing AS (SELECT 1 FROM Plain), inserted AS (INSERT INTO Plain (a) SELECT 1 WHERE NOT EXISTS "
       L"(SELECT 1 FROM existing) ON CONFLICT DO NOTHING RETURNING NULL AS inserted_id) SELECT inserted_id FROM "
       L"inserted UNION ALL SELECT 7 WHERE NOT EXISTS (SELECT 1 FROM inserted)"},
      // Other shapes are left to the other rules.
      {L"IF NOT EXISTS (SELECT 1 FROM T) BEGIN UPDATE T SET a = 1 END",
       L"IF NOT EXISTS (SELECT 1 FROM T) BEGIN UPDATE T SET a = 1 END"},
      {L"IF NOT EXISTS (SELECT 1 FROM T) BEGIN INSERT T (a) VALUES (1) END ELSE SELECT 0",
       L"IF NOT EXISTS (SELECT 1 FROM T) BEGIN INSERT T (a) VALUES (1) END ELSE SELECT 0"},
      {L"IF NOT EXISTS (SELECT 1 FROM T) BEGIN INSERT T (a) VALUES (1) SELECT @@IDENTITY END ELSE SELECT 0x1",
       L"IF NOT EXISTS (SELECT 1 FROM T) BEGIN INSERT T (a) VALUES (1) RETURNING \"Key\" END ELSE SELECT 0x1"},
  };
  const IdentityLookup lookup = [](std::wstring_view table) {
    return table == L"T" ? std::wstring(L"\"Key\"") : std::wstring();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.sql));
    EXPECT_EQ(Narrow(RewriteSql(c.sql, Dialect::PostgreSql, lookup)), Narrow(c.postgres));
  }
}

TEST(RewriteSql, LeavesOtherDialectsAlone) {
  const wchar_t* sql = L"SET NOCOUNT ON; SELECT TOP 1 a FROM dbo.t WITH (NOLOCK)";
  for (Dialect dialect : {Dialect::SqlServer, Dialect::Db2, Dialect::Other}) {
    EXPECT_EQ(RewriteSql(sql, dialect), sql);
  }
}

// A caller's row limit is asked of PostgreSQL by a single SELECT that sets
// none itself; every other text goes as it is.
TEST(LimitRows, AsksPostgresForTheRowsOfAPlainSelect) {
  struct Case {
    const wchar_t* sql;
    const wchar_t* limited;  // null: no limit asked
  };
  const Case cases[] = {
      {L"SELECT a FROM t WHERE b = ? ORDER BY a", L"SELECT a FROM t WHERE b = ? ORDER BY a LIMIT 50"},
      // Before a trailing ';', blanks and comments, which stay.
      {L"  select a from t ; -- all\n", L"  select a from t LIMIT 50 ; -- all\n"},
      {L"/* c */ SELECT a FROM t /* d */", L"/* c */ SELECT a FROM t LIMIT 50 /* d */"},
      // A limit inside parentheses is the subquery's own.
      {L"SELECT a FROM t WHERE b IN (SELECT b FROM u ORDER BY c LIMIT 1) UNION SELECT 2",
       L"SELECT a FROM t WHERE b IN (SELECT b FROM u ORDER BY c LIMIT 1) UNION SELECT 2 LIMIT 50"},
      // Words and literals that only look like a limit.
      {L"SELECT Format, 'x; LIMIT 1' FROM Info", L"SELECT Format, 'x; LIMIT 1' FROM Info LIMIT 50"},
      // A statement that limits or redirects its rows itself.
      {L"SELECT a FROM t ORDER BY a LIMIT 40", nullptr},
      {L"SELECT a FROM t OFFSET 3", nullptr},
      {L"SELECT a FROM t FETCH FIRST 3 ROWS ONLY", nullptr},
      {L"SELECT a FROM t FOR UPDATE", nullptr},
      {L"SELECT a INTO u FROM t", nullptr},
      // Anything but one SELECT.
      {L"SELECT a FROM t; SELECT b FROM u", nullptr},
      {L"UPDATE t SET a = 1", nullptr},
      {L"WITH x AS (SELECT 1) SELECT * FROM x", nullptr},
      {L"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.sql));
    std::wstring limited = L"untouched";
    EXPECT_EQ(LimitRows(c.sql, Dialect::PostgreSql, 50, &limited), c.limited != nullptr);
    EXPECT_EQ(Narrow(limited), Narrow(c.limited != nullptr ? c.limited : L"untouched"));
  }
  // The rewritten TOP n is the statement's own limit.
  std::wstring limited;
  EXPECT_FALSE(LimitRows(RewriteSql(L"SELECT TOP 40 a FROM t", Dialect::PostgreSql), Dialect::PostgreSql, 5, &limited));
  // No limit asked, and SQL Server's own TOP with the driver's limit.
  EXPECT_FALSE(LimitRows(L"SELECT a FROM t", Dialect::PostgreSql, 0, &limited));
  for (Dialect dialect : {Dialect::SqlServer, Dialect::Db2, Dialect::Other}) {
    EXPECT_FALSE(LimitRows(L"SELECT a FROM t", dialect, 5, &limited));
  }
}

TEST(DialectOfDbms, NamesOfTheDriversDbms) {
  struct Case {
    const wchar_t* name;
    Dialect dialect;
  };
  const Case cases[] = {{L"Microsoft SQL Server", Dialect::SqlServer},
                        {L"DB2/LINUXX8664", Dialect::Db2},
                        {L"PostgreSQL", Dialect::PostgreSql},
                        {L"postgresql", Dialect::PostgreSql},
                        {L"SQLite", Dialect::Other},
                        {L"", Dialect::Other}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    EXPECT_EQ(DialectOfDbms(c.name), c.dialect);
  }
}

}  // namespace
}  // namespace ado
