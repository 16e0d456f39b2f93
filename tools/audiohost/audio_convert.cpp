/*
 * Reduces interleaved audio to two channels first, then resamples it, and only if its rate is not
 * already kServiceRate.
 */
#include "audio_convert.h"

namespace audiohost {

std::vector<std::int16_t> toStereo(const PcmAudio& audio) {
  const std::size_t frames = audio.frames();
  std::vector<std::int16_t> stereo(frames * 2);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const std::size_t in = frame * audio.channels;
    stereo[2 * frame] = audio.samples[in];
    // Mono reads its one sample twice; with 6 channels, frame 2 reads samples 12 and 13.
    stereo[2 * frame + 1] = audio.samples[in + (audio.channels > 1 ? 1 : 0)];
  }
  return stereo;
}

std::vector<std::int16_t> toServiceFormat(const PcmAudio& audio) {
  std::vector<std::int16_t> stereo = toStereo(audio);
  if (audio.rate == kServiceRate) return stereo;
  return resampleStereo(stereo, audio.rate, kServiceRate);
}

}  // namespace audiohost
