// The acquisition service's recursive locks and the one order in which any
// path that holds more than one takes them: launchLock, then the four.
#pragma once

#include "platform/objects/recursive_lock.h"

namespace acquisition {

struct ServiceLocks {
  // Held by whoever brings a sampler up (a host start, or the capture
  // thread's relaunch) from its first look at the running flag to the new
  // capture thread, so two of them never overlap: the later one finds the
  // sampler running and leaves the first one's capture thread alone.
  platform::RecursiveLock launchLock;
  platform::RecursiveLock inputContextLock;   // input context table, capture contexts
  platform::RecursiveLock outputContextLock;  // output tables, slots and channels
  platform::RecursiveLock actionLock;         // action channel pair and its exchanges
  platform::RecursiveLock bufferLock;         // buffer channel pair and its exchanges
};

// Holds all four, taken in their fixed order and released in reverse.
class AllServiceLocks {
 public:
  explicit AllServiceLocks(ServiceLocks& locks) : locks_(locks) {
    locks_.inputContextLock.lock();
    locks_.outputContextLock.lock();
    locks_.actionLock.lock();
    locks_.bufferLock.lock();
  }
  ~AllServiceLocks() {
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
