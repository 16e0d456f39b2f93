#include "pulse_loop.h"

namespace pulse {

std::string errorText(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

namespace {

std::string describe(std::chrono::milliseconds guard) {
  if (guard.count() % 1'000 == 0) return std::to_string(guard.count() / 1'000) + " s";
  return std::to_string(guard.count()) + " ms";
}

}  // namespace

std::shared_ptr<Loop> Loop::connect(Setup setup, std::chrono::milliseconds guard,
                                    std::string& why) {
  std::shared_ptr<Loop> loop(new Loop(std::move(setup)));
  loop->loop_ = pa_threaded_mainloop_new();
  if (loop->loop_ == nullptr) {
    why = "cannot make libpulse's main loop";
    return nullptr;
  }
  loop->context_ =
      pa_context_new(pa_threaded_mainloop_get_api(loop->loop_), loop->setup_.clientName);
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
  // Handed over before the loop's thread runs: libpulse makes the step a
  // deferred event of the loop, which a running thread could dispatch and
  // free while the event is still being made.
  if (loop->setup_.onLoopThread) {
    pa_threaded_mainloop_once_unlocked(
        loop->loop_,
        [](pa_threaded_mainloop*, void* self) { static_cast<Loop*>(self)->setup_.onLoopThread(); },
        loop.get());
  }
  if (pa_threaded_mainloop_start(loop->loop_) < 0) {
    why = "cannot start libpulse's main loop thread";
    return nullptr;
  }
  loop->running_ = true;
  bool ready = false;
  {
    std::unique_lock lock(loop->stateMutex_);
    loop->stateChanged_.wait_for(lock, guard, [&] {
      return loop->state_ == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(loop->state_);
    });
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
  if (loop.setup_.onContextState) loop.setup_.onContextState(context);
  const std::lock_guard lock(loop.stateMutex_);
  loop.state_ = pa_context_get_state(context);
  loop.stateChanged_.notify_all();
}

void Loop::end() {
  if (loop_ == nullptr || ended_) return;
  ended_ = true;
  if (context_ != nullptr) {
    const LoopLock lock(*this);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
  }
  if (running_) pa_threaded_mainloop_stop(loop_);
  running_ = false;
}

Loop::~Loop() {
  end();
  if (context_ != nullptr) pa_context_unref(context_);
  if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

}  // namespace pulse
