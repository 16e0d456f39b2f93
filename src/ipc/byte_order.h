// Little-endian loads and stores, independent of the host's byte order and
// of the field's alignment: a whole-word copy where the host is
// little-endian (the sampler writes a record per round, and a byte at a
// time was most of its cost), else one byte at a time. The caller has
// checked that [offset, offset + width) lies inside the span.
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

}  // namespace ipc
