// Answers from the server values held, typed blobs, certificate operations
// over cached users and the small operations.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "configdb/pm_database_for_tests.h"
#include "platform/crypt/test_certificates_for_tests.h"
#include "records/fake_pager_for_tests.h"
#include "records/otacr_request.h"

namespace {

using UserAccess = UserStoreTestAccess;
using ServerAccess = ServerStoreTestAccess;

// Replaces the buffer's contents with the given bytes. The size is reset to zero first so that
// Write starts at the beginning and does not append after older bytes. The vector's size is
// narrowed to int for Write.
void Fill(ByteBuffer& buffer, const std::vector<std::uint8_t>& bytes) {
  buffer.SetSize(0);
  buffer.Write(bytes.data(), static_cast<int>(bytes.size()));
}

// Each test gets its own database from NewDatabase. Values written into the held server row by one
// test therefore never reach another.
class ServerValuesTest : public ::testing::Test {
 protected:
  DatabasePtr db_ = NewDatabase();
};

TEST_F(ServerValuesTest, GettersAnswerFromTheServerRowAndRefuseNullOutputs) {
  bool flag = true;
  int number = -1;
  std::uint8_t byte = 9;
  // The defaults before any load.
  ASSERT_TRUE(db_->GetServerRichContentEnabled(&flag));
  EXPECT_TRUE(flag);
  ASSERT_TRUE(db_->GetMessageStateDbSize(&number));
  EXPECT_EQ(number, 100);
  ASSERT_TRUE(db_->GetEnabledEncryptionAlgs(&byte));
  EXPECT_EQ(byte, 0);
  EXPECT_FALSE(db_->GetLocalServerConfigId(&number)) << "no server yet";

  // The values go straight into the held server row through the test accessor, with no statement
  // run. Each getter below can only be answering from what is held.
  ServerConfigValues& s = ServerAccess::MutableServer(ServerStoreOf(*db_));
  // ExternalServices 2 reads back as true and OTAFMEnable 0 as false, so the bool getters treat
  // any nonzero value as true.
  s.ExternalServices = 2;
  s.OTAFMEnable = 0;
  s.EnableSMIME = 3;
  // A held -1 comes back as -1 through the 64-bit output, so the value is widened with its sign.
  s.PolicyResendTimeout = -1;
  s.LinkStatus = 6;
  s.DisclaimerTextRuleHigh = 1;
  ServerAccess::SetServerConfigId(ServerStoreOf(*db_), 17);
  ASSERT_TRUE(db_->GetExternalServices(&flag));
  EXPECT_TRUE(flag);
  ASSERT_TRUE(db_->GetOTAFMEnable(&flag));
  EXPECT_FALSE(flag);
  ASSERT_TRUE(db_->GetEnableSMIME(&number));
  EXPECT_EQ(number, 3);
  std::int64_t wide = 0;
  ASSERT_TRUE(db_->GetPolicyResendTimeout(&wide));
  EXPECT_EQ(wide, -1);
  EXPECT_EQ(db_->GetLinkStatus(), 6);
  ASSERT_TRUE(db_->GetDisclaimerTextRuleHigh(&number));
  EXPECT_EQ(number, 1);
  ASSERT_TRUE(db_->GetLocalServerConfigId(&number));
  EXPECT_EQ(number, 17);
  // Reserved246 still answers true with 0 after the row was changed.
  ASSERT_TRUE(db_->Reserved246(&wide));
  EXPECT_EQ(wide, 0);

  // A null output is refused with false instead of being written through. FreeBusyEnabled is
  // checked only for this.
  EXPECT_FALSE(db_->GetExternalServices(nullptr));
  EXPECT_FALSE(db_->GetEnableSMIME(nullptr));
  EXPECT_FALSE(db_->GetPolicyResendTimeout(nullptr));
  EXPECT_FALSE(db_->GetFreeBusyEnabled(nullptr));
  EXPECT_FALSE(db_->GetLocalServerConfigId(nullptr));
}

// The text getters of the interface, narrow and wide: the size getter,
// and the copying getter that needs room for the terminator.
struct TextGetter {
  const char* name;
  // In each row exactly one of narrow and wide is set, and the other is null.
  std::string ServerConfigValues::*narrow;
  std::wstring ServerConfigValues::*wide;
  // Reports the length counting the terminator: "abc" gives 4. An empty text gives 0, not 1.
  bool (PMDatabaseSQLImp::*size)(int*);
  // Left null for ServiceName and MailServerName. Their copying getters cut the text instead of
  // refusing, and TheNameGettersCutTheTextToTheBufferAndAlwaysTerminate checks them.
  bool (PMDatabaseSQLImp::*copy)(char*, unsigned);
  bool (PMDatabaseSQLImp::*copyWide)(wchar_t*, unsigned);
};

const TextGetter kTextGetters[] = {
    {"SRPID", &ServerConfigValues::SRPID, nullptr, &PMDatabaseSQLImp::GetSRPIDSize, &PMDatabaseSQLImp::GetSRPID,
     nullptr},
    {"MachineName", &ServerConfigValues::MachineName, nullptr, &PMDatabaseSQLImp::GetMachineNameSize,
     &PMDatabaseSQLImp::GetMachineName, nullptr},
    {"RPCEndPoint", &ServerConfigValues::RPCEndPoint, nullptr, &PMDatabaseSQLImp::GetRPCEndPointSize,
     &PMDatabaseSQLImp::GetRPCEndPoint, nullptr},
    {"HRT", &ServerConfigValues::HRT, nullptr, &PMDatabaseSQLImp::GetHRTSize, &PMDatabaseSQLImp::GetHRT, nullptr},
    {"DisclaimerText", &ServerConfigValues::DisclaimerText, nullptr, &PMDatabaseSQLImp::GetServerDisclaimerTextSize,
     &PMDatabaseSQLImp::GetServerDisclaimerText, nullptr},
    {"DisclaimerTextW", nullptr, &ServerConfigValues::DisclaimerTextW,
     &PMDatabaseSQLImp::GetServerDisclaimerTextWSize, nullptr, &PMDatabaseSQLImp::GetServerDisclaimerTextW},
    {"DisclaimerTextPrepended", &ServerConfigValues::DisclaimerTextPrepended, nullptr,
     &PMDatabaseSQLImp::GetServerPrependDisclaimerTextSize, &PMDatabaseSQLImp::GetServerPrependDisclaimerText,
     nullptr},
    {"DisclaimerTextPrependedW", nullptr, &ServerConfigValues::DisclaimerTextPrependedW,
     &PMDatabaseSQLImp::GetServerPrependDisclaimerTextWSize, nullptr,
     &PMDatabaseSQLImp::GetServerPrependDisclaimerTextW},
    {"AutoBCCName", &ServerConfigValues::AutoBCCName, nullptr, &PMDatabaseSQLImp::GetAutoBCCNameSize,
     &PMDatabaseSQLImp::GetAutoBCCName, nullptr},
    {"AutoBCCAddr", &ServerConfigValues::AutoBCCAddr, nullptr, &PMDatabaseSQLImp::GetAutoBCCAddrSize,
     &PMDatabaseSQLImp::GetAutoBCCAddr, nullptr},
    {"VEXVersion", &ServerConfigValues::VEXVersion, nullptr, &PMDatabaseSQLImp::GetVexVersionSize,
     &PMDatabaseSQLImp::GetVexVersion, nullptr},
    {"ServiceName", &ServerConfigValues::ServiceName, nullptr, &PMDatabaseSQLImp::GetServiceInstallNameSize, nullptr,
     nullptr},
    {"MailServerName", &ServerConfigValues::MailServerName, nullptr, &PMDatabaseSQLImp::GetMailServerNameSize,
     nullptr, nullptr},
};

TEST_F(ServerValuesTest, TextGettersNeedRoomForTheTerminatorAndReportSizesWithIt) {
  ServerConfigValues& s = ServerAccess::MutableServer(ServerStoreOf(*db_));
  for (const TextGetter& g : kTextGetters) {
    SCOPED_TRACE(g.name);
    PMDatabaseSQLImp& db = *db_;
    int size = -1;
    // A null size output fails before any value is read.
    EXPECT_FALSE((db.*g.size)(nullptr));

    // Empty: size 0, and a buffer of one takes the terminator alone.
    if (g.narrow != nullptr) (s.*g.narrow).clear();
    if (g.wide != nullptr) (s.*g.wide).clear();
    ASSERT_TRUE((db.*g.size)(&size));
    EXPECT_EQ(size, 0);
    // The one-element buffers start as 'x', so a written terminator shows as a change.
    char one[1] = {'x'};
    wchar_t oneWide[1] = {L'x'};
    if (g.copy != nullptr) {
      EXPECT_TRUE((db.*g.copy)(one, 1));
      EXPECT_EQ(one[0], '\0');
    }
    if (g.copyWide != nullptr) {
      EXPECT_TRUE((db.*g.copyWide)(oneWide, 1));
      EXPECT_EQ(oneWide[0], L'\0');
    }

    // Three characters (the wide ones beyond one byte each).
    if (g.narrow != nullptr) s.*g.narrow = "abc";
    if (g.wide != nullptr) s.*g.wide = L"\u00e4\u2013\U0001F600";
    ASSERT_TRUE((db.*g.size)(&size));
    // The wide row is expected to report the same size 4 as "abc".
    EXPECT_EQ(size, 4);
    if (g.copy != nullptr) {
      char buffer[5] = {'x', 'x', 'x', 'x', 'x'};
      // A capacity of 3 for a text of size 4 fails, and all five bytes are still 'x'. The room is
      // checked before any byte is written.
      EXPECT_FALSE((db.*g.copy)(buffer, 3)) << "no room for the terminator";
      EXPECT_EQ(std::string(buffer, 5), "xxxxx") << "untouched";
      EXPECT_FALSE((db.*g.copy)(nullptr, 5));
      // With exactly 4, "abc" and its terminator are written and the fifth byte keeps its 'x'.
      // Nothing past the given capacity is touched.
      EXPECT_TRUE((db.*g.copy)(buffer, 4));
      EXPECT_EQ(std::string(buffer, 5), std::string("abc\0x", 5));
    }
    if (g.copyWide != nullptr) {
      wchar_t buffer[5] = {L'x', L'x', L'x', L'x', L'x'};
      EXPECT_FALSE((db.*g.copyWide)(buffer, 3));
      EXPECT_EQ(std::wstring(buffer, 5), L"xxxxx");
      EXPECT_FALSE((db.*g.copyWide)(nullptr, 5));
      EXPECT_TRUE((db.*g.copyWide)(buffer, 4));
      EXPECT_EQ(std::wstring(buffer, 5), std::wstring(L"\u00e4\u2013\U0001F600\0x", 5));
    }
  }
}

TEST_F(ServerValuesTest, TheNameGettersCutTheTextToTheBufferAndAlwaysTerminate) {
  ServerConfigValues& s = ServerAccess::MutableServer(ServerStoreOf(*db_));
  s.ServiceName = "Relay Nord";
  s.MailServerName = "mail01";
  struct Case {
    const char* name;
    std::function<bool(char*, int)> get;
  };
  const Case cases[] = {
      {"ServiceName", [&](char* b, int n) { return db_->GetServiceInstallName(b, n); }},
      {"MailServerName", [&](char* b, int n) { return db_->GetMailServerName(b, static_cast<unsigned>(n)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Picks the held text that belongs to the getter under test.
    const std::string text = c.name == std::string("ServiceName") ? s.ServiceName : s.MailServerName;
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_FALSE(c.get(nullptr, 16));
    // A zero capacity fails and leaves the buffer as it was.
    EXPECT_FALSE(c.get(buffer, 0));
    EXPECT_EQ(buffer[0], 'x');
    ASSERT_TRUE(c.get(buffer, 4));
    // With a capacity of 4, "Relay Nord" comes back as "Rel" plus NUL, and the fifth byte is still
    // 'x'.
    EXPECT_EQ(std::string(buffer, 5), text.substr(0, 3) + std::string("\0x", 2)) << "cut to size - 1";
    // A capacity of 1 has room for the terminator alone, and it still succeeds.
    ASSERT_TRUE(c.get(buffer, 1));
    EXPECT_EQ(buffer[0], '\0');
    // The buffer is refilled with 'x' so that the padding check below cannot pass on NULs left
    // over from the earlier calls.
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_TRUE(c.get(buffer, 16));
    EXPECT_EQ(std::string(buffer), text);
    // "mail01" in 16 bytes gives its 6 characters and 10 NULs: every byte up to the capacity is
    // written.
    EXPECT_EQ(std::string(buffer, 16), text + std::string(16 - text.size(), '\0')) << "the rest filled with NUL";
  }
}

TEST_F(ServerValuesTest, IsEmptyWhenNoUserIsCached) {
  // IsEmpty looks only at cached users, and the held server row plays no part in it.
  EXPECT_TRUE(db_->IsEmpty());
  UserAccess::AddUser(UserStoreOf(*db_), 9);
  EXPECT_FALSE(db_->IsEmpty());
  // A user forgotten by id is no longer cached, though its record stays
  // with its device object.
  EXPECT_TRUE(UserStoreOf(*db_).RemoveCachedPager(9));
  EXPECT_TRUE(db_->IsEmpty());
}

TEST_F(ServerValuesTest, ByteGettersCopyOnlyIntoABufferLargeEnough) {
  ServerConfigValues& s = ServerAccess::MutableServer(ServerStoreOf(*db_));
  // SRPKey backs the authentication key getters and GlobalFilterBin backs the filter blob getters.
  Fill(s.SRPKey, {1, 2, 3, 4});
  Fill(s.GlobalFilterBin, {5});
  std::uint32_t size = 0;
  ASSERT_TRUE(db_->GetAuthenticationKeySize(&size));
  EXPECT_EQ(size, 4u);
  std::uint8_t buffer[4] = {};
  // The length is in and out: it holds the capacity on entry.
  std::uint32_t length = 3;
  // A capacity of 3 for 4 held bytes fails before copying, so buffer[0] keeps its 0.
  EXPECT_FALSE(db_->GetAuthenticationKey(buffer, &length));
  EXPECT_EQ(buffer[0], 0) << "nothing copied";
  length = 4;
  ASSERT_TRUE(db_->GetAuthenticationKey(buffer, &length));
  EXPECT_EQ(buffer[3], 4);
  // A buffer larger than the bytes: the length comes back as the count
  // copied.
  std::uint8_t roomy[8] = {};
  length = sizeof roomy;
  ASSERT_TRUE(db_->GetFilterBlob(roomy, &length));
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(roomy[0], 5);
  ASSERT_TRUE(db_->GetFilterBlobSize(&size));
  EXPECT_EQ(size, 1u);
  // Nothing is held for ServerLTKeyPair, and the size read still succeeds with 0.
  ASSERT_TRUE(db_->GetServerLTKeyPairSize(&size));
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(db_->GetFilterBlob(nullptr, &length));
  EXPECT_FALSE(db_->GetFilterBlobSize(nullptr));
}

TEST_F(ServerValuesTest, TypedBlobsOfTheServerAreItsPeerToPeerKeyOnly) {
  OTACRRequest key;
  key.SetKind(9);
  key.SetValue1(77);
  std::uint32_t size = 0;
  // Serialize hands back the block and its size, and the bytes are copied into the held
  // PeerToPeerKeyData.
  const std::uint8_t* block = key.Serialize(&size);
  Fill(ServerAccess::MutableServer(ServerStoreOf(*db_)).PeerToPeerKeyData, std::vector<std::uint8_t>(block, block + size));
  OTACRRequest read;
  // The request names its kind before the read. A kind 9 request is filled from PeerToPeerKeyData,
  // so Value1 comes back as the 77 serialized above.
  read.SetKind(9);
  ASSERT_TRUE(db_->GetServerTypedBlob(&read));
  EXPECT_EQ(read.GetValue1(), 77);
  OTACRRequest policy;
  policy.SetKind(3);
  // Any kind other than the one checked here is refused by both the server getter and the server
  // setter.
  EXPECT_FALSE(db_->GetServerTypedBlob(&policy));
  EXPECT_FALSE(db_->SetServerTypedBlob(&policy));
  OTACRRequest other;
  other.SetKind(5);
  FakePager pager;
  // The per-pager typed blob calls refuse here, including a null request.
  EXPECT_FALSE(db_->GetTypedBlob(&pager, &other));
  EXPECT_FALSE(db_->SetTypedBlob(&pager, &other));
  EXPECT_FALSE(db_->GetTypedBlob(&pager, nullptr));
}

// The site's key replaced by a shorter one between the read of its size and
// the read of its bytes: only the bytes read are parsed, so a key cut short
// is refused instead of being made whole with zeros.
TEST(ServerTypedBlobTest, OnlyTheBytesReadAreParsed) {
  OTACRRequest key;
  key.SetKind(9);
  // With an 8-byte body, dropping the last 4 bytes keeps the header whole and leaves the body
  // short.
  key.GetBody1().Write("12345678", 8);
  std::uint32_t size = 0;
  const std::uint8_t* block = key.Serialize(&size);
  ASSERT_NE(block, nullptr);
  const std::vector<std::uint8_t> whole(block, block + size);
  // The same header, its last 4 body bytes gone.
  const std::vector<std::uint8_t> cut(whole.begin(), whole.end() - 4);

  // Replaces the held key once its size was read.
  class Replacing : public PMDatabaseSQLImp {
   public:
    explicit Replacing(std::vector<std::uint8_t> replacement) : replacement_(std::move(replacement)) {}
    // Runs the real size read first and only then swaps the held bytes. The size reported is the
    // whole key's, and the byte read that follows sees the shorter one.
    bool GetServerPeerToPeerKeyBlobSize(std::uint32_t* size) override {
      const bool read = PMDatabaseSQLImp::GetServerPeerToPeerKeyBlobSize(size);
      Fill(ServerAccess::MutableServer(ServerStoreOf(*this)).PeerToPeerKeyData, replacement_);
      return read;
    }

   private:
    std::vector<std::uint8_t> replacement_;
  };
  DatabasePtr db(new Replacing(cut));
  // The whole key is held at the start, so the first size read reports its full length.
  Fill(ServerAccess::MutableServer(ServerStoreOf(*db)).PeerToPeerKeyData, whole);
  OTACRRequest read;
  read.SetKind(9);
  EXPECT_FALSE(db->GetServerTypedBlob(&read));
}

TEST_F(ServerValuesTest, ServerChangesAreToldInOrder) {
  ServerConfigValues& s = ServerAccess::MutableServer(ServerStoreOf(*db_));
  s.SRPID = "S1";
  s.OTAFMEnable = 1;
  s.ExternalServices = 0;
  s.EnableSMIME = 2;
  s.AutoBCCAddr = "";
  const bool yes = true;
  const bool no = false;
  const int smime = 3;
  db_->NotifyServerConfigChanges(&yes, &no, &smime, "S2", "bcc@example.com");  // no listener: nothing
  RecordingListener listener;
  // The listener is set through the user store, and server events reach the same listener.
  UserAccess::SetListener(UserStoreOf(*db_), &listener);
  db_->NotifyServerConfigChanges(&yes, &no, &smime, "S2", "bcc@example.com");
  // One call that differs from the held values in all five places tells exactly these five codes,
  // in this order.
  EXPECT_EQ(listener.serverEvents, (std::vector<int>{18, 19, 16, 66, 65}));
  listener.serverEvents.clear();
  const bool on = true;
  const int same = 2;
  // Every value passed here matches the held row, so no event is told.
  db_->NotifyServerConfigChanges(&no, &on, &same, "S1", "");
  EXPECT_TRUE(listener.serverEvents.empty());
  s.SRPID.clear();
  db_->NotifyServerConfigChanges(nullptr, nullptr, nullptr, "S9", nullptr);
  EXPECT_TRUE(listener.serverEvents.empty()) << "no SRPID held: nothing to compare";
  // The listener is a local of this test and db_ outlives the test body. Clearing it keeps db_
  // from holding a pointer to a destroyed object.
  UserAccess::SetListener(UserStoreOf(*db_), nullptr);
}

TEST_F(ServerValuesTest, SmallOperations) {
  const struct {
    std::uint8_t mask;
    bool sane;
  } masks[] = {{0x00, true}, {0x15, false}, {0x1F, false}, {0x11, true}, {0x05, true}, {0x14, true}};
  // Each pair of the bits 0x01, 0x04 and 0x10 passes, as in 0x05, 0x11 and 0x14. All three
  // together fail, as in 0x15, and also with more bits set, as in 0x1F.
  for (const auto& m : masks) EXPECT_EQ(db_->SanityCheckDNChanges(m.mask), m.sane) << static_cast<int>(m.mask);
  EXPECT_TRUE(db_->Reserved13(1));
  EXPECT_TRUE(db_->Reserved59(1));
  EXPECT_TRUE(db_->Reserved303(1));
  EXPECT_TRUE(db_->Reserved41(nullptr, nullptr));
  // Reserved301 and Reserved302 refuse, where the other reserved calls above succeed.
  EXPECT_FALSE(db_->Reserved301(1));
  EXPECT_FALSE(db_->Reserved302(1, 2));
  EXPECT_TRUE(db_->FlushServerStats(0));
  EXPECT_TRUE(db_->UpdateCertificateRequest(0, 5, 1, 1)) << "no server: nothing to do";
  EXPECT_FALSE(db_->UpdateCertificateRequest(1, 5, 1, 1)) << "user not cached";
}

TEST_F(ServerValuesTest, CertificateOperationsWorkOnTheCachedUsersRequests) {
  auto* pager = new FakePager;
  // AddUser hands back the cached record so that its certificate info can be filled and inspected
  // directly.
  PagerRecord* record = UserAccess::AddUser(UserStoreOf(*db_), pager, 9);
  auto entry = std::make_unique<CertInfo>();
  entry->SetNumber(1);
  entry->GetProfileName() = ByteBuffer("P", 1);
  // The entry numbered 1 gets a profile name, the test public key and the attachment name
  // "request-1". CheckCACertificate below finds that name from "REQUEST-1", so the name match
  // ignores case.
  const std::vector<BYTE> key = HexBytes(kTestDevicePublicKeyHex);
  entry->GetPublicKey() = ByteBuffer(key.data(), static_cast<unsigned>(key.size()));
  entry->SetAttachmentName("request-1");
  record->GetCertificateInfo()->AddEntry(std::move(entry));
  const std::unique_ptr<CertificateInfo> copy = db_->GetCertificateInfo(pager);
  ASSERT_TRUE(copy != nullptr);
  EXPECT_EQ(copy->GetEntries().size(), 1u) << "a copy of the cached requests";
  FakePager stranger;
  // A pager that is not cached gets null, not an empty copy.
  EXPECT_TRUE(db_->GetCertificateInfo(&stranger) == nullptr);

  OTACRRequest attachment;
  attachment.SetName("device.cer");
  EXPECT_TRUE(db_->MatchCertificateAttachment(pager, &attachment, 300, nullptr));
  // StoreCertificateAttachment refuses right after the match with "p7b" and succeeds after the
  // match with "der cer". The store goes by the extensions given in the latest match.
  EXPECT_FALSE(db_->MatchCertificateAttachment(pager, &attachment, 300, "p7b"));
  EXPECT_FALSE(db_->MatchCertificateAttachment(&stranger, &attachment, 300, nullptr));
  EXPECT_FALSE(db_->StoreCertificateAttachment(pager, &attachment, ByteBuffer("x", 1))) << "\".cer\" not allowed now";
  EXPECT_TRUE(db_->MatchCertificateAttachment(pager, &attachment, 300, "der cer"));

  const std::vector<BYTE> der = HexBytes(kTestDeviceCertificateHex);
  ASSERT_TRUE(
      db_->StoreCertificateAttachment(pager, &attachment, ByteBuffer(der.data(), static_cast<unsigned>(der.size()))));
  // at(1) finds the entry by the number 1 set above. With a single entry held, that number is not
  // an index.
  EXPECT_TRUE(record->GetCertificateInfo()->GetEntries().at(1)->HasPart(3));
  // An empty certificate is refused.
  EXPECT_FALSE(db_->StoreCertificateAttachment(pager, &attachment, ByteBuffer()));

  OTACRRequest answer;
  answer.SetName("REQUEST-1");
  const std::wstring body = L"x md5=id42";
  // Each character becomes its low byte followed by a zero byte. This gives UTF-16LE only because
  // every character here is ASCII.
  std::vector<std::uint8_t> utf16;
  for (wchar_t c : body) {
    utf16.push_back(static_cast<std::uint8_t>(c));
    utf16.push_back(0);
  }
  ASSERT_TRUE(db_->CheckCACertificate(pager, &answer, ByteBuffer(utf16.data(), static_cast<unsigned>(utf16.size()))));
  const ByteBuffer& issueId = record->GetCertificateInfo()->GetEntries().at(1)->GetIssueId();
  // "x md5=id42" yields the issue id "id42": the text after "md5=".
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(issueId.GetData()), issueId.GetSize()), "id42");

  // Nothing delivered yet on this platform: the stored requests stay as
  // they are and nothing is written.
  EXPECT_FALSE(db_->UpdateCertificateRequest(3, 9, 1, 1));
  EXPECT_FALSE(db_->UpdateCertificateRequestRecord(record, 3, 9, 1, 1));
  // A null record succeeds, whereas the cached record above is refused.
  EXPECT_TRUE(db_->UpdateCertificateRequestRecord(nullptr, 3, 9, 1, 1));
  EXPECT_FALSE(db_->SaveClientCertificateInfo(ByteBuffer(), 9));
}

}  // namespace
