#include "tone.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace audiosample {
namespace {

constexpr std::size_t kBytesPerFrame = 4;
constexpr double kAmplitude = 16384.0;

// Nearest, halves away from zero (as std::lround), without a library call.
std::int16_t nearestSample(double value) {
  return static_cast<std::int16_t>(static_cast<int>(value + (value < 0 ? -0.5 : 0.5)));
}

}  // namespace

void writeToneBlock(std::span<std::byte> audio, double step, double& phase) {
  const std::size_t frames = audio.size() / kBytesPerFrame;
  const double stepSin = std::sin(step);
  const double stepCos = std::cos(step);
  double sine = std::sin(phase);
  double cosine = std::cos(phase);
  std::byte* out = audio.data();
  for (std::size_t frame = 0; frame < frames; ++frame, out += kBytesPerFrame) {
    const auto bits = static_cast<std::uint16_t>(nearestSample(kAmplitude * sine));
    out[0] = out[2] = static_cast<std::byte>(bits & 0xFFu);
    out[1] = out[3] = static_cast<std::byte>(bits >> 8);
    const double nextSine = sine * stepCos + cosine * stepSin;
    cosine = cosine * stepCos - sine * stepSin;
    sine = nextSine;
  }
  phase = std::fmod(phase + static_cast<double>(frames) * step, 2 * std::numbers::pi);
  if (phase < 0) phase += 2 * std::numbers::pi;
}

}  // namespace audiosample
