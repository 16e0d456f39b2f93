// The capture thread's reading of the input data block across signals,
// catch-up through the slots included, against a model sampler that the
// input steers: it writes numbered blocks in ascending slot order (in
// bursts too) or into one fixed slot, signals twice, sends heartbeats and
// identical silence, or scribbles over the block (keeping to one pattern
// between two signals, see below). Whatever it does, no numbered block
// handed on is older than one before it (nothing stale), none comes twice
// once the sampler is known to cycle, each was really written, and nothing
// outside the block is read.
//
// The first byte says whether the model also keeps the input sequence
// record. It then may write any slot in any order, and the input may put
// any bytes into the record, a stale record of an earlier launch or
// another process's in its place. Whenever the numbers decide, nothing
// comes twice; while the record stays the model's own, every block it
// numbered is handed on or counted lost, exactly.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "acquisition/capture_reader.h"
#include "fuzz_input.h"
#include "ipc/blocks.h"
#include "ipc/sequence_record.h"

namespace {

using ipc::InputDataBlock;
using ipc::InputSequenceRecordBlock;

constexpr std::uint32_t kProcessId = 777;
constexpr std::uint64_t kLaunchToken = 0xA5A5'0000'1234'5678u;

// Marks the first area of a numbered block; the number follows it.
constexpr std::uint8_t kMark[8] = {'N', 'U', 'M', 'B', 'E', 'R', 'E', 'D'};
constexpr std::size_t kNumberedSize = sizeof kMark + 8;

class ModelSampler {
 public:
  ModelSampler(std::vector<std::byte>& block, std::vector<std::byte>* record)
      : block_(block), record_(record) {
    sequence_.processId = kProcessId;
    sequence_.launchToken = kLaunchToken;
    if (record_ != nullptr) {
      static_cast<void>(InputSequenceRecordBlock::encode(*record_, sequence_));
    }
  }

  // A numbered block into `slot`, named by the header.
  void writeNumbered(std::size_t slot) {
    std::byte first[kNumberedSize];
    std::memcpy(first, kMark, sizeof kMark);
    const std::uint64_t number = ++written_;
    std::memcpy(first + sizeof kMark, &number, sizeof number);
    write(slot, 1, first, static_cast<std::int64_t>(number % 3));
    trace("numbered", slot);
  }
  // The same silence into the same slot again (a muted fixed-slot sampler).
  void writeSilence(std::size_t slot) {
    const std::byte silence[64] = {};
    write(slot, 1, silence, 2);
    trace("silence", slot);
  }
  void trace(const char* what, std::size_t slot) const {
    if (std::getenv("FUZZ_TRACE") != nullptr) {
      std::fprintf(stderr, "  %s slot %zu (written %llu)\n", what, slot,
                   static_cast<unsigned long long>(written_));
    }
  }
  void writeHeartbeat() {
    static_cast<void>(InputDataBlock::encodeHeader(block_, {0, static_cast<std::int32_t>(last_)}));
  }
  [[nodiscard]] std::uint64_t written() const { return written_; }
  [[nodiscard]] std::size_t nextInOrder() const { return (last_ + 1) % InputDataBlock::kSlotCount; }

 private:
  void write(std::size_t slot, std::int32_t kind, std::span<const std::byte> first,
             std::int64_t context) {
    const std::byte second[4] = {std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}};
    static_cast<void>(InputDataBlock::encodeSlot(block_, static_cast<std::int32_t>(slot), context,
                                                 first, second));
    static_cast<void>(
        InputDataBlock::encodeHeader(block_, {kind, static_cast<std::int32_t>(slot)}));
    last_ = slot;
    if (record_ != nullptr) {
      sequence_.numberBlock(slot, ++contextNumber_);
      static_cast<void>(InputSequenceRecordBlock::encode(*record_, sequence_));
    }
  }

 public:
  // Blocks numbered in the record.
  [[nodiscard]] std::uint64_t numbered() const { return sequence_.latest; }
  // A record of another launch (our process id, another token) or of
  // another process in place of ours; the model's next block writes its own
  // again.
  void replaceRecord(std::uint32_t processId, std::uint64_t token) {
    if (record_ == nullptr) return;
    ipc::InputSequenceRecord other = sequence_;
    other.processId = processId;
    other.launchToken = token;
    static_cast<void>(InputSequenceRecordBlock::encode(*record_, other));
  }

 private:
  std::vector<std::byte>& block_;
  std::vector<std::byte>* record_;
  ipc::InputSequenceRecord sequence_;
  std::uint64_t contextNumber_ = 0;
  std::uint64_t written_ = 0;
  std::size_t last_ = InputDataBlock::kSlotCount - 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  static std::vector<std::byte> block(InputDataBlock::kSize);
  static std::vector<std::byte> record(InputSequenceRecordBlock::kSize);
  std::fill(block.begin(), block.end(), std::byte{0});
  std::fill(record.begin(), record.end(), std::byte{0});
  const bool withRecord = input.takeBool();
  ModelSampler sampler(block, withRecord ? &record : nullptr);
  acquisition::CaptureReader reader(kProcessId, kLaunchToken);
  reader.prime(block, record);
  std::uint64_t lastHandedOn = 0;
  bool scribbled = false;  // after raw bytes the model no longer knows the block
  // While the record is the model's own from the start: every numbered
  // block is handed on or counted lost.
  bool recordOwn = withRecord;
  std::uint64_t accounted = 0;
  // The reader tells a written slot by its contents changing, and the
  // order of writes from what changed, since a block carries no sequence
  // of its own. A sampler that switches pattern between two signals (slots
  // in turn, then one out of turn; or silence rewritten into a slot while
  // the ring wraps) can make it hand on a block out of order. So between
  // two signals the model keeps to one pattern; a switch shows at a signal,
  // where the reader must fall back at once.
  // Slots written out of turn are not a pattern a reader can follow: only
  // the signalled one can be trusted then, and a sampler whose writes
  // happen to fill the slots between two signals in another order looks
  // like one writing them in turn. So the model writes in turn, or into one
  // slot, or silence.
  enum class Pattern { kNone, kInTurn, kOneSlot, kSilence };
  Pattern since = Pattern::kNone;
  std::size_t oneSlot = 0;
  const auto keepsTo = [&](Pattern pattern) {
    if (since != Pattern::kNone && since != pattern) return false;
    since = pattern;
    return true;
  };

