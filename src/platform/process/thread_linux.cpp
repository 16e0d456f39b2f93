// Threads of our own on Linux. Each thread's handle polls readable once the
// thread function has returned (an eventfd written at its end and never
// read), so it can be waited on beside events and processes.
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <utility>

#include "platform/objects/handle_table_posix.h"
#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"
#include "platform/process/thread.h"

namespace platform {
namespace {

using posix::ObjectKind;

struct ThreadState {
  ThreadState() : ended(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~ThreadState() {
    if (ended >= 0) ::close(ended);
  }
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;

  const int ended;
  std::atomic<bool> finished{false};
  std::atomic<std::uint32_t> exitCode{0};
};

class ThreadObject final : public posix::Object {
 public:
  ThreadObject(std::shared_ptr<ThreadState> state, pthread_t thread)
      : state_(std::move(state)), thread_(thread) {}
  // Closing the handle leaves the thread running; its state lives on in it.
  ~ThreadObject() override {
    if (!joined_) pthread_detach(thread_);
  }
  ObjectKind kind() const override { return ObjectKind::Thread; }
  int pollDescriptor() const override { return state_->ended; }
  bool consumeSignal() override { return true; }  // an ended thread stays signalled
  const ThreadState& state() const { return *state_; }
  [[nodiscard]] bool isCallingThread() const { return pthread_equal(thread_, pthread_self()) != 0; }
  // After the thread has signalled its end: waits for its last instructions.
  bool join() {
    const MutexGuard lock(joinMutex_);
    if (!joined_) joined_ = pthread_join(thread_, nullptr) == 0;
    return joined_;
  }

 private:
  std::shared_ptr<ThreadState> state_;
  pthread_t thread_;
  Mutex joinMutex_;
  bool joined_ GUARDED_BY(joinMutex_) = false;  // read unlocked by the destructor alone
};

struct Start {
  std::function<std::uint32_t()> body;
  std::shared_ptr<ThreadState> state;
};

void* threadMain(void* argument) {
  std::unique_ptr<Start> start(static_cast<Start*>(argument));
  const std::uint32_t code = start->body();  // an exception ends the process, as with std::thread
  start->state->exitCode.store(code);
  start->state->finished.store(true);
  const std::uint64_t one = 1;
  static_cast<void>(::write(start->state->ended, &one, sizeof one));
  return nullptr;
}

}  // namespace

Handle beginThread(std::function<std::uint32_t()> body) {
  try {
    auto state = std::make_shared<ThreadState>();
    if (state->ended < 0 || !body) return nullptr;
    auto start = std::make_unique<Start>(Start{std::move(body), state});
    pthread_t thread;
    if (pthread_create(&thread, nullptr, threadMain, start.get()) != 0) return nullptr;
    static_cast<void>(start.release());  // the thread owns it now
    std::shared_ptr<ThreadObject> object;
    try {
      object = std::make_shared<ThreadObject>(std::move(state), thread);
    } catch (...) {
      pthread_detach(thread);
      return nullptr;
    }
    return posix::insertHandle(std::move(object));
  } catch (...) {
    return nullptr;
  }
}

Handle beginModuleThread(std::function<std::uint32_t()> body) {
  return beginThread(std::move(body));
}

bool unloadJoinsModuleThreads() { return true; }

bool joinThread(Handle thread, std::uint32_t timeoutMs) {
  auto object = posix::lookupAs<ThreadObject>(thread, ObjectKind::Thread);
  if (!object || object->isCallingThread()) return false;
  if (waitForSingleObject(thread, timeoutMs) != kWaitObject0) return false;
  return object->join();
}

bool threadExitCode(Handle thread, std::uint32_t& exitCode) {
  auto object = posix::lookupAs<ThreadObject>(thread, ObjectKind::Thread);
  if (!object || !object->state().finished.load()) return false;
  exitCode = object->state().exitCode.load();
  return true;
}

}  // namespace platform
