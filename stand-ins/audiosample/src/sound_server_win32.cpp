// The sound-server backend on Windows: WASAPI in shared mode. The sampler's
// "pulse" and "pulse:<name>" name the system's default endpoint and the
// endpoint of that id or friendly name; Windows mixes and converts.
//
// Every stream runs a thread of its own (wasapi::CaptureThread and
// RenderThread) at the "Pro Audio" task, in the multithreaded apartment,
// woken by the audio client's event each period; it alone touches the
// stream's COM objects and moves audio between the client and the stream's
// ByteRing. The sampler's threads only read and write the rings and the
// figures the stream thread publishes.
#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "byte_ring.h"
#include "failure_note.h"
#include "platform/text/wide_text.h"
#include "sound_server.h"
#include "wasapi.h"

namespace audiosample {
namespace {

constexpr std::size_t kBytesPerFrame = wasapi::kFrameBytes;
constexpr std::size_t kCaptureRingBytes = 16 * CaptureStream::kFragmentBytes;  // 160 ms
constexpr std::size_t kStagingRingBytes = 4 * PlaybackStream::kStagingTargetBytes;
// What the clients are asked to buffer: 80 ms for capture (as the server
// keeps on Linux), 100 ms for playback, refilled each 10 ms period. Wine's
// driver hands the server only what its own timer has let the client
// write, into a server buffer of 25 ms whatever we ask; with 40 ms here a
// timer late by more than that on a busy machine let the server run dry
// and Wine filled the hole with 25 ms of silence. 100 ms keeps audio
// waiting in Wine for the late tick to hand on.
constexpr REFERENCE_TIME kCaptureBufferHns = 80 * wasapi::kHundredNsPerMs;
constexpr REFERENCE_TIME kPlaybackBufferHns = 100 * wasapi::kHundredNsPerMs;

// The stream's own lines for the log, in the fields the Linux backend logs:
// the period as the fragment or request size, the client's buffer as the
// most kept or the target held.
std::string factsText(const wasapi::StreamFacts& facts) {
  return std::string(facts.converted ? " converted" : "") + (facts.proAudio ? " pro-audio" : "");
}

// ---- capture ------------------------------------------------------------------

// Owned by the sampler (its capture thread reads it); the stream's thread
// fills ring_ from the audio client.
class WasapiCapture final : public CaptureStream {
 public:
  explicit WasapiCapture(SamplerLog& log) : log_(log), ring_(kCaptureRingBytes) {}
  ~WasapiCapture() override { thread_.stop(); }
  WasapiCapture(const WasapiCapture&) = delete;
  WasapiCapture& operator=(const WasapiCapture&) = delete;

  bool start(const std::wstring& source, std::string& why, std::chrono::milliseconds guard) {
    auto opened = std::make_shared<std::promise<std::string>>();  // empty: running
    std::future<std::string> result = opened->get_future();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    const auto answer = [opened, answered](std::string text) {
      if (!answered->exchange(true)) opened->set_value(std::move(text));
    };
    thread_.start(
        source, kCaptureBufferHns,
        {[this, answer](const wasapi::StreamFacts& facts) {
           log_.write("capture stream ready source=" + platform::toUtf8(facts.endpointName) +
                      " fragsize=" + std::to_string(facts.periodBytes) +
                      " maxlength=" + std::to_string(facts.bufferBytes) + factsText(facts));
           answer({});
         },
         [this](const std::byte* data, std::size_t bytes) { overrun_ += ring_.push(data, bytes); },
         [this, answer, answered](const std::string& failure) {
           if (!answered->load()) {
             answer(failure.empty() ? "the endpoint failed" : failure);
             return;
           }
           failure_.set(failure);
           ring_.wake();
         }});
    if (result.wait_for(guard) != std::future_status::ready) {
      why = "the endpoint did not answer";
      return false;
    }
    why = result.get();
    return why.empty();
  }

  // Blocks go out at most one per block's duration while fewer than
  // kCatchUpBlocks wait: an audio client may hand over several periods at
  // once (Wine's does), and the host reads only the block that the input
  // event names last, so blocks written back to back would be lost there.
  bool nextBlock(std::span<std::byte> block, std::chrono::milliseconds guard) override {
    if (!ring_.waitFor(block.size(), guard)) return false;
    const auto now = Clock::now();
    const auto duration =
        std::chrono::microseconds(block.size() * 1'000'000 / (wasapi::kRate * kBytesPerFrame));
    if (ring_.size() < kCatchUpBlocks * block.size() && now < nextDue_) {
      std::this_thread::sleep_until(std::min(nextDue_, now + guard));
    }
    nextDue_ = std::max(nextDue_, now) + duration;
    if (nextDue_ > now + kCatchUpBlocks * duration) nextDue_ = now + duration;
    return ring_.pop(block) == block.size();
  }
  void wake() override { ring_.wake(); }
  // The stream goes on: its thread alone touches the audio client, and the
  // capture thread drops what comes while no context captures.
  void pause(bool /*paused*/) override {}
  [[nodiscard]] std::optional<std::string> failure() const override { return failure_.get(); }
  std::size_t takeOverrunBytes() override { return overrun_.exchange(0); }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kCatchUpBlocks = 4;

