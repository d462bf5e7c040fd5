// The device object reconciled with a real user row: a stand-in mailbox on
// one side, a PostgreSQL UserConfig row and the database's cached record on
// the other.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/database/reconcile_fixture_for_tests.h"
#include "platform/com/apartment.h"
#include "device/pager_imp.h"
#include "diagnostics/capture_output_for_tests.h"
#include "records/device_id_record.h"

namespace {

// A 72-byte key block of algorithm `algorithm`, present when `present`.
std::vector<std::uint8_t> Key(std::uint32_t algorithm, std::uint8_t fill, bool present = true) {
  // The block is filled with fill. Bytes 0 to 3 hold the algorithm and bytes 36 to 39 hold the
  // presence mark, 1 or 0, both in host byte order. On a little-endian host, Key(5, 0x33) starts
  // 05 00 00 00.
  std::vector<std::uint8_t> key(72, fill);
  std::memcpy(key.data(), &algorithm, 4);
  const std::uint32_t mark = present ? 1 : 0;
  std::memcpy(key.data() + 36, &mark, 4);
  return key;
}

using PagerReconcileTest = morvale::testing::ReconcileTest;
using morvale::testing::kUser;

TEST_F(PagerReconcileTest, FlagsGoToTheSideThatChangedAndAnUnchangedUserChangesNothing) {
  // The row starts with SMIMEEnabled 0 and DisableSentItems 1. The cached record, which stands for
  // the database side, is given DisableSentItems 1 too.
  PagerImp* pager = OpenUser("SMIMEEnabled, DisableSentItems", "0, 1");
  Record(pager)->SetDisableSentItems(1);
  // First run: the mailbox's differing flag wins, an absent one takes the
  // database's, an equal one moves nowhere.
  ASSERT_TRUE(pager->SetSMIMEEnabled(true));
  // The mailbox's RedirectionState matches the database's, so the column stays NULL instead of
  // being written as 0.
  ASSERT_TRUE(pager->SetRedirectionState(false));
  // The run returns true because it changed the mailbox, here by copying DisableSentItems from the
  // database. Runs that change nothing on the mailbox return false.
  EXPECT_TRUE(pager->SyncWithDatabase(false));
  EXPECT_EQ(Column("SMIMEEnabled"), "1");
  EXPECT_EQ(Record(pager)->GetSMIMEEnabled(), 1) << "the cache follows the row";
  EXPECT_EQ(Column("RedirectionState"), "NULL") << "an equal flag is not written";
  bool flag = false;
  EXPECT_TRUE(pager->GetDisableSentItems(&flag) && flag);
  // After a successful first run the own record carries the user's id. A failed first run leaves
  // it at 0, as a later test shows.
  EXPECT_EQ(pager->GetRecord().GetUserId(), kUser);

  EXPECT_FALSE(pager->SyncWithDatabase(false)) << "nothing changed since";
  EXPECT_TRUE(pager->GetPendingItems().empty());

  // Later: a database change reaches the mailbox, a mailbox change the row.
  Record(pager)->SetDisableSentItems(0);
  ASSERT_TRUE(pager->SetAutoKeyGenerate(true));
  EXPECT_TRUE(pager->SyncWithDatabase(false));
  EXPECT_TRUE(pager->GetDisableSentItems(&flag));
  EXPECT_FALSE(flag);
  EXPECT_EQ(Column("AutoKeyGenerate"), "1");
  EXPECT_FALSE(pager->SyncWithDatabase(false));

  // The saved message holds what the reconciliation wrote.
  ASSERT_TRUE(pager->SaveChanges());
  EXPECT_TRUE(Reader()->GetAutoKeyGenerate(&flag) && flag);
}

TEST_F(PagerReconcileTest, AMailboxTakenInOnceIsNotSentAgain) {
  PagerImp* pager = OpenUser();
  ASSERT_TRUE(pager->SetSMIMEEnabled(true));
  ASSERT_TRUE(pager->SetAutoSignatureW(L"sig"));
  ASSERT_TRUE(pager->SetCalendarEnableState(2));
  ASSERT_TRUE(pager->SetOTAPIMState(3));
  const std::uint8_t capabilities[] = {1, 2, 3};
  ASSERT_TRUE(pager->SetDeviceCapabilities(capabilities, 3));
  ASSERT_TRUE(pager->SetAckData(capabilities, 2));
  const std::vector<std::uint8_t> key = Key(1, 0x77);
  ASSERT_TRUE(pager->SetPendingKey(key.data(), 72));
  ASSERT_TRUE(pager->SetHandheldConfig600B(1000));
  ASSERT_TRUE(pager->SetActivationTime(2000));
  ASSERT_TRUE(pager->SetRoutingInfo("route"));
  ASSERT_TRUE(pager->SetOverrideSMTPAddr("o@y.z"));
  ASSERT_TRUE(pager->SetDataSourceId("abcdefgh"));
  ASSERT_TRUE(pager->SetServiceBookName("book"));
  ASSERT_TRUE(pager->SetRedirectFromSelectedFolders(true));
  ASSERT_TRUE(pager->SetNumberOfSelectedFolders(4));
  ASSERT_TRUE(pager->SetSelectedFolderTime(3000));
  ASSERT_TRUE(pager->SetUserCertificates(capabilities, 3));
  ASSERT_TRUE(pager->SetOTAFMConflictResolution(2));
  ASSERT_TRUE(pager->SetMailStoreDisplayNameW(L"store"));
  ASSERT_TRUE(pager->SetSyncingPersonalFolders(true));
  ASSERT_TRUE(pager->SetDisableRedirectRead(true));
  ASSERT_TRUE(pager->SetRedirectFromSentItems(false));
  ASSERT_TRUE(pager->SetRefIdGenerator(9));
  // Called before each run whose UserConfig statements are then counted.
  Tap().Take();
  pager->SyncWithDatabase(false);
  // All of the mailbox's values reach the row in a single statement.
  EXPECT_EQ(UserConfigStatements().size(), 1u) << "one save";
  EXPECT_EQ(Column("SMIMEEnabled"), "1");
  EXPECT_EQ(Column("RefIdGenerator"), "9");
  Tap().Take();
  // A second run finds nothing new and must send no UserConfig statement; each one sent is
  // reported with its text.
  EXPECT_FALSE(pager->SyncWithDatabase(false));
  for (const SentStatement& sent : UserConfigStatements()) {
    ADD_FAILURE() << "sent again: " << std::string(sent.text.begin(), sent.text.end());
  }
}

TEST_F(PagerReconcileTest, TheOwnRecordFollowsEveryValueOfTheUserButNotItsEventFlags) {
  PagerImp* pager = OpenUser();
  PagerRecord* cached = Record(pager);
  cached->SetDisplayName(L"Alice");
  // The changed, change-value and deleted flags are set on the cache but must not reach the own
  // record.
  cached->SetChangedFlag(1);
  cached->SetChangeValue(5);
  cached->SetDeletedFlag(1);
  pager->SyncWithDatabase(false);
  const auto displayName = [pager] {
    wchar_t* name = nullptr;
    pager->GetRecord().GetDisplayName(&name);
    return std::wstring(name != nullptr ? name : L"(none)");
  };
  EXPECT_EQ(displayName(), L"Alice") << "a value the run does not compare is taken too";
  EXPECT_EQ(pager->GetRecord().GetChangedFlag(), 0);
  EXPECT_EQ(pager->GetRecord().GetChangeValue(), 0);
  EXPECT_EQ(pager->GetRecord().GetDeletedFlag(), 0);
  EXPECT_EQ(pager->GetRecord().GetUserId(), kUser);

  // Later cache values still reach the own record, even though the run reports no mailbox change.
  cached->SetDisplayName(L"Bob");
  EXPECT_FALSE(pager->SyncWithDatabase(false));
  EXPECT_EQ(displayName(), L"Bob");
  EXPECT_EQ(pager->GetRecord().GetUserId(), kUser);
}

TEST_F(PagerReconcileTest, AFailedSaveKeepsTheMailboxChangeAndTheQueuedSettingsForTheNextRun) {
  PagerImp* pager = OpenUser();
  // The first run returns true; the second has nothing to do and returns false.
  EXPECT_TRUE(pager->SyncWithDatabase(false));
  EXPECT_FALSE(pager->SyncWithDatabase(false));

  ASSERT_TRUE(pager->SetSMIMEEnabled(true));
  ASSERT_TRUE(pager->SetRichContentEnabled(true));
  // From here, saves to the row fail.
  BreakSaves(true);
  pager->SyncWithDatabase(false);
  // The cache keeps the database's old 0 because the row never took the mailbox's value.
  EXPECT_EQ(Record(pager)->GetSMIMEEnabled(), 0) << "a failed save changes no cache";
  // RichContentEnabled is a queued setting and stays pending after the failed save.
  EXPECT_EQ(pager->GetPendingItems().size(), 1u) << "the queued setting waits";
  bool rich = false;
  EXPECT_TRUE(pager->GetRichContentEnabled(&rich) && rich) << "and still reads as set";

  // Saves work again. The next run still treats SMIMEEnabled as the mailbox's change and sends it
  // together with the queued setting.
  BreakSaves(false);
  pager->SyncWithDatabase(false);
  EXPECT_EQ(Column("SMIMEEnabled"), "1") << "the mailbox still wins";
  EXPECT_EQ(Column("RichContentEnabled"), "1");
  bool flag = false;
  EXPECT_TRUE(pager->GetSMIMEEnabled(&flag) && flag) << "the database did not overwrite the mailbox";
  EXPECT_TRUE(pager->GetPendingItems().empty());
  EXPECT_FALSE(pager->SyncWithDatabase(false));
}

// The mailbox hands the PIM state over once: it is dropped from the
// message when the row took it, and a failed save must not use it up.
TEST_F(PagerReconcileTest, ThePimStateStaysInTheMailboxUntilTheRowHoldsIt) {
  PagerImp* pager = OpenUser();
  pager->SyncWithDatabase(false);
  ASSERT_TRUE(pager->SetOTAPIMState(3));
  // Saves the message first, so the PIM state is in the stored message and not only in memory.
  ASSERT_EQ(pager->GetConfigStore().Save(), S_OK);
  BreakSaves(true);
  pager->SyncWithDatabase(false);
  std::int32_t state = 0;
  EXPECT_TRUE(pager->GetOTAPIMState(&state)) << "the state waits in memory";
  EXPECT_EQ(state, 3);
  state = 0;
  EXPECT_TRUE(Reader()->GetOTAPIMState(&state)) << "and in the message";
  EXPECT_EQ(state, 3);

  BreakSaves(false);
  pager->SyncWithDatabase(false);
  EXPECT_EQ(Column("OTAPIMState"), "3");
  // Only once the row holds 3 does the state leave memory and the stored message.
  EXPECT_FALSE(pager->GetOTAPIMState(&state)) << "taken once the row holds it";
  EXPECT_FALSE(Reader()->GetOTAPIMState(&state)) << "and gone from the message too";
}

// The service book name is sent when it changed since the last run; a run
// whose save failed did not send it.
TEST_F(PagerReconcileTest, AServiceBookNameWhoseSaveFailedIsSentAgain) {
  PagerImp* pager = OpenUser();
  pager->SyncWithDatabase(false);
  ASSERT_TRUE(pager->SetServiceBookName("book"));
  BreakSaves(true);
  // The failed run must not count the name as sent, so the run after it sends the name again.
  pager->SyncWithDatabase(false);
  BreakSaves(false);
  pager->SyncWithDatabase(false);
  EXPECT_EQ(Column("ServiceBookName"), "book");
  Tap().Take();
  EXPECT_FALSE(pager->SyncWithDatabase(false));
  EXPECT_TRUE(UserConfigStatements().empty()) << "and then not again";
}

TEST_F(PagerReconcileTest, ASettingQueuedTwiceIsSavedOnceWithItsLastValue) {
  PagerImp* pager = OpenUser();
  pager->SyncWithDatabase(false);
  // Two settings are queued, one of them twice. The queue keeps one entry per setting, so its size
  // is 2 and the later false replaces true.
  ASSERT_TRUE(pager->SetRichContentEnabled(true));
  ASSERT_TRUE(pager->SetRichContentTrainingFileId(4));
  ASSERT_TRUE(pager->SetRichContentEnabled(false));
  EXPECT_EQ(pager->GetPendingItems().size(), 2u);
  pager->SyncWithDatabase(false);
  EXPECT_TRUE(pager->GetPendingItems().empty());
  EXPECT_EQ(Column("RichContentEnabled"), "0");
  EXPECT_EQ(Column("RichContentTrainingFileId"), "4");
}

TEST_F(PagerReconcileTest, AFailedFirstSaveLeavesTheNextRunAFirstOne) {
  // The mailbox's flag is the record's default: only a first run, which
  // compares it with the database, still sees it as the mailbox's change.
  PagerImp* pager = OpenUser("SMIMEEnabled", "1");
  Record(pager)->SetSMIMEEnabled(1);
  ASSERT_TRUE(pager->SetSMIMEEnabled(false));
  BreakSaves(true);
  pager->SyncWithDatabase(false);
  // A failed first run leaves the own record's user id at 0, which keeps the next run a first one.
  EXPECT_EQ(pager->GetRecord().GetUserId(), 0);
  BreakSaves(false);
  pager->SyncWithDatabase(false);
  // Because the next run is a first one, it compares the mailbox with the database again, and the
  // mailbox's 0 wins.
  EXPECT_EQ(Column("SMIMEEnabled"), "0");
  bool flag = true;
  EXPECT_TRUE(pager->GetSMIMEEnabled(&flag));
  EXPECT_FALSE(flag);
}

TEST_F(PagerReconcileTest, AMailboxDeviceIdGoesToTheRowUnlessAnotherUserHoldsItsPin) {
  // The row stores the PIN as hexadecimal text, so user 8 holds the same PIN as 0x30000000 below.
  Sql("INSERT INTO UserConfig (Id, ServerConfigId, DeviceType, PIN) VALUES (8, 1, 2, '30000000')");
  PagerImp* pager = OpenUser();
  DeviceIDRecord id;
  id.DeviceType = 2;
  id.PIN = 0x30000000;
  ASSERT_TRUE(pager->SetDeviceId(reinterpret_cast<const std::uint8_t*>(&id), sizeof(id)));
  EXPECT_TRUE(pager->SyncWithDatabase(false));
  DeviceIDRecord now;
  std::uint32_t size = sizeof(now);
  ASSERT_TRUE(pager->GetDeviceId(reinterpret_cast<std::uint8_t*>(&now), &size));
  // The PIN is cleared in both the mailbox and the row. The mailbox changed, so the run returned
  // true.
  EXPECT_EQ(now.PIN, 0u) << "a PIN another user holds is cleared";
  EXPECT_EQ(Column("PIN"), "NULL");

  // A PIN no other user holds goes to the row and the cache. The mailbox is left as it was, so the
  // run returns false.
  id.PIN = 0x40000000;
  ASSERT_TRUE(pager->SetDeviceId(reinterpret_cast<const std::uint8_t*>(&id), sizeof(id)));
  EXPECT_FALSE(pager->SyncWithDatabase(false));
  EXPECT_EQ(Column("PIN"), "40000000");
  EXPECT_EQ(Column("DeviceType"), "2");
  DeviceIDRecord cached;
  Record(pager)->GetDeviceIDCache(&cached);
  EXPECT_EQ(cached.PIN, 0x40000000u);
  EXPECT_FALSE(pager->SyncWithDatabase(false));
}

TEST_F(PagerReconcileTest, ADatabasePinThatChangedReplacesTheUnchangedMailboxId) {
  PagerImp* pager = OpenUser();
  DeviceIDRecord id;
  id.DeviceType = 1;
  id.PIN = 0x1234;
  // Cache and mailbox start equal, so the first run settles them and the second has nothing to do.
  Record(pager)->SetDeviceIDCache(1, 0x1234);
  ASSERT_TRUE(pager->SetDeviceId(reinterpret_cast<const std::uint8_t*>(&id), sizeof(id)));
  pager->SyncWithDatabase(false);
  EXPECT_FALSE(pager->SyncWithDatabase(false));

  // Only the database PIN changes. It replaces the mailbox's PIN, keeps the device type of 1, and
  // logs a PIN reset line.
  Record(pager)->SetDeviceIDCache(1, 0x9999);
  CapturedLog log;
  ASSERT_TRUE(log.Start());
  EXPECT_TRUE(pager->SyncWithDatabase(false));
  const std::vector<std::wstring> lines = log.Written();
  DeviceIDRecord now;
  std::uint32_t size = sizeof(now);
  ASSERT_TRUE(pager->GetDeviceId(reinterpret_cast<std::uint8_t*>(&now), &size));
  EXPECT_EQ(now.PIN, 0x9999u);
  EXPECT_EQ(now.DeviceType, 1);
  bool logged = false;
  for (const std::wstring& line : lines) {
    logged = logged || line.find(L"PIN reset, DB Cache was true, MB Value was true") != std::wstring::npos;
  }
  EXPECT_TRUE(logged);
}

TEST_F(PagerReconcileTest, TheOverrideAddressIsTrimmedAndCutOnACharacterOnlyWhenNeeded) {
  PagerImp* pager = OpenUser();
  pager->SyncWithDatabase(false);
  // 255 bytes; adding one or two bytes below reaches the 256-byte limit or crosses it.
  const std::string a255(255, 'a');
  const struct Case {
    const char* what;
    std::string mailbox;
    std::string kept;
    bool changed;
  } cases[] = {
      {"no blank", "x@y.z", "x@y.z", false},
      {"a trailing blank", "x@y.z ", "x@y.z", true},
      {"256 bytes are kept as they are", a255 + "b", a255 + "b", false},
      {"a two-byte character across the cut goes whole", a255 + "\xC3\xA9", a255, true},
      {"blanks and a long text", a255 + "bc  ", a255 + "b", true},
      {"a text longer than any read buffer", a255 + "b" + std::string(4000, 'c'), a255 + "b", true},
  };
  // The mailbox value loses its trailing blanks and is cut to at most 256 bytes, stepping back to
  // a character boundary. For example, a255 plus the two-byte é is 257 bytes; a cut at 256 would
  // split é, so 255 bytes are kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(pager->SetOverrideSMTPAddr(c.mailbox.c_str()));
    pager->SyncWithDatabase(false);  // takes the value in, unless it is changed
    // The mailbox gets the raw value again and the cache the expected kept value, so the run's
    // return shows only whether trimming or cutting changed the mailbox.
    ASSERT_TRUE(pager->SetOverrideSMTPAddr(c.mailbox.c_str()));
    Record(pager)->SetOverrideSMTPAddr(c.kept.c_str());
    EXPECT_EQ(pager->SyncWithDatabase(false), c.changed);
    // 1024 bytes hold any kept value, which is at most 256 bytes plus the terminator.
    std::vector<char> text(1024, '\0');
    ASSERT_TRUE(pager->GetOverrideSMTPAddr(text.data(), 1024));
    EXPECT_EQ(std::string(text.data()), c.kept);
  }
  // Both sides change. The mailbox value goes to the row and the mailbox stays as it is, so the
  // run returns false.
  Record(pager)->SetOverrideSMTPAddr("old@y.z");
  ASSERT_TRUE(pager->SetOverrideSMTPAddr("new@y.z"));
  EXPECT_FALSE(pager->SyncWithDatabase(false));
  EXPECT_EQ(Column("OverrideSMTPAddr"), "new@y.z");
}

