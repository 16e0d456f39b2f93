// The input sequence record: what the sampler says about the blocks it
// wrote into the input data block, so that the capture thread hands on each
// block once and in order and counts exactly what it lost. Named shared
// memory of its own, "<prefix>AUDIO_SAMPLE_INPUT_SEQUENCE", beside the input
// data block, made and opened as the other blocks are (either side may come
// first; the one that makes it finds it zeroed). The sampler writes it under
// the input data block's mutex with each block it writes; the capture thread
// reads it in the same locked span as the block.
//
// Layout, little-endian, 296 bytes:
//   0    u32  magic 0x51534941 (the bytes "AISQ")
//   4    u32  process id of the sampler that writes it
//   8    u64  launch token the host handed that sampler (never 0)
//   16   u64  start stamp: any value the sampler fixes at its start
//   24   u64  latest: the number of the last block written (0: none yet)
//   32 + 16 * i  u64  number of the block slot i holds (0: none)
//   40 + 16 * i  u64  that block's number within its capture context
//                     (1 for the first block after the context's start)
//   288  u64  check: FNV-1a 64 over bytes 0 to 287
// Block numbers start at 1 and grow by one with every block written into a
// slot, whatever its context; a heartbeat writes no slot and no number.
//
// A record is believed only when its magic and check hold, its process id
// and token are those of the sampler the host launched, and its numbers are
// consistent (each slot's number at most `latest`, none twice).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ipc/blocks.h"

namespace ipc {

struct SequenceSlot {
  std::uint64_t number = 0;         // 0: the slot holds no numbered block
  std::uint64_t contextNumber = 0;  // the block's number within its context
  friend bool operator==(const SequenceSlot&, const SequenceSlot&) = default;
};

struct InputSequenceRecord {
  static constexpr std::size_t kSlotCount = InputDataBlock::kSlotCount;
  std::uint32_t processId = 0;
  std::uint64_t launchToken = 0;
  std::uint64_t startStamp = 0;
  std::uint64_t latest = 0;
  std::array<SequenceSlot, kSlotCount> slots{};
  friend bool operator==(const InputSequenceRecord&, const InputSequenceRecord&) = default;

  // The writer's step for one block into `slot`: the next number is taken.
  void numberBlock(std::size_t slot, std::uint64_t contextNumber) {
    slots[slot % kSlotCount] = {++latest, contextNumber};
  }
};

struct InputSequenceRecordBlock {
  using Value = InputSequenceRecord;
  static constexpr std::uint32_t kMagic = 0x51534941;
  static constexpr std::size_t kSize = 296;
  static constexpr std::size_t kMagicOffset = 0;
  static constexpr std::size_t kProcessIdOffset = 4;
  static constexpr std::size_t kLaunchTokenOffset = 8;
  static constexpr std::size_t kStartStampOffset = 16;
  static constexpr std::size_t kLatestOffset = 24;
  static constexpr std::size_t kSlotsOffset = 32;
  static constexpr std::size_t kSlotEntrySize = 16;
  static constexpr std::size_t kCheckOffset = 288;

  // Writes every field and the check. False if the span is too small.
  [[nodiscard]] static bool encode(std::span<std::byte> block, const InputSequenceRecord& record);
  // Nullopt unless the span holds a whole record whose magic, check and
  // numbers hold (whose it is, the caller checks).
  [[nodiscard]] static std::optional<InputSequenceRecord> decode(std::span<const std::byte> block);
  // FNV-1a 64 over the bytes before the check.
  [[nodiscard]] static std::uint64_t checkValue(std::span<const std::byte> block);
};
static_assert(InputSequenceRecordBlock::kSlotsOffset +
                  InputSequenceRecord::kSlotCount * InputSequenceRecordBlock::kSlotEntrySize ==
              InputSequenceRecordBlock::kCheckOffset);
static_assert(InputSequenceRecordBlock::kCheckOffset + 8 == InputSequenceRecordBlock::kSize);

}  // namespace ipc
