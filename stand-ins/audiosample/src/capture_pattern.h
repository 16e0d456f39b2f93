// Faults of the order and pace in which the capture thread writes its
// blocks (for the service's tests; AUDIOSAMPLE_FAULTS, see README.md):
//   burst=N             after every 40 blocks written one per round, the
//                       blocks of N rounds back to back, then N - 1 rounds
//                       with none (2 to 64)
//   fixed-slot-silence  every block into slot 0, all alike: silent audio and
//                       an empty second area
//   cycle-fixed-cycle   of every 60 blocks, 40 into the next slot in turn,
//                       then 20 into slot 0; the turn goes on where it left
// The plan is the capture thread's alone.
#pragma once

#include <cstdint>
#include <string_view>

namespace audiosample {

struct CapturePatternFaults {
  std::uint32_t burst = 0;  // 0: none
  bool fixedSlotSilence = false;
  bool cycleFixedCycle = false;
};

// Understands the items above: false for any other name or a bad value.
[[nodiscard]] bool parseCapturePatternFault(std::string_view name, std::string_view value,
                                            CapturePatternFaults& faults);

// Which rounds write how many blocks, and which slot each block goes to.
class CapturePlan {
 public:
  static constexpr std::uint32_t kRoundsBeforeBurst = 40;
  static constexpr std::uint32_t kCycledBlocks = 40;
  static constexpr std::uint32_t kFixedBlocks = 20;

  CapturePlan() = default;
  explicit CapturePlan(const CapturePatternFaults& faults) : faults_(faults) {}

  // For each round that has blocks to write: how many rounds' worth to write
  // now, back to back (0: none this round).
  [[nodiscard]] std::uint32_t roundsNow();
  // The slot of the next block; `turn` is the slot the normal turn would
  // use, and advances when the block takes it.
  [[nodiscard]] std::int32_t slotFor(std::int32_t& turn);
  [[nodiscard]] bool silent() const { return faults_.fixedSlotSilence; }

 private:
  CapturePatternFaults faults_;
  std::uint64_t rounds_ = 0;
  std::uint64_t blocks_ = 0;
};

}  // namespace audiosample
