// Linux: libsamplerate's sinc converter (Debian package libsamplerate0-dev).
#include <samplerate.h>

#include <cstdio>

#include "resampler.h"

namespace audioutil {
namespace {

// Owns the SRC_STATE, which carries the filter's history from one process() call to the next;
// copying is deleted because two owners would both free it.
class LibsamplerateResampler final : public Resampler {
 public:
  LibsamplerateResampler(SRC_STATE* state, double ratio, int channels)
      : state_(state), ratio_(ratio), channels_(static_cast<std::size_t>(channels)) {}
  ~LibsamplerateResampler() override { src_delete(state_); }
  LibsamplerateResampler(const LibsamplerateResampler&) = delete;
  LibsamplerateResampler& operator=(const LibsamplerateResampler&) = delete;

  void process(const float* input, std::size_t frameCount, std::vector<float>& output) override {
    // Room for the expected output plus 64 spare frames: 480 frames at ratio 2 give 960 + 64 =
    // 1024, times the channel count.
    std::vector<float> produced(
        (static_cast<std::size_t>(static_cast<double>(frameCount) * ratio_) + 64) * channels_);
    while (true) {
      SRC_DATA data{};
      data.data_in = input;
      data.input_frames = static_cast<long>(frameCount);
      data.data_out = produced.data();
      data.output_frames = static_cast<long>(produced.size() / channels_);
      // More input may follow, so the library holds back the tail it cannot finish yet instead of
      // flushing it.
      data.end_of_input = 0;
      data.src_ratio = ratio_;
      if (const int error = src_process(state_, &data); error != 0) {
        std::fprintf(stderr, "AudioUtil: %s\n", src_strerror(error));
        return;
      }
      output.insert(output.end(), produced.begin(),
                    produced.begin() + data.output_frames_gen * static_cast<long>(channels_));
      // One call may take only part of the input, so the pointer and the count move on by what was
      // used.
      const auto used = static_cast<std::size_t>(data.input_frames_used);
      input += used * channels_;
      frameCount -= used;
      // The second condition ends the loop when a call neither takes nor gives anything, which
      // would otherwise repeat forever.
      if (frameCount == 0 || (used == 0 && data.output_frames_gen == 0)) return;
    }
  }

 private:
  SRC_STATE* state_;
  double ratio_;
  std::size_t channels_;
};

}  // namespace

std::unique_ptr<Resampler> createResampler(int sourceRate, int targetRate, int channels) {
  const double ratio = static_cast<double>(targetRate) / sourceRate;
  if (src_is_valid_ratio(ratio) == 0) return nullptr;
  int error = 0;
  SRC_STATE* state = src_new(SRC_SINC_MEDIUM_QUALITY, channels, &error);
  if (state == nullptr) return nullptr;
  return std::make_unique<LibsamplerateResampler>(state, ratio, channels);
}

}  // namespace audioutil
