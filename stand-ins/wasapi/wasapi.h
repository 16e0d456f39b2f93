// WASAPI as our sampler and our engine use it: shared mode only, one stream
// format (44,100 Hz, two channels, 16-bit), event-driven buffers, and
// endpoints named by their id or their friendly name.
//
// Nothing here keeps state between calls: each caller owns what it gets and
// uses it on a thread that has entered the multithreaded apartment
// (ComApartment). Windows only.
#pragma once

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wasapi {

inline constexpr std::uint32_t kRate = 44'100;
inline constexpr std::uint32_t kChannels = 2;
inline constexpr std::uint32_t kFrameBytes = 4;
inline constexpr REFERENCE_TIME kHundredNsPerMs = 10'000;

// An owned COM reference.
template <class Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  void reset() {
    if (pointer_ != nullptr) std::exchange(pointer_, nullptr)->Release();
  }
  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For the out-parameter of a COM call; drops what it held.
  Interface** out() {
    reset();
    return &pointer_;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }

 private:
  Interface* pointer_ = nullptr;
};

// The calling thread in the multithreaded apartment for the object's life.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool entered_ = false;
};

// An owned Win32 event handle.
class EventHandle {
 public:
  EventHandle() : handle_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~EventHandle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  EventHandle(const EventHandle&) = delete;
  EventHandle& operator=(const EventHandle&) = delete;
  [[nodiscard]] HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// "E_NOTFOUND (0x80070490)"-like text for logs: the system's message when it
// has one, and the code.
[[nodiscard]] std::string errorText(HRESULT result);

struct Endpoint {
  std::wstring id;    // stable across runs and restarts: "{0.0.1.00000000}.{...}"
  std::wstring name;  // the friendly name: "Microphone (USB Audio)"
};

[[nodiscard]] ComPtr<IMMDeviceEnumerator> makeEnumerator(std::string& why);
// The active endpoints of one direction (eRender or eCapture), in the
// system's order; empty with `why` when they cannot be listed.
[[nodiscard]] std::vector<Endpoint> activeEndpoints(IMMDeviceEnumerator& enumerator, EDataFlow flow,
                                                    std::string& why);
// The active endpoints of both directions, listed on a thread of its own
// while the caller waits at most `limit`. A system whose audio service
// accepts and never answers (under Wine: a PulseAudio server that was
// stopped) holds the thread that asks for as long as it likes; the caller
// then goes on with `answered` false, and the listing thread ends by itself
// whenever the service lets it go. It holds a reference to the library or
// program it runs in until then, so that can be unloaded meanwhile.
struct EndpointCensus {
  bool answered = false;
  std::vector<Endpoint> render;
  std::vector<Endpoint> capture;
  std::string why;  // the listing failed, or nothing answered in time
};
[[nodiscard]] EndpointCensus takeEndpointCensus(std::chrono::milliseconds limit);
[[nodiscard]] std::wstring friendlyName(IMMDevice& device);
[[nodiscard]] std::wstring endpointId(IMMDevice& device);
// An empty name gives the default endpoint of the direction; otherwise the
// active endpoint whose id or friendly name it is. Null with `why`.
[[nodiscard]] ComPtr<IMMDevice> findEndpoint(IMMDeviceEnumerator& enumerator, EDataFlow flow,
                                             const std::wstring& name, std::string& why);

// A shared-mode, event-driven audio client in our format, initialised but
// not started. Where the device's mix format differs, the audio client
// converts (AUTOCONVERTPCM with default-quality rate conversion).
struct SharedStream {
  ComPtr<IAudioClient> client;
  std::uint32_t bufferFrames = 0;
  REFERENCE_TIME periodHns = 0;  // the engine's period, 10 ms on most systems
  bool converted = false;        // the client converts from the mix format
};
// bufferDuration: what the client buffers, in 100 ns units. `ready` is set
// by the client whenever a period's buffer is ready.
[[nodiscard]] bool openSharedStream(IMMDevice& device, REFERENCE_TIME bufferDuration, HANDLE ready,
                                    SharedStream& stream, std::string& why);

// Registers the calling thread with the multimedia class scheduler as a
// "Pro Audio" task (avrt.dll, loaded when first needed) and reverts that
// at its end; where the scheduler is missing the thread keeps its priority.
class ProAudioTask {
 public:
  ProAudioTask();
  ~ProAudioTask();
  ProAudioTask(const ProAudioTask&) = delete;
  ProAudioTask& operator=(const ProAudioTask&) = delete;
  [[nodiscard]] bool joined() const { return task_ != nullptr; }

 private:
  HANDLE task_ = nullptr;
};

// What a stream thread tells once its stream runs.
struct StreamFacts {
  std::wstring endpointName;    // the friendly name
  std::size_t periodBytes = 0;  // one period of the audio engine
  std::size_t bufferBytes = 0;  // the client's buffer
  bool converted = false;       // the client converts from the mix format
  bool proAudio = false;        // the thread joined the "Pro Audio" task
};

// One shared-mode capture stream on a thread of its own, which enters the
// multithreaded apartment, joins the "Pro Audio" task, opens the endpoint
// (an id or friendly name, empty for the default) and hands every packet to
// `deliver` as it comes. Owned by one stream of the sampler or the engine;
// the callbacks run on the thread and must not block for long.
class CaptureThread {
 public:
  struct Callbacks {
    std::function<void(const StreamFacts&)> ready;  // once, before the first packet
    std::function<void(const std::byte* data, std::size_t bytes)> deliver;  // null: silence
    std::function<void(const std::string& why)> failed;  // once: never opened, or stopped
  };
  CaptureThread() = default;
  ~CaptureThread() { stop(); }
  CaptureThread(const CaptureThread&) = delete;
  CaptureThread& operator=(const CaptureThread&) = delete;
  void start(std::wstring endpoint, REFERENCE_TIME bufferDuration, Callbacks callbacks);
  // Ends and joins the thread: no callback runs after it.
  void stop();

 private:
  void run(const std::wstring& endpoint, REFERENCE_TIME bufferDuration, const Callbacks& callbacks);
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One shared-mode render stream on a thread of its own, as CaptureThread.
// Each period it asks `waiting` how many bytes are ready and lets `fill`
// write as many as the client's buffer takes. It starts the client once
// `startBytes` are in, or a shorter tail once nothing more comes.
class RenderThread {
 public:
  struct Callbacks {
    std::function<void(const StreamFacts&)> ready;
    std::function<std::size_t()> waiting;
    // Writes at most target.size() bytes of audio there; returns how many.
    std::function<std::size_t(std::span<std::byte> target)> fill;
    std::function<void(const std::string& why)> failed;
  };
  RenderThread() = default;
  ~RenderThread() { stop(); }
  RenderThread(const RenderThread&) = delete;
  RenderThread& operator=(const RenderThread&) = delete;
  void start(std::wstring endpoint, REFERENCE_TIME bufferDuration, std::size_t startBytes,
             Callbacks callbacks);
  void stop();
  // What the client holds unplayed (its padding), at the thread's last look.
  [[nodiscard]] std::size_t heldBytes() const { return held_.load(); }

 private:
  void run(const std::wstring& endpoint, REFERENCE_TIME bufferDuration, std::size_t startBytes,
           const Callbacks& callbacks);
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> held_{0};
  std::thread thread_;
};

}  // namespace wasapi
