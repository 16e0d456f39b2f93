#include "wasapi.h"

// Defines the property keys it declares here, in this file alone.
#include <initguid.h>

#include <functiondiscoverykeys_devpkey.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/text/wide_text.h"

namespace wasapi {
namespace {

#ifndef AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM
// For SDK headers that lack the macro. Where it is defined, it would replace the name in this
// declaration and break it, hence the guard.
constexpr DWORD AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM = 0x80000000;
#endif
#ifndef AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY
constexpr DWORD AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY = 0x08000000;
#endif

// avrt.dll, loaded once for the process and kept: threads of every stream
// use it until the program ends.
struct AvrtFunctions {
  using Join = HANDLE(WINAPI*)(LPCWSTR, LPDWORD);
  using Leave = BOOL(WINAPI*)(HANDLE);
  // Both pointers stay null where the library or its export is missing; ProAudioTask tests them
  // before calling.
  Join join = nullptr;
  Leave leave = nullptr;
  AvrtFunctions() {
    if (HMODULE library = LoadLibraryW(L"avrt.dll")) {
      join = reinterpret_cast<Join>(
          reinterpret_cast<void*>(GetProcAddress(library, "AvSetMmThreadCharacteristicsW")));
      leave = reinterpret_cast<Leave>(
          reinterpret_cast<void*>(GetProcAddress(library, "AvRevertMmThreadCharacteristics")));
    }
  }
};

const AvrtFunctions& avrt() {
  static const AvrtFunctions functions;
  return functions;
}

// A missed event costs at most this much: the thread looks anyway.
constexpr DWORD kWakeGuardMs = 20;
constexpr std::chrono::milliseconds kCaptureStall{2'000};

// The endpoint opened as a shared stream, with its service; false with `why`.
template <class Service>
bool openEndpoint(const std::wstring& endpoint, EDataFlow flow, REFERENCE_TIME bufferDuration,
                  HANDLE ready, SharedStream& stream, ComPtr<Service>& service, StreamFacts& facts,
                  std::string& why) {
  ComPtr<IMMDeviceEnumerator> enumerator = makeEnumerator(why);
  if (!enumerator) return false;
  ComPtr<IMMDevice> device = findEndpoint(*enumerator.get(), flow, endpoint, why);
  if (!device || !openSharedStream(*device.get(), bufferDuration, ready, stream, why)) return false;
  // The service can be had from an initialised client alone, so this follows openSharedStream.
  const HRESULT result = stream.client->GetService(__uuidof(Service), service.outVoid());
  if (FAILED(result)) {
    why = "the audio client has no stream service: " + errorText(result);
    return false;
  }
  facts.endpointName = friendlyName(*device.get());
  // The period is in units of 100 ns: 100,000 (10 ms) gives 441 frames and 1,764 bytes. The
  // division comes before the frame size is applied, so the result is whole frames.
  facts.periodBytes = static_cast<std::size_t>(stream.periodHns * kRate / 10'000'000) * kFrameBytes;
  facts.bufferBytes = std::size_t{stream.bufferFrames} * kFrameBytes;
  facts.converted = stream.converted;
  return true;
}

ComPtr<IAudioClient> activateClient(IMMDevice& device, std::string& why) {
  ComPtr<IAudioClient> client;
  const HRESULT result =
      device.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.outVoid());
  if (FAILED(result)) why = "no audio client: " + errorText(result);
  return client;
}

}  // namespace

ComApartment::ComApartment() {
  // S_FALSE (already entered) also counts: each success is paired with its
  // CoUninitialize. A thread of another apartment keeps it and still works.
  entered_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

ComApartment::~ComApartment() {
  if (entered_) CoUninitialize();
}

std::string errorText(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
  wchar_t* message = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
  // disguised pointer argument; LocalFree below gives it back. IGNORE_INSERTS is needed because no
  // arguments are passed for placeholders in the message.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (length > 0 && message != nullptr) {
    text = platform::toUtf8(std::wstring_view(message, length));
    // System messages usually end in a full stop and a line break, which would split the log line
    // before the code is appended.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
      text.pop_back();
    }
  }
  if (message != nullptr) LocalFree(message);
  return text.empty() ? std::string(code) : text + " (" + code + ")";
}

