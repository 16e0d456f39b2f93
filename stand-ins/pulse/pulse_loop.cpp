#include "pulse_loop.h"

#include <poll.h>

namespace pulse {

std::string errorText(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

namespace {

// 2000 ms reads "2 s", while 1500 ms stays "1500 ms".
std::string describe(std::chrono::milliseconds guard) {
  if (guard.count() % 1'000 == 0) return std::to_string(guard.count() / 1'000) + " s";
  return std::to_string(guard.count()) + " ms";
}

}  // namespace

std::shared_ptr<Loop> Loop::connect(Setup setup, std::chrono::milliseconds guard,
                                    std::string& why) {
  std::shared_ptr<Loop> loop(new Loop(std::move(setup)));
  if (loop->setup_.driven) {
    loop->driven_ = pa_mainloop_new();
    if (loop->driven_ != nullptr) {
      pa_mainloop_set_poll_func(loop->driven_, &Loop::poll, loop.get());
      loop->api_ = pa_mainloop_get_api(loop->driven_);
    }
  } else {
    loop->threaded_ = pa_threaded_mainloop_new();
    if (loop->threaded_ != nullptr) loop->api_ = pa_threaded_mainloop_get_api(loop->threaded_);
  }
  if (loop->api_ == nullptr) {
    why = "cannot make libpulse's main loop";
    return nullptr;
  }
  loop->context_ = pa_context_new(loop->api_, loop->setup_.clientName);
  if (loop->context_ == nullptr) {
    why = "cannot make a libpulse context";
    return nullptr;
  }
  pa_context_set_state_callback(loop->context_, &Loop::onContextState, loop.get());
  // No autospawn: a stand-in must not start a sound server of its own.
  if (pa_context_connect(loop->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    why = errorText(loop->context_);
    return nullptr;
  }
  const auto settled = [&loop] {
    return loop->state_ == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(loop->state_);
  };
  bool ready = false;
  if (loop->driven()) {
    // The state callback runs here, inside run(), taking stateMutex_ itself.
    static_cast<void>(loop->run(
        [&] {
          const std::lock_guard lock(loop->stateMutex_);
          return settled();
        },
        guard));
    const std::lock_guard lock(loop->stateMutex_);
    ready = loop->state_ == PA_CONTEXT_READY;
  } else {
    // Handed over before the loop's thread runs: libpulse makes the step a
    // deferred event of the loop, which a running thread could dispatch and
    // free while the event is still being made.
    if (loop->setup_.onLoopThread) {
      pa_threaded_mainloop_once_unlocked(
          loop->threaded_,
          [](pa_threaded_mainloop*, void* self) {
            static_cast<Loop*>(self)->setup_.onLoopThread();
          },
          loop.get());
    }
    if (pa_threaded_mainloop_start(loop->threaded_) < 0) {
      why = "cannot start libpulse's main loop thread";
      return nullptr;
    }
    loop->running_ = true;
    std::unique_lock lock(loop->stateMutex_);
    loop->stateChanged_.wait_for(lock, guard, settled);
    ready = loop->state_ == PA_CONTEXT_READY;
  }
  if (!ready) {
    const LoopLock lock(*loop);
    why = PA_CONTEXT_IS_GOOD(pa_context_get_state(loop->context_))
              ? "no answer within " + describe(guard)
              : errorText(loop->context_);
    return nullptr;  // the lock is let go before the loop ends
  }
  return loop;
}

void Loop::onContextState(pa_context* context, void* self) {
  auto& loop = *static_cast<Loop*>(self);
  // The hook runs before the state is published, so it has seen the ready state by the time
  // connect() returns.
  if (loop.setup_.onContextState) loop.setup_.onContextState(context);
  const std::lock_guard lock(loop.stateMutex_);
  loop.state_ = pa_context_get_state(context);
  loop.stateChanged_.notify_all();
}

// libpulse's own time limit for a prepared loop is not kept here: some of
// its versions take the milliseconds given to pa_mainloop_prepare() for
// microseconds, and wake a thousand times as often. The poll keeps to
// pollLimitMs_ instead, and to the loop's own timers.
bool Loop::iterate(int timeoutMs) {
  pollLimitMs_ = timeoutMs;
  return pa_mainloop_prepare(driven_, -1) >= 0 && pa_mainloop_poll(driven_) >= 0 &&
         pa_mainloop_dispatch(driven_) >= 0;
}

// The driven loop's poll, given the time until the loop's next timer (-1:
// none). pa_mainloop_prepare() empties the loop's wakeup pipe, so a wake
// that came before it would be lost: woken_, set before the pipe is
// written, keeps it, and the poll then does not wait.
int Loop::poll(pollfd* descriptors, unsigned long count, int timeoutMs, void* self) {
  const Loop& loop = *static_cast<Loop*>(self);
  if (timeoutMs < 0 || (loop.pollLimitMs_ >= 0 && loop.pollLimitMs_ < timeoutMs)) {
    timeoutMs = loop.pollLimitMs_;
  }
  if (loop.woken_.load()) timeoutMs = 0;
  return ::poll(descriptors, count, timeoutMs);
}

void Loop::wake() {
  if (driven_ == nullptr) return;
  woken_ = true;
  pa_mainloop_wakeup(driven_);
}

void Loop::end() {
  if (api_ == nullptr || ended_) return;
  ended_ = true;
  if (context_ != nullptr) {
    const LoopLock lock(*this);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
  }
  if (running_) pa_threaded_mainloop_stop(threaded_);
  running_ = false;
}

Loop::~Loop() {
  end();
  if (context_ != nullptr) pa_context_unref(context_);
  if (threaded_ != nullptr) pa_threaded_mainloop_free(threaded_);
  if (driven_ != nullptr) pa_mainloop_free(driven_);
}

}  // namespace pulse
