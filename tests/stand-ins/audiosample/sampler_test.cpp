// The sampler program against the test as its host: start-up, the action
// table, capture blocks and their record, tones per context, settings,
// playback into a WAV sink, heartbeats and the end with its host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include "ipc/protocol.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"
#include "support/sampler_host_rig.h"
#include "support/test_environment.h"

namespace {

using audiosample_test::InputBlock;
using audiosample_test::RigSettings;
using audiosample_test::SamplerRig;

// 441 frames of four bytes, which is 10 ms of sound at 44,100 Hz.
constexpr std::size_t kBlockBytes = 1'764;

// Kind 1 is audio; heartbeats, blocks without a valid slot and other contexts are left out. The
// order of arrival is kept, which the sequence checks depend on.
std::vector<InputBlock> audioBlocksOf(const std::vector<InputBlock>& blocks, std::int64_t context) {
  std::vector<InputBlock> out;
  for (const InputBlock& block : blocks) {
    if (block.kind == 1 && block.slotValid && block.context == context) out.push_back(block);
  }
  return out;
}

// Looks at the samples of both channels. Widening to int first lets -32,768 become 32,768. Empty
// audio gives 0, the same as silence, so callers first make sure that they have blocks.
int peakOf(const std::vector<std::byte>& audio) {
  int peak = 0;
  for (std::size_t i = 0; i < audio.size() / 2; ++i) {
    peak = std::max(peak, std::abs(static_cast<int>(audiosample_test::sampleAt(audio, i))));
  }
  return peak;
}

// Frequency of the left channel from its sign changes over one block.
double frequencyOf(const std::vector<std::byte>& audio) {
  const std::size_t frames = audio.size() / 4;
  int crossings = 0;
  for (std::size_t i = 1; i < frames; ++i) {
    const bool before = audiosample_test::sampleAt(audio, 2 * (i - 1)) >= 0;
    const bool now = audiosample_test::sampleAt(audio, 2 * i) >= 0;
    if (before != now) ++crossings;
  }
  // A cycle changes sign twice. At 600 Hz a block of 441 frames holds 6 cycles and about 12
  // changes: 12 / 2 / 0.01 s = 600. One change more or less moves the result by 50 Hz. The audio
  // must hold at least one frame, or this divides by zero.
  return crossings / 2.0 / (static_cast<double>(frames) / 44'100.0);
}

TEST(Sampler, AnswersStartUpAndLogsItsStart) {
  SamplerRig rig;
  ASSERT_TRUE(rig.started());
  EXPECT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  // The log is written by another process, so the line is awaited before at(0), which throws when
  // there is none.
  ASSERT_TRUE(rig.waitForLog("action=0"));
  const std::string prefix = platform::toUtf8(rig.prefix());
  EXPECT_EQ(rig.logLines("start ").at(0),
            "start type=1 prefix=" + prefix + " source=tone sink=none");
  // The start-up action itself is logged with running=0; the actions after it show running=1.
  EXPECT_EQ(rig.logLines("action=0").at(0),
            "action=0 context=-1 param1=0 running=0 result=1 value=0");
  EXPECT_TRUE(
      rig.waitForLog("host pid=" + std::to_string(platform::currentProcessId()) + " watched"));
}

TEST(Sampler, ActionsChangeAndReportContextStates) {
  SamplerRig rig;
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  using ipc::Action;
  struct Step {
    Action action;
    std::int64_t context;
    std::int32_t param1;
    int result;
  };
  // The rows run in order against one sampler, so each expected result depends on the rows before
  // it. Context -1 stops every context at once, which is why 5 and 6 are both started first and
  // both queried afterwards. A row added or moved can change the results below it.
  const Step steps[] = {
      {Action::kIsCapturing, 5, 0, 0},
      {Action::kStartCapture, 5, 0, 1},
      {Action::kIsCapturing, 5, 0, 1},
      {Action::kStartCapture, 5, 0, 1},  // start twice: still one
      {Action::kStopCapture, 5, 0, 1},
      {Action::kIsCapturing, 5, 0, 0},
      {Action::kStartCapture, 5, 0, 1},
      {Action::kStartCapture, 6, 0, 1},
      {Action::kStopCapture, -1, 0, 1},
      {Action::kIsCapturing, 5, 0, 0},
      {Action::kIsCapturing, 6, 0, 0},
      {Action::kIsPlaying, 9, 0, 0},
      {Action::kStartPlayback, 9, 1234, 1},
      {Action::kIsPlaying, 9, 0, 1},
      {Action::kStopPlayback, 9, 0, 1},
      {Action::kIsPlaying, 9, 0, 0},
      {Action::kStartPlayback, 9, 0, 1},
      {Action::kStartPlayback, 10, 0, 1},
      {Action::kStopPlayback, -1, 0, 1},
      {Action::kIsPlaying, 9, 0, 0},
      {Action::kIsPlaying, 10, 0, 0},
      {Action::kReloadSettings, -1, 0, 1},
      // Refused: unknown codes, capture of a negative context, "all" as a
      // start, the link action on an instance of type 1.
      {static_cast<Action>(42), 0, 0, 0},
      {static_cast<Action>(-3), 0, 0, 0},
      {static_cast<Action>(10), 1, 0, 0},
      {Action::kStartCapture, -5, 0, 0},
      {Action::kStartCapture, -1, 0, 0},
      {Action::kStartPlayback, -1, 0, 0},
      {Action::kLinkCapture, 3842, 0, 0},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(rig.result(step.action, step.context, step.param1), step.result)
        << "action " << ipc::actionCode(step.action) << " context " << step.context;
  }
  // One log line per action, in the exact form the end-to-end tests parse.
  EXPECT_TRUE(rig.waitForLog("action=", 1 + std::size(steps)));
  // Only one step passes 1234, so this text picks out exactly one line, although context 9 is
  // started twice.
  const auto lines = rig.logLines("action=4 context=9 param1=1234");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "action=4 context=9 param1=1234 running=1 result=1 value=0");
  EXPECT_EQ(rig.logLines("action=42 ").at(0),
            "action=42 context=0 param1=0 running=1 result=0 value=0");
}

TEST(Sampler, LinkActionMarksTheContextOnTypeZero) {
  RigSettings settings;
  settings.instanceType = 0;
  SamplerRig rig(settings);
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  // The same action and context are refused in the action table test, where the instance has type
  // 1. Even here -1 is refused, as it names no single context.
  EXPECT_EQ(rig.result(ipc::Action::kLinkCapture, 3842), 1);
  EXPECT_TRUE(rig.waitForLog("link context=3842"));
  EXPECT_EQ(rig.result(ipc::Action::kLinkCapture, -1), 0);
}

TEST(Sampler, MalformedRequestsAreAnsweredOrIgnoredWithoutHarm) {
  SamplerRig rig;
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  using Limits32 = std::numeric_limits<std::int32_t>;
  using Limits64 = std::numeric_limits<std::int64_t>;
  // Extreme numbers for action, context and parameters. The sampler must answer each one, whatever
  // the result, since a request that kills or blocks it would leave the next without an answer.
  // The first row also starts a capture that the checks below rely on.
  const SamplerRig::Request odd[] = {
      {1, Limits64::max(), Limits32::max(), -1, 7, 0, std::nullopt},
      {4, Limits64::min(), Limits32::min(), Limits32::max(), 0xFFFF'FFFFu, 0, 0},
      {4, Limits64::max(), Limits32::max(), 0, 1, 0, 0xFFFF'FFFFu},
      {5, Limits64::min(), 0, 0, 0, 0, std::nullopt},
      {2, -2, Limits32::min(), 0, 0, 0, std::nullopt},
      {Limits32::min(), 0, 0, 0, 0, 0, std::nullopt},
      {Limits32::max(), 0, 0, 0, 0, 0, std::nullopt},
      {8, 77, 0, 0, 0, 0, std::nullopt},  // not playing
  };
  for (const auto& request : odd) {
    const auto answer = rig.act(request);
    ASSERT_TRUE(answer) << "action " << request.action;
  }
  // The indexes stand for the lowest possible action code and the query for context 77, which
  // never played. A row inserted above them would shift these checks to other requests.
  EXPECT_EQ(rig.act(odd[5])->result, 0);
  EXPECT_EQ(rig.act(odd[7])->result, 0);
  // The huge context is a valid capture context; the sampler keeps serving.
  EXPECT_EQ(rig.result(ipc::Action::kIsCapturing, Limits64::max()), 1);
  EXPECT_EQ(rig.result(ipc::Action::kStopCapture, -1), 1);
  EXPECT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  // A wait of zero only looks at the process: a timeout means that it is still running.
  EXPECT_EQ(platform::waitForSingleObject(rig.sampler().process.get(), 0), platform::kWaitTimeout);
}

TEST(Sampler, CaptureBlocksCarryContextSizeAndRecord) {
  SamplerRig rig;
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  ASSERT_EQ(rig.result(ipc::Action::kStartCapture, 5), 1);
  // Read as the module reads them: a signal set again after its block was
  // read (the reader was late) is no second block.
  const auto blocks = audioBlocksOf(rig.readBlocksCaughtUp(5'000, 30), 5);
  // Also protects the use of previous after the loop, which is empty if there was no block. With
  // 30 blocks the last sequence number must stay below 3 * 30 + 20 = 110.
  ASSERT_GE(blocks.size(), 20u);
  std::optional<std::uint64_t> previous;
  std::int64_t previousTime = 0;
  for (const InputBlock& block : blocks) {
    EXPECT_EQ(block.audio.size(), kBlockBytes);
    const auto record = block.record();
    ASSERT_TRUE(record) << "second area of " << block.second.size() << " bytes";
    // Numbers may have gaps, because a late reader misses blocks, but may not repeat: 4, 5, 8
    // passes and 4, 4 fails. Capture times may be equal but may not go back.
    if (previous) {
      EXPECT_GT(record->sequence, *previous);
      EXPECT_GE(record->captureTimeUs, previousTime);
    }
    previous = record->sequence;
    previousTime = record->captureTimeUs;
    // Compares a time stamped by the sampler with one taken here, so both processes must read the
    // same clock. A different starting point would show as a negative or very large age.
    const std::int64_t age = audiosample::CaptureRecord::nowUs() - record->captureTimeUs;
    EXPECT_GE(age, 0);
    EXPECT_LT(age, 5'000'000);
  }
  // The first block of a context counts from 0; few blocks are skipped.
  EXPECT_LT(*previous, 3 * blocks.size() + 20);
  EXPECT_GE(rig.readBlocks(200, 0).size(), 1u);
  ASSERT_EQ(rig.result(ipc::Action::kStopCapture, 5), 1);
  rig.readBlocks(100, 0);  // what was on its way
  // Filtered by context because heartbeats may still arrive after the stop; only audio of context
  // 5 would be wrong.
  EXPECT_TRUE(audioBlocksOf(rig.readBlocks(300, 0), 5).empty());
}

TEST(Sampler, EachContextHasItsOwnTone) {
  SamplerRig rig;
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  ASSERT_EQ(rig.result(ipc::Action::kStartCapture, 3), 1);   // 300 + 100 * 3 = 600 Hz
  ASSERT_EQ(rig.result(ipc::Action::kStartCapture, 27), 1);  // 300 + 100 * 7 = 1,000 Hz
  // Both contexts capture at the same time and their blocks arrive mixed, so one reading serves
  // both and is separated by context below.
  const auto blocks = rig.readBlocks(2'000, 0);
  for (const auto& [context, hertz] : {std::pair<std::int64_t, double>{3, 600.0}, {27, 1'000.0}}) {
    const auto own = audioBlocksOf(blocks, context);
    // Without this minimum a context that sent nothing would pass, as the loop below would have
    // nothing to check.
    ASSERT_GE(own.size(), 5u) << context;
    for (const InputBlock& block : own) {
      // The tolerance of 100 Hz equals two sign changes in a block, room for a tone that starts or
      // ends close to a zero crossing.
      EXPECT_NEAR(frequencyOf(block.audio), hertz, 100.0) << context;
      EXPECT_NEAR(peakOf(block.audio), 16'384, 200);  // samples miss the crest a little
      // Both channels carry the same tone.
      for (std::size_t frame = 0; frame < 441; ++frame) {
        ASSERT_EQ(audiosample_test::sampleAt(block.audio, 2 * frame),
                  audiosample_test::sampleAt(block.audio, 2 * frame + 1));
      }
    }
  }
}

TEST(Sampler, SendsHeartbeatsWhileNothingCaptures) {
  SamplerRig rig;
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  // At one heartbeat every 500 ms at the latest, 1,300 ms must hold at least two. No capture was
  // started, so a single audio block is a failure.
  const auto blocks = rig.readBlocks(1'300, 0);
  std::size_t heartbeats = 0;
  for (const InputBlock& block : blocks) {
    EXPECT_NE(block.kind, 1);
    if (block.kind != 1) ++heartbeats;
  }
  // One at least every 500 ms.
  EXPECT_GE(heartbeats, 2u);
}

TEST(Sampler, InputVolumeAndMuteFollowTheSettingsFile) {
  SamplerRig rig;
  // Written before the start-up action, which reads the file without a reload; the log line
  // awaited below confirms the value it took.
  ASSERT_TRUE(audiosample_test::writeSetting(rig.uid(), "InputVoiceValue", "50"));
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  EXPECT_TRUE(rig.waitForLog("section=" + std::to_string(rig.uid()) + " InputVoiceValue=50"));
  ASSERT_EQ(rig.result(ipc::Action::kStartCapture, 4), 1);
  auto blocks = audioBlocksOf(rig.readBlocks(3'000, 10), 4);
  ASSERT_FALSE(blocks.empty());
  // Half of the full tone's amplitude of 16,384.
  EXPECT_NEAR(peakOf(blocks.back().audio), 8'192, 100);

  ASSERT_TRUE(audiosample_test::writeSetting(rig.uid(), "InPutMute", "1"));
  ASSERT_EQ(rig.result(ipc::Action::kReloadSettings, -1), 1);
  // Blocks already on their way still carry the old volume and would break the check for silence,
  // so they are read and thrown away.
  rig.readBlocks(100, 0);  // blocks made before the reload
  blocks = audioBlocksOf(rig.readBlocks(3'000, 10), 4);
  ASSERT_FALSE(blocks.empty());
  // Mute must silence the samples and not stop the blocks, hence the check for blocks before this
  // loop.
  for (const InputBlock& block : blocks) EXPECT_EQ(peakOf(block.audio), 0);

  // Both keys are changed before one reload. Clearing the mute alone would bring back the volume
  // of 50 still in the file and a peak of 8,192.
  ASSERT_TRUE(audiosample_test::writeSetting(rig.uid(), "InPutMute", "0"));
  ASSERT_TRUE(audiosample_test::writeSetting(rig.uid(), "InputVoiceValue", "100"));
  ASSERT_EQ(rig.result(ipc::Action::kReloadSettings, -1), 1);
  rig.readBlocks(100, 0);
  blocks = audioBlocksOf(rig.readBlocks(3'000, 10), 4);
  ASSERT_FALSE(blocks.empty());
  EXPECT_NEAR(peakOf(blocks.back().audio), 16'384, 200);
}

TEST(Sampler, ExitsSoonAfterItsHostEnds) {
  audiosample_test::ChildProcess host = audiosample_test::startTestHost(L"sleep_60000");
  ASSERT_TRUE(host.running());
  // The rig normally names the test process as host. The request below names the child instead, so
  // that the host can be ended while the test goes on.
  SamplerRig rig;
  SamplerRig::Request startUp;
  startUp.hostPid = host.processId;
  ASSERT_TRUE(rig.act(startUp));
  // The kill must come after the sampler has begun to watch; the time measured below is then only
  // that from the host's end to the sampler's.
  ASSERT_TRUE(rig.waitForLog("host pid=" + std::to_string(host.processId) + " watched"));
  host.kill();
  const std::uint32_t start = platform::tickCount();
  ASSERT_TRUE(rig.waitForExit());
  EXPECT_LT(platform::tickCount() - start, 1'500u);
  EXPECT_EQ(rig.logLines("exit ").at(0), "exit reason=host-gone");
}

// As on a user's machine: the host starts the sampler itself, and the
// sampler outlives nothing of it once it has been killed.
TEST(Sampler, ExitsWhenTheHostThatStartedItIsKilled) {
  SamplerRig logOnly;  // only for its log file: the sampler inherits the variable
  // This sampler is not the one under test, and ending it leaves the log to the one the host
  // starts.
  logOnly.sampler().kill();
  const std::string reportName = audiosample_test::uniqueText("launchreport");
  // Eight bytes that the host fills in: the sampler's process id in the first four and the answer
  // to its start-up action in the last four.
  ipc::SharedMemory report(platform::fromUtf8(reportName), 8);
  ASSERT_FALSE(report.bytes().empty());
  audiosample_test::ChildProcess host;
  {
    // Set only while the host is started, which passes it on to its sampler; the inner block ends
    // the change straight after. The host is declared outside so that it outlives the block.
    platform_test::ScopedEnvironment log("AUDIOSAMPLE_LOG", logOnly.logPath().string());
    host = audiosample_test::startTestHost(L"launch_" + platform::fromUtf8(reportName));
  }
  ASSERT_TRUE(host.running());
  const auto load32 = [&](std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      value |= static_cast<std::uint32_t>(report.bytes()[offset + i]) << (8 * i);
    }
    return value;
  };
  const std::uint32_t start = platform::tickCount();
  // Zero means that nothing was reported yet. The second number is read right after the first
  // without a wait of its own, so the host has to store it no later than the process id.
  while (load32(0) == 0 && platform::tickCount() - start < audiosample_test::kGuardMs) {
    platform::sleepMs(10);
  }
  const std::uint32_t samplerPid = load32(0);
  ASSERT_NE(samplerPid, 0u);
  EXPECT_EQ(load32(4), 2u);  // answered the start-up action with 1
  audiosample_test::ChildProcess sampler;
  // Opened while the sampler is surely alive. After the kill its id could already be gone, and
  // there would be no handle to wait on.
  sampler.process.reset(platform::openProcess(samplerPid));
  ASSERT_TRUE(sampler.running());
  host.kill();
  const std::uint32_t killed = platform::tickCount();
  // The handle is signalled by the end of the process itself, so this needs no log line and no
  // help from the killed host.
  EXPECT_EQ(platform::waitForSingleObject(sampler.process.get(), audiosample_test::kGuardMs),
            platform::kWaitObject0);
  EXPECT_LT(platform::tickCount() - killed, 1'500u);
}

}  // namespace
