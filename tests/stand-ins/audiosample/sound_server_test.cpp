// The sampler's sound-server backend against a private PulseAudio server
// of null sinks: capture from a sink's monitor in 10 ms blocks at the
// device's rate, playback to a sink that comes back through its monitor and
// is counted by the playing-buffer query until heard, and the fall-back to
// the tone and no sink where no server answers. Also the staging ring the
// backend's threads share.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <numbers>

#include "byte_ring.h"
#include "ipc/protocol.h"
#include "options.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"
#include "support/pulse_server.h"
#include "support/sampler_host_rig.h"

namespace {

using audiosample_test::InputBlock;
using audiosample_test::RigSettings;
using audiosample_test::SamplerRig;

// Interleaved 16-bit stereo of a sine, both channels alike.
std::vector<std::byte> tone(double hz, double peak, std::size_t frames, std::size_t firstFrame) {
  std::vector<std::byte> audio(frames * 4);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(firstFrame + i) / 44'100.0;
    const auto bits = static_cast<std::uint16_t>(
        static_cast<std::int16_t>(std::lround(peak * std::sin(2 * std::numbers::pi * hz * t))));
    for (std::size_t c = 0; c < 2; ++c) {
      audio[i * 4 + c * 2] = static_cast<std::byte>(bits & 0xFFu);
      audio[i * 4 + c * 2 + 1] = static_cast<std::byte>(bits >> 8);
    }
  }
  return audio;
}

// Peak, RMS and frequency (zero crossings) of the left channel.
struct Measure {
  int peak = 0;
  double rms = 0;
  double hz = 0;
};
Measure measure(const std::vector<std::byte>& audio) {
  Measure m;
  const std::size_t frames = audio.size() / 4;
  double squares = 0;
  int crossings = 0;
  int previous = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const int sample = audiosample_test::sampleAt(audio, 2 * i);
    m.peak = std::max(m.peak, std::abs(sample));
    squares += static_cast<double>(sample) * sample;
    if (i > 0 && (previous < 0) != (sample < 0)) ++crossings;
    previous = sample;
  }
  if (frames == 0) return m;
  m.rms = std::sqrt(squares / static_cast<double>(frames));
  m.hz = crossings / 2.0 / (static_cast<double>(frames) / 44'100.0);
  return m;
}

// Blocks of the context among those read for `ms`, as the module takes them.
std::vector<InputBlock> blocksOf(SamplerRig& rig, std::int64_t context, std::uint32_t ms) {
  std::vector<InputBlock> chosen;
  for (InputBlock& block : rig.readBlocksCaughtUp(ms)) {
    if (block.kind == 1 && block.context == context) chosen.push_back(std::move(block));
  }
  return chosen;
}

// An idle null sink runs on a clock of seconds and takes up the latency a
// new stream asks for at its next wake: waits until the capturing context's
// blocks come steadily.
bool captureSettles(SamplerRig& rig, std::int64_t context) {
  const std::uint32_t start = platform::tickCount();
  while (platform::tickCount() - start < audiosample_test::kGuardMs) {
    if (blocksOf(rig, context, 200).size() >= 15) return true;
  }
  return false;
}

// Polls the playing-buffer query until it reports nothing left.
bool drainsToZero(SamplerRig& rig, std::int64_t context) {
  const std::uint32_t start = platform::tickCount();
  while (platform::tickCount() - start < audiosample_test::kGuardMs) {
    const auto answer = rig.bufferQuery(context);
    if (answer && answer->value == 0) return true;
    platform::sleepMs(20);
  }
  return false;
}

