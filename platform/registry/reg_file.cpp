/*
 * Reads and writes a root's key tree as text in the registry-editor format, and builds and replays
 * a journal of changes to that text. Parser fills a Key tree line by line and carries each comment
 * to the entry it stands above, so SerializeKey can write it back in place. A journal is a header
 * naming the base file's generation, size and CRC-32, then records. Each record is a change in the
 * same text form, closed by an end line holding the change's length and CRC-32;
 * ApplyJournalRecords checks that line before parsing the change. Key keeps its values in
 * insertion order with an index keyed by the folded name.
 */
#include "platform/registry/reg_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "platform/win32/codepage.h"
#include "platform/win32/text.h"
#include "platform/win32/utf16.h"
#include "platform/registry/registry.h"

namespace morvale::registry {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kStampStart = "; generation ";
constexpr std::string_view kStampEnd = " of this file; later changes are in its journal";
constexpr std::string_view kJournalStart = "; changes since generation ";
constexpr std::string_view kEndLineStart = "; end ";
constexpr size_t kHexBytesPerLine = 25;

// wchar_t may be 16 or 32 bits wide; anything above U+10FFFF or in the surrogate range is not a
// scalar value.
bool IsScalarValue(wchar_t c) {
  const auto u = static_cast<std::uint32_t>(c);
  return u <= 0x10FFFF && !utf16::IsSurrogate(u);
}

// Text that is known to hold only scalar values, as UTF-8.
std::string ToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  // The first call only measures, the second fills; a failed measure gives an empty string.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  }
  return out;
}

bool FromUtf8(std::string_view text, std::wstring* out) {
  out->clear();
  if (text.empty()) return true;
  // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail instead of turning into replacement
  // characters.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  // Room for the terminator that a REG_SZ text takes on, so that adding it
  // leaves no copy behind.
  out->reserve(static_cast<size_t>(n) + 1);
  out->resize(static_cast<size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                             static_cast<int>(text.size()), out->data(), n) == n;
}

std::string_view Trim(std::string_view s) {
  // Carriage returns count as blanks, so files with CRLF line ends parse the same as LF ones.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only; used for root names such as HKEY_CURRENT_USER.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to 8 hex digits.
bool ParseHexNumber(std::string_view s, DWORD* out) {
  // At most 8 digits, so the value fits a DWORD without overflow: "ffffffff" is accepted,
  // "123456789" is rejected.
  if (s.empty() || s.size() > 8) return false;
  DWORD v = 0;
  for (char c : s) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<DWORD>(d);
  }
  *out = v;
  return true;
}

bool ParseHexList(std::string_view s, std::vector<BYTE>* out) {
  s = Trim(s);
  out->clear();
  if (s.empty()) return true;
  // One byte per comma plus one: "01, ff" gives {0x01, 0xff}. A trailing comma leaves an empty
  // token and fails, while an empty list succeeds with no bytes.
  out->reserve(static_cast<size_t>(std::count(s.begin(), s.end(), ',')) + 1);
  while (true) {
    const size_t comma = s.find(',');
    const std::string_view token = Trim(s.substr(0, comma));
    if (token.empty() || token.size() > 2) return false;
    DWORD v = 0;
    if (!ParseHexNumber(token, &v)) return false;
    out->push_back(static_cast<BYTE>(v));
    if (comma == std::string_view::npos) return true;
    s.remove_prefix(comma + 1);
  }
}

// A quoted text with the escapes \\ and \" at the start of *s; *s is left
// after the closing quote.
bool ParseQuoted(std::string_view* s, std::wstring* out) {
  if (s->empty() || s->front() != '"') return false;
  WipedString raw;
  raw.reserve(s->size());
  size_t i = 1;
  for (; i < s->size(); ++i) {
    const char c = (*s)[i];
    if (c == '"') break;
    if (c == '\\') {
      if (i + 1 >= s->size()) return false;
      const char next = (*s)[++i];
      if (next != '\\' && next != '"') return false;
      raw.push_back(next);
    } else {
      raw.push_back(c);
    }
  }
  // No closing quote was found.
  if (i >= s->size()) return false;
  s->remove_prefix(i + 1);
  // The bytes are gathered first and converted as a whole, so a multibyte UTF-8 sequence is never
  // split by the escape handling.
  return FromUtf8(raw, out);
}

