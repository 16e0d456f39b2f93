// The sampler's sound-server backend on our libpulse connection
// (stand-ins/pulse): one threaded connection per sampler for its playback
// streams, one per playing context, whose callbacks run on the
// connection's thread and touch only the stream's ring and atomics (and the
// log); and a driven connection of its own for the capture stream, which
// the capture thread runs itself while it waits for a block, so that each
// fragment the server delivers wakes one thread once (no hand-over from a
// thread of libpulse's).
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "byte_ring.h"
#include "failure_note.h"
#include "platform/process/thread_priority.h"
#include "platform/text/wide_text.h"
#include "pulse_loop.h"
#include "pulse_stream.h"
#include "sound_server.h"

namespace audiosample {
namespace {

using pulse::errorText;
using pulse::kBytesPerSecond;
using pulse::kFrameBytes;
using pulse::LoopLock;

constexpr std::size_t kCaptureRingBytes = 16 * CaptureStream::kFragmentBytes;  // 160 ms
constexpr std::uint32_t kCaptureMaximumBytes = 8 * CaptureStream::kFragmentBytes;
constexpr std::size_t kStagingRingBytes = 4 * PlaybackStream::kStagingTargetBytes;
constexpr pa_usec_t kFeedIntervalUs = 5'000;
constexpr int kFeedsPerTimingUpdate = 4;  // a timing report every 20 ms

// ---- capture ------------------------------------------------------------------

// Owned by the sampler; made on its main thread at start, then the capture
// thread's alone (wake() from any thread). Its connection is driven: the
// server's callbacks run on the capture thread inside nextBlock(), and
// onCaptured copies what the server delivers: a fragment that holds the
// whole block being waited for (the usual 10 ms) straight into that block,
// the rest into ring_, which keeps it for the blocks that follow.
class PulseCapture final : public CaptureStream, private pulse::StreamEvents {
 public:
  PulseCapture(const std::shared_ptr<pulse::Loop>& loop, SamplerLog& log)
      : log_(log),
        ring_(kCaptureRingBytes),
        loop_(loop),
        stream_(loop, *this, "audiosample capture") {}

  bool start(const std::string& source, std::string& why, std::chrono::milliseconds guard) {
    pa_context* const context = loop_->context();
    // 10 ms fragments, and no more than 80 ms kept by the server: the
    // default would be seconds of latency.
    pa_buffer_attr attributes{};
    attributes.maxlength = kCaptureMaximumBytes;
    attributes.fragsize = static_cast<std::uint32_t>(kFragmentBytes);
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
    if (!stream_.connectRecord(source, attributes)) {
      why = errorText(context);
      return false;
    }
    const bool settled = stream_.settle(guard);
    if (stream_.ready()) return true;
    why = settled ? errorText(context) : "no answer from the server";
    return false;
  }

  bool nextBlock(std::span<std::byte> block, std::chrono::milliseconds guard) override {
    if (held_ < block.size() && !ended_) {
      target_ = block;
      filled_ = false;
      static_cast<void>(
          loop_->run([&] { return filled_ || held_ >= block.size() || ended_; }, guard));
      target_ = {};
      if (loop_->failed()) {
        failure_.set("libpulse's main loop failed");
        ended_ = true;
      }
      if (filled_) return true;
    }
    if (held_ < block.size()) return false;
    held_ -= ring_.pop(block);
    return true;
  }
  void wake() override { loop_->wake(); }
  void pause(bool paused) override {
    if (!stream_.ready()) return;
    // What came before the pause is no audio of the next capture: what the
    // server still kept is flushed before the stream runs again, and what
    // came here is dropped once the server has confirmed the flush (all it
    // sent before has come by then).
    if (!paused) {
      dropHeld();
      if (pa_operation* operation = pa_stream_flush(stream_.handle(), &onFlushed, this)) {
        pa_operation_unref(operation);
      }
    }
    if (pa_operation* operation =
            pa_stream_cork(stream_.handle(), paused ? 1 : 0, nullptr, nullptr)) {
      pa_operation_unref(operation);
    }
  }
  [[nodiscard]] std::optional<std::string> failure() const override { return failure_.get(); }
  std::size_t takeOverrunBytes() override { return overrun_.exchange(0); }

