/*
 * Turns database failures into single log lines for a sink and keeps the last error in a
 * process-wide recorder. Failures come as a plain HRESULT with text, as a COM error, or as the
 * diagnostic records of an ADO connection; each public entry point converts its location once and
 * hands it to one internal routine. The COM path classifies three HRESULTs into their own result
 * codes with an extra resource-text line, the connection path adds one line per new error number
 * after the COM line, and the command path first appends a non-open connection's state to the
 * text. Lines are built in a fixed-size buffer with control characters blanked so each error stays
 * one line. The file also reads server name and port from a connection's properties.
 */
#include "db/ado_error.h"

#include <atomic>
#include <cwctype>
#include <set>
#include <string>
#include <vector>

#include "diagnostics/log.h"
#include "diagnostics/message_table.h"
#include "foundation/string_conversion.h"
#include "platform/crt/printf.h"
#include "platform/win32/codepage.h"

namespace {

// One error line: 16,384 characters, the last always the terminator.
constexpr std::size_t kLineChars = 16384;

// Holds one line of at most kLineChars - 1 characters; Format and Copy both zero the whole buffer
// first, so nothing of an earlier line survives.
class LineBuffer {
 public:
  LineBuffer() : text_(kLineChars, L'\0') {}
  wchar_t* data() { return text_.data(); }
  const wchar_t* c_str() const { return text_.data(); }
  // Formats into the buffer, cut at kLineChars - 1 characters.
  template <typename... Args>
  void Format(const wchar_t* fmt, Args... args) {
    text_.assign(kLineChars, L'\0');
    crt::snwprintf(text_.data(), kLineChars - 1, fmt, args...);
    // Setting the last slot keeps the line terminated even when the formatter fills everything it
    // was given.
    text_[kLineChars - 1] = L'\0';
  }
  void Copy(const wchar_t* text) {
    text_.assign(kLineChars, L'\0');
    // Copies without interpreting the text, so a '%' in it is kept; 20,000 characters become
    // 16,383.
    for (std::size_t i = 0; i < kLineChars - 1 && text[i] != L'\0'; ++i) text_[i] = text[i];
  }
  // Replaces every character for which `blank` holds by ' '.
  template <typename Pred>
  void Blank(Pred blank) {
    for (wchar_t& c : text_) {
      // Stops at the terminator, leaving the zero fill after the line untouched.
      if (c == L'\0') break;
      if (blank(c)) c = L' ';
    }
  }

