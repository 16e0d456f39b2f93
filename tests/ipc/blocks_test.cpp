// Block layouts: byte positions, little-endian order, and refusal of
// anything that would read or write outside a block.
#include "ipc/blocks.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using ipc::ActionRequest;
using ipc::ActionRequestBlock;
using ipc::ActionResponse;
using ipc::ActionResponseBlock;
using ipc::InputDataBlock;
using ipc::OutputTransferBlock;

// Takes plain ints so that expected layouts can be written as bare numbers; the cast keeps the low
// eight bits, so values are meant to stay within 0 to 255.
std::vector<std::byte> bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// Copies the half-open range from offset to offset + length. Nothing checks the range, so the
// caller must keep its end within the block; the casts are there because iterator arithmetic is
// signed.
std::vector<std::byte> slice(const std::vector<std::byte>& block, std::size_t offset,
                             std::size_t length) {
  return {block.begin() + static_cast<std::ptrdiff_t>(offset),
          block.begin() + static_cast<std::ptrdiff_t>(offset + length)};
}

// Stores the low byte first whatever the host's byte order: 10,241 (0x2801) becomes 01 28 00 00.
// It goes round the encoders, which is how the tests below plant lengths that encode refuses.
void putU32(std::vector<std::byte>& block, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) block[offset + i] = static_cast<std::byte>(value >> (8 * i));
}

