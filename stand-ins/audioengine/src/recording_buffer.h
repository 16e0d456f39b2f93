// Captured audio between a sound server's thread, which appends what the
// server delivers, and a capture stream's thread, which takes it in blocks.
// Unread audio beyond the backlog limit is dropped, oldest first, so a
// receiver that stalled gets the newest half second, not all it missed.
//
// Owned by one recording; any thread may enter. mutex_ guards everything.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"

namespace audioengine {

class RecordingBuffer {
 public:
  static constexpr std::size_t kFrameBytes = 4;  // two channels of 16 bits

  explicit RecordingBuffer(std::size_t backlogBytes) : backlogBytes_(backlogBytes) {}

  // Appends the bytes (null data: that many bytes of silence).
  void append(const char* data, std::size_t length);
  // Waits until frameCount frames have come and copies them out; false as
  // soon as interrupt() was called (once per call), and at once when the
  // stream has ended and fewer frames are left.
  bool next(std::int16_t* frames, std::size_t frameCount);
  void interrupt();
  // The server ended the stream (its device went away, the server quit):
  // nothing more will come.
  void end();
  [[nodiscard]] bool ended();

 private:
  void compact() REQUIRES(mutex_);

  const std::size_t backlogBytes_;
  platform::Mutex mutex_;
  std::condition_variable arrived_;
  std::string buffer_ GUARDED_BY(mutex_);  // bytes from start_ on are unread
  std::size_t start_ GUARDED_BY(mutex_) = 0;
  bool interrupted_ GUARDED_BY(mutex_) = false;
  bool ended_ GUARDED_BY(mutex_) = false;
};

}  // namespace audioengine