// Appends `text` as "..." with '\\' and '"' escaped. Names and texts are
// mostly ASCII, which needs no conversion.
void AppendQuoted(std::wstring_view text, WipedString* out) {
  out->push_back('"');
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](wchar_t c) { return static_cast<std::uint32_t>(c) < 0x80; });
  const auto escape = [out](char c) {
    if (c == '\\' || c == '"') out->push_back('\\');
    out->push_back(c);
  };
  if (ascii) {
    for (wchar_t c : text) escape(static_cast<char>(c));
  } else {
    std::string utf8 = ToUtf8(text);
    // Escaping byte by byte is sound because no byte of a multibyte UTF-8 sequence equals '\\' or
    // '"'.
    for (char c : utf8) escape(c);
    WipeWhole(utf8);
  }
  out->push_back('"');
}

// True when a REG_SZ text can be written as "...": one terminator at its end,
// nothing that would break the line, only scalar values.
bool FitsQuotedForm(std::wstring_view text) {
  // An empty text, one without a final NUL, or one with an embedded NUL (below 0x20) falls back to
  // the hex form.
  if (text.empty() || text.back() != L'\0') return false;
  text.remove_suffix(1);
  for (wchar_t c : text) {
    if ((c < 0x20 && c != L'\t') || !IsScalarValue(c)) return false;
  }
  return true;
}

void AppendHexByte(BYTE byte, WipedString* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out->push_back(kDigits[byte >> 4]);
  out->push_back(kDigits[byte & 0xF]);
}

void AppendHexList(const std::vector<BYTE>& bytes, WipedString* out) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    AppendHexByte(bytes[i], out);
    if (i + 1 < bytes.size()) {
      out->push_back(',');
      // After every 25th byte, when more follow, a backslash-newline and two spaces go on the next
      // line. Parser::Run rejoins these lines: 26 bytes give one continuation.
      if ((i + 1) % kHexBytesPerLine == 0) out->append("\\\n  ");
    }
  }
}

void AppendValueData(const Value& value, WipedString* out) {
  // Forms are tried in order: quoted text, dword only for exactly 4 bytes, then hex. A 3-byte
  // REG_DWORD therefore becomes hex(4):.
  if (value.type == REG_SZ && FitsQuotedForm(value.text)) {
    AppendQuoted(std::wstring_view(value.text).substr(0, value.text.size() - 1), out);
    return;
  }
  if (value.type == REG_DWORD && value.bytes.size() == 4) {
    out->append("dword:");
    // Most significant byte first: bytes {78, 56, 34, 12} give "dword:12345678", the reverse of
    // what ValueLine stores.
    for (int i = 3; i >= 0; --i) AppendHexByte(value.bytes[i], out);
    return;
  }
  if (value.type == REG_BINARY) {
    out->append("hex:");
  } else {
    char buf[32];
    // The type is written in lowercase hex, matching what ValueLine reads back with
    // ParseHexNumber.
    std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(value.type));
    out->append(buf);
  }
  if (!IsTextType(value.type)) {
    AppendHexList(value.bytes, out);
    return;
  }
  // Text types keep their data in value.text, so it is written as UTF-16LE units, terminators
  // included.
  std::vector<BYTE> units = ToUtf16Le(value.text);
  AppendHexList(units, out);
  WipeWhole(units);
}

// The name of a value line up to its '=': "name" or @ for the default value.
void AppendValueName(std::wstring_view name, WipedString* out) {
  if (name.empty()) {
    out->push_back('@');
  } else {
    AppendQuoted(name, out);
  }
  out->push_back('=');
}