ComPtr<IMMDeviceEnumerator> makeEnumerator(std::string& why) {
  ComPtr<IMMDeviceEnumerator> enumerator;
  const HRESULT result = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                          __uuidof(IMMDeviceEnumerator), enumerator.outVoid());
  if (FAILED(result)) why = "no device enumerator: " + errorText(result);
  return enumerator;
}

std::wstring endpointId(IMMDevice& device) {
  wchar_t* id = nullptr;
  if (FAILED(device.GetId(&id)) || id == nullptr) return {};
  std::wstring text = id;
  CoTaskMemFree(id);
  return text;
}

std::wstring friendlyName(IMMDevice& device) {
  ComPtr<IPropertyStore> properties;
  if (FAILED(device.OpenPropertyStore(STGM_READ, properties.out()))) return {};
  PROPVARIANT value;
  // PropVariantClear below also runs when GetValue fails, so the value must be valid from the
  // start. The name is copied before that call frees the string.
  PropVariantInit(&value);
  std::wstring name;
  if (SUCCEEDED(properties->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR &&
      value.pwszVal != nullptr) {
    name = value.pwszVal;
  }
  PropVariantClear(&value);
  return name;
}

std::vector<Endpoint> activeEndpoints(IMMDeviceEnumerator& enumerator, EDataFlow flow,
                                      std::string& why) {
  std::vector<Endpoint> endpoints;
  ComPtr<IMMDeviceCollection> collection;
  HRESULT result = enumerator.EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, collection.out());
  UINT count = 0;
  if (SUCCEEDED(result)) result = collection->GetCount(&count);
  if (FAILED(result)) {
    why = "the endpoints cannot be listed: " + errorText(result);
    return endpoints;
  }
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    // An endpoint that cannot be fetched is left out rather than failing the whole list, so the
    // result may be shorter than count.
    if (FAILED(collection->Item(i, device.out()))) continue;
    endpoints.push_back({endpointId(*device.get()), friendlyName(*device.get())});
  }
  return endpoints;
}

namespace {

// Shared by a census's caller and its thread; whichever lets go last ends it.
struct CensusExchange {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;  // guarded by mutex
  EndpointCensus census;  // written by the thread before `finished`
};

DWORD WINAPI runCensus(void* parameter) {
  HMODULE self = nullptr;
  {
    std::unique_ptr<std::shared_ptr<CensusExchange>> held(
        static_cast<std::shared_ptr<CensusExchange>*>(parameter));
    CensusExchange& exchange = **held;
    EndpointCensus census;
    {
      const ComApartment apartment;
      std::string why;
      if (ComPtr<IMMDeviceEnumerator> enumerator = makeEnumerator(why)) {
        census.render = activeEndpoints(*enumerator.get(), eRender, why);
        census.capture = activeEndpoints(*enumerator.get(), eCapture, why);
      }
      census.why = why;
      census.answered = true;
    }
    {
      const std::lock_guard lock(exchange.mutex);
      exchange.census = std::move(census);
      exchange.finished = true;
    }
    exchange.done.notify_all();
    // The reference taken for this thread by takeEndpointCensus.
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&runCensus), &self);
  }
  if (self != nullptr) FreeLibraryAndExitThread(self, 0);
  return 0;
}

}  // namespace

EndpointCensus takeEndpointCensus(std::chrono::milliseconds limit) {
  auto exchange = std::make_shared<CensusExchange>();
  EndpointCensus census;
  // The code the thread runs stays loaded until the thread has ended.
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&runCensus), &self)) {
    census.why = "the endpoints cannot be listed: " + errorText(HRESULT_FROM_WIN32(GetLastError()));
    return census;
  }
  auto* parameter = new std::shared_ptr<CensusExchange>(exchange);
  const HANDLE thread = CreateThread(nullptr, 0, &runCensus, parameter, 0, nullptr);
  if (thread == nullptr) {
    census.why = "the endpoints cannot be listed: " + errorText(HRESULT_FROM_WIN32(GetLastError()));
    delete parameter;
    FreeLibrary(self);
    return census;
  }
  CloseHandle(thread);
  std::unique_lock lock(exchange->mutex);
  if (!exchange->done.wait_for(lock, limit, [&] { return exchange->finished; })) {
    census.why = "the audio service did not list the endpoints within " +
                 std::to_string(limit.count()) + " ms";
    return census;
  }
  return std::move(exchange->census);
}

