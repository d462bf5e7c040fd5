/*
 * Writes registry contents under HKEY_CLASSES_ROOT\MIME\Database\Charset through the registry
 * fixture, builds a CharsetTable from them, and checks each name's code page through Find and the
 * table's size. The cases cover code pages and aliases in any order, names at and past the
 * 256-character limit, and a registry without the key.
 */
#include "foundation/charset_table.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/registry_fixture.h"

namespace {

class CharsetTableTest : public morvale::testing::RegistryTest {
 protected:
  // One sub-key of MIME\Database\Charset with one value line.
  static std::string Charset(const std::string& name, const std::string& value) {
    // Each helper returns one key section: a bracketed key path line followed by one value line.
    return "[HKEY_CLASSES_ROOT\\MIME\\Database\\Charset\\" + name + "]\n" + value + "\n";
  }
  static std::string Encoding(const std::string& name, const char* hex) {
    // The hex dword is the code page: fde9 is 65001, 6faf is 28591 and 4e4 is 1252, as the cases
    // expect.
    return Charset(name, std::string("\"InternetEncoding\"=dword:") + hex);
  }
  static std::string Alias(const std::string& name, const std::string& target) {
    return Charset(name, "\"AliasForCharset\"=\"" + target + "\"");
  }
};

TEST_F(CharsetTableTest, CodePagesAndAliasesOfAliasesInAnyOrder) {
  registry_.WriteRoot("HKCR",
                      Encoding("utf-8", "0000fde9") + Encoding("iso-8859-1", "00006faf") +
                          Alias("a-second", "b-first") +  // listed before its target
                          Alias("b-first", "UTF-8") +     // case does not matter
                          Alias("y-first", "iso-8859-1") + Alias("z-second", "y-first") +
                          Alias("loop-1", "loop-2") + Alias("loop-2", "loop-1") +
                          Alias("orphan", "no-such-charset") +
                          Charset("both", "\"InternetEncoding\"=dword:000004e4\n"
                                          "\"AliasForCharset\"=\"utf-8\"") +
                          Charset("neither", "\"Other\"=\"x\""));
  // The loop and the orphan never resolve and are dropped. "both" has both values but takes its
  // InternetEncoding of 1252, not the alias's 65001.
  CharsetTable table;
  struct Case {
    const wchar_t* name;
    int codePage;  // 0: not in the table
  };
  const Case cases[] = {
      {L"utf-8", 65001},    {L"UTF-8", 65001},      {L"iso-8859-1", 28591},
      {L"b-first", 65001},  {L"a-second", 65001},   {L"y-first", 28591},
      {L"z-second", 28591}, {L"both", 1252},        {L"loop-1", 0},
      {L"loop-2", 0},       {L"orphan", 0},         {L"neither", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::wcslen(c.name)));
    int codePage = 0;
    EXPECT_EQ(table.Find(c.name, &codePage), c.codePage != 0);
    EXPECT_EQ(codePage, c.codePage);
  }
  // Seven entries: utf-8, iso-8859-1, the four resolved aliases and both.
  EXPECT_EQ(table.size(), 7u);
}

// Names and alias targets are taken whole up to 256 characters; a longer
// one is not cut to its first 256, which could name another charset: the
// charset or the alias is left out.
TEST_F(CharsetTableTest, NamesLongerThan256CharactersAreLeftOutNotCut) {
  const std::string x256(256, 'x');
  const std::string y256(256, 'y');
  // x256 sits exactly at the limit. y256 + "A" is one character over and must not show up as y256.
  // Cut to 256 characters, the target x256 + "-missing" would wrongly resolve cut-target to x256's
  // 1252.
  registry_.WriteRoot("HKCR", Encoding(x256, "000004e4") + Encoding(y256 + "A", "00006faf") +
                                  Alias("at-the-limit", x256) +
                                  Alias("cut-target", x256 + "-missing") +
                                  Alias(std::string(257, 'z'), "utf-8") + Encoding("utf-8", "0000fde9"));
  CharsetTable table;
  struct Case {
    std::string name;
    int codePage;  // 0: not in the table
  };
  const Case cases[] = {
      {x256, 1252},          {"at-the-limit", 1252}, {y256 + "A", 0}, {y256, 0},
      {"cut-target", 0},     {std::string(257, 'z'), 0}, {std::string(256, 'z'), 0},
      {"utf-8", 65001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20) + "... of " + std::to_string(c.name.size()));
    int codePage = 0;
    EXPECT_EQ(table.Find(std::wstring(c.name.begin(), c.name.end()), &codePage), c.codePage != 0);
    EXPECT_EQ(codePage, c.codePage);
  }
  // Three entries: x256, at-the-limit and utf-8.
  EXPECT_EQ(table.size(), 3u);
}

TEST_F(CharsetTableTest, WithoutTheKeyTheTableIsEmpty) {
  // Only the parent key exists, so opening Charset fails and the constructor returns before
  // reading anything.
  registry_.WriteRoot("HKCR", "[HKEY_CLASSES_ROOT\\MIME\\Database]\n");
  CharsetTable table;
  EXPECT_EQ(table.size(), 0u);
  // The value 7 shows that Find leaves the output untouched when the name is missing.
  int codePage = 7;
  EXPECT_FALSE(table.Find(L"utf-8", &codePage));
  EXPECT_EQ(codePage, 7);
}

}  // namespace
