#include "devices.h"

#include <mutex>
#include <string>

#include "audioengine/engine_test_hooks.h"

namespace audioengine {
namespace {

constexpr int kDefaultDevicesPerSide = 3;

chatmic::AudioDeviceList defaultDevices(int side) {
  static constexpr const wchar_t* kInputNames[] = {L"Microphone (Stand-in Audio)",
                                                   L"Headset Microphone (Stand-in USB)",
                                                   L"Line In (Stand-in Audio)"};
  static constexpr const wchar_t* kOutputNames[] = {L"Speakers (Stand-in Audio)",
                                                    L"Headphones (Stand-in USB)",
                                                    L"Digital Output (Stand-in HDMI)"};
  chatmic::AudioDeviceList devices;
  for (int index = 0; index < kDefaultDevicesPerSide; ++index) {
    chatmic::AudioDeviceInfo device;
    // Distinct per side and device: 'I' or 'O', the index, then a fixed pattern.
    device.id[0] = side == kInputSide ? 'I' : 'O';
    device.id[1] = static_cast<std::uint8_t>(index);
    for (std::size_t k = 2; k < device.id.size(); ++k) {
      device.id[k] = static_cast<std::uint8_t>(0x10 * static_cast<std::size_t>(index) + k);
    }
    device.name =
        (side == kInputSide ? kInputNames : kOutputNames)[static_cast<std::size_t>(index)];
    device.detail = std::wstring(L"{0.0.") + (side == kInputSide ? L"1" : L"0") +
                    L".00000000}.{stand-in-" + std::to_wstring(index) + L"}";
    devices.push_back(std::move(device));
  }
  return devices;
}

struct DeviceTable {
  std::mutex mutex;
  chatmic::AudioDeviceList lists[2] = {defaultDevices(kInputSide), defaultDevices(kOutputSide)};
};

DeviceTable& table() {
  static DeviceTable devices;
  return devices;
}

}  // namespace

chatmic::AudioDeviceList currentDevices(int side) {
  DeviceTable& devices = table();
  const std::lock_guard lock(devices.mutex);
  return devices.lists[side == kOutputSide ? 1 : 0];
}

void replaceDevices(int side, chatmic::AudioDeviceList list) {
  DeviceTable& devices = table();
  const std::lock_guard lock(devices.mutex);
  devices.lists[side == kOutputSide ? 1 : 0] = std::move(list);
}

void restoreDefaultDevices() {
  DeviceTable& devices = table();
  const std::lock_guard lock(devices.mutex);
  devices.lists[0] = defaultDevices(kInputSide);
  devices.lists[1] = defaultDevices(kOutputSide);
}

}  // namespace audioengine
