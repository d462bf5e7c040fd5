/*
 * Reads ADO (OLE DB syntax) and ODBC connection strings, turns an ADO string into an ODBC
 * connection string with a log-safe twin, masks passwords, and swaps logins.
 * TokenizeConnectionString is the base for all of it: Parse checks its pieces strictly, and
 * Translate uses the parsed pairs to pick a provider mapping, then builds the target through
 * OdbcBuilder. If no provider is named, Translate passes an ODBC string through unchanged. On
 * failure, HidePasswordPieces scrubs the error text. Strings that may hold a password are reserved
 * in full before they grow, and WipeText erases them.
 */
#include "platform/ado/connection_string.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "platform/ado/ascii_text.h"
#include "platform/win32/wiped_text.h"

namespace ado {
namespace {

using text::EqualsIgnoreCase;
using text::ToLower;
using text::Trim;

// A null `error` means the caller wants no message; every message gets the same prefix.
void SetError(std::wstring* error, std::wstring message) {
  if (error) *error = L"connection string: " + std::move(message);
}

// Offsets are zero-based but shown one-based, so offset 0 reads " at character 1".
std::wstring Position(size_t offset) { return L" at character " + std::to_wstring(offset + 1); }

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// A strict reading of the pieces: every piece that is not blank is a pair
// with a keyword and, when quoted, a closed quote with nothing after it.
bool Parse(std::wstring_view text, ConnectionStringSyntax syntax, std::vector<ConnectionAttribute>* out,
           std::wstring* error) {
  // Pairs collect here, so `*out` is left untouched when any piece fails.
  std::vector<ConnectionAttribute> pairs;
  for (ConnectionStringPiece& piece : TokenizeConnectionString(text, syntax)) {
    const std::wstring_view raw = text.substr(piece.begin, piece.end - piece.begin);
    const std::wstring_view trimmed = Trim(raw);
    if (trimmed.empty()) continue;
    // Offset of the piece's first non-blank character. For example, a piece beginning at 10 with
    // raw text "  x=1" gives 12.
    const std::size_t start = piece.begin + static_cast<std::size_t>(trimmed.data() - raw.data());
    // The tokenizer leaves `equals` at npos for a piece that reaches ';' or the end without an
    // '='.
    if (piece.equals == std::wstring_view::npos) {
      SetError(error, L"a pair has no '='" + Position(start));
      return false;
    }
    if (piece.keyword.empty()) {
      SetError(error, L"a pair has an empty keyword" + Position(start));
      return false;
    }
    // An open quote with no close runs to the end of the text, so the error points at the quote
    // itself.
    if (!piece.closed) {
      SetError(error, L"the quoted value of '" + piece.keyword + L"' is not closed" + Position(piece.valueBegin));
      return false;
    }
    // Blanks after the closing quote are skipped, so the position names the first offending
    // character. For example, `a="x"  y` points at `y`.
    if (piece.trailing) {
      std::size_t at = piece.valueEnd;
      while (at < piece.end && IsBlank(text[at])) ++at;
      SetError(error, L"text follows the quoted value of '" + piece.keyword + L"'" + Position(at));
      return false;
    }
    // Moving out leaves the piece's strings empty before its destructor wipes them.
    pairs.push_back(ConnectionAttribute{std::move(piece.keyword), std::move(piece.value)});
  }
  *out = std::move(pairs);
  return true;
}

// Case-insensitive; any other value, including "no" or empty, counts as not set.
bool IsYes(std::wstring_view value) {
  return EqualsIgnoreCase(value, L"yes") || EqualsIgnoreCase(value, L"true") ||
         EqualsIgnoreCase(value, L"sspi");
}

// The ODBC string being built, and beside it the form for logs. The ODBC
// string holds the password: the blocks it grows out of are wiped, and so
// is the quoted form of each value once appended.
class OdbcBuilder {
 public:
  // The quoted copy may hold a password, so it is wiped once appended. A secret shows as "***" in
  // the log form only.
  void Add(std::wstring_view keyword, std::wstring_view value, bool secret = false) {
    std::wstring quoted = QuoteOdbcValue(value);
    Append(keyword, quoted, secret);
    WipeText(quoted);
  }
  // Always braced, with '}' doubled. For example, driver "SQL}X" becomes "{SQL}}X}".
  void AddBraced(std::wstring_view keyword, std::wstring_view value) {
    std::wstring braced = L"{";
    for (wchar_t c : value) braced += c == L'}' ? std::wstring(L"}}") : std::wstring(1, c);
    Append(keyword, braced + L"}", false);
  }
  // Fixed attributes of the provider map, already in ODBC syntax.
  void AddRaw(std::wstring_view attributes) {
    // Leading ';' are dropped so no empty pair appears. For example, " ;;A=1" appends "A=1", while
    // " ; " appends nothing.
    std::wstring_view trimmed = Trim(attributes);
    while (!trimmed.empty() && trimmed.front() == L';') trimmed.remove_prefix(1);
    if (trimmed.empty()) return;
    Separate();
    odbc_ += trimmed;
    redacted_ += RedactConnectionString(trimmed);
  }
  // The ODBC text is copied out as a plain std::wstring; the log form is moved.
  OdbcTarget Finish(std::wstring provider) {
    return OdbcTarget{std::wstring(odbc_.data(), odbc_.size()), std::move(redacted_), std::move(provider)};
  }