 private:
  void onReady(pa_stream* stream) override {
    const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream);
    const char* device = pa_stream_get_device_name(stream);
    log_.write(std::string("capture stream ready source=") + (device != nullptr ? device : "?") +
               " fragsize=" + std::to_string(attributes ? attributes->fragsize : 0) +
               " maxlength=" + std::to_string(attributes ? attributes->maxlength : 0));
  }
  void onEnded(pa_stream* stream, pa_stream_state_t /*state*/) override {
    failure_.set(errorText(pa_stream_get_context(stream)));
    ended_ = true;
  }
  // Null data: a hole, heard as silence.
  void onCaptured(const std::byte* data, std::size_t bytes) override {
    if (!filled_ && !target_.empty() && held_ == 0 && bytes >= target_.size()) {
      if (data != nullptr) {
        std::memcpy(target_.data(), data, target_.size());
        data += target_.size();
      } else {
        std::fill(target_.begin(), target_.end(), std::byte{0});
      }
      bytes -= target_.size();
      filled_ = true;
    }
    if (bytes == 0) return;
    const std::size_t dropped = ring_.push(data, bytes);
    held_ += bytes - dropped;
    overrun_ += dropped;
  }
  static void onFlushed(pa_stream* /*stream*/, int /*success*/, void* self) {
    static_cast<PulseCapture*>(self)->dropHeld();
  }
  void dropHeld() {
    ring_.clear();
    held_ = 0;
    filled_ = false;
  }

  SamplerLog& log_;
  ByteRing ring_;
  // What ring_ holds, kept beside it: only the capture thread fills and
  // drains it, and the wait asks after every dispatch.
  std::size_t held_ = 0;
  // The block nextBlock() waits for, and whether a fragment filled it.
  std::span<std::byte> target_;
  bool filled_ = false;
  std::atomic<std::size_t> overrun_{0};
  FailureNote failure_;
  bool ended_ = false;  // the stream ended or the loop failed
  const std::shared_ptr<pulse::Loop> loop_;
  pulse::Stream stream_;  // last: it ends before what its events touch
};

// ---- playback -----------------------------------------------------------------

// Owned by one playing context. The playback thread writes staging_; a
// timer and the write callback on the loop's thread move it to the server
// and publish what the server holds in serverHeld_.
class PulsePlayback final : public PlaybackStream, private pulse::StreamEvents {
 public:
  PulsePlayback(const std::shared_ptr<pulse::Loop>& loop, const std::string& label, SamplerLog& log)
      : log_(log),
        label_(label),
        staging_(kStagingRingBytes),
        stream_(loop, *this, ("audiosample " + label).c_str()) {}
  ~PulsePlayback() override {
    const LoopLock lock(stream_.loop());
    if (timer_ != nullptr) {
      stream_.loop().api()->time_free(timer_);
    }
  }
  PulsePlayback(const PulsePlayback&) = delete;
  PulsePlayback& operator=(const PulsePlayback&) = delete;

