// One processor taken from every thread of normal priority, as the worst
// moment of a busy machine: the threads `start` starts run on that
// processor, and once it has returned a real-time thread of the lowest
// priority spins there until the object goes (at most kLongestMs), while
// the calling thread keeps to the other processors. A thread that raised
// itself to audio priority still runs there; one of normal priority does
// not. Linux with more than one processor, where real-time scheduling is
// granted; elsewhere `start` runs as it is and contended() is false.
//
// Owned by the test that makes it, on its thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace stand_in_test {

class ContendedProcessor {
 public:
  static constexpr std::uint32_t kLongestMs = 5'000;  // hang guard of the spinner

  explicit ContendedProcessor(const std::function<void()>& start);
  ~ContendedProcessor();
  ContendedProcessor(const ContendedProcessor&) = delete;
  ContendedProcessor& operator=(const ContendedProcessor&) = delete;

  [[nodiscard]] bool contended() const { return contended_; }

 private:
  struct Affinity;  // the caller's, given back at the end
  std::unique_ptr<Affinity> restore_;
  std::atomic<bool> stop_{false};
  std::thread spinner_;
  bool contended_ = false;
};

}  // namespace stand_in_test
