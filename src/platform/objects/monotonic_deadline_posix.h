// The deadlines of the named objects' waits on Linux: nanoseconds on
// CLOCK_MONOTONIC, fixed when a wait starts, so that neither a change of the
// wall clock nor a wait resumed after EINTR stretches the time-out.
#pragma once

#include <time.h>

#include <cstdint>

namespace platform::posix {

[[nodiscard]] inline std::int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

[[nodiscard]] inline std::int64_t monotonicDeadlineAfterMs(std::uint32_t timeoutMs) {
  return monotonicNanoseconds() + static_cast<std::int64_t>(timeoutMs) * 1'000'000;
}

[[nodiscard]] inline timespec toTimespec(std::int64_t nanoseconds) {
  return {static_cast<time_t>(nanoseconds / 1'000'000'000),
          static_cast<long>(nanoseconds % 1'000'000'000)};
}

}  // namespace platform::posix
