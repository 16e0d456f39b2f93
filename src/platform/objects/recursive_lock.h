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

// Scoped ownership; also works with std::scoped_lock / std::unique_lock (which
// the analysis does not see).
using RecursiveLockGuard = ScopedLock<RecursiveLock>;

}  // namespace platform