ComPtr<IMMDevice> findEndpoint(IMMDeviceEnumerator& enumerator, EDataFlow flow,
                               const std::wstring& name, std::string& why) {
  ComPtr<IMMDevice> device;
  if (name.empty()) {
    const HRESULT result = enumerator.GetDefaultAudioEndpoint(flow, eConsole, device.out());
    if (FAILED(result)) why = "no default endpoint: " + errorText(result);
    return device;
  }
  // The first match in the system's order wins, so of two devices with the same friendly name the
  // second is reachable by its id alone.
  for (const Endpoint& endpoint : activeEndpoints(enumerator, flow, why)) {
    if (endpoint.id != name && endpoint.name != name) continue;
    const HRESULT result = enumerator.GetDevice(endpoint.id.c_str(), device.out());
    if (FAILED(result)) why = "endpoint unusable: " + errorText(result);
    return device;
  }
  // A listing error already in `why` is kept. The caller must pass `why` in empty, or an old text
  // would hide this one.
  if (why.empty()) why = "no such endpoint";
  return device;
}

bool openSharedStream(IMMDevice& device, REFERENCE_TIME bufferDuration, HANDLE ready,
                      SharedStream& stream, std::string& why) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(kChannels);
  format.nSamplesPerSec = kRate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = static_cast<WORD>(kFrameBytes);
  format.nAvgBytesPerSec = kRate * kFrameBytes;
  ComPtr<IAudioClient> client = activateClient(device, why);
  if (!client) return false;
  WAVEFORMATEX* closest = nullptr;
  // S_FALSE is a success code too, but means that only a similar format is supported, so the test
  // is for S_OK itself. In that case the system allocates a suggestion in `closest`, which is
  // unused and freed.
  const bool native =
      client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &format, &closest) == S_OK;
  CoTaskMemFree(closest);
  // Our format as it is where the engine mixes in it; else the client's own
  // conversion. A system whose client refuses to convert (before Windows 7
  // SP1's update) may still take the format as it is: tried last.
  const DWORD converting =
      AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
  // A native format tries 0 first and then the conversion flags; any other format tries them the
  // other way round.
  const DWORD attempts[2] = {native ? 0 : converting, native ? converting : 0};
  HRESULT result = E_FAIL;
  for (const DWORD conversion : attempts) {
    if (!client) client = activateClient(device, why);
    if (!client) return false;
    // The device period argument must be 0 in shared mode. NOPERSIST keeps the session's volume
    // and mute settings from being remembered across restarts.
    result = client->Initialize(
        AUDCLNT_SHAREMODE_SHARED,
        AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST | conversion,
        bufferDuration, 0, &format, nullptr);
    if (SUCCEEDED(result)) {
      stream.converted = conversion != 0;
      break;
    }
    client.reset();  // a client whose Initialize failed is not tried again
  }
  if (FAILED(result)) {
    why = "the audio client takes neither 44100 Hz 2-channel 16-bit nor a conversion to it: " +
          errorText(result);
    return false;
  }
  UINT32 frames = 0;
  REFERENCE_TIME period = 0;
  REFERENCE_TIME minimum = 0;
  // An event-driven client does not start without its event, so the handle is set before the
  // stream is handed out.
  result = client->SetEventHandle(ready);
  if (SUCCEEDED(result)) result = client->GetBufferSize(&frames);
  if (SUCCEEDED(result)) result = client->GetDevicePeriod(&period, &minimum);
  if (FAILED(result)) {
    why = "the audio client cannot be set up: " + errorText(result);
    return false;
  }
  stream.client = std::move(client);
  stream.bufferFrames = frames;
  stream.periodHns = period;
  return true;
}

