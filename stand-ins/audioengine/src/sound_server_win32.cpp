// The sound server link on Windows: WASAPI in shared mode. The "server" is
// the system's audio endpoints: render endpoints are the sinks, capture
// endpoints the sources. A device's name is its endpoint id (stable across
// runs), its description the friendly name.
//
// Streams run on threads of their own (wasapi::CaptureThread and
// RenderThread, at the "Pro Audio" task); the connection's device thread
// keeps the lists current. The system calls the notification client on
// threads of its own; it only wakes the device thread, which lists the
// endpoints again and reports what changed, so no system thread waits on
// our locks or our listeners.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "audio_source.h"
#include "audioengine/engine_test_hooks.h"
#include "platform/text/wide_text.h"
#include "recording_buffer.h"
#include "sound_server.h"
#include "wasapi.h"

namespace audioengine {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectLimit = 2s;
// Unread captured audio beyond half a second is dropped, oldest first.
constexpr std::size_t kRecordBacklogBytes = 50 * kBytesPerBlock;
constexpr REFERENCE_TIME kCaptureBufferHns = 80 * wasapi::kHundredNsPerMs;
// About 50 ms held in all (what waits for the client and its buffer of
// 40 ms), started once 10 ms have come. (The Linux backend keeps 150 ms at
// its server, to play on through a stall of the whole engine; under Wine
// the client's buffer is played by Wine inside this process, which stalls
// with it, so keeping more here bridges no such stall.)
constexpr REFERENCE_TIME kPlaybackBufferHns = 40 * wasapi::kHundredNsPerMs;
constexpr std::size_t kPlaybackTargetBytes = 5 * kBytesPerBlock;
constexpr std::size_t kPlaybackStartBytes = kBytesPerBlock;

void reportStreamFailure(const std::string& device, const std::string& why) {
  std::fprintf(stderr, "AudioEngine: sound server stream on %s ended: %s\n",
               device.empty() ? "the default device" : device.c_str(), why.c_str());
}

// Owned by one capture stream; the stream thread fills buffer_, the
// capture stream's thread reads it.
class WasapiRecording final : public ServerRecording {
 public:
  explicit WasapiRecording(const std::string& device) {
    thread_.start(platform::fromUtf8(device), kCaptureBufferHns,
                  {[](const wasapi::StreamFacts&) {},
                   [this](const std::byte* data, std::size_t bytes) {
                     buffer_.append(reinterpret_cast<const char*>(data), bytes);
                   },
                   [this, device](const std::string& why) {
                     reportStreamFailure(device, why);
                     buffer_.end();
                   }});
  }
  ~WasapiRecording() override { thread_.stop(); }
  WasapiRecording(const WasapiRecording&) = delete;
  WasapiRecording& operator=(const WasapiRecording&) = delete;

  bool next(std::int16_t* frames, std::size_t frameCount) override {
    return buffer_.next(frames, frameCount);
  }
  void interrupt() override { buffer_.interrupt(); }
  bool ended() override { return buffer_.ended(); }

 private:
  RecordingBuffer buffer_{kRecordBacklogBytes};
  wasapi::CaptureThread thread_;  // last: it ends before what it fills
};

// Owned by one output stream. Its threads write staging_; the stream
// thread moves it into the client's buffer. mutex_ guards staging_.
class WasapiPlayback final : public ServerPlayback {
 public:
  explicit WasapiPlayback(const std::string& device) {
    thread_.start(platform::fromUtf8(device), kPlaybackBufferHns, kPlaybackStartBytes,
                  {[this](const wasapi::StreamFacts&) { ready_ = true; },
                   [this] {
                     const std::lock_guard lock(mutex_);
                     return staging_.size();
                   },
                   [this](std::span<std::byte> target) {
                     const std::lock_guard lock(mutex_);
                     const std::size_t taken = std::min(target.size(), staging_.size());
                     std::copy_n(reinterpret_cast<const std::byte*>(staging_.data()), taken,
                                 target.begin());
                     staging_.erase(0, taken);
                     return taken;
                   },
                   [this, device](const std::string& why) {
                     failed_ = true;
                     reportStreamFailure(device, why);
                   }});
  }
  ~WasapiPlayback() override { thread_.stop(); }
  WasapiPlayback(const WasapiPlayback&) = delete;
  WasapiPlayback& operator=(const WasapiPlayback&) = delete;

