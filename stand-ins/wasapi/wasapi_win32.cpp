#include "wasapi.h"

// Defines the property keys it declares here, in this file alone.
#include <initguid.h>

#include <functiondiscoverykeys_devpkey.h>

#include <cstdio>

#include "platform/wide_text.h"

namespace wasapi {
namespace {

#ifndef AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM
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
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (length > 0 && message != nullptr) {
    text = platform::toUtf8(std::wstring_view(message, length));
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
    if (FAILED(collection->Item(i, device.out()))) continue;
    endpoints.push_back({endpointId(*device.get()), friendlyName(*device.get())});
  }
  return endpoints;
}

ComPtr<IMMDevice> findEndpoint(IMMDeviceEnumerator& enumerator, EDataFlow flow,
                               const std::wstring& name, std::string& why) {
  ComPtr<IMMDevice> device;
  if (name.empty()) {
    const HRESULT result = enumerator.GetDefaultAudioEndpoint(flow, eConsole, device.out());
    if (FAILED(result)) why = "no default endpoint: " + errorText(result);
    return device;
  }
  for (const Endpoint& endpoint : activeEndpoints(enumerator, flow, why)) {
    if (endpoint.id != name && endpoint.name != name) continue;
    const HRESULT result = enumerator.GetDevice(endpoint.id.c_str(), device.out());
    if (FAILED(result)) why = "endpoint unusable: " + errorText(result);
    return device;
  }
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
  const bool native =
      client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &format, &closest) == S_OK;
  CoTaskMemFree(closest);
  // Our format as it is where the engine mixes in it; else the client's own
  // conversion. A system whose client refuses to convert (before Windows 7
  // SP1's update) may still take the format as it is: tried last.
  const DWORD converting =
      AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
  const DWORD attempts[2] = {native ? 0 : converting, native ? converting : 0};
  HRESULT result = E_FAIL;
  for (const DWORD conversion : attempts) {
    if (!client) client = activateClient(device, why);
    if (!client) return false;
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

ProAudioTask::~ProAudioTask() {
  if (task_ != nullptr && avrt().leave != nullptr) avrt().leave(task_);
}

}  // namespace wasapi
