/*
 * Turns fault settings into a repeatable schedule: one counter paces the rounds, another picks the
 * slots, and neither depends on time.
 */
#include "capture_pattern.h"

#include <charconv>

#include "ipc/blocks.h"

namespace audiosample {

bool parseCapturePatternFault(std::string_view name, std::string_view value,
                              CapturePatternFaults& faults) {
  if (name == "burst") {
    std::uint32_t count = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    // Checking end refuses trailing characters, such as "8x".
    if (error != std::errc() || end != value.data() + value.size() || count < 2 || count > 64) {
      return false;
    }
    faults.burst = count;
    return true;
  }
  if (name == "fixed-slot-silence") {
    faults.fixedSlotSilence = true;
    return value.empty();
  }
  if (name == "cycle-fixed-cycle") {
    faults.cycleFixedCycle = true;
    return value.empty();
  }
  return false;
}

std::uint32_t CapturePlan::roundsNow() {
  if (faults_.burst == 0) return 1;
  // With burst 4 a cycle has 44 rounds: 0 to 39 give 1, round 40 gives 4, and 41 to 43 give 0, so
  // the total is still 44.
  const std::uint64_t round = rounds_++ % (kRoundsBeforeBurst + faults_.burst);
  if (round < kRoundsBeforeBurst) return 1;
  return round == kRoundsBeforeBurst ? faults_.burst : 0;
}

std::int32_t CapturePlan::slotFor(std::int32_t& turn) {
  const std::uint64_t block = blocks_++;
  if (faults_.fixedSlotSilence) return 0;
  // Returns before turn moves, so the cycle later resumes at the slot it had reached.
  if (faults_.cycleFixedCycle && block % (kCycledBlocks + kFixedBlocks) >= kCycledBlocks) return 0;
  const std::int32_t slot = turn;
  turn = (turn + 1) % static_cast<std::int32_t>(ipc::InputDataBlock::kSlotCount);
  return slot;
}

}  // namespace audiosample
