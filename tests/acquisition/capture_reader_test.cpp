// The capture thread's reader over scripted writes of one input data block
// and its sequence record, as a sampler would make them: with a record the
// numbers decide (each block once, in order, losses exact); without one the
// contents decide, and the same scripts show what that can and cannot tell.
#include "acquisition/capture_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/blocks.h"
#include "ipc/sequence_record.h"
#include "write_script.h"

namespace acquisition_test {
namespace {

using acquisition::CaptureReader;
using ipc::InputDataBlock;
using ipc::InputSequenceRecordBlock;

constexpr std::int32_t kSlots = static_cast<std::int32_t>(InputDataBlock::kSlotCount);
constexpr std::uint32_t kPid = 4242;
constexpr std::uint64_t kToken = 0x1234'5678'9ABC'DEF0u;

// A sampler writing blocks (and, if it keeps one, the record with each), the
// reader beside it. Every block gets the next number, carried in its second
// area; a silent one is 8 zero bytes with an empty second area.
class Script {
 public:
  // The reader is primed with the block as the channel was made (zeroed).
  explicit Script(bool withRecord) : withRecord_(withRecord) {
    startRecord(kPid, kToken);
    reader_->prime(block_, record_);
  }

  // Ops, one letter each, a number after some; "X*n" repeats the token X:
  //   c  next slot (ascending)             s  next slot, silent
  //   f<n> slot n                          z<n> slot n, silent
  //   D  a round of 16, slots 15 down to 0 j<n> the next slot is n
  //   h  heartbeat header (kind 0)         r  one signal read
  //   F  a read whose mutex wait failed
  //   P  the channel made now: a new reader of the same sampler, primed
  //   R  the sampler relaunched: a new one (new process id and token)
  //      joins the same ring, and a new reader serves it
  //   O  another process's record replaces ours (its own process id and
  //      token) and stays: our sampler's writes no longer reach it
  //   S  the same with a record of an earlier launch (our process id, an
  //      old token)
  // Returns what the reads handed on (numbers, "s" for silence), then
  // "lost=<known> possible=<possibly>".
  std::string run(const std::string& script) {
    forEachOp(script, [this](char op, int number) { apply(op, number); });
    std::string handed = out_.str().empty() ? std::string() : out_.str().substr(1);
    return handed + (handed.empty() ? "" : " ") + "lost=" + std::to_string(knownLost_) +
           " possible=" + std::to_string(possiblyLost_);
  }

  // Context 4's own count of blocks lost, as the record told.
  [[nodiscard]] std::uint64_t contextLost() const { return contextKnownLost_; }

