// The sound-server backend on Windows: WASAPI in shared mode. The sampler's
// "pulse" and "pulse:<name>" name the system's default endpoint and the
// endpoint of that id or friendly name; Windows mixes and converts.
//
// Every stream runs a thread of its own at the "Pro Audio" task, in the
// multithreaded apartment, woken by the audio client's event each period;
// it alone touches the stream's COM objects and moves audio between the
// client and the stream's ByteRing. The sampler's threads only read and
// write the rings and the atomics the stream thread publishes.
#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "byte_ring.h"
#include "platform/wide_text.h"
#include "sound_server.h"
#include "wasapi.h"

namespace audiosample {
namespace {

constexpr std::size_t kBytesPerFrame = wasapi::kFrameBytes;
constexpr std::size_t kCaptureRingBytes = 16 * CaptureStream::kFragmentBytes;  // 160 ms
constexpr std::size_t kStagingRingBytes = 4 * PlaybackStream::kStagingTargetBytes;
// What the clients are asked to buffer: 80 ms for capture (as the server
// keeps on Linux), 40 ms for playback, refilled each 10 ms period.
constexpr REFERENCE_TIME kCaptureBufferHns = 80 * wasapi::kHundredNsPerMs;
constexpr REFERENCE_TIME kPlaybackBufferHns = 40 * wasapi::kHundredNsPerMs;
// A missed event costs at most this much: the thread looks anyway.
constexpr DWORD kWakeGuardMs = 20;

// Why a stream stopped, set once by its thread.
class FailureNote {
 public:
  void set(std::string why) {
    std::lock_guard lock(mutex_);
    if (!why_) why_ = std::move(why);
  }
  [[nodiscard]] std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return why_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> why_;  // guarded by mutex_
};

// ---- capture ------------------------------------------------------------------

// Owned by the sampler (its capture thread reads it); the stream's thread
// fills ring_ from the audio client.
class WasapiCapture final : public CaptureStream {
 public:
  explicit WasapiCapture(SamplerLog& log) : log_(log), ring_(kCaptureRingBytes) {}
  ~WasapiCapture() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  WasapiCapture(const WasapiCapture&) = delete;
  WasapiCapture& operator=(const WasapiCapture&) = delete;

  bool start(const std::wstring& source, std::string& why, std::chrono::milliseconds guard) {
    std::promise<std::string> opened;  // empty: running
    std::future<std::string> result = opened.get_future();
    thread_ =
        std::thread([this, source, opened = std::move(opened)]() mutable { run(source, opened); });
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
  [[nodiscard]] std::optional<std::string> failure() const override { return failure_.get(); }
  std::size_t takeOverrunBytes() override { return overrun_.exchange(0); }

 private:
  void run(const std::wstring& source, std::promise<std::string>& opened) {
    const wasapi::ComApartment apartment;
    const wasapi::ProAudioTask task;
    std::string why;
    wasapi::ComPtr<IAudioCaptureClient> capture;
    wasapi::SharedStream stream;
    wasapi::EventHandle ready;
    wasapi::ComPtr<IMMDeviceEnumerator> enumerator = wasapi::makeEnumerator(why);
    wasapi::ComPtr<IMMDevice> device;
    if (enumerator) device = wasapi::findEndpoint(*enumerator.get(), eCapture, source, why);
    bool usable = device && wasapi::openSharedStream(*device.get(), kCaptureBufferHns, ready.get(),
                                                     stream, why);
    if (usable) {
      HRESULT result = stream.client->GetService(__uuidof(IAudioCaptureClient), capture.outVoid());
      if (SUCCEEDED(result)) result = stream.client->Start();
      if (FAILED(result)) why = "the capture client cannot start: " + wasapi::errorText(result);
      usable = SUCCEEDED(result);
    }
    if (!usable) {
      opened.set_value(why);
      return;
    }
    log_.write("capture stream ready source=" +
               platform::toUtf8(wasapi::friendlyName(*device.get())) + " fragsize=" +
               std::to_string(stream.periodHns * wasapi::kRate / 10'000'000 * kBytesPerFrame) +
               " maxlength=" + std::to_string(stream.bufferFrames * kBytesPerFrame) +
               (stream.converted ? " converted" : "") + (task.joined() ? " pro-audio" : ""));
    opened.set_value({});
    while (!stop_) {
      WaitForSingleObject(ready.get(), kWakeGuardMs);
      UINT32 packet = 0;
      HRESULT result = capture->GetNextPacketSize(&packet);
      while (SUCCEEDED(result) && packet > 0) {
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        result = capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
        if (FAILED(result)) break;
        const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 || data == nullptr;
        overrun_ += ring_.push(silent ? nullptr : reinterpret_cast<const std::byte*>(data),
                               std::size_t{frames} * kBytesPerFrame);
        result = capture->ReleaseBuffer(frames);
        if (SUCCEEDED(result)) result = capture->GetNextPacketSize(&packet);
      }
      if (FAILED(result)) {  // the endpoint went (AUDCLNT_E_DEVICE_INVALIDATED) or the service
        failure_.set(wasapi::errorText(result));
        ring_.wake();
        break;
      }
    }
    stream.client->Stop();
  }

  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kCatchUpBlocks = 4;

  SamplerLog& log_;
  ByteRing ring_;
  Clock::time_point nextDue_;  // the capture thread's (nextBlock) alone
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> overrun_{0};
  FailureNote failure_;
  std::thread thread_;
};

// ---- playback -----------------------------------------------------------------

// Owned by one playing context. The playback thread writes staging_; the
// stream's thread moves it into the client's buffer each period and
// publishes what the client still holds (its padding) in deviceHeld_.
class WasapiPlayback final : public PlaybackStream {
 public:
  WasapiPlayback(SamplerLog& log, std::string label)
      : log_(log), label_(std::move(label)), staging_(kStagingRingBytes) {}
  ~WasapiPlayback() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  WasapiPlayback(const WasapiPlayback&) = delete;
  WasapiPlayback& operator=(const WasapiPlayback&) = delete;