  std::size_t writableBytes() override {
    if (!ready_ || failed_) return 0;
    const std::size_t held = heldBytes();
    return held >= kPlaybackTargetBytes ? 0 : (kPlaybackTargetBytes - held) / 4 * 4;
  }

  void write(const std::uint8_t* data, std::size_t length) override {
    if (!ready_ || failed_ || length == 0) return;
    const std::lock_guard lock(mutex_);
    staging_.append(reinterpret_cast<const char*>(data), length);
  }

  std::size_t heldBytes() override {
    std::size_t staged = 0;
    {
      const std::lock_guard lock(mutex_);
      staged = staging_.size();
    }
    return staged + thread_.heldBytes();
  }

  bool drain(std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!failed_ && ready_ && heldBytes() > 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

 private:
  std::atomic<bool> ready_{false};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::string staging_;          // guarded by mutex_
  wasapi::RenderThread thread_;  // last: it ends before what it drains
};

// Tells the device thread that the endpoints changed. Its life is the
// connection's; the system holds no reference past unregistering it. (COM
// interfaces have no virtual destructor: objects end through Release.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class EndpointNotifications final : public IMMNotificationClient {
 public:
  explicit EndpointNotifications(HANDLE wake) : wake_(wake) {}
  ~EndpointNotifications() = default;
  EndpointNotifications(const EndpointNotifications&) = delete;
  EndpointNotifications& operator=(const EndpointNotifications&) = delete;

  [[nodiscard]] bool takeDefaultOutputChange() { return defaultOutputChanged_.exchange(false); }

  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
      *object = static_cast<IMMNotificationClient*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return wake(); }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return wake(); }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return wake(); }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
    if (flow == eRender && role == eConsole) defaultOutputChanged_ = true;
    return wake();
  }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
    return S_OK;
  }

 private:
  HRESULT wake() {
    SetEvent(wake_);
    return S_OK;
  }
  const HANDLE wake_;
  std::atomic<bool> defaultOutputChanged_{false};
};
#pragma GCC diagnostic pop

// Owned jointly by an engine and its streams. lifeMutex_ guards whether it
// is shut down (taken by record(), play() and shutdown()); mutex_ guards
// the lists, which the device thread alone writes.
class WasapiConnection final : public SoundServer {
 public:
  explicit WasapiConnection(ServerEventSink events)
      : events_(std::move(events)), notifications_(wake_.get()) {}
  ~WasapiConnection() override { shutdown(); }
  WasapiConnection(const WasapiConnection&) = delete;
  WasapiConnection& operator=(const WasapiConnection&) = delete;

  bool open(std::string& why) {
    // A system that does not answer would hold the device thread, and the
    // shutdown that joins it, for as long as it likes: asked first on a
    // thread that may be left behind.
    const wasapi::EndpointCensus census = wasapi::takeEndpointCensus(kConnectLimit);
    if (!census.answered) {
      why = "the endpoints were not listed within 2 s";
      return false;
    }
    std::promise<std::string> listed;  // empty: running
    std::future<std::string> result = listed.get_future();
    thread_ = std::thread([this, listed = std::move(listed)]() mutable { run(listed); });
    if (result.wait_for(kConnectLimit) != std::future_status::ready) {
      why = "the endpoints were not listed within 2 s";
      return false;
    }
    why = result.get();
    return why.empty();
  }

  std::vector<ServerDevice> devices(int side) override {
    const std::lock_guard lock(mutex_);
    return lists_[listOf(side)];
  }

  std::unique_ptr<ServerRecording> record(const std::string& deviceName) override {
    const std::lock_guard life(lifeMutex_);
    if (shut_) return nullptr;
    return std::make_unique<WasapiRecording>(deviceName);
  }

