// The sampler's own small owners of the named objects it shares with its
// host: a handle, a mapped block, an event, a mutex held for a scope, and the
// channels made of them. Names follow the host's rule: block name, then
// + "Signal" for the event and + "Lock" for the mutex.
//
// Each object is owned by the one that made it; none holds a lock of its
// own. A channel whose block could not be mapped has an empty bytes() and is
// never written or read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "platform/objects/kernel_objects.h"

namespace audiosample {

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(platform::Handle handle) : handle_(handle) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  void reset(platform::Handle handle = nullptr) {
    if (handle_ != nullptr) platform::closeHandle(handle_);
    handle_ = handle;
  }
  [[nodiscard]] platform::Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  platform::Handle handle_ = nullptr;
};

// A named shared block of at least `size` bytes, mapped whole. A block that
// exists already with fewer bytes is not used (bytes() stays empty).
class SharedBlock {
 public:
  SharedBlock(const std::wstring& name, std::size_t size);
  ~SharedBlock();
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;
  [[nodiscard]] std::span<std::byte> bytes() const { return bytes_; }

 private:
  OwnedHandle mapping_;
  platform::MappedView view_;
  std::span<std::byte> bytes_;
};

// Holds a mutex for its scope, waiting without time limit. An abandoned
// mutex (its owner died holding it) is taken like any other. A null handle
// locks nothing and counts as held; a failed wait is not held.
class MutexHold {
 public:
  explicit MutexHold(platform::Handle mutex);
  ~MutexHold();
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;
  [[nodiscard]] bool held() const { return held_; }

 private:
  platform::Handle mutex_;
  bool held_ = false;
};

// Block + auto-reset event (+ mutex when locked is true).
class Channel {
 public:
  Channel(const std::wstring& blockName, std::size_t size, bool locked);
  [[nodiscard]] const std::wstring& name() const { return name_; }
  [[nodiscard]] std::span<std::byte> bytes() const { return block_.bytes(); }
  [[nodiscard]] platform::Handle event() const { return event_.get(); }
  [[nodiscard]] platform::Handle mutex() const { return mutex_.get(); }
  // All its objects exist (and the block is mapped).
  [[nodiscard]] bool usable() const;
  bool signal() const { return platform::setEvent(event_.get()); }

 private:
  std::wstring name_;
  SharedBlock block_;
  OwnedHandle event_;
  OwnedHandle mutex_;
  bool locked_;
};

}  // namespace audiosample
