/*
 * Tests OTACRRequest against blocks written out by hand in hex. Records filled with telling values
 * must serialise to exactly those bytes, and must parse back to the same members and bytes. A
 * record must also be able to parse the block of its own last Serialize. Every shortened or
 * patched block must be refused. A refused block must leave the record's members and its next
 * block as they were. Network type codes map to names, with codes outside 1 to 7 giving "Unknown".
 */
#include "records/otacr_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads hex digit pairs and skips spaces. On a space, --i followed by the loop's i += 2 moves on
// by exactly one character, so "81 00" gives {0x81, 0x00}.
std::vector<std::uint8_t> Bytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// `hex` with the 32-bit value at byte `at` replaced.
std::vector<std::uint8_t> Patched(const char* hex, std::size_t at, std::uint32_t value) {
  std::vector<std::uint8_t> block = Bytes(hex);
  // The four bytes of `value` are copied as the host stores them.
  std::memcpy(block.data() + at, &value, 4);
  return block;
}

// A copy is taken because the pointer belongs to the record and is released by its next Serialize
// or Parse.
std::vector<std::uint8_t> Serialized(OTACRRequest& request) {
  std::uint32_t size = 0;
  const std::uint8_t* block = request.Serialize(&size);
  return std::vector<std::uint8_t>(block, block + size);
}

// The old contents are dropped first, so the body holds exactly `bytes`.
void SetBody(ByteBuffer& body, const std::vector<std::uint8_t>& bytes) {
  body.SetSize(0);
  body.Write(bytes.data(), static_cast<int>(bytes.size()));
}

std::vector<std::uint8_t> Contents(ByteBuffer& body) {
  return std::vector<std::uint8_t>(body.GetData(), body.GetData() + body.GetSize());
}

// A record of each layout with every carried member set to a value that
// shows byte order and sign: the blocks below were written out by hand.
void Fill(OTACRRequest& request, std::uint8_t kind) {
  // Each value shows something in the block. 0x01020304 appears as 04030201 and shows the byte
  // order. -1 appears as ffffffff, 0x7FFFFFFF as ffffff7f and 0x80000000 as 00000080, which show
  // the sign bit in the top byte.
  request.SetKind(kind);
  request.SetFlags(0x81);
  request.SetValue1(0x01020304);
  request.SetSmall(7);
  request.SetValue4(-1);
  request.SetValue2(0x7FFFFFFF);
  request.SetValue3(static_cast<std::int32_t>(0x80000000u));
  SetBody(request.GetBody1(), {1, 2, 3});
  if (kind == 3) {
    request.SetName("ab");
    SetBody(request.GetBody2(), {9});
  }
}

// The 44-byte header gives the name offset 0x2c = 44, where "ab" and its zero byte sit. Body1 is
// at 0x2f = 47 with length 3, and Body2 is at 0x32 = 50 with length 1, for 51 bytes in all.
const char kPolicyBlock[] =
    "81000000 2c000000 04030201 07000000 ffffffff ffffff7f 00000080 2f000000 03000000 32000000 01000000"
    "616200 010203 09";
// The 32-byte header puts the body at 0x20 = 32 with length 3, for 35 bytes in all.
const char kKeyBlock[] = "81000000 04030201 07000000 ffffffff ffffff7f 00000080 20000000 03000000 010203";

