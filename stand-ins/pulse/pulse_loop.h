// One connection to a sound server through libpulse (PulseAudio's protocol,
// which PipeWire desktops also serve): a threaded main loop and its
// context. Used by our sampler and our engine alike.
//
// Threads and locks: each connection runs one libpulse thread. Every
// libpulse object of the connection is touched only under the loop's lock
// (LoopLock); the thread runs every callback with that lock held, so a
// callback only copies or hands on and never waits. Callers take the lock
// to make, end and feed streams, and wait for the server only in connect()
// and Stream::settle(), which let the lock go while they poll.
//
// Owned jointly (shared_ptr) by the connection's user and each stream made
// on it, so whichever goes last frees the loop; end() stops it earlier.
#pragma once

#include <pulse/pulseaudio.h>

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
    // Once, on the loop's thread as it starts (without the lock).
    std::function<void()> onLoopThread;
  };

  // Connects to the server PULSE_SERVER names, or the session's (never one
  // spawned for us), waiting at most `guard` for it to accept; nullptr with
  // `why` otherwise.
  [[nodiscard]] static std::shared_ptr<Loop> connect(Setup setup, std::chrono::milliseconds guard,
                                                     std::string& why);

  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  ~Loop();

  [[nodiscard]] pa_threaded_mainloop* mainloop() const { return loop_; }
  [[nodiscard]] pa_context* context() const { return context_; }

  // Called with the lock held: lets the loop's thread run until done()
  // holds or `guard` has passed; false when it has not come.
  template <class Done>
  bool waitUnderLock(Done done, std::chrono::milliseconds guard) const {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pa_threaded_mainloop_unlock(loop_);
      std::this_thread::sleep_for(kPollStep);
      pa_threaded_mainloop_lock(loop_);
    }
    return true;
  }

  // Disconnects and ends the loop's thread: no callback runs after it.
  // Idempotent; never from the loop's thread.
  void end();

 private:
  static constexpr auto kPollStep = std::chrono::milliseconds(2);
  explicit Loop(Setup setup) : setup_(std::move(setup)) {}
  static void onContextState(pa_context* context, void* self);

  const Setup setup_;                     // its hooks run on the loop's thread
  pa_threaded_mainloop* loop_ = nullptr;  // set by connect(), then only read
  pa_context* context_ = nullptr;         // set by connect(); used under the lock
  bool running_ = false;                  // the thread runs; connect() and end() only
  bool ended_ = false;                    // end() has run; connect() and end() only
  std::mutex stateMutex_;
  std::condition_variable stateChanged_;
  pa_context_state_t state_ = PA_CONTEXT_UNCONNECTED;  // guarded by stateMutex_
};

class LoopLock {
 public:
  explicit LoopLock(const Loop& loop) : loop_(loop.mainloop()) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace pulse
