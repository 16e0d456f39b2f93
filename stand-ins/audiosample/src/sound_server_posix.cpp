// The sound-server backend through libpulse: one threaded main loop and
// context per sampler, one stream per capture source and per playing
// context. Callbacks run on the loop's thread and touch only the stream's
// ring and atomics (and the log).
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "byte_ring.h"
#include "failure_note.h"
#include "platform/process/thread_priority.h"
#include "platform/text/wide_text.h"
#include "sound_server.h"

namespace audiosample {
namespace {

constexpr pa_sample_spec kFormat{PA_SAMPLE_S16LE, 44'100, 2};
constexpr std::size_t kBytesPerFrame = 4;
constexpr std::uint64_t kBytesPerSecond = 176'400;
constexpr std::size_t kCaptureRingBytes = 16 * CaptureStream::kFragmentBytes;  // 160 ms
constexpr std::uint32_t kCaptureMaximumBytes = 8 * CaptureStream::kFragmentBytes;
constexpr std::size_t kStagingRingBytes = 4 * PlaybackStream::kStagingTargetBytes;
constexpr pa_usec_t kFeedIntervalUs = 5'000;
constexpr int kFeedsPerTimingUpdate = 4;  // a timing report every 20 ms
constexpr auto kPollStep = std::chrono::milliseconds(2);

// The loop and the context, shared by the connection and its streams so
// that whichever goes last ends them.
struct PulseLoop {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  PulseLoop() = default;
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;
  ~PulseLoop() {
    if (loop != nullptr) pa_threaded_mainloop_stop(loop);
    if (context != nullptr) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop != nullptr) pa_threaded_mainloop_free(loop);
  }
};

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

std::string errorText(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

// Called with the loop lock held: lets the loop run until `done` holds or
// the guard has passed.
template <class Done>
bool waitUnderLock(pa_threaded_mainloop* loop, Done done, std::chrono::milliseconds guard) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pa_threaded_mainloop_unlock(loop);
    std::this_thread::sleep_for(kPollStep);
    pa_threaded_mainloop_lock(loop);
  }
  return true;
}

void endStream(pa_stream*& stream) {
  if (stream == nullptr) return;
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_set_underflow_callback(stream, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  stream = nullptr;
}

// ---- capture ------------------------------------------------------------------

// Owned by the sampler (its capture thread reads it); the loop's thread
// fills ring_ from the read callback.
class PulseCapture final : public CaptureStream {
 public:
  PulseCapture(std::shared_ptr<PulseLoop> loop, SamplerLog& log)
      : loop_(std::move(loop)), log_(log), ring_(kCaptureRingBytes) {}
  ~PulseCapture() override {
    LoopLock lock(loop_->loop);
    endStream(stream_);
  }
  PulseCapture(const PulseCapture&) = delete;
  PulseCapture& operator=(const PulseCapture&) = delete;

  bool start(const std::string& source, std::string& why, std::chrono::milliseconds guard) {
    LoopLock lock(loop_->loop);
    stream_ = pa_stream_new(loop_->context, "audiosample capture", &kFormat, nullptr);
    if (stream_ == nullptr) {
      why = errorText(loop_->context);
      return false;
    }
    pa_stream_set_state_callback(stream_, &PulseCapture::onState, this);
    pa_stream_set_read_callback(stream_, &PulseCapture::onRead, this);
    // 10 ms fragments, and no more than 80 ms kept by the server: the
    // default would be seconds of latency.
    pa_buffer_attr attributes{};
    attributes.maxlength = kCaptureMaximumBytes;
    attributes.fragsize = static_cast<std::uint32_t>(kFragmentBytes);
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
    if (pa_stream_connect_record(stream_, source.empty() ? nullptr : source.c_str(), &attributes,
                                 PA_STREAM_ADJUST_LATENCY) < 0) {
      why = errorText(loop_->context);
      return false;
    }
    const bool settled = waitUnderLock(
        loop_->loop, [&] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; }, guard);
    if (pa_stream_get_state(stream_) == PA_STREAM_READY) return true;
    why = settled ? errorText(loop_->context) : "no answer from the server";
    return false;
  }

  bool nextBlock(std::span<std::byte> block, std::chrono::milliseconds guard) override {
    if (!ring_.waitFor(block.size(), guard)) return false;
    return ring_.pop(block) == block.size();
  }
  [[nodiscard]] std::optional<std::string> failure() const override { return failure_.get(); }
  std::size_t takeOverrunBytes() override { return overrun_.exchange(0); }

 private:
  static void onState(pa_stream* stream, void* self) {
    auto& capture = *static_cast<PulseCapture*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
      const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream);
      const char* device = pa_stream_get_device_name(stream);
      capture.log_.write(std::string("capture stream ready source=") +
                         (device != nullptr ? device : "?") +
                         " fragsize=" + std::to_string(attributes ? attributes->fragsize : 0) +
                         " maxlength=" + std::to_string(attributes ? attributes->maxlength : 0));
    } else if (!PA_STREAM_IS_GOOD(state)) {
      capture.failure_.set(errorText(pa_stream_get_context(stream)));
      capture.ring_.wake();
    }
  }

  static void onRead(pa_stream* stream, std::size_t /*bytes*/, void* self) {
    auto& capture = *static_cast<PulseCapture*>(self);
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
      // No data but a length: a hole in the server's buffer, heard as silence.
      capture.overrun_ += capture.ring_.push(static_cast<const std::byte*>(data), bytes);
      pa_stream_drop(stream);
    }
  }

  std::shared_ptr<PulseLoop> loop_;
  SamplerLog& log_;
  ByteRing ring_;
  pa_stream* stream_ = nullptr;  // under the loop lock
  std::atomic<std::size_t> overrun_{0};
  FailureNote failure_;
};

