// Runs from a folder of its own, beside a converter that passes bytes
// through and a plug-in that reports more than it may write (with the real
// engine under "audiosdk/"): the feed path's block cutting to the byte, and
// the capture path's guard against a plug-in's count.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace chatmic_test;

using CountFunction = int (*)();

// Byte i of the fed stream: 16-bit samples counting 0 to 3,000 and round
// again, quiet enough for processor A's limiter to pass them unchanged.
char streamByte(std::size_t i) {
  const auto sample = static_cast<unsigned>((i / 2) % 3001);
  return static_cast<char>(i % 2 == 0 ? sample & 0xFFu : sample >> 8);
}

// A counter exported by one of the test doubles beside the program.
int libraryCount(const wchar_t* stem, const char* name) {
  const platform::LibraryHandle library =
      platform::loadLibrary(programFolder() + platform::sharedLibraryFileName(stem));
  const auto function = reinterpret_cast<CountFunction>(platform::findSymbol(library, name));
  const int value = function != nullptr ? function() : -1;
  platform::freeLibrary(library);
  return value;
}

int utilCount(const char* name) { return libraryCount(L"AudioUtil", name); }
int effectCount(const char* name) { return libraryCount(L"zpvoiceeffect", name); }

class ChatMicFeedBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EngineHooks::instance().usable());
    chatMic_ = makeChatMic();
    ASSERT_NE(chatMic_, nullptr);
    ASSERT_TRUE(chatMic_->hasProcessorA());
    ASSERT_NE(utilCount("FakeUtilConvertersMade"), -1)
        << "the pass-through converter is not beside the program";
    EngineHooks::instance().clear();
  }

  // Feeds the next count bytes of the stream, so every byte's place in it
  // can be checked.
  void feed(std::size_t count, int sampleRate = 44100, int channels = 2) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = streamByte(fed_ + i);
    fed_ += count;
    chatMic_->feedAudio(sampleRate, channels, 0,
                        reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        static_cast<int>(count), output_);
  }
  static std::size_t blocks() { return countOf(journalLines(), "ProcessorA.process(8192 bytes)"); }
  // Processor A passes quiet samples through: output_ must be the fed
  // stream's first whole blocks, byte for byte.
  void expectOutputIsTheStreamSoFar() const {
    ASSERT_EQ(output_.size() % 8192, 0u);
    for (std::size_t i = 0; i < output_.size(); ++i) {
      if (output_[i] != streamByte(i)) {
        FAIL() << "byte " << i << " of the processed stream differs";
      }
    }
  }

  ChatMicPtr chatMic_;
  std::string output_;
  std::size_t fed_ = 0;
};

TEST_F(ChatMicFeedBlocks, EightThousandOneHundredNinetyOneBytesWaitForOneMore) {
  feed(8191);
  EXPECT_EQ(blocks(), 0u);
  EXPECT_EQ(chatMic_->feedHeldBytes(), 8191);
  EXPECT_TRUE(output_.empty());
  feed(1);
  EXPECT_EQ(blocks(), 1u);
  EXPECT_EQ(chatMic_->feedHeldBytes(), 0);
  expectOutputIsTheStreamSoFar();
}

TEST_F(ChatMicFeedBlocks, TwoAndAHalfBlocksInOneCallCutTwoAndHoldTheRest) {
  feed(100);
  feed(2 * 8192 + 4096 - 100);
  EXPECT_EQ(blocks(), 2u);
  EXPECT_EQ(chatMic_->feedHeldBytes(), 4096);
  EXPECT_EQ(output_.size(), 2u * 8192);
  expectOutputIsTheStreamSoFar();
}

// More than the feed buffer's free part in one call: whole blocks are cut
// as the bytes are appended, so nothing is written past the buffer and no
// byte is lost.
TEST_F(ChatMicFeedBlocks, AChunkLargerThanTheFeedBufferLosesNothingAndOverflowsNothing) {
  feed(5000);
  const std::size_t big = 1048576 + 3 * 8192 + 1234;
  feed(big);
  const std::size_t total = 5000 + big;
  EXPECT_EQ(blocks(), total / 8192);
  EXPECT_EQ(static_cast<std::size_t>(chatMic_->feedHeldBytes()), total % 8192);
  expectOutputIsTheStreamSoFar();
  feed(8192 - total % 8192);
  EXPECT_EQ(chatMic_->feedHeldBytes(), 0);
  expectOutputIsTheStreamSoFar();
}

