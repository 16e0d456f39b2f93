// A service of the real module code whose sampler is our sampler program,
// launched by the service itself, with a receiver connected to its signal.
#pragma once

#include <cstdint>
#include <string>

#include "acquisition/sampler_rig.h"
#include "acquisition/test_support.h"

namespace acquisition_test {

struct LiveService {
  explicit LiveService(std::int32_t instanceType = 1, const std::string& faults = {},
                       bool withInit = true, const std::string& label = {})
      : sampler(faults, label), service(instanceType) {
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
  // of `context`.
  [[nodiscard]] bool relaunchedFrom(std::uint32_t old, std::int64_t context,
                                    std::uint32_t guardMs = 15'000) {
    if (!eventually([&] { return samplerPid(service) != old && service.isStaringMic(context); },
                    guardMs)) {
      return false;
    }
    receiver.clear();
    return receiver.waitFor(3, context);
  }

  SamplerEnvironment sampler;  // before the service: its samplers inherit it
  LogCapture log;
  BlockCollector receiver;
  acquisition::kelvAudioAcquisition service;

 private:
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