// The totals follow from packed fields. A slot is 8 (context) + 4 + 10,240 + 4 + 10,240 = 20,496
// bytes, and sixteen of them behind an 8-byte header give 327,944. An output block is 8 + 4 +
// 20,480 = 20,492.
TEST(Blocks, SizesAreThoseOfTheWire) {
  EXPECT_EQ(ActionRequestBlock::kSize, 32u);
  EXPECT_EQ(ActionResponseBlock::kSize, 13u);
  EXPECT_EQ(InputDataBlock::kSize, 327'944u);
  EXPECT_EQ(InputDataBlock::slotOffset(15), 8u + 20'496u * 15);
  EXPECT_EQ(OutputTransferBlock::kSize, 20'492u);
}

TEST(Blocks, RequestFieldsSitLittleEndianAtTheirOffsets) {
  // The filler is not zero, so a byte that encode leaves unwritten shows up in the slices below,
  // which together cover the 32 bytes without a gap.
  std::vector<std::byte> block(32, std::byte{0xEE});
  const ActionRequest request{-2, 0x11223344u, 0xA1B2C3D4u, -3, 0x01020304, -1, 1};
  ASSERT_TRUE(ActionRequestBlock::encode(block, request));
  EXPECT_EQ(slice(block, 0, 4), bytes({0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(slice(block, 4, 4), bytes({0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(slice(block, 8, 4), bytes({0xD4, 0xC3, 0xB2, 0xA1}));
  // An eight-byte field at offset 12, which is no multiple of eight: the layout is packed, and
  // padding before this field would move it and what follows. The value -3 also checks that the
  // sign fills the upper four bytes.
  EXPECT_EQ(slice(block, 12, 8), bytes({0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(slice(block, 20, 4), bytes({0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(slice(block, 24, 4), bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(slice(block, 28, 4), bytes({0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(ActionRequestBlock::decode(block), request);
}

TEST(Blocks, ResponseValueIsReadUnalignedAtOffsetOne) {
  // A 13-byte buffer at an odd address: the value field is unaligned twice over.
  std::array<std::byte, 14> storage{};
  const std::span<std::byte> block(storage.data() + 1, 13);
  block[0] = std::byte{7};
  block[1] = std::byte{0x78};
  block[2] = std::byte{0x56};
  block[3] = std::byte{0x34};
  // The top byte has its high bit set, so 78 56 34 92 must come back as the negative number with
  // the bit pattern 0x92345678.
  block[4] = std::byte{0x92};
  const auto decoded = ActionResponseBlock::decode(block);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->result, 7);
  EXPECT_EQ(decoded->value, static_cast<std::int32_t>(0x92345678u));

  std::vector<std::byte> written(13, std::byte{0xEE});
  ASSERT_TRUE(ActionResponseBlock::encode(written, ActionResponse{1, -2}));
  // Result and value take five bytes; encode must also clear the eight after them, or the 0xEE
  // filler would still be there.
  EXPECT_EQ(written, bytes({1, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The echoed request number sits in the response's reserved bytes; the
// record's number is believed only for its launch and for the request it
// was written with.
TEST(Blocks, RequestNumbersAreEchoedAndBelievedOnlyForTheirRequest) {
  std::array<std::byte, ActionResponseBlock::kSize> response{};
  ASSERT_TRUE(ActionResponseBlock::encode(response, ActionResponse{1, 7, 0x0102030405060708ULL}));
  EXPECT_EQ(response[5], std::byte{0x08});
  EXPECT_EQ(response[12], std::byte{0x01});
  EXPECT_EQ(ActionResponseBlock::decode(response)->echo, 0x0102030405060708ULL);

  std::array<std::byte, ipc::ActionRequestBlock::kSize> request{};
  std::array<std::byte, ipc::ActionRequestBlock::kSize> other{};
  ASSERT_TRUE(ipc::ActionRequestBlock::encode(request, ipc::ActionRequest{6, 1, 2, 5, 0, 0, 1}));
  ASSERT_TRUE(ipc::ActionRequestBlock::encode(other, ipc::ActionRequest{6, 1, 2, 9, 0, 0, 1}));
  std::array<std::byte, ipc::RequestNumberRecord::kSize> record{};
  constexpr std::uint64_t kToken = 0xfeedULL;
  ASSERT_TRUE(ipc::RequestNumberRecord::encode(record, kToken, 42, request));
  const struct {
    std::uint64_t token;
    const std::array<std::byte, ipc::ActionRequestBlock::kSize>* block;
    std::uint64_t expected;
  } cases[] = {
      {kToken, &request, 42}, {kToken + 1, &request, 0}, {kToken, &other, 0}, {0, &request, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ipc::RequestNumberRecord::numberFor(record, c.token, *c.block), c.expected);
  }
  record[9] ^= std::byte{1};  // a number not written with this check
  EXPECT_EQ(ipc::RequestNumberRecord::numberFor(record, kToken, request), 0u);
}

// Buffers here are one byte under the full size. The whole block is required even where the part
// asked for would fit: the input header needs only 8 bytes and slot 0 ends far before the missing
// byte, yet both are refused.
TEST(Blocks, SpansShorterThanTheLayoutAreRefused) {
  std::vector<std::byte> shortBlock(12);
  EXPECT_FALSE(ActionResponseBlock::decode(shortBlock));
  EXPECT_FALSE(ActionResponseBlock::encode(shortBlock, {}));
  std::vector<std::byte> request(31);
  EXPECT_FALSE(ActionRequestBlock::decode(request));
  EXPECT_FALSE(ActionRequestBlock::encode(request, {}));
  std::vector<std::byte> input(InputDataBlock::kSize - 1);
  EXPECT_FALSE(InputDataBlock::decodeHeader(input));
  EXPECT_FALSE(InputDataBlock::decodeSlot(input, 0));
  std::vector<std::byte> output(OutputTransferBlock::kSize - 1);
  EXPECT_FALSE(OutputTransferBlock::decode(output));
  EXPECT_FALSE(OutputTransferBlock::encode(output, 1, {}));
}

TEST(Blocks, InputSlotRoundTripsAtItsOffsets) {
  std::vector<std::byte> block(InputDataBlock::kSize);
  const std::vector<std::byte> first(10'240, std::byte{0x5A});
  const auto second = bytes({1, 2, 3});
  ASSERT_TRUE(InputDataBlock::encodeHeader(block, {1, 15}));
  ASSERT_TRUE(InputDataBlock::encodeSlot(block, 15, -7, first, second));
  // Slot 15 starts at 307,448 and ends exactly at the block's end, 327,944, so an error in the
  // slot arithmetic would show here first.
  const std::size_t slot = 8 + 20'496 * 15;
  EXPECT_EQ(slice(block, 0, 8), bytes({1, 0, 0, 0, 15, 0, 0, 0}));
  EXPECT_EQ(slice(block, slot, 8), bytes({0xF9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(slice(block, slot + 8, 4), bytes({0x00, 0x28, 0, 0}));  // 10,240
  EXPECT_EQ(slice(block, slot + 10'252, 4), bytes({3, 0, 0, 0}));   // at 10,260 + 20,496 i
  EXPECT_EQ(slice(block, slot + 10'256, 3), second);                // at 10,264 + 20,496 i
  // The second area holds three bytes of its 10,240, so the block's last byte keeps the zero it
  // was created with.
  EXPECT_EQ(block.back(), std::byte{0});

  const auto header = InputDataBlock::decodeHeader(block);
  ASSERT_TRUE(header);
  EXPECT_EQ(*header, (ipc::InputDataHeader{1, 15}));
  const auto decoded = InputDataBlock::decodeSlot(block, header->slotIndex);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->context, -7);
  EXPECT_TRUE(std::ranges::equal(decoded->first, first));
  EXPECT_TRUE(std::ranges::equal(decoded->second, second));
}

TEST(Blocks, InputLimitsAreEnforcedBothWays) {
  std::vector<std::byte> block(InputDataBlock::kSize);
  const std::vector<std::byte> tooLong(10'241);
  EXPECT_FALSE(InputDataBlock::encodeSlot(block, 0, 1, tooLong, {}));
  EXPECT_FALSE(InputDataBlock::encodeSlot(block, 0, 1, {}, tooLong));
  // -1 and 16 lie just outside the valid 0 to 15. The two extremes catch a check made only after
  // the index was multiplied by the slot size, which would overflow 32 bits.
  for (const std::int32_t index : {-1, 16, INT32_MIN, INT32_MAX}) {
    EXPECT_FALSE(InputDataBlock::encodeSlot(block, index, 1, {}, {})) << index;
    EXPECT_FALSE(InputDataBlock::encodeHeader(block, {1, index})) << index;
    EXPECT_FALSE(InputDataBlock::decodeSlot(block, index)) << index;
  }
  // A sampler that writes lengths past an area's end is not believed.
  struct Case {
    // Counted from the start of the slot: 8 is the length of the first area, 10,252 that of the
    // second.
    std::size_t lengthOffset;
    std::uint32_t length;
    bool accepted;
  };
  // 10,240 fills an area exactly and passes. One more byte would run from the first area into the
  // second's length field, or from the second area past the end of the block, as slot 15 is the
  // last. 0xFFFFFFFF would pass a check that took it for a signed -1.
  for (const Case c : {Case{8, 10'240, true}, Case{8, 10'241, false}, Case{8, 0xFFFFFFFFu, false},
                       Case{10'252, 10'240, true}, Case{10'252, 10'241, false}}) {
    // Zeroed afresh for each case, so the other length is 0 and only the planted one can cause a
    // refusal.
    std::vector<std::byte> raw(InputDataBlock::kSize);
    putU32(raw, InputDataBlock::slotOffset(15) + c.lengthOffset, c.length);
    EXPECT_EQ(InputDataBlock::decodeSlot(raw, 15).has_value(), c.accepted)
        << c.lengthOffset << " " << c.length;
  }
}

TEST(Blocks, OutputTransferTakesUpTo20480Bytes) {
  std::vector<std::byte> block(OutputTransferBlock::kSize, std::byte{0xEE});
  const std::vector<std::byte> full(20'480, std::byte{0x11});
  ASSERT_TRUE(OutputTransferBlock::encode(block, 0x0102030405060708, full));
  // The context comes first, low byte first, then the length: 20,480 is 0x5000, stored as 00 50 00
  // 00. Data therefore starts at byte 12.
  EXPECT_EQ(slice(block, 0, 12), bytes({8, 7, 6, 5, 4, 3, 2, 1, 0x00, 0x50, 0, 0}));
  EXPECT_EQ(block.back(), std::byte{0x11});
  EXPECT_FALSE(OutputTransferBlock::encode(block, 1, std::vector<std::byte>(20'481)));

  // Only the data bytes are written: what lies beyond the length stays.
  ASSERT_TRUE(OutputTransferBlock::encode(block, -1, bytes({9})));
  EXPECT_EQ(block[12], std::byte{9});
  // Left over from the full-length encode. The refused 20,481 bytes were zeros, so this also shows
  // that they were not copied in before the refusal.
  EXPECT_EQ(block[13], std::byte{0x11});
  const auto decoded = OutputTransferBlock::decode(block);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->context, -1);
  EXPECT_EQ(decoded->data.size(), 1u);

  // Overwrites only the length of a block that has just decoded well, so the length alone must
  // cause the refusal.
  putU32(block, 8, 20'481);
  EXPECT_FALSE(OutputTransferBlock::decode(block));
}

}  // namespace
