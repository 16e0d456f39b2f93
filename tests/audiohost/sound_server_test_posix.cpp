// audiohost with real devices: a private PulseAudio server with one null
// sink; a tone played into the sink through a playback context comes back
// through a capture context from the sink's monitor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <regex>
#include <thread>

#include "level_meter.h"
#include "pulse_server.h"
#include "tool_run.h"
#include "tool_spawn_posix.h"
#include "wav_io.h"

namespace audiohost_test {
namespace {

namespace fs = std::filesystem;

// Frequency of the left channel from its upward zero crossings.
double frequencyOf(std::span<const std::int16_t> stereo, std::uint32_t rate) {
  std::size_t crossings = 0;
  for (std::size_t i = 2; i < stereo.size(); i += 2) {
    if (stereo[i - 2] < 0 && stereo[i] >= 0) ++crossings;
  }
  return static_cast<double>(crossings) * rate / (static_cast<double>(stereo.size()) / 2);
}

TEST(AudiohostSoundServerTest, AToneGoesOutThroughTheSinkAndComesBackFromItsMonitor) {
  pulse_test::PulseServer server({"audiohost_sink"});
  if (!server.available()) GTEST_SKIP() << server.why();
  if (!samplerHasServerBackend()) GTEST_SKIP() << "this sampler has no sound-server backend";
  const fs::path folder = freshFolder("sound-server");
  const fs::path tone = folder / "tone.wav";
  {
    std::vector<std::int16_t> samples;
    for (std::size_t frame = 0; frame < 3 * 44'100; ++frame) {
      const double value =
          16384.0 * std::sin(2 * std::numbers::pi * 1'000.0 * static_cast<double>(frame) / 44'100);
      samples.insert(samples.end(), 2, static_cast<std::int16_t>(std::lround(value)));
    }
    auto writer = audiohost::createWavWriter(tone, 44'100, 2);
    writer->write(samples);
    writer->finish();
  }
  // Both tools share the one sampler log; each process has its own sampler.
  const std::vector<std::string> environment = {"AUDIOSAMPLE_SOURCE=pulse:audiohost_sink.monitor",
                                                "AUDIOSAMPLE_SINK=pulse:audiohost_sink"};
  const fs::path recorded = folder / "monitor.wav";
  const pid_t recorder = spawnTool({"record", "-o", recorded.string(), "-c", "5", "-d", "4"},
                                   environment, folder / "record.out", folder / "record.err");
  ASSERT_GT(recorder, 0);
  const ToolResult played = runTool({"play", tone.string(), "-c", "7"}, environment);
  EXPECT_EQ(played.status, 0) << played.err;
  EXPECT_THAT(played.err, ::testing::HasSubstr("ran dry 0 times"));
  EXPECT_EQ(waitForTool(recorder, std::chrono::seconds(30)), 0) << readFile(folder / "record.err");
  EXPECT_THAT(readFile(folder / "record.err"), ::testing::Not(::testing::HasSubstr("fell back")));

  const audiohost::PcmAudio audio = audiohost::readWavFile(recorded);
  // The loud second of the recording: the tone, at its level and frequency.
  std::size_t loudStart = 0;
  while (loudStart < audio.samples.size() && std::abs(audio.samples[loudStart]) < 8'000)
    ++loudStart;
  loudStart = loudStart / 2 * 2 + 44'100 / 5 * 2;  // 200 ms past the onset
  ASSERT_LT(loudStart + 44'100 * 2, audio.samples.size()) << "the tone did not come back";
  const auto second = std::span(audio.samples).subspan(loudStart, 44'100 * 2);
  const audiohost::LevelReading reading = audiohost::measureLevels(second);
  EXPECT_NEAR(reading.peakDbfs, -6.0, 0.5);
  EXPECT_NEAR(reading.rmsDbfs, -9.0, 0.5);
  EXPECT_NEAR(frequencyOf(second, 44'100), 1'000.0, 5.0);
}

// With nothing named, the sampler and the engine take the server that answers.
TEST(AudiohostSoundServerTest, TheServerIsTheDefaultSourceAndSinkWhenOneAnswers) {
  pulse_test::PulseServer server({"audiohost_default"});
  if (!server.available()) GTEST_SKIP() << server.why();
  const fs::path out = freshFolder("server-default") / "default.wav";
  const std::vector<std::string> nothingNamed = {
      "AUDIOSAMPLE_SOURCE=", "AUDIOSAMPLE_SINK=", "AUDIOENGINE_SOURCE=", "AUDIOENGINE_SINK="};
  const ToolResult recorded =
      runTool({"record", "-o", out.string(), "-d", "0.5", "-v"}, nothingNamed);
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  EXPECT_THAT(recorded.err, ::testing::HasSubstr("the sampler uses source pulse, sink pulse"));
  EXPECT_THAT(recorded.err, ::testing::Not(::testing::HasSubstr("fell back")));
  const ToolResult listed = runTool({"devices"}, nothingNamed);
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_THAT(listed.out, ::testing::HasSubstr("\taudiohost_default\n"));
  EXPECT_THAT(listed.out, ::testing::HasSubstr("\taudiohost_default.monitor\n"));
  // The sampler's list names them as --device takes them, whatever the
  // engine's own variables say.
  const ToolResult sampler = runTool({"devices", "--sampler"});
  ASSERT_EQ(sampler.status, 0) << sampler.err;
  EXPECT_THAT(sampler.out, ::testing::HasSubstr("\nsource\taudiohost_default.monitor\t"));
  EXPECT_THAT(sampler.out, ::testing::HasSubstr("\nsink\taudiohost_default\t"));
}

// --device names a server device; one the server lacks is refused.
TEST(AudiohostSoundServerTest, DeviceReachesTheSamplerAndAnUnknownOneFails) {
  pulse_test::PulseServer server({"audiohost_named"});
  if (!server.available()) GTEST_SKIP() << server.why();
  const fs::path folder = freshFolder("server-device");
  const ToolResult recorded = runTool({"record", "-o", (folder / "named.wav").string(), "-d", "0.5",
                                       "-v", "--device", "audiohost_named.monitor"});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  EXPECT_THAT(recorded.err,
              ::testing::HasSubstr("the sampler uses source pulse:audiohost_named.monitor"));
  const ToolResult unknown = runTool({"record", "-o", (folder / "unknown.wav").string(), "-d",
                                      "0.5", "--device", "no_such_source"});
  EXPECT_EQ(unknown.status, 1) << unknown.err;
  EXPECT_THAT(unknown.err, ::testing::HasSubstr("source pulse:no_such_source unusable"));
  EXPECT_FALSE(fs::exists(folder / "unknown.wav"));
  const fs::path tone = folder / "named.wav";
  const ToolResult played = runTool({"play", tone.string(), "-v", "--device", "audiohost_named"});
  ASSERT_EQ(played.status, 0) << played.err;
  EXPECT_THAT(played.err, ::testing::HasSubstr("sink pulse:audiohost_named"));
}

}  // namespace
}  // namespace audiohost_test
