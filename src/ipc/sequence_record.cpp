#include "ipc/sequence_record.h"

#include <algorithm>

#include "ipc/byte_order.h"
#include "platform/text/fnv1a.h"

namespace ipc {

std::uint64_t InputSequenceRecordBlock::checkValue(std::span<const std::byte> block) {
  return platform::fnv1a64(block.first(std::min(kCheckOffset, block.size())));
}

bool InputSequenceRecordBlock::encode(std::span<std::byte> block,
                                      const InputSequenceRecord& record) {
  if (block.size() < kSize) return false;
  storeLe<std::uint32_t>(block, kMagicOffset, kMagic);
  storeLe<std::uint32_t>(block, kProcessIdOffset, record.processId);
  storeLe<std::uint64_t>(block, kLaunchTokenOffset, record.launchToken);
  storeLe<std::uint64_t>(block, kStartStampOffset, record.startStamp);
  storeLe<std::uint64_t>(block, kLatestOffset, record.latest);
  for (std::size_t i = 0; i < record.slots.size(); ++i) {
    const std::size_t offset = kSlotsOffset + kSlotEntrySize * i;
    storeLe<std::uint64_t>(block, offset, record.slots[i].number);
    storeLe<std::uint64_t>(block, offset + 8, record.slots[i].contextNumber);
  }
  storeLe<std::uint64_t>(block, kCheckOffset, checkValue(block));
  return true;
}

std::optional<InputSequenceRecord> InputSequenceRecordBlock::decode(
    std::span<const std::byte> block) {
  if (block.size() < kSize || loadLe<std::uint32_t>(block, kMagicOffset) != kMagic ||
      loadLe<std::uint64_t>(block, kCheckOffset) != checkValue(block)) {
    return std::nullopt;
  }
  InputSequenceRecord record;
  record.processId = loadLe<std::uint32_t>(block, kProcessIdOffset);
  record.launchToken = loadLe<std::uint64_t>(block, kLaunchTokenOffset);
  record.startStamp = loadLe<std::uint64_t>(block, kStartStampOffset);
  record.latest = loadLe<std::uint64_t>(block, kLatestOffset);
  for (std::size_t i = 0; i < record.slots.size(); ++i) {
    const std::size_t offset = kSlotsOffset + kSlotEntrySize * i;
    SequenceSlot& slot = record.slots[i];
    slot.number = loadLe<std::uint64_t>(block, offset);
    slot.contextNumber = loadLe<std::uint64_t>(block, offset + 8);
    if (slot.number > record.latest) return std::nullopt;
    for (std::size_t j = 0; j < i && slot.number != 0; ++j) {
      if (record.slots[j].number == slot.number) return std::nullopt;
    }
  }
  return record;
}

}  // namespace ipc
