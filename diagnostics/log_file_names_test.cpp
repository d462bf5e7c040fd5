/*
 * Tests the naming of debug files in a temporary folder. Each test writes files with chosen names
 * and write times, builds settings for style 0 (through debugFilePath) or style 1 (through
 * Composed), calls BuildLogFileName for kJan31, and checks both the name returned and which files
 * survived the purge. Purge cases use seven days, so the threshold is LocalMidnight(2024, 1, 24).
 * Files are written one second or more before that threshold, or at or after it. The remaining
 * tests swap the host-name hook under a Turkish ctype locale and check EnsureFileExists for
 * folders, errno and the character limit.
 */
#include "diagnostics/log_file_names.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "diagnostics/log_files_for_tests.h"
#include "foundation/string_conversion.h"
#include "platform/win32/codepage.h"
#include "platform/win32/computer_name.h"
#include "testing/scoped_locale_for_tests.h"

namespace {

// SYSTEMTIME fields in order are year, month, day of week, day, hour, minute, second and
// milliseconds, so this is 2024-01-31 09:15:02.517, a Wednesday. Every name below carries the date
// 20240131.
const SYSTEMTIME kJan31{2024, 1, 3, 31, 9, 15, 2, 517};

// Composed names of prefix BB, log Dispatcher and instance 1 in `dir`.
DebugLogSettings Composed(const TempFolder& dir) {
  DebugLogSettings s;
  s.namingStyle = 1;
  s.logFolder = dir.wpath();
  s.filePrefix = L"BB";
  s.logName = L"Dispatcher";
  s.instanceNumber = 1;
  return s;
}

// Narrows the host name one character at a time, so it can be spliced into the narrow file names
// that the tests write and expect.
std::string Host() {
  const std::wstring host = LogHostName();
  return std::string(host.begin(), host.end());
}

// The seq files and trace-002-20240131_004 give new files something to count from. seq_x12 has a
// letter where the digits go, so it never counts.
TEST(LogFileNames, DatedNamesTakeTheirAdditionsBeforeTheExtension) {
  TempFolder dir;
  WriteBytes(dir / "seq_003.txt", "");
  WriteBytes(dir / "seq_001.txt", "");
  WriteBytes(dir / "seq_x12.txt", "");
  WriteBytes(dir / "trace-002-20240131_004.txt", "");
  struct Case {
    std::string path;
    int instance;
    bool daily;
    bool newFile;
    std::string name;
  };
  // The seq.txt case gives seq_004 because 3 is the largest of seq_003 and seq_001, plus one. The
  // plain trace_000 case starts at 0 because trace-002-... does not begin with "trace_". The last
  // case continues _004 to _005.
  const Case cases[] = {
      {"trace.txt", 0, true, false, "trace20240131.txt"},
      {"trace.txt", 2, true, false, "trace-002-20240131.txt"},
      {"trace.txt", 2, false, false, "trace-002.txt"},
      {"trace.txt", 0, false, false, "trace.txt"},
      {"trace", 0, true, false, "trace20240131"},
      {"logs.d/trace", 0, true, false, "logs.d/trace20240131"},
      {"trace.txt", 0, false, true, "trace_000.txt"},
      {"seq.txt", 0, false, true, "seq_004.txt"},
      {"trace.txt", 2, true, true, "trace-002-20240131_005.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DebugLogSettings s;
    s.debugFilePath = Wide(dir / c.path);
    s.instanceNumber = c.instance;
    s.dailyFiles = c.daily;
    EXPECT_EQ(BuildLogFileName(s, kJan31, c.newFile), Wide(dir / c.name));
    s.newFileOnWrap = c.newFile;
  }
}

// XX and BB share one sequence for instance 01 on 20240131, so 7 is the largest. Instance 02's
// 0009 and the per-day folder's undated 0003 belong to other names.
TEST(LogFileNames, ComposedNamesContinueTheLargestSequence) {
  TempFolder dir;
  const std::string host = Host();
  WriteBytes(dir / ("XX" + host + "_Dispatcher_01_20240131_0007.txt"), "");
  WriteBytes(dir / ("BB" + host + "_Dispatcher_01_20240131_0002.txt"), "");
  WriteBytes(dir / ("BB" + host + "_Dispatcher_02_20240131_0009.txt"), "");  // another instance
  WriteBytes(dir / ("20240131/BB" + host + "_Dispatcher_01_0003.txt"), "");
  struct Case {
    bool daily;
    bool perDay;
    bool newFile;
    std::string name;
  };
  // With perDayFolders and dailyFiles, the 20240131 folder holds no dated name, so it starts at
  // 0001. Without dailyFiles, the folder's 0003 continues, and a new file takes 0004. With neither
  // flag, nothing matches in the log folder, so even a new file gets 0001 (0 found, plus one).
  const Case cases[] = {
      {true, false, false, "BB" + host + "_Dispatcher_01_20240131_0007.txt"},
      {true, false, true, "BB" + host + "_Dispatcher_01_20240131_0008.txt"},
      {true, true, false, "20240131/BB" + host + "_Dispatcher_01_20240131_0001.txt"},
      {false, true, false, "20240131/BB" + host + "_Dispatcher_01_0003.txt"},
      {false, true, true, "20240131/BB" + host + "_Dispatcher_01_0004.txt"},
      {false, false, false, "BB" + host + "_Dispatcher_01_0001.txt"},
      {false, false, true, "BB" + host + "_Dispatcher_01_0001.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DebugLogSettings s = Composed(dir);
    s.dailyFiles = c.daily;
    s.perDayFolders = c.perDay;
    EXPECT_EQ(BuildLogFileName(s, kJan31, c.newFile), Wide(dir / c.name));
  }
}

// If "*" were a wildcard, the file with sequence 0005 would match and be continued. Because it
// matches only a literal '*', nothing is found and the sequence is 0001.
TEST(LogFileNames, PatternCharactersInTheSettingsStandForThemselves) {
  TempFolder dir;
  const std::string host = Host();
  WriteBytes(dir / (host + "_a_b_01_0005.txt"), "");
  DebugLogSettings s;
  s.namingStyle = 1;
  s.logFolder = dir.wpath();
  s.logName = L"*";
  s.instanceNumber = 1;
  EXPECT_EQ(BuildLogFileName(s, kJan31, false), Wide(dir / (host + "_*_01_0001.txt")));
}

// A prefix that starts with '.' is a prefix like any other: its files
// carry the sequence on and are purged when old.
TEST(LogFileNames, ComposedNamesWithADotPrefixFindAndPurgeTheirFiles) {
  // The old file is written one second before midnight of Jan 24, which is Jan 31 minus
  // DebugLogMaxDailyFileAge 7. The first daily case purges it, and the final check confirms it is
  // gone.
  TempFolder dir;
  const std::string host = Host();
  const std::string old = ".BB" + host + "_Dispatcher_01_20240101_0001.txt";
  WriteBytes(dir / old, "x");
  SetWriteTime(dir / old, LocalMidnight(2024, 1, 24) - 1);
  WriteBytes(dir / (".BB" + host + "_Dispatcher_01_20240131_0006.txt"), "");
  WriteBytes(dir / (".BB" + host + "_Dispatcher_01_0004.txt"), "");
  struct Case {
    bool daily;
    bool newFile;
    std::string name;
  };
  const Case cases[] = {
      {true, false, ".BB" + host + "_Dispatcher_01_20240131_0006.txt"},
      {true, true, ".BB" + host + "_Dispatcher_01_20240131_0007.txt"},
      {false, false, ".BB" + host + "_Dispatcher_01_0004.txt"},
      {false, true, ".BB" + host + "_Dispatcher_01_0005.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DebugLogSettings s = Composed(dir);
    s.filePrefix = L".BB";
    s.dailyFiles = c.daily;
    s.DebugLogMaxDailyFileAge = 7;
    EXPECT_EQ(BuildLogFileName(s, kJan31, c.newFile), Wide(dir / c.name));
  }
  EXPECT_FALSE(Exists(dir / old));
}

// A sequence past its width (_999 dated, _9999 composed) goes on with more
// digits: the next new file continues it instead of reusing a name, and
// old files of that length are purged.
TEST(LogFileNames, SequencesPastTheirWidthAreFoundAndPurged) {
  // Files written exactly at the threshold are not before it, so they stay. Only those written at
  // threshold - 1 with digits in the date and sequence places are purged.
  TempFolder dir;
  const std::string host = Host();
  const std::time_t threshold = LocalMidnight(2024, 1, 24);
  const std::string composed = "BB" + host + "_Dispatcher_01_";
  struct File {
    std::string name;
    std::time_t written;
    bool kept;
  };
  // seq_1000 is the largest, because seq_x1001 and seq_1_1002 have non-digits where the sequence
  // goes, so a new seq file is seq_1001. Among composed names, 10000 beats 9999, so the next is
  // 10001. trace20240123_1000x keeps its trailing letter and so escapes the purge.
  const File files[] = {
      {"seq_999.txt", threshold, true},
      {"seq_1000.txt", threshold, true},
      {"seq_x1001.txt", threshold, true},      // not a number: not ours
      {"seq_1_1002.txt", threshold, true},     // another name's
      {"trace20240131_999.txt", threshold, true},
      {"trace20240131_1000.txt", threshold, true},
      {"trace20240123_1000.txt", threshold - 1, false},
      {"trace20240123_1000x.txt", threshold - 1, true},
      {composed + "20240131_9999.txt", threshold, true},
      {composed + "20240131_10000.txt", threshold, true},
      {composed + "20240101_10000.txt", threshold - 1, false},
      {composed + "9999.txt", threshold, true},
      {composed + "10000.txt", threshold, true},
  };
  for (const File& f : files) {
    WriteBytes(dir / f.name, "x");
    SetWriteTime(dir / f.name, f.written);
  }
  struct Case {
    std::string path;  // "" composed
    bool daily;
    bool newFile;
    std::string name;
  };
  const Case cases[] = {
      {"seq.txt", false, true, "seq_1001.txt"},
      {"trace.txt", true, true, "trace20240131_1001.txt"},
      {"", true, false, composed + "20240131_10000.txt"},
      {"", true, true, composed + "20240131_10001.txt"},
      {"", false, true, composed + "10001.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Composed settings are the base even for the dated cases. Those cases switch to style 0 and
    // instance 0 so the name has no "-%03d" part.
    DebugLogSettings s = Composed(dir);
    if (!c.path.empty()) {
      s.namingStyle = 0;
      s.instanceNumber = 0;
      s.debugFilePath = Wide(dir / c.path);
    }
    s.dailyFiles = c.daily;
    s.DebugLogMaxDailyFileAge = 7;
    EXPECT_EQ(BuildLogFileName(s, kJan31, c.newFile), Wide(dir / c.name));
  }
  for (const File& f : files) EXPECT_EQ(Exists(dir / f.name), f.kept) << f.name;
}

// The host name in the composed names is upper-cased as every process does
// it, whatever the locale of the one that writes: in a Turkish locale the
// upper case of 'i' would be U+0130, and the files of two processes would
// not continue or purge each other's sequences.
TEST(LogFileNames, TheHostNameIsUpperCasedWhateverTheLocale) {
  // A ctype locale whose upper case of 'i' differs from the plain one. The test stops if no such
  // locale can be made, since the check would then prove nothing.
  const BuiltLocale turkish("tr_TR.UTF-8", "tr_TR", "UTF-8");
  const ScopedLocale ctype(turkish, LC_CTYPE, "tr_TR.UTF-8");
  ASSERT_TRUE(ctype.set()) << "no tr_TR.UTF-8 locale could be made and set";
  // Restores the previous host-name hook when the scope ends, including when an assertion fails,
  // so later tests see the real host name.
  struct RestoreHook {
    HostNameHook before;
    ~RestoreHook() { SetHostNameHookForTesting(before); }
  } restore{SetHostNameHookForTesting([](char* name, unsigned long length) {
    // The hook reports -1 when snprintf would truncate (its result is not below `length`), and 0
    // otherwise.
    return std::snprintf(name, length, "mailgw-i1") < static_cast<int>(length) ? 0 : -1;
  })};
  // A plain 'I' is expected, not U+0130, even though LC_CTYPE is Turkish.
  EXPECT_EQ(LogHostName(), L"MAILGW-I1");
}

TEST(LogFileNames, ANameTooLongIsRefused) {
  DebugLogSettings s;
  // The path is 5 + 250 + 4 = 259 characters, which is already over kMaxLogPathChars before
  // dailyFiles adds eight date digits.
  s.debugFilePath = L"/tmp/" + std::wstring(250, L'x') + L".txt";
  s.dailyFiles = true;
  // errno is cleared first, so the ENAMETOOLONG seen afterwards can only come from
  // BuildLogFileName.
  errno = 0;
  EXPECT_EQ(BuildLogFileName(s, kJan31, false), L"");
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(LogFileNames, PurgeDeletesDatedFilesWrittenBeforeMidnightAgeDaysAgo) {
  TempFolder dir;
  TempFolder outside;
  const std::time_t threshold = LocalMidnight(2024, 1, 24);
  struct File {
    std::string name;
    std::time_t written;
    bool kept;
  };
  // The date must be exactly eight digits. trace2024013 has seven, traceBACKUP01 has letters, and
  // trace2024-1-2 has dashes, so all three stay. The sequence after '_' must be digits too, so
  // _old stays. Another name or another extension also stays. The files at the threshold or after
  // it are not old.
  const File files[] = {
      {"trace20240120.txt", threshold - 1, false},
      {"trace20240123_001.txt", threshold - 86400, false},
      {"trace20240124.txt", threshold, true},
      {"trace20240130_000.txt", threshold + 3600, true},
      {"trace2024013.txt", threshold - 1, true},  // not a date's length
      // The length of a date, but not a date: a file of someone else's.
      {"traceBACKUP01.txt", threshold - 1, true},
      {"trace2024-1-2_001.txt", threshold - 1, true},
      {"trace20240102_old.txt", threshold - 1, true},
      {"other20240101.txt", threshold - 1, true},
      {"trace20240101.log", threshold - 1, true},
  };
  for (const File& f : files) {
    WriteBytes(dir / f.name, "x");
    SetWriteTime(dir / f.name, f.written);
  }
  // Links that look like old files: neither they nor their targets go.
  WriteBytes(outside / "victim.txt", "keep");
  SetWriteTime(outside / "victim.txt", threshold - 86400);
  // The link has a dated, old-looking name. The purge must leave both the link and the file it
  // points to, which is checked at the end by the link still existing and the target's bytes being
  // unchanged.
  ASSERT_EQ(symlink((outside / "victim.txt").c_str(), (dir / "trace20240102.txt").c_str()), 0);
  SetWriteTime(dir / "trace20240102.txt", threshold - 86400);

  DebugLogSettings s;
  s.debugFilePath = Wide(dir / "trace.txt");
  s.dailyFiles = true;
  s.DebugLogMaxDailyFileAge = 7;
  EXPECT_EQ(BuildLogFileName(s, kJan31, false), Wide(dir / "trace20240131.txt"));
  for (const File& f : files) EXPECT_EQ(Exists(dir / f.name), f.kept) << f.name;
  EXPECT_TRUE(Exists(dir / "trace20240102.txt"));
  EXPECT_EQ(ReadBytes(outside / "victim.txt"), "keep");
}

// The 20240101 folder holds only an old log, so it is emptied and removed. 20240102 keeps
// notes.txt, so it stays. 2024010x is not an eight-digit folder, so its file stays. In the log
// folder itself, the ZZ prefix is purged like BB, while instance 02 and names with non-digits in
// the date or sequence place stay.
TEST(LogFileNames, ComposedPurgeEmptiesOldDayFoldersAndStaysInTheLogFolder) {
  TempFolder dir;
  TempFolder outside;
  const std::string host = Host();
  const std::string old = "BB" + host + "_Dispatcher_01_20240101_0001.txt";
  const std::time_t threshold = LocalMidnight(2024, 1, 24);
  const std::time_t before = threshold - 1;
  struct File {
    std::string name;
    std::time_t written;
    bool kept;
  };
  const File files[] = {
      {"20240101/" + old, before, false},
      {"20240102/" + old, before, false},
      {"20240102/notes.txt", before, true},
      {"20240130/BB" + host + "_Dispatcher_01_20240130_0001.txt", threshold + 1, true},
      {"2024010x/" + old, before, true},
      {old, before, false},
      {"ZZ" + host + "_Dispatcher_01_20240102_0004.txt", before, false},
      {"BB" + host + "_Dispatcher_02_20240102_0004.txt", before, true},
      // The shape of a daily name without its digits: not a log of ours.
      {"BB" + host + "_Dispatcher_01_KEEPTHIS_0004.txt", before, true},
      {"BB" + host + "_Dispatcher_01_20240102_copy.txt", before, true},
      {"20240102/BB" + host + "_Dispatcher_01_20240102_KEEP.txt", before, true},
  };
  for (const File& f : files) {
    WriteBytes(dir / f.name, "x");
    SetWriteTime(dir / f.name, f.written);
  }
  WriteBytes(outside / old, "keep");
  SetWriteTime(outside / old, before);
  // A per-day-looking link to a folder outside the log folder. The purge must not enter it, so the
  // outside file of the same name keeps its bytes.
  ASSERT_EQ(symlink(outside.path().c_str(), (dir / "20240103").c_str()), 0);

  DebugLogSettings s = Composed(dir);
  s.dailyFiles = true;
  s.perDayFolders = true;
  s.DebugLogMaxDailyFileAge = 7;
  // Only the purge done while building the name is tested here; the name returned is not checked.
  BuildLogFileName(s, kJan31, false);
  for (const File& f : files) EXPECT_EQ(Exists(dir / f.name), f.kept) << f.name;
  EXPECT_FALSE(Exists(dir / "20240101"));
  EXPECT_TRUE(Exists(dir / "20240102"));
  EXPECT_TRUE(Exists(dir / "20240103"));
  EXPECT_EQ(ReadBytes(outside / old), "keep");
}

// The second call on an existing file must leave its contents alone. A path that passes through
// the file as if it were a folder fails with ENOTDIR, and an empty path fails too.
TEST(LogFileNames, EnsureFileExistsMakesTheFoldersAndTheFile) {
  TempFolder dir;
  EXPECT_EQ(EnsureFileExists(Wide(dir / "a/b/c/trace.txt").c_str()), 0);
  EXPECT_TRUE(Exists(dir / "a/b/c/trace.txt"));
  WriteBytes(dir / "a/b/c/trace.txt", "kept");
  EXPECT_EQ(EnsureFileExists(Wide(dir / "a/b/c/trace.txt").c_str()), 0);
  EXPECT_EQ(ReadBytes(dir / "a/b/c/trace.txt"), "kept");

  errno = 0;
  EXPECT_EQ(EnsureFileExists(Wide(dir / "a/b/c/trace.txt/sub/x.txt").c_str()), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(EnsureFileExists(L""), -1);
}

// The limit counts characters, as BuildLogFileName does: a name within it
// is made even when its narrow form takes more bytes than it has
// characters.
TEST(LogFileNames, EnsureFileExistsCountsTheLimitInCharacters) {
  // Makes UTF-8 the ANSI code page for this test only, so each é becomes two bytes. Resetting with
  // 0 restores the default afterwards.
  struct Utf8CodePage {
    Utf8CodePage() { SetAnsiCodePageForTesting(CP_UTF8); }
    ~Utf8CodePage() { SetAnsiCodePageForTesting(0); }
  } utf8;
  TempFolder dir;
  const std::wstring folder(60, L'\u00E9');  // 120 bytes of UTF-8
  // Each é folder is 60 characters but 120 bytes, so the name fits the 256-character limit while
  // its narrow form is longer. The two ASSERTs confirm both.
  const std::wstring name = Wide(dir.path()) + L"/" + folder + L"/" + folder + L"/trace.txt";
  ASSERT_LE(name.size(), kMaxLogPathChars);
  ASSERT_GT(ConvertToNarrowString(name, CP_ACP).size(), kMaxLogPathChars);
  EXPECT_EQ(EnsureFileExists(name.c_str()), 0);
  EXPECT_TRUE(Exists(ConvertToNarrowString(name, CP_ACP)));

  errno = 0;
  // The folder path, a '/', and 256 'x' characters come to more than kMaxLogPathChars in
  // characters, so this path is refused with ENAMETOOLONG.
  const std::wstring tooLong = Wide(dir.path()) + L"/" + std::wstring(kMaxLogPathChars, L'x');
  EXPECT_EQ(EnsureFileExists(tooLong.c_str()), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

}  // namespace
