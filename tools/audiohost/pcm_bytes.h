// 16-bit little-endian PCM as the service carries it (byte strings) and as
// the tool works on it (samples).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace audiohost {

// The samples of `bytes`; a trailing odd byte waits in `carry` for the next call.
[[nodiscard]] std::vector<std::int16_t> samplesOf(std::string& carry, const std::string& bytes);
[[nodiscard]] std::string bytesOf(std::span<const std::int16_t> samples);

}  // namespace audiohost
