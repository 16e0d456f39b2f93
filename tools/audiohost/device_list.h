// Device records as the tool prints and names them: an index in the list, the
// 16-byte identifier in hex, and the two texts.
#pragma once

#include <optional>
#include <string>

#include "audiochatmic/audio_device_info.h"

namespace audiohost {

[[nodiscard]] std::string hexOf(const audiochatmic::AudioDeviceId& id);
// "<side>\t<index>\t<hex id>\t<name>\t<detail>"
[[nodiscard]] std::string deviceLine(const char* side, std::size_t index,
                                     const audiochatmic::AudioDeviceInfo& device);
// The device named by its index or its hex identifier (any case); UsageError
// naming the side when there is none.
[[nodiscard]] audiochatmic::AudioDeviceId findDevice(const audiochatmic::AudioDeviceList& devices,
                                                     const std::string& name, const char* side);

}  // namespace audiohost
