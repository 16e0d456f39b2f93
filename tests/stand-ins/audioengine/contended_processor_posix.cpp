/*
 * Pins the calling thread to the processor it is on while `start` runs, so that the threads
 * created there inherit it, then moves the caller to the other processors and puts a SCHED_FIFO
 * spinner on the first. The constructor waits until the spinner reports whether it got its
 * affinity and priority, and that answer becomes contended(). The destructor stops and joins the
 * spinner before it gives the caller its saved mask back.
 */
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstddef>

#include "contended_processor.h"

namespace stand_in_test {

struct ContendedProcessor::Affinity {
  cpu_set_t everywhere;
};

ContendedProcessor::ContendedProcessor(const std::function<void()>& start) {
  cpu_set_t everywhere;
  const int current = sched_getcpu();
  if (current < 0 || sched_getaffinity(0, sizeof everywhere, &everywhere) != 0 ||
      CPU_COUNT(&everywhere) < 2) {
    start();
    return;
  }
  const auto processor = static_cast<std::size_t>(current);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  // Threads take the affinity of the thread that creates them.
  if (sched_setaffinity(0, sizeof one, &one) != 0) {
    start();
    return;
  }
  start();
  // The caller itself keeps clear of the spinner until the end.
  cpu_set_t others = everywhere;
  CPU_CLR(processor, &others);
  static_cast<void>(sched_setaffinity(0, sizeof others, &others));
  restore_ = std::make_unique<Affinity>(Affinity{everywhere});
  std::atomic<bool> raised{false};
  std::atomic<bool> decided{false};
  spinner_ = std::thread([&, one] {
    const sched_param lowest{sched_get_priority_min(SCHED_FIFO)};
    const bool mine = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0 &&
                      pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowest) == 0;
    // The result goes in before `decided`, which lets the constructor return; both are its locals,
    // so the thread must not touch them after that.
    raised = mine;
    decided = true;
    if (!mine) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongestMs);
    while (!stop_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until) {
    }
  });
  while (!decided) std::this_thread::yield();
  contended_ = raised;
}

ContendedProcessor::~ContendedProcessor() {
  stop_ = true;
  if (spinner_.joinable()) spinner_.join();
  if (restore_)
    static_cast<void>(sched_setaffinity(0, sizeof restore_->everywhere, &restore_->everywhere));
}

}  // namespace stand_in_test
