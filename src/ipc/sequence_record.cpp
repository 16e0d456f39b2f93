#include "ipc/sequence_record.h"

namespace ipc {
namespace {

using Block = InputSequenceRecordBlock;

template <class Unsigned>
Unsigned load(std::span<const std::byte> block, std::size_t offset) {
  Unsigned value = 0;
  for (std::size_t i = sizeof(Unsigned); i-- > 0;) {
    value = static_cast<Unsigned>(value << 8 | static_cast<Unsigned>(block[offset + i]));
  }
  return value;
}

template <class Unsigned>
void store(std::span<std::byte> block, std::size_t offset, Unsigned value) {
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    block[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFu);
  }
}

}  // namespace

std::uint64_t InputSequenceRecordBlock::checkValue(std::span<const std::byte> block) {
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (std::size_t i = 0; i < kCheckOffset && i < block.size(); ++i) {
    hash = (hash ^ static_cast<std::uint8_t>(block[i])) * 0x100000001B3u;
  }
  return hash;
}

bool InputSequenceRecordBlock::encode(std::span<std::byte> block,
                                      const InputSequenceRecord& record) {
  if (block.size() < kSize) return false;
  store<std::uint32_t>(block, kMagicOffset, kMagic);
  store<std::uint32_t>(block, kProcessIdOffset, record.processId);
  store<std::uint64_t>(block, kLaunchTokenOffset, record.launchToken);
  store<std::uint64_t>(block, kStartStampOffset, record.startStamp);
  store<std::uint64_t>(block, kLatestOffset, record.latest);
  for (std::size_t i = 0; i < record.slots.size(); ++i) {
    const std::size_t offset = kSlotsOffset + kSlotEntrySize * i;
    store<std::uint64_t>(block, offset, record.slots[i].number);
    store<std::uint64_t>(block, offset + 8, record.slots[i].contextNumber);
  }
  store<std::uint64_t>(block, kCheckOffset, checkValue(block));
  return true;
}

std::optional<InputSequenceRecord> InputSequenceRecordBlock::decode(
    std::span<const std::byte> block) {
  if (block.size() < kSize || load<std::uint32_t>(block, kMagicOffset) != kMagic ||
      load<std::uint64_t>(block, kCheckOffset) != checkValue(block)) {
    return std::nullopt;
  }
  InputSequenceRecord record;
  record.processId = load<std::uint32_t>(block, kProcessIdOffset);
  record.launchToken = load<std::uint64_t>(block, kLaunchTokenOffset);
  record.startStamp = load<std::uint64_t>(block, kStartStampOffset);
  record.latest = load<std::uint64_t>(block, kLatestOffset);
  for (std::size_t i = 0; i < record.slots.size(); ++i) {
    const std::size_t offset = kSlotsOffset + kSlotEntrySize * i;
    SequenceSlot& slot = record.slots[i];
    slot.number = load<std::uint64_t>(block, offset);
    slot.contextNumber = load<std::uint64_t>(block, offset + 8);
    if (slot.number > record.latest) return std::nullopt;
    for (std::size_t j = 0; j < i && slot.number != 0; ++j) {
      if (record.slots[j].number == slot.number) return std::nullopt;
    }
  }
  return record;
}

}  // namespace ipc
