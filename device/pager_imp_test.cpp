/*
 * Tests PagerImp, the device object that keeps handheld settings and statistics in two messages of
 * a hidden folder in a user's message store. The first tests need no mailbox: they cover defaults,
 * setters, the pending items and SavedPropertiesText. The fixture tests open real stores and check
 * how Open finds or makes the folder and its two messages, and what each failure returns. They
 * also check that saves, reloads, resets and folder deletion reach other objects, sessions and
 * processes. The last tests check the log lines that opens and saves write to the process-wide
 * logger.
 */
#include "device/pager_imp.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "device/mailbox_fixture_for_tests.h"
#include "diagnostics/capture_output_for_tests.h"
#include "diagnostics/debug_logger.h"
#include "foundation/time_convert.h"

namespace morvale::testing {
namespace {

TEST(PagerImpTest, ANewObjectBelongsToItsDatabaseWithUserIdZero) {
  // The owner is only compared by this test; the address just has to come back unchanged from
  // GetOwner.
  auto* owner = reinterpret_cast<PMDatabase*>(0x1000);
  std::unique_ptr<Pager> pager(CreatePagerImp(owner));
  ASSERT_NE(pager, nullptr);
  auto* imp = pager->GetPagerImp();
  EXPECT_EQ(imp, pager.get());
  EXPECT_EQ(imp->GetOwner(), owner);
  EXPECT_EQ(pager->GetUserId(), 0);
  EXPECT_EQ(imp->GetRecord().GetUserId(), 0);
  // The record does not point back at its device object, even though the object exists.
  EXPECT_EQ(imp->GetRecord().GetPagerImp(), nullptr);
  EXPECT_EQ(imp->GetRecord().GetRichContentTrainingFileId(), -1) << "no setting kept: the record's defaults";
  EXPECT_FALSE(pager->IsTrashed());
  EXPECT_FALSE(pager->IsOpen());
  EXPECT_EQ(pager->GetMessageCreationTime(), 0);
  EXPECT_EQ(pager->GetAuxValue(), 0);
  pager->SetUserId(17);
  EXPECT_EQ(pager->GetUserId(), 17);
  pager->SetAuxValue(-4);
  EXPECT_EQ(pager->GetAuxValue(), -4);
  pager->SetTrashed(true);
  EXPECT_TRUE(pager->IsTrashed());
}

TEST(PagerImpTest, RichContentSettingsAreKeptAndQueuedForTheDatabase) {
  PagerImp pager(nullptr);
  // Each setter both changes the record and queues a pending item.
  EXPECT_TRUE(pager.SetRichContentEnabled(true));
  EXPECT_TRUE(pager.SetRichContentInlineEnabled(false));
  EXPECT_TRUE(pager.SetRichContentTrainingFileId(-3));
  EXPECT_EQ(pager.GetRecord().GetRichContentEnabled(), 1);
  EXPECT_EQ(pager.GetRecord().GetRichContentInlineEnabled(), 0);
  EXPECT_EQ(pager.GetRecord().GetRichContentTrainingFileId(), -3);

  // The items follow the order of the setter calls, so row i of this table must match item i.
  const struct {
    int id;
    const char* column;
    int value;
  } expected[] = {
      {26, "RichContentEnabled", 1},
      {27, "RichContentInlineEnabled", 0},
      {28, "RichContentTrainingFileId", -3},
  };
  const CachedValueItemVector& items = pager.GetPendingItems();
  // One item per setter call, none added by the constructor.
  ASSERT_EQ(items.size(), 3u);
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(items[i].id, expected[i].id);
    EXPECT_EQ(items[i].value.type, 3);
    EXPECT_EQ(items[i].value.column, expected[i].column);
    EXPECT_EQ(items[i].value.AsInt(), expected[i].value);
  }
}

TEST(PagerImpTest, AClosedObjectHasNoMailboxToWorkOn) {
  PagerImp pager(nullptr);
  // A null store fails before anything is kept, so every operation below finds no mailbox and
  // returns false.
  EXPECT_EQ(pager.Open(nullptr, true, true), Pager::kNoStoreOrMemory);
  EXPECT_FALSE(pager.IsOpen());
  EXPECT_FALSE(pager.SetHandheldStat6005(1));
  EXPECT_FALSE(pager.SaveStats());
  EXPECT_FALSE(pager.SaveChanges());
  EXPECT_FALSE(pager.Reload());
  EXPECT_FALSE(pager.Refresh());
  EXPECT_FALSE(pager.PingMailbox());
  EXPECT_FALSE(pager.Reset());
  EXPECT_FALSE(pager.DeleteHandheldInfoFolder(nullptr));
}

TEST(PagerImpTest, SavedPropertiesTextListsIndicesWithinItsLimit) {
  std::set<ULONG> many;
  // 102 entries, 0 to 101, are enough to pass the text's limit.
  for (ULONG i = 0; i < 102; ++i) many.insert(i);
  const std::uint64_t size = 123456789012345;
  const struct {
    const char* name;
    std::set<ULONG> saved;
    const std::uint64_t* size;
    std::string text;
  } cases[] = {
      {"one", {7}, nullptr, "7"},
      {"several with size", {3, 1, 27}, &size, "1, 3, 27 Size = 123456789012345"},
  };
  // A std::set iterates in ascending order, so {3, 1, 27} is listed as "1, 3, 27".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SavedPropertiesText(c.saved, c.size), c.text);
  }
  // "0, 1, ..., 9, " is 30 characters, then 4 per entry: entry 90 brings
  // the list to 354 characters, entry 91 past them, and it stops there.
  const std::string cut = SavedPropertiesText(many, nullptr);
  // 354 plus the two digits of 91 gives 356, and no separator follows the last entry.
  EXPECT_EQ(cut.size(), 356u);
  EXPECT_EQ(cut.substr(cut.size() - 6), "90, 91");
  // The size is cut with the whole text at 359 characters.
  EXPECT_EQ(SavedPropertiesText(many, &size), cut + " Si");
}

