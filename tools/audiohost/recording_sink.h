// Where record and chat record put what arrives: the WAV file, the level
// totals, the live meter on stderr, and the wanted length. Used on the main
// thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "level_meter.h"
#include "wav_io.h"

namespace audiohost {

// UsageError when `seconds` of audio are more than a WAV file holds.
void refuseLengthPastWavLimit(std::optional<double> seconds, std::size_t bytesPerSecond);

class RecordingSink {
 public:
  // `seconds`: the length wanted (none: until stopped); `bytesPerSecond` of
  // the 16-bit audio that arrives.
  RecordingSink(WavWriter& writer, std::optional<double> seconds, std::size_t bytesPerSecond,
                bool drawMeter);

  // Writes what came, cut at the wanted length or at the most the file
  // takes; true once either is reached.
  bool add(const std::string& bytes);
  // Redraws the meter line if it is due.
  void showMeter(std::uint64_t relaunches, std::uint64_t gaps);
  // Ends the meter line and closes the file.
  void finish();
  // Why the recording stopped short, when the file took all it can.
  [[nodiscard]] std::string limitLine() const;

  [[nodiscard]] double seconds() const;
  [[nodiscard]] LevelReading total() const { return total_.reading(); }
  [[nodiscard]] bool full() const { return written_ >= wantedBytes_ || limitReached(); }
  // The file took all it can before the wanted length was in.
  [[nodiscard]] bool limitReached() const {
    return written_ >= mostBytes_ && written_ < wantedBytes_;
  }

 private:
  WavWriter& writer_;
  std::size_t wantedBytes_;
  std::size_t mostBytes_;  // whole frames of what the writer takes
  std::size_t bytesPerSecond_;
  bool drawMeter_;
  bool meterShown_ = false;
  std::string carry_;
  std::size_t written_ = 0;
  LevelAccumulator total_;
  LevelAccumulator window_;
  std::chrono::steady_clock::time_point lastMeter_{};
};

}  // namespace audiohost