 private:
  void apply(char op, int number) {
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
      case 'D':
        for (std::int32_t slot = kSlots - 1; slot >= 0; --slot) write(slot, true);
        break;
      case 'j':
        next_ = number;
        break;
      case 'h':
        ASSERT_TRUE(InputDataBlock::encodeHeader(block_, {0, next_}));
        break;
      case 'r':
        read();
        break;
      case 'F':
        reader_->readFailed();
        break;
      case 'R':
        relaunch();
        break;
      case 'P':
        reader_.emplace(kPid + 100 * launch_, kToken + 100 * launch_);
        reader_->prime(block_, record_);
        break;
      case 'O':
        foreignRecord(kPid + 1, kToken + 1);
        break;
      case 'S':
        foreignRecord(kPid, kToken - 1);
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
  void startRecord(std::uint32_t pid, std::uint64_t token) {
    sequence_ = {};
    sequence_.processId = pid;
    sequence_.launchToken = token;
    sequence_.startStamp = 77;
    contextNumber_ = 0;
    if (withRecord_ && !foreign_) {
      ASSERT_TRUE(InputSequenceRecordBlock::encode(record_, sequence_));
    }
  }
  void write(std::int32_t slot, bool numbered) {
    const std::string number = std::to_string(++written_);
    const std::string second = numbered ? number : std::string();
    const std::string first = numbered ? "audio" + number : std::string(8, '\0');
    ASSERT_TRUE(InputDataBlock::encodeSlot(block_, slot, 4, std::as_bytes(std::span(first)),
                                           std::as_bytes(std::span(second))));
    ASSERT_TRUE(InputDataBlock::encodeHeader(block_, {InputDataBlock::kKindAudio, slot}));
    sequence_.numberBlock(static_cast<std::size_t>(slot), ++contextNumber_);
    if (withRecord_ && !foreign_) {
      ASSERT_TRUE(InputSequenceRecordBlock::encode(record_, sequence_));
    }
  }
  void relaunch() {
    ++launch_;
    startRecord(kPid + 100 * launch_, kToken + 100 * launch_);
    reader_.emplace(kPid + 100 * launch_, kToken + 100 * launch_);
    reader_->prime(block_, record_);
  }
  void foreignRecord(std::uint32_t pid, std::uint64_t token) {
    ipc::InputSequenceRecord other = sequence_;
    other.processId = pid;
    other.launchToken = token;
    foreign_ = true;
    ASSERT_TRUE(InputSequenceRecordBlock::encode(record_, other));
  }
  void read() {
    const CaptureReader::Taken taken = reader_->read(block_, record_);
    for (std::size_t i = 0; i < taken.count; ++i) {
      const auto& block = *taken.blocks[i];
      out_ << ' ' << (block.second.empty() ? std::string("s") : block.second);
    }
    knownLost_ += taken.knownLost;
    for (std::size_t i = 0; i < taken.lossCount; ++i) {
      possiblyLost_ += taken.losses[i].possible;
      contextKnownLost_ += taken.losses[i].known;
    }
  }

  const bool withRecord_;
  std::vector<std::byte> block_ = std::vector<std::byte>(InputDataBlock::kSize);
  std::vector<std::byte> record_ = std::vector<std::byte>(InputSequenceRecordBlock::kSize);
  ipc::InputSequenceRecord sequence_;
  std::optional<CaptureReader> reader_{std::in_place, kPid, kToken};
  std::int32_t next_ = 0;
  int written_ = 0;
  std::uint32_t launch_ = 0;
  bool foreign_ = false;
  std::uint64_t contextNumber_ = 0;
  std::uint64_t knownLost_ = 0;
  std::uint64_t possiblyLost_ = 0;
  std::uint64_t contextKnownLost_ = 0;
  std::ostringstream out_;
};

struct Case {
  const char* name;
  const char* script;
  const char* withRecord;     // what the reader hands on and counts with a record
  const char* withoutRecord;  // and without one
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

class CaptureReaderTest : public ::testing::TestWithParam<Case> {};

TEST_P(CaptureReaderTest, WithARecordEachBlockOnceInOrder) {
  EXPECT_EQ(Script(true).run(GetParam().script), expand(GetParam().withRecord));
}

TEST_P(CaptureReaderTest, WithoutARecordWhatTheContentsTell) {
  EXPECT_EQ(Script(false).run(GetParam().script), expand(GetParam().withoutRecord));
}

INSTANTIATE_TEST_SUITE_P(
    WritePatterns, CaptureReaderTest,
    // Without a record: the slot order, silence, extra signals and overruns
    // are what the contents cannot tell.
    ::testing::Values(
        Case{"Ascending", "cr*40", "1-40 lost=0 possible=0", "1-40 lost=0 possible=0"},
        Case{"AscendingBehind", "cr*20 c*5 r cr", "1-26 lost=0 possible=0",
             "1-26 lost=0 possible=0"},
        Case{"DescendingRoundUnderOneHold", "D r D r D r", "1-48 lost=0 possible=0",
             "16 31-17 32 47-33 48 lost=0 possible=15"},
        Case{"Swapped", "cr*16 f1 f0 f2 r j3 cr*5", "1-24 lost=0 possible=0",
             "1-16 18 17 19-24 lost=0 possible=0"},
        Case{"SwappedSignalledEach", "cr*16 f1r f0r f2r j3 cr*5", "1-24 lost=0 possible=0",
             "1-24 lost=0 possible=0"},
        Case{"SixteenPerHold", "c*16 r c*16 r c*16 r", "1-48 lost=0 possible=0",
             "16-48 lost=0 possible=15"},
        Case{"SilenceInBursts", "cr*16 s*5 r cr s*3 r", "1-16 s*5 22 s*3 lost=0 possible=0",
             "1-16 s*5 22 s*3 lost=0 possible=0"},
        Case{"RoundsOfSilence", "s*16 r s*16 r s*16 r", "s*48 lost=0 possible=0",
             "s*2 lost=0 possible=15"},
        Case{"ExtraSignals", "cr r r cr r cr", "1-3 lost=0 possible=0",
             "1 1 2 3 lost=0 possible=0"},
        Case{"WritesWithoutASignal", "cr*16 c c c r", "1-19 lost=0 possible=0",
             "1-19 lost=0 possible=0"},
        Case{"Overrun", "cr*16 c*20 r cr", "1-16 21-37 lost=4 possible=0",
             "1-16 36 37 lost=0 possible=15"},
        Case{"HeartbeatForgetsNothing", "cr*17 c h r cr", "1-19 lost=0 possible=0",
             "1-17 19 lost=0 possible=1"},
        Case{"FailedWaitForgetsNothing", "cr*17 c F cr", "1-19 lost=0 possible=0",
             "1-17 19 lost=0 possible=1"},
        Case{"StartFindsTheRingWritten", "c*5 r cr", "1-6 lost=0 possible=0",
             "5 6 lost=0 possible=4"},
        Case{"WrittenBeforeTheChannelWasMade", "c*20 P cr*3", "21-23 lost=0 possible=0",
             "21-23 lost=0 possible=0"},
        Case{"SignalFromBeforeTheChannelWasMade", "c*20 P r cr*3", "21-23 lost=0 possible=0",
             "21-23 lost=0 possible=0"},
        Case{"RelaunchMidBurst", "cr*10 c*3 R r cr*3", "1-10 14-16 lost=0 possible=0",
             "1-10 14-16 lost=0 possible=0"},
        Case{"AnotherProcessRecord", "cr*16 O cr*3", "1-16 18 19 lost=0 possible=0",
             "1-19 lost=0 possible=0"},
        Case{"StaleRecordOfAnEarlierLaunch", "S P cr*3", "1-3 lost=0 possible=0",
             "1-3 lost=0 possible=0"}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(CaptureReader, AGapInAContextsNumbersIsThatContextsLoss) {
  Script script(true);
  EXPECT_EQ(script.run("cr*16 c*20 r cr"), expand("1-16 21-37 lost=4 possible=0"));
  EXPECT_EQ(script.contextLost(), 4u);
}

}  // namespace
}  // namespace acquisition_test
