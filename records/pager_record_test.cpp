/*
 * Tests the cached user record PagerRecord through its setters, checks, getters and copy
 * operations. The cases cover case-insensitive text checks in any locale, owned text copies, PIN
 * parsing and formatting, the 72-byte key slots, fixed wide arrays, trimmed filters and byte
 * fields. They also cover what CopyFrom takes from another record, certificate requests exchanged
 * as a blob, and whether destruction deletes the owning pager. Each case builds its own record, so
 * no state passes between cases; the Turkish-locale test keeps LC_CTYPE changed only while its
 * ScopedLocale lives.
 */
#include "records/pager_record.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/fake_pager_for_tests.h"
#include "testing/scoped_locale_for_tests.h"

namespace {

// Gives SCOPED_TRACE a printable label for a wide pointer that may be null, since building a
// std::wstring from a null pointer is undefined behaviour.
std::wstring Wide(const wchar_t* text) { return text != nullptr ? text : L"(null)"; }

// The same stored text goes into ServerDN and MailboxSMTPAddr, so both narrow checks follow one
// rule: null and "" match each other in any pairing, null never matches non-empty text, ASCII case
// is ignored, and "/o=org" against "/o=org2" shows the whole string is compared, not a prefix.
TEST(PagerRecordTest, NarrowTextChecksTreatNullAsEmptyAndIgnoreCase) {
  const struct {
    const char* stored;
    const char* given;
    bool equal;
  } cases[] = {
      {nullptr, nullptr, true},       {nullptr, "", true},
      {"", nullptr, true},            {nullptr, "/o=x", false},
      {"/o=x", nullptr, false},       {"/O=Org/OU=Site", "/o=org/ou=site", true},
      {"/o=org", "/o=org2", false},   {"", "", true},
  };
  for (const auto& c : cases) {
    // Null pointers are swapped for "(null)" because std::string cannot be built from a null
    // pointer.
    SCOPED_TRACE(std::string(c.stored ? c.stored : "(null)") + " vs " + (c.given ? c.given : "(null)"));
    // A fresh record for each case, with no owner, so a value set in one case cannot leak into the
    // next.
    PagerRecord record(nullptr, 0);
    // The setters accept null and return true, so a failure here means the fixture, not the check,
    // went wrong.
    ASSERT_TRUE(record.SetServerDN(c.stored));
    ASSERT_TRUE(record.SetMailboxSMTPAddr(c.stored));
    EXPECT_EQ(record.CheckServerDN(c.given), c.equal);
    EXPECT_EQ(record.CheckMailboxSMTPAddr(c.given), c.equal);
  }
}

// Wide counterpart of the narrow rule: null matches L"" but not L"Ann", and "Ann" against "Anne"
// shows that a prefix is not enough.
TEST(PagerRecordTest, DisplayNameCheckIsCaseInsensitiveWithTheSameNullRule) {
  const struct {
    const wchar_t* stored;
    const wchar_t* given;
    bool equal;
  } cases[] = {
      {nullptr, L"", true},
      {L"", nullptr, true},
      {L"Ann Smith", L"ANN smith", true},
      {L"Ann", L"Anne", false},
      {nullptr, L"Ann", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Wide(c.stored) + L" vs " + Wide(c.given));
    PagerRecord record(nullptr, 0);
    ASSERT_TRUE(record.SetDisplayName(c.stored));
    EXPECT_EQ(record.CheckDisplayName(c.given), c.equal);
  }
}

// A Turkish locale folds 'I' to a dotless i: the checks fold alike in every
// locale, so a directory that hands back a DN in capitals is not taken for a
// change of every user whose DN holds an I. (The sanitizers' own string
// comparison folds ASCII alone: there only the wide cases show the locale.)
TEST(PagerRecordTest, ChecksIgnoreCaseAlikeInATurkishLocale) {
  // The ASSERT stops the test when the locale cannot be built or set; otherwise the cases below
  // would run under the default locale and prove nothing about Turkish folding.
  const BuiltLocale turkish("tr_TR.UTF-8", "tr_TR", "UTF-8");
  const ScopedLocale ctype(turkish, LC_CTYPE, "tr_TR.UTF-8");
  ASSERT_TRUE(ctype.set()) << "no tr_TR.UTF-8 locale could be made and set";
  using Set = bool (PagerRecord::*)(const char*);
  using Check = bool (PagerRecord::*)(const char*) const;
  // Each row pairs a setter with its const check through member pointers, so one loop covers five
  // narrow fields with the same all-capitals input.
  const struct {
    Set set;
    Check check;
    const char* stored;
    const char* given;
    bool equal;
  } narrow[] = {
      {&PagerRecord::SetServerDN, &PagerRecord::CheckServerDN, "/o=Org/ou=Site/cn=Servers/cn=MX1",
       "/O=ORG/OU=SITE/CN=SERVERS/CN=MX1", true},
      {&PagerRecord::SetMailboxDN, &PagerRecord::CheckMailboxDN, "/o=org/cn=recipients/cn=jim",
       "/O=ORG/CN=RECIPIENTS/CN=JIM", true},
      {&PagerRecord::SetHomeMDB, &PagerRecord::CheckHomeMDB, "/o=org/cn=first storage group",
       "/O=ORG/CN=FIRST STORAGE GROUP", true},
      {&PagerRecord::SetOverrideSMTPAddr, &PagerRecord::CheckOverrideSMTPAddr, "ivy@example.com",
       "IVY@EXAMPLE.COM", true},
      {&PagerRecord::SetMailboxSMTPAddr, &PagerRecord::CheckMailboxSMTPAddr, "jim@mail.example",
       "JIM@MAIL.EXAMPLE", true},
      {&PagerRecord::SetMailboxDN, &PagerRecord::CheckMailboxDN, "/o=org/cn=jim", "/O=ORG/CN=JIMI", false},
      // A dotted capital I (UTF-8) is no ASCII I.
      {&PagerRecord::SetMailboxSMTPAddr, &PagerRecord::CheckMailboxSMTPAddr, "jim@mail.example",
       "J\xC4\xB0M@MAIL.EXAMPLE", false},
  };
  for (const auto& c : narrow) {
    SCOPED_TRACE(std::string(c.stored) + " vs " + c.given);
    PagerRecord record(nullptr, 0);
    // The parentheses are needed because a call binds tighter than .* does.
    ASSERT_TRUE((record.*c.set)(c.stored));
    EXPECT_EQ((record.*c.check)(c.given), c.equal);
  }

  const struct {
    const wchar_t* given;
    bool equal;
  } wide[] = {{L"IRIS SMITH", true}, {L"iris smith", true}, {L"Ir\u0131s Smith", false}};
  for (const auto& c : wide) {
    SCOPED_TRACE(Wide(c.given));
    PagerRecord record(nullptr, 0);
    ASSERT_TRUE(record.SetDisplayName(L"Iris Smith"));
    EXPECT_EQ(record.CheckDisplayName(c.given), c.equal);
  }
}

TEST(PagerRecordTest, TextsAreOwnedCopiesAndMaySetFromTheirOwnPointer) {
  PagerRecord record(nullptr, 0);
  std::string source = "/o=Org/cn=Recipients/cn=ann";
  // Changing the source buffer after the set shows that the record kept its own copy.
  ASSERT_TRUE(record.SetMailboxDN(source.c_str()));
  source[0] = 'X';
  char* stored = nullptr;
  record.GetMailboxDN(&stored);
  ASSERT_NE(stored, nullptr);
  EXPECT_STREQ(stored, "/o=Org/cn=Recipients/cn=ann");

  // The stored pointer handed back in: the text survives.
  ASSERT_TRUE(record.SetMailboxDN(stored));
  // Passing the record's own buffer back in must not lose the text, so the setter has to copy the
  // new value before it releases the old one.
  record.GetMailboxDN(&stored);
  EXPECT_STREQ(stored, "/o=Org/cn=Recipients/cn=ann");
  // The wide display name follows the same self-assignment rule.
  wchar_t* name = nullptr;
  ASSERT_TRUE(record.SetDisplayName(L"Ann"));
  record.GetDisplayName(&name);
  ASSERT_TRUE(record.SetDisplayName(name));
  record.GetDisplayName(&name);
  EXPECT_STREQ(name, L"Ann");

  // Setting null leaves the getter returning null, not an empty string.
  ASSERT_TRUE(record.SetMailboxDN(nullptr));
  record.GetMailboxDN(&stored);
  EXPECT_EQ(stored, nullptr);
}

// GetPINNumber reads the PIN text set with SetPIN. "12345" gives 12345, because its hexadecimal
// reading 0x12345 is small, while "20000000" gives 0x20000000. Parsing stops at the first
// non-digit ("12zz" gives 12) and skips a leading space. "-5", the empty text, "FFFFFFFF" and long
// letter runs give 0, and lower-case hexadecimal reads like upper case.
TEST(PagerRecordTest, PinTextAndNumber) {
  const struct {
    const char* text;
    unsigned number;
  } parsed[] = {
      {"FFFFFFFF", 0},  {"12345", 12345},   {"2A3B4C5D", 0x2A3B4C5Du},
      {"", 0},          {"20000000", 0x20000000u},
      // Read as ParsePIN reads them: the hexadecimal reading when it is
      // large, else the decimal one.
      {"100000000", 100000000u},  {"12zz", 12},  {" 12", 12},  {"-5", 0},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 0},  {"2a3b4c5d", 0x2A3B4C5Du},
  };
  for (const auto& c : parsed) {
    SCOPED_TRACE(c.text);
    PagerRecord record(nullptr, 0);
    record.SetPIN(zev::ZEVString(c.text));
    EXPECT_EQ(record.GetPINNumber(), c.number);
  }
  // A record whose PIN was never set reports 0.
  PagerRecord unset(nullptr, 0);
  EXPECT_EQ(unset.GetPINNumber(), 0u);

