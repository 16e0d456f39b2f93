/*
 * Makes the named objects in constructors and gives the view and the mutex back in destructors. A
 * failed platform call leaves an empty span, an unheld mutex or an unusable channel, so callers
 * must ask before they touch the memory.
 */
#include "kernel_objects.h"

namespace audiosample {

SharedBlock::SharedBlock(const std::wstring& name, std::size_t size)
    : mapping_(platform::createFileMapping(name, size)) {
  if (!mapping_) return;
  view_ = platform::mapViewOfFile(mapping_.get());
  if (view_.address == nullptr) return;
  if (view_.size < size) return;  // an older, smaller block of that name
  bytes_ = std::span<std::byte>(static_cast<std::byte*>(view_.address), size);
}

SharedBlock::~SharedBlock() {
  // Tests view_ and not bytes_, because a block that was too small is mapped yet has an empty
  // span.
  if (view_.address != nullptr) platform::unmapViewOfFile(view_);
}

MutexHold::MutexHold(platform::Handle mutex) : mutex_(mutex) {
  if (mutex_ == nullptr) {
    held_ = true;
    return;
  }
  const std::uint32_t result = platform::waitForSingleObject(mutex_, platform::kInfinite);
  held_ = result == platform::kWaitObject0 || result == platform::kWaitAbandoned0;
}

MutexHold::~MutexHold() {
  if (held_ && mutex_ != nullptr) platform::releaseMutex(mutex_);
}

Channel::Channel(const std::wstring& blockName, std::size_t size, bool locked)
    : name_(blockName),
      block_(blockName, size),
      event_(platform::createEvent(blockName + L"Signal")),
      mutex_(locked ? platform::createMutex(blockName + L"Lock") : nullptr),
      locked_(locked) {}

// A missing mutex counts against the channel only when one was asked for.
bool Channel::usable() const { return !block_.bytes().empty() && event_ && (!locked_ || mutex_); }

}  // namespace audiosample