// Another rate or channel count gets a converter of its own; the bytes
// held from the earlier format are converted already and lead the next
// block, so the stream goes on without a gap.
TEST_F(ChatMicFeedBlocks, AnotherFormatGetsItsOwnConverterAndKeepsTheHeldBytes) {
  feed(10, 48000, 2);
  feed(10, 22050, 1);
  EXPECT_EQ(utilCount("FakeUtilConvertersMade"), 2);
  EXPECT_EQ(utilCount("FakeUtilLastSourceRate"), 22050);
  EXPECT_EQ(utilCount("FakeUtilLastSourceChannels"), 1);
  EXPECT_EQ(chatMic_->feedHeldBytes(), 20);
  feed(10, 22050, 1);  // the same format keeps its converter
  feed(10, 22050, 2);  // a channel count of its own does not
  EXPECT_EQ(utilCount("FakeUtilConvertersMade"), 3);
  EXPECT_EQ(utilCount("FakeUtilLastSourceChannels"), 2);
  feed(8192 - 40, 22050, 2);
  EXPECT_EQ(blocks(), 1u);
  EXPECT_EQ(chatMic_->feedHeldBytes(), 0);
  expectOutputIsTheStreamSoFar();

  feed(10, 22050, 2);
  chatMic_->resetFeed();
  EXPECT_EQ(chatMic_->feedHeldBytes(), 0);
  feed(10, 22050, 2);
  EXPECT_EQ(utilCount("FakeUtilConvertersMade"), 4);
}

// resetFeed drops what is held; flushFeed processes it first, made up to
// one block with silence, and keeps the converter for what follows.
TEST_F(ChatMicFeedBlocks, FlushFeedProcessesTheHeldTailPaddedWithSilenceWhereResetFeedDropsIt) {
  feed(5000);
  chatMic_->resetFeed();
  EXPECT_EQ(chatMic_->feedHeldBytes(), 0);
  EXPECT_EQ(blocks(), 0u);
  EXPECT_TRUE(output_.empty());
  EXPECT_EQ(chatMic_->flushFeed(output_), 0);  // nothing held, nothing processed
  EXPECT_EQ(blocks(), 0u);

  fed_ = 0;
  feed(8192 + 5000);
  const int madeBefore = utilCount("FakeUtilConvertersMade");
  EXPECT_EQ(chatMic_->flushFeed(output_), 5000);
  EXPECT_EQ(blocks(), 2u);
  EXPECT_EQ(chatMic_->feedHeldBytes(), 0);
  ASSERT_EQ(output_.size(), 2u * 8192);
  for (std::size_t i = 0; i < 8192 + 5000; ++i) {
    if (output_[i] != streamByte(i)) FAIL() << "byte " << i << " of the processed stream differs";
  }
  EXPECT_EQ(output_.substr(8192 + 5000), std::string(8192 - 5000, '\0'));
  EXPECT_EQ(chatMic_->flushFeed(output_), 0);
  EXPECT_EQ(blocks(), 2u);
  feed(100);
  EXPECT_EQ(utilCount("FakeUtilConvertersMade"), madeBefore);
  EXPECT_EQ(chatMic_->feedHeldBytes(), 100);
}

TEST(ChatMicPluginGuard, APluginCountBeyondTheScratchAreaIsCutToTheArea) {
  ASSERT_TRUE(EngineHooks::instance().usable());
  ChatMicPtr chatMic = makeChatMic();
  ASSERT_NE(chatMic, nullptr);
  CapturedAudioReceiver receiver(*chatMic);
  chatMic->setPluginEffectMode(1);
  chatMic->setVoiceEffectEnabled(true);
  ASSERT_TRUE(chatMic->voiceEffectAdapter().loaded());
  EngineHooks::instance().clear();
  const std::string block(1764, '\x01');
  chatMic->onCapturedData(reinterpret_cast<const std::uint8_t*>(block.data()),
                          static_cast<std::int32_t>(block.size()));
  EXPECT_EQ(countOf(journalLines(), "ProcessorA.process(3528 bytes)"), 1u)
      << ::testing::PrintToString(journalLines());
  const auto blocks = receiver.blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].processed, std::string(3528, '\x11'));
  EXPECT_EQ(blocks[0].delivered, block);
}

TEST(ChatMicPluginGuard, ReleaseFlushesTheEffectIntoItsOwnAreaAndEndsTheInstanceOnce) {
  ChatMicPtr chatMic = makeChatMic();
  ASSERT_NE(chatMic, nullptr);
  chatMic->setPluginEffectMode(1);
  chatMic->setVoiceEffectEnabled(true);
  ASSERT_TRUE(chatMic->voiceEffectAdapter().loaded());
  EXPECT_EQ(effectCount("FakeEffectFlushes"), 0);
  // Held here too, so its counters outlive the module's unload of it.
  const platform::LibraryHandle held =
      platform::loadLibrary(programFolder() + platform::sharedLibraryFileName(L"zpvoiceeffect"));
  chatMic.reset();
  EXPECT_EQ(effectCount("FakeEffectFlushes"), 1);
  EXPECT_EQ(effectCount("FakeEffectFlushAreaSize"), 64);  // what getFlushSize asked for
  EXPECT_EQ(effectCount("FakeEffectReleases"), 1);
  platform::freeLibrary(held);
}

}  // namespace