void AppendLines(const std::vector<std::string>& lines, WipedString* out) {
  for (const std::string& line : lines) out->append(line).push_back('\n');
}

// A key's comments stand right above its section header, a value's right
// above the value, and the closing comments before the blank line that ends
// the section: where the parser gives them back to the same entries.
void SerializeKey(const Key& key, const std::string& path, WipedString* out) {
  AppendLines(key.comments, out);
  out->append("[").append(path).append("]\n");
  for (const Value& value : key.values()) {
    AppendLines(value.comments, out);
    AppendValueName(value.name, out);
    AppendValueData(value, out);
    out->push_back('\n');
  }
  AppendLines(key.closing, out);
  out->push_back('\n');
  // Subkeys come out ordered by folded name, and each path uses the subkey's own spelling. The
  // recursion takes one call per level, bounded by the depth Parser allows.
  for (const auto& [folded, sub] : key.subkeys) {
    SerializeKey(*sub, path + "\\" + ToUtf8(sub->name), out);
  }
}

// The bytes of a UTF-16LE file (after its byte-order mark) as UTF-8.
bool Utf16FileToUtf8(std::string_view bytes, std::string* out) {
  std::vector<BYTE> units(bytes.begin(), bytes.end());
  std::wstring text;
  // FromUtf16Le keeps lone surrogates, so the scalar check rejects them here.
  const bool ok = FromUtf16Le(units, &text) && std::all_of(text.begin(), text.end(), IsScalarValue);
  if (ok) *out = ToUtf8(text);
  WipeWhole(units);
  WipeWhole(text);
  return ok;
}

// A decimal number at the start of *s, which is left after it.
bool TakeNumber(std::string_view* s, std::uint64_t* out) {
  // from_chars takes no sign or blanks and reports overflow as an error, so both fail.
  const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), *out);
  if (ec != std::errc() || end == s->data()) return false;
  s->remove_prefix(static_cast<size_t>(end - s->data()));
  return true;
}

// 8 hex digits at the start of *s, which is left after them.
bool TakeHex8(std::string_view* s, std::uint32_t* out) {
  DWORD v = 0;
  if (s->size() < 8 || !ParseHexNumber(s->substr(0, 8), &v)) return false;
  *out = v;
  s->remove_prefix(8);
  return true;
}

void AppendHex8(std::uint32_t value, WipedString* out) {
  // Eight lowercase digits, high byte first: 0x1A2B3C4D gives "1a2b3c4d".
  for (int shift = 24; shift >= 0; shift -= 8) AppendHexByte(static_cast<BYTE>(value >> shift), out);
}

// True when *s starts with `text`, which is taken off it.
bool TakeText(std::string_view* s, std::string_view text) {
  if (s->substr(0, text.size()) != text) return false;
  s->remove_prefix(text.size());
  return true;
}

// The generation of a stamp line.
bool ParseStamp(std::string_view line, std::uint64_t* generation) {
  std::uint64_t number = 0;
  // The whole line must be exactly the stamp; any extra text means it is not one.
  if (!TakeText(&line, kStampStart) || !TakeNumber(&line, &number) || line != kStampEnd) return false;
  *generation = number;
  return true;
}

// Reads a root's file, or, in a journal, the text of one record, which may
// also delete values and keys and needs no first line.
class Parser {
 public:
  // `tree` is changed in place as lines are read, so a failure leaves the lines before it applied.
  // `error` is written only on failure.
  Parser(Root root, Key* tree, std::string* error, bool journal)
      : root_(root), tree_(tree), error_(error), journal_(journal) {}

  // The generation stamped in the file read, 0 when none is.
  std::uint64_t generation() const { return generation_; }