// Each test gets a fresh PagerImp with no owner, opened against the fixture's store_ and checked
// through root_.
class PagerMailboxTest : public DeviceMailboxTest {
 protected:
  // Deletes the hidden folder, with what it holds, when there is one.
  void DeleteHiddenFolder() { ASSERT_EQ(DeleteFolderByName(root_, kHandheldInfoFolderName), S_OK); }

  // The class and the creation time (seconds since 1970) of message `entryId`.
  std::string ClassOf(const std::string& entryId) {
    auto value = Get(OpenObject<IMessage>(store_, entryId, 0), PR_MESSAGE_CLASS_A);
    // A missing class gives an empty string rather than a failure.
    return value != nullptr ? value->Value.lpszA : "";
  }
  std::int64_t CreationTime(const std::string& entryId) {
    auto value = Get(OpenObject<IMessage>(store_, entryId, 0), PR_CREATION_TIME);
    std::int64_t seconds = 0;
    // When the property is missing, seconds stays 0.
    if (value != nullptr) FileTimeToTime(&value->Value.ft, &seconds);
    return seconds;
  }

  PagerImp pager_{nullptr};
};

TEST_F(PagerMailboxTest, WithoutCreateAMissingFolderIsReportedAndNotMade) {
  // Without create, a store with no hidden folder gives kNoFolder and the folder is not made.
  EXPECT_EQ(pager_.Open(store_, false, true), Pager::kNoFolder);
  EXPECT_FALSE(pager_.IsOpen());
  EXPECT_FALSE(pager_.PingMailbox());  // closed: the store is not kept
  EXPECT_FALSE(HiddenFolder());
}

TEST_F(PagerMailboxTest, CreateBuildsTheFolderAndBothMessagesWhichLaterOpensFind) {
  ASSERT_EQ(pager_.Open(store_, true, true), Pager::kOpened);
  EXPECT_TRUE(pager_.IsOpen());
  EXPECT_TRUE(pager_.PingMailbox());
  const std::int64_t created = pager_.GetMessageCreationTime();
  // This only checks that a real clock time was recorded rather than 0.
  EXPECT_GT(created, 1600000000);
  auto folder = HiddenFolder();
  ASSERT_TRUE(folder);
  const std::vector<std::string> both{kHandheldConfigClass, kHandheldStatsClass};
  // MessageClasses lists oldest first, and Open makes the configuration message before the
  // statistics one.
  EXPECT_EQ(MessageClasses(folder), both);
  // The new stores are empty and writable.
  std::int32_t number = 5;
  // GetLong returns false for a property never set, so a new store starts empty.
  EXPECT_FALSE(pager_.GetConfigStore().GetLong(kLong, &number));
  EXPECT_TRUE(pager_.GetConfigStore().SetLong(kLong, 1));

  // Another object, in another session, finds them; creating again adds
  // nothing.
  auto session = LogOn("Test");
  auto store = OpenStoreByName(session, kAliceMailbox);
  // With and without create, the same configuration message is found, so the creation time matches
  // and no third message is added.
  for (bool create : {false, true}) {
    SCOPED_TRACE(create);
    PagerImp other(nullptr);
    ASSERT_EQ(other.Open(store, create, true), Pager::kOpened);
    EXPECT_EQ(other.GetMessageCreationTime(), created);
  }
  EXPECT_EQ(MessageClasses(folder), both);
}

