// Resampling through libsamplerate (Debian: libsamplerate0-dev).
#include <samplerate.h>

#include <cmath>
#include <string>

#include "audio_convert.h"
#include "command_line.h"

namespace audiohost {

std::vector<std::int16_t> resampleStereo(std::span<const std::int16_t> stereo,
                                         std::uint32_t fromRate, std::uint32_t toRate) {
  const std::size_t frames = stereo.size() / 2;
  if (frames == 0 || fromRate == toRate) return {stereo.begin(), stereo.end()};
  std::vector<float> in(frames * 2);
  // This call counts samples over both channels, while SRC_DATA below counts frames, hence
  // in.size() here and frames there.
  src_short_to_float_array(stereo.data(), in.data(), static_cast<int>(in.size()));
  const double ratio = static_cast<double>(toRate) / fromRate;
  // Rounded up, with 16 frames to spare: 100 frames from 48,000 to 44,100 Hz give 91.875, so 92 +
  // 16 = 108.
  const auto outFrames =
      static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * ratio)) + 16;
  std::vector<float> out(outFrames * 2);
  SRC_DATA data{};
  data.data_in = in.data();
  data.input_frames = static_cast<long>(frames);
  data.data_out = out.data();
  data.output_frames = static_cast<long>(outFrames);
  data.src_ratio = ratio;
  const int error = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 2);
  if (error != 0) throw RunError(std::string("resampling failed: ") + src_strerror(error));
  // Only the frames really produced are kept; the unused end of out is left behind.
  std::vector<std::int16_t> result(static_cast<std::size_t>(data.output_frames_gen) * 2);
  // Filtering can overshoot full scale; this conversion clips such samples, where a plain cast
  // would not.
  src_float_to_short_array(out.data(), result.data(), static_cast<int>(result.size()));
  return result;
}

const char* resamplerName() { return "libsamplerate (sinc, medium quality)"; }

}  // namespace audiohost
