// A plain (not re-entrant) lock the thread-safety analysis knows: std::mutex
// with the capability attributes libstdc++ does not carry. MutexGuard holds
// it for a scope; MutexLock also lets go and takes it again inside the scope
// and lends its std::unique_lock to a std::condition_variable (a predicate
// lambda that reads guarded fields says REQUIRES of the mutex). Header only.
#pragma once

#include <mutex>

#include "platform/objects/thread_annotations.h"

namespace platform {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

using MutexGuard = ScopedLock<Mutex>;

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }
  // For std::condition_variable::wait: the mutex counts as held across it.
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace platform
