/*
 * Drives CertificateInfo::UpdateCertInfo against MemoryChannel, an in-memory channel whose reads,
 * sets and deletes can be made to fail. Most cases use a request built from the test device's key
 * and certificate, with the test authority's certificate as its chain. The cases check the item
 * names and encoded values that are written, and that pruning covers stale items of the delivered
 * kinds only. They also check that any failed channel call leaves both statuses pending so that a
 * later call on a working channel delivers. Further cases check that an error is delivered in
 * place of a certificate and that a chain certificate that cannot be read stops everything after
 * it.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/crypt/test_certificates_for_tests.h"
#include "records/certificate_info.h"

namespace {

// A channel in memory: items by name; names in failSet are refused by
// SetItem, and every delete fails while failDelete is set.
class MemoryChannel : public ConfigChannel {
 public:
  bool GetItems(int, int, std::list<ConfigChanItem>& items, int* result) override {
    *result = failRead ? 4 : 0;
    if (!failRead) {
      for (const auto& [name, item] : stored) items.push_back(item);
    }
    return *result == 0;
  }
  bool SetItem(int, int, const ConfigChanItem& item, int* result) override {
    *result = failAllSets || failSet.count(item.semanticId) != 0 ? 4 : 0;
    if (*result == 0) stored[item.semanticId] = item;
    return *result == 0;
  }
  bool DeleteItem(int, int, const ConfigChanItem& item, int* result, bool* notFound) override {
    // Every attempted delete is recorded, failed ones included, so tests can check which deletes
    // came first.
    deleted.push_back(item.semanticId);
    *notFound = !failDelete && stored.erase(item.semanticId) == 0;
    *result = failDelete || *notFound ? 3 : 0;
    return *result == 0;
  }
  // Stores an existing bytes item directly, as if an earlier delivery had written it.
  void Put(const std::wstring& name) {
    ConfigChanItem item;
    item.semanticId = name;
    item.tableId = ConfigChanItem::kBytes;
    stored[name] = item;
  }
  std::set<std::wstring> Names() const {
    std::set<std::wstring> names;
    for (const auto& [name, item] : stored) names.insert(name);
    return names;
  }

  std::map<std::wstring, ConfigChanItem> stored;
  std::set<std::wstring> failSet;
  std::vector<std::wstring> deleted;
  bool failRead = false;
  bool failAllSets = false;
  bool failDelete = false;
};

// Item names as Deliver builds them: a kind prefix followed by a 40-digit thumbprint, and a fixed
// error name with no thumbprint.
const std::wstring kChain = L"net.morvale.security.qoru.ccc.";
const std::wstring kDevice = L"net.morvale.security.qoru.eec.";
const std::wstring kError = L"net.morvale.security.qoru.eec.error";

std::vector<std::uint8_t> Contents(const ByteBuffer& buffer) {
  return {buffer.GetData(), buffer.GetData() + buffer.GetSize()};
}

// A request for the test device's key holding its certificate and the
// authority's certificate as its chain, both to be delivered.
std::unique_ptr<CertInfo> IssuedRequest(std::int32_t number) {
  auto entry = std::make_unique<CertInfo>();
  entry->SetNumber(number);
  entry->GetProfileName() = ByteBuffer("P", 1);
  const std::vector<BYTE> key = HexBytes(kTestDevicePublicKeyHex);
  entry->GetPublicKey() = ByteBuffer(key.data(), static_cast<unsigned>(key.size()));
  const std::vector<BYTE> device = HexBytes(kTestDeviceCertificateHex);
  entry->SetCertificate(device.data(), static_cast<unsigned>(device.size()));
  const std::vector<BYTE> ca = HexBytes(kTestCaCertificateHex);
  entry->GetCACertificates().emplace_back(ca.data(), static_cast<unsigned>(ca.size()));
  // Marks the chain pending (status 1), which Deliver requires before it writes chain items.
  entry->SetStatus(4, 1);
  return entry;
}

TEST(CertificateDeliveryTest, WritesTheCertificateAndChainAndPrunesStaleItems) {
  MemoryChannel channel;
  // Stale items of both kinds, which the delivery should prune, and one item of neither kind,
  // which it must leave alone.
  channel.Put(kChain + L"0000000000000000000000000000000000000000");
  channel.Put(kDevice + L"1111111111111111111111111111111111111111");
  channel.Put(L"other.item");
  CertificateInfo info;
  info.AddEntry(IssuedRequest(1));
  info.SetChannel(&channel);
  ASSERT_TRUE(info.UpdateCertInfo(3, 9, true, true));

  // Only the fresh chain and certificate items and the unrelated item remain.
  EXPECT_EQ(channel.Names(), (std::set<std::wstring>{kChain + kTestCaThumbprint, kDevice + kTestDeviceThumbprint,
                                                     L"other.item"}));
  const ConfigChanItem& device = channel.stored.at(kDevice + kTestDeviceThumbprint);
  // Expected value: the profile as tag 1, length 1 and 'P', then the certificate as tag 2 with its
  // length and DER bytes.
  std::vector<std::uint8_t> value = {1, 1, 'P', 2};
  const std::vector<BYTE> der = HexBytes(kTestDeviceCertificateHex);
  ASSERT_LT(der.size(), 0x4000u);
  // The length takes two bytes: the high seven bits with 0x80 set, then the low seven bits. For
  // example, 419 bytes gives 0x83, 0x23.
  value.push_back(static_cast<std::uint8_t>(0x80 | der.size() >> 7));
  value.push_back(static_cast<std::uint8_t>(der.size() & 0x7F));
  value.insert(value.end(), der.begin(), der.end());
  EXPECT_EQ(Contents(device.clientBytes), value);
  EXPECT_EQ(Contents(device.serverBytes), value);
  EXPECT_EQ(device.tableId, ConfigChanItem::kBytes);
  // Statuses 3 and 4 reach 2 only because every channel call succeeded.
  const CertInfo& entry = *info.GetEntries().at(1);
  EXPECT_TRUE(entry.IsDelivered(3));
  EXPECT_TRUE(entry.IsDelivered(4));
}

TEST(CertificateDeliveryTest, AFailedChannelCallLeavesTheRequestToBeRetried) {
  struct Case {
    const char* what;
    void (*breakChannel)(MemoryChannel&);
  };
  const Case cases[] = {
      {"a chain set fails", [](MemoryChannel& c) { c.failSet.insert(kChain + kTestCaThumbprint); }},
      {"the certificate set fails", [](MemoryChannel& c) { c.failSet.insert(kDevice + kTestDeviceThumbprint); }},
      {"the read fails", [](MemoryChannel& c) { c.failRead = true; }},
      {"a prune fails",
       [](MemoryChannel& c) {
         // A stale chain item gives the prune something to delete, and that delete fails.
         c.Put(kChain + L"0000000000000000000000000000000000000000");
         c.failDelete = true;
       }},
  };
  for (const Case& test : cases) {
    MemoryChannel channel;
    test.breakChannel(channel);
    CertificateInfo info;
    info.AddEntry(IssuedRequest(1));
    info.SetChannel(&channel);
    // Deliver returns false, so UpdateCertInfo skips the only request and both statuses stay at 1.
    EXPECT_FALSE(info.UpdateCertInfo(3, 9, true, true)) << test.what;
    const CertInfo& entry = *info.GetEntries().at(1);
    EXPECT_EQ(entry.GetStatus(3), 1) << test.what;
    EXPECT_EQ(entry.GetStatus(4), 1) << test.what;

    // The same request, retried on a channel that works, is delivered in full.
    MemoryChannel working;
    info.SetChannel(&working);
    EXPECT_TRUE(info.UpdateCertInfo(3, 9, true, true)) << test.what;
    EXPECT_TRUE(entry.IsDelivered(3)) << test.what;
    EXPECT_TRUE(entry.IsDelivered(4)) << test.what;
  }
}

TEST(CertificateDeliveryTest, AnErrorIsDeliveredInPlaceOfTheCertificate) {
  MemoryChannel channel;
  channel.Put(kError);
  auto request = IssuedRequest(1);
  // With an error recorded, Deliver writes the error item instead of the certificate and makes no
  // key check.
  request->SetError(CertInfo::kErrorNoMatch);
  CertificateInfo info;
  info.AddEntry(std::move(request));
  info.SetChannel(&channel);
  // The chain is not asked for, so no chain item is written or pruned.
  ASSERT_TRUE(info.UpdateCertInfo(3, 9, true, false));
  // The existing error item is deleted before the new one is set.
  ASSERT_FALSE(channel.deleted.empty());
  EXPECT_EQ(channel.deleted.front(), kError);
  // The profile as tag 1, length 1 and 'P', then the error code as tag 3 with a one-byte length.
  EXPECT_EQ(Contents(channel.stored.at(kError).clientBytes), (std::vector<std::uint8_t>{1, 1, 'P', 3, 1, 24}));
  EXPECT_EQ(channel.Names(), std::set<std::wstring>{kError}) << "chain neither written nor pruned";

  // The first error item: its delete finds nothing, which is no failure.
  MemoryChannel fresh;
  auto again = IssuedRequest(1);
  again->SetError(CertInfo::kErrorNoMatch);
  CertificateInfo second;
  second.AddEntry(std::move(again));
  second.SetChannel(&fresh);
  EXPECT_TRUE(second.UpdateCertInfo(3, 9, true, false));
  EXPECT_TRUE(second.GetEntries().at(1)->IsDelivered(3));
}

TEST(CertificateDeliveryTest, OnlyWhatIsAskedForIsWrittenAndMarked) {
  MemoryChannel channel;
  const std::wstring stale = kChain + L"0000000000000000000000000000000000000000";
  channel.Put(stale);
  CertificateInfo info;
  info.AddEntry(IssuedRequest(1));
  info.SetChannel(&channel);
  ASSERT_TRUE(info.UpdateCertInfo(3, 9, true, false));
  // With the chain not asked for, the stale chain item survives and no chain item is written.
  EXPECT_EQ(channel.Names(), (std::set<std::wstring>{stale, kDevice + kTestDeviceThumbprint}));
  EXPECT_TRUE(info.GetEntries().at(1)->IsDelivered(3));
  EXPECT_EQ(info.GetEntries().at(1)->GetStatus(4), 1);

  // A request with neither certificate nor error clears deliverCertificate.
  auto bare = std::make_unique<CertInfo>();
  bare->SetNumber(1);
  bare->GetProfileName() = ByteBuffer("P", 1);
  CertificateInfo waiting;
  waiting.AddEntry(std::move(bare));
  MemoryChannel empty;
  // An existing certificate item, which the cleared choice leaves unpruned.
  empty.Put(kDevice + kTestDeviceThumbprint);
  waiting.SetChannel(&empty);
  // Deliver succeeds with nothing to write, so UpdateCertInfo returns true while status 3 stays
  // pending.
  EXPECT_TRUE(waiting.UpdateCertInfo(3, 9, true, false));
  EXPECT_EQ(empty.Names(), std::set<std::wstring>{kDevice + kTestDeviceThumbprint}) << "nothing pruned";
  EXPECT_EQ(waiting.GetEntries().at(1)->GetStatus(3), 1);

  CertificateInfo unconnected;
  unconnected.AddEntry(IssuedRequest(1));
  // With no channel set, UpdateCertInfo fails before it touches any request.
  EXPECT_FALSE(unconnected.UpdateCertInfo(3, 9, true, true));
}

TEST(CertificateDeliveryTest, ARequestThatFailsLeavesTheNextOneTheCallersChoice) {
  // Request 1 waits for its certificate, which clears deliverCertificate
  // for it, and fails on its chain; request 2 is then delivered with the
  // caller's choice, not with what request 1 made of it.
  MemoryChannel channel;
  auto waiting = std::make_unique<CertInfo>();
  waiting->SetNumber(1);
  waiting->GetProfileName() = ByteBuffer("P", 1);
  const std::vector<BYTE> other = HexBytes(kTestDeviceCertificateHex);
  // Request 1's chain is the device certificate, so its chain item is named by the device
  // thumbprint, which failSet refuses.
  waiting->GetCACertificates().emplace_back(other.data(), static_cast<unsigned>(other.size()));
  channel.failSet.insert(kChain + kTestDeviceThumbprint);
  CertificateInfo info;
  info.AddEntry(std::move(waiting));
  info.AddEntry(IssuedRequest(2));
  info.SetChannel(&channel);
  // Request 1's Deliver fails and is skipped; request 2, next in number order, succeeds and ends
  // the call.
  ASSERT_TRUE(info.UpdateCertInfo(3, 9, true, true));

  // Request 1's refused chain item never reached the store.
  EXPECT_EQ(channel.Names(), (std::set<std::wstring>{kChain + kTestCaThumbprint, kDevice + kTestDeviceThumbprint}));
  EXPECT_TRUE(info.GetEntries().at(2)->IsDelivered(3));
  EXPECT_TRUE(info.GetEntries().at(2)->IsDelivered(4));
  EXPECT_EQ(info.GetEntries().at(1)->GetStatus(4), 1);
}

TEST(CertificateDeliveryTest, AnUnreadableChainCertificateStopsTheRest) {
  MemoryChannel channel;
  auto request = IssuedRequest(1);
  // Two bytes that cannot be turned into a certificate go first. Their thumbprint fails, so the
  // loop stops before the authority's certificate, and the device certificate is skipped as well.
  request->GetCACertificates().insert(request->GetCACertificates().begin(), ByteBuffer("\x30\x00", 2));
  CertificateInfo info;
  info.AddEntry(std::move(request));
  info.SetChannel(&channel);
  info.UpdateCertInfo(3, 9, true, true);
  EXPECT_TRUE(channel.Names().empty());
  EXPECT_FALSE(info.GetEntries().at(1)->IsDelivered(3));
  EXPECT_FALSE(info.GetEntries().at(1)->IsDelivered(4));
}

}  // namespace
