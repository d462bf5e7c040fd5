/*
 * Checks the encoder against the standard's test vectors and round-trips suffixes of all 256 byte
 * values at growing lengths. It also checks which texts the decoder takes and which it refuses.
 */
#include "device/channel/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Bytes(const ByteBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

TEST(Base64Test, EncodesThePaddedAlphabetOfTheStandard) {
  const struct {
    std::string bytes;
    const wchar_t* text;
  } cases[] = {
      {"", L""},           {"f", L"Zg=="},          {"fo", L"Zm8="},           {"foo", L"Zm9v"},
      {"foob", L"Zm9vYg=="}, {"fooba", L"Zm9vYmE="}, {"foobar", L"Zm9vYmFy"}, {"\x0A\xFF", L"Cv8="},
      {std::string("\0\0\0", 3), L"AAAA"},           {"\xFB\xFF\xBF", L"+/+/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(EncodeBase64(ByteBuffer(c.bytes.data(), static_cast<unsigned>(c.bytes.size()))), c.text);
    ByteBuffer decoded;
    ASSERT_TRUE(DecodeBase64(c.text, decoded));
    EXPECT_EQ(Bytes(decoded), c.bytes);
  }
}

TEST(Base64Test, EveryByteOfEveryLengthSurvivesARoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // The step grows by one for every eight bytes of length, trying every length up to 8 and ever
  // sparser ones after. Taking suffixes keeps the high byte values in every input.
  for (std::size_t length = 0; length <= all.size(); length += 1 + length / 8) {
    const std::string bytes = all.substr(all.size() - length);
    ByteBuffer decoded;
    ASSERT_TRUE(DecodeBase64(EncodeBase64(ByteBuffer(bytes.data(), static_cast<unsigned>(length))), decoded));
    EXPECT_EQ(Bytes(decoded), bytes) << length;
  }
}

TEST(Base64Test, DecodingSkipsWhiteSpaceAndRefusesAnythingElse) {
  const struct {
    const wchar_t* text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {L" Zm9v\r\n Ym Fy\t", true, "foobar"},
      {L"Zm8", true, "fo"},
      {L"Zg", true, "f"},
      {L"Zg=", true, "f"},
      {L"Zg = = ", true, "f"},
      {L"Zm9v!", false, ""},
      {L"Zm9v-_", false, ""},
      {L"Z", false, ""},
      {L"Zm9vY", false, ""},
      {L"Zg===", false, ""},
      {L"Zm8==", false, ""},
      {L"Zm9v=", false, ""},
      {L"=Zg", false, ""},
      {L"Zg==Zg==", false, ""},
      {L"Zm\u00e99v", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.text).size());
    // The buffer starts with "old". An expected empty result therefore shows that a refusal
    // empties it, and a success shows the decoded bytes replace its contents rather than being
    // appended.
    ByteBuffer decoded(reinterpret_cast<const std::uint8_t*>("old"), 3);
    EXPECT_EQ(DecodeBase64(c.text, decoded), c.ok);
    EXPECT_EQ(Bytes(decoded), c.bytes);
  }
}

}  // namespace
