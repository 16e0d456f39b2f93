// Linux: SCHED_FIFO for the calling thread where the process may have it.
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/process/thread_priority.h"
#include "platform/text/wide_text.h"

namespace platform {

AudioThreadPriority::AudioThreadPriority() {
  int priority = std::clamp(kRealTimePriority, sched_get_priority_min(SCHED_FIFO),
                            sched_get_priority_max(SCHED_FIFO));
  // Within RLIMIT_RTPRIO where it grants any; a limit of 0 leaves it to the
  // process's rights (CAP_SYS_NICE), which the call itself judges.
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur > 0 && limit.rlim_cur < static_cast<rlim_t>(priority)) {
    priority = static_cast<int>(limit.rlim_cur);
  }
  sched_param parameter{};
  parameter.sched_priority = priority;
  // pid 0: the calling thread alone.
  if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &parameter) == 0) {
    raised_ = true;
    description_ = L"SCHED_FIFO " + std::to_wstring(priority);
  } else {
    description_ = L"unchanged (" + fromUtf8(std::strerror(errno)) + L")";
  }
}

AudioThreadPriority::~AudioThreadPriority() = default;

}  // namespace platform
