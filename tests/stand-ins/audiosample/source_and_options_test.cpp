// Where the sampler's audio comes from and how it is told: the WAV source,
// the block rate, options on the command line, and output blocks it must
// refuse.
#include <gtest/gtest.h>

#include <fstream>

#include "ipc/protocol.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"
#include "support/sampler_host_rig.h"

namespace {

using audiosample_test::InputBlock;
using audiosample_test::RigSettings;
using audiosample_test::SamplerRig;

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void put(std::string& out, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFFu);
}

// A mono 16-bit WAV file at 44,100 Hz holding the samples.
void writeMonoWav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
  std::string file = "RIFF";
  put(file, static_cast<std::uint32_t>(36 + 2 * samples.size()), 4);
  file += "WAVEfmt ";
  put(file, 16, 4);
  put(file, 1, 2);
  put(file, 1, 2);
  put(file, 44'100, 4);
  put(file, 88'200, 4);
  put(file, 2, 2);
  put(file, 16, 2);
  file += "data";
  put(file, static_cast<std::uint32_t>(2 * samples.size()), 4);
  for (const std::int16_t sample : samples) put(file, static_cast<std::uint16_t>(sample), 2);
  std::ofstream(path, std::ios::binary) << file;
}

TEST(Source, WavFileIsLoopedOnBothChannels) {
  std::vector<std::int16_t> samples;
  for (int i = 0; i < 100; ++i) samples.push_back(static_cast<std::int16_t>(i * 300 - 15'000));
  const std::filesystem::path wav = audiosample_test::freshPath("src", ".wav");
  writeMonoWav(wav, samples);
  RigSettings settings;
  settings.environment["AUDIOSAMPLE_SOURCE"] = "wav:" + utf8(wav);
  SamplerRig rig(settings);
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  EXPECT_NE(rig.logLines("start ").at(0).find(" source=wav:"), std::string::npos);
  ASSERT_EQ(rig.result(ipc::Action::kStartCapture, 8), 1);
  const auto blocks = rig.readBlocks(3'000, 10);
  ASSERT_FALSE(blocks.empty());
  std::size_t checked = 0;
  for (const InputBlock& block : blocks) {
    const auto record = block.record();
    if (block.kind != 1 || !record) continue;
    ASSERT_EQ(block.audio.size(), 1'764u);
    // Frame k of block n is sample (441 n + k) mod 100 of the file.
    for (std::size_t frame = 0; frame < 441; ++frame) {
      const std::int16_t expected =
          samples[static_cast<std::size_t>((record->sequence * 441 + frame) % samples.size())];
      ASSERT_EQ(audiosample_test::sampleAt(block.audio, 2 * frame), expected) << frame;
      ASSERT_EQ(audiosample_test::sampleAt(block.audio, 2 * frame + 1), expected) << frame;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0u);
  std::filesystem::remove(wav);
}

TEST(Source, UnusableWavFileFallsBackToTheTone) {
  const std::filesystem::path bad = audiosample_test::freshPath("bad", ".wav");
  std::ofstream(bad, std::ios::binary) << "RIFF\xff\xff\xff\xffWAVEfmt \x02\x00\x00\x00";
  RigSettings settings;
  settings.environment["AUDIOSAMPLE_SOURCE"] = "wav:" + utf8(bad);
  SamplerRig rig(settings);
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  EXPECT_EQ(rig.logLines("unusable (").size(), 1u);
  EXPECT_NE(rig.logLines("start ").at(0).find(" source=tone "), std::string::npos);
  std::filesystem::remove(bad);
}

// The rate by the sampler's own stamps and numbers, less the time its
// restarts lost: a sampler more than 10 intervals behind its schedule
// starts a fresh one rather than catch up, and the time it was not given
// says nothing of the interval it keeps. A step that came more than 10
// intervals later than its numbers say is such a restart, and its lateness
// is the time lost; a lateness within a schedule is caught up, and stays in
// the figure. The interval is one a loaded machine can keep (under Wine
// beside 30 busy threads a round of 1 ms took longer than 1 ms, and the
// schedule fell behind until it restarted: 828 blocks a second for 1,000),
// and 2.5 times the default rate.
TEST(Source, BlockIntervalSetsTheBlockRate) {
  constexpr std::uint64_t kIntervalUs = 4'000;
  RigSettings settings;
  settings.environment["AUDIOSAMPLE_BLOCK_INTERVAL_US"] = std::to_string(kIntervalUs);
  SamplerRig rig(settings);
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  ASSERT_EQ(rig.result(ipc::Action::kStartCapture, 1), 1);
  rig.readBlocks(200);
  const auto blocks = rig.readBlocks(1'000);
  constexpr std::uint64_t kRestartUs = 10 * kIntervalUs;
  std::optional<audiosample::CaptureRecord> previous;
  std::uint64_t steps = 0;
  std::uint64_t keptUs = 0;
  std::uint64_t restarts = 0;
  for (const InputBlock& block : blocks) {
    const auto record = block.record();
    if (!record) continue;
    if (previous) {
      ASSERT_GT(record->sequence, previous->sequence);
      ASSERT_GE(record->captureTimeUs, previous->captureTimeUs);
      const std::uint64_t stepBlocks = record->sequence - previous->sequence;
      const auto stepUs =
          static_cast<std::uint64_t>(record->captureTimeUs - previous->captureTimeUs);
      const std::uint64_t scheduledUs = stepBlocks * kIntervalUs;
      steps += stepBlocks;
      if (stepUs > scheduledUs + kRestartUs) {
        ++restarts;
        keptUs += scheduledUs;
      } else {
        keptUs += stepUs;
      }
    }
    previous = record;
  }
  constexpr double kPerSecond = 1e6 / static_cast<double>(kIntervalUs);
  ASSERT_GE(steps, 100u) << restarts << " restarts";
  const double perSecond = static_cast<double>(steps) * 1e6 / static_cast<double>(keptUs);
  EXPECT_NEAR(perSecond, kPerSecond, kPerSecond * 0.15) << restarts << " restarts";
  std::printf("%.1f blocks a second over %.3f s, %llu restarts\n", perSecond,
              static_cast<double>(keptUs) / 1e6, static_cast<unsigned long long>(restarts));
}

TEST(Options, CommandLineOptionsOverrideTheEnvironment) {
  const std::filesystem::path sink = audiosample_test::freshPath("sink");
  RigSettings settings;
  settings.environment["AUDIOSAMPLE_SINK"] = "none";
  settings.arguments = L"--sink wav:" + platform::fromUtf8(utf8(sink)) + L" --source=tone";
  SamplerRig rig(settings);
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  const std::string prefix = platform::toUtf8(rig.prefix());
  EXPECT_EQ(rig.logLines("start ").at(0),
            "start type=1 prefix=" + prefix + " source=tone sink=wav:" + utf8(sink));
}

TEST(Options, UnknownOptionOrFaultRefusesToStart) {
  for (const auto& [arguments, faults] : {std::pair<std::wstring, std::string>{L"--bogus 1", ""},
                                          {L"", "exit-after-actions=x"},
                                          {L"", "no-such-fault=1"}}) {
    RigSettings settings;
    settings.arguments = arguments;
    if (!faults.empty()) settings.environment["AUDIOSAMPLE_FAULTS"] = faults;
    SamplerRig rig(settings);
    ASSERT_TRUE(rig.waitForExit());
    const auto lines = rig.logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("refused to start: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "exit reason=options");
  }
}

TEST(Playback, OutputBlockWithALengthBeyondItsAreaIsRefused) {
  SamplerRig rig;
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  ASSERT_EQ(rig.result(ipc::Action::kStartPlayback, 9), 1);
  ipc::OutputTransferChannel channel(ipc::outputChannelBlockName(rig.prefix(), 9));
  for (const std::uint32_t length : {20'481u, 0xFFFF'FFFFu}) {
    ASSERT_TRUE(channel.write([&](std::span<std::byte> block) {
      for (std::size_t i = 0; i < 4; ++i) {
        block[8 + i] = static_cast<std::byte>((length >> (8 * i)) & 0xFFu);
      }
    }));
    platform::sleepMs(50);  // taken before the next write
  }
  EXPECT_TRUE(rig.waitForLog("play-in context=9 refused (bad length)", 2));
  ASSERT_TRUE(rig.sendSound(9, std::vector<std::byte>(100)));
  EXPECT_TRUE(rig.waitForLog("play-in context=9 bytes=100"));
  EXPECT_EQ(rig.bufferQuery(9)->result, 1);
}

}  // namespace
