// Which slots of the input data block the capture thread takes on one
// signal. The block holds 16 slots and its header names the one just
// written; the event resets itself, so a reader that was busy (a receiver
// ran long, the machine was loaded, the source delivered a burst) finds
// several blocks written since its last read but one signal for all of them.
//
// The reader keeps what each slot held when it last looked, so that a slot
// that differs now was written since. A header k > 1 slots on from the one
// last read, with every slot between written since that read and the slot
// after the header not, shows the sampler writing its slots in ascending
// order (modulo 16): the k - 1 between are the blocks written meanwhile,
// and they are taken too, oldest first, before the signalled one (at most
// 15; older ones were overwritten and are lost). Anything else (a jump over
// slots not written since, a heartbeat, a header or slot out of limits, the
// slot just read written again with new contents) is read as the protocol
// reads it, the signalled slot alone, and the reader starts afresh.
//
// Why a caught-up read is sound: the sampler writes one block per slot, in
// ascending order, each under the channel's mutex, and this reader takes
// them under the same mutex. A slot behind the header and after the last
// slot read was therefore written after that read, and not yet written
// again, since fewer than 16 writes passed. What the reader checks besides
// (the slots between hold something new, the one after the header does
// not) keeps anything stale or already taken from being handed on when a
// sampler writes in some other order.
//
// Once the sampler has been seen writing a full round of slots in ascending
// order, the reader knows the order:
// - a header that still names the slot just read, unchanged, is the echo of
//   that read (its event set again after the header was read): nothing;
// - when even the slot after the header was written since, the ring
//   wrapped (16 or more writes): the 15 slots after the header are the
//   oldest of the last 16 blocks and all are taken, oldest first.
// Before that, a header naming the slot just read with the same contents is
// ambiguous: the echo of a cycling sampler, or a sampler that writes one
// slot over and over with identical contents (digital silence). It is held
// back until the next header tells: the same slot again with the same
// contents means it was a block (it is handed on then); anything else
// means an echo (dropped; where it was the last of a run of identical
// blocks, that one block is lost rather than any block handed on twice). A
// sampler that keeps to one slot thus has its blocks handed on, silence
// included, and a cycling one none twice.
//
// A look that finds all 16 slots written since and the header back at the
// slot last read, before the order is known, is a round of 16 (a sampler
// that writes a round under one hold and signals once): all are taken, the
// slot after the header first.
//
// What the block held when the channel was made is no block of the running
// sampler's (a reused process id joins objects another process still
// holds): prime() notes it, and a first header that names it unchanged
// hands nothing on.
//
// Where the order is in doubt and slots besides the signalled one were
// written since, those are passed over: their contexts are reported as
// possibly lost.
//
// Pure logic over the block's bytes, no system calls: one per capture
// thread run, used by that thread alone, always under the channel's mutex
// for read(). The contents it hands out stay valid until the next read().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ipc/blocks.h"

namespace acquisition {

// One slot's contents as copied out of the block.
struct SlotContents {
  std::int64_t context = 0;
  std::string first;
  std::string second;

  // A block of audio for the receivers: a context of 0 or more and more
  // than one byte of audio. Anything else counts as a heartbeat.
  [[nodiscard]] bool isAudio() const { return context >= 0 && first.size() > 1; }
};

class CatchUpReader {
 public:
  static constexpr std::size_t kSlotCount = ipc::InputDataBlock::kSlotCount;

  // What one signal yields.
  struct Taken {
    // The header was not an audio block (a heartbeat, a header or slot out
    // of limits, a block too short): nothing taken.
    bool heartbeat = false;
    std::int64_t heartbeatContext = 0;  // the named slot's context, for the trace
    // The blocks to hand on, oldest first, the signalled one last; none for
    // an echo. Valid until the next read().
    std::array<const SlotContents*, kSlotCount + 1> blocks{};
    std::size_t count = 0;
    // Contexts of slots written since the last look but not taken: each
    // one a block possibly lost.
    std::array<std::int64_t, kSlotCount> passedOver{};
    std::size_t passedOverCount = 0;
  };

  // Under the channel's mutex, with the whole input data block.
  [[nodiscard]] Taken read(std::span<const std::byte> block);
  // Under the channel's mutex, once, when the channel was made.
  void prime(std::span<const std::byte> block);
  // The read itself failed (the mutex could not be had): what happened
  // meanwhile is unknown.
  void forgetOrder();
  // The sampler has been seen writing a full round in ascending order.
  [[nodiscard]] bool knowsOrder() const { return slotsSeenInOrder_ >= kSlotCount; }

 private:
  [[nodiscard]] bool holdsNew(std::span<const std::byte> block, std::size_t slot) const;
  [[nodiscard]] bool allNew(std::span<const std::byte> block, std::size_t from,
                            std::size_t count) const;
  bool copySlot(std::span<const std::byte> block, std::size_t slot);
  // Notes what every slot holds now and starts learning the order afresh;
  // the slots written since the last look, other than `signalled`, are
  // reported passed over.
  void snapshot(std::span<const std::byte> block, Taken* passed = nullptr,
                std::size_t signalled = kSlotCount);
  void takeSlot(Taken& taken, std::size_t slot) const;
  Taken readLearning(std::span<const std::byte> block, std::size_t slot);
  Taken readInOrder(std::span<const std::byte> block, std::size_t slot);

  // What each slot held at the last read that looked at it (all do at a
  // snapshot; then the slots a header moved over); `known_` says which
  // slots could be read then. So a slot that differs now was written since.
  std::array<SlotContents, kSlotCount> taken_{};
  std::array<bool, kSlotCount> known_{};
  std::optional<std::size_t> lastSlot_;  // the slot of the last audio header read
  std::size_t slotsSeenInOrder_ = 0;     // written in ascending order since the last doubt
  // Before the order is known: a repeated header with the same contents,
  // held back until the next header shows whether it was a block.
  bool repeatHeld_ = false;
  SlotContents held_;
  // Set by prime(): the next header that names the slot it found, unchanged,
  // is the signal of a block written before the channel was made.
  bool primed_ = false;
};

}  // namespace acquisition
