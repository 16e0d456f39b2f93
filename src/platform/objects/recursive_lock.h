// A re-entrant lock owned by one thread at a time: the Win32 critical section
// on Windows, a recursive pthread mutex on Linux. Annotated as a capability
// for clang's thread-safety analysis (see thread_annotations.h).
#pragma once

#include <memory>

#include "platform/objects/thread_annotations.h"

namespace platform {

class CAPABILITY("mutex") RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void lock() ACQUIRE();
  void unlock() RELEASE();

 private:
  struct Native;
  std::unique_ptr<Native> native_;
};

// Scoped ownership; also works with std::scoped_lock / std::unique_lock.
class SCOPED_CAPABILITY RecursiveLockGuard {
 public:
  explicit RecursiveLockGuard(RecursiveLock& lock) ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~RecursiveLockGuard() RELEASE() { lock_.unlock(); }
  RecursiveLockGuard(const RecursiveLockGuard&) = delete;
  RecursiveLockGuard& operator=(const RecursiveLockGuard&) = delete;

 private:
  RecursiveLock& lock_;
};

}  // namespace platform
