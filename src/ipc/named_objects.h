// Small owning wrappers around the named kernel objects that the service and
// its sampler share: a handle holder, a named mutex, a named event and a named
// shared-memory block. Each one creates the object, or opens it when the other
// process made it first, in its constructor and releases it in its
// destructor. None of them throws on a failed system call or reports failure:
// an object that cannot be created leaves a null handle (or a null view), and
// the users check for that before touching the object.
//
// The wrappers hold no lock; each is used under the lock of the code that
// owns it. Across processes, access to a block is ordered by its event and,
// where there is one, its mutex (see channels.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/objects/kernel_objects.h"

namespace ipc {

// Owner of one platform handle; null means none. Move-only.
class KernelHandle {
 public:
  KernelHandle() noexcept = default;
  explicit KernelHandle(platform::Handle handle) noexcept : handle_(handle) {}
  ~KernelHandle() { close(); }
  KernelHandle(KernelHandle&& other) noexcept : handle_(other.release()) {}
  KernelHandle& operator=(KernelHandle&& other) noexcept;
  KernelHandle(const KernelHandle&) = delete;
  KernelHandle& operator=(const KernelHandle&) = delete;

  // Closes the held handle (if any), then holds `handle` (which may be null).
  void reset(platform::Handle handle = nullptr) noexcept;
  // Closes the held handle if there is one; the holder is then null.
  void close() noexcept;
  [[nodiscard]] platform::Handle get() const noexcept { return handle_; }
  // Gives the handle up without closing it.
  [[nodiscard]] platform::Handle release() noexcept;
  explicit operator bool() const noexcept { return handle_ != nullptr; }

 private:
  platform::Handle handle_ = nullptr;
};

// A mutex shared between processes, not owned by its creator, recursive for
// its owning thread. An owner that dies while holding it leaves it abandoned;
// the next wait acquires it (see MutexLock).
class NamedMutex {
 public:
  explicit NamedMutex(const std::wstring& name);
  [[nodiscard]] platform::Handle handle() const noexcept { return handle_.get(); }

 private:
  KernelHandle handle_;
};

// An auto-reset event, initially not signalled: one successful wait consumes
// one signal; setting it twice before a wait leaves one signal.
class NamedEvent {
 public:
  explicit NamedEvent(const std::wstring& name);
  [[nodiscard]] platform::Handle handle() const noexcept { return handle_.get(); }
  // False when the handle is null or the system refused.
  bool set() const;

 private:
  KernelHandle handle_;
};

// A named block of shared memory, mapped whole for reading and writing.
// Opening an existing block keeps that block's size. If the existing block
// is smaller than the size asked for, the view stays null, so that nobody
// reads or writes past its end.
class SharedMemory {
 public:
  // A size of 0 is taken as 1 (an empty mapping cannot be made).
  SharedMemory(std::wstring name, std::uint64_t size);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  [[nodiscard]] const std::wstring& name() const noexcept { return name_; }
  // The size asked for (at least 1); the view covers at least this much.
  [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
  // First byte of the view, or null when creating or mapping failed.
  [[nodiscard]] std::byte* view() const noexcept;
  [[nodiscard]] platform::Handle mapping() const noexcept { return mapping_.get(); }
  // size() bytes from the view; empty when there is no view.
  [[nodiscard]] std::span<std::byte> bytes() const noexcept;

 private:
  std::wstring name_;
  std::uint64_t size_;
  platform::MappedView view_;
  KernelHandle mapping_;
};

// Waits without time limit on a mutex and holds it for the scope. A null
// handle locks nothing (the protocols skip the mutex steps then) and counts
// as held. An abandoned mutex (its previous owner died holding it) is
// acquired like any other. If the wait fails outright, held() is false and
// nothing is released at the end.
// How long one side of a channel waits for a mutex that the other process may
// hold, and which process to watch meanwhile: a peer that is alive but stuck
// holding the mutex must not hold this side for ever, and one that has ended
// must not be waited for at all. The default waits without limit.
struct MutexWait {
  std::uint32_t timeoutMs = platform::kInfinite;
  platform::Handle watchedProcess = nullptr;  // none: nothing is watched
};

class MutexLock {
 public:
  explicit MutexLock(platform::Handle mutex) : MutexLock(mutex, MutexWait{}) {}
  // Gives up (held() false) when the limit passes or the watched process has
  // ended while another owner still holds the mutex.
  MutexLock(platform::Handle mutex, const MutexWait& wait);
  ~MutexLock();
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  [[nodiscard]] bool held() const noexcept { return held_; }

 private:
  platform::Handle mutex_;
  bool held_ = false;
  bool owns_ = false;
};

// True for the results of a wait on a single mutex that leave it owned:
// signalled, or abandoned by an owner that died.
[[nodiscard]] constexpr bool mutexAcquired(std::uint32_t waitResult) noexcept {
  return waitResult == platform::kWaitObject0 || waitResult == platform::kWaitAbandoned0;
}

}  // namespace ipc
