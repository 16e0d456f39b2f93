// Resampling for builds without libsamplerate: linear interpolation between
// neighbouring frames. Good enough to listen to, not for measurements.
#include <cmath>

#include "audio_convert.h"

namespace audiohost {

std::vector<std::int16_t> resampleStereo(std::span<const std::int16_t> stereo,
                                         std::uint32_t fromRate, std::uint32_t toRate) {
  const std::size_t frames = stereo.size() / 2;
  // Empty input has to leave here, since frames - 1 below would wrap around.
  if (frames == 0 || fromRate == toRate) return {stereo.begin(), stereo.end()};
  // Input frames per output frame: 22,050 to 44,100 Hz gives 0.5, so 100 frames become 200.
  const double step = static_cast<double>(fromRate) / toRate;
  const auto outFrames = static_cast<std::size_t>(static_cast<double>(frames) / step);
  std::vector<std::int16_t> result(outFrames * 2);
  for (std::size_t frame = 0; frame < outFrames; ++frame) {
    const double position = static_cast<double>(frame) * step;
    // The clamps keep both neighbours inside the input. In that example output frame 199 sits at
    // 99.5, where left and right are both 99 and the last sample is held.
    const auto left = std::min(static_cast<std::size_t>(position), frames - 1);
    const std::size_t right = std::min(left + 1, frames - 1);
    const double weight = position - static_cast<double>(left);
    for (std::size_t channel = 0; channel < 2; ++channel) {
      // At position 2.25 this is 0.75 of frame 2 plus 0.25 of frame 3.
      const double value =
          stereo[2 * left + channel] * (1.0 - weight) + stereo[2 * right + channel] * weight;
      result[2 * frame + channel] = static_cast<std::int16_t>(std::lround(value));
    }
  }
  return result;
}

const char* resamplerName() { return "linear interpolation"; }

}  // namespace audiohost
