// Loading our stand-in libraries from the test's bin folder as the module
// does, and measuring the audio that comes out of them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "platform/process/dynamic_library.h"
#include "platform/process/process_info.h"
#include "support/program_folder.h"

namespace stand_in_test {

// A reference bound to besideProgram itself, so the path functions below call it directly under
// this name.
inline constexpr auto& besideTheTests = test_support::besideProgram;

// One loaded library for one test; freed at the end.
class LoadedLibrary {
 public:
  // A failed load leaves a null handle, which loaded() reports; check that before calling find().
  explicit LoadedLibrary(const std::wstring& path) : handle_(platform::loadLibrary(path)) {}
  ~LoadedLibrary() {
    if (handle_ != nullptr) (void)platform::freeLibrary(handle_);
  }
  // A copy would free the same handle a second time.
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  [[nodiscard]] bool loaded() const { return handle_ != nullptr; }
  // The caller names the function's type and nothing checks it against the library. The pointer is
  // good only while this object lives, so whatever the library made must be released before then.
  template <typename Function>
  [[nodiscard]] Function find(const char* name) const {
    return reinterpret_cast<Function>(platform::findSymbol(handle_, name));
  }

 private:
  platform::LibraryHandle handle_;
};

// The engine lies in the audiosdk subfolder; the other two libraries lie directly beside the
// tests.
inline std::wstring enginePath() {
  return besideTheTests(L"audiosdk/" + platform::sharedLibraryFileName(L"AudioEngine"));
}
inline std::wstring utilPath() {
  return besideTheTests(platform::sharedLibraryFileName(L"AudioUtil"));
}
inline std::wstring pluginPath() {
  return besideTheTests(platform::sharedLibraryFileName(L"zpvoiceeffect"));
}

// 16-bit samples from and to byte strings.
inline std::vector<std::int16_t> samplesOf(const std::string& bytes) {
  // An odd last byte is dropped: 5 bytes give 2 samples.
  std::vector<std::int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}
// The inverse of samplesOf, with the samples in the machine's own byte order.
inline std::string bytesOf(const std::vector<std::int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

// One channel of interleaved audio, from frame `skip` on.
inline std::vector<double> channelOf(const std::vector<std::int16_t>& samples, int channels,
                                     int channel, std::size_t skip = 0) {
  std::vector<double> out;
  for (std::size_t i =
           skip * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel);
       i < samples.size(); i += static_cast<std::size_t>(channels)) {
    out.push_back(samples[i]);
  }
  return out;
}

// Each channel gets the same value, and the sine starts at zero phase. The amplitude must fit in
// 16 bits, as the cast does not clamp.
inline std::vector<std::int16_t> tone(double hertz, double amplitude, int rate, int channels,
                                      std::size_t frames) {
  std::vector<std::int16_t> samples;
  samples.reserve(frames * static_cast<std::size_t>(channels));
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const double value =
        amplitude * std::sin(2 * std::numbers::pi * hertz * static_cast<double>(frame) / rate);
    for (int c = 0; c < channels; ++c)
      samples.push_back(static_cast<std::int16_t>(std::lround(value)));
  }
  return samples;
}

// Frequency from the rising zero crossings (interpolated), in Hz.
inline double measuredFrequency(const std::vector<double>& signal, int rate) {
  // A negative value means no crossing yet; a real position is always above 0.
  double first = -1;
  double last = -1;
  int crossings = 0;
  for (std::size_t i = 1; i < signal.size(); ++i) {
    if (signal[i - 1] < 0 && signal[i] >= 0) {
      // The line between the two samples is cut at zero: from -3 to 1 the crossing lies -3 / -4 =
      // 0.75 of a sample after the first. The divisor cannot be 0, since the first is below zero
      // and the second is not.
      const double at = static_cast<double>(i - 1) + signal[i - 1] / (signal[i - 1] - signal[i]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  // The crossings enclose one period fewer than their number: 11 of them across 441 samples at
  // 44100 Hz give 10 * 44100 / 441 = 1000 Hz.
  return (crossings - 1) * rate / (last - first);
}

// A sine of amplitude A measures A / sqrt(2), which is what the tests compare with.
inline double rootMeanSquare(const std::vector<double>& signal) {
  if (signal.empty()) return 0;
  double sum = 0;
  for (const double value : signal) sum += value * value;
  return std::sqrt(sum / static_cast<double>(signal.size()));
}

// Amplitude of one frequency (Goertzel), in sample units.
inline double amplitudeAt(const std::vector<double>& signal, double hertz, int rate) {
  // Sums the signal against a cosine and a sine of this frequency, so the tone's phase does not
  // matter. Over many periods a sine of amplitude A sums to about A * n / 2, hence the factor 2 /
  // n at the end. The signal must not be empty.
  const double w = 2 * std::numbers::pi * hertz / rate;
  double re = 0;
  double im = 0;
  for (std::size_t i = 0; i < signal.size(); ++i) {
    re += signal[i] * std::cos(w * static_cast<double>(i));
    im -= signal[i] * std::sin(w * static_cast<double>(i));
  }
  return 2 * std::hypot(re, im) / static_cast<double>(signal.size());
}

}  // namespace stand_in_test
