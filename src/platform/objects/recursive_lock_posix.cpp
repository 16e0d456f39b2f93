#include <pthread.h>

#include <algorithm>
#include <cstdlib>

#include "platform/objects/recursive_lock.h"

#include "platform/time/clock.h"

namespace platform {

struct RecursiveLock::Native {
  pthread_mutex_t mutex;
};

RecursiveLock::RecursiveLock() : native_(std::make_unique<Native>()) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  // The constructor leaves no half-made lock behind: without a mutex the process ends.
  if (pthread_mutex_init(&native_->mutex, &attributes) != 0) std::abort();
  pthread_mutexattr_destroy(&attributes);
}

RecursiveLock::~RecursiveLock() { pthread_mutex_destroy(&native_->mutex); }

void RecursiveLock::lock() { pthread_mutex_lock(&native_->mutex); }
void RecursiveLock::unlock() { pthread_mutex_unlock(&native_->mutex); }

// Tried at short, growing intervals, as on Windows (a critical section has
// no timed enter): only a wait behind another holder gets here, and the
// thread sanitizer follows trylock.
bool RecursiveLock::tryLockFor(std::uint32_t timeoutMs) {
  const std::uint32_t started = tickCount();
  std::uint32_t pauseMs = 1;
  while (pthread_mutex_trylock(&native_->mutex) != 0) {
    const std::uint32_t waited = tickCount() - started;
    if (waited >= timeoutMs) return false;
    sleepMs(std::min(pauseMs, timeoutMs - waited));
    pauseMs = std::min<std::uint32_t>(pauseMs * 2, 16);
  }
  return true;
}

}  // namespace platform
