#include "acquisition/catch_up_reader.h"

#include <algorithm>
#include <utility>

namespace acquisition {
namespace {

constexpr std::size_t kSlots = CatchUpReader::kSlotCount;

bool sameBytes(const std::string& kept, std::span<const std::byte> found) {
  return kept.size() == found.size() &&
         std::equal(found.begin(), found.end(), kept.begin(),
                    [](std::byte a, char b) { return a == static_cast<std::byte>(b); });
}

void assignBytes(std::string& out, std::span<const std::byte> in) {
  out.assign(reinterpret_cast<const char*>(in.data()), in.size());
}

}  // namespace

CatchUpReader::Taken CatchUpReader::read(std::span<const std::byte> block) {
  Taken taken;
  const auto header = ipc::InputDataBlock::decodeHeader(block);
  const auto slot = header ? ipc::InputDataBlock::decodeSlot(block, header->slotIndex)
                           : std::optional<ipc::InputDataSlot>();
  if (!header || !slot || header->kind != ipc::InputDataBlock::kKindAudio) {
    // A heartbeat keeps no slot order; a header or slot out of limits breaks it.
    forgetOrder();
    taken.heartbeat = true;
    if (header && slot && header->kind != ipc::InputDataBlock::kKindAudio) {
      taken.heartbeatContext = slot->context;
    }
    return taken;
  }
  const auto index = static_cast<std::size_t>(header->slotIndex);
  return knowsOrder() ? readInOrder(block, index) : readLearning(block, index);
}

void CatchUpReader::prime(std::span<const std::byte> block) {
  forgetOrder();
  snapshot(block);
  const auto header = ipc::InputDataBlock::decodeHeader(block);
  if (header && header->kind == ipc::InputDataBlock::kKindAudio) {
    lastSlot_ = static_cast<std::size_t>(header->slotIndex);
    primed_ = true;
  }
}

void CatchUpReader::forgetOrder() {
  lastSlot_.reset();
  slotsSeenInOrder_ = 0;
  repeatHeld_ = false;
  primed_ = false;
}

bool CatchUpReader::holdsNew(std::span<const std::byte> block, std::size_t slot) const {
  if (!known_[slot]) return false;  // nothing to tell it from
  const auto found = ipc::InputDataBlock::decodeSlot(block, static_cast<std::int32_t>(slot));
  if (!found) return false;
  const SlotContents& kept = taken_[slot];
  // The second area first: it is short, and our sampler numbers its blocks there.
  return found->context != kept.context || !sameBytes(kept.second, found->second) ||
         !sameBytes(kept.first, found->first);
}

bool CatchUpReader::allNew(std::span<const std::byte> block, std::size_t from,
                           std::size_t count) const {
  for (std::size_t i = 0; i < count; ++i) {
    if (!holdsNew(block, (from + i) % kSlots)) return false;
  }
  return true;
}

bool CatchUpReader::copySlot(std::span<const std::byte> block, std::size_t slot) {
  const auto found = ipc::InputDataBlock::decodeSlot(block, static_cast<std::int32_t>(slot));
  if (!found) {
    known_[slot] = false;
    return false;
  }
  SlotContents& kept = taken_[slot];
  kept.context = found->context;
  assignBytes(kept.first, found->first);
  assignBytes(kept.second, found->second);
  known_[slot] = true;
  return true;
}

void CatchUpReader::takeSlot(Taken& taken, std::size_t slot) const {
  taken.blocks[taken.count++] = &taken_[slot];
}

void CatchUpReader::snapshot(std::span<const std::byte> block, Taken* passed,
                             std::size_t signalled) {
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if (passed != nullptr && slot != signalled && holdsNew(block, slot)) {
      // Only what would have been handed on as audio counts.
      const auto found = ipc::InputDataBlock::decodeSlot(block, static_cast<std::int32_t>(slot));
      if (found && found->context >= 0 && found->first.size() > 1) {
        passed->passedOver[passed->passedOverCount++] = found->context;
      }
    }
    copySlot(block, slot);
  }
  slotsSeenInOrder_ = 0;
}

