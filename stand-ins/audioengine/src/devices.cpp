/*
 * Keeps the process-wide device lists, one for each side, and turns a sound server's devices into
 * the same kind of record. The lists sit in one table behind one mutex and start out with the
 * defaults; readers get a copy, so a later replacement does not change a list already handed out.
 * Server devices are converted on each call and not stored here.
 */
#include "devices.h"

#include <string>
#include <string_view>

#include "audioengine/engine_test_hooks.h"
#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"
#include "platform/text/wide_text.h"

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
      // For output device 2 the id starts 4f 02 22 23 and goes on up to 2f in byte 15.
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
  platform::Mutex mutex;
  chatmic::AudioDeviceList lists[2] GUARDED_BY(mutex) = {defaultDevices(kInputSide),
                                                         defaultDevices(kOutputSide)};
};

DeviceTable& table() {
  // Made on the first call, which C++ guards against concurrent callers, so the table is ready
  // whenever it is first asked for.
  static DeviceTable devices;
  return devices;
}

}  // namespace

chatmic::AudioDeviceList currentDevices(int side) {
  DeviceTable& devices = table();
  const platform::MutexGuard lock(devices.mutex);
  // A side other than kOutputSide means list 0, so the index stays in range. The copy is complete
  // before the lock is let go.
  return devices.lists[side == kOutputSide ? 1 : 0];
}

void replaceDevices(int side, chatmic::AudioDeviceList list) {
  DeviceTable& devices = table();
  const platform::MutexGuard lock(devices.mutex);
  devices.lists[side == kOutputSide ? 1 : 0] = std::move(list);
}

void restoreDefaultDevices() {
  DeviceTable& devices = table();
  const platform::MutexGuard lock(devices.mutex);
  devices.lists[0] = defaultDevices(kInputSide);
  devices.lists[1] = defaultDevices(kOutputSide);
}

namespace {

// FNV-1a, 64 bits, from a given start.
std::uint64_t hashOf(std::string_view text, std::uint64_t hash) {
  for (const char c : text) {
    // Through unsigned char, since a negative char would be sign-extended and change the upper
    // bits of the hash as well.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

chatmic::AudioDeviceInfo serverDeviceInfo(int side, const ServerDevice& device) {
  chatmic::AudioDeviceInfo info;
  // The prefix gives a source and a sink of the same name different ids. Changing it, or the hash,
  // changes every server device's id, and ids kept from earlier runs no longer match.
  const std::string key = std::string(side == kInputSide ? "source:" : "sink:") + device.name;
  // Two halves from two starting points: 128 bits, with no chance of a clash in practice.
  const std::uint64_t halves[2] = {hashOf(key, 0xcbf29ce484222325ULL),
                                   hashOf(key, 0x84222325cbf29ce4ULL)};
  for (std::size_t k = 0; k < info.id.size(); ++k) {
    // Bytes 0 to 7 come from the first half and 8 to 15 from the second, lowest byte first: k = 9
    // takes bits 8 to 15 of halves[1]. Shifting makes the id independent of the machine's byte
    // order.
    info.id[k] = static_cast<std::uint8_t>(halves[k / 8] >> (8 * (k % 8)));
  }
  info.name = platform::fromUtf8(device.description);
  info.detail = platform::fromUtf8(device.name);
  return info;
}

// Keeps the order given; no devices give an empty list.
chatmic::AudioDeviceList serverDeviceList(int side, const std::vector<ServerDevice>& devices) {
  chatmic::AudioDeviceList list;
  list.reserve(devices.size());
  for (const ServerDevice& device : devices) list.push_back(serverDeviceInfo(side, device));
  return list;
}

}  // namespace audioengine
