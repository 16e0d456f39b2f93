// The faults the service's tests ask of the sampler (AUDIOSAMPLE_FAULTS),
// each seen from the host's side, and AUDIOSAMPLE_FAULTS_ONCE.
#include <gtest/gtest.h>

#include "ipc/protocol.h"
#include "platform/time/clock.h"
#include "support/sampler_host_rig.h"

namespace {

using audiosample_test::InputBlock;
using audiosample_test::RigSettings;
using audiosample_test::SamplerRig;

RigSettings withFaults(const std::string& faults) {
  RigSettings settings;
  settings.environment["AUDIOSAMPLE_FAULTS"] = faults;
  return settings;
}

// A wait of zero only polls: a timeout means that the process handle is not signalled, so the
// sampler still runs.
bool alive(SamplerRig& rig) {
  return platform::waitForSingleObject(rig.sampler().process.get(), 0) == platform::kWaitTimeout;
}

TEST(Faults, ExitAndCrashEndTheProcessWhereAsked) {
  struct Case {
    std::string faults;
    int answered;          // actions answered before the end
    std::string lastLine;  // the sampler's last words
  };
  // Start-up has code 0 and kIsCapturing code 6, so exit-on-action=0 ends the sampler before any
  // answer, while exit-on-action=6 lets start-up be answered first.
  const Case cases[] = {
      {"exit-after-actions=2", 2, "exit reason=fault-exit-after-actions"},
      {"crash-after-actions=1", 1, "crash (fault crash-after-actions)"},
      {"exit-on-action=0", 0, "exit reason=fault-exit-on-action action=0"},
      {"exit-on-action=6", 1, "exit reason=fault-exit-on-action action=6"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.faults);
    SamplerRig rig(withFaults(test.faults));
    int answered = 0;
    using ipc::Action;
    for (const auto& [action, context] : {std::pair<Action, std::int64_t>{Action::kStartUp, -1},
                                          {Action::kIsCapturing, 1},
                                          {Action::kIsPlaying, 1}}) {
      // A negative result means no answer came. With exit-after-actions=2 the third action ends
      // the loop, with `answered` at 2.
      if (rig.result(action, context) < 0) break;
      ++answered;
    }
    EXPECT_EQ(answered, test.answered);
    // The log is read only after the exit, so its last line is final.
    ASSERT_TRUE(rig.waitForExit());
    const auto lines = rig.logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), test.lastLine);
  }
}

