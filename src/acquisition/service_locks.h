// The acquisition service's four recursive locks and the one order in which
// any path that holds more than one takes them.
#pragma once

#include "platform/recursive_lock.h"

namespace acquisition {

struct ServiceLocks {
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