  bool Run(std::string_view text) {
    std::vector<std::string_view> lines;
    // A final newline adds no empty last line.
    while (!text.empty()) {
      const size_t nl = text.find('\n');
      lines.push_back(text.substr(0, nl));
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
    }
    // A journal record has no header line, so reading starts as if the header were already seen.
    bool header = journal_;
    for (size_t i = 0; i < lines.size(); ++i) {
      line_ = i + 1;
      std::string_view line = Trim(lines[i]);
      if (line.empty()) {
        // Comments that a blank line parts from what follows close the
        // section; before the first section they are the file's own.
        if (header) Give(Closing(&tree_->comments));
        continue;
      }
      if (line.front() == ';') {
        pending_.emplace_back(line);
        continue;
      }
      if (!header) {
        if (line != kHeader) return Fail("the file does not start with \"" + std::string(kHeader) + "\"");
        header = true;
        Give(&tree_->comments);
        // The stamp line is consumed rather than kept as a comment, so writing the file again does
        // not repeat it.
        if (i + 1 < lines.size() && ParseStamp(Trim(lines[i + 1]), &generation_)) ++i;
        continue;
      }
      if (line.front() == '[') {
        if (!Section(line)) return false;
        Give(current_ != nullptr ? &current_->comments : nullptr);
        continue;
      }
      if (line.front() != '@' && line.front() != '"') return Fail("not a section or a value");
      // A hex list goes on over the lines that end in a backslash.
      WipedString joined(line);
      // On the last line a trailing backslash is kept, because no line follows to join.
      while (!joined.empty() && joined.back() == '\\' && i + 1 < lines.size()) {
        joined.pop_back();
        joined.append(Trim(lines[++i]));
      }
      if (!ValueLine(joined)) return false;
    }
    // Comments left at the end of the text close the last section, or the file when it has none.
    Give(Closing(&tree_->closing));
    return true;
  }