  SamplerLog& log_;
  ByteRing ring_;
  Clock::time_point nextDue_;  // the capture thread's (nextBlock) alone
  std::atomic<std::size_t> overrun_{0};
  FailureNote failure_;
  wasapi::CaptureThread thread_;  // last: it ends before what it fills
};

// ---- playback -----------------------------------------------------------------

// Owned by one playing context. The playback thread writes staging_; the
// stream's thread moves it into the client's buffer each period.
class WasapiPlayback final : public PlaybackStream {
 public:
  WasapiPlayback(SamplerLog& log, std::string label)
      : log_(log), label_(std::move(label)), staging_(kStagingRingBytes) {}
  ~WasapiPlayback() override { thread_.stop(); }
  WasapiPlayback(const WasapiPlayback&) = delete;
  WasapiPlayback& operator=(const WasapiPlayback&) = delete;

  void start(const std::wstring& sink) {
    thread_.start(sink, kPlaybackBufferHns, kRequestBytes,
                  {[this](const wasapi::StreamFacts& facts) {
                     log_.write("play-out " + label_ +
                                " stream ready sink=" + platform::toUtf8(facts.endpointName) +
                                " tlength=" + std::to_string(facts.bufferBytes) +
                                " prebuf=" + std::to_string(kRequestBytes) +
                                " minreq=" + std::to_string(facts.periodBytes) + factsText(facts));
                   },
                   [this] { return staging_.size(); },
                   [this](std::span<std::byte> target) { return staging_.pop(target); },
                   [this](const std::string& why) { failure_.set(why); }});
  }

  [[nodiscard]] std::size_t room() const override {
    return kStagingTargetBytes - std::min(staging_.size(), kStagingTargetBytes);
  }
  void write(std::span<const std::byte> audio) override {
    static_cast<void>(staging_.push(audio.data(), audio.size()));
  }
  [[nodiscard]] std::size_t heldBytes() const override {
    return staging_.size() + thread_.heldBytes();
  }
  [[nodiscard]] std::optional<std::string> failure() const override { return failure_.get(); }

 private:
  SamplerLog& log_;
  const std::string label_;
  ByteRing staging_;
  FailureNote failure_;
  wasapi::RenderThread thread_;  // last: it ends before what it drains
};

// ---- the connection -------------------------------------------------------------

// Holds no COM object: each stream's thread looks its endpoint up itself.
class WasapiConnection final : public SoundServer {
 public:
  WasapiConnection(SamplerLog& log, std::size_t renderEndpoints, std::size_t captureEndpoints)
      : log_(log), renderEndpoints_(renderEndpoints), captureEndpoints_(captureEndpoints) {}

  [[nodiscard]] std::string description() const override {
    return "server=wasapi version=shared-mode render-endpoints=" +
           std::to_string(renderEndpoints_) +
           " capture-endpoints=" + std::to_string(captureEndpoints_);
  }

  std::unique_ptr<CaptureStream> openCapture(const std::string& source, std::string& why,
                                             std::chrono::milliseconds guard) override {
    auto stream = std::make_unique<WasapiCapture>(log_);
    if (!stream->start(platform::fromUtf8(source), why, guard)) return nullptr;
    return stream;
  }

  std::unique_ptr<PlaybackStream> openPlayback(const std::string& sink, const std::string& label,
                                               std::string& /*why*/) override {
    auto stream = std::make_unique<WasapiPlayback>(log_, label);
    stream->start(platform::fromUtf8(sink));
    return stream;
  }

 private:
  SamplerLog& log_;
  const std::size_t renderEndpoints_;
  const std::size_t captureEndpoints_;
};

}  // namespace

// "Reachable" is: the system lists at least one active endpoint within the
// guard. Under Wine that needs its PulseAudio driver to have reached a
// server that answers.
std::unique_ptr<SoundServer> SoundServer::connect(SamplerLog& log, std::string& why,
                                                  std::chrono::milliseconds guard) {
  const wasapi::EndpointCensus census = wasapi::takeEndpointCensus(guard);
  why = census.why;
  if (census.render.empty() && census.capture.empty()) {
    if (why.empty()) why = "no active audio endpoint";
    return nullptr;
  }
  return std::make_unique<WasapiConnection>(log, census.render.size(), census.capture.size());
}

}  // namespace audiosample
