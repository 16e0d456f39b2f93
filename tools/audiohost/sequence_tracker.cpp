#include "sequence_tracker.h"

#include "audiosample/capture_record.h"

namespace audiohost {

SequenceTracker::Block SequenceTracker::observe(std::span<const std::byte> secondArea) {
  const auto record = audiosample::CaptureRecord::decode(secondArea);
  if (!record) {
    ++unnumbered_;
    return Block::kUnnumbered;
  }
  if (haveLast_) {
    // A new sampler counts from 0 again, but its first block the host sees
    // may be numbered above the last one of the old: the process id tells.
    if (record->processId != lastProcessId_ || record->sequence < last_) {
      ++relaunches_;
    } else if (record->sequence == last_) {
      ++repeats_;
      return Block::kRepeat;
    } else if (record->sequence != last_ + 1) {
      ++gaps_;
      missing_ += record->sequence - last_ - 1;
    }
  }
  last_ = record->sequence;
  lastProcessId_ = record->processId;
  haveLast_ = true;
  return Block::kNew;
}

}  // namespace audiohost