// ---- playback -----------------------------------------------------------------

// Owned by one playing context. The playback thread writes staging_; a
// timer and the write callback on the loop's thread move it to the server
// and publish what the server holds in serverHeld_.
class PulsePlayback final : public PlaybackStream {
 public:
  PulsePlayback(std::shared_ptr<PulseLoop> loop, SamplerLog& log)
      : loop_(std::move(loop)), log_(log), staging_(kStagingRingBytes) {}
  ~PulsePlayback() override {
    LoopLock lock(loop_->loop);
    if (timer_ != nullptr) pa_threaded_mainloop_get_api(loop_->loop)->time_free(timer_);
    endStream(stream_);
  }
  PulsePlayback(const PulsePlayback&) = delete;
  PulsePlayback& operator=(const PulsePlayback&) = delete;

  bool start(const std::string& sink, const std::string& label, std::string& why) {
    label_ = label;
    LoopLock lock(loop_->loop);
    stream_ = pa_stream_new(loop_->context, ("audiosample " + label).c_str(), &kFormat, nullptr);
    if (stream_ == nullptr) {
      why = errorText(loop_->context);
      return false;
    }
    pa_stream_set_state_callback(stream_, &PulsePlayback::onState, this);
    pa_stream_set_write_callback(stream_, &PulsePlayback::onWrite, this);
    pa_stream_set_underflow_callback(stream_, &PulsePlayback::onUnderflow, this);
    // A small buffer on the server: 40 ms, asked for 10 ms at a time, and
    // started once 10 ms have come.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(kServerTargetBytes);
    attributes.prebuf = static_cast<std::uint32_t>(kRequestBytes);
    attributes.minreq = static_cast<std::uint32_t>(kRequestBytes);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, sink.empty() ? nullptr : sink.c_str(), &attributes,
                                   flags, nullptr, nullptr) < 0) {
      why = errorText(loop_->context);
      return false;
    }
    timer_ = pa_context_rttime_new(loop_->context, pa_rtclock_now() + kFeedIntervalUs,
                                   &PulsePlayback::onTimer, this);
    return true;
  }

  [[nodiscard]] std::size_t room() const override {
    return kStagingTargetBytes - std::min(staging_.size(), kStagingTargetBytes);
  }
  void write(std::span<const std::byte> audio) override {
    static_cast<void>(staging_.push(audio.data(), audio.size()));
  }
  [[nodiscard]] std::size_t heldBytes() const override {
    return staging_.size() + serverHeld_.load();
  }
  [[nodiscard]] std::optional<std::string> failure() const override { return failure_.get(); }

 private:
  // Loop thread: as much of the staging ring as the server asks for.
  void feed() {
    if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    std::size_t wanted = pa_stream_writable_size(stream_);
    if (wanted == static_cast<std::size_t>(-1)) return;
    wanted = std::min(wanted, staging_.size());
    wanted -= wanted % kBytesPerFrame;
    while (wanted > 0) {
      void* buffer = nullptr;
      std::size_t size = wanted;
      if (pa_stream_begin_write(stream_, &buffer, &size) < 0 || buffer == nullptr) break;
      size = std::min(size, wanted);
      size -= size % kBytesPerFrame;
      const std::size_t got =
          size == 0 ? 0 : staging_.pop(std::span(static_cast<std::byte*>(buffer), size));
      if (got == 0) {
        pa_stream_cancel_write(stream_);
        break;
      }
      if (pa_stream_write(stream_, buffer, got, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
      wanted -= got;
      writtenSinceStart_ += got;
      writtenTotal_ += got;
    }
    // Less than the start threshold written and nothing more coming: start
    // it anyway, so that a short tail is not kept for ever.
    if (awaitingStart_ && writtenSinceStart_ >= kRequestBytes) awaitingStart_ = false;
    if (awaitingStart_ && writtenSinceStart_ > 0 && staging_.size() == 0 && ++idleFeeds_ >= 2) {
      if (pa_operation* operation = pa_stream_trigger(stream_, nullptr, nullptr)) {
        pa_operation_unref(operation);
      }
      awaitingStart_ = false;
    }
    publishHeld();
  }

  // What is written and not played: at the server's last timing report,
  // what it had not read of this stream plus what its sink held, less what
  // has played since (while it plays); until the first report, everything
  // written. The report is asked for every 20 ms.
  void publishHeld() {
    if (++feedsSinceTiming_ >= kFeedsPerTimingUpdate) {
      feedsSinceTiming_ = 0;
      if (pa_operation* operation = pa_stream_update_timing_info(stream_, nullptr, nullptr)) {
        pa_operation_unref(operation);
      }
    }
    std::int64_t bytes = static_cast<std::int64_t>(writtenTotal_);
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (timing != nullptr && timing->read_index_corrupt == 0) {
      const auto usToBytes = [](std::uint64_t us) {
        return static_cast<std::int64_t>(us * kBytesPerSecond / 1'000'000);
      };
      bytes = static_cast<std::int64_t>(writtenTotal_) - timing->read_index +
              usToBytes(timing->sink_usec);
      if (timing->playing != 0) bytes -= usToBytes(pa_timeval_age(&timing->timestamp));
    }
    const auto held = static_cast<std::size_t>(std::max<std::int64_t>(bytes, 0));
    serverHeld_ = held - held % kBytesPerFrame;
  }

  static void onState(pa_stream* stream, void* self) {
    auto& playback = *static_cast<PulsePlayback*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
      const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream);
      const char* device = pa_stream_get_device_name(stream);
      playback.log_.write("play-out " + playback.label_ +
                          " stream ready sink=" + (device != nullptr ? device : "?") +
                          " tlength=" + std::to_string(attributes ? attributes->tlength : 0) +
                          " prebuf=" + std::to_string(attributes ? attributes->prebuf : 0) +
                          " minreq=" + std::to_string(attributes ? attributes->minreq : 0));
    } else if (!PA_STREAM_IS_GOOD(state)) {
      playback.failure_.set(errorText(pa_stream_get_context(stream)));
    }
  }
  static void onWrite(pa_stream* /*stream*/, std::size_t /*bytes*/, void* self) {
    static_cast<PulsePlayback*>(self)->feed();
  }
  static void onUnderflow(pa_stream* /*stream*/, void* self) {
    auto& playback = *static_cast<PulsePlayback*>(self);
    playback.awaitingStart_ = true;
    playback.writtenSinceStart_ = 0;
    playback.idleFeeds_ = 0;
  }
  static void onTimer(pa_mainloop_api* /*api*/, pa_time_event* event, const timeval* /*when*/,
                      void* self) {
    auto& playback = *static_cast<PulsePlayback*>(self);
    playback.feed();
    pa_context_rttime_restart(playback.loop_->context, event, pa_rtclock_now() + kFeedIntervalUs);
  }

  std::shared_ptr<PulseLoop> loop_;
  SamplerLog& log_;
  std::string label_;
  ByteRing staging_;
  FailureNote failure_;
  std::atomic<std::size_t> serverHeld_{0};
  // Under the loop lock (loop thread, start and destructor):
  pa_stream* stream_ = nullptr;
  pa_time_event* timer_ = nullptr;
  bool awaitingStart_ = true;
  std::size_t writtenSinceStart_ = 0;
  std::uint64_t writtenTotal_ = 0;
  int idleFeeds_ = 0;
  int feedsSinceTiming_ = 0;
};

