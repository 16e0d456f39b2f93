// audiohost playing into a private PulseAudio server's sink on both
// platforms (under Wine through its WASAPI), heard from the sink's monitor
// by parec: a file of five steps of distinct frequencies comes back whole,
// each step as long as it was and in its place. A level or a frequency over
// a window would not see a skip or a repeat.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <thread>

#include "support/pulse_server.h"
#include "tool_run.h"
#include "wav_io.h"

namespace audiohost_test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 44'100;
constexpr std::size_t kSteps = 5;
constexpr double kStepHz = 500.0;  // step k sounds at (k + 1) * kStepHz
constexpr int kStepMs = 400;
constexpr int kWindowMs = 10;
constexpr std::size_t kWindowFrames = kRate * kWindowMs / 1'000;
constexpr char kSilent = '.';
constexpr char kUnknown = '?';

void writeSteps(const fs::path& file) {
  std::vector<std::int16_t> samples;
  for (std::size_t step = 0; step < kSteps; ++step) {
    const double hz = static_cast<double>(step + 1) * kStepHz;
    for (std::size_t frame = 0; frame < kRate * kStepMs / 1'000; ++frame) {
      const double value =
          12'000.0 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(frame) / kRate);
      samples.insert(samples.end(), 2, static_cast<std::int16_t>(std::lround(value)));
    }
  }
  auto writer = audiohost::createWavWriter(file, kRate, 2);
  writer->write(samples);
  writer->finish();
}

// Each window of the left channel as the step it sounds ('1' to '5'), or
// silent or none of them: from its level and its upward zero crossings.
std::string windowsOf(const std::string& rawStereo) {
  const std::size_t frames = rawStereo.size() / 4;
  std::vector<std::int16_t> left(frames);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const auto low = static_cast<unsigned char>(rawStereo[frame * 4]);
    const auto high = static_cast<unsigned char>(rawStereo[frame * 4 + 1]);
    left[frame] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
  }
  const double crossingsPerStep = kStepHz * kWindowMs / 1'000;
  std::string windows;
  for (std::size_t start = 0; start + kWindowFrames <= frames; start += kWindowFrames) {
    double energy = 0;
    int crossings = 0;
    for (std::size_t i = start; i < start + kWindowFrames; ++i) {
      energy += static_cast<double>(left[i]) * left[i];
      if (i > start && left[i - 1] < 0 && left[i] >= 0) ++crossings;
    }
    if (std::sqrt(energy / kWindowFrames) < 1'000) {
      windows.push_back(kSilent);
      continue;
    }
    const long step = std::lround(crossings / crossingsPerStep);
    const bool near = std::abs(crossings - static_cast<double>(step) * crossingsPerStep) <= 2;
    windows.push_back(near && step >= 1 && step <= static_cast<long>(kSteps)
                          ? static_cast<char>('0' + step)
                          : kUnknown);
  }
  return windows;
}

struct StepRun {
  char what;
  int ms;
};

// The windows as runs, without the silence around them and without runs of
// at most two windows (where one step turns into the next a window may
// read as either or as neither).
std::vector<StepRun> runsOf(const std::string& windows) {
  std::vector<StepRun> runs;
  for (std::size_t at = 0; at < windows.size();) {
    const std::size_t end = windows.find_first_not_of(windows[at], at);
    const std::size_t length = (end == std::string::npos ? windows.size() : end) - at;
    if (length > 2) {
      if (!runs.empty() && runs.back().what == windows[at]) {
        runs.back().ms += static_cast<int>(length) * kWindowMs;
      } else {
        runs.push_back({windows[at], static_cast<int>(length) * kWindowMs});
      }
    }
    at += length;
  }
  if (!runs.empty() && runs.front().what == kSilent) runs.erase(runs.begin());
  if (!runs.empty() && runs.back().what == kSilent) runs.pop_back();
  return runs;
}

std::string textOf(const std::vector<StepRun>& runs) {
  std::ostringstream text;
  for (const StepRun& run : runs) text << run.what << ':' << run.ms << "ms ";
  return text.str();
}

TEST(AudiohostServerStepsTest, SteppedFileComesBackFromTheMonitorWhole) {
  pulse_test::PulseServer server({"audiohost_steps"});
  if (!server.available()) GTEST_SKIP() << server.why();
  if (!samplerHasServerBackend()) GTEST_SKIP() << "this sampler has no sound-server backend";
  const fs::path folder = freshFolder("server-steps");
  const fs::path steps = folder / "steps.wav";
  writeSteps(steps);
  // A sink left idle has rendered up to 2 s ahead, and a stream that joins
  // it is heard only once that has played out: Wine's WASAPI counts that
  // time as played and loses the start of the audio. Kept running at low
  // latency the sink plays what joins at once; parec asks for low latency
  // too, so that it has what was played by the time it is ended.
  const pulse_test::SinkKeptRunning sinkRunning(server, "audiohost_steps");
  ASSERT_TRUE(sinkRunning.running()) << "pacat did not keep the sink running";

  const fs::path raw = folder / "monitor.raw";
  ToolResult played;
  std::vector<StepRun> runs;
  const auto whole = [&runs] {
    if (runs.size() != kSteps) return false;
    for (std::size_t step = 0; step < kSteps; ++step) {
      if (runs[step].what != static_cast<char>('1' + step) ||
          std::abs(runs[step].ms - kStepMs) > 60) {
        return false;
      }
    }
    return true;
  };
  // Measured beside the server's own player and recorder in the same window:
  // a gap that they suffer too is the machine's, not ours.
  const bool judged =
      pulse_test::measureBesideReference(server, [&](pulse_test::ReferenceLoop& reference) {
        std::error_code ignored;
        fs::remove(raw, ignored);
        std::optional<pulse_test::BackgroundProgram> recorder;
        recorder.emplace(
            std::vector<std::string>{"parec", "--server=" + server.address(),
                                     "--device=audiohost_steps.monitor", "--raw", "--format=s16le",
                                     "--rate=44100", "--channels=2", "--latency-msec=20"},
            "/dev/null", raw.string());
        if (!recorder->running()) return false;
        // It records once the monitor delivers: the running sink's silence.
        const auto recorded = [&raw] {
          std::error_code missing;
          const auto bytes = fs::file_size(raw, missing);
          return missing ? 0 : bytes;
        };
        for (int i = 0; i < 200 && recorded() == 0; ++i) {  // hang guard: 10 s
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (recorded() == 0) return false;
        reference.beginWindow();
        played = runTool({"play", steps.string(), "-c", "7", "--device",
                          pulse_test::PulseServer::sinkDevice("audiohost_steps")},
                         {"AUDIOSAMPLE_SOURCE=tone"});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // what the sink still plays
        reference.endWindow();
        recorder.reset();
        runs = runsOf(windowsOf(readFile(raw)));
        return played.status == 0 && whole();
      });
  if (!judged) GTEST_SKIP() << "the server or the machine did not keep up in any window";
  ASSERT_EQ(played.status, 0) << played.err;
  EXPECT_THAT(played.err, ::testing::HasSubstr("ran dry 0 times"));
  ASSERT_EQ(runs.size(), kSteps) << textOf(runs);
  for (std::size_t step = 0; step < kSteps; ++step) {
    EXPECT_EQ(runs[step].what, static_cast<char>('1' + step)) << textOf(runs);
    EXPECT_NEAR(runs[step].ms, kStepMs, 60) << "step " << step + 1 << ": " << textOf(runs);
  }
}

}  // namespace
}  // namespace audiohost_test
