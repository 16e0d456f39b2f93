// A re-entrant lock owned by one thread at a time: the Win32 critical section
// on Windows, a recursive pthread mutex on Linux.
#pragma once

#include <memory>

namespace platform {

class RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void lock();
  void unlock();

 private:
  struct Native;
  std::unique_ptr<Native> native_;
};

// Scoped ownership; also works with std::scoped_lock / std::unique_lock.
class RecursiveLockGuard {
 public:
  explicit RecursiveLockGuard(RecursiveLock& lock) : lock_(lock) { lock_.lock(); }
  ~RecursiveLockGuard() { lock_.unlock(); }
  RecursiveLockGuard(const RecursiveLockGuard&) = delete;
  RecursiveLockGuard& operator=(const RecursiveLockGuard&) = delete;

 private:
  RecursiveLock& lock_;
};

}  // namespace platform
