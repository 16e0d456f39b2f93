// The 24-byte record that the sampler puts into the second byte area of every
// captured audio block, beside the audio: which block of its context this is
// and when it was captured. Header-only, so that tests and benchmarks on the
// module's side can read it without linking the sampler.
//
//   offset 0   u32  magic 0x31525341 ("ASR1" in memory)
//   offset 4   u32  process id of the sampler that wrote it (so a reader
//                    tells a relaunch from a gap whatever the numbers do)
//   offset 8   u64  sequence number of the block within its context, from 0
//   offset 16  i64  capture time: std::chrono::steady_clock, microseconds
//
// All fields little-endian, at any alignment.
#pragma once

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace audiosample {

struct CaptureRecord {
  static constexpr std::uint32_t kMagic = 0x31525341u;
  static constexpr std::size_t kSize = 24;
  static constexpr std::size_t kMagicOffset = 0;
  static constexpr std::size_t kProcessIdOffset = 4;
  static constexpr std::size_t kSequenceOffset = 8;
  static constexpr std::size_t kCaptureTimeOffset = 16;

  std::uint64_t sequence = 0;
  std::int64_t captureTimeUs = 0;  // steady_clock, microseconds since its epoch
  std::uint32_t processId = 0;     // the sampler's

  friend bool operator==(const CaptureRecord&, const CaptureRecord&) = default;

  // The steady clock now, in the record's unit.
  [[nodiscard]] static std::int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // Writes the whole record; false (nothing written) if the span is shorter.
  [[nodiscard]] static bool encode(std::span<std::byte> out, const CaptureRecord& record) {
    if (out.size() < kSize) return false;
    store(out, kMagicOffset, kMagic, 4);
    store(out, kProcessIdOffset, record.processId, 4);
    store(out, kSequenceOffset, record.sequence, 8);
    store(out, kCaptureTimeOffset, static_cast<std::uint64_t>(record.captureTimeUs), 8);
    return true;
  }

  // Nullopt unless the area is exactly one record with the magic in place.
  [[nodiscard]] static std::optional<CaptureRecord> decode(std::span<const std::byte> in) {
    if (in.size() != kSize || load(in, kMagicOffset, 4) != kMagic) return std::nullopt;
    CaptureRecord record;
    record.sequence = load(in, kSequenceOffset, 8);
    record.captureTimeUs = static_cast<std::int64_t>(load(in, kCaptureTimeOffset, 8));
    record.processId = static_cast<std::uint32_t>(load(in, kProcessIdOffset, 4));
    return record;
  }

 private:
  // The low `width` bytes of the value; on a little-endian host those are
  // its first bytes in memory, copied at once (the sampler stamps a record
  // for every block of a round).
  static void store(std::span<std::byte> out, std::size_t offset, std::uint64_t value,
                    std::size_t width) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out.data() + offset, &value, width);
    } else {
      for (std::size_t i = 0; i < width; ++i) {
        out[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFu);
      }
    }
  }
  static std::uint64_t load(std::span<const std::byte> in, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&value, in.data() + offset, width);
    } else {
      for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<std::uint64_t>(in[offset + i]) << (8 * i);
      }
    }
    return value;
  }
};

}  // namespace audiosample
