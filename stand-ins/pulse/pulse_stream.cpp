/*
 * Wraps one libpulse stream and turns its C callbacks into StreamEvents calls. The constructor
 * makes an unconnected stream; connectRecord() or connectPlayback() installs the data callbacks
 * and sends the request, and settle() waits for the answer. The static callbacks recover the
 * Stream from the user pointer. Holding a share of the Loop keeps the main loop alive until the
 * stream is released.
 */
#include "pulse_stream.h"

namespace pulse {

Stream::Stream(std::shared_ptr<Loop> loop, StreamEvents& events, const char* name)
    : loop_(std::move(loop)), events_(events) {
  const LoopLock lock(*loop_);
  pa_channel_map stereo;
  pa_channel_map_init_stereo(&stereo);
  stream_ = pa_stream_new(loop_->context(), name, &kStreamFormat, &stereo);
  if (stream_ == nullptr) return;
  pa_stream_set_state_callback(stream_, &Stream::onState, this);
}

Stream::~Stream() {
  if (stream_ == nullptr) return;
  // Let go at the end of the body, before loop_ is released: if this is the last share, ending the
  // loop must not happen under its lock.
  const LoopLock lock(*loop_);
  // No callback runs once these are cleared.
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
  // A stream never connected, failed or already terminated has nothing to disconnect.
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

bool Stream::connectRecord(const std::string& device, const pa_buffer_attr& attributes) {
  if (stream_ == nullptr) return false;
  // Installed before connecting, so the first audio finds its callback.
  pa_stream_set_read_callback(stream_, &Stream::onRead, this);
  return pa_stream_connect_record(stream_, device.empty() ? nullptr : device.c_str(), &attributes,
                                  PA_STREAM_ADJUST_LATENCY) >= 0;
}

bool Stream::connectPlayback(const std::string& device, const pa_buffer_attr& attributes,
                             pa_stream_flags_t flags) {
  if (stream_ == nullptr) return false;
  pa_stream_set_write_callback(stream_, &Stream::onWrite, this);
  pa_stream_set_underflow_callback(stream_, &Stream::onUnderflow, this);
  return pa_stream_connect_playback(stream_, device.empty() ? nullptr : device.c_str(), &attributes,
                                    flags, nullptr, nullptr) >= 0;
}

bool Stream::settle(std::chrono::milliseconds guard) {
  // True means only that the stream left the creating state, which a refusal does too; ready()
  // tells the two apart.
  return stream_ != nullptr &&
         loop_->waitUnderLock([&] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; },
                              guard);
}

std::size_t Stream::writableBytes() const {
  if (!ready()) return 0;
  const std::size_t writable = pa_stream_writable_size(stream_);
  // libpulse returns -1 cast to size_t on error, which would otherwise look like enormous room.
  if (writable == static_cast<std::size_t>(-1)) return 0;
  // 1022 writable bytes become 1020, so a frame is never split.
  return writable - writable % kFrameBytes;
}

void Stream::onState(pa_stream* stream, void* self) {
  StreamEvents& events = static_cast<Stream*>(self)->events_;
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_READY) {
    events.onReady(stream);
  } else if (!PA_STREAM_IS_GOOD(state)) {
    events.onEnded(stream, state);
  }
}

void Stream::onRead(pa_stream* stream, std::size_t /*bytes*/, void* self) {
  StreamEvents& events = static_cast<Stream*>(self)->events_;
  // Several fragments may be queued for one callback, so it drains them all.
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    // Zero bytes means an empty buffer, which must not be dropped. A hole has null data but a
    // length, so it is passed on and dropped like audio.
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    // The data is valid only until the drop that follows, so the receiver must copy what it keeps.
    events.onCaptured(static_cast<const std::byte*>(data), bytes);
    (void)pa_stream_drop(stream);
  }
}

void Stream::onWrite(pa_stream* /*stream*/, std::size_t /*bytes*/, void* self) {
  static_cast<Stream*>(self)->events_.onWritable();
}

void Stream::onUnderflow(pa_stream* /*stream*/, void* self) {
  static_cast<Stream*>(self)->events_.onUnderflow();
}

}  // namespace pulse