ProAudioTask::ProAudioTask() {
  if (avrt().join == nullptr) return;
  DWORD index = 0;
  task_ = avrt().join(L"Pro Audio", &index);
}

// Leaving applies to the thread that joined, so the object must be destroyed on the thread that
// made it.
ProAudioTask::~ProAudioTask() {
  if (task_ != nullptr && avrt().leave != nullptr) avrt().leave(task_);
}

void CaptureThread::start(std::wstring endpoint, REFERENCE_TIME bufferDuration,
                          Callbacks callbacks) {
  // Joins an earlier thread first, since assigning over a joinable std::thread ends the program.
  // stop_ is cleared after the join and before the new thread starts; otherwise the old loop could
  // run on, or the new one end at once.
  stop();
  stop_ = false;
  thread_ =
      std::thread([this, endpoint = std::move(endpoint), bufferDuration,
                   callbacks = std::move(callbacks)] { run(endpoint, bufferDuration, callbacks); });
}

// Must not be called from a callback, as the thread would then join itself. The wait lasts until
// the loop sees the flag: up to one wake timeout plus any callback that is running. A repeated
// call does nothing more.
void CaptureThread::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void CaptureThread::run(const std::wstring& endpoint, REFERENCE_TIME bufferDuration,
                        const Callbacks& callbacks) {
  // Declared first and so destroyed last: the COM references below must be released before the
  // thread leaves the apartment.
  const ComApartment apartment;
  const ProAudioTask task;
  const EventHandle ready;
  SharedStream stream;
  ComPtr<IAudioCaptureClient> capture;
  StreamFacts facts;
  std::string why;
  if (!openEndpoint(endpoint, eCapture, bufferDuration, ready.get(), stream, capture, facts, why)) {
    callbacks.failed(why);
    return;
  }
  HRESULT result = stream.client->Start();
  if (FAILED(result)) {
    callbacks.failed("the capture client cannot start: " + errorText(result));
    return;
  }
  facts.proAudio = task.joined();
  callbacks.ready(facts);
  // Empty until the first packet, so an endpoint that has not begun to deliver does not count as
  // stalled.
  std::optional<std::chrono::steady_clock::time_point> lastPacket;
  while (!stop_) {
    WaitForSingleObject(ready.get(), kWakeGuardMs);
    UINT32 packet = 0;
    result = capture->GetNextPacketSize(&packet);
    const auto now = std::chrono::steady_clock::now();
    if (SUCCEEDED(result) && packet > 0) lastPacket = now;
    // A running shared-mode client delivers every period, silence included,
    // once it has begun (an idle source may take a while to). One that
    // stops for long without an error (Wine's, when its source goes) has
    // lost its endpoint all the same.
    if (SUCCEEDED(result) && lastPacket && now - *lastPacket > kCaptureStall) {
      callbacks.failed("no audio from the endpoint for " + std::to_string(kCaptureStall.count()) +
                       " ms");
      break;
    }
    // One wake may stand for several packets, as the event does not count, so the queue is drained
    // before the next wait.
    while (SUCCEEDED(result) && packet > 0) {
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      result = capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
      if (FAILED(result)) break;
      const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 || data == nullptr;
      // Silence is passed on with its length, so the receiver's timing stays right. The data
      // belongs to the client and goes back to it in ReleaseBuffer below: deliver must copy what
      // it wants to keep.
      callbacks.deliver(silent ? nullptr : reinterpret_cast<const std::byte*>(data),
                        std::size_t{frames} * kFrameBytes);
      result = capture->ReleaseBuffer(frames);
      if (SUCCEEDED(result)) result = capture->GetNextPacketSize(&packet);
    }
    if (FAILED(result)) {  // the endpoint went (AUDCLNT_E_DEVICE_INVALIDATED), or the service
      callbacks.failed(errorText(result));
      break;
    }
  }
  stream.client->Stop();
}

