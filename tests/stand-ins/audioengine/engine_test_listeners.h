// Capture data listeners for the engine tests: one that collects every block
// with its arrival time and thread, and one that stops and restarts capture
// from the capture thread itself, as a client's receiver may.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chatmic/audio_engine.h"

namespace stand_in_test {

// Called on the engine's capture thread; the fields are read by the test
// once capture has stopped, or through the locked operations before.
class CollectingListener final : public chatmic::CaptureDataListener {
 public:
  using Clock = std::chrono::steady_clock;

  void onCapturedData(const std::uint8_t* data, std::int32_t length) override {
    const std::lock_guard lock(mutex_);
    blockSizes.push_back(length);
    arrivals.push_back(Clock::now());
    audio.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    threads.push_back(std::this_thread::get_id());
    arrived_.notify_all();
  }
  void onCaptureIdle() override {}

  // Waits (hang guard 20 s) until count blocks have come.
  bool waitForBlocks(std::size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return blockSizes.size() >= count; });
  }
  std::size_t blockCount() {
    const std::lock_guard lock(mutex_);
    return blockSizes.size();
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::int32_t> blockSizes;
  std::vector<Clock::time_point> arrivals;
  std::vector<std::thread::id> threads;
  std::string audio;
};

// Stops and restarts capture at the third block, stops it at the sixth.
class StoppingListener final : public chatmic::CaptureDataListener {
 public:
  void onCapturedData(const std::uint8_t*, std::int32_t) override {
    const int count = ++blocks;
    if (count == 3) {
      stream->stop();   // from the stream's own thread: no join, no deadlock
      stream->start();  // and on again, still on that thread
    } else if (count == 6) {
      stream->stop();
    }
  }
  void onCaptureIdle() override {}

  // Waits (hang guard 10 s) until capture has stopped itself at the sixth
  // block, and a little longer, so a block that came after it would be seen.
  void waitForItsStop() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (blocks.load() < 6 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  chatmic::AudioCaptureStream* stream = nullptr;
  std::atomic<int> blocks{0};
};

// Releases the engine under a running capture: no block comes afterwards,
// and a start() of the stream of a released engine stays silent. Then
// releases the capture stream.
inline void releaseEngineUnderCapture(chatmic::AudioEngine* engine,
                                      chatmic::AudioCaptureStream* capture,
                                      CollectingListener& listener) {
  engine->release();
  const std::size_t delivered = listener.blockCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(listener.blockCount(), delivered);
  capture->start();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(listener.blockCount(), delivered);
  capture->release();
}

}  // namespace stand_in_test
