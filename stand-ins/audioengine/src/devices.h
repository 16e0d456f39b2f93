// The device lists every engine without a sound server reports: three of
// each side by default, replaceable by tests. Process-wide; one mutex.
// And the records of a sound server's devices.
#pragma once

#include <vector>

#include "chatmic/audio_engine.h"
#include "sound_server.h"

namespace audioengine {

chatmic::AudioDeviceList currentDevices(int side);  // 0 input, 1 output
void replaceDevices(int side, chatmic::AudioDeviceList devices);
void restoreDefaultDevices();

// A server's device as the module sees it: the id a hash of the side and the
// device's name, so the same device has the same id in every run; the
// description as first text, the name as second.
[[nodiscard]] chatmic::AudioDeviceInfo serverDeviceInfo(int side, const ServerDevice& device);
[[nodiscard]] chatmic::AudioDeviceList serverDeviceList(int side,
                                                        const std::vector<ServerDevice>& devices);

}  // namespace audioengine
