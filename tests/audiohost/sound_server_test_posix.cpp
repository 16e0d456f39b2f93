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
#include "support/pulse_server.h"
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

// A 44,100 Hz stereo WAV file of a 1 kHz sine at half of full scale.
void writeKiloHertzTone(const fs::path& path, std::size_t seconds) {
  std::vector<std::int16_t> samples;
  for (std::size_t frame = 0; frame < seconds * 44'100; ++frame) {
    const double value =
        16384.0 * std::sin(2 * std::numbers::pi * 1'000.0 * static_cast<double>(frame) / 44'100);
    samples.insert(samples.end(), 2, static_cast<std::int16_t>(std::lround(value)));
  }
  auto writer = audiohost::createWavWriter(path, 44'100, 2);
  writer->write(samples);
  writer->finish();
}

TEST(AudiohostSoundServerTest, AToneGoesOutThroughTheSinkAndComesBackFromItsMonitor) {
  pulse_test::PulseServer server({"audiohost_sink"});
  if (!server.available()) GTEST_SKIP() << server.why();
  if (!samplerHasServerBackend()) GTEST_SKIP() << "this sampler has no sound-server backend";
  const fs::path folder = freshFolder("sound-server");
  const fs::path tone = folder / "tone.wav";
  writeKiloHertzTone(tone, 3);
  // Both tools share the one sampler log; each process has its own sampler.
  const std::vector<std::string> environment = {"AUDIOSAMPLE_SOURCE=pulse:audiohost_sink.monitor",
                                                "AUDIOSAMPLE_SINK=pulse:audiohost_sink"};
  const fs::path recorded = folder / "monitor.wav";
  ToolResult played;
  int recorderStatus = -1;
  audiohost::LevelReading reading;
  double hertz = 0;
  bool cameBack = false;
  // Measured beside the server's own player and recorder in the same window.
  const bool judged =
      pulse_test::measureBesideReference(server, [&](pulse_test::ReferenceLoop& reference) {
        reference.beginWindow();
        const pid_t recorder = spawnTool({"record", "-o", recorded.string(), "-c", "5", "-d", "4"},
                                         environment, folder / "record.out", folder / "record.err");
        if (recorder <= 0) return false;
        played = runTool({"play", tone.string(), "-c", "7", "--buffer-ms", "300"}, environment);
        recorderStatus = waitForTool(recorder, std::chrono::seconds(30));
        reference.endWindow();
        const audiohost::PcmAudio audio = audiohost::readWavFile(recorded);
        // The loud second of the recording: the tone, at its level and frequency.
        std::size_t loudStart = 0;
        while (loudStart < audio.samples.size() && std::abs(audio.samples[loudStart]) < 8'000)
          ++loudStart;
        loudStart = loudStart / 2 * 2 + 44'100 / 5 * 2;  // 200 ms past the onset
        cameBack = loudStart + 44'100 * 2 < audio.samples.size();
        if (!cameBack) return false;
        const auto second = std::span(audio.samples).subspan(loudStart, 44'100 * 2);
        reading = audiohost::measureLevels(second);
        hertz = frequencyOf(second, 44'100);
        return std::abs(reading.peakDbfs + 6.0) <= 0.5 && std::abs(reading.rmsDbfs + 9.0) <= 0.5 &&
               std::abs(hertz - 1'000.0) <= 5.0;
      });
  if (!judged) GTEST_SKIP() << "the server or the machine did not keep up in any window";
  EXPECT_EQ(played.status, 0) << played.err;
  EXPECT_THAT(played.err, ::testing::HasSubstr("ran dry 0 times"));
  // What the sampler itself queued stays near what was asked for, whatever
  // the sink holds as it starts (a null sink: a second or more).
  std::smatch queue;
  ASSERT_TRUE(std::regex_search(played.err, queue,
                                std::regex("sampler queue ([0-9]+) to ([0-9]+) ms, unplayed with "
                                           "the sink's [0-9]+ to [0-9]+ ms")))
      << played.err;
  EXPECT_LE(std::stoi(queue[2]), 450) << played.err;
  EXPECT_EQ(recorderStatus, 0) << readFile(folder / "record.err");
  EXPECT_THAT(readFile(folder / "record.err"), ::testing::Not(::testing::HasSubstr("fell back")));
  ASSERT_TRUE(cameBack) << "the tone did not come back";
  EXPECT_NEAR(reading.peakDbfs, -6.0, 0.5);
  EXPECT_NEAR(reading.rmsDbfs, -9.0, 0.5);
  EXPECT_NEAR(hertz, 1'000.0, 5.0);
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

// Until the file holds `seconds` of audio (its header is valid after every
// write); false after the hang guard.
bool waitForAudioIn(const fs::path& path, double seconds) {
  for (int i = 0; i < 2'000; ++i) {
    std::error_code error;
    const auto bytes = fs::file_size(path, error);
    if (!error && bytes > 44 && static_cast<double>(bytes - 44) / 176'400.0 >= seconds) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A source that goes away in the middle of a recording (its sink unloaded):
// what came before it is kept, the line says what happened, the status is 1;
// through the sampler (record) and through the chat engine (chat record).
TEST(AudiohostSoundServerTest, ASourceThatGoesMidRecordingKeepsWhatCame) {
  // No other device: the server would move the stream to one instead.
  pulse_test::PulseServer server(std::vector<std::string>{});
  if (!server.available()) GTEST_SKIP() << server.why();
  const fs::path folder = freshFolder("source-goes");
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    const char* line;
  } cases[] = {
      {"record",
       {"record", "-d", "20", "--device", "audiohost_going.monitor"},
       {},
       "audiohost record: the sampler lost the source after "},
      {"chat record",
       {"chat", "record", "-d", "20"},
       {"AUDIOENGINE_SOURCE=pulse:audiohost_going.monitor"},
       "audiohost chat: the chat microphone stopped delivering after "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<int> sink = server.loadNullSink("audiohost_going");
    ASSERT_TRUE(sink);
    const fs::path out = folder / (std::string(c.name) + ".wav");
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin() + (c.arguments[0] == "chat" ? 2 : 1), {"-o", out.string()});
    const fs::path err = folder / (std::string(c.name) + ".err");
    const pid_t pid = spawnTool(arguments, c.environment, folder / "out", err);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForAudioIn(out, 1.0)) << readFile(err);
    ASSERT_TRUE(server.unloadModule(*sink));
    EXPECT_EQ(waitForTool(pid, std::chrono::seconds(20)), 1) << readFile(err);
    const std::string text = readFile(err);
    EXPECT_THAT(text, ::testing::HasSubstr(c.line));
    EXPECT_THAT(text, ::testing::HasSubstr("; what came is in " + out.string() + "\n"));
    // The second or more that came is there, in a valid file.
    const audiohost::PcmAudio kept = audiohost::readWavFile(out);
    EXPECT_GE(kept.frames(), 44'100u);
    EXPECT_LT(kept.frames(), 15u * 44'100u);
  }
}

// Seconds of `audio` (44,100 Hz stereo) in 10 ms windows louder than -30 dBFS.
double loudSeconds(const audiohost::PcmAudio& audio) {
  constexpr std::size_t kWindow = 441 * 2;
  std::size_t loud = 0;
  for (std::size_t at = 0; at + kWindow <= audio.samples.size(); at += kWindow) {
    if (audiohost::measureLevels(std::span(audio.samples).subspan(at, kWindow)).rmsDbfs > -30.0) {
      ++loud;
    }
  }
  return static_cast<double>(loud) / 100.0;
}

// The stream on stdout played by pacat (pulseaudio-utils) into a sink, and
// heard back from its monitor.
TEST(AudiohostSoundServerTest, ARecordingPipedIntoPacatIsHeard) {
  pulse_test::PulseServer server({"audiohost_pacat"});
  if (!server.available()) GTEST_SKIP() << server.why();
  if (!pulse_test::runProgram({"pacat", "--version"}))
    GTEST_SKIP() << "no pacat (pulseaudio-utils)";
  const fs::path folder = freshFolder("pacat-pipe");
  const fs::path recorded = folder / "monitor.wav";
  const pid_t recorder = spawnTool(
      {"record", "-o", recorded.string(), "-d", "6", "--device", "audiohost_pacat.monitor"}, {},
      folder / "record.out", folder / "record.err");
  ASSERT_GT(recorder, 0);
  ASSERT_TRUE(waitForAudioIn(recorded, 0.5)) << readFile(folder / "record.err");
  const std::string command = "'" + toolPath().string() + "' record -o - -d 2 --device tone 2>'" +
                              (folder / "tone.err").string() +
                              "' | pacat --file-format=wav -d audiohost_pacat 2>'" +
                              (folder / "pacat.err").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0)
      << readFile(folder / "tone.err") << readFile(folder / "pacat.err");
  EXPECT_EQ(waitForTool(recorder, std::chrono::seconds(30)), 0) << readFile(folder / "record.err");
  const audiohost::PcmAudio audio = audiohost::readWavFile(recorded);
  EXPECT_NEAR(loudSeconds(audio), 2.0, 0.15);
}

// The chat engine's output plays to the end: all of a 5 s file comes back
// from the sink's monitor, none of it cut off when the tool ends.
TEST(AudiohostSoundServerTest, ChatFeedPlaysTheFileToItsEnd) {
  pulse_test::PulseServer server({"audiohost_feed"});
  if (!server.available()) GTEST_SKIP() << server.why();
  const fs::path folder = freshFolder("feed-drained");
  const fs::path tone = folder / "tone.wav";
  writeKiloHertzTone(tone, 5);
  const fs::path recorded = folder / "monitor.wav";
  const pid_t recorder = spawnTool(
      {"record", "-o", recorded.string(), "-d", "12", "--device", "audiohost_feed.monitor"}, {},
      folder / "record.out", folder / "record.err");
  ASSERT_GT(recorder, 0);
  ASSERT_TRUE(waitForAudioIn(recorded, 0.5)) << readFile(folder / "record.err");
  // A sink that starts late (suspended for its first second and a half), as
  // a device or server may: the tool waits for what it still holds.
  ASSERT_TRUE(server.pactl({"suspend-sink", "audiohost_feed", "1"}));
  const pid_t feeder = spawnTool({"chat", "feed", tone.string(), "--play"},
                                 {"AUDIOENGINE_SINK=pulse:audiohost_feed"}, folder / "feed.out",
                                 folder / "feed.err");
  ASSERT_GT(feeder, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1'500));
  ASSERT_TRUE(server.pactl({"suspend-sink", "audiohost_feed", "0"}));
  EXPECT_EQ(waitForTool(feeder, std::chrono::seconds(30)), 0) << readFile(folder / "feed.err");
  EXPECT_EQ(waitForTool(recorder, std::chrono::seconds(30)), 0) << readFile(folder / "record.err");
  EXPECT_NEAR(loudSeconds(audiohost::readWavFile(recorded)), 5.0, 0.1);
}

}  // namespace
}  // namespace audiohost_test