TEST(OTACRRequestTest, SerializesEachLayoutByteForByte) {
  const struct {
    std::uint8_t kind;
    const char* block;
  } cases[] = {{3, kPolicyBlock}, {9, kKeyBlock}, {0, kKeyBlock}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    OTACRRequest request;
    Fill(request, c.kind);
    EXPECT_EQ(Serialized(request), Bytes(c.block));

    OTACRRequest back;
    const std::vector<std::uint8_t> block = Bytes(c.block);
    ASSERT_TRUE(back.Parse(c.kind, block.data(), static_cast<std::uint32_t>(block.size())));
    EXPECT_TRUE(back.IsValid());
    EXPECT_EQ(back.GetKind(), c.kind);
    EXPECT_EQ(back.GetFlags(), 0x81);
    EXPECT_EQ(back.GetValue1(), 0x01020304);
    EXPECT_EQ(back.GetSmall(), 7);
    EXPECT_EQ(back.GetValue4(), -1);
    EXPECT_EQ(back.GetValue2(), 0x7FFFFFFF);
    EXPECT_EQ(back.GetValue3(), static_cast<std::int32_t>(0x80000000u));
    EXPECT_EQ(Contents(back.GetBody1()), (std::vector<std::uint8_t>{1, 2, 3}));
    if (c.kind == 3) {
      EXPECT_EQ(back.GetName(), "ab");
      EXPECT_EQ(Contents(back.GetBody2()), std::vector<std::uint8_t>{9});
    }
    EXPECT_EQ(Serialized(back), block) << "parse then serialise gives the block back";
  }
}

