// The feed path with the real converter library: fed audio is converted to
// 44,100 Hz two-channel audio and processed in blocks of 8,192 bytes; each
// format gets a converter of its own. (Exact block counting with a converter
// that passes bytes through is in fake_libraries_test.cpp.)
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace chatmic_test;

std::size_t blocksProcessed() { return countOf(journalLines(), "ProcessorA.process(8192 bytes)"); }

// Mono 16-bit samples of a tone, as bytes.
std::string monoTone(int frames, double frequency, int sampleRate) {
  const std::string stereo = toneBytes(frames, frequency, sampleRate, 0.1);
  std::string mono;
  for (std::size_t i = 0; i < stereo.size(); i += 4) mono.append(stereo, i, 2);
  return mono;
}

// Converted bytes so far: whole blocks processed plus those held.
std::size_t convertedSoFar(chatmic::AudioChatMic& chatMic) {
  return blocksProcessed() * 8192 + static_cast<std::size_t>(chatMic.feedHeldBytes());
}

TEST(ChatMicFeed, OneSecondAt48kStereoBecomesOneSecondAt44kStereoInBlocks) {
  ASSERT_TRUE(EngineHooks::instance().usable());
  ChatMicPtr chatMic = makeChatMic();
  ASSERT_NE(chatMic, nullptr);
  EngineHooks::instance().clear();
  const std::string second = toneBytes(48000, 1000, 48000, 0.1);
  std::string output;
  // In 10 ms pieces, as a client feeds it.
  for (std::size_t at = 0; at < second.size(); at += 3840) {
    chatMic->feedAudio(48000, 2, 0, reinterpret_cast<const std::uint8_t*>(second.data() + at), 3840,
                       output);
  }
  const std::size_t converted = convertedSoFar(*chatMic);
  EXPECT_NEAR(static_cast<double>(converted), 176400.0, 176400.0 * 0.01);
  EXPECT_LT(chatMic->feedHeldBytes(), 8192);
  // Processor A appended each processed block to the caller's string.
  EXPECT_EQ(output.size(), blocksProcessed() * 8192);
}

// Without resetFeed between them, a second format is still converted as
// itself: one second at 16 kHz after one at 48 kHz is one second more, not a
// third of one played three times fast.
TEST(ChatMicFeed, ASecondFormatWithoutResetFeedIsConvertedAsItself) {
  ASSERT_TRUE(EngineHooks::instance().usable());
  ChatMicPtr chatMic = makeChatMic();
  ASSERT_NE(chatMic, nullptr);
  EngineHooks::instance().clear();
  std::string output;
  const std::string first = toneBytes(48000, 1000, 48000, 0.1);  // 1 s, 48 kHz stereo
  chatMic->feedAudio(48000, 2, 0, reinterpret_cast<const std::uint8_t*>(first.data()),
                     static_cast<int>(first.size()), output);
  const std::size_t afterFirst = convertedSoFar(*chatMic);
  const std::string second = toneBytes(16000, 1000, 16000, 0.1);  // 1 s, 16 kHz stereo
  chatMic->feedAudio(16000, 2, 0, reinterpret_cast<const std::uint8_t*>(second.data()),
                     static_cast<int>(second.size()), output);
  EXPECT_NEAR(static_cast<double>(convertedSoFar(*chatMic) - afterFirst), 176400.0,
              176400.0 * 0.01);
  const std::size_t afterSecond = convertedSoFar(*chatMic);
  const std::string mono = monoTone(22050, 1000, 22050);  // 1 s, 22,050 Hz mono
  chatMic->feedAudio(22050, 1, 0, reinterpret_cast<const std::uint8_t*>(mono.data()),
                     static_cast<int>(mono.size()), output);
  EXPECT_NEAR(static_cast<double>(convertedSoFar(*chatMic) - afterSecond), 176400.0,
              176400.0 * 0.01);

  chatMic->resetFeed();
  EXPECT_EQ(chatMic->feedHeldBytes(), 0);
  EngineHooks::instance().clear();
  chatMic->feedAudio(22050, 1, 0, reinterpret_cast<const std::uint8_t*>(mono.data()),
                     static_cast<int>(mono.size()), output);
  EXPECT_NEAR(static_cast<double>(convertedSoFar(*chatMic)), 176400.0, 176400.0 * 0.01);
}

TEST(ChatMicFeed, UnreadableInputIsNotConverted) {
  ChatMicPtr chatMic = makeChatMic();
  ASSERT_NE(chatMic, nullptr);
  std::string output;
  chatMic->feedAudio(48000, 2, 0, nullptr, 4096, output);
  const std::uint8_t byte = 0;
  chatMic->feedAudio(48000, 2, 0, &byte, -1, output);
  EXPECT_EQ(chatMic->feedHeldBytes(), 0);
  EXPECT_TRUE(output.empty());
}

}  // namespace
