#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace audiochatmic {

// The engine's opaque 16-byte device identifier, handed back by value.
using AudioDeviceId = std::array<std::uint8_t, 16>;

struct AudioDeviceInfo {
  AudioDeviceId id{};
  std::wstring name;    // first text, as the engine supplies it
  std::wstring detail;  // second text, as the engine supplies it
};

using AudioDeviceList = std::vector<AudioDeviceInfo>;

}  // namespace audiochatmic
