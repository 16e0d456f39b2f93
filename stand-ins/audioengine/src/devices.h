// The device lists every engine reports: three of each side by default,
// replaceable by tests. Process-wide; one mutex.
#pragma once

#include "chatmic/audio_engine.h"

namespace audioengine {

chatmic::AudioDeviceList currentDevices(int side);  // 0 input, 1 output
void replaceDevices(int side, chatmic::AudioDeviceList devices);
void restoreDefaultDevices();

}  // namespace audioengine