// This passes because Parse reads into a scratch record and releases block_ only after the read is
// done.
TEST(OTACRRequestTest, ReadsTheBlockOfItsOwnLastSerialize) {
  // The block a record hands out stays its own until the next Parse: that
  // Parse may be given the block itself.
  for (const std::uint8_t kind : {std::uint8_t{3}, std::uint8_t{9}}) {
    SCOPED_TRACE(static_cast<int>(kind));
    OTACRRequest request;
    Fill(request, kind);
    std::uint32_t size = 0;
    const std::uint8_t* block = request.Serialize(&size);
    const std::vector<std::uint8_t> expected(block, block + size);
    ASSERT_TRUE(request.Parse(kind, block, size));
    EXPECT_EQ(Contents(request.GetBody1()), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(request.GetValue3(), static_cast<std::int32_t>(0x80000000u));
    EXPECT_EQ(Serialized(request), expected);
  }
}

// An empty kind 3 record still takes 45 bytes: the header plus the name's zero byte, with both
// body offsets at 0x2d = 45 and both lengths 0. An empty record of another kind is just its
// 32-byte header, with the body offset 0x20.
TEST(OTACRRequestTest, EmptyRecordsAreJustTheirHeaders) {
  OTACRRequest policy;
  policy.SetKind(3);
  EXPECT_EQ(Serialized(policy), Bytes("00000000 2c000000 00000000 00000000 00000000 00000000 00000000 2d000000 "
                                      "00000000 2d000000 00000000 00"));
  OTACRRequest key;
  key.SetKind(9);
  EXPECT_EQ(Serialized(key), Bytes("00000000 00000000 00000000 00000000 00000000 00000000 20000000 00000000"));
  std::uint32_t size = 0;
  // A null size pointer is allowed, and the block is still built.
  EXPECT_NE(key.Serialize(nullptr), nullptr);
  key.Serialize(&size);
  EXPECT_EQ(size, 32u);
}

TEST(OTACRRequestTest, RefusesBlocksThatDoNotHoldWhatTheirHeaderSays) {
  for (const auto& [kind, hex] : {std::pair<std::uint8_t, const char*>{3, kPolicyBlock}, {9, kKeyBlock}}) {
    const std::vector<std::uint8_t> block = Bytes(hex);
    // Every proper prefix must be refused. For kind 3, cuts below 44 are shorter than the header,
    // cut 44 puts the name offset at the end, and cuts 45 to 50 cut off a body. For kind 9, cuts
    // below 32 fail on the header and cuts 32 to 34 fail on the body.
    for (std::uint32_t cut = 0; cut < block.size(); ++cut) {
      SCOPED_TRACE(std::to_string(kind) + " cut at " + std::to_string(cut));
      // A copy of exactly `cut` bytes, so a read past it is caught.
      std::vector<std::uint8_t> prefix(block.begin(), block.begin() + cut);
      OTACRRequest request;
      // The empty prefix is passed as a null pointer, which Read refuses.
      EXPECT_FALSE(request.Parse(kind, prefix.empty() ? nullptr : prefix.data(), cut));
      EXPECT_FALSE(request.IsValid());
    }
  }

  const struct {
    const char* name;
    std::uint8_t kind;
    std::vector<std::uint8_t> block;
  } cases[] = {
      {"name offset at the end", 3, Patched(kPolicyBlock, 4, 51)},
      {"name without its zero byte", 3,
       [] {
         std::vector<std::uint8_t> block = Bytes(kPolicyBlock);
         std::fill(block.begin() + 44, block.end(), 'x');
         return block;
       }()},
      {"body 1 past the end", 3, Patched(kPolicyBlock, 32, 5)},
      {"body 2 length wrapping round", 3, Patched(kPolicyBlock, 40, 0xFFFFFFFFu)},
      {"body 2 offset wrapping round", 3, Patched(kPolicyBlock, 36, 0xFFFFFFF0u)},
      {"body past the end", 9, Patched(kKeyBlock, 28, 4)},
      {"body offset past the end", 9, Patched(kKeyBlock, 24, 36)},
      {"body length wrapping round", 9, Patched(kKeyBlock, 28, 0xFFFFFFFEu)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OTACRRequest request;
    EXPECT_FALSE(request.Parse(c.kind, c.block.data(), static_cast<std::uint32_t>(c.block.size())));
    EXPECT_FALSE(request.IsValid());
  }
}

TEST(OTACRRequestTest, ARefusedBlockLeavesTheRecordAsItWas) {
  // A record read from a malformed block keeps its own members whole, so a
  // later Serialize writes them back rather than a mix of the two.
  const auto patched = [](const char* hex, std::size_t at, std::uint32_t value) {
    std::vector<std::uint8_t> block = Patched(hex, at, value);
    // Other header values too, so a partial read shows.
    block[0] = 0x11;
    block[8] = block[8] + 1;
    return block;
  };
  const struct {
    const char* name;
    std::uint8_t kind;
    std::vector<std::uint8_t> block;
  } cases[] = {
      {"body 1 past the end", 3, patched(kPolicyBlock, 32, 5)},
      {"body 2 past the end", 3, patched(kPolicyBlock, 40, 2)},
      {"name offset past the end", 3, patched(kPolicyBlock, 4, 200)},
      {"body past the end", 9, patched(kKeyBlock, 28, 4)},
      {"body offset past the end", 9, patched(kKeyBlock, 24, 36)},
      {"shorter than its header", 3, std::vector<std::uint8_t>(40, 0x11)},
      {"shorter than its header", 9, std::vector<std::uint8_t>(30, 0x11)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " of kind " + std::to_string(c.kind));
    OTACRRequest request;
    // The record is built with a name and both bodies and then given the case's kind, so each kind
    // has members that a partial read would change.
    Fill(request, 3);
    SetBody(request.GetBody2(), {9});
    request.SetKind(c.kind);
    const std::vector<std::uint8_t> before = Serialized(request);
    ASSERT_FALSE(request.Parse(c.kind, c.block.data(), static_cast<std::uint32_t>(c.block.size())));
    EXPECT_FALSE(request.IsValid());
    EXPECT_EQ(request.GetKind(), c.kind);
    EXPECT_EQ(request.GetFlags(), 0x81);
    EXPECT_EQ(request.GetValue1(), 0x01020304);
    EXPECT_EQ(request.GetName(), "ab");
    EXPECT_EQ(Contents(request.GetBody1()), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(Contents(request.GetBody2()), std::vector<std::uint8_t>{9});
    // The record's block from before was released by Parse, but it is rebuilt from the unchanged
    // members to the same bytes.
    EXPECT_EQ(Serialized(request), before);
  }
}

TEST(OTACRRequestTest, NamesNetworkTypes) {
  const struct {
    int code;
    const char* name;
  } cases[] = {{0, "Unknown"}, {1, "Mobitex"}, {2, "DataTAC"}, {3, "GPRS"},    {4, "CDMA"},
               {5, "iDEN"},    {6, "WiFi"},    {7, "3G"},      {8, "Unknown"}, {-1, "Unknown"}};
  for (const auto& c : cases) EXPECT_EQ(GetNetworkTypeName(c.code), c.name) << c.code;
}

}  // namespace
