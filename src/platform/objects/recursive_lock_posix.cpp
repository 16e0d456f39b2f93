#include <pthread.h>

#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "platform/objects/recursive_lock.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

struct RecursiveLock::Native {
  pthread_mutex_t mutex;
};

RecursiveLock::RecursiveLock() : native_(std::make_unique<Native>()) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  if (pthread_mutex_init(&native_->mutex, &attributes) != 0) std::abort();
  pthread_mutexattr_destroy(&attributes);
}

RecursiveLock::~RecursiveLock() { pthread_mutex_destroy(&native_->mutex); }

void RecursiveLock::lock() { pthread_mutex_lock(&native_->mutex); }
void RecursiveLock::unlock() { pthread_mutex_unlock(&native_->mutex); }

bool RecursiveLock::tryLockFor(std::uint32_t timeoutMs) {
  if (timeoutMs == 0) return pthread_mutex_trylock(&native_->mutex) == 0;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeoutMs / 1'000);
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1'000) * 1'000'000L;
  if (deadline.tv_nsec >= 1'000'000'000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1'000'000'000L;
  }
  int result;
  do {
    result = pthread_mutex_clocklock(&native_->mutex, CLOCK_MONOTONIC, &deadline);
  } while (result == EINTR);
  if (result != 0) return false;
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer does not follow pthread_mutex_clocklock.
  __tsan_mutex_pre_lock(&native_->mutex, 0);
  __tsan_mutex_post_lock(&native_->mutex, 0, 0);
#endif
  return true;
}

}  // namespace platform
