#include "acquisition/capture_reader.h"

#include <algorithm>

namespace acquisition {

void CaptureReader::addLoss(Taken& taken, std::int64_t context, std::uint64_t known,
                            std::uint64_t possible) {
  for (std::size_t i = 0; i < taken.lossCount; ++i) {
    if (taken.losses[i].context == context) {
      taken.losses[i].known += known;
      taken.losses[i].possible += possible;
      return;
    }
  }
  if (taken.lossCount < taken.losses.size()) {
    taken.losses[taken.lossCount++] = {context, known, possible};
  }
}

std::optional<ipc::InputSequenceRecord> CaptureReader::believed(
    std::span<const std::byte> record) const {
  auto numbers = ipc::InputSequenceRecordBlock::decode(record);
  if (!numbers || launchToken_ == 0 || numbers->launchToken != launchToken_ ||
      numbers->processId != processId_ || numbers->latest < lastNumber_) {
    return std::nullopt;
  }
  return numbers;
}

void CaptureReader::prime(std::span<const std::byte> block, std::span<const std::byte> record) {
  contents_.prime(block);
  if (const auto numbers = believed(record)) {
    followsRecord_ = true;
    lastNumber_ = numbers->latest;
  }
}

CaptureReader::Taken CaptureReader::read(std::span<const std::byte> block,
                                         std::span<const std::byte> record) {
  const auto numbers = believed(record);
  if (!numbers) {
    if (followsRecord_) {
      // The record went wrong under us: the contents decide from here, and
      // what the ring holds now may all have been handed on already.
      followsRecord_ = false;
      contents_.prime(block);
    }
    return readByContents(block);
  }
  if (!followsRecord_ && takenByContents_) {
    // Blocks were handed on by contents, and which of those numbered is
    // unknown: the numbers take over from the latest, and this look hands
    // nothing on (the contents could not be trusted with it either: the
    // sampler may have written in any order).
    followsRecord_ = true;
    lastNumber_ = numbers->latest;
    Taken taken;
    taken.byRecord = true;
    return taken;
  }
  followsRecord_ = true;
  return readByRecord(block, *numbers);
}

void CaptureReader::readFailed() {
  if (!followsRecord_) contents_.forgetOrder();
}

CaptureReader::Taken CaptureReader::readByContents(std::span<const std::byte> block) {
  const CatchUpReader::Taken found = contents_.read(block);
  Taken taken;
  taken.heartbeat = found.heartbeat;
  taken.heartbeatContext = found.heartbeatContext;
  taken.blocks = found.blocks;
  taken.count = found.count;
  for (std::size_t i = 0; i < found.passedOverCount; ++i) {
    addLoss(taken, found.passedOver[i], 0, 1);
  }
  if (taken.count != 0) takenByContents_ = true;
  return taken;
}

CaptureReader::Taken CaptureReader::readByRecord(std::span<const std::byte> block,
                                                 const ipc::InputSequenceRecord& record) {
  Taken taken;
  taken.byRecord = true;
  const auto header = ipc::InputDataBlock::decodeHeader(block);
  if (!header || header->kind != ipc::InputDataBlock::kKindAudio) {
    taken.heartbeat = true;
    if (header) {
      if (const auto slot = ipc::InputDataBlock::decodeSlot(block, header->slotIndex)) {
        taken.heartbeatContext = slot->context;
      }
    }
  }
  // The slots numbered above the last block handed on, in number order.
  std::array<std::size_t, kSlotCount> order{};
  std::size_t fresh = 0;
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    if (record.slots[i].number > lastNumber_) order[fresh++] = i;
  }
  std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(fresh),
            [&](std::size_t a, std::size_t b) {
              return record.slots[a].number < record.slots[b].number;
            });
  for (std::size_t n = 0; n < fresh; ++n) {
    const std::size_t index = order[n];
    const ipc::SequenceSlot& numbered = record.slots[index];
    taken.knownLost += numbered.number - lastNumber_ - 1;  // overwritten before this look
    lastNumber_ = numbered.number;
    const auto found = ipc::InputDataBlock::decodeSlot(block, static_cast<std::int32_t>(index));
    if (!found) {
      ++taken.knownLost;  // numbered, but out of limits
      continue;
    }
    SlotContents& copy = slots_[index];
    copy.context = found->context;
    copy.first.assign(reinterpret_cast<const char*>(found->first.data()), found->first.size());
    copy.second.assign(reinterpret_cast<const char*>(found->second.data()), found->second.size());
    taken.blocks[taken.count++] = &copy;
    if (!copy.isAudio()) continue;
    // A context's first block seen says nothing of its own (its losses
    // before it are in knownLost); a number at or below the last one is a
    // new start of that context: nothing lost.
    const auto [last, first] = lastContextNumber_.try_emplace(copy.context, 0);
    if (!first && numbered.contextNumber > last->second + 1) {
      addLoss(taken, copy.context, numbered.contextNumber - last->second - 1, 0);
    }
    last->second = numbered.contextNumber;
  }
  // Numbers beyond every slot: written, then gone before this look.
  if (record.latest > lastNumber_) {
    taken.knownLost += record.latest - lastNumber_;
    lastNumber_ = record.latest;
  }
  return taken;
}

}  // namespace acquisition