  // SetDeviceIDCache stores device type and PIN number together. The PIN text is decimal below
  // 0x20000000 (0x1FFFFFFF gives "536870911") and upper-case hexadecimal from there up, which
  // matches how "20000000" parses back.
  const struct {
    unsigned number;
    const wchar_t* text;
  } formatted[] = {
      {100, L"100"}, {0x1FFFFFFFu, L"536870911"}, {0x20000000u, L"20000000"}, {0xDEADBEEFu, L"DEADBEEF"},
  };
  for (const auto& c : formatted) {
    SCOPED_TRACE(c.number);
    PagerRecord record(nullptr, 0);
    record.SetDeviceIDCache(7, c.number);
    EXPECT_STREQ(record.GetPIN().GetWide(), c.text);
    // GetDeviceIDCache hands both values back unchanged, whichever way the PIN text was written.
    DeviceIDRecord ids;
    record.GetDeviceIDCache(&ids);
    EXPECT_EQ(ids.DeviceType, 7);
    EXPECT_EQ(ids.PIN, c.number);
  }
}

// Slot sizes and kind limits: 72 bytes fit and 73 do not, kinds 0 and 4 are refused, and null
// bytes with a non-zero length are refused.
TEST(PagerRecordTest, KeySlotsTakeAtMostSeventyTwoBytesOfKindsOneToThree) {
  PagerRecord record(nullptr, 0);
  std::uint8_t bytes[80];
  for (int i = 0; i < 80; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);

  ASSERT_TRUE(record.SetEncryptionKey(2, bytes, 72));
  EXPECT_FALSE(record.SetEncryptionKey(2, bytes, 73));
  EXPECT_FALSE(record.SetEncryptionKey(0, bytes, 10));
  EXPECT_FALSE(record.SetEncryptionKey(4, bytes, 10));
  EXPECT_FALSE(record.SetEncryptionKey(2, nullptr, 10));
  const std::uint8_t* slot = nullptr;
  // GetEncryptionKey returns the slot size and points into the record's own slot, so the same
  // pointer sees later writes.
  ASSERT_EQ(record.GetEncryptionKey(2, &slot), 72);
  EXPECT_EQ(std::memcmp(slot, bytes, 72), 0) << "refused writes leave the slot";

  // A 10-byte write fills the first 10 bytes and zeroes the other 62, so no tail of the earlier
  // 72-byte key survives.
  ASSERT_TRUE(record.SetEncryptionKey(2, bytes, 10));
  EXPECT_EQ(std::memcmp(slot, bytes, 10), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(slot + 10, slot + 72), std::vector<std::uint8_t>(62, 0));
  // Null bytes with length 0 are accepted and zero the whole slot.
  ASSERT_TRUE(record.SetEncryptionKey(2, nullptr, 0));
  EXPECT_EQ(std::vector<std::uint8_t>(slot, slot + 72), std::vector<std::uint8_t>(72, 0));

  // Each kind its own slot; another kind leaves the pointer.
  ASSERT_TRUE(record.SetEncryptionKey(1, bytes + 1, 72));
  // Kind 3 gets bytes+3, so slot 3 starts with bytes[3] = 4, while slot 1 starts with bytes[1] =
  // 2.
  ASSERT_TRUE(record.SetEncryptionKey(3, bytes + 3, 72));
  // Slot 2 was zeroed before kinds 1 and 3 were written; it still reads 0, which shows that the
  // slots are separate.
  for (int kind = 1; kind <= 3; ++kind) {
    SCOPED_TRACE(kind);
    const std::uint8_t* key = nullptr;
    ASSERT_EQ(record.GetEncryptionKey(kind, &key), 72);
    EXPECT_EQ(key[0], kind == 2 ? 0 : bytes[kind]);
  }
  // An unknown kind still returns 72 but leaves the caller's pointer as it was, here still bytes.
  const std::uint8_t* untouched = bytes;
  EXPECT_EQ(record.GetEncryptionKey(5, &untouched), 72);
  EXPECT_EQ(untouched, bytes);
  // A null out-pointer yields 0 rather than the slot size.
  EXPECT_EQ(record.GetEncryptionKey(1, nullptr), 0);
}