 private:
  // Hands the comment lines read since the last entry to `to`, or drops them
  // (the comments of a deleted key) when it is null.
  void Give(std::vector<std::string>* to) {
    if (to != nullptr) {
      to->insert(to->end(), std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
    }
    pending_.clear();
  }

  // Where comments that end a section go: to the current key, to `before`
  // ahead of the first section, nowhere after a deleted key.
  std::vector<std::string>* Closing(std::vector<std::string>* before) {
    if (current_ != nullptr) return &current_->closing;
    return sections_ ? nullptr : before;
  }

  bool Fail(const std::string& what) {
    *error_ = "line " + std::to_string(line_) + ": " + what;
    return false;
  }

  bool Section(std::string_view line) {
    // rfind lets a key name contain ']', as long as nothing but blanks follows the last one.
    const size_t close = line.rfind(']');
    if (close == std::string_view::npos || !Trim(line.substr(close + 1)).empty()) {
      return Fail("a section must end in ']'");
    }
    sections_ = true;
    // "[HKEY_CURRENT_USER\Software\A]" yields the names {"Software", "A"}, while a bare root
    // yields none and selects the tree itself.
    std::string_view path = line.substr(1, close - 1);
    const bool deletion = !path.empty() && path.front() == '-';
    if (deletion) {
      if (!journal_) return Fail("a key is deleted only in a journal");
      path.remove_prefix(1);
    }
    size_t slash = path.find('\\');
    if (!EqualsIgnoringAsciiCase(path.substr(0, slash), RootName(root_))) {
      return Fail("a section of another root than " + std::string(RootName(root_)));
    }
    std::vector<std::wstring> names;
    while (slash != std::string_view::npos) {
      path.remove_prefix(slash + 1);
      slash = path.find('\\');
      std::wstring name;
      if (!FromUtf8(path.substr(0, slash), &name) || name.empty() || !IsStorableName(name)) {
        return Fail("a key name that is empty or not UTF-8 text");
      }
      names.push_back(std::move(name));
      // Deeper than a write may make: each walk of the tree (copy, write,
      // destruction) takes one call per level.
      if (names.size() > kMaxKeyDepth) {
        return Fail("a key more than " + std::to_string(kMaxKeyDepth) + " levels below the root");
      }
    }
    current_ = tree_;
    if (!deletion) {
      for (const std::wstring& name : names) current_ = &current_->AddSubKey(name);
      return true;
    }
    if (names.empty()) return Fail("a root cannot be deleted");
    // Deleting walks to the parent. A missing parent or key deletes nothing, and current_ becomes
    // null, so values after it fail and their comments are dropped.
    for (size_t i = 0; i + 1 < names.size() && current_ != nullptr; ++i) current_ = current_->FindSubKey(names[i]);
    if (current_ != nullptr) current_->subkeys.erase(FoldName(names.back()));
    current_ = nullptr;
    return true;
  }

  bool ValueLine(std::string_view line) {
    if (current_ == nullptr) return Fail("a value outside a key's section");
    Value value;
    // '@' names the default value, whose name stays empty.
    if (line.front() == '@') {
      line.remove_prefix(1);
    } else if (!ParseQuoted(&line, &value.name) || !IsStorableName(value.name)) {
      return Fail("a value name must be quoted UTF-8 text with the escapes \\\\ and \\\"");
    }
    line = Trim(line);
    if (line.empty() || line.front() != '=') return Fail("'=' expected after the value name");
    line = Trim(line.substr(1));
    if (line == "-") {
      if (!journal_) return Fail("a value is deleted only in a journal");
      current_->DeleteValue(value.name);
      // The comments above a deletion go with it.
      pending_.clear();
      return true;
    }
    if (!line.empty() && line.front() == '"') {
      if (!ParseQuoted(&line, &value.text) || !Trim(line).empty()) {
        return Fail("a text value must be quoted UTF-8 text with the escapes \\\\ and \\\"");
      }
      value.type = REG_SZ;
      // Stored texts carry their terminator, which FitsQuotedForm expects when writing back.
      value.text.push_back(L'\0');
    } else if (line.substr(0, 6) == "dword:") {
      DWORD v = 0;
      if (!ParseHexNumber(Trim(line.substr(6)), &v)) return Fail("dword: takes 1 to 8 hex digits");
      value.type = REG_DWORD;
      // Stored little-endian: dword:12345678 gives {78, 56, 34, 12}.
      value.bytes = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                     static_cast<BYTE>(v >> 24)};
    } else if (line.substr(0, 3) == "hex") {
      line.remove_prefix(3);
      value.type = REG_BINARY;
      if (!line.empty() && line.front() == '(') {
        const size_t close = line.find(')');
        if (close == std::string_view::npos || !ParseHexNumber(line.substr(1, close - 1), &value.type)) {
          return Fail("hex( takes a type of 1 to 8 hex digits and ')'");
        }
        line.remove_prefix(close + 1);
      }
      if (line.empty() || line.front() != ':') return Fail("':' expected after hex");
      std::vector<BYTE> bytes;
      if (!ParseHexList(line.substr(1), &bytes)) return Fail("a hex list is bytes of 2 hex digits split by ','");
      // For text types the bytes become characters, terminators included as they stand in the
      // list.
      if (IsTextType(value.type)) {
        const bool even = FromUtf16Le(bytes, &value.text);
        WipeWhole(bytes);
        if (!even) return Fail("a text value needs an even number of bytes");
      } else {
        value.bytes = std::move(bytes);
      }
    } else {
      return Fail("a value must be \"text\", dword:, hex: or hex(type):");
    }
    value.comments = std::move(pending_);
    // A moved-from vector is only valid, not surely empty, so it is cleared.
    pending_.clear();
    current_->SetValue(std::move(value));
    return true;
  }

  Root root_;
  Key* tree_;
  std::string* error_;
  bool journal_;
  std::uint64_t generation_ = 0;
  Key* current_ = nullptr;            // the key of the section read last; null after a deletion
  bool sections_ = false;             // a section has been read
  std::vector<std::string> pending_;  // comment lines not yet given to an entry
  size_t line_ = 0;
};

}  // namespace

