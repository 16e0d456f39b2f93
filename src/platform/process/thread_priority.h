// Scheduling priority for threads that move audio in real time (the
// module's capture thread, the sampler's capture thread), as audio systems
// raise theirs, and only where the system grants it without anything the
// user must set up by hand:
// - Windows: the multimedia class scheduler's "Pro Audio" task
//   (AvSetMmThreadCharacteristicsW, avrt.dll loaded at run time), else
//   THREAD_PRIORITY_TIME_CRITICAL.
// - Linux: SCHED_FIFO at a modest priority (at most kRealTimePriority, and
//   no more than RLIMIT_RTPRIO unless the process may exceed it), with
//   SCHED_RESET_ON_FORK so that a process started from the thread runs
//   normally; refused (no right to it): unchanged. No broker (rtkit) is
//   asked, since it would impose a CPU-time limit whose breach kills the
//   process, and no RLIMIT_RTTIME is set here either.
//
// A real-time thread that spins starves its core: code running on one must
// wait, not poll.
#pragma once

#include <string>

namespace platform {

inline constexpr int kRealTimePriority = 10;

// Raises the calling thread at construction and gives back what needs
// giving back (the scheduler task) at destruction, on the same thread.
// Owned by the thread it raised, on its stack.
class AudioThreadPriority {
 public:
  AudioThreadPriority();
  ~AudioThreadPriority();
  AudioThreadPriority(const AudioThreadPriority&) = delete;
  AudioThreadPriority& operator=(const AudioThreadPriority&) = delete;

  // False when the thread kept its priority.
  [[nodiscard]] bool raised() const { return raised_; }
  // What it got, for a log line: "MMCSS Pro Audio", "time-critical",
  // "SCHED_FIFO 10", or "unchanged (<why>)".
  [[nodiscard]] const std::wstring& description() const { return description_; }

 private:
  bool raised_ = false;
  std::wstring description_;
  [[maybe_unused]] void* library_ = nullptr;  // Windows: avrt.dll while the task is held
  [[maybe_unused]] void* task_ = nullptr;     // Windows: the scheduler task
};

}  // namespace platform
