// The sampler with nothing to do: its threads wait on their events, not on
// time limits. Linux: the waits are counted from /proc.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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
  for (const auto& [start, stop] :
       {std::pair{ipc::Action::kStartCapture, ipc::Action::kStopCapture},
        {ipc::Action::kStartPlayback, ipc::Action::kStopPlayback}}) {
    ASSERT_EQ(rig.result(start, 5), 1);
    ASSERT_EQ(rig.result(stop, 5), 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last rounds end
  const std::uint32_t pid = rig.sampler().processId;
  const std::uint64_t before = voluntarySwitches(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::uint64_t after = voluntarySwitches(pid);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_GT(before, 0u) << "no threads of the sampler in /proc";
  EXPECT_LT(static_cast<double>(after - before) / seconds, 25.0);
  EXPECT_TRUE(rig.sampler().running());
}

}  // namespace
}  // namespace audiosample_test
