// Brings a WAV file's audio to what the service plays: 44,100 Hz, two
// channels, 16 bits. A mono file goes to both channels, a file of more
// channels gives its first two (front left and right); another rate is
// resampled with libsamplerate where the build has it (Debian:
// libsamplerate0-dev), else with a linear interpolator.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "wav_io.h"

namespace audiohost {

inline constexpr std::uint32_t kServiceRate = 44'100;
inline constexpr std::uint16_t kServiceChannels = 2;
inline constexpr std::size_t kServiceBytesPerSecond = kServiceRate * kServiceChannels * 2u;

// Interleaved stereo at 44,100 Hz.
[[nodiscard]] std::vector<std::int16_t> toServiceFormat(const PcmAudio& audio);
// The same for any channel count up to two: mono or stereo, channels kept.
[[nodiscard]] std::vector<std::int16_t> toStereo(const PcmAudio& audio);

// Interleaved stereo from one rate to another.
[[nodiscard]] std::vector<std::int16_t> resampleStereo(std::span<const std::int16_t> stereo,
                                                       std::uint32_t fromRate,
                                                       std::uint32_t toRate);
// "libsamplerate (sinc, medium quality)" or "linear interpolation".
[[nodiscard]] const char* resamplerName();

}  // namespace audiohost
