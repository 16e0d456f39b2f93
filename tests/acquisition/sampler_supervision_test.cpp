// Sampler supervision against our real sampler program: the relaunch after
// its death or silence, the replay of the wanted contexts, and what a lost
// sampler leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ipc/protocol.h"
#include "live_service.h"
#include "platform/process/process.h"
#include "support/resource_census.h"
#include "support/test_environment.h"

namespace acquisition_test {
namespace {

using acquisition::testAccess;

constexpr std::int32_t kStartCapture = ipc::actionCode(ipc::Action::kStartCapture);
constexpr std::int32_t kStartPlayback = ipc::actionCode(ipc::Action::kStartPlayback);

std::vector<std::pair<std::int32_t, std::int64_t>> startsOf(const std::vector<SamplerAction>& all) {
  std::vector<std::pair<std::int32_t, std::int64_t>> starts;
  for (const auto& action : all) {
    if (action.action == kStartCapture || action.action == kStartPlayback)
      starts.emplace_back(action.action, action.context);
  }
  return starts;
}

TEST(SamplerSupervision, AKilledSamplerIsRelaunchedAndEveryContextReplayedInOrder) {
  LiveService live;
  ASSERT_TRUE(live.service.startMIc(false, 9));
  ASSERT_TRUE(live.service.startMIc(false, 5));
  ASSERT_TRUE(live.service.startSound(7, 11));
  ASSERT_TRUE(live.service.startSound(3, 0));
  ASSERT_TRUE(live.receiver.waitFor(3, 5));
  const std::uint32_t old = samplerPid(live.service);
  const std::wstring oldPrefix = testAccess(live.service).instancePrefix();
  const ResourceCensus before = ResourceCensus::take();

  live.killSampler();
  ASSERT_TRUE(live.relaunchedFrom(old, 5));
  const std::uint32_t fresh = samplerPid(live.service);
  EXPECT_TRUE(live.receiver.waitFor(3, 9));

  // Capture before playback, each side in ascending order.
  const auto replay = live.sampler.actionsOf(fresh);
  ASSERT_FALSE(replay.empty());
  EXPECT_EQ(replay.front().action, ipc::actionCode(ipc::Action::kStartUp));
  EXPECT_EQ(startsOf(replay),
            (std::vector<std::pair<std::int32_t, std::int64_t>>{
                {kStartCapture, 5}, {kStartCapture, 9}, {kStartPlayback, 3}, {kStartPlayback, 7}}));
  for (const auto& action : replay) {
    if (action.action == kStartPlayback && action.context == 7) {
      EXPECT_EQ(action.param1, 11);
    }
  }
  EXPECT_TRUE(
      live.log.contains("info", "kelvAudioAcquisition::_MicAudioOuputThread process exit!"));

  // The playback channels are rebuilt under the new prefix.
  const std::wstring newPrefix = testAccess(live.service).instancePrefix();
  EXPECT_NE(newPrefix, oldPrefix);
  EXPECT_TRUE(live.log.contains("info", "kelvAudioAcquisition::_createAudioOutputTransChnl " +
                                            narrow(newPrefix) +
                                            "AUDIO_OUTPUT_DATA_TRANS_CHANNEL_id7"));
  EXPECT_TRUE(live.service.sendSoundData(std::string(1'764, '\x11'), 7));
  EXPECT_TRUE(live.service.isStaringSound(7));

  // Nothing of the old sampler is left: its process is reaped, its objects
  // are gone, and this process holds no more threads or descriptors.
  EXPECT_TRUE(eventually([&] { return processGone(old); }));
  EXPECT_TRUE(eventually([&] { return objectFilesNamed(narrow(oldPrefix)) == 0; }));
  EXPECT_TRUE(eventually([&] { return ResourceCensus::take().atMost(before); }))
      << ResourceCensus::take().describe() << " vs " << before.describe();
}

TEST(SamplerSupervision, RestartOfOneContextTouchesOnlyThatContext) {
  LiveService live;
  ASSERT_TRUE(live.service.startMIc(false, 5));
  ASSERT_TRUE(live.service.startSound(6, 0));
  const std::uint32_t pid = samplerPid(live.service);
  const std::size_t before = live.sampler.actionsOf(pid).size();
  EXPECT_TRUE(testAccess(live.service)._restartContext(6));
  const auto after = live.sampler.actionsOf(pid);
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back().action, ipc::actionCode(ipc::Action::kStartPlayback));
  EXPECT_EQ(after.back().context, 6);

  // A running sampler is not launched again.
  EXPECT_FALSE(testAccess(live.service)._startModule(true));
  EXPECT_EQ(samplerPid(live.service), pid);
}

TEST(SamplerSupervision, ASamplerThatDiesInItsStartUpAnswerIsReplacedAtOnce) {
  LiveService live(1, "exit-on-action=0");
  ASSERT_TRUE(live.service.startMIc(false, 5));
  EXPECT_TRUE(live.log.contains("error", "kelvAudioAcquisition::_RSP process exit."));
  EXPECT_TRUE(live.receiver.waitFor(3, 5));
}

// A relaunch that fails (the new sampler dies in its start-up answer) is
// tried again a moment later, without any host call: the wanted context
// delivers again.
TEST(SamplerSupervision, AFailedRelaunchIsTriedAgainWhileContextsAreWanted) {
  LiveService live;
  ASSERT_TRUE(live.service.startMIc(false, 5));
  const std::uint32_t old = samplerPid(live.service);
  // For the next sampler only (the faults apply once).
  const platform_test::ScopedEnvironment faults("AUDIOSAMPLE_FAULTS", "exit-on-action=0");
  live.killSampler();
  ASSERT_TRUE(eventually(
      [&] {
        return live.log.contains("error",
                                 "kelvAudioAcquisition::_MicAudioOuputThread create process fail.");
      },
      15'000));
  ASSERT_TRUE(live.relaunchedFrom(old, 5, 15'000));
  EXPECT_TRUE(live.log.contains("info",
                                "kelvAudioAcquisition::_MicAudioOuputThread relaunch retry=1 after "
                                "1000 ms."));
}

TEST(SamplerSupervision, ASamplerThatDiesHoldingTheInputMutexIsRelaunched) {
  LiveService live(1, "die-holding-input-mutex-after-ms=1500");
  ASSERT_TRUE(live.service.startMIc(false, 5));
  const std::uint32_t old = samplerPid(live.service);
  EXPECT_TRUE(live.relaunchedFrom(old, 5));
}

// The slow ones: nothing arrives for more than 8 s.
TEST(SamplerSupervision, ASilentSamplerIsRelaunchedAfterEightSeconds) {
  LiveService live(1, "silent-after-ms=1500");
  ASSERT_TRUE(live.service.startMIc(false, 5));
  const std::uint32_t old = samplerPid(live.service);
  ASSERT_TRUE(live.sampler.waitForLog(old, "start"));
  const auto silentFrom = std::chrono::steady_clock::now() + std::chrono::milliseconds(1'500);
  ASSERT_TRUE(live.relaunchedFrom(old, 5, 20'000));
  EXPECT_GE(std::chrono::steady_clock::now() - silentFrom, std::chrono::milliseconds(8'000));
  EXPECT_TRUE(live.log.contains("info", "kelvAudioAcquisition::_MicAudioOuputThread leave thread"));
}

// The sampler signals a block and then keeps the input mutex: the capture
// thread gives up on the mutex, and the silence rule relaunches the sampler.
TEST(SamplerSupervision, AStuckSamplerHoldingTheInputMutexCannotFreezeTheCaptureThread) {
  LiveService live(1, "hold-input-mutex-after-ms=1500");
  ASSERT_TRUE(live.service.startMIc(false, 5));
  const std::uint32_t old = samplerPid(live.service);
  ASSERT_TRUE(live.sampler.waitForLog(old, "input mutex held"));
  ASSERT_TRUE(live.relaunchedFrom(old, 5, 20'000));
}

TEST(SamplerSupervision, AStuckSamplerHoldingAnOutputMutexBlocksNeitherSendsNorTheRelaunch) {
  LiveService live(1, "hold-output-mutex-after-ms=1000");
  ASSERT_TRUE(live.service.startMIc(false, 5));
  ASSERT_TRUE(live.service.startSound(7, 0));
  const std::uint32_t old = samplerPid(live.service);
  ASSERT_TRUE(live.sampler.waitForLog(old, "output mutex"));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(live.service.sendSoundData(std::string(100, '\x01'), 7));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4'000));

  // A host thread keeps sending while the capture thread relaunches.
  std::atomic<bool> sending{true};
  std::thread sender([&] {
    while (sending.load()) static_cast<void>(live.service.sendSoundData("abcd", 7));
  });
  live.killSampler();
  EXPECT_TRUE(live.relaunchedFrom(old, 5));
  sending.store(false);
  sender.join();
  EXPECT_TRUE(live.service.sendSoundData("abcd", 7));
}

}  // namespace
}  // namespace acquisition_test
