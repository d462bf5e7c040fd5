/*
 * Generates a CA key and a device key, issues a self-signed CA certificate and a device
 * certificate signed by the CA, and passes both through a CertInfo entry and CertificateInfo into
 * the test database over RecordLayerConfigChannel. An earlier chain item is stored first under the
 * same owner (101, 7). Afterwards the owner must hold exactly one item per certificate, each named
 * by the certificate's thumbprint. Each item's value must end with that certificate's DER bytes,
 * and its server and client bytes must be equal.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "db/test_support_vexdb_for_tests.h"
#include "device/channel/config_channel_adapter.h"
#include "device/channel/config_channel_api.h"
#include "records/certificate_info.h"

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// A new P-256 elliptic-curve key on each call, so the CA and device keys differ; EVP_PKEY_free
// releases it when the Key goes out of scope.
Key NewKey() { return Key(EVP_EC_gen("P-256"), EVP_PKEY_free); }

// A certificate for `subject`'s key named `name`, signed with `issuerKey`
// under `issuerName` (the subject's own for a self-signed one).
std::vector<std::uint8_t> Issue(EVP_PKEY* subject, const char* name, EVP_PKEY* issuerKey, const char* issuerName,
                                long serial) {
  Certificate cert(X509_new(), X509_free);
  // The version field counts from zero, so the value 2 marks an X.509 v3 certificate.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from now until 3600 seconds later, which covers the test's run.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  X509_NAME_add_entry_by_txt(X509_get_issuer_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(issuerName), -1, -1, 0);
  X509_set_pubkey(cert.get(), subject);
  // The issuer's key does the signing, so passing the subject's own key and name gives a
  // self-signed certificate, as the CA's is below.
  EXPECT_GT(X509_sign(cert.get(), issuerKey, EVP_sha256()), 0);
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the DER buffer itself, so the bytes are copied into
  // the vector and the buffer is released with OPENSSL_free.
  const int size = i2d_X509(cert.get(), &der);
  EXPECT_GT(size, 0);
  std::vector<std::uint8_t> bytes(der, der + size);
  OPENSSL_free(der);
  return bytes;
}

ByteBuffer Buffer(const std::vector<std::uint8_t>& bytes) {
  return ByteBuffer(bytes.data(), static_cast<unsigned>(bytes.size()));
}

// The device's certificates reach the channel tables of the test database.
class CertificateDeliveryTest : public VexdbDatabaseTest {
 protected:
  // Reads through the entry point directly rather than through the adapter under test. The result
  // code is dropped and only the success flag is checked.
  static std::list<ConfigChanItem> Items(int server, int user) {
    std::list<ConfigChanItem> items;
    int result = -1;
    EXPECT_TRUE(ConfigChannelApi::getConfigChanItems(server, user, items, &result));
    return items;
  }
};

TEST_F(CertificateDeliveryTest, IssuedCertificatesAreStoredAsTheDevicesItems) {
  const Key caKey = NewKey();
  const Key deviceKey = NewKey();
  // Serials 1 and 2 keep the two certificates apart under the one issuer name.
  const std::vector<std::uint8_t> ca = Issue(caKey.get(), "Test CA", caKey.get(), "Test CA", 1);
  const std::vector<std::uint8_t> device = Issue(deviceKey.get(), "Device", caKey.get(), "Test CA", 2);
  unsigned char* point = nullptr;
  // OpenSSL allocates the buffer holding the device key's encoded public key; it is copied and
  // freed just below.
  const std::size_t pointSize = EVP_PKEY_get1_encoded_public_key(deviceKey.get(), &point);
  ASSERT_GT(pointSize, 0u);
  const std::vector<std::uint8_t> publicKey(point, point + pointSize);
  OPENSSL_free(point);

  auto request = std::make_unique<CertInfo>();
  request->SetNumber(1);
  request->GetProfileName() = ByteBuffer("P", 1);
  request->GetPublicKey() = Buffer(publicKey);
  ASSERT_TRUE(request->SetCertificate(device.data(), static_cast<unsigned>(device.size())));
  request->GetCACertificates().push_back(Buffer(ca));
  std::wstring caThumbprint;
  std::wstring deviceThumbprint;
  // The entry computes the thumbprints itself, so the expected names at the end match however the
  // entry derives them.
  ASSERT_TRUE(request->GetThumbprint(ca.data(), static_cast<unsigned>(ca.size()), caThumbprint));
  ASSERT_TRUE(request->GetThumbprint(device.data(), static_cast<unsigned>(device.size()), deviceThumbprint));

  // A chain item the device holds from an earlier authority.
  ConfigChanItem stale;
  // The final name check expects only the two delivered names, so the update has to remove this
  // item.
  stale.semanticId = L"net.morvale.security.qoru.ccc.0000000000000000000000000000000000000000";
  stale.tableId = ConfigChanItem::kBytes;
  stale.clientBytes = ByteBuffer("x", 1);
  int result = -1;
  ASSERT_TRUE(ConfigChannelApi::setConfigChanItem(101, 7, stale, &result));

  CertificateInfo info;
  info.AddEntry(std::move(request));
  RecordLayerConfigChannel channel;
  info.SetChannel(&channel);
  // Same owner as the earlier item, so the update works on the set that already holds it.
  ASSERT_TRUE(info.UpdateCertInfo(101, 7, true, true));
  EXPECT_TRUE(info.GetEntries().at(1)->IsDelivered(3));
  EXPECT_TRUE(info.GetEntries().at(1)->IsDelivered(4));

  std::list<std::wstring> names;
  for (const ConfigChanItem& item : Items(101, 7)) {
    names.push_back(item.semanticId);
    const std::vector<std::uint8_t>& der =
        item.semanticId.find(L".eec.") != std::wstring::npos ? device : ca;
    const std::string value(reinterpret_cast<const char*>(item.clientBytes.GetData()), item.clientBytes.GetSize());
    // Only the tail is compared: the stored value must end with the DER bytes, and any bytes
    // before them are allowed.
    EXPECT_EQ(value.substr(value.size() - der.size()), std::string(der.begin(), der.end()));
    EXPECT_TRUE(item.serverBytes.IsEqual(item.clientBytes.GetData(), item.clientBytes.GetSize()));
  }
  // Sorted because the test does not rely on the order in which items come back; the expected list
  // is already sorted, with ccc before eec.
  names.sort();
  EXPECT_EQ(names, (std::list<std::wstring>{L"net.morvale.security.qoru.ccc." + caThumbprint,
                                            L"net.morvale.security.qoru.eec." + deviceThumbprint}));
}

}  // namespace
