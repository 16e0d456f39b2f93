// The six context operations against our real sampler program, launched by
// the service on the first start.
#include <gtest/gtest.h>

#include <thread>

#include "acquisition/acquisition_config.h"
#include "ipc/protocol.h"
#include "live_service.h"
#include "platform/text/wide_text.h"
#include "support/work_folder.h"

namespace acquisition_test {
namespace {

using acquisition::testAccess;

// 44,100 / 100 = 441 frames of 4 bytes each, which gives 1,764.
constexpr std::size_t kBlockBytes = 1'764;  // 10 ms of 44,100 Hz 16-bit stereo

// Strips the actions to their codes so that one comparison checks number, values and order
// together.
std::vector<std::int32_t> codes(const std::vector<SamplerAction>& actions) {
  std::vector<std::int32_t> out;
  for (const auto& action : actions) out.push_back(action.action);
  return out;
}

// Type 11's objects are named with a separator before the process id, on
// both sides: its sampler serves it, and no type-1 host could share them.
TEST(ContextControl, ATwoDigitInstanceTypeNamesItsObjectsApart) {
  LiveService live(11);
  ASSERT_TRUE(live.service.startMIc(false, 5));
  const std::uint32_t pid = samplerPid(live.service);
  ASSERT_NE(pid, 0u);
  EXPECT_EQ(testAccess(live.service).instancePrefix(), L"audiosample_11_" + std::to_wstring(pid));
  ASSERT_TRUE(live.receiver.waitFor(5, 5));
}

// Follows one start from process launch to sound: the process id names the instance, the sampler's
// own action list shows what it was told, and the tone measured in the received audio shows that
// the right context is being captured.
TEST(ContextControl, FirstStartLaunchesTheSamplerAndItsToneReachesTheReceiver) {
  LiveService live;
  ASSERT_TRUE(live.service.startMIc(false, 5));

  const std::uint32_t pid = samplerPid(live.service);
  ASSERT_NE(pid, 0u);
  // The 1 belongs to the fixed text, not to the process id: a sampler with id 4321 gives
  // audiosample_14321.
  EXPECT_EQ(testAccess(live.service).instancePrefix(), L"audiosample_1" + std::to_wstring(pid));
  EXPECT_TRUE(live.log.contains(
      "info", "kelvAudioAcquisition::_spawn_helper audiosample_1" + std::to_string(pid)));
  // The whole list is compared, so an extra or repeated action fails as well as a missing one. The
  // context checked next is that of the second action.
  EXPECT_EQ(codes(live.sampler.actionsOf(pid)), (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(live.sampler.actionsOf(pid).back().context, 5);

  ASSERT_TRUE(live.receiver.waitFor(20, 5));
  const auto blocks = live.receiver.blocks(5);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].audio.size(), kBlockBytes);
    ASSERT_TRUE(blocks[i].record.has_value());
    if (i > 0) {
      // Strictly greater, not one more: a lost block is tolerated here, while a repeated or
      // reordered one fails.
      EXPECT_GT(blocks[i].record->sequence, blocks[i - 1].record->sequence);
    }
  }
  const ToneMeasure tone = measureTone(joinedAudio(blocks));
  EXPECT_NEAR(tone.frequencyHz, 800.0, 20.0);  // context 5's own tone
  // 16,384 is half of the 16-bit full scale of 32,768.
  EXPECT_NEAR(tone.peak, 16'384, 200);
}

// Both contexts run in one service at once. Since their tones differ, audio handed to the wrong
// context would show up as a wrong frequency.
TEST(ContextControl, TwoContextsArriveApartWithTheirOwnTones) {
  LiveService live;
  ASSERT_TRUE(live.service.startMIc(false, 1));
  ASSERT_TRUE(live.service.startMIc(true, 12));
  ASSERT_TRUE(live.receiver.waitFor(20, 1));
  ASSERT_TRUE(live.receiver.waitFor(20, 12));
  EXPECT_NEAR(measureTone(joinedAudio(live.receiver.blocks(1))).frequencyHz, 400.0, 20.0);
  EXPECT_NEAR(measureTone(joinedAudio(live.receiver.blocks(12))).frequencyHz, 1'500.0, 30.0);
}

struct ContextRule {
  std::int32_t instanceType;
  std::int64_t context;
  bool accepted;
};

class ContextRules : public ::testing::TestWithParam<ContextRule> {};

// An accepted row must deliver blocks. A refused one must leave no trace beyond its error line: no
// sampler process, no remembered context and no configuration log line.
TEST_P(ContextRules, InstanceTypeDecidesWhichCaptureContextsAreTaken) {
  const ContextRule rule = GetParam();
  LiveService live(rule.instanceType);
  EXPECT_EQ(live.service.startMIc(false, rule.context), rule.accepted);
  if (rule.accepted) {
    EXPECT_TRUE(live.receiver.waitFor(3, rule.context));
    return;
  }
  EXPECT_TRUE(
      live.log.contains("error", "kelvAudioAcquisition::startMIc context error.instance type [" +
                                     std::to_string(rule.instanceType) + "],context [" +
                                     std::to_string(rule.context) + "]"));
  EXPECT_EQ(samplerPid(live.service), 0u);
  EXPECT_TRUE(testAccess(live.service).inputContexts().empty());
  EXPECT_EQ(live.log.count("kelvAudioAcquisitionConfig::"), 0u);  // nothing written
}

// Type 1 refuses 3842 and type 0 refuses 7, while type 2 takes both of these contexts.
INSTANTIATE_TEST_SUITE_P(Table, ContextRules,
                         ::testing::Values(ContextRule{1, 3842, false}, ContextRule{0, 7, false},
                                           ContextRule{2, 3842, true}, ContextRule{2, 7, true}));

TEST(ContextControl, StopAndQueryFollowTheSampler) {
  LiveService live;
  ASSERT_TRUE(live.service.startMIc(false, 5));
  ASSERT_TRUE(live.service.startMIc(false, 6));
  ASSERT_TRUE(live.service.startMIc(false, 7));
  const std::uint32_t pid = samplerPid(live.service);
  EXPECT_TRUE(live.service.isStaringMic(6));

  // A context never started is refused before anything is sent.
  const std::size_t before = live.sampler.actionsOf(pid).size();
  EXPECT_FALSE(live.service.isStaringMic(9));
  EXPECT_EQ(live.sampler.actionsOf(pid).size(), before);

  EXPECT_TRUE(live.service.stopMIc(6));
  // The contexts were started with false yet are stored with true, so the stored value is not
  // startMIc's first argument.
  EXPECT_EQ(testAccess(live.service).inputContexts(),
            (std::map<std::int64_t, bool>{{5, true}, {7, true}}));
  EXPECT_FALSE(live.service.isStaringMic(6));

  // -1 stops every context still running, here 5 and 7.
  EXPECT_TRUE(live.service.stopMIc(-1));
  EXPECT_TRUE(testAccess(live.service).inputContexts().empty());
  // The first pause lets blocks already on their way arrive before the receiver is cleared. At 10
  // ms a block, the second would bring about twenty from a context that was still running.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  live.receiver.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(live.receiver.blocks().empty());
}

// The audio bytes of a WAV file the sampler's sink wrote.
std::string wavData(const std::filesystem::path& file) {
  // Skips the 4-byte tag and the 4-byte length after it without reading the length, so the result
  // is whatever has been written so far. A file without a complete data header gives an empty
  // string, which lets callers poll while the sink is still writing.
  const std::string bytes = platform_test::readFile(file);
  const std::size_t at = bytes.find("data");
  return at == std::string::npos || at + 8 > bytes.size() ? std::string() : bytes.substr(at + 8);
}

// Repeatable noise: the same seed gives the same bytes, and the top byte of each state is used.
// Seed 1 leads to state 1,103,527,590, whose top byte is 65. Unsigned overflow wraps by
// definition, so the sequence is well defined.
std::string patternBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned state = seed;
  for (char& byte : bytes) {
    state = state * 1'103'515'245u + 12'345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

TEST(ContextControl, PlaybackBytesArriveUnchangedInTheSamplersSink) {
  LiveService live;
  // Volume and mute are set before the start because the sink is compared byte for byte, and any
  // scaling would change the samples.
  live.service.setOutPutVoiceValue(100);
  live.service.setOutPutMute(false);
  ASSERT_TRUE(live.service.startSound(7, 123));
  const std::uint32_t pid = samplerPid(live.service);
  ASSERT_NE(pid, 0u);
  const auto actions = live.sampler.actionsOf(pid);
  ASSERT_FALSE(actions.empty());
  EXPECT_EQ(actions.back().action, ipc::actionCode(ipc::Action::kStartPlayback));
  EXPECT_EQ(actions.back().context, 7);
  EXPECT_EQ(actions.back().param1, 123);
  EXPECT_TRUE(live.service.isStaringSound(7));

  std::string sent;
  for (unsigned chunk = 0; chunk < 10; ++chunk) {
    // The chunk number is the seed, so swapped, repeated or dropped chunks would make the final
    // comparison fail.
    const std::string bytes = patternBytes(17'640, chunk);  // 100 ms each
    ASSERT_TRUE(live.service.sendSoundData(bytes, 7));
    sent += bytes;
    // One block at a time: the sampler reads each before the next is written.
    ASSERT_TRUE(eventually([&] { return live.service.getPlayingBuffer(7) > 0 || chunk == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(live.service.getPlayingBuffer(7), 0);
  // Waits on size alone; the equality that follows then catches both changed and surplus bytes.
  ASSERT_TRUE(
      eventually([&] { return wavData(live.sampler.sinkFile(7)).size() >= sent.size(); }, 10'000));
  EXPECT_EQ(wavData(live.sampler.sinkFile(7)), sent);

  EXPECT_TRUE(live.service.stopSound(7));
  EXPECT_TRUE(testAccess(live.service).outputContexts().empty());
  EXPECT_EQ(testAccess(live.service).outputChannelCount(), 0u);
  EXPECT_FALSE(live.service.sendSoundData("xx", 7));
}

// Sixteen playback contexts fill the slots. The refused seventeenth must not stay among the wanted
// contexts, unlike a microphone start that fails for want of a sampler.
TEST(ContextControl, SeventeenthPlaybackContextFindsNoSlot) {
  LiveService live;
  for (std::int64_t context = 1; context <= 16; ++context) {
    ASSERT_TRUE(live.service.startSound(context, 0)) << context;
  }
  EXPECT_FALSE(live.service.startSound(17, 0));
  EXPECT_TRUE(live.log.contains("error", "kelvAudioAcquisition::startSound not more free space."));
  EXPECT_EQ(testAccess(live.service).outputContexts().count(17), 0u);
}

TEST(ContextControl, SettingsReachTheRunningSampler) {
  LiveService live;
  live.service.setInputVoiceValue(100);
  live.service.setInPutMute(false);
  ASSERT_TRUE(live.service.startMIc(false, 3));
  ASSERT_TRUE(live.receiver.waitFor(10, 3));
  EXPECT_NEAR(measureTone(joinedAudio(live.receiver.blocks(3))).peak, 16'384, 200);

  live.service.setInputVoiceValue(50);
  // Blocks made at the old volume must be gone before measuring: the peak is taken over the joined
  // audio, so a single old block would keep it at 16,384 instead of 8,192.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  live.receiver.clear();
  ASSERT_TRUE(live.receiver.waitFor(10, 3));
  EXPECT_NEAR(measureTone(joinedAudio(live.receiver.blocks(3))).peak, 8'192, 200);

  live.service.setInPutMute(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  live.receiver.clear();
  // Muting does not stop delivery: ten blocks must still arrive, and their samples must be exactly
  // zero.
  ASSERT_TRUE(live.receiver.waitFor(10, 3));
  EXPECT_EQ(measureTone(joinedAudio(live.receiver.blocks(3))).peak, 0);
}

// A settings change made while the sampler still owes an answer is refused
// at once, but not lost: it goes out once that answer has come.
TEST(ContextControl, ASettingsChangeMadeWhileAnAnswerIsOwedStillReachesTheSampler) {
  // Every answer comes 5 s late: the start times out and its answer is owed.
  LiveService live(1, "answer-late-ms=5000");
  EXPECT_FALSE(live.service.startMIc(false, 3));
  const std::uint32_t pid = samplerPid(live.service);
  ASSERT_NE(pid, 0u);
  // Refused while the answer is owed, or sent at once to a sampler that
  // echoes request numbers.
  live.service.setOutPutVoiceValue(77);
  // Answered (and logged) 5 s after it arrived; the file was read then.
  ASSERT_TRUE(live.sampler.waitForLog(pid, "action=3 context=-1 ", 25'000));
  EXPECT_NE(live.sampler.logText().find("OutPutVoiceValue=77"), std::string::npos);
}

TEST(ContextControl, BeforeInitNothingIsLaunchedButTheContextStaysWanted) {
  LiveService live(1, {}, false);
  EXPECT_FALSE(live.service.startMIc(false, 5));
  EXPECT_TRUE(live.log.contains("error", "kelvAudioAcquisition::_startModule uid =0"));
  EXPECT_TRUE(live.log.contains("error", "kelvAudioAcquisition::_startMIc create process fail."));
  // The failed start is remembered all the same, which is what lets a later replay bring context 5
  // up.
  EXPECT_EQ(testAccess(live.service).inputContexts(), (std::map<std::int64_t, bool>{{5, true}}));
  EXPECT_EQ(samplerPid(live.service), 0u);

  // A start that launches the sampler itself starts only its own context;
  // the wanted one waits for the next replay.
  live.service.init(uniqueUid());
  ASSERT_TRUE(live.service.startMIc(false, 6));
  EXPECT_TRUE(live.receiver.waitFor(3, 6));
  EXPECT_EQ(testAccess(live.service).inputContexts(),
            (std::map<std::int64_t, bool>{{5, true}, {6, true}}));
  // Taken before the kill, so that the relaunched sampler can be told from the old one.
  const std::uint32_t pid = samplerPid(live.service);
  live.killSampler();
  EXPECT_TRUE(live.relaunchedFrom(pid, 5));
}

TEST(ContextControl, AfterUnInitOperationsRefuseAndANewInitWorksAgain) {
  LiveService live;
  ASSERT_TRUE(live.service.startMIc(false, 5));
  const std::uint32_t first = samplerPid(live.service);
  live.service.unInit();
  EXPECT_FALSE(live.service.startMIc(false, 5));
  EXPECT_FALSE(live.service.startSound(5, 0));
  EXPECT_TRUE(live.log.contains("info", "kelvAudioAcquisition::startMIc instance exit."));
  EXPECT_TRUE(live.log.contains("info", "kelvAudioAcquisition::startSound instance exit."));

  live.service.init(uniqueUid());
  ASSERT_TRUE(live.service.startMIc(false, 5));
  // The new init must lead to a sampler of its own, not back to the first one.
  EXPECT_NE(samplerPid(live.service), first);
  // Without this, blocks left from the first run could satisfy the wait below.
  live.receiver.clear();
  EXPECT_TRUE(live.receiver.waitFor(5, 5));
}

}  // namespace
}  // namespace acquisition_test