TEST(SoundServer, CaptureBlocksOfTenMillisecondsComeAtTheDeviceRate) {
  pulse_test::PulseServer server({"acm_capture"});
  if (!server.available()) GTEST_SKIP() << server.why();
  const std::string monitor = pulse_test::PulseServer::monitorDevice("acm_capture");
  RigSettings settings;
  settings.environment["AUDIOSAMPLE_SOURCE"] = "pulse:" + monitor;
  settings.environment["AUDIOSAMPLE_SINK"] = "none";
  SamplerRig rig(settings);
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  EXPECT_NE(rig.logLines("start ").at(0).find(" source=pulse:" + monitor + " sink=none"),
            std::string::npos);
  ASSERT_FALSE(rig.logLines("sound server connected server=").empty());
  const auto ready = rig.logLines("capture stream ready source=" + monitor);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_NE(ready[0].find(" fragsize=1764 "), std::string::npos) << ready[0];
  ASSERT_EQ(rig.result(ipc::Action::kStartCapture, 3), 1);
  ASSERT_TRUE(captureSettles(rig, 3));
  // Rate by the sampler's own stamps and sequence numbers: 100 blocks a
  // second, measured beside the server's own recorder in the same window.
  // (The reader takes what a late wake found waiting, as the module does; a
  // wake later than the block's 16 slots still loses blocks.)
  std::vector<InputBlock> audio;
  double perSecond = 0;
  double seen = 0;
  const bool judged =
      pulse_test::measureBesideReference(server, [&](pulse_test::ReferenceLoop& reference) {
        reference.beginWindow();
        audio = blocksOf(rig, 3, 3'000);
        reference.endWindow();
        if (audio.size() < 2 || !audio.front().record() || !audio.back().record()) return false;
        const auto first = audio.front().record();
        const auto last = audio.back().record();
        const double seconds =
            static_cast<double>(last->captureTimeUs - first->captureTimeUs) / 1e6;
        perSecond = static_cast<double>(last->sequence - first->sequence) / seconds;
        seen = static_cast<double>(audio.size()) /
               static_cast<double>(last->sequence - first->sequence + 1);
        return audio.size() >= 200 && std::abs(perSecond - 100.0) <= 5.0 && seen >= 0.9;
      });
  if (!judged) GTEST_SKIP() << "the server or the machine did not keep up in any window";
  ASSERT_GE(audio.size(), 200u);
  for (const InputBlock& block : audio) {
    ASSERT_EQ(block.audio.size(), 1'764u);
    EXPECT_EQ(measure(block.audio).peak, 0);  // an idle sink's monitor: silence, not the tone
  }
  ASSERT_TRUE(audio.front().record() && audio.back().record());
  EXPECT_NEAR(perSecond, 100.0, 5.0);
  EXPECT_GE(seen, 0.9);
}

TEST(SoundServer, PlayedAudioReturnsThroughTheMonitorAndIsCountedUntilHeard) {
  pulse_test::PulseServer server({"acm_loop"});
  if (!server.available()) GTEST_SKIP() << server.why();
  // Played into a running sink: an idle null sink renders up to 2 s ahead,
  // which Wine's WASAPI counts as played and then drops audio for.
  const pulse_test::SinkKeptRunning sinkRunning(server, "acm_loop");
  ASSERT_TRUE(sinkRunning.running());
  RigSettings settings;
  settings.environment["AUDIOSAMPLE_SOURCE"] =
      "pulse:" + pulse_test::PulseServer::monitorDevice("acm_loop");
  settings.environment["AUDIOSAMPLE_SINK"] = "pulse:acm_loop";
  SamplerRig rig(settings);
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  ASSERT_EQ(rig.result(ipc::Action::kStartPlayback, 5), 1);
  ASSERT_TRUE(rig.waitForLog("play-out context=5 stream ready sink=acm_loop"));
  ASSERT_EQ(rig.result(ipc::Action::kStartCapture, 2), 1);
  ASSERT_TRUE(captureSettles(rig, 2));

  // 30 ms leave the queue for the server at once, and stay counted until
  // the server has played them (a count of the queue alone would reach 0
  // within a few milliseconds). Seen only by answers that come quickly: on a
  // busy machine an answer late by 10 ms has seen a third of it played, so
  // a window with a slower answer is measured again, a few times at most.
  constexpr std::uint32_t kQuickAnswerMs = 10;
  struct CountWhilePlaying {
    int most = 0;
    std::uint32_t lastCounted = 0;
    bool answersQuick = true;
  };
  std::optional<CountWhilePlaying> counted;
  for (int window = 0; window < 4 && !counted; ++window) {
    ASSERT_TRUE(drainsToZero(rig, 5));
    ASSERT_TRUE(rig.sendSound(5, tone(1'000, 8'000, 1'323, 0)));
    const std::uint32_t sent = platform::tickCount();
    CountWhilePlaying seen;
    std::uint32_t previous = sent;
    while (platform::tickCount() - sent < 2'000) {
      const auto answer = rig.bufferQuery(5);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->result, 1);
      const std::uint32_t now = platform::tickCount();
      if (answer->value == 0 && seen.most > 0) break;
      if (now - previous > kQuickAnswerMs) seen.answersQuick = false;
      previous = now;
      seen.most = std::max(seen.most, static_cast<int>(answer->value));
      seen.lastCounted = now - sent;
    }
    if (seen.answersQuick) counted = seen;
  }
  if (counted) {
    EXPECT_GE(counted->most, 20);
    EXPECT_LE(counted->most, 60);
    EXPECT_GE(counted->lastCounted, 20u);
  } else {
    std::cout << "the count while playing was not judged: no window with answers within "
              << kQuickAnswerMs << " ms\n";
  }

  // The 30 ms come back before what follows is listened to: played out
  // is not yet captured (through Wine's WASAPI the way back takes longer).
  static_cast<void>(blocksOf(rig, 2, 300));

  // 600 ms of 1 kHz at a quarter of full scale, heard back beside the
  // server's own player and recorder in the same window.
  std::vector<std::vector<std::byte>> pieces;
  for (std::size_t i = 0; i < 6; ++i) pieces.push_back(tone(1'000, 8'000, 4'410, i * 4'410));
  std::optional<ipc::ActionResponse> queued;
  std::int32_t sendingMs = 0;
  bool sentAll = false;
  bool cameBack = false;
  Measure m;
  const bool judged =
      pulse_test::measureBesideReference(server, [&](pulse_test::ReferenceLoop& reference) {
        // What an earlier window left is played out first.
        if (!drainsToZero(rig, 5)) return false;
        static_cast<void>(blocksOf(rig, 2, 300));
        reference.beginWindow();
        const std::uint32_t sending = platform::tickCount();
        sentAll = rig.sendPieces(5, pieces);
        queued = rig.bufferQuery(5);
        sendingMs = static_cast<std::int32_t>(platform::tickCount() - sending);
        std::vector<std::byte> heard;
        for (const InputBlock& block : blocksOf(rig, 2, 1'500)) {
          heard.insert(heard.end(), block.audio.begin(), block.audio.end());
        }
        reference.endWindow();
        // The tone's stretch, without its edges.
        std::size_t begin = heard.size();
        std::size_t end = 0;
        for (std::size_t i = 0; i + 1 < heard.size() / 2; ++i) {
          if (std::abs(audiosample_test::sampleAt(heard, i)) > 1'000) {
            begin = std::min(begin, i * 2);
            end = i * 2;
          }
        }
        const std::size_t edge = 441 * 4 * 2;  // 20 ms
        cameBack = begin < end && end - begin > 2 * edge + 441 * 4 * 30;
        if (!cameBack) return false;
        m = measure(
            std::vector<std::byte>(heard.begin() + static_cast<std::ptrdiff_t>(begin + edge),
                                   heard.begin() + static_cast<std::ptrdiff_t>(end - edge)));
        return sentAll && std::abs(m.hz - 1'000) <= 10 && std::abs(m.peak - 8'000) <= 160 &&
               std::abs(m.rms - 8'000 / std::numbers::sqrt2) <= 120;
      });
  if (!judged) GTEST_SKIP() << "the server or the machine did not keep up in any window";
  ASSERT_TRUE(sentAll);
  ASSERT_TRUE(queued);
  EXPECT_GE(queued->value, 600 - sendingMs - 20);
  EXPECT_LE(queued->value, 640);
  ASSERT_TRUE(cameBack) << "the tone did not come back";
  EXPECT_NEAR(m.hz, 1'000, 10);
  EXPECT_NEAR(m.peak, 8'000, 160);
  EXPECT_NEAR(m.rms, 8'000 / std::numbers::sqrt2, 120);
  // Heard in full, nothing is left.
  EXPECT_TRUE(drainsToZero(rig, 5));
}

TEST(SoundServer, WithoutAServerTheToneAndNoSinkAreUsed) {
  const pulse_test::NoServerReachable noServer;
  RigSettings settings;
  settings.environment["PULSE_SERVER"] = "unix:/nonexistent/acm-no-server/native";
  settings.environment["AUDIOSAMPLE_SOURCE"] = "pulse";
  settings.environment["AUDIOSAMPLE_SINK"] = "pulse:acm_loop";
  SamplerRig rig(settings);
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  EXPECT_EQ(rig.logLines("source pulse unusable (no sound server: ").size(), 1u);
  EXPECT_EQ(rig.logLines("sink pulse:acm_loop unusable (no sound server: ").size(), 1u);
  EXPECT_NE(rig.logLines("start ").at(0).find(" source=tone sink=none"), std::string::npos);
  ASSERT_EQ(rig.result(ipc::Action::kStartCapture, 4), 1);
  ASSERT_EQ(rig.result(ipc::Action::kStartPlayback, 6), 1);
  std::vector<std::byte> heard;
  for (const InputBlock& block : blocksOf(rig, 4, 300)) {
    heard.insert(heard.end(), block.audio.begin(), block.audio.end());
  }
  ASSERT_GE(heard.size(), 441u * 4 * 10);
  const Measure m = measure(heard);
  EXPECT_NEAR(m.hz, 700, 20);  // 300 + 100 * 4
  EXPECT_NEAR(m.peak, 16'384, 16);
}

// With nothing named the sampler asks whether a server answers, at most 2 s:
// a server that does not answer is none, and the tone and no sink follow.
TEST(SoundServer, AServerThatNeverAnswersIsNoServer) {
  pulse_test::PulseServer server({"acm_stopped"});
  if (!server.available()) GTEST_SKIP() << server.why();
  const pulse_test::ServerStopped stopped(server);
  ASSERT_TRUE(stopped.stopped());
  RigSettings settings;
  settings.environment["AUDIOSAMPLE_SOURCE"] = "";
  settings.environment["AUDIOSAMPLE_SINK"] = "";
  SamplerRig rig(settings);
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  EXPECT_EQ(rig.logLines("default source=tone sink=none (no sound server: ").size(), 1u);
  ASSERT_EQ(rig.result(ipc::Action::kStartCapture, 2), 1);
  std::vector<std::byte> heard;
  for (const InputBlock& block : blocksOf(rig, 2, 300)) {
    heard.insert(heard.end(), block.audio.begin(), block.audio.end());
  }
  ASSERT_GE(heard.size(), 441u * 4 * 10);
  EXPECT_NEAR(measure(heard).hz, 500, 20);  // 300 + 100 * 2
}

TEST(SoundServer, UnknownDevicesFallBackToTheToneAndNoSink) {
  pulse_test::PulseServer server({"acm_known"});
  if (!server.available()) GTEST_SKIP() << server.why();
  RigSettings settings;
  settings.environment["AUDIOSAMPLE_SOURCE"] = "pulse:acm_unknown";
  settings.environment["AUDIOSAMPLE_SINK"] = "pulse:acm_unknown";
  SamplerRig rig(settings);
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  const auto lines = rig.logLines("source pulse:acm_unknown unusable (");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("), using tone"), std::string::npos);
  EXPECT_NE(rig.logLines("start ").at(0).find(" source=tone sink=pulse:acm_unknown"),
            std::string::npos);
  // The server refuses the sink's stream: the context's audio goes at real
  // time, as with no sink.
  ASSERT_EQ(rig.result(ipc::Action::kStartPlayback, 5), 1);
  ASSERT_TRUE(rig.sendPieces(5, {std::vector<std::byte>(17'640)}));  // 100 ms
  EXPECT_TRUE(rig.waitForLog("play-out context=5 sink lost ("));
  EXPECT_TRUE(drainsToZero(rig, 5));
}

// A device that goes while it is used: the sink, and with it its monitor.
// (Only through Wine's WASAPI: PulseAudio itself moves the streams of a
// sink that goes to another sink, and the sampler's streams go on there.)
TEST(SoundServer, ADeviceThatGoesIsReportedAndTheToneAndNoSinkFollow) {
  pulse_test::PulseServer server({"acm_stays"});
  if (!server.available()) GTEST_SKIP() << server.why();
  if (!pulse_test::PulseServer::throughWine()) {
    GTEST_SKIP() << "PulseAudio moves the streams of a sink that goes to another sink";
  }
  const std::optional<int> module = server.loadNullSink("acm_goes");
  ASSERT_TRUE(module.has_value());
  RigSettings settings;
  settings.environment["AUDIOSAMPLE_SOURCE"] =
      "pulse:" + pulse_test::PulseServer::monitorDevice("acm_goes");
  settings.environment["AUDIOSAMPLE_SINK"] = "pulse:acm_goes";
  SamplerRig rig(settings);
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  ASSERT_EQ(rig.result(ipc::Action::kStartPlayback, 5), 1);
  ASSERT_TRUE(rig.waitForLog("play-out context=5 stream ready sink=acm_goes"));
  ASSERT_EQ(rig.result(ipc::Action::kStartCapture, 2), 1);
  ASSERT_TRUE(captureSettles(rig, 2));
  std::vector<std::vector<std::byte>> second;  // 1 s, in pieces of 100 ms
  for (std::size_t i = 0; i < 10; ++i) second.push_back(tone(1'000, 8'000, 4'410, i * 4'410));
  ASSERT_TRUE(rig.sendPieces(5, second));

  ASSERT_TRUE(server.unloadModule(*module));
  EXPECT_TRUE(rig.waitForLog("source pulse:" + pulse_test::PulseServer::monitorDevice("acm_goes") +
                             " lost ("));
  EXPECT_TRUE(rig.waitForLog("play-out context=5 sink lost ("));
  // The tone of context 2 now, and the queue plays out at real time. The
  // first read also takes the source's last blocks from before the loss,
  // which this reader has not seen yet: passed over.
  static_cast<void>(blocksOf(rig, 2, 100));
  std::vector<std::byte> heard;
  for (const InputBlock& block : blocksOf(rig, 2, 300)) {
    heard.insert(heard.end(), block.audio.begin(), block.audio.end());
  }
  ASSERT_GE(heard.size(), 441u * 4 * 10);
  EXPECT_NEAR(measure(heard).hz, 500, 20);  // 300 + 100 * 2
  EXPECT_TRUE(drainsToZero(rig, 5));
}

TEST(SoundServer, DeviceNamesAreReadFromSourceAndSink) {
  std::string error;
  const auto none = [](const wchar_t*) { return std::optional<std::wstring>(); };
  const std::pair<std::wstring, bool> cases[] = {
      {L"pulse", true}, {L"pulse:alsa_input.usb-x", true}, {L"pulse:", false}, {L"pulsex", false}};
  for (const auto& [value, valid] : cases) {
    for (const wchar_t* option : {L"--source", L"--sink"}) {
      const auto options =
          audiosample::parseOptions({L"audiosample_1", option, value}, none, error);
      EXPECT_EQ(options.has_value(), valid) << platform::toUtf8(value);
    }
  }
}

TEST(ByteRing, KeepsTheNewestBytesAndWrapsAround) {
  audiosample::ByteRing ring(8);
  const auto bytes = [](std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (const int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
  };
  EXPECT_EQ(ring.push(bytes({1, 2, 3, 4, 5, 6}).data(), 6), 0u);
  std::vector<std::byte> out(4);
  EXPECT_EQ(ring.pop(out), 4u);
  EXPECT_EQ(out, bytes({1, 2, 3, 4}));
  EXPECT_EQ(ring.push(bytes({7, 8, 9, 10, 11, 12, 13}).data(), 7), 1u);  // 5 goes
  out.assign(8, std::byte{0xFF});
  EXPECT_EQ(ring.pop(out), 8u);
  EXPECT_EQ(out, bytes({6, 7, 8, 9, 10, 11, 12, 13}));
  EXPECT_EQ(ring.push(nullptr, 3), 0u);  // a hole: silence
  EXPECT_EQ(ring.push(bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).data(), 10), 5u);
  out.assign(8, std::byte{0xFF});
  EXPECT_EQ(ring.pop(out), 8u);
  EXPECT_EQ(out, bytes({3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_FALSE(ring.waitFor(1, std::chrono::milliseconds(1)));
  EXPECT_EQ(ring.push(nullptr, 2), 0u);
  out.assign(2, std::byte{0xFF});
  EXPECT_EQ(ring.pop(out), 2u);
  EXPECT_EQ(out, bytes({0, 0}));
}

}  // namespace