// ---- the connection -------------------------------------------------------------

class PulseConnection final : public SoundServer {
 public:
  PulseConnection(std::shared_ptr<PulseLoop> loop, SamplerLog& log)
      : loop_(std::move(loop)), log_(log) {}

  [[nodiscard]] std::string description() const override {
    LoopLock lock(loop_->loop);
    const char* server = pa_context_get_server(loop_->context);
    return std::string("server=") + (server != nullptr ? server : "?") +
           " version=" + std::to_string(pa_context_get_server_protocol_version(loop_->context));
  }

  std::unique_ptr<CaptureStream> openCapture(const std::string& source, std::string& why,
                                             std::chrono::milliseconds guard) override {
    auto stream = std::make_unique<PulseCapture>(loop_, log_);
    if (!stream->start(source, why, guard)) return nullptr;
    return stream;
  }

  std::unique_ptr<PlaybackStream> openPlayback(const std::string& sink, const std::string& label,
                                               std::string& why) override {
    auto stream = std::make_unique<PulsePlayback>(loop_, log_);
    if (!stream->start(sink, label, why)) return nullptr;
    return stream;
  }

 private:
  std::shared_ptr<PulseLoop> loop_;
  SamplerLog& log_;
};

}  // namespace

// libpulse is not built for the thread sanitizer: its own atomics order its
// threads where the sanitizer cannot see them, so what it reports inside
// libpulse (its mutexes and memory pools) is not ours. Read by the
// sanitizer's runtime only; unused in other builds.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
  return "race:libpulsecommon\n"
         "race:libpulse.so\n"
         "called_from_lib:libpulsecommon\n"
         "called_from_lib:libpulse.so\n";
}