void RenderThread::start(std::wstring endpoint, REFERENCE_TIME bufferDuration,
                         std::size_t startBytes, Callbacks callbacks) {
  stop();
  stop_ = false;
  thread_ = std::thread(
      [this, endpoint = std::move(endpoint), bufferDuration, startBytes,
       callbacks = std::move(callbacks)] { run(endpoint, bufferDuration, startBytes, callbacks); });
}

void RenderThread::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void RenderThread::run(const std::wstring& endpoint, REFERENCE_TIME bufferDuration,
                       std::size_t startBytes, const Callbacks& callbacks) {
  const ComApartment apartment;
  const ProAudioTask task;
  const EventHandle ready;
  SharedStream stream;
  ComPtr<IAudioRenderClient> render;
  StreamFacts facts;
  std::string why;
  if (!openEndpoint(endpoint, eRender, bufferDuration, ready.get(), stream, render, facts, why)) {
    callbacks.failed(why);
    return;
  }
  facts.proAudio = task.joined();
  // Called before the client is started, unlike in the capture loop, because the start has to wait
  // for audio from the callbacks.
  callbacks.ready(facts);
  bool started = false;
  int idleRounds = 0;
  std::size_t writtenSinceStart = 0;
  while (!stop_) {
    // Until it runs the client sets no event: look every 5 ms.
    WaitForSingleObject(ready.get(), started ? kWakeGuardMs : 5);
    UINT32 padding = 0;
    HRESULT result = stream.client->GetCurrentPadding(&padding);
    std::size_t frames = 0;
    if (SUCCEEDED(result)) {
      // Takes the smaller of the free room and the whole frames waiting. With a buffer of 2,205
      // frames and 1,764 unplayed there is room for 441; 1,003 bytes waiting make 250 frames, and
      // the last 3 bytes stay with the caller.
      frames =
          std::min<std::size_t>(stream.bufferFrames - padding, callbacks.waiting() / kFrameBytes);
    }
    if (frames > 0) {
      BYTE* buffer = nullptr;
      result = render->GetBuffer(static_cast<UINT32>(frames), &buffer);
      if (SUCCEEDED(result)) {
        const std::span<std::byte> target(reinterpret_cast<std::byte*>(buffer),
                                          frames * kFrameBytes);
        const std::size_t got = std::min(callbacks.fill(target), target.size());
        // ReleaseBuffer hands over the full count of frames, so what fill left unwritten must be
        // silence and not old buffer contents.
        std::fill(target.begin() + static_cast<std::ptrdiff_t>(got), target.end(), std::byte{0});
        result = render->ReleaseBuffer(static_cast<UINT32>(frames), 0);
        // The padding was read before this write, so the new frames are added to keep heldBytes()
        // up to date.
        padding += static_cast<UINT32>(frames);
        writtenSinceStart += frames * kFrameBytes;
      }
    }
    if (FAILED(result)) {  // the endpoint went (AUDCLNT_E_DEVICE_INVALIDATED), or the service
      held_ = 0;
      callbacks.failed(errorText(result));
      break;
    }
    held_ = std::size_t{padding} * kFrameBytes;
    // A client that ran dry plays silence and goes on by itself.
    idleRounds = frames == 0 ? idleRounds + 1 : 0;
    // A round is idle when nothing was written, for lack of audio or of room. If startBytes is
    // 17,640 and only 5,000 bytes come, two idle rounds start the client anyway; the same happens
    // when startBytes is more than the buffer holds. With nothing written at all it never starts.
    if (!started &&
        (writtenSinceStart >= startBytes || (writtenSinceStart > 0 && idleRounds >= 2))) {
      result = stream.client->Start();
      if (FAILED(result)) {
        held_ = 0;
        callbacks.failed("the render client cannot start: " + errorText(result));
        break;
      }
      started = true;
    }
  }
  if (started) stream.client->Stop();
  // Reached after a stop as well as after a failure, so heldBytes() reports 0 once the loop has
  // ended.
  held_ = 0;
}

}  // namespace wasapi
