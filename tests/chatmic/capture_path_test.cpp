// The capture path: blocks from the engine's capture stream (delivered by
// its own thread, or handed in directly) reach the receivers silenced or
// voice-changed, processed by processor A, beside the untouched block.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/time/clock.h"
#include "test_support.h"

namespace {

using namespace chatmic_test;

constexpr int kBlockFrames = 441;  // 10 ms at 44,100 Hz
// Quiet enough that processor A's limiter passes it unchanged.
constexpr double kQuietLevel = 0.1;

class ChatMicCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EngineHooks::instance().usable());
    chatMic_ = makeChatMic();
    ASSERT_NE(chatMic_, nullptr);
    ASSERT_TRUE(chatMic_->hasProcessorA());
    receiver_ = std::make_unique<CapturedAudioReceiver>(*chatMic_);
    EngineHooks::instance().clear();
  }
  void TearDown() override { receiver_.reset(); }

  // One block through the path; what the receiver got for it.
  CapturedAudioReceiver::Block deliver(const std::string& block) {
    const std::size_t before = receiver_->blocks().size();
    chatMic_->onCapturedData(reinterpret_cast<const std::uint8_t*>(block.data()),
                             static_cast<std::int32_t>(block.size()));
    const auto blocks = receiver_->blocks();
    EXPECT_EQ(blocks.size(), before + 1);
    return blocks.empty() ? CapturedAudioReceiver::Block{} : blocks.back();
  }

  ChatMicPtr chatMic_;
  std::unique_ptr<CapturedAudioReceiver> receiver_;
};

TEST_F(ChatMicCapture, EngineBlocksArriveOnItsThreadProcessedAndAsCaptured) {
  chatMic_->startMicOutput(false);
  ASSERT_TRUE(receiver_->waitFor(5));
  chatMic_->stopMicOutput(false);
  for (const auto& block : receiver_->blocks()) {
    EXPECT_EQ(block.delivered.size(), 1764u);
    EXPECT_EQ(block.processed.size(), block.delivered.size());
    EXPECT_EQ(block.format.samplesPerSecond, 44100u);
    EXPECT_EQ(block.format.channels, 2);
    EXPECT_EQ(block.format.bitsPerSample, 16);
  }
  EXPECT_GE(countOf(journalLines(), "ProcessorA.process(1764 bytes)"), 5u);
}

// Processor A is called by the capture thread and by feed callers at once;
// neither waits for the other, and the sanitizer builds see no race.
TEST_F(ChatMicCapture, CaptureAndFeedRunSideBySide) {
  chatMic_->startMicOutput(false);
  std::atomic<bool> stop{false};
  std::vector<std::thread> feeders;
  std::vector<std::size_t> processedBytes(2);
  for (std::size_t t = 0; t < processedBytes.size(); ++t) {
    feeders.emplace_back([&, t] {
      const std::string piece = toneBytes(480, 1000, 48000, 0.1);
      std::string output;
      while (!stop.load()) {
        chatMic_->feedAudio(48000, 2, 0, reinterpret_cast<const std::uint8_t*>(piece.data()),
                            static_cast<int>(piece.size()), output);
        chatMic_->setInputMute(output.size() % 2 == 0);
      }
      processedBytes[t] = output.size();
    });
  }
  EXPECT_TRUE(receiver_->waitFor(10));
  stop.store(true);
  for (auto& feeder : feeders) feeder.join();
  chatMic_->stopMicOutput(false);
  EXPECT_GT(processedBytes[0] + processedBytes[1], 0u);
  EXPECT_LT(chatMic_->feedHeldBytes(), 8192);
}

TEST_F(ChatMicCapture, MuteReachesProcessorAAsZerosWhileTheDeliveredBytesKeepTheSamples) {
  const std::string tone = toneBytes(kBlockFrames, 1000, 44100, kQuietLevel);
  chatMic_->setInputMute(true);
  const auto muted = deliver(tone);
  EXPECT_EQ(muted.processed, std::string(tone.size(), '\0'));
  EXPECT_EQ(muted.delivered, tone);
  EXPECT_EQ(countOf(journalLines(), "ProcessorA.process(1764 bytes)"), 1u);

  chatMic_->setInputMute(false);
  const auto open = deliver(tone);
  EXPECT_EQ(open.processed, tone);
  EXPECT_EQ(open.delivered, tone);
}