std::unique_ptr<SoundServer> SoundServer::connect(SamplerLog& log, std::string& why,
                                                  std::chrono::milliseconds guard) {
  auto loop = std::make_shared<PulseLoop>();
  loop->loop = pa_threaded_mainloop_new();
  if (loop->loop == nullptr) {
    why = "no main loop";
    return nullptr;
  }
  loop->context = pa_context_new(pa_threaded_mainloop_get_api(loop->loop), "audiosample");
  if (loop->context == nullptr) {
    why = "no context";
    return nullptr;
  }
  // The server named by PULSE_SERVER, or the session's; never one spawned.
  if (pa_context_connect(loop->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    why = errorText(loop->context);
    return nullptr;
  }
  if (pa_threaded_mainloop_start(loop->loop) < 0) {
    why = "the main loop did not start";
    return nullptr;
  }
  // The loop's thread reads the capture stream: raised as the capture
  // thread it feeds. On Linux the priority stays with the thread once the
  // object has gone.
  pa_threaded_mainloop_once_unlocked(
      loop->loop,
      [](pa_threaded_mainloop*, void* samplerLog) {
        const platform::AudioThreadPriority priority;
        static_cast<SamplerLog*>(samplerLog)
            ->write("sound server thread priority=" + platform::toUtf8(priority.description()));
      },
      &log);
  {
    LoopLock lock(loop->loop);
    const bool settled = waitUnderLock(
        loop->loop,
        [&] {
          const pa_context_state_t state = pa_context_get_state(loop->context);
          return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        guard);
    if (pa_context_get_state(loop->context) != PA_CONTEXT_READY) {
      why = settled ? errorText(loop->context) : "no answer within the time";
      return nullptr;
    }
  }
  return std::make_unique<PulseConnection>(std::move(loop), log);
}

}  // namespace audiosample