// Characters as UTF-16LE bytes; code points above U+FFFF become surrogate pairs.
std::vector<BYTE> ToUtf16Le(std::wstring_view text) {
  std::vector<BYTE> out;
  // Reserves the exact size: each character counts two bytes, or four above U+FFFF, as with
  // U+1F600.
  out.reserve(Utf16Length(text) * 2);
  auto unit = [&out](std::uint32_t u) {
    out.push_back(static_cast<BYTE>(u & 0xFF));
    out.push_back(static_cast<BYTE>((u >> 8) & 0xFF));
  };
  for (wchar_t c : text) utf16::Encode(static_cast<std::uint32_t>(c), unit);
  return out;
}

// UTF-16LE bytes as characters; pairs are combined, a lone surrogate is kept
// as it stands. False for an odd byte count.
bool FromUtf16Le(const std::vector<BYTE>& bytes, std::wstring* out) {
  // On an odd count, `out` is left as it was.
  if (bytes.size() % 2 != 0) return false;
  out->clear();
  out->reserve(bytes.size() / 2);
  utf16::Decode(
      bytes.size() / 2, [&bytes](size_t i) { return std::uint32_t{bytes[2 * i]} | std::uint32_t{bytes[2 * i + 1]} << 8; },
      [out](std::uint32_t c) { out->push_back(static_cast<wchar_t>(c)); }, false);
  return true;
}

const char* RootName(Root root) {
  switch (root) {
    case Root::kClassesRoot: return "HKEY_CLASSES_ROOT";
    case Root::kCurrentUser: return "HKEY_CURRENT_USER";
    case Root::kLocalMachine: return "HKEY_LOCAL_MACHINE";
  }
  // A Root outside the three known ones gives an empty name.
  return "";
}

bool IsTextType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::wstring FoldName(std::wstring_view name) {
  // Upper-case folding gives the keys of both subkeys and the value index, so "software" and
  // "Software" are one entry.
  return win32_internal::FoldCase(name, win32_internal::Fold::kUpper);
}

bool IsStorableName(std::wstring_view name) {
  for (wchar_t c : name) {
    // The empty name of the default value passes; control characters, DEL and non-scalar values do
    // not.
    if (c < 0x20 || c == 0x7F || !IsScalarValue(c)) return false;
  }
  return true;
}

size_t Utf16Length(std::wstring_view name) {
  size_t units = name.size();
  for (wchar_t c : name) {
    // A character above U+FFFF takes a surrogate pair, two units.
    if (static_cast<std::uint32_t>(c) > 0xFFFF) ++units;
  }
  return units;
}

Key::Key(const Key& other)
    : name(other.name),
      comments(other.comments),
      closing(other.closing),
      values_(other.values_),
      index_(other.index_) {
  // Subkeys are copied deeply. index_ positions stay valid because values_ is copied in the same
  // order.
  for (const auto& [folded, sub] : other.subkeys) subkeys.emplace(folded, std::make_unique<Key>(*sub));
}

Key::~Key() {
  // Value data is wiped before the vectors free it; subkeys go with their unique_ptrs.
  for (Value& value : values_) WipeData(&value);
}

void WipeData(Value* value) {
  WipeWhole(value->text);
  WipeWhole(value->bytes);
}

Value* Key::FindValue(std::wstring_view name) {
  const auto it = index_.find(FoldName(name));
  return it == index_.end() ? nullptr : &values_[it->second];
}

const Value* Key::FindValue(std::wstring_view name) const {
  // The non-const overload changes nothing, so casting const away here is only a way to share one
  // lookup.
  return const_cast<Key*>(this)->FindValue(name);
}

Key* Key::FindSubKey(std::wstring_view name) {
  const auto it = subkeys.find(FoldName(name));
  return it == subkeys.end() ? nullptr : it->second.get();
}

const Key* Key::FindSubKey(std::wstring_view name) const {
  return const_cast<Key*>(this)->FindSubKey(name);
}