TEST_F(ChatMicCapture, EmptyAndUnreadableBlocksArriveEmpty) {
  const auto empty = deliver(std::string());
  EXPECT_TRUE(empty.processed.empty());
  EXPECT_TRUE(empty.delivered.empty());
  chatMic_->onCapturedData(nullptr, 1764);
  chatMic_->onCapturedData(reinterpret_cast<const std::uint8_t*>("x"), -5);
  const auto blocks = receiver_->blocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_TRUE(blocks[1].delivered.empty());
  EXPECT_TRUE(blocks[2].delivered.empty());
}

// The plug-in runs over the block only in mode 1 with the effect switched
// on; in mode 2 the settings reach it but blocks pass it by.
TEST_F(ChatMicCapture, PluginEffectChangesBlocksInModeOneOnly) {
  skipIfPluginTaken();
  const std::string tone = toneBytes(kBlockFrames, 440, 44100, kQuietLevel);
  chatMic_->setPluginEffectMode(1);
  chatMic_->setVoiceEffectEnabled(true);
  ASSERT_TRUE(chatMic_->voiceEffectAdapter().loaded());
  ASSERT_TRUE(chatMic_->setVoiceEffect(2));
  const auto changed = deliver(tone);
  EXPECT_EQ(changed.delivered, tone);
  EXPECT_FALSE(changed.processed.empty());
  EXPECT_NE(changed.processed, tone);

  chatMic_->setPluginEffectMode(2);
  ASSERT_TRUE(chatMic_->setVoiceEffect(2));  // still goes to the plug-in
  const auto passed = deliver(tone);
  EXPECT_EQ(passed.processed, tone);
  EXPECT_EQ(passed.delivered, tone);

  chatMic_->setPluginEffectMode(1);
  chatMic_->setVoiceEffectEnabled(false);
  const auto disabled = deliver(tone);
  EXPECT_EQ(disabled.processed, tone);
}

TEST_F(ChatMicCapture, ProcessVoiceTracesAtMostOnceInFiveSeconds) {
  skipIfPluginTaken();
  const std::string tone = toneBytes(kBlockFrames, 440, 44100, kQuietLevel);
  chatMic_->setPluginEffectMode(1);
  chatMic_->setVoiceEffectEnabled(true);
  ASSERT_TRUE(chatMic_->voiceEffectAdapter().loaded());
  const auto traceCount = [](const std::vector<std::wstring>& lines) {
    std::size_t count = 0;
    for (const auto& line : lines) {
      if (line.find(L"] ======>>>>pkr-Audio:zpVoiceEffectInterFace::ProcessVoice  ZEPA "
                    L"变量输出。param=0x") != std::wstring::npos) {
        ++count;
      }
    }
    return count;
  };
  auto& lastTick = chatmic::zpVoiceEffectInterFace::lastVoiceTraceTick;
  {
    DebugOutputCapture capture;
    lastTick.store(platform::tickCount() - 5001u);  // the last line was just over 5 s ago
    for (int i = 0; i < 50; ++i) (void)deliver(tone);
    EXPECT_EQ(traceCount(capture.lines()), 1u);
  }
  {
    DebugOutputCapture capture;
    lastTick.store(platform::tickCount() - 4000u);  // a line 4 s ago: none now
    for (int i = 0; i < 50; ++i) (void)deliver(tone);
    EXPECT_EQ(traceCount(capture.lines()), 0u);
  }
  {
    // A disabled instance returns before the trace.
    DebugOutputCapture capture;
    chatMic_->setVoiceEffectEnabled(false);
    chatMic_->setPluginEffectMode(1);
    lastTick.store(platform::tickCount() - 6000u);
    std::string out(2 * tone.size(), '\0');
    chatmic::zpVoiceEffectInterFace& adapter = chatMic_->voiceEffectAdapter();
    EXPECT_EQ(adapter.ProcessVoice(reinterpret_cast<const std::uint8_t*>(tone.data()),
                                   static_cast<int>(tone.size()),
                                   reinterpret_cast<std::uint8_t*>(out.data()), 0),
              0);
    EXPECT_EQ(traceCount(capture.lines()), 0u);
  }
}

