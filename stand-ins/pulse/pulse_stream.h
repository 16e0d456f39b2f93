// One record or playback stream of our format on a connection (Loop).
// Owned by one stream object of the sampler or the engine, whose
// StreamEvents the loop's thread calls with the loop lock held. The
// constructor and the destructor take the loop lock; every other call is
// made with it held. Declare it after what its events touch, so that it
// ends first.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "pulse_loop.h"

namespace pulse {

// What the loop's thread reports of a stream; each does nothing unless
// overridden.
class StreamEvents {
 public:
  // The server accepted the stream (its buffer attributes are final).
  virtual void onReady(pa_stream* /*stream*/) {}
  // The stream ended without being asked to: its device or the server went.
  virtual void onEnded(pa_stream* /*stream*/, pa_stream_state_t /*state*/) {}
  // Record: audio the server delivered (null data: a hole, heard as silence).
  virtual void onCaptured(const std::byte* /*data*/, std::size_t /*bytes*/) {}
  // Playback: the server asks for more.
  virtual void onWritable() {}
  // Playback: the server ran dry.
  virtual void onUnderflow() {}

 protected:
  ~StreamEvents() = default;
};

class Stream {
 public:
  // handle() is null when the context refuses a stream (errorText of the
  // context says why).
  Stream(std::shared_ptr<Loop> loop, StreamEvents& events, const char* name);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Under the loop lock: connects to the device (empty: the server's
  // default); false when the context refuses at once.
  bool connectRecord(const std::string& device, const pa_buffer_attr& attributes);
  bool connectPlayback(const std::string& device, const pa_buffer_attr& attributes,
                       pa_stream_flags_t flags);
  // Under the loop lock: waits (the lock let go) until the server has
  // accepted or refused the stream; false when neither came in time.
  bool settle(std::chrono::milliseconds guard);

  [[nodiscard]] pa_stream* handle() const { return stream_; }
  [[nodiscard]] const Loop& loop() const { return *loop_; }
  [[nodiscard]] bool ready() const {
    return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY;
  }
  // Whole frames the server takes now; 0 until the stream is ready.
  [[nodiscard]] std::size_t writableBytes() const;

 private:
  static void onState(pa_stream* stream, void* self);
  static void onRead(pa_stream* stream, std::size_t bytes, void* self);
  static void onWrite(pa_stream* stream, std::size_t bytes, void* self);
  static void onUnderflow(pa_stream* stream, void* self);

  const std::shared_ptr<Loop> loop_;
  StreamEvents& events_;
  pa_stream* stream_ = nullptr;  // under the loop lock
};

}  // namespace pulse
