// Peak and RMS levels of 16-bit audio in dBFS (0 dBFS: a sample of magnitude
// 32768), with a clip count, and the meter line that record shows on stderr.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace audiohost {

struct LevelReading {
  double peakDbfs = 0;               // -infinity for silence
  double rmsDbfs = 0;                // -infinity for silence
  std::uint64_t clippedSamples = 0;  // samples at full scale (32767 or -32768)
  std::uint64_t samples = 0;
};

// Sums up samples as they come; reading() covers everything added since the
// last reset().
class LevelAccumulator {
 public:
  void add(std::span<const std::int16_t> samples);
  void reset();
  [[nodiscard]] LevelReading reading() const;

 private:
  std::uint32_t peak_ = 0;
  double sumOfSquares_ = 0;
  std::uint64_t clipped_ = 0;
  std::uint64_t samples_ = 0;
};

[[nodiscard]] LevelReading measureLevels(std::span<const std::int16_t> samples);

// "-6.0", or "-inf" for silence.
[[nodiscard]] std::string formatDbfs(double dbfs);

// One meter line (no line end): elapsed time, peak, RMS, clip flag, and the
// relaunches and gaps seen so far.
[[nodiscard]] std::string formatMeterLine(const LevelReading& reading, double elapsedSeconds,
                                          std::uint64_t relaunches, std::uint64_t gaps);

}  // namespace audiohost
