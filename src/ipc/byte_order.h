// Little-endian loads and stores, independent of the host's byte order and
// of the field's alignment: a whole-word copy where the host is
// little-endian (the sampler writes a record per round, and a byte at a
// time was most of its cost), else one byte at a time. The caller has
// checked that [offset, offset + width) lies inside the span. And the check
// value the records carry.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace ipc {

template <class Unsigned>
[[nodiscard]] Unsigned loadLe(std::span<const std::byte> block, std::size_t offset) {
  Unsigned value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, block.data() + offset, sizeof value);
  } else {
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
      value = static_cast<Unsigned>(value | (static_cast<Unsigned>(block[offset + i]) << (8 * i)));
    }
  }
  return value;
}

template <class Unsigned>
void storeLe(std::span<std::byte> block, std::size_t offset, Unsigned value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(block.data() + offset, &value, sizeof value);
  } else {
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
      block[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFu);
    }
  }
}

// FNV-1a, 64 bits, over the bytes, continuing from `hash` (the offset basis
// for a fresh one).
inline constexpr std::uint64_t kFnv1aBasis = 0xcbf2'9ce4'8422'2325ULL;
[[nodiscard]] inline std::uint64_t fnv1a64(std::span<const std::byte> bytes,
                                           std::uint64_t hash = kFnv1aBasis) {
  for (const std::byte byte : bytes) {
    hash = (hash ^ static_cast<std::uint64_t>(byte)) * 0x0000'0100'0000'01b3ULL;
  }
  return hash;
}

}  // namespace ipc