TEST_F(PagerReconcileTest, ANewMessageReceivesTheDatabaseValuesAndTheRowKeepsThem) {
  // The byte columns are given as PostgreSQL hex escapes matching the cache values set below:
  // DataSourceId as the eight characters 1 to 8, and the capabilities and ack data as two bytes
  // each.
  Pager* user = AddUser(kUser,
                        "RoutingInfo, OverrideSMTPAddr, CalendarEnableState, DataSourceId, DeviceCapabilities, AckData",
                        "'route', 'o@y.z', 3, '\\x3132333435363738', '\\x0a0b', '\\x0a0b'");
  PagerRecord* record = Record(user);
  record->SetRoutingInfo("route");
  record->SetOverrideSMTPAddr("o@y.z");
  record->SetCalendarEnableState(3);
  record->SetDataSourceId("12345678", 8);
  const std::uint8_t capabilities[] = {0x0a, 0x0b};
  record->SetDeviceCapabilities(capabilities, 2);
  record->SetAckData(capabilities, 2);
  PagerImp* pager = user->GetPagerImp();
  // Opens a new message, which receives the record's values.
  ASSERT_EQ(pager->Open(mailbox_.Store(), true, false), Pager::kOpened);
  // Checked both before and after the later run: neither filling the message nor that run may
  // change the row.
  const auto rowKeepsItsValues = [] {
    EXPECT_EQ(Column("OverrideSMTPAddr"), "o@y.z");
    EXPECT_EQ(Column("RoutingInfo"), "route");
    EXPECT_EQ(Column("encode(DataSourceId, 'escape')"), "12345678");
    EXPECT_EQ(Column("length(DeviceCapabilities)"), "2");
    EXPECT_EQ(Column("length(AckData)"), "2");
  };
  rowKeepsItsValues();

  std::unique_ptr<PagerImp> reader = Reader();
  char text[64] = {};
  EXPECT_TRUE(reader->GetRoutingInfo(text, sizeof text));
  EXPECT_STREQ(text, "route");
  EXPECT_TRUE(reader->GetOverrideSMTPAddr(text, sizeof text));
  EXPECT_STREQ(text, "o@y.z");
  EXPECT_TRUE(reader->GetDataSourceId(text, sizeof text));
  EXPECT_STREQ(text, "12345678");
  std::int32_t state = 0;
  EXPECT_TRUE(reader->GetCalendarEnableState(&state));
  EXPECT_EQ(state, 3);
  std::uint8_t block[8] = {};
  std::uint32_t size = sizeof block;
  EXPECT_TRUE(reader->GetDeviceCapabilities(block, &size));
  EXPECT_EQ(size, 2u);

  // A later run finds the mailbox equal to the row.
  EXPECT_FALSE(pager->SyncWithDatabase(false));
  rowKeepsItsValues();
  // The cache keeps all 8 bytes of the data source id.
  EXPECT_EQ(Record(user)->GetDataSourceIdSize(), 8u);
}

