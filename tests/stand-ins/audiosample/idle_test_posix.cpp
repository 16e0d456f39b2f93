// The sampler with nothing to do: its threads wait on their events, not on
// time limits. Linux: the waits are counted from /proc.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/pulse_server.h"
#include "support/sampler_host_rig.h"

namespace audiosample_test {
namespace {

// Voluntary context switches of every thread of the process so far: one for
// each wait that blocked. A busy machine adds involuntary ones, not these.
std::uint64_t voluntarySwitches(std::uint32_t pid) {
  std::uint64_t total = 0;
  std::error_code error;
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stoull(line.substr(24));
    }
  }
  return total;
}

// Starts and stops a capture and a playback context, then counts the
// sampler's waits a second while nothing captures or plays.
double idleWakesPerSecond(SamplerRig& rig) {
  for (const auto& [start, stop] :
       {std::pair{ipc::Action::kStartCapture, ipc::Action::kStopCapture},
        {ipc::Action::kStartPlayback, ipc::Action::kStopPlayback}}) {
    EXPECT_EQ(rig.result(start, 5), 1);
    EXPECT_EQ(rig.result(stop, 5), 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last rounds end
  const std::uint32_t pid = rig.sampler().processId;
  const std::uint64_t before = voluntarySwitches(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::uint64_t after = voluntarySwitches(pid);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(before, 0u) << "no threads of the sampler in /proc";
  return static_cast<double>(after - before) / seconds;
}

// With every context stopped, only the heartbeat (4 a second) wakes it; its
// servers, playback thread and host watch sleep until something comes. It
// used to wake about 370 times a second.
TEST(SamplerIdle, WithNoContextItWakesOnlyForItsHeartbeats) {
  // The tone: a sound server's capture stream delivers blocks of its own.
  RigSettings settings;
  settings.environment = {{"AUDIOSAMPLE_SOURCE", "tone"}, {"AUDIOSAMPLE_SINK", "none"}};
  SamplerRig rig(settings);
  ASSERT_TRUE(rig.started());
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  EXPECT_LT(idleWakesPerSecond(rig), 25.0);
  EXPECT_TRUE(rig.sampler().running());
}

// The sound server's source and sink: its capture stream pauses while no
// context captures, so the source's audio no longer wakes it (it did 200
// times a second, with nothing to send), and a context started afterwards
// gets the source's blocks again.
TEST(SamplerIdle, WithTheSoundServerNoContextWakesItOnlyForItsHeartbeats) {
  pulse_test::PulseServer server({"acm_idle"});
  if (!server.available()) GTEST_SKIP() << server.why();
  RigSettings settings;
  settings.environment = {{"AUDIOSAMPLE_SOURCE", "pulse:acm_idle.monitor"},
                          {"AUDIOSAMPLE_SINK", "pulse:acm_idle"}};
  SamplerRig rig(settings);
  ASSERT_TRUE(rig.started());
  ASSERT_EQ(rig.result(ipc::Action::kStartUp, -1), 1);
  ASSERT_EQ(rig.logLines("capture stream ready source=acm_idle.monitor").size(), 1u);
  EXPECT_LT(idleWakesPerSecond(rig), 25.0);
  ASSERT_EQ(rig.result(ipc::Action::kStartCapture, 6), 1);
  std::size_t blocks = 0;
  const auto start = std::chrono::steady_clock::now();
  while (blocks < 10 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    for (const InputBlock& block : rig.readBlocks(200)) {
      if (block.kind == 1 && block.context == 6) ++blocks;
    }
  }
  EXPECT_GE(blocks, 10u);
  EXPECT_TRUE(rig.sampler().running());
}

}  // namespace
}  // namespace audiosample_test
