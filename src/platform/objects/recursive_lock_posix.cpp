/*
 * Backs RecursiveLock with a recursive pthread mutex: the owning thread may lock again, and others
 * get in after as many unlocks.
 */
#include <pthread.h>

#include <cstdlib>

#include "platform/objects/recursive_lock.h"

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

}  // namespace platform
