// Playback: what the host sends on a context's output channel is queued,
// played at real time into the sink, counted by the playing-buffer query,
// and shaped by the output volume and mute settings.
#include <gtest/gtest.h>

#include <fstream>

#include "ipc/protocol.h"
#include "platform/time/clock.h"
#include "support/sampler_host_rig.h"

namespace {

using audiosample_test::RigSettings;
using audiosample_test::SamplerRig;

// 44,100 frames a second, each two channels of two bytes. Buffer times in these tests follow from
// it: 17,640 bytes last 100 ms.
constexpr std::size_t kBytesPerSecond = 176'400;

// Since 7 and 251 share no factor, the bytes repeat only after 251 steps, so a lost, moved or
// doubled stretch of audio shows up in a comparison. The seed shifts the start: seed 0 gives 0, 7,
// 14 and seed 1 gives 1, 8, 15.
std::vector<std::byte> pattern(std::size_t size, std::size_t seed) {
  std::vector<std::byte> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::byte>((i * 7 + seed) % 251);
  return data;
}

// Polls the playing-buffer query until it reports nothing left.
bool waitUntilPlayed(SamplerRig& rig, std::int64_t context) {
  const std::uint32_t start = platform::tickCount();
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it is
  // 32.
  while (platform::tickCount() - start < audiosample_test::kGuardMs) {
    const auto answer = rig.bufferQuery(context);
    if (!answer) return false;
    if (answer->value == 0) return true;
    platform::sleepMs(20);
  }
  return false;
}

std::string readAll(const std::filesystem::path& path) {
  // Binary mode keeps every byte as stored. A file that cannot be opened gives an empty string,
  // which the callers' size checks then report.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The caller must make sure that four bytes exist at the offset. The cast to unsigned char stops
// sign extension: 44,100 is stored as 44 AC 00 00, and a negative AC would fill the upper bits.
std::uint32_t le32(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  }
  return value;
}

TEST(Playback, BufferQueryCountsQueuedAudioAndTheQueueIsBounded) {
  SamplerRig rig;
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  const auto idle = rig.bufferQuery(9);
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->result, 0);  // not playing
  ASSERT_EQ(rig.result(ipc::Action::kStartPlayback, 9, 100), 1);
  std::vector<std::vector<std::byte>> pieces(3, pattern(20'480, 0));
  ASSERT_TRUE(rig.sendPieces(9, pieces));
  const auto queued = rig.bufferQuery(9);
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->result, 1);
  // 61,440 bytes are 348 ms, some of which has played meanwhile.
  EXPECT_LE(queued->value, 348);
  // Leaves about 250 ms for playing between the send and the query before the test fails.
  EXPECT_GE(queued->value, 100);
  EXPECT_TRUE(waitUntilPlayed(rig, 9));

  // More than two seconds at once: the oldest audio goes.
  ASSERT_TRUE(rig.sendPieces(9, std::vector<std::vector<std::byte>>(24, pattern(20'480, 1))));
  // 24 pieces are 491,520 bytes or about 2,786 ms, well past the two seconds the queue may hold.
  // The lower bound further down shows that only the excess went, not the whole queue.
  EXPECT_TRUE(rig.waitForLog("overflow dropped-bytes="));
  const auto full = rig.bufferQuery(9);
  ASSERT_TRUE(full);
  EXPECT_LE(full->value, 2'000);
  EXPECT_GE(full->value, 1'000);
  EXPECT_EQ(rig.result(ipc::Action::kStopPlayback, 9), 1);
  EXPECT_EQ(rig.bufferQuery(9)->result, 0);
}

TEST(Playback, WavSinkGetsThePlayedAudioShapedByTheOutputSettings) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    int volume;  // expected scaling of every sample, in percent
  };
  const Case cases[] = {
      {"untouched", {}, 100},
      {"half", {{"OutPutVoiceValue", "50"}}, 50},
      {"muted", {{"OutPutVoiceValue", "80"}, {"OutPutMute", "1"}}, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::filesystem::path sinkFolder = audiosample_test::freshPath("sink_");
    RigSettings settings;
    const std::u8string folderText = sinkFolder.u8string();
    settings.environment["AUDIOSAMPLE_SINK"] =
        "wav:" + std::string(folderText.begin(), folderText.end());
    SamplerRig rig(settings);
    // The rig comes first because the section is named by its uid, and the settings must be
    // written before the start-up action, as no reload follows.
    for (const auto& [key, value] : test.settings) {
      ASSERT_TRUE(audiosample_test::writeSetting(rig.uid(), key, value));
    }
    ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
    ASSERT_EQ(rig.result(ipc::Action::kStartPlayback, 12), 1);
    std::vector<std::vector<std::byte>> pieces;
    std::vector<std::byte> sent;
    for (std::size_t i = 0; i < 5; ++i) {
      // The short last piece makes the total 74,560 bytes, no whole number of 100 ms pieces, so a
      // tail left unwritten would be noticed.
      pieces.push_back(pattern(i == 4 ? 4'000 : 17'640, i));
      sent.insert(sent.end(), pieces.back().begin(), pieces.back().end());
    }
    ASSERT_TRUE(rig.sendPieces(12, pieces));
    ASSERT_TRUE(waitUntilPlayed(rig, 12));
    platform::sleepMs(20);
    ASSERT_EQ(rig.result(ipc::Action::kStopPlayback, 12), 1);

    const std::string file = readAll(sinkFolder / "sound_12.wav");
    // Must stop the test on a mismatch: the sample loop below indexes the file by the length of
    // what was sent.
    ASSERT_EQ(file.size(), 44 + sent.size());
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(file, 4), 36 + sent.size());
    EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(file, 24), 44'100u);
    EXPECT_EQ(le32(file, 28), kBytesPerSecond);
    EXPECT_EQ(file.substr(36, 4), "data");
    EXPECT_EQ(le32(file, 40), sent.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i + 1 < sent.size(); i += 2) {
      const auto original = static_cast<std::int16_t>(static_cast<std::uint16_t>(
          static_cast<unsigned>(sent[i]) | (static_cast<unsigned>(sent[i + 1]) << 8)));
      const auto played = static_cast<std::int16_t>(static_cast<std::uint16_t>(
          static_cast<unsigned char>(file[44 + i]) |
          (static_cast<unsigned>(static_cast<unsigned char>(file[44 + i + 1])) << 8)));
      // Integer division rounds toward zero, so -3 at 50 percent must be -1, not -2. Mismatches
      // are counted to report once instead of up to 37,280 times.
      if (played != original * test.volume / 100) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(Playback, WavSinkFileOfAContextIsContinuedByItsNextStart) {
  const std::filesystem::path sinkFolder = audiosample_test::freshPath("sink_");
  const std::u8string folderText = sinkFolder.u8string();
  RigSettings settings;
  settings.environment["AUDIOSAMPLE_SINK"] =
      "wav:" + std::string(folderText.begin(), folderText.end());
  std::vector<std::byte> sent;
  // Two starts in one sampler, then one in a relaunched sampler.
  for (int run = 0; run < 2; ++run) {
    SamplerRig rig(settings);
    ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
    // Run 0 starts twice and run 1 once, so the file must end with 12,000 bytes of audio under a
    // single header.
    for (int start = 0; start < 2 - run; ++start) {
      ASSERT_EQ(rig.result(ipc::Action::kStartPlayback, 3), 1);
      const std::vector<std::byte> piece = pattern(4'000, sent.size());
      sent.insert(sent.end(), piece.begin(), piece.end());
      // Counted before the send so that the wait below needs one new line. Without it the buffer
      // query could read zero before the audio had arrived, and playback would be stopped too
      // early.
      const std::size_t taken = rig.logLines("play-in context=3 bytes=").size();
      ASSERT_TRUE(rig.sendSound(3, piece));
      ASSERT_TRUE(rig.waitForLog("play-in context=3 bytes=", taken + 1));
      ASSERT_TRUE(waitUntilPlayed(rig, 3));
      platform::sleepMs(20);
      ASSERT_EQ(rig.result(ipc::Action::kStopPlayback, 3), 1);
    }
  }
  const std::string file = readAll(sinkFolder / "sound_3.wav");
  ASSERT_EQ(file.size(), 44 + sent.size());
  EXPECT_EQ(le32(file, 4), 36 + sent.size());
  EXPECT_EQ(le32(file, 40), sent.size());
  EXPECT_EQ(file.substr(44), std::string(reinterpret_cast<const char*>(sent.data()), sent.size()));
}

}  // namespace
