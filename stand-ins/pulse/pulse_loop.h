// One connection to a sound server through libpulse (PulseAudio's protocol,
// which PipeWire desktops also serve): a main loop and its context. Used by
// our sampler and our engine alike. Two kinds:
//
// - Threaded (the default): the connection runs one libpulse thread. Every
//   libpulse object of the connection is touched only under the loop's lock
//   (LoopLock); the thread runs every callback with that lock held, so a
//   callback only copies or hands on and never waits. Callers take the lock
//   to make, end and feed streams, and wait for the server only in connect()
//   and Stream::settle(), which let the lock go while they poll.
// - Driven (Setup::driven): no thread of its own. Its owner's thread runs
//   the callbacks inside run(), which waits on the server's socket itself,
//   so audio the server delivers costs that thread one wake and no hand-over.
//   One thread at a time uses the connection and its streams (LoopLock takes
//   nothing); it may pass to another thread through something that orders
//   the two (a thread's start). wake() alone may come from any thread.
//
// Owned jointly (shared_ptr) by the connection's user and each stream made
// on it, so whichever goes last frees the loop; end() stops it earlier.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pulse {

// Every stream of ours: the server converts from and to the device's format.
inline constexpr pa_sample_spec kStreamFormat{PA_SAMPLE_S16LE, 44'100, 2};
inline constexpr std::size_t kFrameBytes = 4;
inline constexpr std::uint64_t kBytesPerSecond = 176'400;

// The context's last error, as libpulse words it.
[[nodiscard]] std::string errorText(pa_context* context);

class Loop {
 public:
  struct Setup {
    const char* clientName = "";
    // On the loop's thread, with its lock held, at each change of the
    // context's state (the server answered, refused, went away).
    std::function<void(pa_context*)> onContextState;
    // Once, on the loop's thread as it starts (without the lock). Threaded
    // loops only.
    std::function<void()> onLoopThread;
    // A driven loop: no thread, run() by its owner (see above).
    bool driven = false;
  };

  // Connects to the server PULSE_SERVER names, or the session's (never one
  // spawned for us), waiting at most `guard` for it to accept; nullptr with
  // `why` otherwise.
  [[nodiscard]] static std::shared_ptr<Loop> connect(Setup setup, std::chrono::milliseconds guard,
                                                     std::string& why);

  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  ~Loop();

  // Null for a driven loop.
  [[nodiscard]] pa_threaded_mainloop* mainloop() const { return threaded_; }
  [[nodiscard]] pa_mainloop_api* api() const { return api_; }
  [[nodiscard]] pa_context* context() const { return context_; }
  [[nodiscard]] bool driven() const { return driven_ != nullptr; }

  // Called with the lock held: lets the loop run until done() holds or
  // `guard` has passed; false when it has not come. A threaded loop's
  // thread runs meanwhile; a driven loop runs here (run()).
  template <class Done>
  bool waitUnderLock(Done done, std::chrono::milliseconds guard) {
    if (driven()) return run(done, guard);
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pa_threaded_mainloop_unlock(threaded_);
      std::this_thread::sleep_for(kPollStep);
      pa_threaded_mainloop_lock(threaded_);
    }
    return true;
  }

  // Driven loop, its owner's thread: runs the loop (its callbacks on this
  // thread) until done() holds, `guard` has passed, wake() was called (also
  // before this call) or the loop failed; true when done() holds.
  template <class Done>
  bool run(Done done, std::chrono::milliseconds guard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
      if (woken_.exchange(false) || failed_) return false;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (!iterate(static_cast<int>(left.count()))) failed_ = true;
    }
    return true;
  }
  // Driven loop, any thread: ends the owner's run() now, or its next one.
  void wake();
  // Driven loop: its poll failed, so it runs no more (the owner's thread).
  [[nodiscard]] bool failed() const { return failed_; }

  // Disconnects and ends the loop's thread: no callback runs after it.
  // Idempotent; never from the loop's thread.
  void end();

 private:
  static constexpr auto kPollStep = std::chrono::milliseconds(2);
  explicit Loop(Setup setup) : setup_(std::move(setup)) {}
  static void onContextState(pa_context* context, void* self);
  // Driven loop: one pass of waiting and dispatching, waiting at most
  // `timeoutMs`; false when the loop failed.
  bool iterate(int timeoutMs);
  static int poll(pollfd* descriptors, unsigned long count, int timeoutMs, void* self);

  const Setup setup_;  // its hooks run on the loop's thread
  // One of the two is set by connect(), then only read.
  pa_threaded_mainloop* threaded_ = nullptr;
  pa_mainloop* driven_ = nullptr;
  pa_mainloop_api* api_ = nullptr;  // set by connect(), then only read
  pa_context* context_ = nullptr;   // set by connect(); used under the lock
  bool running_ = false;            // the thread runs; connect() and end() only
  bool ended_ = false;              // end() has run; connect() and end() only
  // Driven loop: a wake not yet taken by run() (any thread sets it; the
  // poll does not wait while it is set), and a failed poll (owner's thread).
  std::atomic<bool> woken_{false};
  bool failed_ = false;
  int pollLimitMs_ = -1;  // driven loop: the present iterate()'s wait at most
  std::mutex stateMutex_;
  std::condition_variable stateChanged_;
  pa_context_state_t state_ = PA_CONTEXT_UNCONNECTED;  // guarded by stateMutex_
};

// The loop's lock; nothing for a driven loop, whose one user needs none.
class LoopLock {
 public:
  explicit LoopLock(const Loop& loop) : loop_(loop.mainloop()) {
    if (loop_ != nullptr) pa_threaded_mainloop_lock(loop_);
  }
  ~LoopLock() {
    if (loop_ != nullptr) pa_threaded_mainloop_unlock(loop_);
  }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace pulse
