// What the end-to-end tests share: our real sampler program, launched by the
// service itself from beside the test program, with a log, a WAV sink folder
// and faults private to the test; a receiver that collects what the
// service's signal delivers; and small readers for both.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audiosample/capture_record.h"
#include "clientcommon/sigslot.h"
#include "support/test_access.h"
#include "support/test_environment.h"

namespace acquisition_test {

// One "action=..." line of the sampler's log.
struct SamplerAction {
  std::uint32_t pid = 0;
  std::int32_t action = -1;
  std::int64_t context = 0;
  std::int32_t param1 = 0;
  std::int32_t result = 0;
  std::int32_t value = 0;
};

// The environment every sampler of this test inherits. Faults (the
// sampler's AUDIOSAMPLE_FAULTS) apply to the first sampler only.
class SamplerEnvironment {
 public:
  // `label` names a second environment of the same test (a folder of its
  // own beside the first, which stays untouched).
  explicit SamplerEnvironment(const std::string& faults = {}, const std::string& label = {});

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  [[nodiscard]] std::filesystem::path sinkFile(std::int64_t context) const;
  [[nodiscard]] std::string logText() const;
  // Every action served, in the order the samplers logged them.
  [[nodiscard]] std::vector<SamplerAction> actions() const;
  [[nodiscard]] std::vector<SamplerAction> actionsOf(std::uint32_t pid) const;
  // How many blocks each capture context was given, as the samplers logged
  // it when the context stopped (summed over samplers).
  [[nodiscard]] std::map<std::int64_t, std::int64_t> blocksWrittenAtStop() const;
  // Waits (hang guard only) until `pid` has logged `text`.
  [[nodiscard]] bool waitForLog(std::uint32_t pid, const std::string& text,
                                std::uint32_t guardMs = 30'000) const;

 private:
  std::filesystem::path folder_;
  std::vector<std::unique_ptr<platform_test::ScopedEnvironment>> variables_;
};

// A receiver of the audio data signal; blocks arrive on the capture thread.
class BlockCollector : public sigslot::has_slots {
 public:
  struct Block {
    std::int64_t context = 0;
    std::string audio;
    std::optional<audiosample::CaptureRecord> record;
  };

  void onAudio(std::int64_t context, const std::string& audio, const std::string& second);
  // Waits (hang guard only) until `count` blocks of `context` arrived since
  // the last clear().
  [[nodiscard]] bool waitFor(std::size_t count, std::int64_t context,
                             std::uint32_t guardMs = 10'000);
  [[nodiscard]] std::vector<Block> blocks(std::optional<std::int64_t> context = {});
  void clear();
  // When the first block of all came (clear() keeps it).
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> firstArrival();
  // Runs inside every call, on the capture thread (for instance to throw).
  std::function<void()> onEach;

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Block> blocks_;                                          // mutex_
  std::optional<std::chrono::steady_clock::time_point> firstArrival_;  // mutex_
};

// The process id in the service's instance prefix ("audiosample_1" + pid);
// 0 when no sampler was launched.
[[nodiscard]] std::uint32_t samplerPid(acquisition::kelvAudioAcquisition& service);

// Peak and zero crossings per second of interleaved 16-bit stereo audio
// (left channel).
struct ToneMeasure {
  int peak = 0;
  double frequencyHz = 0;
};
[[nodiscard]] ToneMeasure measureTone(const std::string& audio);

// Waits (hang guard only) until `predicate` holds.
[[nodiscard]] bool eventually(const std::function<bool()>& predicate,
                              std::uint32_t guardMs = 10'000);

// A user id that no other test of any run shares.
[[nodiscard]] std::int64_t uniqueUid();

}  // namespace acquisition_test