// The two messages are found by their classes, the oldest of each; with
// create only what is missing is made and later messages of the two classes
// go; the creation time is the configuration message's.
TEST_F(PagerMailboxTest, MessagesAreFoundByClassAndOnlyWhatIsMissingIsMade) {
  constexpr int kMade = -1;  // the message Open made
  const char* const config = kHandheldConfigClass;
  const char* const stats = kHandheldStatsClass;
  // This class differs from the configuration class only in letter case, and it does not count as
  // a match.
  const char* const lowered = "zev.quorrel.handheld.config";
  const struct {
    const char* name;
    std::vector<const char*> classes;  // made in this order, a day apart
    bool create;
    int result;
    int config;  // which message of `classes` the object binds to
    int stats;
    std::vector<std::string> after;  // the folder's classes, oldest first
  } cases[] = {
      {"empty", {}, false, Pager::kBadFolderContents, 0, 0, {}},
      {"empty, create", {}, true, Pager::kOpened, kMade, kMade, {config, stats}},
      {"configuration only", {config}, false, Pager::kBadFolderContents, 0, 0, {config}},
      {"configuration only, create", {config}, true, Pager::kOpened, 0, kMade, {config, stats}},
      {"statistics only, create", {stats}, true, Pager::kOpened, kMade, 0, {stats, config}},
      {"statistics first", {stats, config}, false, Pager::kOpened, 1, 0, {stats, config}},
      {"other messages around", {"IPM.Note", config, nullptr, stats}, false, Pager::kOpened, 1, 3,
       {"IPM.Note", config, "(none)", stats}},
      {"a later configuration", {config, stats, config}, false, Pager::kOpened, 0, 1, {config, stats, config}},
      {"two of each, create", {stats, config, config, stats}, true, Pager::kOpened, 1, 0, {stats, config}},
      {"class in another case", {lowered, stats}, false, Pager::kBadFolderContents, 0, 0, {lowered, stats}},
      {"class in another case, create", {lowered, stats}, true, Pager::kOpened, kMade, 1, {lowered, stats, config}},
      {"unclassed", {nullptr, stats}, false, Pager::kBadFolderContents, 0, 0, {"(none)", stats}},
  };
  // Each case starts from an emptied hidden folder, so no case sees another's messages.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteHiddenFolder();
    _com_ptr_t<IMAPIFolder> folder;
    ASSERT_EQ(OpenOrCreateFolder(root_, kHandheldInfoFolderName, true, &folder), S_OK);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < c.classes.size(); ++i) {
      // Message i is made (n - i) days in the past. With three classes the shifts are -3, -2 and
      // -1 days, so earlier entries are older.
      ShiftMapiClockForTesting(-86400 * static_cast<std::int64_t>(c.classes.size() - i));
      ids.push_back(AddMessage(folder, c.classes[i]));
    }
    // The clock is restored, so any message Open makes is the newest in the folder.
    ShiftMapiClockForTesting(0);
    ASSERT_EQ(pager_.Open(store_, c.create, true), c.result);
    // With create, later duplicates of the two classes are deleted: "two of each, create" leaves
    // {stats, config}. Other classes stay.
    EXPECT_EQ(MessageClasses(folder), c.after);
    if (c.result != Pager::kOpened) {
      EXPECT_FALSE(pager_.IsOpen());
      continue;
    }
    const std::string configId = EntryIdOf(pager_, &PagerImp::GetConfigEntryId);
    const std::string statsId = EntryIdOf(pager_, &PagerImp::GetStatsEntryId);
    EXPECT_EQ(ClassOf(configId), config);
    EXPECT_EQ(ClassOf(statsId), stats);
    // A message Open made is none of those the case made.
    const auto bound = [&](int which, const std::string& id) {
      // A message Open made must be none of the case's ids; otherwise it must be the case's
      // message at that index.
      return which != kMade ? id == ids[which] : std::find(ids.begin(), ids.end(), id) == ids.end();
    };
    EXPECT_TRUE(bound(c.config, configId));
    EXPECT_TRUE(bound(c.stats, statsId));
    // In "a later configuration" the object binds to the oldest configuration message, index 0,
    // and takes its time.
    EXPECT_EQ(pager_.GetMessageCreationTime(), CreationTime(configId));
  }
}