 private:
  std::vector<wchar_t> text_;
};

// A null text becomes an empty string instead of being converted.
std::wstring Widen(const char* text) {
  return text == nullptr ? std::wstring() : ConvertToWideString(text, CP_ACP);
}

const wchar_t* OrEmpty(const wchar_t* text) { return text == nullptr ? L"" : text; }

// Tab, CR, LF and the other C0 controls become blanks; space is in the range too, which leaves it
// unchanged.
bool IsControl(wchar_t c) { return c >= 1 && c <= 32; }
// Not printable: the C0 and C1 controls and DEL. Letters of any script stay.
bool IsNotPrintable(wchar_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

struct Classification {
  unsigned specialEvent;  // 0: none
  int result;
};

// Only these three HRESULTs get a result code and an extra event of their own; every other value,
// zero included, is a general error with no extra line.
Classification Classify(HRESULT hr) {
  switch (static_cast<std::uint32_t>(hr)) {
    case 0x80040E09u: return {0xAFFF6213u, kDbErrorPermissionDenied};
    case 0x80040E37u: return {0xAFFF6216u, kDbErrorTableNotFound};
    case 0x80040E2Fu: return {0xAFFF6217u, kDbErrorIntegrityViolation};
    default: return {0, kDbErrorGeneral};
  }
}

constexpr const wchar_t kFallback25000[] =
    L" IDS_25000               %s: COM Error 0x%0X - %s - Source: %s - Description %s - Command: %s";

// Indexed by a connection state from 0 to 8; only 0, 1, 2, 4 and 8 have names, so any other value
// in range, such as 5, prints Unknown.
const wchar_t* const kStateNames[] = {L"Closed",  L"Open",    L"Connecting",
                                      L"Unknown", L"Executing", L"Unknown",
                                      L"Unknown", L"Unknown", L"Fetching"};

// Null means the last error is kept nowhere.
std::atomic<DbErrorRecorder*> recorder{nullptr};

void Record(LONG code, const wchar_t* text) {
  if (DbErrorRecorder* current = recorder.load()) current->SetLastError(code, text);
}

}  // namespace

// Returns the recorder it replaced, so a caller can put it back later.
DbErrorRecorder* SetDbErrorRecorder(DbErrorRecorder* replacement) { return recorder.exchange(replacement); }

void ClearDbErrorRecorder(DbErrorRecorder* current) {
  DbErrorRecorder* expected = current;
  // Clears only while `current` is still the one in place, so a recorder that was already replaced
  // does not remove its successor.
  recorder.compare_exchange_strong(expected, nullptr);
}

void DefaultDBLogSink(int level, unsigned eventCode, int, int, const wchar_t* text, const char*,
                      int) {
  // Empty lines are dropped, and the text is passed as the argument of "%s" so a '%' in it is
  // never read as a conversion.
  if (text == nullptr || *text == L'\0') return;
  LogEventW(level, eventCode, L"%s", text);
}

int LogDBErrorImpl(int level, unsigned eventCode, HRESULT hr, const char* location,
                   const wchar_t* text, DBLogSink sink) {
  LineBuffer line;
  const char* where = location != nullptr ? location : "";
  // The caller's text wins; without it the HRESULT makes the line, and without both the location
  // does. Example: hr 0x1F and no text gives "[where] Unknown database error with HRESULT=0x1F".
  if (text != nullptr && *text != L'\0') {
    line.Copy(text);
  } else if (hr != 0) {
    line.Format(L"[%hs] Unknown database error with HRESULT=0x%X", where, hr);
  } else {
    line.Format(L"Exception caught for %hs", where);
  }
  // Blanking after formatting also catches a control character that came in through the location.
  line.Blank(IsControl);
  Record(hr, line.c_str());
  if (sink != nullptr) sink(level, eventCode, 0, 0, line.c_str(), location, __LINE__);
  // The result is the general code whichever line was formed.
  return kDbErrorGeneral;
}

int wLogDBError(int level, unsigned eventCode, HRESULT hr, const wchar_t* location,
                const wchar_t* text) {
  // A null wide location becomes an empty narrow one.
  const std::string where = ConvertToNarrowString(OrEmpty(location), CP_ACP);
  return LogDBErrorImpl(level, eventCode, hr, where.c_str(), text, DefaultDBLogSink);
}

int LogDBError(int level, unsigned eventCode, HRESULT hr, const char* location,
               const wchar_t* text) {
  return LogDBErrorImpl(level, eventCode, hr, location, text, DefaultDBLogSink);
}

namespace {

// A location in both widths, each converted once at the public function:
// the sink takes it narrow, the lines are formatted with it wide.
struct Location {
  // Null becomes "" narrow and an empty wide string, so neither the formatting nor the sink sees a
  // null location.
  static Location FromNarrow(const char* narrow) { return Location{narrow != nullptr ? narrow : "", Widen(narrow)}; }
  static Location FromWide(const wchar_t* wide) {
    return Location{ConvertToNarrowString(OrEmpty(wide), CP_ACP), OrEmpty(wide)};
  }
  std::string narrow;
  std::wstring wide;
};

int ComError(int level, unsigned eventCode, const Location& where, const wchar_t* text, const _com_error& error,
             DBLogSink sink) {
  const HRESULT hr = error.Error();
  // With neither HRESULT nor text there is nothing to report: no line, no recorder update, result
  // 0.
  if (hr == 0 && (text == nullptr || *text == L'\0')) return 0;
  const char* location = where.narrow.c_str();
  const Classification kind = Classify(hr);

  LineBuffer line;
  if (kind.specialEvent != 0) {
    ResStringW special = LoadResStringW(kind.specialEvent);
    // The resource text is used as a format only with at most one conversion, which takes the
    // location; an empty or differently shaped text gives no extra line.
    if (!special.empty() && CountFormatSpecifiers(special) <= 1) {
      line.Format(special.c_str(), where.wide.c_str());
      if (sink != nullptr) sink(level, kind.specialEvent, 0, 0, line.c_str(), location, __LINE__);
    }
  }

  ResStringW format = LoadResStringW(kEventDbComError);
  // The format takes six values: location, HRESULT, the error's message, source, description and
  // the caller's text. With HRESULT 0 the line stays empty, so the recorder gets an empty text and
  // the standard sink logs nothing, while the result is still the general one.
  if (hr != 0 && CountFormatSpecifiers(format) <= 6) {
    const _bstr_t source = error.Source();
    const _bstr_t description = error.Description();
    line.Format(format.empty() ? kFallback25000 : format.c_str(), where.wide.c_str(), hr,
                OrEmpty(error.ErrorMessage()), OrEmpty(source), OrEmpty(description), OrEmpty(text));
    // Unlike the plain path, characters 0x7F to 0x9F are blanked too, while letters of any script
    // are kept.
    line.Blank(IsNotPrintable);
  }
  Record(error.Error(), line.c_str());
  if (sink != nullptr) sink(level, eventCode, 0, 0, line.c_str(), location, __LINE__);
  return kind.result;
}

int ConnectionErrors(ado::_Connection* connection, int level, unsigned eventCode, const _com_error& error,
                     const Location& where, const wchar_t* text, DBLogSink sink) {
  // The error itself is reported first; the connection's error list only adds lines and never
  // changes this result.
  const int result = ComError(level, eventCode, where, text, error, sink);
  try {
    if (connection == nullptr) return result;
    ado::ErrorsPtr errors = connection->GetErrors();
    if (errors == nullptr) return result;
    const LONG count = errors->GetCount();
    // Seeded with the error's own HRESULT, so a record repeating it, or a number already printed,
    // gives no second line; records 42S02, 23000, 23000, 42000, 42S02 under a 42S02 error print
    // only 23000 and 42000.
    std::set<LONG> seen{static_cast<LONG>(error.Error())};
    ResStringW format = LoadResStringW(kEventDbComError);
    for (LONG i = 0; i < count; ++i) {
      ado::ErrorPtr entry = errors->GetItem(_variant_t(static_cast<INT>(i)));
      if (entry == nullptr || !seen.insert(entry->GetNumber()).second) continue;
      const _bstr_t state = entry->GetSQLState();
      const _bstr_t source = entry->GetSource();
      const _bstr_t description = entry->GetDescription();
      LineBuffer line;
      // Each record line uses the COM line's format with the record's number, and its SQL state
      // where the message goes.
      line.Format(format.c_str(), where.wide.c_str(), entry->GetNumber(), OrEmpty(state), OrEmpty(source),
                  OrEmpty(description), OrEmpty(text));
      line.Blank(IsNotPrintable);
      if (sink != nullptr) sink(level, eventCode, 0, 0, line.c_str(), where.narrow.c_str(), __LINE__);
    }
  } catch (...) {
    // The dump is a courtesy: the failure itself was reported above.
  }
  // An exception while reading the list ends the extra lines but keeps the result ComError gave.
  return result;
}

int RecordsetComError(int level, unsigned eventCode, const _com_error& error, const Location& where,
                      const wchar_t* text, ado::_Command* command, DBLogSink sink) {
  if (command != nullptr) {
    try {
      const ado::_ConnectionPtr connection = command->GetActiveConnection();
      std::wstring extended = OrEmpty(text);
      if (connection != nullptr) {
        const LONG state = connection->GetState();
        // An open connection adds nothing; any other state from 0 to 8 appends its name, e.g. "SQL
        // Recordset state: Closed" for a closed one.
        if (state != ado::adStateOpen && state >= 0 && state <= 8) {
          extended += L" Recordset state: ";
          extended += kStateNames[state];
        }
      }
      // With a null active connection, ConnectionErrors reports the error and adds no record
      // lines.
      return ConnectionErrors(connection, level, eventCode, error, where, extended.c_str(), sink);
    } catch (...) {
      // ConnectionErrors does not throw: this is the inspection failing.
    }
  }
  // Reached without a command or when inspecting it throws; the caller's own text is then used
  // with no state.
  return ConnectionErrors(nullptr, level, eventCode, error, where, text, sink);
}

}  // namespace

int LogComError(int level, unsigned eventCode, const char* location, const wchar_t* text,
                const _com_error& error, DBLogSink sink) {
  return ComError(level, eventCode, Location::FromNarrow(location), text, error, sink);
}

int wLogComError(int level, unsigned eventCode, const _com_error& error, const wchar_t* location,
                 const wchar_t* text) {
  return ComError(level, eventCode, Location::FromWide(location), text, error, DefaultDBLogSink);
}

int LogConnectionErrors(ado::_Connection* connection, int level, unsigned eventCode,
                        const _com_error& error, const char* location, const wchar_t* text,
                        DBLogSink sink) {
  return ConnectionErrors(connection, level, eventCode, error, Location::FromNarrow(location), text, sink);
}

int wLogConnectionErrors(ado::_Connection* connection, int level, unsigned eventCode,
                         const _com_error& error, const wchar_t* location, const wchar_t* text) {
  return ConnectionErrors(connection, level, eventCode, error, Location::FromWide(location), text,
                          DefaultDBLogSink);
}

int LogRecordsetComError(int level, unsigned eventCode, const _com_error& error,
                         const char* location, const wchar_t* text, ado::_Command* command,
                         DBLogSink sink) {
  return RecordsetComError(level, eventCode, error, Location::FromNarrow(location), text, command, sink);
}

int wLogRecordsetComError(int level, unsigned eventCode, const _com_error& error,
                          const wchar_t* location, const wchar_t* text, ado::_Command* command) {
  return RecordsetComError(level, eventCode, error, Location::FromWide(location), text, command,
                           DefaultDBLogSink);
}

bool wGetServerNameFromConn(ado::_Connection* connection, std::wstring* server, int* port,
                            DBLogSink sink) {
  *port = -1;
  // Port -1 and an empty server are set first, meaning nothing found.
  server->clear();
  if (connection == nullptr) {
    if (sink != nullptr) sink(1, 0, 0, 0, L"Connection not established\n", "wGetServerNameFromConn", __LINE__);
    return false;
  }
  try {
    ado::PropertiesPtr properties = connection->GetProperties();
    const LONG count = properties->GetCount();
    for (LONG i = 0; i < count; ++i) {
      ado::PropertyPtr property = properties->GetItem(_variant_t(static_cast<INT>(i)));
      std::wstring name = OrEmpty(property->GetName());
      std::wstring value = OrEmpty(_bstr_t(property->GetValue()));
      // Names and values are cut to 254 characters before use.
      name.resize(std::min<std::size_t>(name.size(), 254));
      value.resize(std::min<std::size_t>(value.size(), 254));
      // Only a 16-character name can equal "Data Source Name", compared case-insensitively; when
      // several match, the last one wins.
      if (name.size() != 16) continue;
      bool same = true;
      for (std::size_t k = 0; k < name.size() && same; ++k)
        same = std::towlower(name[k]) == std::towlower(L"Data Source Name"[k]);
      if (!same) continue;
      // "host" alone names a server on its default port.
      const std::size_t comma = value.find(L',');
      // "db,1433" gives server "db" and port 1433; "db" or "db,0" gives "db" and -1, since a
      // missing or zero port is stored as -1.
      const int number =
          comma == std::wstring::npos ? 0 : static_cast<int>(std::wcstol(value.c_str() + comma + 1, nullptr, 10));
      *port = number == 0 ? -1 : number;
      *server = value.substr(0, comma);
    }
  } catch (...) {
    if (sink != nullptr) {
      sink(1, 0, 0, 0, L"Cannot get Server Name from ADO connection object", "wGetServerNameFromConn",
           __LINE__);
    }
    return false;
  }
  // Success needs a non-empty server, so a connection without that property returns false without
  // a log line.
  return !server->empty();
}

int CountFormatSpecifiers(const wchar_t* text) {
  if (text == nullptr) return 0;
  int count = 0;
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    // A '%' counts only when a letter or digit follows it: "% s %1 %x" gives 2.
    if (*p == L'%' && p[1] != L'\0' && std::iswalnum(p[1])) ++count;
  }
  return count;
}