 private:
  // Both forms get the same separators, so their pairs line up one to one.
  void Separate() {
    if (!odbc_.empty()) {
      odbc_ += L';';
      redacted_ += L';';
    }
  }
  // The keyword is appended as given; only the value arrives quoted.
  void Append(std::wstring_view keyword, std::wstring_view quoted, bool secret) {
    Separate();
    odbc_.append(keyword).append(L"=").append(quoted);
    redacted_.append(keyword).append(L"=").append(secret ? L"***" : quoted);
  }
  // Holds the password-bearing ODBC text.
  win32_internal::WipedText<wchar_t> odbc_;
  std::wstring redacted_;
};

// Keywords of the SQL Server providers that mean nothing over ODBC here.
constexpr std::wstring_view kIgnoredSqlServerKeywords[] = {
    L"provider",           L"network",       L"network library",
    L"net",                L"persist security info", L"auto translate",
    L"packet size",        L"workstation id", L"wsid",
    L"application name",   L"app",           L"connect timeout",
    L"connection timeout", L"timeout",       L"use procedure for prepare",
    L"general timeout",
};

// Each set lists aliases of one keyword, compared case-insensitively; Last and Consistent treat
// aliases as one keyword.
constexpr std::wstring_view kProviderKeywords[] = {L"provider"};
constexpr std::wstring_view kOdbcTargetKeywords[] = {L"driver", L"dsn", L"filedsn"};
// "data source" is also a DSN keyword; which set applies depends on the mapping's form.
constexpr std::wstring_view kServerKeywords[] = {L"server", L"data source", L"address",
                                                 L"addr", L"network address"};
constexpr std::wstring_view kDatabaseKeywords[] = {L"database", L"initial catalog"};
constexpr std::wstring_view kUserKeywords[] = {L"uid", L"user id", L"user"};
constexpr std::wstring_view kPasswordKeywords[] = {L"pwd", L"password"};
constexpr std::wstring_view kTrustedKeywords[] = {L"trusted_connection", L"integrated security"};
constexpr std::wstring_view kFailoverKeywords[] = {L"failover partner"};

// Linear, case-insensitive membership test.
template <size_t N>
bool In(const std::wstring_view (&set)[N], std::wstring_view keyword) {
  for (std::wstring_view name : set) {
    if (EqualsIgnoreCase(keyword, name)) return true;
  }
  return false;
}

// The value of the last pair of `set` in `pairs` (null when none), where it
// stands: a password is not copied.
template <size_t N>
const std::wstring* Last(const std::vector<ConnectionAttribute>& pairs, const std::wstring_view (&set)[N]) {
  // Later pairs overwrite `found`, so the last one wins. The pointer stays valid only while
  // `pairs` lives.
  const std::wstring* found = nullptr;
  for (const ConnectionAttribute& pair : pairs) {
    if (In(set, pair.keyword)) found = &pair.value;
  }
  return found;
}

// A keyword given again, also under another of its names, must repeat its
// value: a value holding ';' that was written without quotes reads as more
// pairs, and may not override what the string said before.
template <size_t N>
bool Consistent(const std::vector<ConnectionAttribute>& pairs, const std::wstring_view (&set)[N],
                std::wstring* error) {
  // Values are compared exactly, case included. "Server=a;Data Source=a" passes, but
  // "Server=a;Data Source=b" fails.
  const ConnectionAttribute* first = nullptr;
  for (const ConnectionAttribute& pair : pairs) {
    if (!In(set, pair.keyword)) continue;
    if (first && first->value != pair.value) {
      SetError(error, L"keyword '" + pair.keyword +
                          L"' is given more than once with different values (quote a value "
                          L"that holds ';')");
      return false;
    }
    if (!first) first = &pair;
  }
  return true;
}

// Always returns false, so callers can return its result directly.
bool Unsupported(const ConnectionAttribute& pair, const ProviderMapping& mapping,
                 std::wstring* error) {
  SetError(error, L"keyword '" + pair.keyword + L"' is not supported with provider " +
                      mapping.provider);
  return false;
}

// "host[,port]" with the "(local)" spellings made a TCP address.
bool SplitServer(std::wstring_view value, std::wstring* host, std::wstring* port,
                 std::wstring* error) {
  // For example, " tcp:db , 1433 " gives host "db" and port "1433"; "(local)" or "." gives
  // 127.0.0.1.
  std::wstring_view server = Trim(value);
  if (server.size() >= 4 && EqualsIgnoreCase(server.substr(0, 4), L"tcp:")) {
    server.remove_prefix(4);
  }
  const size_t comma = server.find(L',');
  std::wstring_view name = Trim(server.substr(0, comma));
  if (comma != std::wstring_view::npos) {
    std::wstring_view digits = Trim(server.substr(comma + 1));
    // With at most five digits the sum cannot overflow. "65536" passes the length check but fails
    // the bound, and "01433" is normalised to "1433".
    unsigned long number = 0;
    bool valid = !digits.empty() && digits.size() <= 5;
    for (wchar_t c : digits) {
      // A non-digit only clears `valid`; the loop still runs to the end.
      if (c < L'0' || c > L'9') valid = false;
      number = number * 10 + static_cast<unsigned long>(c - L'0');
    }
    if (!valid || number == 0 || number > 65535) {
      SetError(error, L"the server's port is not a number from 1 to 65535");
      return false;
    }
    *port = std::to_wstring(number);
  }
  // Checked after the port, so ",1433" fails here with no server.
  if (name.empty()) {
    SetError(error, L"names no server");
    return false;
  }
  *host = EqualsIgnoreCase(name, L"(local)") || name == L"." ? L"127.0.0.1" : std::wstring(name);
  return true;
}

bool TranslateSqlServer(const std::vector<ConnectionAttribute>& pairs,
                        const ProviderMapping& mapping, std::wstring_view provider,
                        OdbcTarget* out, std::wstring* error) {
  // Every keyword must be known. Ignored ones are accepted here and then never copied.
  for (const ConnectionAttribute& pair : pairs) {
    if (!In(kServerKeywords, pair.keyword) && !In(kDatabaseKeywords, pair.keyword) &&
        !In(kUserKeywords, pair.keyword) && !In(kPasswordKeywords, pair.keyword) &&
        !In(kTrustedKeywords, pair.keyword) && !In(kFailoverKeywords, pair.keyword) &&
        !In(kIgnoredSqlServerKeywords, pair.keyword)) {
      return Unsupported(pair, mapping, error);
    }
  }
  // Run before any Last, so the value Last picks equals the first one given.
  if (!Consistent(pairs, kServerKeywords, error) || !Consistent(pairs, kDatabaseKeywords, error) ||
      !Consistent(pairs, kUserKeywords, error) || !Consistent(pairs, kPasswordKeywords, error) ||
      !Consistent(pairs, kTrustedKeywords, error) || !Consistent(pairs, kFailoverKeywords, error)) {
    return false;
  }
  std::wstring host, port;
  const std::wstring* server = Last(pairs, kServerKeywords);
  if (!server) {
    SetError(error, L"names no server (Server=host[,port])");
    return false;
  }
  if (!SplitServer(*server, &host, &port, error)) return false;

  // Output order is Driver, Server, Port, Database, then login or trust, failover, and finally the
  // mapping's fixed attributes.
  OdbcBuilder odbc;
  odbc.AddBraced(L"Driver", mapping.driver);
  odbc.Add(L"Server", host);
  if (!port.empty()) odbc.Add(L"Port", port);
  if (auto database = Last(pairs, kDatabaseKeywords)) odbc.Add(L"Database", *database);
  const std::wstring* trusted = Last(pairs, kTrustedKeywords);
  // Trusted mode drops any UID and PWD the string gave.
  if (trusted && IsYes(*trusted)) {
    odbc.Add(L"Trusted_Connection", L"Yes");
  } else {
    if (auto user = Last(pairs, kUserKeywords)) odbc.Add(L"UID", *user);
    if (auto password = Last(pairs, kPasswordKeywords)) odbc.Add(L"PWD", *password, true);
  }
  const std::wstring* partner = Last(pairs, kFailoverKeywords);
  // Failover is sent only when the mapping names an ODBC keyword for it and the value is not
  // empty.
  if (partner && !partner->empty() && !mapping.failoverKeyword.empty()) {
    odbc.Add(mapping.failoverKeyword, *partner);
  }
  odbc.AddRaw(mapping.attributes);
  *out = odbc.Finish(std::wstring(provider));
  return true;
}

constexpr std::wstring_view kDsnKeywords[] = {L"dsn", L"data source"};

bool TranslateDsn(const std::vector<ConnectionAttribute>& pairs, const ProviderMapping& mapping,
                  std::wstring_view provider, OdbcTarget* out, std::wstring* error) {
  // "provider" is allowed here but never forwarded.
  for (const ConnectionAttribute& pair : pairs) {
    if (!EqualsIgnoreCase(pair.keyword, L"provider") && !In(kDsnKeywords, pair.keyword) &&
        !In(kUserKeywords, pair.keyword) && !In(kPasswordKeywords, pair.keyword)) {
      return Unsupported(pair, mapping, error);
    }
  }
  if (!Consistent(pairs, kDsnKeywords, error) || !Consistent(pairs, kUserKeywords, error) ||
      !Consistent(pairs, kPasswordKeywords, error)) {
    return false;
  }
  const std::wstring* dsn = Last(pairs, kDsnKeywords);
  // An empty DSN value fails as though it were absent.
  if (!dsn || dsn->empty()) {
    SetError(error, L"names no data source (DSN=name)");
    return false;
  }
  OdbcBuilder odbc;
  odbc.Add(L"DSN", *dsn);
  if (auto user = Last(pairs, kUserKeywords)) odbc.Add(L"UID", *user);
  if (auto password = Last(pairs, kPasswordKeywords)) odbc.Add(L"PWD", *password, true);
  odbc.AddRaw(mapping.attributes);
  *out = odbc.Finish(std::wstring(provider));
  return true;
}

// Provider names joined with ", "; an empty map gives an empty string.
std::wstring ServedProviders(const ProviderMap& map) {
  std::wstring names;
  for (const ProviderMapping& mapping : map) {
    if (!names.empty()) names += L", ";
    names += mapping.provider;
  }
  return names;
}

// The ranges [first, second) of `text` that hold the value of a keyword of
// `set` in either reading, in order and merged.
template <size_t N>
std::vector<std::pair<size_t, size_t>> ValueRanges(std::wstring_view text, const std::wstring_view (&set)[N]) {
  // Both readings, since one text can split differently in each. A range runs from just after '='
  // to before ';', and includes blanks and quotes.
  std::vector<std::pair<size_t, size_t>> ranges;
  for (ConnectionStringSyntax syntax : {ConnectionStringSyntax::OleDb, ConnectionStringSyntax::Odbc}) {
    for (const ConnectionStringPiece& piece : TokenizeConnectionString(text, syntax)) {
      if (piece.equals != std::wstring_view::npos && In(set, piece.keyword)) {
        ranges.emplace_back(piece.equals + 1, piece.end);
      }
    }
  }
  // Sorting, then joining ranges that overlap or touch. For example, [5,20) and [10,30) give
  // [5,30).
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<size_t, size_t>> merged;
  for (const auto& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

// `error` with every keyword or value it quotes replaced by "***" where the
// piece it comes from lies inside a password value of the other reading of
// `text`: there it is a piece of the password.
void HidePasswordPieces(std::wstring_view text, std::wstring* error) {
  // Nothing to scrub.
  if (error == nullptr || error->empty()) return;
  const std::vector<std::pair<size_t, size_t>> passwords = ValueRanges(text, kPasswordKeywords);
  auto hide = [error](const std::wstring& name) {
    if (name.empty()) return;
    const std::wstring quoted = L"'" + name + L"'";
    // The search resumes past the inserted "'***'", which is five characters long, so a name that
    // is itself "***" cannot loop forever.
    for (size_t at = error->find(quoted); at != std::wstring::npos; at = error->find(quoted, at + 5)) {
      error->replace(at, quoted.size(), L"'***'");
    }
  };
  for (ConnectionStringSyntax syntax : {ConnectionStringSyntax::OleDb, ConnectionStringSyntax::Odbc}) {
    for (const ConnectionStringPiece& piece : TokenizeConnectionString(text, syntax)) {
      // A piece that begins inside a password range of either reading is password text, so both
      // its keyword and its value are hidden.
      const bool inside = std::any_of(passwords.begin(), passwords.end(), [&piece](const auto& range) {
        return piece.begin >= range.first && piece.begin < range.second;
      });
      if (!inside) continue;
      hide(piece.keyword);
      hide(piece.value);
    }
  }
}

}  // namespace

std::vector<ConnectionStringPiece> TokenizeConnectionString(std::wstring_view text,
                                                            ConnectionStringSyntax syntax) {
  // Pieces end at ';' outside quotes, and the keyword runs to the first '='. In OLE DB syntax "=="
  // is a literal '=': "a==b=c" gives keyword "a=b" and value "c". equalsCount counts every '=' in
  // the piece.
  const bool oleDb = syntax == ConnectionStringSyntax::OleDb;
  std::vector<ConnectionStringPiece> pieces;
  const size_t n = text.size();
  size_t pos = 0;
  while (pos < n) {
    ConnectionStringPiece piece;
    piece.begin = pos;
    std::wstring keyword;
    // Reserved so no reallocation leaves fragments behind; wiped once trimmed.
    keyword.reserve(n - pos);
    size_t i = pos;
    for (; i < n && text[i] != L';'; ++i) {
      if (text[i] == L'=') {
        if (oleDb && i + 1 < n && text[i + 1] == L'=') {
          keyword += L'=';
          piece.equalsCount += 2;
          ++i;
          continue;
        }
        break;
      }
      keyword += text[i];
    }
    piece.keyword = std::wstring(Trim(keyword));
    WipeText(keyword);
    // A piece without '=' gets an empty keyword and zero-width value bounds. `pos` steps past the
    // ';'.
    if (i >= n || text[i] == L';') {
      piece.end = piece.valueBegin = piece.valueEnd = i;
      piece.keyword.clear();
      pieces.push_back(std::move(piece));
      pos = i + 1;
      continue;
    }
    piece.equals = i;
    ++piece.equalsCount;
    size_t v = i + 1;
    while (v < n && IsBlank(text[v])) ++v;
    piece.valueBegin = v;
    const wchar_t open = v < n ? text[v] : L'\0';
    // OLE DB quotes with " or '; ODBC uses '{'.
    piece.quoted = oleDb ? (open == L'"' || open == L'\'') : open == L'{';
    size_t end = v;
    if (piece.quoted) {
      const wchar_t close = oleDb ? open : L'}';
      piece.closed = false;
      // Grown in place: a block it grew out of would keep part of it.
      piece.value.reserve(n - v);
      for (end = v + 1; end < n;) {
        // A doubled close is a literal. ODBC "{a}}b}" reads as "a}b".
        if (text[end] == close) {
          if (end + 1 < n && text[end + 1] == close) {
            piece.value += close;
            end += 2;
            continue;
          }
          ++end;
          piece.closed = true;
          break;
        }
        piece.value += text[end++];
      }
      piece.valueEnd = end;
      // Runs only after a close. Any non-blank before the next ';' marks the piece as trailing; an
      // unclosed value has already reached the end.
      for (; piece.closed && end < n && text[end] != L';'; ++end) {
        if (text[end] == L'=') ++piece.equalsCount;
        if (!IsBlank(text[end])) piece.trailing = true;
      }
    } else {
      // An unquoted value runs to the next ';' and is trimmed.
      for (end = i + 1; end < n && text[end] != L';'; ++end) {
        if (text[end] == L'=') ++piece.equalsCount;
      }
      piece.valueEnd = end;
      piece.value = std::wstring(Trim(text.substr(i + 1, end - i - 1)));
    }
    piece.end = end;
    pieces.push_back(std::move(piece));
    // Skips the ';'. A final ';' adds no empty piece, but ";;" yields two.
    pos = end + 1;
  }
  return pieces;
}

bool ParseConnectionString(std::wstring_view text, std::vector<ConnectionAttribute>* out,
                           std::wstring* error) {
  return Parse(text, ConnectionStringSyntax::OleDb, out, error);
}

bool ParseOdbcConnectionString(std::wstring_view text, std::vector<ConnectionAttribute>* out,
                               std::wstring* error) {
  return Parse(text, ConnectionStringSyntax::Odbc, out, error);
}

std::wstring QuoteOdbcValue(std::wstring_view value) {
  // Plain means no ';', '{', '}' or '=' and no edge blanks. "a;b" becomes "{a;b}" and "x}y"
  // becomes "{x}}y}".
  const bool plain = value.empty() ||
                     (value.find_first_of(L";{}=") == std::wstring_view::npos &&
                      Trim(value).size() == value.size());
  if (plain) return std::wstring(value);
  // Reserved in full: growing would leave copies of a password behind.
  std::wstring quoted;
  // 2n+2 covers the worst case, a value made entirely of '}'.
  quoted.reserve(2 * value.size() + 2);
  quoted += L'{';
  for (wchar_t c : value) {
    quoted += c;
    if (c == L'}') quoted += c;
  }
  quoted += L'}';
  return quoted;
}

bool TranslateConnectionString(std::wstring_view adoString, OdbcTarget* out, std::wstring* error) {
  ProviderMap map;
  // Uses the provider map currently in effect.
  if (!ProviderMapInEffect(&map, error)) return false;
  return TranslateConnectionString(adoString, map, out, error);
}

namespace {

bool Translate(std::wstring_view adoString, const ProviderMap& map, OdbcTarget* out, std::wstring* error) {
  std::vector<ConnectionAttribute> pairs;
  std::wstring adoError;
  // The OLE DB reading comes first; a provider counts only if that reading parsed.
  const bool adoParsed = ParseConnectionString(adoString, &pairs, &adoError);
  const std::wstring* provider = adoParsed ? Last(pairs, kProviderKeywords) : nullptr;
  if (provider) {
    if (!Consistent(pairs, kProviderKeywords, error)) return false;
    const ProviderMapping* mapping = FindProvider(map, *provider);
    if (!mapping) {
      SetError(error, L"provider '" + *provider + L"' is not served; the provider map serves " +
                          ServedProviders(map) + L" (MORVALE_ADO_PROVIDERS adds more)");
      return false;
    }
    // The mapping's form chooses the translator.
    return mapping->form == ProviderForm::Dsn
               ? TranslateDsn(pairs, *mapping, *provider, out, error)
               : TranslateSqlServer(pairs, *mapping, *provider, out, error);
  }
  // No provider: an ODBC string naming its driver or data source passes as it is.
  std::vector<ConnectionAttribute> odbcPairs;
  std::wstring odbcError;
  if (!ParseOdbcConnectionString(adoString, &odbcPairs, &odbcError)) {
    // If the OLE DB reading parsed, the ODBC error is more relevant; otherwise the OLE DB error is
    // reported.
    if (error) *error = adoParsed ? odbcError : adoError;
    return false;
  }
  // Without Driver, DSN or FileDSN the text is no usable ODBC string either.
  if (!Last(odbcPairs, kOdbcTargetKeywords)) {
    if (!adoParsed) {
      if (error) *error = adoError;
    } else {
      SetError(error, L"names no Provider, Driver or DSN");
    }
    return false;
  }
  *out = OdbcTarget{std::wstring(adoString), MaskPasswords(adoString, L"***"), std::wstring()};
  return true;
}

}  // namespace

bool TranslateConnectionString(std::wstring_view adoString, const ProviderMap& map,
                               OdbcTarget* out, std::wstring* error) {
  // Only a failed translation's error needs scrubbing.
  if (Translate(adoString, map, out, error)) return true;
  // The error names keywords as one reading of the text has them, and may
  // quote the provider's value: either may lie inside a password of the other.
  HidePasswordPieces(adoString, error);
  return false;
}

std::wstring MaskPasswords(std::wstring_view text, std::wstring_view mask) {
  // Masking changes the text, and so may change where one reading's pairs
  // begin and end: a quote or brace that went with a value can uncover
  // another password. Passes go on until every password value is the mask.
  // With an empty mask every pass that changes anything shortens the text,
  // so the passes end; with another mask they end within a bound, past
  // which the empty mask's result is given.
  auto pass = [](std::wstring_view current, std::wstring_view with, bool* changed) {
    std::wstring out;
    out.reserve(current.size());
    size_t at = 0;
    *changed = false;
    // Each merged password range becomes `with`. `changed` records whether any range differed from
    // it.
    for (const auto& [from, to] : ValueRanges(current, kPasswordKeywords)) {
      if (current.substr(from, to - from) != with) *changed = true;
      out.append(current.substr(at, from - at)).append(with);
      at = to;
    }
    out.append(current.substr(at));
    return out;
  };
  // The first pass reads `text` where it stands: a copy of it, password
  // and all, would be freed unwiped at the next pass.
  constexpr int kPassesAtMost = 16;
  bool changed = false;
  // The first pass reads `text` in place, without copying it.
  std::wstring current = pass(text, mask, &changed);
  // Up to 16 passes, repeating while a pass still changed something.
  for (int i = 1; changed && i < kPassesAtMost; ++i) current = pass(current, mask, &changed);
  if (!changed) return current;
  // The fallback starts again from the original text with the empty mask, which is certain to
  // terminate.
  current = pass(text, L"", &changed);
  while (changed) current = pass(current, L"", &changed);
  return current;
}

std::wstring RedactConnectionString(std::wstring_view text) {
  std::vector<ConnectionAttribute> pairs;
  // Either reading parsing is enough; the pairs themselves are discarded.
  if (!ParseConnectionString(text, &pairs, nullptr) && !ParseOdbcConnectionString(text, &pairs, nullptr)) {
    return L"<unparsable connection string>";
  }
  return MaskPasswords(text, L"***");
}

std::wstring LoginOfConnectionString(std::wstring_view text) {
  std::wstring login;
  // The last user keyword of the OLE DB reading, or empty if there is none.
  for (ConnectionStringPiece& piece : TokenizeConnectionString(text, ConnectionStringSyntax::OleDb)) {
    if (piece.equals != std::wstring_view::npos && In(kUserKeywords, piece.keyword)) login = std::move(piece.value);
  }
  return login;
}

namespace {

// QuoteAdoValue for either width of text, read as it stands.
template <typename Char>
std::basic_string<Char> QuotedAdoValue(std::basic_string_view<Char> value) {
  // ';', '"', '\'', '=' and anything at or below a space force quoting. The unsigned compare keeps
  // high, non-ASCII code units out of that test.
  const auto structure = [](Char c) {
    return c == Char(';') || c == Char('"') || c == Char('\'') || c == Char('=') ||
           static_cast<std::make_unsigned_t<Char>>(c) <= static_cast<std::make_unsigned_t<Char>>(' ');
  };
  // A leading '{' forces quoting too. For example, `pa"ss` becomes `"pa""ss"`.
  bool plain = value.empty() || value.front() != Char('{');
  for (Char c : value) {
    if (structure(c)) plain = false;
  }
  if (plain) return std::basic_string<Char>(value);
  std::basic_string<Char> quoted;
  quoted.reserve(2 * value.size() + 2);
  quoted += Char('"');
  for (Char c : value) {
    quoted += c;
    if (c == Char('"')) quoted += c;
  }
  quoted += Char('"');
  return quoted;
}

}  // namespace

std::wstring QuoteAdoValue(std::wstring_view value) { return QuotedAdoValue(value); }

std::string QuoteAdoValue(std::string_view value) { return QuotedAdoValue(value); }

std::wstring ReplaceLogin(std::wstring_view text, std::wstring_view user, std::wstring_view password) {
  // Reserved in full: growing would leave copies of the password behind.
  std::wstring out;
  // Room for the text, both values fully doubled, their quotes, keywords and separators.
  out.reserve(text.size() + 2 * (user.size() + password.size()) + 32);
  size_t at = 0;
  for (const ConnectionStringPiece& piece : TokenizeConnectionString(text, ConnectionStringSyntax::OleDb)) {
    // A pair is removed only when a replacement is given; an empty `user` keeps the existing User
    // ID.
    const bool replaced = piece.equals != std::wstring_view::npos &&
                          ((!user.empty() && In(kUserKeywords, piece.keyword)) ||
                           (!password.empty() && In(kPasswordKeywords, piece.keyword)));
    if (!replaced) continue;
    // Copies the text between removed pieces. `piece.end + 1` skips the removed piece's ';', and
    // min keeps `at` within the text.
    out.append(text.substr(at, piece.begin - at));
    at = std::min(piece.end + 1, text.size());
  }
  out.append(text.substr(at));
  auto separate = [&out] {
    // Adds ';' unless `out` is empty or already ends in one.
    if (!out.empty() && out.back() != L';') out += L';';
  };
  if (!user.empty()) {
    separate();
    out.append(L"User ID=").append(QuoteAdoValue(user));
  }
  if (!password.empty()) {
    // The quoted password is wiped once it is appended.
    std::wstring quoted = QuoteAdoValue(password);
    separate();
    out.append(L"Password=").append(quoted);
    WipeText(quoted);
  }
  return out;
}

void WipeText(std::wstring& text) { win32_internal::WipeWhole(text); }

// Wiping here also covers pieces whose strings were never moved out.
ConnectionStringPiece::~ConnectionStringPiece() {
  WipeText(keyword);
  WipeText(value);
}

// Same wipe rule as for pieces.
ConnectionAttribute::~ConnectionAttribute() {
  WipeText(keyword);
  WipeText(value);
}

}  // namespace ado
