/*
 * Moves bytes through a circular buffer in which head_ marks the oldest byte and held_ counts the
 * filled ones; the write position follows from both. A push overwrites old data rather than wait
 * for room, and a pop returns short rather than wait for more. Only waitFor sleeps for data, until
 * push or wake signals it.
 */
#include "byte_ring.h"

#include <algorithm>
#include <cstring>

namespace audiosample {

std::size_t ByteRing::push(const std::byte* data, std::size_t count) {
  const std::size_t capacity = bytes_.size();
  std::size_t dropped = 0;
  {
    const platform::MutexGuard lock(mutex_);
    // Leaves before the modulo below, which would divide by zero.
    if (capacity == 0) return count;
    if (count > capacity) {  // only the newest bytes can stay
      dropped += count - capacity;
      if (data != nullptr) data += count - capacity;
      count = capacity;
    }
    // With capacity 8, 6 held and 4 coming, cut is 2: the two oldest bytes go and the ring ends up
    // full.
    if (held_ + count > capacity) {
      const std::size_t cut = held_ + count - capacity;
      head_ = (head_ + cut) % capacity;
      held_ -= cut;
      dropped += cut;
    }
    std::size_t tail = (head_ + held_) % capacity;
    for (std::size_t done = 0; done < count;) {
      // A run stops at the buffer's end, so data that wraps takes a second pass from index 0.
      const std::size_t run = std::min(count - done, capacity - tail);
      if (data != nullptr) {
        std::memcpy(bytes_.data() + tail, data + done, run);
      } else {
        std::memset(bytes_.data() + tail, 0, run);
      }
      done += run;
      tail = (tail + run) % capacity;
    }
    held_ += count;
  }
  arrived_.notify_all();
  return dropped;
}

std::size_t ByteRing::pop(std::span<std::byte> out) {
  const platform::MutexGuard lock(mutex_);
  const std::size_t capacity = bytes_.size();
  const std::size_t count = std::min(out.size(), held_);
  for (std::size_t done = 0; done < count;) {
    const std::size_t run = std::min(count - done, capacity - head_);
    std::memcpy(out.data() + done, bytes_.data() + head_, run);
    done += run;
    head_ = (head_ + run) % capacity;
  }
  held_ -= count;
  return count;
}

std::size_t ByteRing::size() const {
  const platform::MutexGuard lock(mutex_);
  return held_;
}

void ByteRing::clear() {
  const platform::MutexGuard lock(mutex_);
  head_ = 0;
  held_ = 0;
}

bool ByteRing::waitFor(std::size_t count, std::chrono::milliseconds guard) {
  platform::MutexLock lock(mutex_);
  arrived_.wait_for(lock.native(), guard,
                    [&]() REQUIRES(mutex_) { return held_ >= count || woken_; });
  // Uses up the wake-up so that it ends one wait only; one that came before the wait still counts.
  woken_ = false;
  return held_ >= count;
}

void ByteRing::wake() {
  {
    const platform::MutexGuard lock(mutex_);
    woken_ = true;
  }
  arrived_.notify_all();
}

}  // namespace audiosample
