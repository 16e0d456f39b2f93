// Time as the module sees it: a wrapping millisecond tick, local wall time
// with milliseconds for log stamps, and sleeping.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// Milliseconds since an arbitrary start, wrapping at 2^32 like GetTickCount.
// Differences are taken as unsigned 32-bit subtractions.
[[nodiscard]] std::uint32_t tickCount();

struct LocalTime {
  std::tm calendar{};    // local time; tm_year etc. as std::tm defines them
  int milliseconds = 0;  // 0 to 999
};

// Reads the current local time; false (with errorCode set) if the system
// cannot convert it.
[[nodiscard]] bool localTimeNow(LocalTime& out, int& errorCode);

void sleepMs(std::uint32_t milliseconds);

// A time limit counted from when it was made, in ticks, so that the waits
// of one operation share one budget.
class Deadline {
 public:
  explicit Deadline(std::uint32_t limitMs) : startTick_(tickCount()), limitMs_(limitMs) {}
  [[nodiscard]] std::uint32_t elapsedMs() const { return tickCount() - startTick_; }
  [[nodiscard]] std::uint32_t remainingMs() const {
    const std::uint32_t elapsed = elapsedMs();
    return elapsed < limitMs_ ? limitMs_ - elapsed : 0;
  }

 private:
  std::uint32_t startTick_;
  std::uint32_t limitMs_;
};

}  // namespace platform
