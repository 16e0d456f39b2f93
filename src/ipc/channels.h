// The channels through which the service and its sampler exchange blocks: a
// named shared-memory block of one fixed layout, a named auto-reset event that
// the writer sets when a block is ready, and, for the locked channels that
// carry audio, a named mutex that guards the block while one side writes or
// reads it. See channel_names.h for the names and blocks.h for the layouts.
//
// A channel owns its kernel objects; it is used under the lock of the code
// that owns it (or by one thread alone). A channel whose view is null is never
// written or read: bytes() is empty and write()/read() return false.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ipc/blocks.h"
#include "ipc/channel_names.h"
#include "ipc/named_objects.h"

namespace ipc {

namespace detail {
// Calls f(args...); a callable that returns bool can refuse (false), one that
// returns nothing always succeeds.
template <class F, class... Args>
bool callAccepting(F&& f, Args&&... args) {
  if constexpr (std::is_same_v<std::invoke_result_t<F, Args...>, bool>) {
    return std::forward<F>(f)(std::forward<Args>(args)...);
  } else {
    std::forward<F>(f)(std::forward<Args>(args)...);
    return true;
  }
}
}  // namespace detail

// Shared memory of Layout::kSize bytes under the block name, then the event
// under the block name + "Signal". Destruction closes the event, then the
// memory.
template <class Layout>
class SignalledChannel {
 public:
  static constexpr std::size_t kSize = Layout::kSize;

  explicit SignalledChannel(const std::wstring& blockName)
      : memory_(blockName, kSize), event_(eventName(blockName)) {}

  // The block name, exactly as the memory holds it.
  [[nodiscard]] const std::wstring& name() const noexcept { return memory_.name(); }
  // kSize bytes of the block, or empty when there is no view.
  [[nodiscard]] std::span<std::byte> bytes() const noexcept { return memory_.bytes(); }
  [[nodiscard]] platform::Handle eventHandle() const noexcept { return event_.handle(); }
  [[nodiscard]] const SharedMemory& memory() const noexcept { return memory_; }
  bool setEvent() const { return event_.set(); }

  // Fills the block, then sets the event. False, with nothing written and no
  // event, when there is no view or fill (if it returns bool) refuses.
  template <class Fill>
  bool write(Fill&& fill) const {
    const auto block = bytes();
    if (block.empty()) return false;
    if (!detail::callAccepting(std::forward<Fill>(fill), block)) return false;
    return setEvent();
  }

  // Hands the block to copy(std::span<const std::byte>) after the event was
  // seen. False when there is no view or copy (if it returns bool) refuses.
  template <class Copy>
  bool read(Copy&& copy) const {
    const std::span<const std::byte> block = bytes();
    if (block.empty()) return false;
    return detail::callAccepting(std::forward<Copy>(copy), block);
  }

 private:
  SharedMemory memory_;
  NamedEvent event_;
};

// A SignalledChannel followed by the mutex under the block name + "Lock".
// Destruction closes the mutex first, then the event, then the memory. A null
// mutex handle (its creation failed) makes the protocols skip the mutex steps:
// data still passes, without mutual exclusion.
template <class Layout>
class LockedChannel {
 public:
  static constexpr std::size_t kSize = Layout::kSize;

  explicit LockedChannel(const std::wstring& blockName)
      : channel_(blockName), mutex_(mutexName(blockName)) {}

  [[nodiscard]] const std::wstring& name() const noexcept { return channel_.name(); }
  [[nodiscard]] std::span<std::byte> bytes() const noexcept { return channel_.bytes(); }
  [[nodiscard]] platform::Handle eventHandle() const noexcept { return channel_.eventHandle(); }
  [[nodiscard]] platform::Handle mutexHandle() const noexcept { return mutex_.handle(); }
  [[nodiscard]] const SharedMemory& memory() const noexcept { return channel_.memory(); }
  bool setEvent() const { return channel_.setEvent(); }

  // Write protocol: lock the mutex (if any; within `wait`), fill the
  // block, unlock, set the event. False, with nothing written, when there is
  // no view or the mutex wait failed; false without setting the event when
  // fill (if it returns bool) refuses.
  template <class Fill>
  bool write(Fill&& fill, const MutexWait& wait = {}) const {
    const auto block = bytes();
    if (block.empty()) return false;
    {
      MutexLock lock(mutexHandle(), wait);
      if (!lock.held()) return false;
      if (!detail::callAccepting(std::forward<Fill>(fill), block)) return false;
    }
    return setEvent();
  }

  // Read protocol, after the event was seen: lock the mutex (if any; within
  // `wait`), copy(std::span<const std::byte>) out of the block, unlock.
  // False when there is no view, the mutex wait failed, or copy refuses.
  template <class Copy>
  bool read(Copy&& copy, const MutexWait& wait = {}) const {
    const std::span<const std::byte> block = bytes();
    if (block.empty()) return false;
    MutexLock lock(mutexHandle(), wait);
    if (!lock.held()) return false;
    return detail::callAccepting(std::forward<Copy>(copy), block);
  }

 private:
  SignalledChannel<Layout> channel_;
  NamedMutex mutex_;
};

// One channel type per block layout, so that the size always follows it.
using ActionRequestChannel = SignalledChannel<ActionRequestBlock>;
using ActionResponseChannel = SignalledChannel<ActionResponseBlock>;
using InputDataChannel = LockedChannel<InputDataBlock>;
using OutputTransferChannel = LockedChannel<OutputTransferBlock>;

// The five channels of one sampler instance, under its prefix: the action
// pair, the buffer pair and the input data channel, made in that order. The
// sampler makes them first; a host opens the same objects.
struct SamplerChannels {
  explicit SamplerChannels(std::wstring_view prefix)
      : actionRequest(blockName(prefix, kActionRequestKind)),
        actionResponse(blockName(prefix, kActionResponseKind)),
        bufferRequest(blockName(prefix, kBufferRequestKind)),
        bufferResponse(blockName(prefix, kBufferResponseKind)),
        inputData(blockName(prefix, kInputDataKind)) {}

  ActionRequestChannel actionRequest;
  ActionResponseChannel actionResponse;
  ActionRequestChannel bufferRequest;
  ActionResponseChannel bufferResponse;
  InputDataChannel inputData;
};

}  // namespace ipc
