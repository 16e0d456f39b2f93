// The round trip of clicks through a sound server that the acquisition
// benchmarks measure on both platforms: a click every 250 ms sent through a
// playback context of the service (sendSoundData, 10 ms chunks paced by the
// clock after 40 ms of silence sent at once) and found in the audio that a
// capture context receives; the time runs from the send of the chunk that
// starts with the click to the arrival of the block that holds its onset.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audiosample/capture_record.h"
#include "bench_peer.h"
#include "clientcommon/sigslot.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"
#include "support/test_access.h"
#include "support/test_environment.h"

namespace acquisition_bench {

inline constexpr std::int64_t kCaptureContext = 5;
inline constexpr std::int64_t kPlaybackContext = 7;
inline constexpr std::size_t kChunkFrames = 441;  // 10 ms
inline constexpr int kChunksPerClick = 25;        // a click every 250 ms
inline constexpr int kClicks = 60;
inline constexpr int kPrefillChunks = 4;  // 40 ms of silence first

// ---- clicks ---------------------------------------------------------------------

inline std::string chunk(bool click) {
  std::string audio(kChunkFrames * 4, '\0');
  if (click) {
    for (std::size_t i = 0; i < 32; ++i) {
      const auto bits = static_cast<std::uint16_t>(std::int16_t{24'000});
      for (std::size_t c = 0; c < 2; ++c) {
        audio[i * 4 + c * 2] = static_cast<char>(bits & 0xFFu);
        audio[i * 4 + c * 2 + 1] = static_cast<char>(bits >> 8);
      }
    }
  }
  return audio;
}

// Finds click onsets in a stream of 16-bit stereo chunks; one thread feeds
// it, another reads the onsets afterwards (mutex_).
class ClickFinder {
 public:
  void feed(const char* data, std::size_t bytes, std::int64_t arrivalNs) {
    std::lock_guard lock(mutex_);
    pending_.append(data, bytes);
    const std::size_t frames = pending_.size() / 4;
    for (std::size_t i = 0; i < frames; ++i) {
      const auto low = static_cast<unsigned char>(pending_[i * 4]);
      const auto high = static_cast<unsigned char>(pending_[i * 4 + 1]);
      const int sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
      if (quietFrames_ > 2'000 && std::abs(sample) > 8'000) {
        onsetsNs_.push_back(arrivalNs);
        quietFrames_ = 0;
      } else {
        ++quietFrames_;
      }
    }
    pending_.erase(0, frames * 4);
  }
  std::vector<std::int64_t> onsets() {
    std::lock_guard lock(mutex_);
    return onsetsNs_;
  }
  std::size_t framesSeen() {
    std::lock_guard lock(mutex_);
    return framesSeen_;
  }
  void countFrames(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    framesSeen_ += bytes / 4;
  }

 private:
  std::mutex mutex_;
  std::string pending_;
  std::size_t quietFrames_ = 1'000'000;
  std::size_t framesSeen_ = 0;
  std::vector<std::int64_t> onsetsNs_;
};

// Sends 40 ms of silence at once and then a chunk every 10 ms, a click in
// every 25th; returns the send times of the clicks.
template <class Send>
std::vector<std::int64_t> sendClicks(Send send) {
  std::vector<std::int64_t> clicksNs;
  // The jitter buffer's worth of silence at once, then real time.
  if (!send(std::string(kPrefillChunks * kChunkFrames * 4, '\0'))) return clicksNs;
  auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
  for (int i = 0; i < kClicks * kChunksPerClick; ++i) {
    const bool click = i % kChunksPerClick == kChunksPerClick - 1;
    std::this_thread::sleep_until(next);
    if (click) clicksNs.push_back(nowNs());
    if (!send(chunk(click))) break;
    next += std::chrono::milliseconds(10);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last click's way back
  return clicksNs;
}

// Each onset against the latest click sent before it, in milliseconds.
inline std::vector<double> roundTrips(const std::vector<std::int64_t>& clicks,
                                      const std::vector<std::int64_t>& onsets) {
  std::vector<double> ms;
  for (const std::int64_t onset : onsets) {
    const auto after = std::upper_bound(clicks.begin(), clicks.end(), onset);
    if (after == clicks.begin()) continue;
    const double trip = static_cast<double>(onset - *(after - 1)) / 1e6;
    if (trip < 240) ms.push_back(trip);
  }
  return ms;
}

// ---- the service -------------------------------------------------------------------

class Receiver : public sigslot::has_slots {
 public:
  void onAudio(std::int64_t context, const std::string& audio, const std::string& second) {
    const std::int64_t arrival = nowNs();
    if (context != kCaptureContext) return;
    // Blocks that come less than a millisecond apart were written in one
    // burst and read in one catch-up.
    if (arrival - lastArrivalNs_.exchange(arrival) < 1'000'000) ++closeArrivals_;
    if (const auto record = audiosample::CaptureRecord::decode(std::as_bytes(std::span(second)))) {
      const std::uint64_t expected = nextSequence_.exchange(record->sequence + 1);
      if (expected != 0 && record->sequence > expected) {
        ++gaps_;
        missing_ += record->sequence - expected;
      }
      if (expected != 0 && record->sequence < expected) ++repeats_;
    }
    ++blocks_;
    if (ClickFinder* finder = clicks.load()) finder->feed(audio.data(), audio.size(), arrival);
  }
  [[nodiscard]] std::uint64_t blocks() const { return blocks_; }
  bool waitForBlocks(std::uint64_t count, int guardMs = 10'000) const {
    const std::uint64_t start = blocks_;
    for (int waited = 0; blocks_ - start < count; waited += 5) {
      if (waited > guardMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Gaps in the records' sequence numbers, the blocks they miss, and blocks
  // that came again or out of order.
  [[nodiscard]] std::uint64_t gaps() const { return gaps_; }
  [[nodiscard]] std::uint64_t missing() const { return missing_; }
  [[nodiscard]] std::uint64_t repeats() const { return repeats_; }
  [[nodiscard]] std::uint64_t closeArrivals() const { return closeArrivals_; }
  std::atomic<ClickFinder*> clicks{nullptr};

 private:
  std::atomic<std::uint64_t> blocks_{0};
  std::atomic<std::uint64_t> nextSequence_{0};  // 0 before the first block
  std::atomic<std::uint64_t> gaps_{0};
  std::atomic<std::uint64_t> missing_{0};
  std::atomic<std::uint64_t> repeats_{0};
  std::atomic<std::int64_t> lastArrivalNs_{0};
  std::atomic<std::uint64_t> closeArrivals_{0};
};

// A service of instance type 1 whose sampler uses the given source and sink;
// its sampler is ended with it.
class LiveService {
 public:
  LiveService(const std::optional<std::string>& source, const std::optional<std::string>& sink)
      : source_("AUDIOSAMPLE_SOURCE", source), sink_("AUDIOSAMPLE_SINK", sink), service_(1) {
    service_.audioData.connect(&receiver, &Receiver::onAudio);
    static int services = 0;
    service_.init(std::int64_t{platform::currentProcessId()} * 100 + ++services);
  }
  ~LiveService() {
    service_.unInit();
    const ipc::KernelHandle process(acquisition::testAccess(service_).duplicateSamplerProcess());
    if (process) static_cast<void>(platform::terminateProcess(process.get(), 9));
    acquisition::testAccess(service_).adoptSamplerForTesting({}, {});
  }
  LiveService(const LiveService&) = delete;
  LiveService& operator=(const LiveService&) = delete;

  acquisition::kelvAudioAcquisition& service() { return service_; }
  // From the instance prefix, "audiosample_1" and the process id.
  [[nodiscard]] std::uint32_t samplerPid() {
    const std::string prefix = platform::toUtf8(acquisition::testAccess(service_).instancePrefix());
    return static_cast<std::uint32_t>(
        std::strtoul(prefix.c_str() + std::string("audiosample_1").size(), nullptr, 10));
  }

  Receiver receiver;  // before the service: disconnected after it

 private:
  platform_test::ScopedEnvironment source_;
  platform_test::ScopedEnvironment sink_;
  acquisition::kelvAudioAcquisition service_;
};

// Clicks through a playback context of the service into the sink, found in
// what a capture context receives from the source (the sampler's source and
// sink words); the round trips in milliseconds.
inline std::vector<double> serviceRoundTrip(const std::string& source, const std::string& sink) {
  LiveService live(source, sink);
  ClickFinder finder;
  if (!live.service().startMIc(false, kCaptureContext) ||
      !live.service().startSound(kPlaybackContext, 0) || !live.receiver.waitForBlocks(50)) {
    std::printf("  the service did not start capturing from the server\n");
    return {};
  }
  live.receiver.clicks = &finder;
  const auto clicks = sendClicks([&](const std::string& audio) {
    return live.service().sendSoundData(audio, kPlaybackContext);
  });
  live.receiver.clicks = nullptr;
  return roundTrips(clicks, finder.onsets());
}

}  // namespace acquisition_bench
