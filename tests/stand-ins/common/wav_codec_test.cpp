// The WAV codec our sampler, engine, audiohost and demo share: one walk over
// the chunks under each reader's rules, and the writer they all use.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/work_folder.h"
#include "wav/wav_codec.h"
#include "wav/wav_writer.h"

namespace stand_in_test {
namespace {

using LongSizes = wav::ReadRules::LongSizes;

// Builds a whole PCM16 file in memory: the header announces exactly the bytes that follow it, so
// each test starts from a sound file and damages or rearranges it itself. The audio bytes count up
// from 0 and wrap after 255.
std::vector<std::byte> pcm16File(std::uint16_t channels, std::size_t dataBytes) {
  const auto header = wav::pcm16Header(44'100, channels, dataBytes);
  std::vector<std::byte> file(header.begin(), header.end());
  for (std::size_t i = 0; i < dataBytes; ++i) file.push_back(static_cast<std::byte>(i));
  return file;
}

// Reads the file as it stands on disk at this moment. A file that cannot be opened gives an empty
// result, not an error, so callers notice it through the fault or the size they check next.
std::vector<std::byte> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
  return {bytes, bytes + text.size()};
}

// A stereo file whose header says 400 bytes of audio but that holds 202.
TEST(WavCodec, EachReadersRulesTakeAFileCutShortTheirWay) {
  std::vector<std::byte> cut = pcm16File(2, 400);
  // The 202 bytes left are 50 stereo frames of 4 bytes and half a frame more, so a reader that
  // keeps whole frames ends at 200 and one that merely cuts ends at 202.
  cut.resize(wav::kHeaderSize + 202);
  struct Case {
    const char* name;
    LongSizes longSizes;
    bool withinRiffSize;
    wav::Fault fault;
    std::size_t dataBytes;
  };
  // The two refusals differ only in withinRiffSize: with it set, the RIFF size is found too long
  // before the walk reaches the data chunk, so another fault is reported for the same bytes.
  const Case cases[] = {
      {"refused", LongSizes::kRefuse, false, wav::Fault::kChunkPastEnd, 0},
      {"refused by its RIFF size", LongSizes::kRefuse, true, wav::Fault::kRiffPastEnd, 0},
      {"every chunk cut", LongSizes::kCutEveryChunk, false, wav::Fault::kNone, 202},
      {"a stream, in whole frames", LongSizes::kCutRiffAndData, true, wav::Fault::kNone, 200},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    wav::ReadRules rules;
    rules.longSizes = test.longSizes;
    rules.withinRiffSize = test.withinRiffSize;
    const wav::Chunks chunks = wav::findChunks(cut, rules);
    EXPECT_EQ(chunks.fault, test.fault);
    EXPECT_EQ(chunks.data.size(), test.dataBytes);
    if (test.fault == wav::Fault::kChunkPastEnd) {
      EXPECT_EQ(chunks.chunkId, "data");
      EXPECT_EQ(chunks.announced, 400u);
      EXPECT_EQ(chunks.available, 202u);
    }
  }
}

TEST(WavCodec, DataBeforeItsFormatIsTakenOnlyWhereTheRulesSay) {
  // data, then fmt: the header's two chunks swapped.
  const std::vector<std::byte> ordered = pcm16File(1, 8);
  // The first 12 bytes are the RIFF header, 12 to 36 the fmt chunk, and from 36 on the data chunk
  // with its 8 bytes of audio. Moving whole chunks leaves the total length, and so the RIFF size,
  // correct.
  std::vector<std::byte> swapped(ordered.begin(), ordered.begin() + 12);
  swapped.insert(swapped.end(), ordered.begin() + 36, ordered.end());
  swapped.insert(swapped.end(), ordered.begin() + 12, ordered.begin() + 36);
  wav::ReadRules rules;
  EXPECT_EQ(wav::findChunks(swapped, rules).fault, wav::Fault::kDataBeforeFormat);
  rules.dataBeforeFormat = true;
  const wav::Chunks chunks = wav::findChunks(swapped, rules);
  ASSERT_EQ(chunks.fault, wav::Fault::kNone);
  EXPECT_EQ(chunks.format.channels, 1u);
  EXPECT_EQ(chunks.data.size(), 8u);
  // The file is mono, so this predicate turns it down. The format is still put to it when the data
  // came first.
  rules.acceptFormat = [](const wav::Format& format) { return format.channels == 2; };
  EXPECT_EQ(wav::findChunks(swapped, rules).fault, wav::Fault::kFormatRefused);
}

TEST(WavCodec, WriterKeepsAWholeFileAndContinuesOnlyItsOwnFormat) {
  const std::filesystem::path path = platform_test::freshWorkFolder() / "sink.wav";
  // 400 bytes are whole frames in both formats used below: 100 in stereo, 200 in mono.
  const std::vector<std::byte> block(400, std::byte{7});
  {
    // This writer lives in its own scope so that it is gone before the cases below open the same
    // path again. It leaves 400 bytes of stereo audio for them.
    wav::FileWriter writer;
    ASSERT_TRUE(writer.open(path, 44'100, 2, wav::FileWriter::Start::kEmpty));
    ASSERT_TRUE(writer.append(block));
    // Still open: the header already says what is there.
    const std::vector<std::byte> written = fileBytes(path);
    const wav::Chunks chunks = wav::findChunks(written, {});
    ASSERT_EQ(chunks.fault, wav::Fault::kNone);
    EXPECT_EQ(chunks.data.size(), block.size());
  }
  struct Case {
    const char* name;
    std::uint16_t channels;
    wav::FileWriter::Start start;
    std::uint64_t dataBytes;
  };
  // The order matters, as each case opens what the one before left. Stereo continues the 400 bytes
  // to 800, mono then replaces that stereo file with 400, and the last case finds its own format
  // but still starts over, giving 400 and not 800.
  const Case cases[] = {
      {"same format continued", 2, wav::FileWriter::Start::kContinueSameFormat, 800},
      {"other format replaced", 1, wav::FileWriter::Start::kContinueSameFormat, 400},
      {"emptied", 1, wav::FileWriter::Start::kEmpty, 400},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    wav::FileWriter writer;
    ASSERT_TRUE(writer.open(path, 44'100, test.channels, test.start));
    ASSERT_TRUE(writer.append(block));
    // The count covers the audio already in a continued file, not just this writer's: 800 in the
    // first case after a single append of 400.
    EXPECT_EQ(writer.dataBytes(), test.dataBytes);
    ASSERT_TRUE(writer.close());
    const std::vector<std::byte> written = fileBytes(path);
    const wav::Chunks chunks = wav::findChunks(written, {});
    ASSERT_EQ(chunks.fault, wav::Fault::kNone);
    EXPECT_EQ(chunks.format.channels, test.channels);
    EXPECT_EQ(chunks.data.size(), test.dataBytes);
  }
}

}  // namespace
}  // namespace stand_in_test