// The creation time is the open message's: an object closed, reset or
// failed to open has none, as a new one.
TEST_F(PagerMailboxTest, TheCreationTimeGoesWithTheOpenMessage) {
  const struct {
    const char* what;
    void (*end)(PagerImp& pager, IMsgStore* store);
  } cases[] = {
      {"closed", [](PagerImp& pager, IMsgStore*) { pager.Close(); }},
      {"reset", [](PagerImp& pager, IMsgStore*) { EXPECT_TRUE(pager.Reset()); }},
      {"failed to open without a store",
       [](PagerImp& pager, IMsgStore*) { EXPECT_EQ(pager.Open(nullptr, true, true), Pager::kNoStoreOrMemory); }},
      {"failed to load the message it found",
       [](PagerImp& pager, IMsgStore* store) {
         FailMapiCallForTesting("IMAPIProp::GetProps", MAPI_E_CALL_FAILED, 0, 1);
         // A failed load after both messages were found gives kBadFolderContents, not kMapiFailed.
         EXPECT_EQ(pager.Open(store, false, true), Pager::kBadFolderContents);
         // The injected failure is cleared so the next case's Open succeeds.
         ClearMapiFailuresForTesting();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case reuses pager_, so Open must also work on an object left closed, reset or failed
    // by the previous case.
    ASSERT_EQ(pager_.Open(store_, true, true), Pager::kOpened);
    EXPECT_NE(pager_.GetMessageCreationTime(), 0);
    c.end(pager_, store_);
    EXPECT_FALSE(pager_.IsOpen());
    EXPECT_EQ(pager_.GetMessageCreationTime(), 0);
  }
}

// An Open whose second message could not be made is finished by the next
// Open with create, which makes only that one.
TEST_F(PagerMailboxTest, AnOpenThatMadeOneMessageIsFinishedByTheNextOne) {
  FailMapiCallForTesting("IMAPIFolder::CreateMessage", MAPI_E_NO_ACCESS, 1, 1);
  // The configuration message was made, the statistics message was not, and the made message stays
  // in the folder.
  EXPECT_EQ(pager_.Open(store_, true, true), Pager::kMapiFailed);
  auto folder = HiddenFolder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(MessageClasses(folder), std::vector<std::string>{kHandheldConfigClass});
  // A folder holding only the configuration message is bad contents unless create is asked.
  EXPECT_EQ(pager_.Open(store_, false, true), Pager::kBadFolderContents);
  // This Open makes only the missing statistics message.
  ASSERT_EQ(pager_.Open(store_, true, true), Pager::kOpened);
  EXPECT_EQ(MessageClasses(folder), (std::vector<std::string>{kHandheldConfigClass, kHandheldStatsClass}));
  EXPECT_EQ(pager_.Open(store_, false, true), Pager::kOpened);
}

TEST_F(PagerMailboxTest, MapiFailuresOnTheWayEndWithSevenAndAClosedObject) {
  ASSERT_EQ(pager_.Open(store_, true, true), Pager::kOpened);
  // Each failing call ends Open with kMapiFailed, and the object that was open before ends closed.
  const char* calls[] = {"IMsgStore::OpenEntry", "IMAPIContainer::GetHierarchyTable",
                         "IMAPIContainer::GetContentsTable", "HrQueryAllRows"};
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    FailMapiCallForTesting(call, MAPI_E_CALL_FAILED);
    EXPECT_EQ(pager_.Open(store_, true, true), Pager::kMapiFailed);
    EXPECT_FALSE(pager_.IsOpen());
    ClearMapiFailuresForTesting();
  }
  // The folder is deleted so that the next Open has to create messages.
  DeleteHiddenFolder();
  FailMapiCallForTesting("IMAPIFolder::CreateMessage", MAPI_E_NO_ACCESS);
  EXPECT_EQ(pager_.Open(store_, true, true), Pager::kMapiFailed);
  ClearMapiFailuresForTesting();
  // A message that cannot be loaded.
  ASSERT_EQ(pager_.Open(store_, true, true), Pager::kOpened);
  FailMapiCallForTesting("IMAPIProp::GetProps", MAPI_E_CALL_FAILED, 0, 1);
  // A message that cannot be loaded gives kBadFolderContents and leaves the object closed.
  EXPECT_EQ(pager_.Open(store_, false, true), Pager::kBadFolderContents);
  EXPECT_FALSE(pager_.IsOpen());
}

// The values the second process reads back, one line each.
std::string ReadBack(PagerImp& pager) {
  std::ostringstream out;
  PagerPropertyStore& config = pager.GetConfigStore();
  char text[32];
  if (config.GetString(kText, text, sizeof text)) out << "text " << text << "\n";
  wchar_t wide[32];
  if (config.GetWideString(kWide, wide, 32)) {
    out << "wide";
    // Each wide character is printed as its number, so the output stays plain ASCII across the
    // pipe.
    for (const wchar_t* c = wide; *c != 0; ++c) out << " " << static_cast<unsigned>(*c);
    out << "\n";
  }
  std::int32_t number = 0;
  if (config.GetLong(kLong, &number)) out << "long " << number << "\n";
  BYTE block[32];
  // size goes in as the buffer's capacity, and the loop then prints size bytes.
  std::uint32_t size = sizeof block;
  if (config.GetBinary(kBinary, block, &size)) {
    out << "binary";
    for (std::uint32_t i = 0; i < size; ++i) out << " " << static_cast<int>(block[i]);
    out << "\n";
  }
  std::int64_t seconds = 0;
  if (config.GetTime(kTime, &seconds)) out << "time " << seconds << "\n";
  std::vector<std::string> list;
  if (config.GetStringList(kList, &list)) {
    out << "list";
    for (const std::string& s : list) out << " [" << s << "]";
    out << "\n";
  }
  for (ULONG tag : {kStat6005, kStat6009}) {
    // The tag is printed in hex, then std::dec makes the value print in decimal.
    if (pager.GetStatsStore().GetLong(tag, &number)) out << "stat " << std::hex << tag << std::dec << " " << number << "\n";
  }
  return out.str();
}

TEST_F(PagerMailboxTest, EveryKindOfSettingIsReadBackByAnotherProcess) {
  ASSERT_EQ(pager_.Open(store_, true, true), Pager::kOpened);
  PagerPropertyStore& config = pager_.GetConfigStore();
  const BYTE pin[] = {0x10, 0, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE};
  ASSERT_TRUE(config.SetString(kText, "device text"));
  ASSERT_TRUE(config.SetWideString(kWide, L"\u00e9\u4e2d"));
  ASSERT_TRUE(config.SetLong(kLong, -7));
  ASSERT_TRUE(config.SetBinary(kBinary, pin, sizeof pin));
  ASSERT_TRUE(config.SetTime(kTime, 1234567890));
  ASSERT_TRUE(config.SetStringList(kList, {"b", "a"}));
  ASSERT_TRUE(pager_.SetHandheldStat6005(11));
  ASSERT_TRUE(pager_.SetHandheldStat6009(-1));
  // One SaveChanges writes both messages: the stat lines come back along with the settings.
  ASSERT_TRUE(pager_.SaveChanges());

  int ends[2];
  // The child writes what it read into the pipe, and the parent compares it.
  ASSERT_EQ(pipe(ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves with _exit so no test framework cleanup runs twice. Codes 2, 3 and 4 tell
  // apart which step failed.
  if (child == 0) {
    close(ends[0]);
    // A session, a store and a device object of this process's own.
    IMAPISession* session = nullptr;
    // A new session of the child's own, not one shared with the parent.
    if (MAPILogonEx(0, const_cast<char*>("Test"), nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION, &session) != S_OK) {
      _exit(2);
    }
    std::string text;
    {
      // Constructed with false, the pointer takes over the logon's reference. The inner block
      // releases store, reader and session before _exit.
      _com_ptr_t<IMAPISession> owner(session, false);
      auto store = OpenStoreByName(session, kAliceMailbox);
      PagerImp reader(nullptr);
      if (reader.Open(store, false, true) != Pager::kOpened) _exit(3);
      text = ReadBack(reader);
    }
    const bool written = write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(written ? 0 : 4);
  }
  // The parent closes its write end so that read reaches end of file once the child's end closes.
  close(ends[1]);
  std::string read;
  char buffer[256];
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) read.append(buffer, got);
  close(ends[0]);
  int status = 0;
  // The child's exit code is checked before its output, so a failed child shows up as a status.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read,
            "text device text\n"
            "wide 233 20013\n"
            "long -7\n"
            "binary 16 0 0 0 239 190 173 222\n"
            "time 1234567890\n"
            "list [b] [a]\n"
            "stat 60050003 11\n"
            "stat 60090003 -1\n");
}

TEST_F(PagerMailboxTest, StatisticsSavedAloneAndReloadedOnRequest) {
  // SaveStats writes only the statistics message. The configuration value set here is never saved.
  ASSERT_EQ(pager_.Open(store_, true, true), Pager::kOpened);
  ASSERT_TRUE(pager_.SetHandheldStat6005(0));
  ASSERT_TRUE(pager_.SetHandheldStat6006(0));
  ASSERT_TRUE(pager_.SetHandheldStat6008(0));
  ASSERT_TRUE(pager_.SetHandheldStat6009(0));
  ASSERT_TRUE(pager_.SetHandheldStat600A(0));
  ASSERT_TRUE(pager_.GetConfigStore().SetLong(kLong, 1));
  ASSERT_TRUE(pager_.SaveStats());

  PagerImp other(nullptr);
  ASSERT_EQ(other.Open(store_, false, true), Pager::kOpened);
  std::int32_t number = -1;
  // These are the tags of the five statistics setters, as the read-back lines above show for two
  // of them.
  for (ULONG tag : {0x60050003u, 0x60060003u, 0x60080003u, 0x60090003u, 0x600A0003u}) {
    SCOPED_TRACE(tag);
    EXPECT_TRUE(other.GetStatsStore().GetLong(tag, &number));
    EXPECT_EQ(number, 0);
  }
  // The configuration was not saved with the statistics.
  EXPECT_FALSE(other.GetConfigStore().GetLong(kLong, &number));

  ASSERT_TRUE(pager_.SetHandheldStat6005(3));
  ASSERT_TRUE(pager_.SaveStats());
  // LoadStats rereads the statistics into an object that was already open.
  ASSERT_TRUE(other.LoadStats());
  EXPECT_TRUE(other.GetStatsStore().GetLong(kStat6005, &number));
  EXPECT_EQ(number, 3);
}

TEST_F(PagerMailboxTest, RefreshLoadsStatisticsOnlyAfterTheSettingsReloaded) {
  ASSERT_EQ(pager_.Open(store_, true, true), Pager::kOpened);
  PagerImp writer(nullptr);
  ASSERT_EQ(writer.Open(store_, false, true), Pager::kOpened);
  ASSERT_TRUE(writer.GetConfigStore().SetLong(kLong, 8));
  ASSERT_TRUE(writer.SetHandheldStat6005(9));
  ASSERT_TRUE(writer.SaveChanges());

  FailMapiCallForTesting("IMAPIContainer::OpenEntry", MAPI_E_CALL_FAILED, 0, 1);
  // With OpenEntry failing, Refresh fails and leaves both stores without the writer's values. The
  // statistics are loaded only once the settings reload succeeds.
  EXPECT_FALSE(pager_.Refresh());
  ClearMapiFailuresForTesting();
  std::int32_t number = 0;
  EXPECT_FALSE(pager_.GetStatsStore().GetLong(kStat6005, &number));
  EXPECT_FALSE(pager_.GetConfigStore().GetLong(kLong, &number));

  // Without the failure, one Refresh brings in both messages.
  EXPECT_TRUE(pager_.Refresh());
  EXPECT_TRUE(pager_.GetStatsStore().GetLong(kStat6005, &number));
  EXPECT_EQ(number, 9);
  EXPECT_TRUE(pager_.GetConfigStore().GetLong(kLong, &number));
  EXPECT_EQ(number, 8);
}

TEST_F(PagerMailboxTest, AFailedSaveReturnsFalseAndTheNextOneWritesTheChanges) {
  ASSERT_EQ(pager_.Open(store_, true, true), Pager::kOpened);
  ASSERT_TRUE(pager_.GetConfigStore().SetLong(kLong, 8));
  FailMapiCallForTesting("IMAPIProp::SaveChanges", MAPI_E_DISK_ERROR, 0, 1);
  // The failed save keeps the change pending instead of dropping it.
  EXPECT_FALSE(pager_.SaveChanges());
  ASSERT_TRUE(pager_.SetHandheldStat6005(2));
  // This time the configuration save goes through and the statistics save fails.
  FailMapiCallForTesting("IMAPIProp::SaveChanges", MAPI_E_DISK_ERROR, 1, 1);  // the statistics' save
  EXPECT_FALSE(pager_.SaveChanges());
  ClearMapiFailuresForTesting();
  // The retry writes what both failed saves left. The reader below sees both values.
  EXPECT_TRUE(pager_.SaveChanges());

  PagerImp reader(nullptr);
  ASSERT_EQ(reader.Open(store_, false, true), Pager::kOpened);
  std::int32_t number = 0;
  EXPECT_TRUE(reader.GetConfigStore().GetLong(kLong, &number));
  EXPECT_EQ(number, 8);
  EXPECT_TRUE(reader.GetStatsStore().GetLong(kStat6005, &number));
  EXPECT_EQ(number, 2);
}

TEST_F(PagerMailboxTest, ResetDeletesTheFolderSoThatTheNextCreateStartsAfresh) {
  ASSERT_EQ(pager_.Open(store_, true, true), Pager::kOpened);
  ASSERT_TRUE(pager_.GetConfigStore().SetLong(kLong, 8));
  ASSERT_TRUE(pager_.SaveChanges());

  // Reset deletes the folder and closes the object but keeps the store, as PingMailbox shows.
  EXPECT_TRUE(pager_.Reset());
  EXPECT_FALSE(pager_.IsOpen());
  EXPECT_FALSE(HiddenFolder());
  EXPECT_TRUE(pager_.PingMailbox());  // the store stays held
  std::int32_t number = 0;
  EXPECT_FALSE(pager_.GetConfigStore().GetLong(kLong, &number));
  EXPECT_TRUE(pager_.Reset());  // no folder left: still a success

  // After Reset, Open without create reports the folder missing. Open with create makes a new one
  // with empty settings.
  EXPECT_EQ(pager_.Open(store_, false, true), Pager::kNoFolder);
  ASSERT_EQ(pager_.Open(store_, true, true), Pager::kOpened);
  EXPECT_FALSE(pager_.GetConfigStore().GetLong(kLong, &number));
  EXPECT_EQ(MessageClasses(HiddenFolder()), (std::vector<std::string>{kHandheldConfigClass, kHandheldStatsClass}));
}

TEST_F(PagerMailboxTest, DeletingTheFolderOfAStoreNeedsNoOpenObject) {
  // With no folder present, deleting succeeds. The object need not be open.
  EXPECT_TRUE(pager_.DeleteHandheldInfoFolder(store_));  // none there
  {
    PagerImp other(nullptr);
    ASSERT_EQ(other.Open(store_, true, true), Pager::kOpened);
  }
  ASSERT_TRUE(HiddenFolder());
  EXPECT_TRUE(pager_.DeleteHandheldInfoFolder(store_));
  EXPECT_FALSE(HiddenFolder());
  FailMapiCallForTesting("IMsgStore::OpenEntry", MAPI_E_CALL_FAILED);
  // A failure to reach the store makes the delete return false.
  EXPECT_FALSE(pager_.DeleteHandheldInfoFolder(store_));
}

TEST_F(PagerMailboxTest, OpeningAnotherStoreClosesTheFirstBinding) {
  ASSERT_EQ(pager_.Open(store_, true, true), Pager::kOpened);
  ASSERT_TRUE(pager_.GetConfigStore().SetString(kText, "alice"));
  ASSERT_TRUE(pager_.SaveChanges());
  auto bob = OpenStoreByName(session_, kBobMailbox);
  // Opening Bob's store closes the binding to Alice's. Alice's saved text is not visible here.
  ASSERT_EQ(pager_.Open(bob, true, true), Pager::kOpened);
  char text[8];
  EXPECT_FALSE(pager_.GetConfigStore().GetString(kText, text, sizeof text));
  pager_.Close();
  EXPECT_FALSE(pager_.IsOpen());
  EXPECT_FALSE(pager_.PingMailbox());
  // A closed object rejects writes to its stores.
  EXPECT_FALSE(pager_.GetConfigStore().SetString(kText, "closed"));
}

class CountingListener : public PagerChangeListener {
 public:
  void OnPagerChange(std::int32_t, void*) override { ++calls; }
  int calls = 0;
};

TEST_F(PagerMailboxTest, TheListenerIsKeptUntilTheObjectCloses) {
  CountingListener listener;
  // On a closed object, registering fails but the listener is still kept.
  EXPECT_FALSE(pager_.EnableNotifications(&listener));  // closed: nothing to register with
  EXPECT_EQ(pager_.GetListener(), &listener);
  // Open closes first, and closing clears the listener.
  ASSERT_EQ(pager_.Open(store_, true, true), Pager::kOpened);  // Open closes first
  EXPECT_EQ(pager_.GetListener(), nullptr);
  pager_.EnableNotifications(&listener);
  EXPECT_EQ(pager_.GetListener(), &listener);
  // A null listener ends the registration and counts as success.
  EXPECT_TRUE(pager_.EnableNotifications(nullptr));
  EXPECT_EQ(pager_.GetListener(), nullptr);
  // No mailbox change happened, so the listener was never called.
  EXPECT_EQ(listener.calls, 0);
}

// The process-wide logger with captures in its slots, at level 4, for the
// test's length.
class PagerLogTest : public PagerMailboxTest {
 protected:
  void SetUp() override {
    PagerMailboxTest::SetUp();
    DebugLogSettings settings;
    settings.DebugLogLevel = 4;
    settings.defaultDebugLogLevel = 4;
    // The logger writes into capture_'s slots, and the test reads them back through Written.
    ASSERT_TRUE(GetDebugLogger().Configure(settings, capture_.Take()));
    ASSERT_TRUE(GetDebugLogger().Start());
    while (!GetDebugLogger().IsActive()) std::this_thread::yield();
  }
  void TearDown() override {
    GetDebugLogger().Stop();
    PagerMailboxTest::TearDown();
  }
  // Stops the logger; the lines of the debug-file slot.
  std::vector<std::wstring> Written() {
    GetDebugLogger().Stop();
    return capture_[LogSlot::kDebugFile].Texts();
  }

  CaptureSet capture_;
};

TEST_F(PagerLogTest, SavesAndWrongFolderContentsAreLogged) {
  _com_ptr_t<IMAPIFolder> folder;
  ASSERT_EQ(OpenOrCreateFolder(root_, kHandheldInfoFolderName, true, &folder), S_OK);
  // An empty folder is bad contents and is logged with its message count.
  EXPECT_EQ(pager_.Open(store_, false, true), Pager::kBadFolderContents);
  AddMessage(folder, kHandheldConfigClass);
  AddMessage(folder, kHandheldStatsClass);
  // Messages added by hand with the right classes are found without create.
  ASSERT_EQ(pager_.Open(store_, false, true), Pager::kOpened);
  ASSERT_TRUE(pager_.GetConfigStore().SetLong(kLong, 8));
  ASSERT_TRUE(pager_.GetConfigStore().SetString(kText, "abc"));
  ASSERT_TRUE(pager_.SaveChanges());
  FailMapiCallForTesting("IMAPIProp::SaveChanges", MAPI_E_DISK_ERROR, 0, 1);
  ASSERT_TRUE(pager_.GetConfigStore().SetLong(kLong, 9));
  // The second save fails, and its MAPI error is logged.
  EXPECT_FALSE(pager_.SaveChanges());

  const std::vector<std::wstring> lines = Written();
  auto has = [&](const std::wstring& text) {
    for (const std::wstring& line : lines) {
      if (line.find(text) != std::wstring::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(L"The handheld information folder holds 0 messages, not 2"));
  EXPECT_TRUE(has(L"Found folder QuorrelHandheldInfo"));
  // The first save is logged in SavedPropertiesText's form.
  EXPECT_TRUE(has(L"User : 0, 5 Size = 7"));
  EXPECT_TRUE(has(L"MAPI extended error: "));
}

TEST_F(PagerLogTest, FailedStatisticsLoadsAndSavesAreLoggedWithTheirError) {
  ASSERT_EQ(pager_.Open(store_, true, true), Pager::kOpened);
  ASSERT_TRUE(pager_.SetHandheldStat6005(4));
  FailMapiCallForTesting("IMAPIProp::SaveChanges", MAPI_E_DISK_ERROR, 0, 1);
  EXPECT_FALSE(pager_.SaveStats());
  FailMapiCallForTesting("IMAPIProp::GetProps", MAPI_E_NO_ACCESS, 0, 1);
  EXPECT_FALSE(pager_.LoadStats());
  ClearMapiFailuresForTesting();

  const std::vector<std::wstring> lines = Written();
  for (const wchar_t* error : {L"MAPI extended error: IMAPIProp::SaveChanges: failure injected",
                               L"MAPI extended error: IMAPIProp::GetProps: failure injected"}) {
    SCOPED_TRACE(std::string(error, error + std::wcslen(error)));
    int found = 0;
    // Each failure must be logged exactly once, not repeated by the calls around it.
    for (const std::wstring& line : lines) found += line.find(error) != std::wstring::npos ? 1 : 0;
    EXPECT_EQ(found, 1);
  }
}

}  // namespace
}  // namespace morvale::testing