// The mailbox holds the data source id as text of at most 8 characters. One
// it holds longer, as a new message receives a longer id of the row, is not
// read: it is not sent to the row as 8 zero bytes in the id's place.
TEST_F(PagerReconcileTest, ADataSourceIdTooLongToReadIsNotSentAsZeros) {
  // A 12-byte id in both the row and the cache, longer than the 8 characters the mailbox id may
  // hold.
  Pager* user = AddUser(kUser, "DataSourceId", "'\\x313233343536373839303132'");
  Record(user)->SetDataSourceId("123456789012", 12);
  PagerImp* pager = user->GetPagerImp();
  ASSERT_EQ(pager->Open(mailbox_.Store(), true, false), Pager::kOpened);
  char text[16] = {};
  // The 16-byte buffer shows that the message holds all 12 characters.
  ASSERT_TRUE(pager->GetDataSourceId(text, sizeof text));
  ASSERT_STREQ(text, "123456789012");

  // The run must neither write zeros to the row nor shrink the cache to 8 bytes.
  pager->SyncWithDatabase(false);
  EXPECT_EQ(Column("encode(DataSourceId, 'escape')"), "123456789012");
  EXPECT_EQ(Record(user)->GetDataSourceIdSize(), 12u);

  // An id that fits still goes to the row.
  ASSERT_TRUE(pager->SetDataSourceId("abcdefgh"));
  pager->SyncWithDatabase(false);
  EXPECT_EQ(Column("encode(DataSourceId, 'escape')"), "abcdefgh");
}

