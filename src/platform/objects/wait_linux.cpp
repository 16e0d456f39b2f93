// Waits on Linux (docs/linux-objects.md, section 7): a wait for any one of
// several objects is one ppoll over their descriptors, with the deadline on
// the monotonic clock fixed at the start; a mutex, which has no descriptor,
// is waited on alone.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/objects/handle_table_posix.h"
#include "platform/objects/kernel_objects.h"
#include "platform/objects/monotonic_deadline_posix.h"

namespace platform {

std::uint32_t waitForSingleObject(Handle handle, std::uint32_t timeoutMs) {
  return waitForMultipleObjects(&handle, 1, timeoutMs);
}

std::uint32_t waitForMultipleObjects(const Handle* handles, std::size_t count,
                                     std::uint32_t timeoutMs) {
  if (handles == nullptr || count == 0 || count > kMaximumWaitObjects) return kWaitFailed;
  std::shared_ptr<posix::Object> objects[kMaximumWaitObjects];
  pollfd descriptors[kMaximumWaitObjects];
  for (std::size_t i = 0; i < count; ++i) {
    objects[i] = posix::lookupHandle(handles[i]);
    if (!objects[i]) return kWaitFailed;
  }
  if (count == 1 && objects[0]->pollDescriptor() < 0) return objects[0]->waitAlone(timeoutMs);
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = objects[i]->pollDescriptor();
    if (fd < 0) return kWaitFailed;  // a mutex among others, or a mapping
    descriptors[i] = {fd, POLLIN, 0};
  }

  const bool forever = timeoutMs == kInfinite;
  const std::int64_t deadline = forever ? 0 : posix::monotonicDeadlineAfterMs(timeoutMs);
  for (;;) {
    std::int64_t remaining = 0;
    if (!forever) remaining = std::max<std::int64_t>(0, deadline - posix::monotonicNanoseconds());
    const timespec pause = posix::toTimespec(remaining);
    const int ready =
        ::ppoll(descriptors, static_cast<nfds_t>(count), forever ? nullptr : &pause, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;  // the deadline stands; only what is left is waited
      return kWaitFailed;
    }
    for (std::size_t i = 0; ready > 0 && i < count; ++i) {
      const short events = descriptors[i].revents;
      if (events & POLLNVAL) return kWaitFailed;
      if ((events & (POLLIN | POLLHUP | POLLERR)) && objects[i]->consumeSignal()) {
        return kWaitObject0 + static_cast<std::uint32_t>(i);
      }
    }
    // A time-out ends the wait at once; otherwise another waiter took the
    // event first and the wait goes on for what is left.
    if (ready == 0 || (!forever && remaining == 0)) return kWaitTimeout;
  }
}

}  // namespace platform