  void start(const std::wstring& sink) {
    thread_ = std::thread([this, sink] { run(sink); });
  }

  [[nodiscard]] std::size_t room() const override {
    return kStagingTargetBytes - std::min(staging_.size(), kStagingTargetBytes);
  }
  void write(std::span<const std::byte> audio) override {
    static_cast<void>(staging_.push(audio.data(), audio.size()));
  }
  [[nodiscard]] std::size_t heldBytes() const override {
    return staging_.size() + deviceHeld_.load();
  }
  [[nodiscard]] std::optional<std::string> failure() const override { return failure_.get(); }

 private:
  void run(const std::wstring& sink) {
    const wasapi::ComApartment apartment;
    const wasapi::ProAudioTask task;
    std::string why;
    wasapi::ComPtr<IAudioRenderClient> render;
    wasapi::SharedStream stream;
    wasapi::EventHandle ready;
    wasapi::ComPtr<IMMDeviceEnumerator> enumerator = wasapi::makeEnumerator(why);
    wasapi::ComPtr<IMMDevice> device;
    if (enumerator) device = wasapi::findEndpoint(*enumerator.get(), eRender, sink, why);
    bool usable = device && wasapi::openSharedStream(*device.get(), kPlaybackBufferHns, ready.get(),
                                                     stream, why);
    if (usable) {
      const HRESULT result =
          stream.client->GetService(__uuidof(IAudioRenderClient), render.outVoid());
      if (FAILED(result)) why = "no render client: " + wasapi::errorText(result);
      usable = SUCCEEDED(result);
    }
    if (!usable) {
      failure_.set(why);
      return;
    }
    const std::size_t periodBytes =
        static_cast<std::size_t>(stream.periodHns * wasapi::kRate / 10'000'000) * kBytesPerFrame;
    log_.write("play-out " + label_ +
               " stream ready sink=" + platform::toUtf8(wasapi::friendlyName(*device.get())) +
               " tlength=" + std::to_string(stream.bufferFrames * kBytesPerFrame) + " prebuf=" +
               std::to_string(kRequestBytes) + " minreq=" + std::to_string(periodBytes) +
               (stream.converted ? " converted" : "") + (task.joined() ? " pro-audio" : ""));
    bool started = false;
    int idleRounds = 0;
    std::size_t writtenSinceStart = 0;
    while (!stop_) {
      WaitForSingleObject(ready.get(), started ? kWakeGuardMs : 5);
      UINT32 padding = 0;
      HRESULT result = stream.client->GetCurrentPadding(&padding);
      const std::size_t freeFrames = SUCCEEDED(result) ? stream.bufferFrames - padding : 0;
      const std::size_t frames = std::min(freeFrames, staging_.size() / kBytesPerFrame);
      if (SUCCEEDED(result) && frames > 0) {
        BYTE* buffer = nullptr;
        result = render->GetBuffer(static_cast<UINT32>(frames), &buffer);
        if (SUCCEEDED(result)) {
          const std::span<std::byte> target(reinterpret_cast<std::byte*>(buffer),
                                            frames * kBytesPerFrame);
          const std::size_t got = staging_.pop(target);
          std::fill(target.begin() + static_cast<std::ptrdiff_t>(got), target.end(), std::byte{0});
          result = render->ReleaseBuffer(static_cast<UINT32>(frames), 0);
          padding += static_cast<UINT32>(frames);
          writtenSinceStart += frames * kBytesPerFrame;
        }
      }
      if (FAILED(result)) {  // the endpoint went (AUDCLNT_E_DEVICE_INVALIDATED) or the service
        failure_.set(wasapi::errorText(result));
        deviceHeld_ = 0;
        break;
      }
      deviceHeld_ = std::size_t{padding} * kBytesPerFrame;
      // Started once 10 ms are in, or a shorter tail once nothing more comes;
      // a client that ran dry plays silence and goes on by itself.
      idleRounds = frames == 0 ? idleRounds + 1 : 0;
      if (!started &&
          (writtenSinceStart >= kRequestBytes || (writtenSinceStart > 0 && idleRounds >= 2))) {
        result = stream.client->Start();
        if (FAILED(result)) {
          failure_.set("the render client cannot start: " + wasapi::errorText(result));
          break;
        }
        started = true;
      }
    }
    if (started) stream.client->Stop();
  }

  SamplerLog& log_;
  const std::string label_;
  ByteRing staging_;
  FailureNote failure_;
  std::atomic<std::size_t> deviceHeld_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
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

// "Reachable" is: the system lists at least one active endpoint. Under Wine
// that needs its PulseAudio driver to have reached a server.
std::unique_ptr<SoundServer> SoundServer::connect(SamplerLog& log, std::string& why,
                                                  std::chrono::milliseconds /*guard*/) {
  const wasapi::ComApartment apartment;
  wasapi::ComPtr<IMMDeviceEnumerator> enumerator = wasapi::makeEnumerator(why);
  if (!enumerator) return nullptr;
  const std::size_t render = wasapi::activeEndpoints(*enumerator.get(), eRender, why).size();
  const std::size_t capture = wasapi::activeEndpoints(*enumerator.get(), eCapture, why).size();
  if (render == 0 && capture == 0) {
    if (why.empty()) why = "no active audio endpoint";
    return nullptr;
  }
  return std::make_unique<WasapiConnection>(log, render, capture);
}

}  // namespace audiosample
