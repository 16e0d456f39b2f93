// Where captured audio comes from: a tone (default) or a looped WAV file,
// chosen by AUDIOENGINE_SOURCE ("tone", "tone:<hertz>", "wav:<path>").
// Owned by one capture stream and entered only by its thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace audioengine {

inline constexpr int kCaptureRate = 44100;
inline constexpr int kCaptureChannels = 2;
inline constexpr std::size_t kFramesPerBlock = kCaptureRate / 100;  // 10 ms
inline constexpr std::size_t kBytesPerBlock = kFramesPerBlock * kCaptureChannels * 2;
inline constexpr double kDefaultToneHertz = 440.0;
inline constexpr double kToneAmplitude = 8000.0;

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Fills frameCount two-channel frames.
  virtual void fill(std::int16_t* frames, std::size_t frameCount) = 0;
};

class ToneSource final : public AudioSource {
 public:
  explicit ToneSource(double hertz) : hertz_(hertz) {}
  void fill(std::int16_t* frames, std::size_t frameCount) override;

 private:
  double hertz_;
  std::uint64_t frameIndex_ = 0;
};

// 44,100 Hz files only (1 or 2 channels; mono is sent to both), played in a loop.
class WavSource final : public AudioSource {
 public:
  explicit WavSource(std::vector<std::int16_t> stereoSamples)
      : samples_(std::move(stereoSamples)) {}
  void fill(std::int16_t* frames, std::size_t frameCount) override;

 private:
  std::vector<std::int16_t> samples_;  // interleaved stereo, not empty
  std::size_t position_ = 0;
};

// Reads AUDIOENGINE_SOURCE; a source that cannot be used falls back to the
// default tone with a line on stderr.
std::unique_ptr<AudioSource> sourceFromEnvironment();

}  // namespace audioengine
