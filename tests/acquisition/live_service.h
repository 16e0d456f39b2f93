// A service of the real module code whose sampler is our sampler program,
// launched by the service itself, with a receiver connected to its signal.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "support/service_sampler_rig.h"
#include "test_support.h"

namespace acquisition_test {

struct LiveService {
  explicit LiveService(std::int32_t instanceType = 1, const std::string& faults = {},
                       bool withInit = true, const std::string& label = {})
      : sampler(faults, label), service(instanceType), made_(std::chrono::steady_clock::now()) {
    service.audioData.connect(&receiver, &BlockCollector::onAudio);
    if (withInit) service.init(uniqueUid());
  }
  ~LiveService() {
    service.unInit();
    endSampler();
  }
  LiveService(const LiveService&) = delete;
  LiveService& operator=(const LiveService&) = delete;

  // Ends the current sampler from outside, as a crash would.
  void killSampler() {
    ipc::KernelHandle process(acquisition::testAccess(service).duplicateSamplerProcess());
    if (process) static_cast<void>(platform::terminateProcess(process.get(), 9));
  }
  // Waits (hang guard only) for a sampler other than `old` to serve audio
  // of `context`. The guard is an idle machine's, stretched by what a
  // launch costs on this machine: the first launch of this test, from the
  // service's making to its first block, four times over, and 30 s more,
  // since a machine that grew busy after that launch makes it cheaper than
  // the relaunch.
  [[nodiscard]] bool relaunchedFrom(std::uint32_t old, std::int64_t context,
                                    std::uint32_t guardMs = 15'000) {
    // Within the test's own time limit (120 s), so that it fails here.
    const std::uint32_t affordable = std::min(guardMs + 4 * launchMs() + 30'000, 100'000u);
    if (!eventually([&] { return samplerPid(service) != old && service.isStaringMic(context); },
                    affordable)) {
      return false;
    }
    receiver.clear();
    return receiver.waitFor(3, context, 10'000 + 4 * launchMs());
  }
  // The first launch: from the making of the service to its first block
  // (the hang guard's 20 s when none came yet).
  [[nodiscard]] std::uint32_t launchMs() {
    const auto first = receiver.firstArrival();
    if (!first) return 20'000;
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(*first - made_).count());
  }

  SamplerEnvironment sampler;  // before the service: its samplers inherit it
  LogCapture log;
  BlockCollector receiver;
  acquisition::kelvAudioAcquisition service;

 private:
  std::chrono::steady_clock::time_point made_;

  void endSampler() {
    killSampler();
    acquisition::testAccess(service).adoptSamplerForTesting({}, {});
  }
};

// The 16-bit stereo audio of a run of blocks, joined.
inline std::string joinedAudio(const std::vector<BlockCollector::Block>& blocks) {
  std::string audio;
  for (const auto& block : blocks) audio += block.audio;
  return audio;
}

}  // namespace acquisition_test
