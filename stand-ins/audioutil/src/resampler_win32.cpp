// Windows: the cross build has no libsamplerate, so our own filter serves.
#include "resampler.h"
#include "sinc_resampler.h"

namespace audioutil {

std::unique_ptr<Resampler> createResampler(int sourceRate, int targetRate, int channels) {
  return std::make_unique<SincResampler>(sourceRate, targetRate, channels);
}

}  // namespace audioutil