// The array holds 64 wide characters, so 63 plus the terminator fit. Sixty-three non-ASCII
// characters are accepted, while 64 are refused and the old text is kept.
TEST(PagerRecordTest, WideArraysHoldSixtyThreeCharacters) {
  PagerRecord record(nullptr, 0);
  const std::wstring fits(63, L'é');
  const std::wstring tooLong(64, L'x');
  ASSERT_TRUE(record.SetServiceBookName(L"Old"));
  EXPECT_FALSE(record.SetServiceBookName(tooLong.c_str()));
  EXPECT_STREQ(record.GetServiceBookName(), L"Old");
  EXPECT_TRUE(record.SetServiceBookName(fits.c_str()));
  EXPECT_EQ(std::wstring(record.GetServiceBookName()), fits);
  // Null is accepted and empties the array: the getter returns L"", never null, because the
  // storage is in place.
  EXPECT_TRUE(record.SetServiceBookName(nullptr));
  EXPECT_STREQ(record.GetServiceBookName(), L"");

  // Unlike the display-name check, the mail-store name check is case-sensitive, and a null given
  // text does not match a non-empty stored one.
  ASSERT_TRUE(record.SetMailStoreDisplayName(L"Mailbox - Ann"));
  EXPECT_TRUE(record.CheckMailStoreDisplayName(L"Mailbox - Ann"));
  EXPECT_FALSE(record.CheckMailStoreDisplayName(L"mailbox - ann"));
  EXPECT_FALSE(record.CheckMailStoreDisplayName(nullptr));
}

