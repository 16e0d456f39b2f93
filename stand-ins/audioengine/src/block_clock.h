// The 10 ms schedule that the capture and output threads keep: each block is
// due one period after the last, so the average pace is exact however long
// each block takes. A thread far behind (a stopped debugger, a loaded
// machine) starts a fresh schedule instead of catching up in a burst.
// Owned and entered by one stream thread.
#pragma once

#include <chrono>

namespace audioengine {

class BlockClock {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kPeriod = std::chrono::milliseconds(10);
  static constexpr auto kLateLimit = std::chrono::milliseconds(200);

  [[nodiscard]] Clock::time_point due() const { return due_; }
  // A block already due is not waited for: each wait costs a wake of the
  // system's (under Wine a round trip to its server, long on a loaded
  // machine), and a thread behind that paid one per block would never
  // catch up.
  [[nodiscard]] bool isDue() const { return Clock::now() >= due_; }

  void advance() {
    due_ += kPeriod;
    const Clock::time_point now = Clock::now();
    if (now - due_ > kLateLimit) due_ = now + kPeriod;
  }

 private:
  Clock::time_point due_ = Clock::now() + kPeriod;
};

}  // namespace audioengine
