// The capture pattern faults: how they are read, and which rounds and slots
// the plan gives the capture thread.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture_pattern.h"
#include "options.h"

namespace {

using audiosample::CapturePlan;

// A burst needs a plain number: 1 and 65 are refused, and so are a missing value and trailing
// letters. The two pattern flags take no value at all, not even 0.
TEST(CapturePattern, FaultsAreReadStrictly) {
  std::string error;
  const auto faults =
      audiosample::parseFaults("burst=15,fixed-slot-silence,cycle-fixed-cycle,signal-twice", error);
  ASSERT_TRUE(faults) << error;
  EXPECT_EQ(faults->pattern.burst, 15u);
  EXPECT_TRUE(faults->pattern.fixedSlotSilence);
  EXPECT_TRUE(faults->pattern.cycleFixedCycle);
  EXPECT_TRUE(faults->signalTwice);
  for (const char* bad : {"burst", "burst=1", "burst=65", "burst=2x", "fixed-slot-silence=1",
                          "cycle-fixed-cycle=0"}) {
    EXPECT_FALSE(audiosample::parseFaults(bad, error)) << bad;
  }
}

TEST(CapturePattern, ABurstTakesTheTimeOfItsRounds) {
  CapturePlan plan({.burst = 3});
  std::vector<std::uint32_t> rounds;
  // With a burst of 3 a cycle is 43 calls: 40 single rounds, then 3, 0 and 0. That is 43 rounds in
  // 43 calls, so the burst delays rounds without adding or losing any.
  for (int i = 0; i < 2 * 43; ++i) rounds.push_back(plan.roundsNow());
  for (std::size_t cycle = 0; cycle < 2; ++cycle) {
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(rounds[cycle * 43 + i], 1u) << i;
    EXPECT_EQ(rounds[cycle * 43 + 40], 3u);
    EXPECT_EQ(rounds[cycle * 43 + 41], 0u);
    EXPECT_EQ(rounds[cycle * 43 + 42], 0u);
  }
}

TEST(CapturePattern, SlotsFollowTheTurnOrTheFault) {
  const auto slots = [](audiosample::CapturePatternFaults faults, int count) {
    CapturePlan plan(faults);
    // One turn serves the whole run, so a fixed stretch can be seen to leave it alone.
    std::int32_t turn = 0;
    std::vector<std::int32_t> out;
    for (int i = 0; i < count; ++i) out.push_back(plan.slotFor(turn));
    return out;
  };
  const auto normal = slots({}, 20);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(normal[i], static_cast<std::int32_t>(i % 16));
  for (const std::int32_t slot : slots({.fixedSlotSilence = true}, 20)) EXPECT_EQ(slot, 0);
  const auto mixed = slots({.cycleFixedCycle = true}, 120);
  // The turn goes on where it left off.
  for (std::size_t i = 0; i < 120; ++i) {
    const bool fixed = i % 60 >= 40;
    // Takes off the 20 fixed calls of each finished cycle of 60. Call 39 gets slot 39 % 16 = 7,
    // calls 40 to 59 get slot 0, and call 60 has turned = 40, so slot 8 follows 7.
    const std::size_t turned = i - (i / 60) * 20;
    EXPECT_EQ(mixed[i], fixed ? 0 : static_cast<std::int32_t>(turned % 16)) << i;
  }
}

}  // namespace