TEST_F(PagerReconcileTest, TheRefreshFlagTakesKeysKeyDateAndPermissionsFromTheDatabase) {
  // The directives are rewritten by a component object.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  struct Apartment {
    ~Apartment() { CoUninitialize(); }
  } apartment;
  PagerImp* pager = OpenUser();
  ASSERT_TRUE(pager->SetHandheldConfig6086(
      "<desktop-directives version=\"1.0\"><desktop version=\"[4.0,]\"><user-message lang=\"0009\">Desktop "
      "generation of encryption keys and injection of IT policies have been turned off by your system "
      "administrator.</user-message><permit-key-gen value=\"false\"/><permit-sb-inject value=\"false\"/>"
      "</desktop></desktop-directives>"));
  const std::vector<std::uint8_t> current = Key(1, 0x22);
  const std::vector<std::uint8_t> pending = Key(5, 0x33);
  // The cache holds the database keys: the current key of algorithm 1 and the pending key of
  // algorithm 5, at the kinds 2 and 3 that the checks below read back as current and pending.
  Record(pager)->SetEncryptionKey(2, current.data(), 72);
  Record(pager)->SetEncryptionKey(3, pending.data(), 72);
  Record(pager)->SetKeyDate(5000);
  // A stale current key of algorithm 5 in the mailbox must go, since the database's current key is
  // of algorithm 1.
  const std::vector<std::uint8_t> stale = Key(5, 0x44);
  ASSERT_TRUE(pager->SetCurrentKeyExtra(stale.data(), 72));
  // Refresh flags 3. The run handles bit 1, pulling keys, key date and permissions from the
  // database, and leaves 2.
  ASSERT_TRUE(pager->SetRefreshFlags(3));
  EXPECT_TRUE(pager->SyncWithDatabase(false));

  std::uint8_t block[80] = {};
  std::uint32_t size = sizeof block;
  ASSERT_TRUE(pager->GetCurrentKey(block, &size));
  EXPECT_EQ(std::vector<std::uint8_t>(block, block + size), current);
  size = sizeof block;
  EXPECT_TRUE(pager->GetCurrentKeyExtraSize(&size));
  EXPECT_EQ(size, 0u) << "the other algorithm's current key is cleared";
  size = sizeof block;
  ASSERT_TRUE(pager->GetPendingKeyExtra(block, &size));
  EXPECT_EQ(std::vector<std::uint8_t>(block, block + size), pending);
  std::int64_t keyDate = 0;
  EXPECT_TRUE(pager->GetHandheldConfig600B(&keyDate));
  EXPECT_EQ(keyDate, 5000);
  std::int32_t flags = 0;
  EXPECT_TRUE(pager->GetRefreshFlags(&flags));
  EXPECT_EQ(flags, 2);
  std::vector<char> directives(1024, '\0');
  ASSERT_TRUE(pager->GetHandheldConfig6086(directives.data(), 1024));
  const std::string text = directives.data();
  // The key-generation permission comes back as allowed, and the user message is removed.
  EXPECT_NE(text.find("<permit-key-gen value=\"true\"/>"), std::string::npos) << text;
  EXPECT_EQ(text.find("user-message"), std::string::npos) << text;
  // The refresh writes nothing to the row.
  EXPECT_EQ(Column("length(CurrentKey)"), "NULL") << "nothing went the other way";
}

