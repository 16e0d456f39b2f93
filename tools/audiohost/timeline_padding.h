// Keeps a recording in step with the clock: the silence to put before a
// block so that the file has no hole where audio went missing. Blocks whose
// sequence numbers were skipped are replaced by as many blocks of silence;
// across a sampler relaunch (the numbers start again) the hole is measured
// by the capture times in the blocks' records, which both samplers take
// from the machine's one steady clock. Used by one receiver, under its lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audiosample/capture_record.h"

namespace audiohost {

class TimelinePadding {
 public:
  // Longer holes are not filled: a record that claims one is not believed.
  static constexpr std::int64_t kLongestHoleUs = 60'000'000;

  explicit TimelinePadding(std::size_t bytesPerSecond) : bytesPerSecond_(bytesPerSecond) {}

  // Bytes of silence (whole frames of 4 bytes) due before this new block of
  // `audioBytes` bytes; a repeated block must not be passed.
  std::size_t silenceBefore(const audiosample::CaptureRecord& record, std::size_t audioBytes);

 private:
  std::size_t bytesPerSecond_;
  bool haveLast_ = false;
  std::uint64_t lastSequence_ = 0;
  std::int64_t lastCaptureUs_ = 0;  // when the last block was complete
};

}  // namespace audiohost
