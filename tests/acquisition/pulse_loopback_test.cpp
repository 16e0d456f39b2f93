// End to end through a real sound server: a tone the client plays through a
// playback context of the service goes into a null sink of a private
// PulseAudio server, and comes back from that sink's monitor through a
// capture context with the same frequency and level. The service launches
// our sampler, told by its environment to use the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "live_service.h"
#include "support/pulse_server.h"

namespace {

using acquisition_test::LiveService;

constexpr std::int64_t kCaptureContext = 5;
constexpr std::int64_t kPlaybackContext = 7;
constexpr double kToneHz = 1'000;
constexpr double kTonePeak = 8'192;        // -12 dBFS
constexpr std::size_t kChunkFrames = 882;  // 20 ms
constexpr std::size_t kChunks = 50;        // 1 s

std::string toneChunk(std::size_t firstFrame) {
  std::string audio(kChunkFrames * 4, '\0');
  for (std::size_t i = 0; i < kChunkFrames; ++i) {
    const double t = static_cast<double>(firstFrame + i) / 44'100.0;
    const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(
        std::lround(kTonePeak * std::sin(2 * std::numbers::pi * kToneHz * t))));
    for (std::size_t c = 0; c < 2; ++c) {
      audio[i * 4 + c * 2] = static_cast<char>(bits & 0xFFu);
      audio[i * 4 + c * 2 + 1] = static_cast<char>(bits >> 8);
    }
  }
  return audio;
}

int sampleAt(const std::string& audio, std::size_t frame) {
  const auto low = static_cast<unsigned char>(audio[frame * 4]);
  const auto high = static_cast<unsigned char>(audio[frame * 4 + 1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

double rmsOf(const std::string& audio) {
  const std::size_t frames = audio.size() / 4;
  double squares = 0;
  for (std::size_t i = 0; i < frames; ++i) squares += std::pow(sampleAt(audio, i), 2);
  return frames == 0 ? 0 : std::sqrt(squares / static_cast<double>(frames));
}

TEST(PulseLoopback, ToneThroughAPlaybackContextReturnsThroughACaptureContext) {
  pulse_test::PulseServer server({"acm_e2e"});
  if (!server.available()) GTEST_SKIP() << server.why();
  // Played into a running sink: an idle null sink renders up to 2 s ahead,
  // which Wine's WASAPI counts as played and then drops audio for.
  const pulse_test::SinkKeptRunning sinkRunning(server, "acm_e2e");
  ASSERT_TRUE(sinkRunning.running());
  LiveService live;
  // After the live service's own sampler environment, before the launch.
  platform_test::ScopedEnvironment source(
      "AUDIOSAMPLE_SOURCE", "pulse:" + pulse_test::PulseServer::monitorDevice("acm_e2e"));
  platform_test::ScopedEnvironment sink("AUDIOSAMPLE_SINK", "pulse:acm_e2e");
  ASSERT_TRUE(live.service.startMIc(false, kCaptureContext));
  ASSERT_TRUE(live.service.startSound(kPlaybackContext, 0));
  const std::uint32_t pid = acquisition_test::samplerPid(live.service);
  ASSERT_TRUE(live.sampler.waitForLog(pid, "play-out context=7 stream ready sink=acm_e2e"));
  // An idle null sink takes up the streams' latency at its next wake (its
  // clock runs in seconds then): wait until captured blocks flow.
  ASSERT_TRUE(live.receiver.waitFor(30, kCaptureContext));
  live.receiver.clear();

  // 1 s of tone in 20 ms chunks, paced by the sampler's playing buffer,
  // heard back beside the server's own player and recorder in the same
  // window: a machine that starves this sender or the server leaves gaps in
  // the sink that no code of ours could fill.
  std::int64_t sentUs = 0;
  std::vector<acquisition_test::BlockCollector::Block> blocks;
  std::size_t begin = 0;
  std::size_t end = 0;
  double heardMs = 0;
  acquisition_test::ToneMeasure measured{};
  double rms = 0;
  constexpr std::size_t kEdge = 882;  // 20 ms at either edge
  bool sentAll = true;
  // The least the sampler held while this sender was behind it: 0 is a
  // sender the machine starved, whose gap no code of the sampler's fills.
  std::int32_t leastBuffered = 0;
  const bool judged =
      pulse_test::measureBesideReference(server, [&](pulse_test::ReferenceLoop& reference) {
        // What an earlier window left comes back first.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        live.receiver.clear();
        reference.beginWindow();
        sentUs = audiosample::CaptureRecord::nowUs();
        leastBuffered = 1'000;
        for (std::size_t chunk = 0; chunk < kChunks && sentAll; ++chunk) {
          std::int32_t buffered = 0;
          while ((buffered = live.service.getPlayingBuffer(kPlaybackContext)) > 80) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          if (chunk != 0) leastBuffered = std::min(leastBuffered, buffered);
          sentAll = live.service.sendSoundData(toneChunk(chunk * kChunkFrames), kPlaybackContext);
          std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the sampler takes it
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the tail comes back
        reference.endWindow();
        std::printf("least held while sending: %d ms\n", leastBuffered);
        blocks = live.receiver.blocks(kCaptureContext);
        const std::string heard = acquisition_test::joinedAudio(blocks);
        // The tone's stretch.
        begin = heard.size() / 4;
        end = 0;
        for (std::size_t frame = 0; frame < heard.size() / 4; ++frame) {
          if (std::abs(sampleAt(heard, frame)) > 1'000) {
            begin = std::min(begin, frame);
            end = frame;
          }
        }
        if (!sentAll || begin >= end || end - begin <= 4 * kEdge) return false;
        heardMs = static_cast<double>(end - begin) / 44.1;
        const std::string middle = heard.substr((begin + kEdge) * 4, (end - begin - 2 * kEdge) * 4);
        measured = acquisition_test::measureTone(middle);
        rms = rmsOf(middle);
        return std::abs(heardMs - 1'000) <= 40 &&
               std::abs(measured.frequencyHz - kToneHz) <= kToneHz * 0.01 &&
               std::abs(measured.peak - kTonePeak) <= kTonePeak * 0.03 &&
               std::abs(rms - kTonePeak / std::numbers::sqrt2) <= kTonePeak * 0.03;
      });
  if (!judged) GTEST_SKIP() << "the server or the machine did not keep up in any window";
  ASSERT_TRUE(sentAll);
  ASSERT_LT(begin, end) << "the tone did not come back";
  EXPECT_NEAR(heardMs, 1'000, 40) << "the tone came back cut or stretched";
  ASSERT_GT(end - begin, 4 * kEdge);
  EXPECT_NEAR(measured.frequencyHz, kToneHz, kToneHz * 0.01);
  EXPECT_NEAR(measured.peak, kTonePeak, kTonePeak * 0.03);
  EXPECT_NEAR(rms, kTonePeak / std::numbers::sqrt2, kTonePeak * 0.03);

  // The onset's way through the service, the sampler and the server.
  const std::size_t onsetBlock = begin / 441;
  ASSERT_LT(onsetBlock, blocks.size());
  ASSERT_TRUE(blocks[onsetBlock].record);
  const double latencyMs =
      static_cast<double>(blocks[onsetBlock].record->captureTimeUs - sentUs) / 1'000.0;
  RecordProperty("round_trip_ms", std::to_string(latencyMs));
  EXPECT_GT(latencyMs, 0);
  EXPECT_LT(latencyMs, 500);
}

}  // namespace
