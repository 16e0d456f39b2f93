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

#include <cstdint>
#include <string>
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

}  // namespace wasapi
