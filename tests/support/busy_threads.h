// Threads that keep cores busy at normal priority for their lifetime, as a
// client encoding video beside us would. Owned by the test or benchmark
// that makes them; they stop and are joined when the object goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace acquisition_test {

class BusyThreads {
 public:
  explicit BusyThreads(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        std::uint64_t work = 0;
        while (!stop_.load(std::memory_order_relaxed)) work = work * 6364136223846793005u + 1;
        sink_.fetch_add(work, std::memory_order_relaxed);
      });
    }
  }
  ~BusyThreads() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }
  BusyThreads(const BusyThreads&) = delete;
  BusyThreads& operator=(const BusyThreads&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

}  // namespace acquisition_test
