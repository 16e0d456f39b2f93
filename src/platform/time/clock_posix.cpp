/*
 * Supplies ticks from the monotonic clock, log stamps from the real-time clock, and sleeping that
 * outlasts signals.
 */
#include <sys/time.h>
#include <time.h>

#include <cerrno>

#include "platform/time/clock.h"

namespace platform {

std::uint32_t tickCount() {
  timespec now{};
  // Setting the system time does not move this clock, so tick differences stay meaningful.
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                            static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  // 4294967301 ms becomes 5.
  return static_cast<std::uint32_t>(milliseconds);  // wraps like GetTickCount
}

bool localTimeNow(LocalTime& out, int& errorCode) {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    errorCode = errno;
    return false;
  }
  const time_t seconds = now.tv_sec;
  if (localtime_r(&seconds, &out.calendar) == nullptr) {
    errorCode = errno;
    return false;
  }
  out.milliseconds = static_cast<int>(now.tv_nsec / 1000000);
  return true;
}

void sleepMs(std::uint32_t milliseconds) {
  timespec remaining{static_cast<time_t>(milliseconds / 1000u),
                     static_cast<long>(milliseconds % 1000u) * 1000000L};
  // An interrupted nanosleep stores the time left in remaining, so each retry sleeps only the
  // rest.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