Key& Key::AddSubKey(std::wstring_view name) {
  // A new key takes the given spelling. An existing one is returned as it is, keeping its first
  // spelling and contents.
  std::unique_ptr<Key>& slot = subkeys[FoldName(name)];
  if (!slot) {
    slot = std::make_unique<Key>();
    slot->name = name;
  }
  return *slot;
}

void Key::SetValue(Value value) {
  // A new name is appended, so values keep their insertion order.
  const auto [it, added] = index_.try_emplace(FoldName(value.name), values_.size());
  if (added) {
    values_.push_back(std::move(value));
    return;
  }
  Value& existing = values_[it->second];
  // A replacement keeps the old name's spelling and position, and the new comments follow the old
  // ones. The old data is wiped before it is overwritten.
  value.name = std::move(existing.name);
  existing.comments.insert(existing.comments.end(), std::make_move_iterator(value.comments.begin()),
                           std::make_move_iterator(value.comments.end()));
  value.comments = std::move(existing.comments);
  WipeData(&existing);
  existing = std::move(value);
}

bool Key::DeleteValue(std::wstring_view name) {
  const auto it = index_.find(FoldName(name));
  if (it == index_.end()) return false;
  const size_t place = it->second;
  index_.erase(it);
  WipeData(&values_[place]);
  // Erasing shifts later values down, so their index entries drop by one: deleting B from A, B, C
  // moves C from 2 to 1.
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(place));
  for (auto& [folded, at] : index_) {
    if (at > place) --at;
  }
  return true;
}

bool ParseRegFile(std::string_view bytes, Root root, Key* tree, std::string* error, std::uint64_t* generation) {
  std::string utf8;
  // A UTF-16LE byte-order mark means converting to UTF-8 first; a UTF-8 mark is skipped; anything
  // else is read as UTF-8.
  if (bytes.size() >= 2 && static_cast<BYTE>(bytes[0]) == 0xFF && static_cast<BYTE>(bytes[1]) == 0xFE) {
    if (!Utf16FileToUtf8(bytes.substr(2), &utf8)) {
      *error = "a UTF-16LE file with an odd byte count or a lone surrogate";
      return false;
    }
    bytes = utf8;
  } else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bytes.remove_prefix(3);
  }
  Parser parser(root, tree, error, false);
  const bool ok = parser.Run(bytes);
  // The generation is reported even when parsing fails, as far as the stamp was read.
  if (generation != nullptr) *generation = parser.generation();
  WipeWhole(utf8);
  return ok;
}

WipedString SerializeRegFile(const Key& tree, Root root, std::uint64_t generation) {
  WipedString out(kHeader);
  out.push_back('\n');
  // Generation 0 writes no stamp, which ParseRegFile reads back as 0.
  if (generation != 0) {
    out.append(kStampStart).append(std::to_string(generation)).append(kStampEnd).push_back('\n');
  }
  out.push_back('\n');
  SerializeKey(tree, RootName(root), &out);
  return out;
}

