// The audio utility library's converter: 16-bit PCM from any rate and
// channel count to the rate and channel count asked for, as a stream (state
// is kept between calls, so blocks join without clicks). Owned by its
// creator, ended by release(); one thread at a time.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "audioutil_export.h"
#include "chatmic/audio_engine.h"
#include "resampler.h"

namespace audioutil {
namespace {

constexpr int kLowestRate = 1000;
constexpr int kHighestRate = 384000;
constexpr int kMostChannels = 8;

// Target channel t takes source channel t when there are enough, repeats
// them cyclically when upmixing (mono to both sides), and averages the
// source channels that fold onto it when downmixing (stereo to mono).
void mapChannels(const std::vector<float>& input, int from, int to, std::vector<float>& output) {
  const auto sourceChannels = static_cast<std::size_t>(from);
  const auto targetChannels = static_cast<std::size_t>(to);
  const std::size_t frames = input.size() / sourceChannels;
  output.assign(frames * targetChannels, 0.0f);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const float* in = input.data() + frame * sourceChannels;
    float* out = output.data() + frame * targetChannels;
    if (targetChannels >= sourceChannels) {
      for (std::size_t t = 0; t < targetChannels; ++t) out[t] = in[t % sourceChannels];
    } else {
      for (std::size_t t = 0; t < targetChannels; ++t) {
        float sum = 0.0f;
        int folded = 0;
        for (std::size_t s = t; s < sourceChannels; s += targetChannels, ++folded) sum += in[s];
        out[t] = sum / static_cast<float>(folded);
      }
    }
  }
}

class Converter final : public chatmic::AudioConverter {
 public:
  Converter(int sourceChannels, int targetChannels, std::unique_ptr<Resampler> resampler)
      : sourceChannels_(sourceChannels),
        targetChannels_(targetChannels),
        resampler_(std::move(resampler)) {}
  ~Converter() = default;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  void release() override { delete this; }

  void convert(const std::uint8_t* data, int length, std::string& output) override {
    if (data == nullptr || length <= 0) return;
    // A frame split across calls waits for its other bytes.
    const std::size_t frameBytes = 2 * static_cast<std::size_t>(sourceChannels_);
    carried_.insert(carried_.end(), data, data + length);
    const std::size_t frames = carried_.size() / frameBytes;
    std::vector<float> samples(frames * static_cast<std::size_t>(sourceChannels_));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      std::int16_t sample = 0;
      std::memcpy(&sample, carried_.data() + 2 * i, 2);
      samples[i] = static_cast<float>(sample) / 32768.0f;
    }
    carried_.erase(carried_.begin(),
                   carried_.begin() + static_cast<std::ptrdiff_t>(frames * frameBytes));

    // Resample the fewer channels: downmix first, upmix afterwards.
    const int resampledChannels = std::min(sourceChannels_, targetChannels_);
    std::vector<float> narrowed;
    const std::vector<float>* current = &samples;
    if (targetChannels_ < sourceChannels_) {
      mapChannels(samples, sourceChannels_, targetChannels_, narrowed);
      current = &narrowed;
    }
    std::vector<float> resampled;
    if (resampler_ != nullptr) {
      resampler_->process(current->data(),
                          current->size() / static_cast<std::size_t>(resampledChannels), resampled);
      current = &resampled;
    }
    std::vector<float> widened;
    if (targetChannels_ > sourceChannels_) {
      mapChannels(*current, sourceChannels_, targetChannels_, widened);
      current = &widened;
    }
    const std::size_t start = output.size();
    output.resize(start + 2 * current->size());
    for (std::size_t i = 0; i < current->size(); ++i) {
      const float scaled = std::round((*current)[i] * 32768.0f);
      const auto sample = static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
      std::memcpy(output.data() + start + 2 * i, &sample, 2);
    }
  }

 private:
  const int sourceChannels_;
  const int targetChannels_;
  std::unique_ptr<Resampler> resampler_;  // null when the rates are equal
  std::vector<std::uint8_t> carried_;     // bytes of an incomplete frame
};

}  // namespace
}  // namespace audioutil

extern "C" AUDIOUTIL_EXPORT chatmic::AudioConverter* CreateAudioConverter(int sourceRate,
                                                                          int targetRate,
                                                                          int sourceChannels,
                                                                          int targetChannels) {
  using namespace audioutil;
  if (sourceRate < kLowestRate || sourceRate > kHighestRate || targetRate < kLowestRate ||
      targetRate > kHighestRate || sourceChannels < 1 || sourceChannels > kMostChannels ||
      targetChannels < 1 || targetChannels > kMostChannels) {
    return nullptr;
  }
  std::unique_ptr<Resampler> resampler;
  if (sourceRate != targetRate) {
    resampler = createResampler(sourceRate, targetRate, std::min(sourceChannels, targetChannels));
    if (resampler == nullptr) return nullptr;
  }
  return new Converter(sourceChannels, targetChannels, std::move(resampler));
}