TEST(Faults, HangAndLateAnswers) {
  {
    // A hang differs from an exit: the request is logged and left unanswered, but the process
    // stays alive. With 0 even start-up hangs; with 1, below, start-up is answered and the next
    // action hangs.
    SamplerRig rig(withFaults("hang-after-actions=0"));
    SamplerRig::Request startUp;
    EXPECT_FALSE(rig.act(startUp, 500));
    EXPECT_TRUE(rig.waitForLog("request not answered code=0"));
    EXPECT_TRUE(alive(rig));
  }
  {
    SamplerRig rig(withFaults("hang-after-actions=1"));
    EXPECT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
    SamplerRig::Request query;
    query.action = ipc::actionCode(ipc::Action::kIsCapturing);
    EXPECT_FALSE(rig.act(query, 500));
    EXPECT_TRUE(rig.waitForLog("request not answered code=6"));
    EXPECT_TRUE(alive(rig));
  }
  {
    // Late answers, and the two pairs served side by side: a buffer query
    // sent while an action is in progress is answered as late, not later.
    SamplerRig rig(withFaults("answer-late-ms=600"));
    const std::uint32_t start = platform::tickCount();
    SamplerRig::Request startUp;
    ASSERT_TRUE(rig.sendAction(startUp));
    // Sent before the action's answer is awaited, so both requests are pending at once.
    const auto buffer = rig.bufferQuery(5);
    const std::uint32_t bufferAnswered = platform::tickCount() - start;
    const auto action = rig.awaitAction();
    const std::uint32_t actionAnswered = platform::tickCount() - start;
    ASSERT_TRUE(buffer && action);
    EXPECT_EQ(action->result, 1);
    EXPECT_GE(bufferAnswered, 590u);
    EXPECT_GE(actionAnswered, 590u);
    // Each answer is 600 ms late. Served one after the other, the second would come at about 1200
    // ms, past this limit; side by side both come soon after 600. The lower limit of 590 leaves 10
    // ms for the coarseness of the tick count.
    EXPECT_LT(bufferAnswered, 1'150u);
    EXPECT_LT(actionAnswered, 1'150u);
  }
}

TEST(Faults, SilenceAndHeldMutexesStopTheData) {
  {
    SamplerRig rig(withFaults("silent-after-ms=300"));
    ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
    ASSERT_EQ(rig.result(ipc::Action::kStartCapture, 2), 1);
    platform::sleepMs(400);
    // Takes out the blocks sent before the silence began; otherwise the next read could return
    // them and fail the check.
    rig.readBlocks(50);
    EXPECT_TRUE(rig.readBlocks(700).empty());
    EXPECT_TRUE(alive(rig));
  }
  {
    SamplerRig rig(withFaults("hold-input-mutex-after-ms=200"));
    ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
    ASSERT_TRUE(rig.waitForLog("input mutex held"));
    ipc::NamedMutex mutex(ipc::mutexName(ipc::blockName(rig.prefix(), ipc::kInputDataKind)));
    // The wait on the same named mutex must time out: the sampler still holds it, and being alive
    // it has not abandoned it.
    EXPECT_EQ(platform::waitForSingleObject(mutex.handle(), 200), platform::kWaitTimeout);
    EXPECT_TRUE(alive(rig));
  }
  {
    SamplerRig rig(withFaults("die-holding-input-mutex-after-ms=200"));
    ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
    // Opened while the sampler may still run, so that this handle keeps the mutex in being. On
    // Windows a named mutex goes with its last handle, and one created after the exit would be
    // new, not abandoned.
    ipc::NamedMutex mutex(ipc::mutexName(ipc::blockName(rig.prefix(), ipc::kInputDataKind)));
    ASSERT_TRUE(rig.waitForExit());
    // Its owner died holding it: the next wait acquires it, abandoned.
    EXPECT_EQ(platform::waitForSingleObject(mutex.handle(), 1'000), platform::kWaitAbandoned0);
    // An abandoned wait still gives ownership, so the mutex has to be released.
    platform::releaseMutex(mutex.handle());
  }
  {
    SamplerRig rig(withFaults("hold-output-mutex-after-ms=300"));
    ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
    // The output mutex belongs to one playback context, so playback of context 9 is started first
    // and the mutex name below is built from the same 9.
    ASSERT_EQ(rig.result(ipc::Action::kStartPlayback, 9), 1);
    ASSERT_TRUE(rig.waitForLog("output mutex held context=9"));
    ipc::NamedMutex mutex(ipc::mutexName(ipc::outputChannelBlockName(rig.prefix(), 9)));
    EXPECT_EQ(platform::waitForSingleObject(mutex.handle(), 200), platform::kWaitTimeout);
    EXPECT_TRUE(alive(rig));
  }
}

TEST(Faults, MalformedBlocksAlternateWithGoodOnes) {
  SamplerRig rig(withFaults("malformed=slot16+slot-1+len10241+len4294967295+kind7"));
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  ASSERT_EQ(rig.result(ipc::Action::kStartCapture, 4), 1);
  const auto blocks = rig.readBlocks(3'000, 200);
  std::size_t good = 0, slot16 = 0, slotMinus1 = 0, badLength = 0, kind7 = 0, heartbeats = 0;
  for (const InputBlock& block : blocks) {
    // The order matters: kind and slot number are looked at before slotValid, so a block with slot
    // 16 or -1 is counted under its slot, and only a wrong length is left for badLength.
    if (block.kind == 0) {
      ++heartbeats;  // sent before the capture started
    } else if (block.kind == 7) {
      ++kind7;
    } else if (block.slotIndex == 16) {
      ++slot16;
    } else if (block.slotIndex == -1) {
      ++slotMinus1;
    } else if (!block.slotValid) {
      ++badLength;
    } else if (block.record()) {
      ++good;
    }
  }
  EXPECT_GT(good, 20u);
  EXPECT_GT(slot16, 0u);
  EXPECT_GT(slotMinus1, 0u);
  EXPECT_GT(badLength, 0u);
  EXPECT_GT(kind7, 0u);
  // The sum shows that no block fell through the chain, such as one with a valid slot but no
  // readable record.
  EXPECT_EQ(good + slot16 + slotMinus1 + badLength + kind7 + heartbeats, blocks.size());
  EXPECT_LE(heartbeats, 1u);
  EXPECT_TRUE(alive(rig));
}

TEST(Faults, OnceMarkerLetsTheRelaunchedSamplerRunClean) {
  RigSettings settings = withFaults("exit-after-actions=1");
  // A path of its own, so that no marker from another run turns the fault off for the first
  // sampler.
  const std::filesystem::path marker = audiosample_test::freshPath("once_");
  const std::u8string markerText = marker.u8string();
  settings.environment["AUDIOSAMPLE_FAULTS_ONCE"] =
      std::string(markerText.begin(), markerText.end());
  {
    SamplerRig first(settings);
    EXPECT_EQ(first.result(ipc::Action::kStartUp, -1), 1);
    EXPECT_TRUE(first.waitForExit());
  }
  // The first sampler leaves the marker behind; finding it, the second one, started with the same
  // settings, does not apply its faults.
  EXPECT_TRUE(std::filesystem::exists(marker));
  SamplerRig second(settings);
  EXPECT_EQ(second.result(ipc::Action::kStartUp, -1), 1);
  // With the fault active the sampler would have ended after start-up, so a second answer, 0 for
  // not capturing, shows that it is off.
  EXPECT_EQ(second.result(ipc::Action::kIsCapturing, 1), 0);
  EXPECT_TRUE(alive(second));
  EXPECT_EQ(second.logLines("faults not applied").size(), 1u);
  std::filesystem::remove(marker);
}

}  // namespace
