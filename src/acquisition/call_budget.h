// The time one host call may take, counted from its entry. Every exchange
// and every wait for a service lock on its way takes from it, so that a call
// queued behind others, or behind a start-up it did not ask for, ends within
// about one action limit. Operations nested in a call (a stop asking the
// state of each context through the interface) share the outermost one's.
//
// Threads: each host thread has its own (thread-local, trivially
// destructible); the capture thread has none, so its relaunch waits as long
// as each step's own limit. No lock.
#pragma once

#include <cstdint>

#include "platform/objects/recursive_lock.h"
#include "platform/objects/thread_annotations.h"

namespace acquisition {

class CallBudget {
 public:
  // Starts the calling thread's budget, unless one is already running.
  explicit CallBudget(std::uint32_t limitMs);
  ~CallBudget();
  CallBudget(const CallBudget&) = delete;
  CallBudget& operator=(const CallBudget&) = delete;

  // What a step with its own limit of limitMs may wait now: the smaller of
  // that and what the call has left (all of it outside a budgeted call).
  [[nodiscard]] static std::uint32_t limitFor(std::uint32_t limitMs);

  // Inside, the call's budget does not apply: a start waits for the
  // start-up it asked for and for the replay that belongs to it.
  class Suspended {
   public:
    Suspended();
    ~Suspended();
    Suspended(const Suspended&) = delete;
    Suspended& operator=(const Suspended&) = delete;

   private:
    bool wasSuspended_;
  };

 private:
  bool owner_;
};

// Takes `lock` within what the calling thread's call has left (without a
// limit outside a budgeted call). False when it could not be had in time.
[[nodiscard]] bool lockWithinCall(platform::RecursiveLock& lock) TRY_ACQUIRE(true, lock);

}  // namespace acquisition
