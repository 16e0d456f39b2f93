// The report block of the tests' peer program (acquisition_peer): a named
// shared-memory block through which a test tells the peer how to answer and
// the peer tells the test what it saw. Counters and settings are 32-bit
// words used atomically (the view is page-aligned and every word offset is a
// multiple of 4); the copied blocks are plain bytes that the peer writes
// before it increments the matching counter.
//
// The copies hold the bytes exactly as the peer found them in the service's
// blocks, so that a test reads every field at its own offset and does not go
// through the codec it is testing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace acquisition_test {

struct PeerReport {
  // Words written by the peer.
  static constexpr std::size_t kReady = 0;           // 1 once all channels are open
  static constexpr std::size_t kActionRequests = 4;  // requests seen on the action pair
  static constexpr std::size_t kActionAnswers = 8;   // responses written on the action pair
  static constexpr std::size_t kBufferRequests = 12;
  static constexpr std::size_t kBufferAnswers = 16;
  static constexpr std::size_t kOutputReads = 20;  // output blocks read, any context
  // Words written by the test, read by the peer for each request.
  static constexpr std::size_t kResult = 24;           // result byte of the answers
  static constexpr std::size_t kValue = 28;            // value of the answers
  static constexpr std::size_t kDelayMs = 32;          // answer this late
  static constexpr std::size_t kSilent = 36;           // 1: never answer
  static constexpr std::size_t kExitOnRequest = 40;    // 1: end the process on a request
  static constexpr std::size_t kValueIsSequence = 44;  // 1: value = requests seen on the pair
  static constexpr std::size_t kHostPidFilter = 48;    // serve only this host (0: any)
  static constexpr std::size_t kQuit = 52;             // 1: end the process now
  // Action codes of the action pair, in order of arrival (the first 16).
  static constexpr std::size_t kActionHistory = 56;
  static constexpr std::size_t kHistoryLength = 16;
  // Raw copies.
  static constexpr std::size_t kRequestSize = 32;
  static constexpr std::size_t kLastActionRequest = kActionHistory + 4 * kHistoryLength;
  static constexpr std::size_t kLastBufferRequest = kLastActionRequest + kRequestSize;
  static constexpr std::size_t kOutputBlockSize = 20'492;
  static constexpr std::size_t kLastOutputBlock = kLastBufferRequest + kRequestSize;
  static constexpr std::size_t kSize = kLastOutputBlock + kOutputBlockSize;

  explicit PeerReport(std::span<std::byte> block) : block_(block) {}
  [[nodiscard]] bool usable() const { return block_.size() >= kSize; }

  [[nodiscard]] std::uint32_t load(std::size_t offset) const { return word(offset).load(); }
  void store(std::size_t offset, std::uint32_t value) const { word(offset).store(value); }
  std::uint32_t increment(std::size_t offset) const { return word(offset).fetch_add(1) + 1; }

  [[nodiscard]] std::span<std::byte> area(std::size_t offset, std::size_t size) const {
    return block_.subspan(offset, size);
  }

 private:
  [[nodiscard]] std::atomic_ref<std::uint32_t> word(std::size_t offset) const {
    // The block is a mapped view; its words exist for as long as it is mapped.
    return std::atomic_ref<std::uint32_t>(
        *reinterpret_cast<std::uint32_t*>(block_.subspan(offset, 4).data()));
  }

  std::span<std::byte> block_;
};

// Little-endian fields as a test reads them from a raw copy.
template <class Unsigned>
[[nodiscard]] Unsigned readLe(std::span<const std::byte> bytes, std::size_t offset) {
  Unsigned value = 0;
  const auto field = bytes.subspan(offset, sizeof(Unsigned));
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    value = static_cast<Unsigned>(value | (static_cast<Unsigned>(field[i]) << (8 * i)));
  }
  return value;
}

}  // namespace acquisition_test
