// The fixed blocks of the channels as either side reads them from shared
// memory: the action request (the sampler reads it), the action and buffer
// responses and the input data block (the service reads them) and the
// output transfer block (the sampler reads it), and the input sequence
// record (the service reads it). Any bytes, any length: a decode either refuses or
// yields fields that encode back to the same bytes, and reads nothing
// outside the block it was given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "ipc/blocks.h"
#include "ipc/sequence_record.h"

namespace {

// The bytes in memory of their own, exactly as long as given, so that a
// read past them is caught.
std::vector<std::byte> asBlock(std::span<const std::uint8_t> bytes) {
  std::vector<std::byte> block(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) block[i] = std::byte{bytes[i]};
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t which = input.take<std::uint8_t>();
  const std::vector<std::byte> block = asBlock(input.rest());
  if (which >= 0xF0) {
    // The input sequence record (the service reads it).
    if (const auto record = ipc::InputSequenceRecordBlock::decode(block)) {
      FUZZ_CHECK(block.size() >= ipc::InputSequenceRecordBlock::kSize);
      for (const ipc::SequenceSlot& slot : record->slots) FUZZ_CHECK(slot.number <= record->latest);
      std::vector<std::byte> again(ipc::InputSequenceRecordBlock::kSize);
      FUZZ_CHECK(ipc::InputSequenceRecordBlock::encode(again, *record));
      FUZZ_CHECK(std::equal(again.begin(), again.end(), block.begin()));
    }
    return 0;
  }
  switch (which % 4) {
    case 0:
      if (const auto request = ipc::ActionRequestBlock::decode(block)) {
        FUZZ_CHECK(block.size() >= ipc::ActionRequestBlock::kSize);
        std::vector<std::byte> again(ipc::ActionRequestBlock::kSize);
        FUZZ_CHECK(ipc::ActionRequestBlock::encode(again, *request));
        FUZZ_CHECK(std::equal(again.begin(), again.end(), block.begin()));
      }
      break;
    case 1:
      if (const auto response = ipc::ActionResponseBlock::decode(block)) {
        FUZZ_CHECK(block.size() >= ipc::ActionResponseBlock::kSize);
        std::vector<std::byte> again(ipc::ActionResponseBlock::kSize);
        FUZZ_CHECK(ipc::ActionResponseBlock::encode(again, *response));
        // The reserved bytes are never read, so only the read fields return.
        FUZZ_CHECK(std::equal(again.begin(),
                              again.begin() + ipc::ActionResponseBlock::kReservedOffset,
                              block.begin()));
      }
      break;
    case 2: {
      // The input data block at its full size: the input's bytes, repeated.
      static std::vector<std::byte> full(ipc::InputDataBlock::kSize);
      std::fill(full.begin(), full.end(), std::byte{0});
      for (std::size_t at = 0; !block.empty() && at < full.size(); at += block.size()) {
        std::copy_n(block.begin(), std::min(block.size(), full.size() - at),
                    full.begin() + static_cast<std::ptrdiff_t>(at));
      }
      const auto header = ipc::InputDataBlock::decodeHeader(full);
      FUZZ_CHECK(header.has_value());
      for (std::int32_t index : {header->slotIndex, 0, 15, -1, 16}) {
        if (const auto slot = ipc::InputDataBlock::decodeSlot(full, index)) {
          FUZZ_CHECK(index >= 0 && index < 16);
          FUZZ_CHECK(slot->first.size() <= ipc::InputDataBlock::kAreaCapacity);
          FUZZ_CHECK(slot->second.size() <= ipc::InputDataBlock::kAreaCapacity);
          FUZZ_CHECK(slot->second.data() + slot->second.size() <= full.data() + full.size());
        }
      }
      break;
    }
    default:
      if (const auto transfer = ipc::OutputTransferBlock::decode(block)) {
        FUZZ_CHECK(transfer->data.size() <= ipc::OutputTransferBlock::kDataCapacity);
        FUZZ_CHECK(transfer->data.data() >= block.data() &&
                   transfer->data.data() + transfer->data.size() <= block.data() + block.size());
        std::vector<std::byte> again(ipc::OutputTransferBlock::kSize);
        FUZZ_CHECK(ipc::OutputTransferBlock::encode(again, transfer->context, transfer->data));
        FUZZ_CHECK(std::equal(
            again.begin(),
            again.begin() + static_cast<std::ptrdiff_t>(ipc::OutputTransferBlock::kDataOffset +
                                                        transfer->data.size()),
            block.begin()));
      }
      break;
  }
  return 0;
}