  std::unique_ptr<ServerPlayback> play(const std::string& deviceName) override {
    const std::lock_guard life(lifeMutex_);
    if (shut_) return nullptr;
    return std::make_unique<WasapiPlayback>(deviceName);
  }

  void shutdown() override {
    const std::lock_guard life(lifeMutex_);
    shut_ = true;
    stop_ = true;
    SetEvent(wake_.get());
    if (thread_.joinable()) thread_.join();
  }

 private:
  static std::size_t listOf(int side) { return side == kOutputSide ? 1 : 0; }

  void run(std::promise<std::string>& listed) {
    const wasapi::ComApartment apartment;
    std::string why;
    wasapi::ComPtr<IMMDeviceEnumerator> enumerator = wasapi::makeEnumerator(why);
    if (!enumerator) {
      listed.set_value(why);
      return;
    }
    relist(*enumerator.get(), false);
    {
      const std::lock_guard lock(mutex_);
      // Nothing to play to or record from: as a server that is not there.
      if (lists_[0].empty() && lists_[1].empty()) why = "no active audio endpoint";
    }
    if (!why.empty()) {
      listed.set_value(why);
      return;
    }
    const bool registered =
        SUCCEEDED(enumerator->RegisterEndpointNotificationCallback(&notifications_));
    listed.set_value({});
    while (!stop_) {
      WaitForSingleObject(wake_.get(), INFINITE);
      if (stop_) break;
      relist(*enumerator.get(), true);
    }
    if (registered) enumerator->UnregisterEndpointNotificationCallback(&notifications_);
  }

  // Lists both sides again; with `announce`, reports what came and went and
  // a change of the default output.
  void relist(IMMDeviceEnumerator& enumerator, bool announce) {
    std::vector<ServerDeviceEvent> events;
    for (const int side : {kInputSide, kOutputSide}) {
      std::string why;
      std::vector<ServerDevice> now;
      for (const wasapi::Endpoint& endpoint :
           wasapi::activeEndpoints(enumerator, side == kOutputSide ? eRender : eCapture, why)) {
        now.push_back({static_cast<std::uint32_t>(now.size()), platform::toUtf8(endpoint.id),
                       platform::toUtf8(endpoint.name)});
      }
      const std::lock_guard lock(mutex_);
      std::vector<ServerDevice>& before = lists_[listOf(side)];
      const auto holds = [](const std::vector<ServerDevice>& list, const ServerDevice& device) {
        return std::any_of(list.begin(), list.end(),
                           [&](const ServerDevice& one) { return one.name == device.name; });
      };
      for (const ServerDevice& device : before) {
        if (!holds(now, device)) events.push_back({side, DeviceChange::kRemoved, device, now});
      }
      for (const ServerDevice& device : now) {
        if (!holds(before, device)) events.push_back({side, DeviceChange::kAdded, device, now});
      }
      before = now;
    }
    if (notifications_.takeDefaultOutputChange()) {
      std::string why;
      ServerDevice chosen;
      if (auto device = wasapi::findEndpoint(enumerator, eRender, {}, why)) {
        chosen.name = platform::toUtf8(wasapi::endpointId(*device.get()));
        chosen.description = platform::toUtf8(wasapi::friendlyName(*device.get()));
      }
      events.push_back({kOutputSide, DeviceChange::kDefaultChanged, chosen, devices(kOutputSide)});
    }
    if (!announce || !events_) return;
    for (ServerDeviceEvent& event : events) events_(std::move(event));
  }

  const ServerEventSink events_;
  const wasapi::EventHandle wake_;
  EndpointNotifications notifications_;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  std::mutex lifeMutex_;
  bool shut_ = false;  // guarded by lifeMutex_

  std::mutex mutex_;
  std::vector<ServerDevice> lists_[2];  // guarded by mutex_
};

}  // namespace

std::shared_ptr<SoundServer> connectSoundServer(ServerEventSink events, std::string& why) {
  auto connection = std::make_shared<WasapiConnection>(std::move(events));
  if (!connection->open(why)) {
    connection->shutdown();
    return nullptr;
  }
  return connection;
}

}  // namespace audioengine
