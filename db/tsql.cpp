#include "db/tsql.h"

#include <cwctype>
#include <initializer_list>
#include <vector>

#include "foundation/string_util.h"
#include "platform/ado/connection_string.h"

namespace tsql {
namespace {

using ado::ConnectionStringPiece;

// The pieces of a (lower-cased) connection string, read as the ADO objects
// read it.
std::vector<ConnectionStringPiece> SplitPairs(std::wstring_view text) {
  return ado::TokenizeConnectionString(text, ado::ConnectionStringSyntax::OleDb);
}

// A connection string may hold a password: the copies made of it here are
// wiped when they go.
struct WipedMap {
  WipedMap() = default;
  ~WipedMap() {
    for (auto& [keyword, value] : map) ado::WipeText(value);
  }
  WipedMap(const WipedMap&) = delete;
  WipedMap& operator=(const WipedMap&) = delete;
  ConnectionStringMap map;
};

// The first pair of the pieces whose keyword is `keyword` (lower case);
// null when there is none.
const ConnectionStringPiece* FindKeyword(const std::vector<ConnectionStringPiece>& pairs,
                                         std::wstring_view keyword) {
  for (const ConnectionStringPiece& pair : pairs) {
    if (pair.equals != std::wstring_view::npos && pair.keyword == keyword) return &pair;
  }
  return nullptr;
}

// ParseConnectionString; with `unquoted`, each pair as the ADO objects read
// it: its keyword and value without the blanks around them, a quoted value
// without its quotes, so that " Server = a " names the server "a" and a
// server text quoted whole splits into its name and port.
std::size_t FillMap(ConnectionStringMap& map, const std::wstring& lowered, bool unquoted) {
  map.clear();
  for (const ConnectionStringPiece& pair : SplitPairs(lowered)) {
    if (pair.equalsCount != 1) continue;
    std::wstring& slot = map[unquoted ? pair.keyword : lowered.substr(pair.begin, pair.equals - pair.begin)];
    ado::WipeText(slot);
    if (unquoted) {
      slot = pair.value;
    } else {
      slot.assign(lowered, pair.equals + 1, pair.end - pair.equals - 1);
    }
  }
  return map.size();
}

// Splits a server text at its first ',' into the name and the port after
// it (-1 unless the port reads as a number above 0).
void SplitServerText(std::wstring_view text, std::wstring* name, int* port) {
  *port = -1;
  const std::size_t comma = text.find(L',');
  if (comma == std::wstring_view::npos) {
    name->assign(text);
    return;
  }
  const int number = WideTextToInt(text.substr(comma + 1));
  if (number > 0) *port = number;
  name->assign(text.substr(0, comma));
}

// The server of a parsed string ("data source", else "server") split into
// name and port; false when neither keyword is there.
bool ReadServer(const ConnectionStringMap& map, std::wstring* name, int* port) {
  auto found = map.find(L"data source");
  if (found == map.end()) found = map.find(L"server");
  if (found == map.end()) return false;
  SplitServerText(found->second, name, port);
  return true;
}

void Log(LogFunction log, const wchar_t* text, const char* location, int line) {
  if (log != nullptr) log(1, text, location, line);
}

// The text from the pair's '=' on replaced by "=" + value.
std::wstring ReplaceValue(const std::wstring& text, const ConnectionStringPiece& pair, std::wstring_view value) {
  std::wstring result;
  result.reserve(text.size() + value.size() + 1);  // built in place: no block grown out of
  result.append(text, 0, pair.equals);
  result += L'=';
  result += value;
  result.append(text, pair.end, std::wstring::npos);
  return result;
}

// `text` + `tail`, built in place.
std::wstring Appended(const std::wstring& text, std::initializer_list<std::wstring_view> tail) {
  std::size_t size = text.size();
  for (std::wstring_view part : tail) size += part.size();
  std::wstring result;
  result.reserve(size);
  result = text;
  for (std::wstring_view part : tail) result += part;
  return result;
}

// SetServerName and SetFailoverServerName: points the first of `keywords`
// found (lower case, in order of preference) at the server, or appends
// ";<appended>=server".
std::wstring SetServerKeyword(const std::wstring& text, const std::wstring& newServer, int port,
                              std::initializer_list<std::wstring_view> keywords,
                              const wchar_t* appended, const char* location, LogFunction log) {
  if (text.empty()) {
    Log(log, L"Connection string is empty", location, __LINE__);
    return text;
  }
  std::wstring name;
  int givenPort = -1;
  SplitServerText(newServer, &name, &givenPort);
  if (port <= 0) port = givenPort;
  const std::wstring_view trimSet = L"\n\r\t\a\f\b ";
  const std::size_t first = name.find_first_not_of(trimSet);
  name = first == std::wstring::npos ? std::wstring()
                                     : name.substr(first, name.find_last_not_of(trimSet) - first + 1);
  // A name of blanks, or a bare ",port", names no server either.
  if (name.empty()) {
    Log(log, L"New sql server name is empty", location, __LINE__);
    return text;
  }
  std::wstring value = name;
  if (port > 0) value += L"," + std::to_wstring(port);
  // A name that holds a quote, ';' or a blank stays one value.
  value = ado::QuoteAdoValue(value);

  std::wstring lowered = ToLower1252(text);
  const ado::WipeOnExit wipeLowered(lowered);
  const std::vector<ConnectionStringPiece> pairs = SplitPairs(lowered);
  for (std::wstring_view keyword : keywords) {
    if (const ConnectionStringPiece* pair = FindKeyword(pairs, keyword)) {
      return ReplaceValue(text, *pair, value);
    }
  }
  return Appended(text, {L";", appended, L"=", value});
}

}  // namespace

std::wstring ToLower1252(std::wstring_view text) {
  std::wstring lowered(text);
  for (wchar_t& c : lowered) {
    if ((c >= L'A' && c <= L'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
      c = static_cast<wchar_t>(c + 0x20);
    } else if (c == 0x160 || c == 0x152 || c == 0x17D) {  // S, OE, Z with caron / ligature
      c = static_cast<wchar_t>(c + 1);
    } else if (c == 0x178) {  // Y with diaeresis
      c = 0xFF;
    }
  }
  return lowered;
}

std::size_t ParseConnectionString(ConnectionStringMap& map, const std::wstring& lowered) {
  return FillMap(map, lowered, false);
}

bool GetServerAndFailoverPartner(const std::wstring& text, std::wstring* server, int* serverPort,
                                 std::wstring* partner, int* partnerPort) {
  server->clear();
  partner->clear();
  *serverPort = -1;
  *partnerPort = -1;
  if (text.empty()) return false;
  WipedMap pairs;
  const ConnectionStringMap& map = pairs.map;
  std::wstring lowered = ToLower1252(text);
  const ado::WipeOnExit wipeLowered(lowered);
  FillMap(pairs.map, lowered, true);
  ReadServer(map, server, serverPort);
  if (!server->empty()) {
    const auto found = map.find(L"failover partner");
    if (found != map.end()) SplitServerText(found->second, partner, partnerPort);
  }
  return !server->empty() && !partner->empty();
}

bool GetServerAndDatabase(const std::wstring& text, std::wstring* database, std::wstring* server,
                          int* port) {
  database->clear();
  server->clear();
  *port = -1;
  if (text.empty()) return false;
  WipedMap pairs;
  const ConnectionStringMap& map = pairs.map;
  std::wstring lowered = ToLower1252(text);
  const ado::WipeOnExit wipeLowered(lowered);
  FillMap(pairs.map, lowered, true);
  const bool serverKey = ReadServer(map, server, port);

  auto found = map.find(L"initial catalog");
  const bool catalogKey = found != map.end();
  if (catalogKey) *database = found->second;
  bool databaseKey = false;
  if (!catalogKey || !serverKey) {
    found = map.find(L"database");
    databaseKey = found != map.end();
    if (databaseKey) *database = found->second;
  }
  return (serverKey && catalogKey) || databaseKey;
}

std::wstring SetServerName(const std::wstring& text, const std::wstring& newServer, int port,
                           LogFunction log) {
  return SetServerKeyword(text, newServer, port, {L"data source", L"server"}, L"Server",
                          "tsql::SetServerName", log);
}

std::wstring SetFailoverServerName(const std::wstring& text, const std::wstring& newPartner,
                                   int port, LogFunction log) {
  return SetServerKeyword(text, newPartner, port, {L"failover partner"}, L"Failover Partner",
                          "tsql::SetFailoverServerName", log);
}

std::wstring SetMasterDbName(const std::wstring& text, LogFunction log) {
  if (text.empty()) {
    Log(log, L"Connection string is empty", "tsql::SetMasterDbName", __LINE__);
    return text;
  }
  std::wstring lowered = ToLower1252(text);
  const ado::WipeOnExit wipeLowered(lowered);
  const std::vector<ConnectionStringPiece> pairs = SplitPairs(lowered);
  for (std::wstring_view keyword : {L"initial catalog", L"database"}) {
    if (const ConnectionStringPiece* pair = FindKeyword(pairs, keyword)) {
      return ReplaceValue(text, *pair, L"master");
    }
  }
  return Appended(text, {text.back() != L';' ? L";" : L"", L"Database=master"});
}

bool SwapToFailoverPartner(std::wstring* connectionString, LogFunction log) {
  const std::wstring& text = *connectionString;
  std::wstring server, partner;
  int serverPort = -1, partnerPort = -1;
  if (!GetServerAndFailoverPartner(text, &server, &serverPort, &partner, &partnerPort)) {
    return false;
  }
  if (ToLower1252(server) == ToLower1252(partner) && serverPort == partnerPort) return false;
  std::wstring pointed = SetServerName(text, partner, partnerPort, log);
  std::wstring swapped = SetFailoverServerName(pointed, server, serverPort, log);
  ado::WipeText(pointed);
  ado::WipeText(*connectionString);
  *connectionString = std::move(swapped);
  return true;
}

}  // namespace tsql
