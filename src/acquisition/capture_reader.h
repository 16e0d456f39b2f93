// What the capture thread takes from the input data block on one signal,
// and what it learns about blocks lost on the way.
//
// With a sequence record the sampler wrote (ipc/sequence_record.h) and that
// belongs to the sampler this thread serves (its process id and launch
// token), the numbers decide: every slot numbered above the last block
// handed on is taken, in number order, each once; a gap in the numbers is
// that many blocks lost, known exactly (overrun: more than 16 written
// between two looks), and a gap in a context's own numbers says whose they
// were (from the second block of a context seen on). Blocks written before
// the channel was made are none of this reader's. A heartbeat, a start or a failed wait forgets
// nothing: the numbers carry over.
//
// Without one (a sampler that writes none, or a record that is not the
// running sampler's) the contents decide (catch_up_reader.h), and slots
// passed over where they could not are reported as possibly lost. When a
// believed record stops being believed, what the ring holds then counts as
// handed on (nothing twice; the block of that look may be lost). When a
// believed record appears after blocks were taken by contents, the numbers
// take over from the record's latest and that look hands nothing on, so
// nothing is handed on twice.
//
// Pure logic over bytes; one per capture thread run, used by that thread
// alone, always under the input data channel's mutex. What it hands out
// stays valid until the next read().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "acquisition/catch_up_reader.h"
#include "ipc/sequence_record.h"

namespace acquisition {

class CaptureReader {
 public:
  static constexpr std::size_t kSlotCount = CatchUpReader::kSlotCount;

  // Blocks of one context lost on the way.
  struct ContextLoss {
    std::int64_t context = 0;
    std::uint64_t known = 0;     // gaps in its numbers
    std::uint64_t possible = 0;  // passed over where contents could not tell
  };

  struct Taken {
    bool heartbeat = false;  // the header named no audio block
    std::int64_t heartbeatContext = 0;
    bool byRecord = false;  // the numbers decided
    // Oldest first; valid until the next read().
    std::array<const SlotContents*, kSlotCount + 1> blocks{};
    std::size_t count = 0;
    // Blocks known lost in all, whatever their context (gaps in the block
    // numbers, and numbered slots that could not be read).
    std::uint64_t knownLost = 0;
    std::array<ContextLoss, kSlotCount> losses{};
    std::size_t lossCount = 0;
  };

  // The sampler this reader serves: a record is believed only when it
  // carries both (a token of 0 believes none).
  CaptureReader(std::uint32_t processId, std::uint64_t launchToken)
      : processId_(processId), launchToken_(launchToken) {}

  // Once, when the channel was made: what the block holds then was written
  // before it, and is neither handed on nor counted (with a record, the
  // numbers go on from its latest).
  void prime(std::span<const std::byte> block, std::span<const std::byte> record);
  // `record` may be empty (no record object).
  [[nodiscard]] Taken read(std::span<const std::byte> block, std::span<const std::byte> record);
  // The read failed (the mutex could not be had).
  void readFailed();
  [[nodiscard]] bool followsRecord() const { return followsRecord_; }
  // Without a record: the sampler has been seen writing its slots in turn.
  [[nodiscard]] bool knowsOrder() const { return contents_.knowsOrder(); }

 private:
  [[nodiscard]] std::optional<ipc::InputSequenceRecord> believed(
      std::span<const std::byte> record) const;
  Taken readByContents(std::span<const std::byte> block);
  Taken readByRecord(std::span<const std::byte> block, const ipc::InputSequenceRecord& record);
  static void addLoss(Taken& taken, std::int64_t context, std::uint64_t known,
                      std::uint64_t possible);

  const std::uint32_t processId_;
  const std::uint64_t launchToken_;
  CatchUpReader contents_;
  bool followsRecord_ = false;
  bool takenByContents_ = false;  // something was handed on by contents
  std::uint64_t lastNumber_ = 0;  // the last block number handed on (or passed)
  std::map<std::int64_t, std::uint64_t> lastContextNumber_;
  std::array<SlotContents, kSlotCount> slots_{};
};

}  // namespace acquisition
