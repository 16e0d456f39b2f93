/*
 * Wraps the Win32 time calls: GetTickCount for elapsed milliseconds, GetLocalTime for the calendar
 * time and Sleep for pauses.
 */
#include <windows.h>

#include "platform/time/clock.h"

namespace platform {

// Wraps to 0 after about 49.7 days, so take differences in unsigned arithmetic.
std::uint32_t tickCount() { return GetTickCount(); }

bool localTimeNow(LocalTime& out, int& errorCode) {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  out.calendar = std::tm{};
  // std::tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
  out.calendar.tm_year = local.wYear - 1900;
  out.calendar.tm_mon = local.wMonth - 1;
  out.calendar.tm_mday = local.wDay;
  out.calendar.tm_hour = local.wHour;
  out.calendar.tm_min = local.wMinute;
  out.calendar.tm_sec = local.wSecond;
  out.calendar.tm_wday = local.wDayOfWeek;
  out.calendar.tm_isdst = -1;
  out.milliseconds = local.wMilliseconds;
  errorCode = 0;
  return true;
}

void sleepMs(std::uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace platform