CatchUpReader::Taken CatchUpReader::readLearning(std::span<const std::byte> block,
                                                 std::size_t slot) {
  Taken taken;
  if (!lastSlot_) {
    // A fresh start: what every slot holds now is what the next headers
    // are judged against; slots written since the last look (or since the
    // channel was made) are passed over.
    primed_ = false;
    snapshot(block, &taken, slot);
    lastSlot_ = slot;
    takeSlot(taken, slot);
    return taken;
  }
  const std::size_t step = (slot + kSlots - *lastSlot_) % kSlots;
  const bool primed = std::exchange(primed_, false);
  if (primed && step == 0 && !holdsNew(block, slot)) return taken;  // from before the channel
  if (step == 0 && !holdsNew(block, slot)) {
    // The slot just read, unchanged: an echo, or the same block again. A
    // repeat already held was a block, since its slot came once more with
    // the same contents.
    if (repeatHeld_) {
      taken.blocks[taken.count++] = &held_;
    } else {
      held_ = taken_[slot];
      repeatHeld_ = true;
    }
    return taken;
  }
  // A repeat held back was an echo (or the same contents once more: one
  // identical block is lost rather than any block handed on twice).
  repeatHeld_ = false;
  // Ascending writes: every slot between was written since the last read,
  // the one after the header was not. That alone shows those between are
  // the blocks written meanwhile, oldest first, so they are taken too.
  const std::size_t between = step == 0 ? 0 : step - 1;
  if (step == 0 && allNew(block, 0, kSlots)) {
    // Every slot written since and the header back at the slot last read:
    // a round of 16 in turn, the slot after the header the oldest.
    for (std::size_t i = 1; i < kSlots; ++i) {
      const std::size_t caught = (slot + i) % kSlots;
      if (copySlot(block, caught)) takeSlot(taken, caught);
    }
    copySlot(block, slot);
    takeSlot(taken, slot);
    return taken;
  }
  if (step != 0 && allNew(block, (*lastSlot_ + 1) % kSlots, between) &&
      !holdsNew(block, (slot + 1) % kSlots)) {
    for (std::size_t i = 1; i < step; ++i) {
      const std::size_t caught = (*lastSlot_ + i) % kSlots;
      if (copySlot(block, caught)) takeSlot(taken, caught);
    }
    copySlot(block, slot);
    slotsSeenInOrder_ = std::min(slotsSeenInOrder_ + step, kSlots);
  } else {
    snapshot(block, &taken, slot);  // the order is in doubt: start the round afresh
  }
  lastSlot_ = slot;
  takeSlot(taken, slot);
  return taken;
}

CatchUpReader::Taken CatchUpReader::readInOrder(std::span<const std::byte> block,
                                                std::size_t slot) {
  Taken taken;
  const std::size_t last = *lastSlot_;
  const std::size_t step = (slot + kSlots - last) % kSlots;
  if (step == 0 && !holdsNew(block, slot)) return taken;  // the echo of the last read

  const std::size_t oldest = (slot + 1) % kSlots;
  std::size_t from = (last + 1) % kSlots;  // the slots written since the last read
  std::size_t behind = step == 0 ? 0 : step - 1;
  bool inOrder = true;
  if (holdsNew(block, oldest)) {
    // Even the slot after the header was written since: the ring wrapped,
    // and the 15 slots after the header are the oldest of the last 16.
    from = oldest;
    behind = kSlots - 1;
    inOrder = allNew(block, oldest, behind);
  } else if (step == 0) {
    inOrder = false;  // the slot just read written again, and nothing else
  } else {
    inOrder = allNew(block, from, behind);
  }

  if (inOrder) {
    for (std::size_t i = 0; i < behind; ++i) {
      const std::size_t caught = (from + i) % kSlots;
      if (copySlot(block, caught)) takeSlot(taken, caught);
    }
    copySlot(block, slot);
  } else {
    // Read as the protocol reads it until a full round is seen again.
    snapshot(block, &taken, slot);
  }
  lastSlot_ = slot;
  takeSlot(taken, slot);
  return taken;
}

}  // namespace acquisition
