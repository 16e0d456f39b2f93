#include "ipc/named_objects.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/time/clock.h"

namespace ipc {

KernelHandle& KernelHandle::operator=(KernelHandle&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void KernelHandle::reset(platform::Handle handle) noexcept {
  if (handle == handle_) return;
  close();
  handle_ = handle;
}

void KernelHandle::close() noexcept {
  if (handle_ != nullptr) {
    platform::closeHandle(handle_);
    handle_ = nullptr;
  }
}

platform::Handle KernelHandle::release() noexcept { return std::exchange(handle_, nullptr); }

NamedMutex::NamedMutex(const std::wstring& name) : handle_(platform::createMutex(name)) {}

NamedEvent::NamedEvent(const std::wstring& name) : handle_(platform::createEvent(name)) {}

bool NamedEvent::set() const { return handle_ && platform::setEvent(handle_.get()); }

SharedMemory::SharedMemory(std::wstring name, std::uint64_t size)
    : name_(std::move(name)), size_(size == 0 ? 1 : size) {
  mapping_.reset(platform::createFileMapping(name_, size_));
  if (!mapping_) return;
  view_ = platform::mapViewOfFile(mapping_.get());
  // An existing mapping keeps its own size; one smaller than asked for (or
  // larger than this process can address) is not handed out.
  if (view_.address != nullptr &&
      (view_.size < size_ || size_ > std::numeric_limits<std::size_t>::max())) {
    platform::unmapViewOfFile(view_);
    view_ = {};
  }
}

SharedMemory::~SharedMemory() {
  if (view_.address != nullptr) {
    platform::unmapViewOfFile(view_);
    view_ = {};
  }
}

std::byte* SharedMemory::view() const noexcept { return static_cast<std::byte*>(view_.address); }

std::span<std::byte> SharedMemory::bytes() const noexcept {
  if (view_.address == nullptr) return {};
  return {view(), static_cast<std::size_t>(size_)};
}

namespace {

// A mutex cannot share a wait with a process on Linux, so a watched wait
// takes the mutex in short slices and looks at the process between them.
constexpr std::uint32_t kWatchSliceMs = 5;

bool acquireWatched(platform::Handle mutex, const MutexWait& wait) {
  const std::uint32_t start = platform::tickCount();
  for (;;) {
    const std::uint32_t elapsed = platform::tickCount() - start;
    const std::uint32_t left = wait.timeoutMs > elapsed ? wait.timeoutMs - elapsed : 0;
    if (mutexAcquired(platform::waitForSingleObject(mutex, std::min(left, kWatchSliceMs)))) {
      return true;
    }
    if (left == 0) return false;
    if (wait.watchedProcess != nullptr &&
        platform::waitForSingleObject(wait.watchedProcess, 0) != platform::kWaitTimeout) {
      return false;  // ended (or no longer waitable): nobody will release it
    }
  }
}

}  // namespace

MutexLock::MutexLock(platform::Handle mutex, const MutexWait& wait) : mutex_(mutex) {
  if (mutex_ == nullptr) {
    held_ = true;
    return;
  }
  if (wait.timeoutMs == platform::kInfinite && wait.watchedProcess == nullptr) {
    owns_ = mutexAcquired(platform::waitForSingleObject(mutex_, platform::kInfinite));
  } else {
    owns_ = acquireWatched(mutex_, wait);
  }
  held_ = owns_;
}

MutexLock::~MutexLock() {
  if (owns_) platform::releaseMutex(mutex_);
}

}  // namespace ipc
