// The input sequence record's layout and what makes a record unbelievable.
#include "ipc/sequence_record.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using ipc::InputSequenceRecord;
using ipc::InputSequenceRecordBlock;

// Numbers twenty blocks, more than the sixteen slots hold. Block n goes to slot (n - 1) % 16, so
// blocks 17 to 20 replace 1 to 4 and slot 4 still holds block 5. The ids have a different value in
// each byte, which makes a wrong byte order visible.
InputSequenceRecord sampleRecord() {
  InputSequenceRecord record;
  record.processId = 0x01020304;
  record.launchToken = 0x1122334455667788u;
  record.startStamp = 99;
  for (std::size_t i = 0; i < 20; ++i) record.numberBlock(i, i + 1);
  return record;
}

TEST(SequenceRecord, FieldsSitLittleEndianAtTheirOffsetsAndRoundTrip) {
  std::vector<std::byte> bytes(InputSequenceRecordBlock::kSize);
  const InputSequenceRecord record = sampleRecord();
  ASSERT_TRUE(InputSequenceRecordBlock::encode(bytes, record));
  EXPECT_EQ(bytes[0], std::byte{'A'});
  EXPECT_EQ(bytes[3], std::byte{'Q'});
  EXPECT_EQ(bytes[4], std::byte{0x04});
  EXPECT_EQ(bytes[8], std::byte{0x88});
  EXPECT_EQ(bytes[24], std::byte{20});          // latest
  EXPECT_EQ(bytes[32], std::byte{17});          // slot 0 holds block 17
  EXPECT_EQ(bytes[40], std::byte{17});          // its context number
  EXPECT_EQ(bytes[32 + 16 * 4], std::byte{5});  // slot 4: block 5
  EXPECT_EQ(InputSequenceRecordBlock::decode(bytes), record);
  EXPECT_FALSE(InputSequenceRecordBlock::encode(std::span(bytes).first(295), record));
}

TEST(SequenceRecord, ARecordThatDoesNotHoldIsRefused) {
  std::vector<std::byte> good(InputSequenceRecordBlock::kSize);
  ASSERT_TRUE(InputSequenceRecordBlock::encode(good, sampleRecord()));
  // Stores a fresh check value, low byte first, after a change. Without it the check alone would
  // refuse the record and the rule under test would not be reached.
  const auto recheck = [](std::vector<std::byte>& bytes) {
    const std::uint64_t check = InputSequenceRecordBlock::checkValue(bytes);
    for (std::size_t i = 0; i < 8; ++i) {
      bytes[InputSequenceRecordBlock::kCheckOffset + i] =
          static_cast<std::byte>((check >> (8 * i)) & 0xFF);
    }
  };
  std::vector<std::vector<std::byte>> bad;
  bad.push_back(std::vector<std::byte>(InputSequenceRecordBlock::kSize));  // zeroed: never written
  bad.push_back(good);
  bad.back()[40] ^= std::byte{1};  // a byte changed, check not
  bad.push_back(good);
  bad.back()[0] = std::byte{'B'};  // another magic, check redone
  recheck(bad.back());
  bad.push_back(good);
  // The latest block is 20, so no slot can hold 21.
  bad.back()[32] = std::byte{21};  // a slot numbered above latest
  recheck(bad.back());
  bad.push_back(good);
  // Slot 1 starts at byte 48 and held block 18. It now claims 17, the number already in slot 0.
  bad.back()[32 + 16] = std::byte{17};  // two slots with one number
  bad.back()[33 + 16] = std::byte{0};
  recheck(bad.back());
  for (std::size_t i = 0; i < bad.size(); ++i) {
    EXPECT_FALSE(InputSequenceRecordBlock::decode(bad[i])) << i;
  }
  EXPECT_FALSE(InputSequenceRecordBlock::decode(std::span(good).first(295)));
  // The unchanged record still decodes, so the refusals above come from the changes made to its
  // copies.
  EXPECT_TRUE(InputSequenceRecordBlock::decode(good));
}

}  // namespace