// One object at a time holds the plug-in; once it has gone, a later object
// loads it again and its effects work.
TEST_F(ChatMicCapture, APluginLetGoByItsHolderIsLoadedByTheNextObject) {
  skipIfPluginTaken();
  chatMic_->setPluginEffectMode(1);
  chatMic_->setVoiceEffectEnabled(true);
  ASSERT_TRUE(chatMic_->voiceEffectAdapter().loaded());

  ChatMicPtr second = makeChatMic();
  ASSERT_NE(second, nullptr);
  second->setPluginEffectMode(1);
  second->setVoiceEffectEnabled(true);
  EXPECT_FALSE(second->voiceEffectAdapter().loaded());  // the first holds it
  EXPECT_FALSE(second->setVoiceEffect(2));
  receiver_.reset();
  chatMic_.reset();  // release()

  ChatMicPtr later = makeChatMic();
  ASSERT_NE(later, nullptr);
  later->setPluginEffectMode(1);
  later->setVoiceEffectEnabled(true);
  EXPECT_TRUE(later->voiceEffectAdapter().loaded());
  EXPECT_TRUE(later->setVoiceEffect(2));
  second->setVoiceEffectEnabled(true);  // taken again, by the later one
  EXPECT_FALSE(second->voiceEffectAdapter().loaded());
}

// An object in plug-in mode without the plug-in (another holds it here, as a
// missing library would) says so once, not with every captured block; when
// it has loaded the plug-in and let it go again, it says so once more.
TEST_F(ChatMicCapture, AMissingPluginIsLoggedOnceAndNotForEveryBlock) {
  skipIfPluginTaken();
  const std::string tone = toneBytes(kBlockFrames, 440, 44100, kQuietLevel);
  ChatMicPtr holder = makeChatMic();
  ASSERT_NE(holder, nullptr);
  holder->setPluginEffectMode(1);
  holder->setVoiceEffectEnabled(true);
  ASSERT_TRUE(holder->voiceEffectAdapter().loaded());

  const std::string line = "zpVoiceEffectInterFace::ProcessVoice hModule = 0x";
  const std::size_t logBefore = moduleLogText().size();
  chatMic_->setPluginEffectMode(1);
  chatMic_->setVoiceEffectEnabled(true);
  ASSERT_FALSE(chatMic_->voiceEffectAdapter().loaded());
  for (int i = 0; i < 100; ++i) EXPECT_EQ(deliver(tone).processed, tone);
  EXPECT_EQ(occurrences(moduleLogText().substr(logBefore), line), 1u);

  holder.reset();
  chatmic::zpVoiceEffectInterFace& adapter = chatMic_->voiceEffectAdapter();
  ASSERT_TRUE(adapter.load());
  EXPECT_NE(adapter.unload(), 0);
  for (int i = 0; i < 100; ++i) (void)deliver(tone);
  EXPECT_EQ(occurrences(moduleLogText().substr(logBefore), line), 2u);
}

// Adapters racing to load: the mark is claimed in one step, so exactly one
// of them loads the plug-in each time.
TEST(ChatMicPluginMark, OfAdaptersLoadingAtOnceExactlyOneLoadsThePlugin) {
  skipIfPluginTaken();
  constexpr int kRounds = 40;
  constexpr int kAdapters = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<chatmic::zpVoiceEffectInterFace>> adapters;
    for (int i = 0; i < kAdapters; ++i) {
      adapters.push_back(std::make_unique<chatmic::zpVoiceEffectInterFace>());
    }
    std::atomic<int> ready{0};
    std::atomic<int> loaded{0};
    std::vector<std::thread> threads;
    for (auto& adapter : adapters) {
      threads.emplace_back([&ready, &loaded, &adapter] {
        ++ready;
        while (ready.load() < kAdapters) std::this_thread::yield();
        if (adapter->load()) ++loaded;
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(loaded.load(), 1) << "round " << round;
    adapters.clear();  // the holder unloads and lets the mark go
    ASSERT_FALSE(chatmic::zpVoiceEffectInterFace::pluginLoadMark.load());
  }
}

}  // namespace
