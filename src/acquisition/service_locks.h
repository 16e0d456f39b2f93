// The acquisition service's recursive locks and the one order in which any
// path that holds more than one takes them: launchLock, then the four.
#pragma once

#include "platform/objects/recursive_lock.h"
#include "platform/objects/thread_annotations.h"

namespace acquisition {

struct ServiceLocks {
  // Held by whoever brings a sampler up (a host start, or the capture
  // thread's relaunch) from its first look at the running flag to the new
  // capture thread, so two of them never overlap: the later one finds the
  // sampler running and leaves the first one's capture thread alone.
  platform::RecursiveLock launchLock;
  // input context table, capture contexts
  platform::RecursiveLock inputContextLock ACQUIRED_AFTER(launchLock);
  // output tables, slots and channels
  platform::RecursiveLock outputContextLock ACQUIRED_AFTER(inputContextLock);
  // action channel pair and its exchanges
  platform::RecursiveLock actionLock ACQUIRED_AFTER(outputContextLock);
  // buffer channel pair and its exchanges
  platform::RecursiveLock bufferLock ACQUIRED_AFTER(actionLock);
};

// Holds all four, taken in their fixed order and released in reverse.
class SCOPED_CAPABILITY AllServiceLocks {
 public:
  explicit AllServiceLocks(ServiceLocks& locks)
      ACQUIRE(locks.inputContextLock, locks.outputContextLock, locks.actionLock, locks.bufferLock)
      : locks_(locks) {
    locks_.inputContextLock.lock();
    locks_.outputContextLock.lock();
    locks_.actionLock.lock();
    locks_.bufferLock.lock();
  }
  ~AllServiceLocks() RELEASE() {
    locks_.bufferLock.unlock();
    locks_.actionLock.unlock();
    locks_.outputContextLock.unlock();
    locks_.inputContextLock.unlock();
  }
  AllServiceLocks(const AllServiceLocks&) = delete;
  AllServiceLocks& operator=(const AllServiceLocks&) = delete;

 private:
  ServiceLocks& locks_;
};

}  // namespace acquisition