  for (int step = 0; step < 4'000 && input.remaining() > 0; ++step) {
    const std::uint8_t op = input.take<std::uint8_t>();
    if (withRecord && op >= 0xF0) {
      switch (op % 4) {
        case 0: {  // any slot, any order: the numbers tell
          sampler.writeNumbered(input.take<std::uint8_t>() % InputDataBlock::kSlotCount);
          since = Pattern::kNone;
          break;
        }
        case 1: {  // raw bytes into the record
          const std::size_t at = input.take<std::uint16_t>() % record.size();
          const auto bytes = input.takeBytes(input.takeSize(16));
          for (std::size_t i = 0; i < bytes.size() && at + i < record.size(); ++i) {
            record[at + i] = std::byte{bytes[i]};
          }
          recordOwn = false;
          break;
        }
        case 2:
          sampler.replaceRecord(kProcessId, kLaunchToken + 1);  // an earlier launch's
          recordOwn = false;
          break;
        default:
          sampler.replaceRecord(kProcessId + 1, kLaunchToken);  // another process's
          recordOwn = false;
          break;
      }
      continue;
    }
    switch (op % 8) {
      case 0: {  // a burst in ascending order
        const std::size_t count = 1 + input.takeSize(20);
        if (!keepsTo(Pattern::kInTurn)) break;
        for (std::size_t n = count; n > 0; --n) sampler.writeNumbered(sampler.nextInOrder());
        break;
      }
      case 1: {  // into one slot (a sampler that keeps a context in its slot)
        const std::size_t slot = input.take<std::uint8_t>() % InputDataBlock::kSlotCount;
        if (since == Pattern::kOneSlot && slot != oneSlot) break;
        if (keepsTo(Pattern::kOneSlot)) sampler.writeNumbered(oneSlot = slot);
        break;
      }
      case 2: {
        const std::size_t slot = input.take<std::uint8_t>() % InputDataBlock::kSlotCount;
        if (keepsTo(Pattern::kSilence)) sampler.writeSilence(slot);
        break;
      }
      case 3:
        sampler.writeHeartbeat();
        break;
      case 4: {  // raw bytes anywhere in the block
        const std::size_t at = input.take<std::uint32_t>() % block.size();
        const auto bytes = input.takeBytes(input.takeSize(32));
        for (std::size_t i = 0; i < bytes.size() && at + i < block.size(); ++i) {
          block[at + i] = std::byte{bytes[i]};
        }
        scribbled = true;
        break;
      }
      case 5:
        reader.readFailed();
        break;
      default: {  // a signal (also one set twice for one block)
        // Until a sampler is seen cycling, a header that names the slot just
        // read with the same contents cannot be told from a sampler writing
        // that block into one slot again, and it is handed on: every block
        // of such a sampler must arrive. Never anything older, though.
        const bool cycling = reader.knowsOrder();
        const auto taken = reader.read(block, record);
        since = Pattern::kNone;
        FUZZ_CHECK(taken.count <= taken.blocks.size());
        if (recordOwn) {
          FUZZ_CHECK(taken.byRecord);
          accounted += taken.count + taken.knownLost;
          FUZZ_CHECK(accounted == sampler.numbered());
        }
        for (std::size_t i = 0; i < taken.count; ++i) {
          const acquisition::SlotContents& handed = *taken.blocks[i];
          FUZZ_CHECK(handed.first.size() <= InputDataBlock::kAreaCapacity);
          FUZZ_CHECK(handed.second.size() <= InputDataBlock::kAreaCapacity);
          if (scribbled || handed.first.size() != kNumberedSize ||
              std::memcmp(handed.first.data(), kMark, sizeof kMark) != 0) {
            continue;
          }
          std::uint64_t number = 0;
          std::memcpy(&number, handed.first.data() + sizeof kMark, sizeof number);
          if (std::getenv("FUZZ_TRACE") != nullptr) {
            std::fprintf(stderr, "step %d: handed on %llu (%zu of %zu)\n", step,
                         static_cast<unsigned long long>(number), i + 1, taken.count);
          }
          FUZZ_CHECK(number >= lastHandedOn);  // nothing stale
          // Once the numbers decide or the sampler is known to cycle, nothing twice.
          FUZZ_CHECK(number > lastHandedOn || (!cycling && !taken.byRecord));
          FUZZ_CHECK(number <= sampler.written());
          lastHandedOn = number;
        }
        break;
      }
    }
  }
  return 0;
}