TEST_F(PagerReconcileTest, MailboxKeysAndKeyDateGoToTheDatabaseUnlessAbsentOrOlder) {
  PagerImp* pager = OpenUser();
  pager->SyncWithDatabase(false);
  // Mark 0 at byte 36: the key counts as absent and is not sent.
  const std::vector<std::uint8_t> absent = Key(1, 0x55, false);
  ASSERT_TRUE(pager->SetCurrentKey(absent.data(), 72));
  pager->SyncWithDatabase(false);
  EXPECT_EQ(Column("length(CurrentKey)"), "NULL") << "a key without its mark is no key";

  const std::vector<std::uint8_t> key = Key(1, 0x66);
  ASSERT_TRUE(pager->SetCurrentKey(key.data(), 72));
  ASSERT_TRUE(pager->SetHandheldConfig600B(700));
  // Cleared before the run, so the check after it shows that this run set the flag.
  pager->SetKeyDateChanged(false);
  pager->SyncWithDatabase(false);
  EXPECT_EQ(Column("length(CurrentKey)"), "72");
  EXPECT_NE(Column("KeyDate"), "NULL");
  EXPECT_TRUE(pager->IsKeyDateChanged());
  const std::uint8_t* cached = nullptr;
  ASSERT_EQ(Record(pager)->GetEncryptionKey(2, &cached), 72);
  EXPECT_EQ(std::vector<std::uint8_t>(cached, cached + 72), key);

  // An older mailbox date takes the database's and the message must be
  // saved.
  Record(pager)->SetKeyDate(900);
  // Cache date 900 against mailbox date 700. The mailbox date is older and takes the database's,
  // so the message changed.
  EXPECT_TRUE(pager->SyncWithDatabase(false));
  std::int64_t keyDate = 0;
  EXPECT_TRUE(pager->GetHandheldConfig600B(&keyDate));
  EXPECT_EQ(keyDate, 900);
  EXPECT_FALSE(pager->SyncWithDatabase(false));

  // A key of the other algorithm beside the current one moves to the
  // previous kind, and a reload saves the move.
  const std::vector<std::uint8_t> other = Key(5, 0x67);
  ASSERT_TRUE(pager->SetCurrentKeyExtra(other.data(), 72));
  // Reload applies the move and saves it, as the reader opened afterwards sees.
  ASSERT_TRUE(pager->Reload());
  std::unique_ptr<PagerImp> reader = Reader();
  std::uint32_t size = 1;
  EXPECT_TRUE(reader->GetCurrentKeyExtraSize(&size));
  EXPECT_EQ(size, 0u);
  std::uint8_t block[72] = {};
  size = sizeof block;
  ASSERT_TRUE(reader->GetPreviousKeyExtra(block, &size));
  EXPECT_EQ(std::vector<std::uint8_t>(block, block + size), other);
}