  bool start(const std::string& sink, std::string& why) {
    const LoopLock lock(stream_.loop());
    pa_context* const context = stream_.loop().context();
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
    if (!stream_.connectPlayback(sink, attributes, flags)) {
      why = errorText(context);
      return false;
    }
    timer_ = pa_context_rttime_new(context, pa_rtclock_now() + kFeedIntervalUs,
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
    pa_stream* const stream = stream_.handle();
    if (!stream_.ready() || pa_stream_writable_size(stream) == static_cast<std::size_t>(-1)) return;
    std::size_t wanted = std::min(stream_.writableBytes(), staging_.size());
    wanted -= wanted % kFrameBytes;
    while (wanted > 0) {
      void* buffer = nullptr;
      std::size_t size = wanted;
      if (pa_stream_begin_write(stream, &buffer, &size) < 0 || buffer == nullptr) break;
      size = std::min(size, wanted);
      size -= size % kFrameBytes;
      const std::size_t got =
          size == 0 ? 0 : staging_.pop(std::span(static_cast<std::byte*>(buffer), size));
      if (got == 0) {
        pa_stream_cancel_write(stream);
        break;
      }
      if (pa_stream_write(stream, buffer, got, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
      wanted -= got;
      writtenSinceStart_ += got;
      writtenTotal_ += got;
    }
    // Less than the start threshold written and nothing more coming: start
    // it anyway, so that a short tail is not kept for ever.
    if (awaitingStart_ && writtenSinceStart_ >= kRequestBytes) awaitingStart_ = false;
    if (awaitingStart_ && writtenSinceStart_ > 0 && staging_.size() == 0 && ++idleFeeds_ >= 2) {
      if (pa_operation* operation = pa_stream_trigger(stream, nullptr, nullptr)) {
        pa_operation_unref(operation);
      }
      awaitingStart_ = false;
    }
    publishHeld(stream);
  }

  // What is written and not played: at the server's last timing report,
  // what it had not read of this stream plus what its sink held, less what
  // has played since (while it plays); until the first report, everything
  // written. The report is asked for every 20 ms.
  void publishHeld(pa_stream* stream) {
    if (++feedsSinceTiming_ >= kFeedsPerTimingUpdate) {
      feedsSinceTiming_ = 0;
      if (pa_operation* operation = pa_stream_update_timing_info(stream, nullptr, nullptr)) {
        pa_operation_unref(operation);
      }
    }
    std::int64_t bytes = static_cast<std::int64_t>(writtenTotal_);
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (timing != nullptr && timing->read_index_corrupt == 0) {
      const auto usToBytes = [](std::uint64_t us) {
        return static_cast<std::int64_t>(us * kBytesPerSecond / 1'000'000);
      };
      bytes = static_cast<std::int64_t>(writtenTotal_) - timing->read_index +
              usToBytes(timing->sink_usec);
      if (timing->playing != 0) bytes -= usToBytes(pa_timeval_age(&timing->timestamp));
    }
    const auto held = static_cast<std::size_t>(std::max<std::int64_t>(bytes, 0));
    serverHeld_ = held - held % kFrameBytes;
  }

  void onReady(pa_stream* stream) override {
    const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream);
    const char* device = pa_stream_get_device_name(stream);
    log_.write("play-out " + label_ + " stream ready sink=" + (device != nullptr ? device : "?") +
               " tlength=" + std::to_string(attributes ? attributes->tlength : 0) +
               " prebuf=" + std::to_string(attributes ? attributes->prebuf : 0) +
               " minreq=" + std::to_string(attributes ? attributes->minreq : 0));
  }
  void onEnded(pa_stream* stream, pa_stream_state_t /*state*/) override {
    failure_.set(errorText(pa_stream_get_context(stream)));
  }
  void onWritable() override { feed(); }
  void onUnderflow() override {
    awaitingStart_ = true;
    writtenSinceStart_ = 0;
    idleFeeds_ = 0;
  }
  static void onTimer(pa_mainloop_api* /*api*/, pa_time_event* event, const timeval* /*when*/,
                      void* self) {
    auto& playback = *static_cast<PulsePlayback*>(self);
    playback.feed();
    pa_context_rttime_restart(playback.stream_.loop().context(), event,
                              pa_rtclock_now() + kFeedIntervalUs);
  }

  SamplerLog& log_;
  const std::string label_;
  ByteRing staging_;
  FailureNote failure_;
  std::atomic<std::size_t> serverHeld_{0};
  // Under the loop lock (loop thread, start and destructor):
  pa_time_event* timer_ = nullptr;
  bool awaitingStart_ = true;
  std::size_t writtenSinceStart_ = 0;
  std::uint64_t writtenTotal_ = 0;
  int idleFeeds_ = 0;
  int feedsSinceTiming_ = 0;
  pulse::Stream stream_;  // last: it ends before what its events touch
};

// ---- the connection -------------------------------------------------------------

class PulseConnection final : public SoundServer {
 public:
  PulseConnection(std::shared_ptr<pulse::Loop> loop, SamplerLog& log)
      : loop_(std::move(loop)), log_(log) {}

  [[nodiscard]] std::string description() const override {
    const LoopLock lock(*loop_);
    const char* server = pa_context_get_server(loop_->context());
    return std::string("server=") + (server != nullptr ? server : "?") +
           " version=" + std::to_string(pa_context_get_server_protocol_version(loop_->context()));
  }

  // A connection of its own, driven by the thread that reads the stream.
  std::unique_ptr<CaptureStream> openCapture(const std::string& source, std::string& why,
                                             std::chrono::milliseconds guard) override {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    pulse::Loop::Setup setup;
    setup.clientName = "audiosample capture";
    setup.driven = true;
    std::shared_ptr<pulse::Loop> loop = pulse::Loop::connect(std::move(setup), guard, why);
    if (loop == nullptr) return nullptr;
    auto stream = std::make_unique<PulseCapture>(loop, log_);
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!stream->start(source, why, std::max(left, std::chrono::milliseconds(1)))) return nullptr;
    return stream;
  }

  std::unique_ptr<PlaybackStream> openPlayback(const std::string& sink, const std::string& label,
                                               std::string& why) override {
    auto stream = std::make_unique<PulsePlayback>(loop_, label, log_);
    if (!stream->start(sink, why)) return nullptr;
    return stream;
  }

 private:
  std::shared_ptr<pulse::Loop> loop_;
  SamplerLog& log_;
};

}  // namespace

std::unique_ptr<SoundServer> SoundServer::connect(SamplerLog& log, std::string& why,
                                                  std::chrono::milliseconds guard) {
  pulse::Loop::Setup setup;
  setup.clientName = "audiosample";
  // The loop's thread feeds the playback streams: raised as the capture
  // thread. On Linux the priority stays with the thread once the object
  // has gone.
  setup.onLoopThread = [&log] {
    const platform::AudioThreadPriority priority;
    log.write("sound server thread priority=" + platform::toUtf8(priority.description()));
  };
  std::shared_ptr<pulse::Loop> loop = pulse::Loop::connect(std::move(setup), guard, why);
  if (loop == nullptr) return nullptr;
  return std::make_unique<PulseConnection>(std::move(loop), log);
}

}  // namespace audiosample
