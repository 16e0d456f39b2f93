// A re-entrant lock owned by one thread at a time: the Win32 critical section
// on Windows, a recursive pthread mutex on Linux. Annotated as a capability
// for clang's thread-safety analysis (see thread_annotations.h).
#pragma once

#include <cstdint>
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
  // Waits at most timeoutMs (0: only tries); true when the lock is held.
  [[nodiscard]] bool tryLockFor(std::uint32_t timeoutMs) TRY_ACQUIRE(true);

 private:
  struct Native;
  std::unique_ptr<Native> native_;
};

// Scoped ownership of a lock already taken (by tryLockFor).
using AdoptedRecursiveLock = AdoptedLock<RecursiveLock>;

// Scoped ownership; also works with std::scoped_lock / std::unique_lock (which
// the analysis does not see).
using RecursiveLockGuard = ScopedLock<RecursiveLock>;

}  // namespace platform
