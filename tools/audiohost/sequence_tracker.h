// Follows the sequence numbers that the sampler puts beside each captured
// block (audiosample/capture_record.h). A number that jumps ahead is a gap
// (blocks skipped or lost); another sampler process id (or a number that
// goes back) means a new sampler began counting again: a relaunch. The same number again is the
// same block delivered twice (the service read a slot the sampler had already written again and
// signalled once more), which a recording must drop.
#pragma once

#include <cstdint>
#include <span>

namespace audiohost {

class SequenceTracker {
 public:
  enum class Block { kNew, kRepeat, kUnnumbered };

  // The second byte area of one block of the context.
  Block observe(std::span<const std::byte> secondArea);

  [[nodiscard]] std::uint64_t relaunches() const { return relaunches_; }
  [[nodiscard]] std::uint64_t gaps() const { return gaps_; }
  [[nodiscard]] std::uint64_t missingBlocks() const { return missing_; }
  [[nodiscard]] std::uint64_t repeats() const { return repeats_; }
  // Blocks without a readable record (another sampler, or a damaged area).
  [[nodiscard]] std::uint64_t unnumberedBlocks() const { return unnumbered_; }

 private:
  bool haveLast_ = false;
  std::uint64_t last_ = 0;
  std::uint32_t lastProcessId_ = 0;
  std::uint64_t relaunches_ = 0;
  std::uint64_t gaps_ = 0;
  std::uint64_t missing_ = 0;
  std::uint64_t repeats_ = 0;
  std::uint64_t unnumbered_ = 0;
};

}  // namespace audiohost
