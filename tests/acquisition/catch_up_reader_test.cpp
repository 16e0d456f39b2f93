// The capture thread's catch-up reader over scripted sequences of writes and
// reads of one input data block: what one signal yields as the sampler's
// slot order is learned, kept, broken and learned again.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/catch_up_reader.h"
#include "ipc/blocks.h"
#include "write_script.h"

namespace acquisition_test {
namespace {

using acquisition::CatchUpReader;
using ipc::InputDataBlock;

constexpr std::int32_t kSlots = static_cast<std::int32_t>(InputDataBlock::kSlotCount);

// A sampler writing one block, the reader beside it. Every write gets the
// next number; a numbered block carries it in its second area, a silent
// one is 8 zero bytes with an empty second area (digital silence, as a
// muted microphone sends).
//
// Ops, one letter each, a number after some; "X*n" repeats the token X:
//   c  next slot (ascending), numbered     s  next slot, silent
//   f<n> slot n, numbered                  z<n> slot n, silent
//   b  next slot with a first length of 10,241
//   j<n> the next slot is n                h  heartbeat header (kind 0)
//   x  header slot index 16                r  one signal read
// run returns what the reads handed on: numbers, "s" for silence.
class Script : public ScriptModel {
 private:
  void apply(char op, int number) override {
    switch (op) {
      case 'c':
        write(advance(), true);
        break;
      case 's':
        write(advance(), false);
        break;
      case 'f':
        write(number, true);
        break;
      case 'z':
        write(number, false);
        break;
      case 'j':
        next_ = number;
        break;
      case 'b':
        writeBadLength(advance());
        break;
      case 'h':
        ASSERT_TRUE(InputDataBlock::encodeHeader(block_, {0, next_}));
        break;
      case 'x':
        for (std::size_t i = 0; i < 4; ++i) {
          block_[InputDataBlock::kSlotIndexOffset + i] =
              std::byte{i == 0 ? std::uint8_t{16} : std::uint8_t{0}};
        }
        break;
      case 'r':
        read();
        break;
      default:
        FAIL() << "unknown op " << op;
    }
  }
  std::int32_t advance() {
    const std::int32_t slot = next_;
    next_ = (next_ + 1) % kSlots;
    return slot;
  }
  void write(std::int32_t slot, bool numbered) {
    const std::string number = std::to_string(++written_);
    const std::string second = numbered ? number : std::string();
    const std::string first = numbered ? "audio" + number : std::string(8, '\0');
    ASSERT_TRUE(InputDataBlock::encodeSlot(block_, slot, 4, std::as_bytes(std::span(first)),
                                           std::as_bytes(std::span(second))));
    ASSERT_TRUE(InputDataBlock::encodeHeader(block_, {InputDataBlock::kKindAudio, slot}));
  }
  void writeBadLength(std::int32_t slot) {
    write(slot, true);
    const std::size_t length = InputDataBlock::slotOffset(static_cast<std::size_t>(slot)) +
                               InputDataBlock::kSlotFirstLengthOffset;
    block_[length] = std::byte{0x01};  // 10,241 = 0x2801
    block_[length + 1] = std::byte{0x28};
  }
  void read() {
    const CatchUpReader::Taken taken = reader_.read(block_);
    for (std::size_t i = 0; i < taken.count; ++i) {
      const auto& block = *taken.blocks[i];
      out_ << ' ' << (block.second.empty() ? std::string("s") : block.second);
    }
  }

  std::vector<std::byte> block_ = std::vector<std::byte>(InputDataBlock::kSize);
  CatchUpReader reader_;
  std::int32_t next_ = 0;
  int written_ = 0;
};

using Case = ScriptCase;

class CatchUpReaderTest : public ::testing::TestWithParam<Case> {};

TEST_P(CatchUpReaderTest, HandsOnWhatTheScriptExpects) {
  EXPECT_EQ(Script().run(GetParam().script), expand(GetParam().expected));
}

// 17 reads of ascending slots: the first, then a full round of 16 steps.
INSTANTIATE_TEST_SUITE_P(
    Sequences, CatchUpReaderTest,
    ::testing::Values(Case{"OneBlockPerSignal", "cr*3", "1-3"},
                      Case{"BeforeAFullRoundAStepOverWrittenSlots", "cr*16 cc r", "1-18"},
                      Case{"BeforeAFullRoundAJumpTakesOnlyTheSignalledSlot", "cr*5 f9r", "1-6"},
                      Case{"LearnedThroughMissedBlocks", "cr ccr*8 ccc r", "1-20"},
                      Case{"AJumpOverUnwrittenSlotsTakesNothingOld", "cr*10 j14 cr*7 ccr", "1-19"},
                      Case{"AWrapWhileLearningLosesTheRing", "cr*10 c*17 r cr*5 ccr", "1-10 27-34"},
                      Case{"ARoundOfSixteenWhileLearning", "cr*10 c*16 r c*16 r cr", "1-43"},
                      Case{"AfterAFullRoundTheBlocksBehindOldestFirst", "cr*17 ccc r", "1-20"},
                      Case{"FifteenBehind", "cr*17 c*15 r", "1-32"},
                      Case{"SixteenWrittenTheRingWrapped", "cr*17 c*16 r", "1-33"},
                      Case{"TwentyWrittenTheSixteenNewest", "cr*17 c*20 r", "1-17 22-37"},
                      Case{"CatchingUpKeepsTheOrder", "cr*17 ccc r cc r c*15 r cr*3", "1-40"},
                      Case{"EchoAfterAFullRound", "cr*17 r cr r r", "1-18"},
                      Case{"EchoWhileLearningIsDropped", "cr r cr r cr", "1-3"},
                      Case{"EchoOfTheFirstBlock", "c r r cr", "1-2"},
                      Case{"FixedSlotNumbered", "f0r*5", "1-5"},
                      Case{"FixedSlotSilenceEveryBlock", "z0r*6 f0r", "s*5 7"},
                      Case{"FixedSlotEchoThenTheNextBlock", "f0r r f0r r f0r", "1-3"},
                      Case{"FixedSlotSilenceAfterAFullRound", "cr*20 z0r*4 f0r", "1-20 s*3 25"},
                      Case{"CycleThenFixedSlot", "cr*20 f0r*3", "1-23"},
                      Case{"CycleThenFixedSlotReaderBehind", "cr*20 c f0 r f0r", "1-20 22 23"},
                      Case{"CycleFixedCycleNothingStale", "cr*20 f0r*3 j8 cr*3 cc r", "1-28"},
                      Case{"FixedThenCycle", "f0r*3 j1 cr*3", "1-6"},
                      Case{"SameSlotRewrittenAfterAFullRound", "cr*17 f0r cc r", "1-20"},
                      Case{"HeartbeatForgetsTheOrder", "cr*17 hr cc r", "1-17 19"},
                      Case{"HeaderOutOfLimitsForgetsTheOrder", "cr*17 xr cc r", "1-17 19"},
                      Case{"BadSlotBehindIsNotTaken", "cr*17 bc r cc r", "1-17 19-21"},
                      Case{"BadSignalledSlotIsAHeartbeat", "cr*17 br cr", "1-17 19"},
                      Case{"SilenceCyclingBehindIsNotTakenAsNew", "sr*17 ss r", "s*18"},
                      Case{"SilenceCyclingEcho", "sr*17 r sr", "s*18"}),
    scriptCaseName);

}  // namespace
}  // namespace acquisition_test