// Without a database the first algorithm is the one enabled.
TEST(PagerEncryptionKeyTest, KeepsOneAlgorithmPerKindAndSavesWhatItCleared) {
  morvale::testing::MailboxSide mailbox;
  // HasFatalFailure catches an ASSERT that failed inside Start, which would not stop this test on
  // its own.
  mailbox.Start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  {
    // With no database, the first algorithm is the enabled one.
    PagerImp pager(nullptr);
    ASSERT_EQ(pager.Open(mailbox.Store(), true, true), Pager::kOpened);
    const std::vector<std::uint8_t> first = Key(1, 0x11);
    const std::vector<std::uint8_t> other = Key(5, 0x12);
    const std::vector<std::uint8_t> previousFirst = Key(1, 0x13);
    ASSERT_TRUE(pager.SetCurrentKey(first.data(), 72));
    ASSERT_TRUE(pager.SetCurrentKeyExtra(other.data(), 72));
    // Current keys of both algorithms plus a previous key of the first, although only one
    // algorithm may remain per kind.
    ASSERT_TRUE(pager.SetPreviousKey(previousFirst.data(), 72));
    std::uint8_t block[72] = {};
    std::uint32_t size = sizeof block;
    ASSERT_TRUE(pager.GetEncryptionKey(2, block, &size));
    EXPECT_EQ(std::vector<std::uint8_t>(block, block + size), first);
    ASSERT_TRUE(pager.SaveChanges());

    // The saved message has lost the other algorithm's current key and the first algorithm's
    // previous key, and holds the other key as the previous extra.
    PagerImp reader(nullptr);
    ASSERT_EQ(reader.Open(mailbox.Store(), false, true), Pager::kOpened);
    std::uint32_t held = 1;
    EXPECT_TRUE(reader.GetCurrentKeyExtraSize(&held));
    EXPECT_EQ(held, 0u);
    EXPECT_TRUE(reader.GetPreviousKeySize(&held));
    EXPECT_EQ(held, 0u);
    size = sizeof block;
    ASSERT_TRUE(reader.GetPreviousKeyExtra(block, &size));
    EXPECT_EQ(std::vector<std::uint8_t>(block, block + size), other);

    // An all-zero first key gives way to the other one, which the first
    // algorithm alone may not read.
    const std::vector<std::uint8_t> zero(72, 0);
    ASSERT_TRUE(pager.SetPendingKey(zero.data(), 72));
    ASSERT_TRUE(pager.SetPendingKeyExtra(other.data(), 72));
    size = sizeof block;
    EXPECT_TRUE(pager.GetEncryptionKey(3, block, &size));
    EXPECT_EQ(std::vector<std::uint8_t>(block, block + 72), zero);
    EXPECT_TRUE(pager.GetPendingKeySize(&held));
    EXPECT_EQ(held, 0u);
    // GetEncryptionKey fails for kind 4 and for a null buffer.
    EXPECT_FALSE(pager.GetEncryptionKey(4, block, &size));
    EXPECT_FALSE(pager.GetEncryptionKey(1, nullptr, &size));
  }
  // Stopped after the pagers' scope ends, so both pagers are destroyed first.
  mailbox.Stop();
}

}  // namespace
