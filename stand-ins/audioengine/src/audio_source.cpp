/*
 * Produces the 16-bit stereo audio for a capture stream. sourceFromEnvironment() parses the
 * setting and picks a source; each later fill() carries on where the last one ended, as both
 * sources keep their position between calls. A setting that cannot be used ends in the default
 * tone, so the caller gets a source in every case.
 */
#include "audio_source.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string_view>

#include "wav_file.h"

namespace audioengine {

void ToneSource::fill(std::int16_t* frames, std::size_t frameCount) {
  for (std::size_t frame = 0; frame < frameCount; ++frame, ++frameIndex_) {
    // The phase from the frame index, so the tone never drifts however long it runs.
    const double cycles = std::fmod(static_cast<double>(frameIndex_) * hertz_ / kCaptureRate, 1.0);
    // The sine lies within -1 to 1, so the rounded value is at most 8000 either way and fits 16
    // bits without a clamp.
    const auto sample = static_cast<std::int16_t>(
        std::lround(kToneAmplitude * std::sin(2 * std::numbers::pi * cycles)));
    frames[2 * frame] = sample;
    frames[2 * frame + 1] = sample;
  }
}

void WavSource::fill(std::int16_t* frames, std::size_t frameCount) {
  for (std::size_t i = 0; i < 2 * frameCount; ++i) {
    frames[i] = samples_[position_];
    // Wraps to the first sample at the end, which needs samples_ not to be empty. An even number
    // of samples keeps left and right in their places across the wrap.
    position_ = (position_ + 1) % samples_.size();
  }
}

std::unique_ptr<AudioSource> sourceFromEnvironment() {
  const char* setting = std::getenv("AUDIOENGINE_SOURCE");
  const std::string_view text = setting != nullptr ? setting : "";
  if (text.starts_with("wav:")) {
    WavAudio audio;
    std::string error;
    const std::string path(text.substr(4));
    if (!readWavFile(path, audio, error)) {
      std::fprintf(stderr, "AudioEngine: %s; playing the tone instead\n", error.c_str());
    } else if (audio.sampleRate != kCaptureRate || audio.channels > 2 || audio.samples.size() < 2) {
      std::fprintf(stderr, "AudioEngine: %s is not 44,100 Hz mono or stereo; playing the tone\n",
                   path.c_str());
    } else {
      std::vector<std::int16_t> stereo;
      if (audio.channels == 1) {
        stereo.reserve(2 * audio.samples.size());
        for (const std::int16_t sample : audio.samples) stereo.insert(stereo.end(), 2, sample);
      } else {
        stereo = std::move(audio.samples);
        // Drops an unpaired last sample: 7 samples become 6. At least 2 were checked for above, so
        // the result is not empty.
        stereo.resize(stereo.size() & ~std::size_t{1});
      }
      return std::make_unique<WavSource>(std::move(stereo));
    }
  } else if (text.starts_with("tone:")) {
    // Text that is not a number gives 0 here and is refused by the range check.
    const double hertz = std::atof(std::string(text.substr(5)).c_str());
    if (hertz > 0 && hertz < kCaptureRate / 2.0) return std::make_unique<ToneSource>(hertz);
    std::fprintf(stderr, "AudioEngine: tone frequency out of range; playing %g Hz\n",
                 kDefaultToneHertz);
  }
  return std::make_unique<ToneSource>(kDefaultToneHertz);
}

}  // namespace audioengine
