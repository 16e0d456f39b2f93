// A fixed-size ring of audio bytes between a sound server's callback thread
// and one of the sampler's threads. Each call holds mutex_ for a copy of at
// most the ring's size and nothing else, so neither side waits long on the
// other; waitFor() lets a reader sleep until enough bytes have come.
//
// Owned by the stream that fills or drains it; any thread may enter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <span>
#include <vector>

#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"

namespace audiosample {

class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity) : bytes_(capacity) {}

  // Appends the bytes (null: that many zero bytes). When they do not fit,
  // the oldest bytes make room; returns how many were dropped.
  std::size_t push(const std::byte* data, std::size_t count);
  // Takes up to out.size() of the oldest bytes; returns how many.
  std::size_t pop(std::span<std::byte> out);
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] std::size_t capacity() const { return bytes_.size(); }
  void clear();

  // Waits until at least `count` bytes are held, wake() is called, or the
  // time has passed; true when the bytes are there.
  bool waitFor(std::size_t count, std::chrono::milliseconds guard);
  // Ends a waitFor() early (the stream failed).
  void wake();

 private:
  mutable platform::Mutex mutex_;
  std::condition_variable arrived_;
  // Its bytes are guarded by mutex_; its size never changes, so capacity()
  // reads it without the lock (the analysis sees no guard here).
  std::vector<std::byte> bytes_;
  std::size_t head_ GUARDED_BY(mutex_) = 0;  // index of the oldest byte
  std::size_t held_ GUARDED_BY(mutex_) = 0;
  bool woken_ GUARDED_BY(mutex_) = false;
};

}  // namespace audiosample