// Spaces, tabs, CR and LF are cut from both ends, while the double space inside stays.
TEST(PagerRecordTest, FiltersAreTrimmedAtBothEndsOnly) {
  PagerRecord record(nullptr, 0);
  record.SetFilters(zev::ZEVString(L" \t from:boss  to:me \r\n"));
  EXPECT_STREQ(record.GetFilters().GetWide(), L"from:boss  to:me");
}

// Byte fields compare by length as well as by content: the first 4 of the same 5 bytes are not
// equal.
TEST(PagerRecordTest, ByteFieldsCopyInAndOut) {
  PagerRecord record(nullptr, 0);
  const std::uint8_t data[] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(record.SetAckData(data, 5));
  EXPECT_TRUE(record.IsEqualAckData(data, 5));
  EXPECT_FALSE(record.IsEqualAckData(data, 4));

  std::uint8_t out[8] = {};
  unsigned length = 4;
  // CopyOutAckData fails when the caller's length is smaller than the stored 5 bytes or the buffer
  // is null; on success it writes the real size back into length.
  EXPECT_FALSE(record.CopyOutAckData(out, &length)) << "shorter than the value";
  EXPECT_FALSE(record.CopyOutAckData(nullptr, &length));
  length = sizeof out;
  ASSERT_TRUE(record.CopyOutAckData(out, &length));
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(std::memcmp(out, data, 5), 0);

  ASSERT_TRUE(record.SetDataSourceId(data, 3));
  length = 2;
  // CopyOutDataSourceId returns nothing to check, so the kept length of 2 is the only sign that
  // nothing was copied.
  record.CopyOutDataSourceId(out, &length);
  EXPECT_EQ(length, 2u) << "too small: nothing copied, length kept";
  length = 3;
  std::memset(out, 0, sizeof out);
  record.CopyOutDataSourceId(out, &length);
  EXPECT_EQ(std::memcmp(out, data, 3), 0);

  // Null bytes or a length of 0 or below empty the field.
  ASSERT_TRUE(record.SetAckData(nullptr, 5));
  // A length of 5 with null bytes still empties the field.
  EXPECT_EQ(record.GetAckDataSize(), 0u);
  // A negative length empties the field, like a length of 0.
  ASSERT_TRUE(record.SetDeviceCapabilities(data, -1));
  EXPECT_EQ(record.GetDeviceCapabilitiesSize(), 0u);

  // A length the buffer cannot hold is refused, not read as "none": the
  // field keeps its value and the setter fails.
  const UserField* capabilities = PagerRecord::FindUserColumn("DeviceCapabilities");
  ASSERT_NE(capabilities, nullptr);
  ASSERT_TRUE(record.SetField(*capabilities, data, 3));
  for (const unsigned huge : {0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(huge);
    EXPECT_FALSE(record.SetField(*capabilities, data, huge));
    EXPECT_TRUE(record.IsEqualDeviceCapabilities(data, 3));
  }

  // A 5-byte lurnum is not taken, so the field keeps its earlier value and still differs from
  // those 5 bytes; the 8-byte value is taken whole.
  record.SetLurnum(data, 5);
  EXPECT_TRUE(record.LurnumDiffers(data, 5));
  const std::uint8_t lurnum[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  record.SetLurnum(lurnum, 8);
  EXPECT_FALSE(record.LurnumDiffers(lurnum, 8));
}

// The source gets id 11 and the target id 22, so a copied id would show up below.
TEST(PagerRecordTest, CopyFromCopiesTheRowButNotWhatOnlyTheServerKeeps) {
  PagerRecord from(nullptr, 11);
  from.SetDisplayName(L"Ann Ärm");
  from.SetMailboxDN("/o=x/cn=ann");
  from.SetServerDN("/o=x/ou=s1");
  from.SetPIN(zev::ZEVString("2A3B4C5D"));
  from.SetDeviceType(4);
  from.SetRedirectionState(1);
  from.SetOverrideSMTPAddr("ann@x.example");
  from.SetRoutingInfo("relay-1");
  const std::uint8_t key[72] = {0xAA, 0xBB};
  from.SetEncryptionKey(3, key, 72);
  const std::uint8_t caps[] = {7, 7, 7};
  from.SetDeviceCapabilities(caps, 3);
  from.SetServiceBookName(L"Books");
  from.SetFilters(zev::ZEVString(L"f"));
  from.SetRichContentTrainingFileId(12);
  from.SetDeviceUserId(99);
  from.SetKeyGenNumAttempts(3);
  from.SetMailboxSMTPAddr("mailbox@x.example");
  // Not copied:
  from.SetChangedFlag(1);
  // HomeMDB, DBStatus, ITPolicyStatus and the policy blob have no kCopied row in kUserFields, so
  // CopyFrom leaves the target's own values.
  from.SetHomeMDB("home");
  from.SetDBStatus(1);
  from.SetITPolicyStatus(5);
  from.SetPolicyBlob(caps, 3);

  PagerRecord to(nullptr, 22);
  // The target's 1-byte AckData must be replaced by the source's empty one; an empty source field
  // is still copied.
  to.SetAckData(caps, 1);
  to.CopyFrom(&from);
  // Copying from null and copying a record onto itself must leave the values just copied from the
  // source intact.
  to.CopyFrom(nullptr);
  to.CopyFrom(&to);

  wchar_t* name = nullptr;
  to.GetDisplayName(&name);
  EXPECT_STREQ(name, L"Ann Ärm");
  EXPECT_TRUE(to.CheckMailboxDN("/o=x/cn=ann"));
  EXPECT_TRUE(to.CheckServerDN("/o=x/ou=s1"));
  EXPECT_EQ(to.GetPINNumber(), 0x2A3B4C5Du);
  EXPECT_EQ(to.GetDeviceType(), 4);
  EXPECT_EQ(to.GetRedirectionState(), 1);
  EXPECT_TRUE(to.CheckOverrideSMTPAddr("ann@x.example"));
  char* routing = nullptr;
  to.GetRoutingInfo(&routing);
  EXPECT_STREQ(routing, "relay-1");
  const std::uint8_t* pending = nullptr;
  to.GetEncryptionKey(3, &pending);
  EXPECT_EQ(std::memcmp(pending, key, 72), 0);
  EXPECT_TRUE(to.IsEqualDeviceCapabilities(caps, 3));
  EXPECT_EQ(to.GetAckDataSize(), 0u) << "the source's empty AckData replaces the old";
  EXPECT_STREQ(to.GetServiceBookName(), L"Books");
  EXPECT_EQ(to.GetRichContentTrainingFileId(), 12);
  EXPECT_EQ(to.GetDeviceUserId(), 99);
  int attempts = 0;
  to.GetKeyGenNumAttempts(&attempts);
  EXPECT_EQ(attempts, 3);

  // The target keeps its own user id 22, not the source's 11.
  EXPECT_EQ(to.GetUserId(), 22);
  EXPECT_EQ(to.GetChangedFlag(), 0);
  char* text = nullptr;
  to.GetHomeMDB(&text);
  EXPECT_EQ(text, nullptr);
  to.GetMailboxSMTPAddr(&text);
  EXPECT_STREQ(text, "mailbox@x.example") << "a refreshed user keeps no stale address";
  EXPECT_EQ(to.GetDBStatus(), 0);
  EXPECT_EQ(to.GetITPolicyStatus(), 0);
  const std::uint8_t* blob = nullptr;
  // The size starts at 9, so reading 0 shows that GetPolicyBlob wrote it.
  unsigned size = 9;
  to.GetPolicyBlob(&blob, &size);
  EXPECT_EQ(size, 0u);

  // The changed flag moves only through CopyFlagsFrom, not through CopyFrom.
  to.CopyFlagsFrom(from);
  EXPECT_EQ(to.GetChangedFlag(), 1);
}

// Certificate requests are compared and exchanged as a serialized blob: the source (request 2)
// matches its own blob, the target (request 7) does not, and an empty blob matches nothing.
TEST(PagerRecordTest, CopyFromTakesTheOtherRecordsCertificateRequestsWhenTheyDiffer) {
  auto request = [](std::int32_t number) {
    auto entry = std::make_unique<CertInfo>();
    entry->SetNumber(number);
    return entry;
  };
  PagerRecord source(nullptr, 1);
  source.SetMailboxSMTPAddr("kim@example.com");
  source.GetCertificateInfo()->AddEntry(request(2));
  PagerRecord target(nullptr, 1);
  target.GetCertificateInfo()->AddEntry(request(7));

  ByteBuffer blob;
  ASSERT_TRUE(source.SerializeCertificates(blob));
  EXPECT_TRUE(source.CertificateEquals(blob));
  EXPECT_FALSE(target.CertificateEquals(blob));
  EXPECT_FALSE(source.CertificateEquals(ByteBuffer())) << "a blob that holds nothing equals nothing";

  // After the copy the target holds only request 2, named after the mailbox SMTP address copied
  // along with it, and so matches the source's blob.
  target.CopyFrom(&source);
  ASSERT_EQ(target.GetCertificateInfo()->GetEntries().size(), 1u);
  EXPECT_EQ(target.GetCertificateInfo()->GetEntries().count(2), 1u);
  EXPECT_EQ(target.GetCertificateInfo()->GetUserName(), L"kim@example.com");
  EXPECT_TRUE(target.CertificateEquals(blob));

  // A source without requests leaves none behind.
  PagerRecord empty(nullptr, 1);
  // A source with no requests empties the target's requests rather than leaving request 7 or 2
  // behind.
  target.CopyFrom(&empty);
  EXPECT_TRUE(target.GetCertificateInfo()->GetEntries().empty());

  // Loading a blob names the requests after the loading record's own address ("lee"), not the
  // address of the record that wrote it.
  PagerRecord loaded(nullptr, 1);
  loaded.SetMailboxSMTPAddr("lee@example.com");
  ASSERT_TRUE(loaded.LoadCertificates(blob));
  EXPECT_EQ(loaded.GetCertificateInfo()->GetEntries().count(2), 1u);
  EXPECT_EQ(loaded.GetCertificateInfo()->GetUserName(), L"lee@example.com");
  // An empty blob loads without error and leaves the one existing request.
  EXPECT_TRUE(loaded.LoadCertificates(ByteBuffer()));
  EXPECT_EQ(loaded.GetCertificateInfo()->GetEntries().size(), 1u) << "a value that holds nothing changes nothing";
}

// FakePager raises the counter when it is destroyed. A record deletes an owner that is not
// trashed, leaves a trashed owner alone, and with a null owner deletes nothing, so the count
// reaches 2 only through the explicit delete.
TEST(PagerRecordTest, DestructionDeletesTheOwnerUnlessItIsTrashed) {
  int destroyed = 0;
  // The second argument marks this pager as trashed, so its record must not delete it.
  auto* kept = new FakePager(&destroyed, true);
  { PagerRecord record(new FakePager(&destroyed), 1); }
  EXPECT_EQ(destroyed, 1);
  { PagerRecord record(kept, 2); }
  EXPECT_EQ(destroyed, 1);
  delete kept;
  { PagerRecord record(nullptr, 3); }
  EXPECT_EQ(destroyed, 2);
}

}  // namespace
