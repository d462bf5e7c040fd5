/*
 * Tests the registry text format and its journal through their public functions. ParseRegFile and
 * SerializeRegFile must round-trip every value kind exactly, keep comments with the entries they
 * sit above, and refuse any input they cannot reproduce, with an error that starts with "line ".
 * Key is used as an in-memory tree whose subkey and value lookups fold case but keep the spelling
 * first written. The journal tests build records with JournalRecord, apply them with
 * ApplyJournalRecords, and check where a cut or damaged tail stops being applied. The generation
 * stamp and the journal header tie a journal to one version of the file.
 */
#include "platform/registry/reg_file.h"

#include <gtest/gtest.h>

#include "platform/registry/registry.h"

namespace morvale::registry {
namespace {

// The minimal valid start of a file. Tests prepend it to build inputs, and the writer's output
// begins with it.
constexpr const char* kHeader = "Windows Registry Editor Version 5.00\n\n";

// Sets only the text member. The wstring passed keeps any trailing L'\0' it was built with, so a
// terminator is part of the value.
Value Text(std::wstring name, DWORD type, std::wstring text) {
  return Value{std::move(name), type, std::move(text), {}, {}};
}

// Sets only the bytes member. The name and type are as given, and the text stays empty.
Value Bytes(std::wstring name, DWORD type, std::vector<BYTE> bytes) {
  return Value{std::move(name), type, {}, std::move(bytes), {}};
}

// Compares the four members that Text and Bytes set and ignores the last one. Values differing
// only there count as equal.
bool SameValue(const Value& a, const Value& b) {
  return a.name == b.name && a.type == b.type && a.text == b.text && a.bytes == b.bytes;
}

// Uses EXPECT_TRUE rather than ASSERT_TRUE, because gtest's ASSERT macros only work in void
// functions. On failure the partial tree is still returned, so the caller's own checks fail as
// well.
Key Parse(const std::string& text, Root root = Root::kLocalMachine) {
  Key tree;
  std::string error;
  EXPECT_TRUE(ParseRegFile(text, root, &tree, &error)) << error << "\n" << text;
  return tree;
}

// Each value is stored alone under Software\Vendor and written as an HKEY_CURRENT_USER file. Its
// line must carry the expected form after '='. Parsed back, the value must be equal, and writing
// the parsed tree must give the same text byte for byte.
TEST(RegFile, EveryValueSurvivesARoundTripAndIsWrittenInItsUsualForm) {
  std::vector<BYTE> long_binary;
  // Sixty bytes give a long value. Its form is left empty, so only the round trip is checked,
  // whatever line splitting the writer uses.
  for (int i = 0; i < 60; ++i) long_binary.push_back(static_cast<BYTE>(i * 7));
  // The wstring lengths count the terminating NUL: L"text" with length 5 ends in L'\0' and is
  // written quoted. L"ab" has no NUL and falls back to hex(1), as does text holding a newline. Hex
  // forms hold UTF-16LE units, so Multi's five wchar_t, one above 0xFFFF, become six units or
  // twelve bytes. A four-byte DWORD is written as big-endian digits, so {0x2a,0,0,0} becomes
  // 0000002a. Three bytes fall back to hex(4).
  const struct {
    Value value;
    std::string form;  // what the value's line holds after the name and '='
  } cases[] = {
      {Text(L"Plain", REG_SZ, std::wstring(L"text", 5)), "\"text\""},
      {Text(L"Escaped", REG_SZ, std::wstring(L"C:\\dir \"q\"", 11)), "\"C:\\\\dir \\\"q\\\"\""},
      {Text(L"Unicode", REG_SZ, std::wstring(L"\u00e9\u4e2d\U0001F600", 4)),
       "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\""},
      {Text(L"Empty", REG_SZ, std::wstring(1, L'\0')), "\"\""},
      {Text(L"Tab", REG_SZ, std::wstring(L"a\tb", 4)), "\"a\tb\""},
      {Text(L"NoTerminator", REG_SZ, L"ab"), "hex(1):61,00,62,00"},
      {Text(L"Newline", REG_SZ, std::wstring(L"a\nb", 4)), "hex(1):61,00,0a,00,62,00,00,00"},
      {Text(L"Expand", REG_EXPAND_SZ, std::wstring(L"%A%", 4)), "hex(2):25,00,41,00,25,00,00,00"},
      {Text(L"Multi", REG_MULTI_SZ, std::wstring(L"a\0\U0001F600\0\0", 5)),
       "hex(7):61,00,00,00,3d,d8,00,de,00,00,00,00"},
      {Bytes(L"NoBytes", REG_BINARY, {}), "hex:"},
      {Bytes(L"Binary", REG_BINARY, {0x00, 0xff, 0x10}), "hex:00,ff,10"},
      {Bytes(L"Long", REG_BINARY, long_binary), ""},
      {Bytes(L"Dword", REG_DWORD, {0x2a, 0, 0, 0}), "dword:0000002a"},
      {Bytes(L"DwordMax", REG_DWORD, {0xff, 0xff, 0xff, 0xff}), "dword:ffffffff"},
      {Bytes(L"ShortDword", REG_DWORD, {1, 2, 3}), "hex(4):01,02,03"},
      {Bytes(L"Qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0x80}), "hex(b):01,00,00,00,00,00,00,80"},
      {Bytes(L"None", REG_NONE, {}), "hex(0):"},
      {Bytes(L"Odd", 0x12345, {9}), "hex(12345):09"},
      {Text(L"", REG_SZ, std::wstring(L"default", 8)), "\"default\""},
      {Text(L"n\"a\\m\u00e9", REG_SZ, std::wstring(1, L'\0')), "\"\""},
  };
  for (const auto& c : cases) {
    // Narrows each wchar_t to char, which is readable only for ASCII names.
    SCOPED_TRACE(std::string(c.value.name.begin(), c.value.name.end()));
    Key tree;
    tree.AddSubKey(L"Software").AddSubKey(L"Vendor").SetValue(c.value);
    const std::string text(SerializeRegFile(tree, Root::kCurrentUser));
    // An empty form skips the text check. Only the round trip below applies to that case.
    if (!c.form.empty()) {
      EXPECT_NE(text.find("=" + c.form + "\n"), std::string::npos) << text;
    }
    // The unnamed default value must be written with the "@=" form at the start of a line.
    if (c.value.name.empty()) {
      EXPECT_NE(text.find("\n@="), std::string::npos) << text;
    }

    const Key back = Parse(text, Root::kCurrentUser);
    // Looks up in a different case than written, which checks case-folded subkey lookup after a
    // parse.
    const Key* vendor = back.FindSubKey(L"software")->FindSubKey(L"VENDOR");
    ASSERT_NE(vendor, nullptr);
    ASSERT_EQ(vendor->values().size(), 1u);
    EXPECT_TRUE(SameValue(vendor->values()[0], c.value));
    // Writing the parsed tree must reproduce the text exactly. The parser must therefore keep
    // everything the writer emits, including the order and names of values.
    EXPECT_EQ(std::string(SerializeRegFile(back, Root::kCurrentUser)), text);
  }
}

TEST(RegFile, ReadsHandWrittenFilesWithCommentsContinuationsAndRepeatedSections) {
  // The input covers a UTF-8 BOM, a comment before the header, CRLF line ends, and short DWORD
  // digits. It also has a backslash continuation with spaces around the bytes, and a section
  // repeated in another case that merges into the first key.
  const Key tree = Parse(
      std::string("\xEF\xBB\xBF") +  // UTF-8 byte-order mark
      "; exported by hand\r\n"
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Vendor]\r\n"
      "\"Count\"=dword:5\r\n"
      "  ; a comment between values\r\n"
      "\"Blob\"=hex:01,02,\\\r\n"
      "  03 , 04\r\n"
      "\"Name\"=\"first\"\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Empty]\r\n"
      "[hkey_local_machine\\SOFTWARE\\vendor]\r\n"
      "\"NAME\"=\"second\"\r\n"
      "@=\"default\"\r\n");
  const Key* vendor = tree.FindSubKey(L"Software")->FindSubKey(L"Vendor");
  ASSERT_NE(vendor, nullptr);
  // A section repeated in a different case reuses the key and keeps its spelling as first written.
  EXPECT_EQ(tree.FindSubKey(L"SOFTWARE")->name, L"Software");
  EXPECT_EQ(vendor->name, L"Vendor");
  ASSERT_NE(vendor->FindSubKey(L"empty"), nullptr);
  ASSERT_EQ(vendor->values().size(), 4u);
  // "dword:5" with a single digit reads as the little-endian bytes {5,0,0,0}.
  EXPECT_TRUE(SameValue(vendor->values()[0], Bytes(L"Count", REG_DWORD, {5, 0, 0, 0})));
  // The continued line joins with the next, so "01,02," and " 03 , 04" give one four-byte value.
  EXPECT_TRUE(SameValue(vendor->values()[1], Bytes(L"Blob", REG_BINARY, {1, 2, 3, 4})));
  // A later line replaces the value and keeps the name as first written.
  EXPECT_TRUE(SameValue(vendor->values()[2], Text(L"Name", REG_SZ, std::wstring(L"second", 7))));
  EXPECT_TRUE(SameValue(vendor->values()[3], Text(L"", REG_SZ, std::wstring(L"default", 8))));
}

TEST(RegFile, ReadsUtf16LittleEndianFilesWithByteOrderMark) {
  // This is written as wchar_t and then encoded by hand into UTF-16LE after the FF FE byte-order
  // mark.
  const std::wstring text =
      L"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CLASSES_ROOT\\Caf\u00e9]\r\n"
      L"\"\U0001F600\"=\"x\"\r\n";
  std::string bytes = "\xFF\xFE";
  for (wchar_t c : text) {
    auto push = [&bytes](unsigned u) {
      bytes.push_back(static_cast<char>(u & 0xFF));
      bytes.push_back(static_cast<char>(u >> 8));
    };
    // A code point above 0xFFFF can only appear where wchar_t is 32 bits wide. It is split into a
    // high and a low surrogate from the 20 bits above 0x10000.
    if (c > 0xFFFF) {
      push(0xD800 + ((c - 0x10000) >> 10));
      push(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      push(static_cast<unsigned>(c));
    }
  }
  const Key tree = Parse(bytes, Root::kClassesRoot);
  // The key was written "Café" and is found as "CAFÉ", so case folding covers letters beyond
  // ASCII.
  const Key* key = tree.FindSubKey(L"CAF\u00c9");
  ASSERT_NE(key, nullptr);
  EXPECT_NE(key->FindValue(L"\U0001F600"), nullptr);

  Key ignored;
  std::string error;
  // Dropping the last byte leaves an odd count of bytes for UTF-16 text, and the parse must fail.
  EXPECT_FALSE(ParseRegFile(bytes.substr(0, bytes.size() - 1), Root::kClassesRoot, &ignored, &error));
}

// Each input must be refused, and the error must start with "line ". The "other root" case fails
// because its section names a root other than the one passed to the parser.
TEST(RegFile, RefusesWhatItCannotReadExactly) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"no header", "[HKEY_LOCAL_MACHINE\\A]\n"},
      {"other format", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n"},
      {"other root", std::string(kHeader) + "[HKEY_CURRENT_USER\\A]\n"},
      {"value before section", std::string(kHeader) + "\"a\"=\"b\"\n"},
      {"unknown escape", std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"b\\n\"\n"},
      {"open quote", std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"b\n"},
      {"text after value", std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"b\" x\n"},
      {"long dword", std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:123456789\n"},
      {"bad dword", std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:12g4\n"},
      {"bad hex byte", std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:123\n"},
      {"empty hex byte", std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,,02\n"},
      {"odd text bytes", std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex(2):41\n"},
      {"deletion", std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=-\n"},
      {"key deletion", std::string(kHeader) + "[-HKEY_LOCAL_MACHINE\\A]\n"},
      {"empty key name", std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A\\\\B]\n"},
      {"unclosed section", std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A\n"},
      {"not UTF-8", std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\Caf\xE9]\n"},
      {"control in name", std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\n\"a\x01\"=\"b\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Key tree;
    std::string error;
    EXPECT_FALSE(ParseRegFile(c.text, Root::kLocalMachine, &tree, &error));
    // rfind with position 0 only matches at the start, so this is a starts-with check.
    EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
  }
}

// Keys with no values are still written as sections, each followed by a blank line. The root
// section always comes first, and subkeys sort case-insensitively, as A, b, C, with the written
// spelling kept.
TEST(RegFile, KeepsEmptyKeysAndSortsSubKeysByFoldedName) {
  Key tree;
  tree.AddSubKey(L"b");
  tree.AddSubKey(L"C").AddSubKey(L"Leaf");
  tree.AddSubKey(L"A");
  // Adding a name that differs only in case returns the existing key rather than a new one.
  EXPECT_EQ(&tree.AddSubKey(L"c"), tree.FindSubKey(L"C"));
  const std::string text(SerializeRegFile(tree, Root::kLocalMachine));
  EXPECT_EQ(text, std::string(kHeader) +
                      "[HKEY_LOCAL_MACHINE]\n\n"
                      "[HKEY_LOCAL_MACHINE\\A]\n\n"
                      "[HKEY_LOCAL_MACHINE\\b]\n\n"
                      "[HKEY_LOCAL_MACHINE\\C]\n\n"
                      "[HKEY_LOCAL_MACHINE\\C\\Leaf]\n\n");
  EXPECT_EQ(std::string(SerializeRegFile(Parse(text), Root::kLocalMachine)), text);
}

// Comments stay with the entry they stand above (or, before a blank line,
// with the section they close), whatever order the writer puts entries in.
TEST(RegFile, KeepsCommentsWithTheirEntriesAcrossARewrite) {
  // Here Zeta comes before Alpha, Zeta appears twice with Count in two cases, and comments sit
  // before the header, after it, above entries and at section ends.
  const std::string edited =
      "; before the header\n"
      "Windows Registry Editor Version 5.00\n"
      "; about the file\n"
      "\n"
      "; above Zeta\n"
      "[HKEY_LOCAL_MACHINE\\Zeta]\n"
      "; above Count\n"
      ";   second line\n"
      "\"Count\"=dword:00000001\n"
      "; closes Zeta\n"
      "\n"
      "; above Alpha\n"
      "[HKEY_LOCAL_MACHINE\\Alpha]\n"
      "\"Gone\"=dword:00000002\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Zeta]\n"
      "; above the new Count\n"
      "\"COUNT\"=dword:00000003\n"
      "; at the end\n";
  Key tree = Parse(edited);
  // The deletion is made on the parsed tree and matches "Gone" in another case.
  EXPECT_TRUE(tree.FindSubKey(L"Alpha")->DeleteValue(L"gone"));
  const std::string written(SerializeRegFile(tree, Root::kLocalMachine));
  // File comments move after the header and before the root section. Sections are written in
  // sorted order, and Alpha stays as an empty section once Gone is deleted. Comments above both
  // Count lines join the merged value in file order, under the first spelling. Comments that close
  // or end a Zeta section follow its values.
  EXPECT_EQ(written, std::string(kHeader) +
                         "; before the header\n"
                         "; about the file\n"
                         "[HKEY_LOCAL_MACHINE]\n"
                         "\n"
                         "; above Alpha\n"
                         "[HKEY_LOCAL_MACHINE\\Alpha]\n"
                         "\n"
                         "; above Zeta\n"
                         "[HKEY_LOCAL_MACHINE\\Zeta]\n"
                         "; above Count\n"
                         ";   second line\n"
                         "; above the new Count\n"
                         "\"Count\"=dword:00000003\n"
                         "; closes Zeta\n"
                         "; at the end\n"
                         "\n");
  // The rewritten text must survive its own round trip unchanged.
  EXPECT_EQ(std::string(SerializeRegFile(Parse(written), Root::kLocalMachine)), written);
}

// The name index follows every change: lookups ignore case, a deleted name
// is gone and the names after it are still found, a name set again goes to
// the end of the order.
TEST(RegFile, FindsValuesByFoldedNameThroughSetsAndDeletes) {
  Key key;
  for (const wchar_t* name : {L"Alpha", L"Beta", L"\u00c9t\u00e9", L"Gamma"}) {
    // Each name starts with the DWORD value 1, in insertion order. "Été" tests case folding beyond
    // ASCII.
    key.SetValue(Bytes(name, REG_DWORD, {1, 0, 0, 0}));
  }
  // Setting in another case replaces the value in place. The stored name stays "Alpha" and its
  // first byte becomes 2.
  key.SetValue(Bytes(L"ALPHA", REG_DWORD, {2, 0, 0, 0}));
  EXPECT_FALSE(key.DeleteValue(L"delta"));
  EXPECT_TRUE(key.DeleteValue(L"bETA"));
  // A name already deleted cannot be deleted twice, so the second delete of Beta reports false.
  EXPECT_FALSE(key.DeleteValue(L"Beta"));
  // A name set again after deletion is a new entry. It takes this spelling and goes to the end of
  // the order.
  key.SetValue(Bytes(L"beta", REG_DWORD, {3, 0, 0, 0}));

  const struct {
    const wchar_t* query;
    const wchar_t* stored;
    BYTE first;
  } cases[] = {
      {L"alpha", L"Alpha", 2}, {L"\u00e9T\u00c9", L"\u00c9t\u00e9", 1},
      {L"GAMMA", L"Gamma", 1}, {L"Beta", L"beta", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query, c.query + wcslen(c.query)));
    const Value* value = key.FindValue(c.query);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->name, c.stored);
    EXPECT_EQ(value->bytes[0], c.first);
  }
  std::vector<std::wstring> order;
  for (const Value& value : key.values()) order.push_back(value.name);
  // Beta's first slot is gone, and "beta" comes last.
  EXPECT_EQ(order, (std::vector<std::wstring>{L"Alpha", L"\u00c9t\u00e9", L"Gamma", L"beta"}));

  // A copy is a tree of its own.
  Key copy(key);
  // Changing the copy must leave the original's Gamma at 1. The copy constructor therefore
  // duplicates values rather than sharing them.
  copy.SetValue(Bytes(L"gamma", REG_DWORD, {9, 0, 0, 0}));
  EXPECT_EQ(key.FindValue(L"Gamma")->bytes[0], 1);
  EXPECT_EQ(copy.FindValue(L"Gamma")->bytes[0], 9);
}

// The stamp is the generation only on the line after the first, in its
// exact form; anywhere else such a line is a comment of the file.
TEST(RegFile, ReadsTheGenerationFromTheStampOnTheSecondLineOnly) {
  // Each case starts generation at 99, so a parse must overwrite it, writing 0 when there is no
  // stamp. A stamp read as the generation does not count among the file's comments.
  const std::string stamp = "; generation 42 of this file; later changes are in its journal\n";
  const struct {
    const char* what;
    std::string text;
    std::uint64_t generation;
    size_t comments;  // of the file
  } cases[] = {
      {"stamped", "Windows Registry Editor Version 5.00\n" + stamp + "\n[HKEY_LOCAL_MACHINE]\n", 42, 0},
      {"none", std::string(kHeader) + "[HKEY_LOCAL_MACHINE]\n", 0, 0},
      {"after a blank line", std::string(kHeader) + stamp + "\n[HKEY_LOCAL_MACHINE]\n", 0, 1},
      {"another text", "Windows Registry Editor Version 5.00\n; generation 42 of the settings\n\n", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Key tree;
    std::string error;
    std::uint64_t generation = 99;
    ASSERT_TRUE(ParseRegFile(c.text, Root::kLocalMachine, &tree, &error, &generation)) << error;
    EXPECT_EQ(generation, c.generation);
    EXPECT_EQ(tree.comments.size(), c.comments);
  }
  // A non-zero generation makes the writer put the stamp right after the header line, then a blank
  // line.
  const std::string written(SerializeRegFile(Key(), Root::kLocalMachine, 42));
  EXPECT_EQ(written, "Windows Registry Editor Version 5.00\n" + stamp + "\n[HKEY_LOCAL_MACHINE]\n\n");
}

TEST(RegJournal, HeaderNamesTheFileItAppliesTo) {
  // "123456789" gives the standard check value of the common CRC-32, which pins the variant Crc32
  // computes. Empty input gives 0.
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32(""), 0u);
  // The largest 64-bit generation checks that the header prints the full number. The checksum is
  // printed as eight lowercase hex digits.
  const JournalBase base{18446744073709551615u, 88123, 0x0a1b2c3du};
  const std::string header = JournalHeader(base);
  EXPECT_EQ(header,
            "Windows Registry Editor Version 5.00\n"
            "; changes since generation 18446744073709551615 of the registry file (88123 bytes, CRC-32 0a1b2c3d)\n");
  JournalBase read;
  size_t length = 0;
  // Text following the header is allowed, and length covers exactly the header's two lines,
  // newlines included.
  ASSERT_TRUE(ParseJournalHeader(header + "\n[HKEY", &read, &length));
  EXPECT_TRUE(read == base);
  EXPECT_EQ(length, header.size());
  // Cut anywhere, or with a number that is not one, it is no header.
  for (size_t cut = 0; cut < header.size(); ++cut) {
    EXPECT_FALSE(ParseJournalHeader(header.substr(0, cut), &read, &length)) << cut;
  }
  std::string bad = header;
  bad.replace(bad.find("0a1b2c3d"), 8, "0a1b2c3g");
  EXPECT_FALSE(ParseJournalHeader(bad, &read, &length));
}

// Each kind of record changes a tree as the write meant it, whatever the
// case of the names it gives; deleting what is not there changes nothing.
TEST(RegJournal, RecordsChangeATreeAsTheirWriteMeantIt) {
  const Root root = Root::kLocalMachine;
  Key tree = Parse(std::string(kHeader) +
                   "[HKEY_LOCAL_MACHINE\\Software\\Vendor]\n"
                   "; about Count\n"
                   "\"Count\"=dword:00000001\n"
                   "\"Gone\"=\"x\"\n"
                   "@=\"default\"\n"
                   "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Old]\n"
                   "\"In\"=\"x\"\n");
  const std::vector<std::wstring> vendor{L"SOFTWARE", L"vendor"};
  // A record is a blank line, a section with the names exactly as given, and the change lines.
  // Then comes an end line carrying the byte count of what precedes it: 38 for the two leading
  // lines plus 23 for the value line gives 61. The comparison cuts off the last nine characters,
  // which are not checked here.
  const WipedString set = JournalRecord(SetValueChange(root, vendor, Bytes(L"COUNT", REG_DWORD, {2, 0, 0, 0})));
  EXPECT_EQ(set.substr(0, set.size() - 9),
            "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\vendor]\n\"COUNT\"=dword:00000002\n; end 61 ");
  // Deleting the empty name removes the default value. Deleting the missing key and the missing
  // value must change nothing.
  const WipedString records =
      set + JournalRecord(DeleteValueChange(root, vendor, L"gone")) + JournalRecord(DeleteValueChange(root, vendor, L"")) +
      JournalRecord(DeleteKeyChange(root, {L"Software", L"Vendor", L"OLD"})) +
      JournalRecord(CreateKeyChange(root, {L"Software", L"New", L"Leaf"})) +
      JournalRecord(DeleteKeyChange(root, {L"Missing", L"Key"})) +
      JournalRecord(DeleteValueChange(root, vendor, L"missing")) +
      JournalRecord(SetValueChange(root, {L"Software", L"New"}, Text(L"Text", REG_SZ, std::wstring(L"a\nb", 4))));
  size_t used = 0;
  std::string error;
  ASSERT_TRUE(ApplyJournalRecords(records, root, &tree, &used, &error)) << error;
  // Every record was whole and readable, so all of the text counts as used.
  EXPECT_EQ(used, records.size());
  const WipedString written = SerializeRegFile(tree, root, 3);
  // Count keeps its first spelling and its comment. Gone, the default value and Old are gone, and
  // New and Leaf are created. Software is written as a section of its own, and the generation
  // passed gives the stamp.
  EXPECT_EQ(written,
            "Windows Registry Editor Version 5.00\n"
            "; generation 3 of this file; later changes are in its journal\n\n"
            "[HKEY_LOCAL_MACHINE]\n\n"
            "[HKEY_LOCAL_MACHINE\\Software]\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\New]\n"
            "\"Text\"=hex(1):61,00,0a,00,62,00,00,00\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\New\\Leaf]\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Vendor]\n"
            "; about Count\n"
            "\"Count\"=dword:00000002\n\n");
}

// A crash may leave the last record cut short, or with its blocks not all
// written: it is left out. A record that does not match its end line while
// more follows, or one that matches but cannot be read, is damage.
TEST(RegJournal, ALastRecordCutShortIsLeftOutAndDamageBeforeTheEndRefused) {
  const Root root = Root::kLocalMachine;
  const WipedString one = JournalRecord(SetValueChange(root, {L"A"}, Bytes(L"One", REG_DWORD, {1, 0, 0, 0})));
  const WipedString two = JournalRecord(SetValueChange(root, {L"A"}, Bytes(L"Two", REG_DWORD, {2, 0, 0, 0})));
  WipedString changed = two;
  // Changing one character of the value name makes the record no longer match its end line.
  changed[changed.find("Two")] = 't';
  // The end line is built for this body, so it matches, but a value outside any section cannot be
  // applied.
  const WipedString unreadable = JournalRecord("\n\"x\"=dword:1\n");  // a value outside a section
  const struct {
    const char* what;
    WipedString journal;
    bool ok;
    size_t used;
  } cases[] = {
      {"whole", one + two, true, one.size() + two.size()},
      {"cut in the section", one + two.substr(0, 10), true, one.size()},
      {"cut in the value", one + two.substr(0, 30), true, one.size()},
      {"cut in the end line", one + two.substr(0, two.size() - 5), true, one.size()},
      {"end line without its newline", one + two.substr(0, two.size() - 1), true, one.size()},
      {"last record not matching its end line", one + changed, true, one.size()},
      {"zeros after a record", one + WipedString(4096, '\0'), true, one.size()},
      {"not matching, then a record", changed + one, false, 0},
      {"matching but unreadable", one + unreadable, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Key tree;
    size_t used = 0;
    std::string error;
    // Cases expected to fail stop here. Only the successful ones check how much was used and what
    // the tree holds.
    EXPECT_EQ(ApplyJournalRecords(c.journal, root, &tree, &used, &error), c.ok) << error;
    if (!c.ok) continue;
    EXPECT_EQ(used, c.used);
    const Key* a = tree.FindSubKey(L"A");
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a->FindValue(L"One"), nullptr);
    // Two is present only when the whole journal was used.
    EXPECT_EQ(a->FindValue(L"Two") != nullptr, c.used == c.journal.size());
  }
}

// Every walk of a tree (copy, write, destruction) goes one call deeper per
// level, so a file may hold no key deeper than a write could make.
TEST(RegFile, RefusesAKeyDeeperThanAWriteCouldMake) {
  const auto section = [](size_t depth) {
    std::string path = "[HKEY_LOCAL_MACHINE";
    for (size_t i = 0; i < depth; ++i) path += "\\k";
    return path + "]\n";
  };
  // The deepest allowed section must parse, and the walk below must reach a leaf at exactly
  // kMaxKeyDepth.
  const Key deepest = Parse(kHeader + section(kMaxKeyDepth));
  const Key* key = &deepest;
  for (size_t i = 0; i < kMaxKeyDepth && key != nullptr; ++i) key = key->FindSubKey(L"k");
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(key->subkeys.empty());

  for (size_t depth : {kMaxKeyDepth + 1, size_t{200000}}) {
    SCOPED_TRACE(depth);
    Key tree;
    std::string error;
    EXPECT_FALSE(ParseRegFile(kHeader + section(depth), Root::kLocalMachine, &tree, &error));
    EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
    size_t used = 0;
    // A journal record with the same too-deep section must be refused as well.
    EXPECT_FALSE(ApplyJournalRecords(JournalRecord("\n" + section(depth)), Root::kLocalMachine, &tree, &used,
                                     &error));
  }
}

TEST(RegFile, CountsNameLengthsInUtf16Units) {
  EXPECT_EQ(Utf16Length(L""), 0u);
  EXPECT_EQ(Utf16Length(L"abc"), 3u);
  EXPECT_EQ(Utf16Length(L"\u00e9\uffff"), 2u);
  // Characters up to 0xFFFF count one unit and those above count two, so "a" and two such
  // characters give 1 + 2 + 2 = 5.
  EXPECT_EQ(Utf16Length(L"a\U00010000\U0010FFFF"), 5u);
}

}  // namespace
}  // namespace morvale::registry
