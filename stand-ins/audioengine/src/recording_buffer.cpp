/*
 * Keeps the waiting audio in one string with a moving read position: append() and next() both
 * advance start_, then compact() reclaims the consumed front.
 */
#include "recording_buffer.h"

#include <cstring>

namespace audioengine {

void RecordingBuffer::append(const char* data, std::size_t length) {
  const platform::MutexGuard lock(mutex_);
  if (data != nullptr) {
    buffer_.append(data, length);
  } else {
    buffer_.append(length, '\0');
  }
  const std::size_t waiting = buffer_.size() - start_;
  if (waiting > backlogBytes_) {
    // Rounds the excess up to whole frames so the channels stay aligned: 5 bytes over skips 8.
    start_ += (waiting - backlogBytes_ + kFrameBytes - 1) / kFrameBytes * kFrameBytes;
  }
  compact();
  arrived_.notify_all();
}

bool RecordingBuffer::next(std::int16_t* frames, std::size_t frameCount) {
  const std::size_t wanted = frameCount * kFrameBytes;
  platform::MutexLock lock(mutex_);
  arrived_.wait(lock.native(), [&]() REQUIRES(mutex_) {
    return interrupted_ || ended_ || buffer_.size() - start_ >= wanted;
  });
  // Tested before the data, so an interrupt wins even over a full block, which stays queued for
  // the next call.
  if (interrupted_) {
    interrupted_ = false;
    return false;
  }
  if (buffer_.size() - start_ < wanted) return false;  // ended
  std::memcpy(frames, buffer_.data() + start_, wanted);
  start_ += wanted;
  compact();
  return true;
}

void RecordingBuffer::interrupt() {
  const platform::MutexGuard lock(mutex_);
  interrupted_ = true;
  arrived_.notify_all();
}

void RecordingBuffer::end() {
  const platform::MutexGuard lock(mutex_);
  ended_ = true;
  arrived_.notify_all();
}

bool RecordingBuffer::ended() {
  const platform::MutexGuard lock(mutex_);
  return ended_;
}

void RecordingBuffer::compact() {
  if (start_ >= buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > backlogBytes_) {
    // Erasing shifts the unread rest, so it waits until the consumed part outweighs the most that
    // can be unread.
    buffer_.erase(0, start_);
    start_ = 0;
  }
}

}  // namespace audioengine