std::uint32_t Crc32(std::string_view bytes) {
  // Built once at first use: 256 entries, each from 8 shift-and-xor steps, so the loop below
  // handles one byte per table lookup.
  static constexpr std::array<std::uint32_t, 256> kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return table;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char c : bytes) crc = kTable[(crc ^ static_cast<BYTE>(c)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::string JournalHeader(const JournalBase& base) {
  WipedString out(kHeader);
  // Two lines: the file header, then the base's generation, byte size and checksum as 8 hex
  // digits.
  out.append("\n").append(kJournalStart).append(std::to_string(base.generation));
  out.append(" of the registry file (").append(std::to_string(base.size)).append(" bytes, CRC-32 ");
  AppendHex8(base.checksum, &out);
  out.append(")\n");
  return std::string(out);
}

bool ParseJournalHeader(std::string_view bytes, JournalBase* base, size_t* length) {
  std::string_view s = bytes;
  if (!TakeText(&s, kHeader) || !TakeText(&s, "\n") || !TakeText(&s, kJournalStart) ||
      !TakeNumber(&s, &base->generation) || !TakeText(&s, " of the registry file (") ||
      !TakeNumber(&s, &base->size) || !TakeText(&s, " bytes, CRC-32 ") || !TakeHex8(&s, &base->checksum) ||
      !TakeText(&s, ")\n")) {
    return false;
  }
  *length = bytes.size() - s.size();
  return true;
}

namespace {

// The first line of a change: a blank line, then the section of the key at
// `path`, or its deletion.
WipedString SectionLine(Root root, const std::vector<std::wstring>& path, bool deletion) {
  // The leading newline makes the blank line that parts this change from the record before it.
  WipedString out = deletion ? "\n[-" : "\n[";
  out.append(RootName(root));
  for (const std::wstring& name : path) out.append("\\").append(ToUtf8(name));
  out.append("]\n");
  return out;
}

// True when `line` is the end line of `body`.
bool EndLineMatches(std::string_view line, std::string_view body) {
  std::uint64_t length = 0;
  std::uint32_t checksum = 0;
  // The length and checksum must both match, and nothing may follow the checksum.
  return TakeText(&line, kEndLineStart) && TakeNumber(&line, &length) && TakeText(&line, " ") &&
         TakeHex8(&line, &checksum) && line.empty() && length == body.size() && checksum == Crc32(body);
}

}  // namespace

WipedString SetValueChange(Root root, const std::vector<std::wstring>& path, const Value& value) {
  WipedString change = SectionLine(root, path, false);
  AppendValueName(value.name, &change);
  AppendValueData(value, &change);
  change.push_back('\n');
  return change;
}

WipedString DeleteValueChange(Root root, const std::vector<std::wstring>& path, std::wstring_view name) {
  WipedString change = SectionLine(root, path, false);
  AppendValueName(name, &change);
  change.append("-\n");
  return change;
}

WipedString CreateKeyChange(Root root, const std::vector<std::wstring>& path) {
  return SectionLine(root, path, false);
}

WipedString DeleteKeyChange(Root root, const std::vector<std::wstring>& path) {
  return SectionLine(root, path, true);
}

WipedString JournalRecord(std::string_view change) {
  WipedString record(change);
  // The end line follows the change: a 30-byte change gets "; end 30 " plus 8 hex digits of its
  // CRC-32.
  record.append(kEndLineStart).append(std::to_string(change.size())).push_back(' ');
  AppendHex8(Crc32(change), &record);
  record.push_back('\n');
  return record;
}

bool ApplyJournalRecords(std::string_view bytes, Root root, Key* tree, size_t* used, std::string* error) {
  *used = 0;
  while (*used < bytes.size()) {
    // The record ends at the first line that starts with ';', which the
    // lines of a change never do.
    size_t end = *used;
    while (end != std::string_view::npos && end < bytes.size() && bytes[end] != ';') {
      end = bytes.find('\n', end);
      if (end != std::string_view::npos) ++end;
    }
    // `end` is where the end line starts, `newline` where it stops.
    const size_t newline = end == std::string_view::npos ? end : bytes.find('\n', end);
    // *used stays at this record's start, so the caller knows how many bytes were applied.
    if (newline == std::string_view::npos) return true;  // no whole end line: cut short
    const std::string_view body = bytes.substr(*used, end - *used);
    if (!EndLineMatches(bytes.substr(end, newline - end), body)) {
      // A mismatch in the final line of the bytes counts as a record cut short; anywhere else it
      // is an error.
      if (newline + 1 == bytes.size()) return true;  // the last record, cut short
      *error = "the record at byte " + std::to_string(*used) + " of the journal does not match its end line";
      return false;
    }
    // Each record is read as a journal, so deletions are allowed and no header is needed. Records
    // before a failing one stay applied.
    if (!Parser(root, tree, error, true).Run(body)) {
      *error = "the record at byte " + std::to_string(*used) + " of the journal, " + *error;
      return false;
    }
    *used = newline + 1;
  }
  return true;
}

}  // namespace morvale::registry
