// Little-endian loads and stores, one byte at a time: independent of the
// host's byte order and of the field's alignment. The caller has checked
// that [offset, offset + width) lies inside the span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ipc {

template <class Unsigned>
[[nodiscard]] Unsigned loadLe(std::span<const std::byte> block, std::size_t offset) {
  Unsigned value = 0;
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    value = static_cast<Unsigned>(value | (static_cast<Unsigned>(block[offset + i]) << (8 * i)));
  }
  return value;
}

template <class Unsigned>
void storeLe(std::span<std::byte> block, std::size_t offset, Unsigned value) {
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    block[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFu);
  }
}

}  // namespace ipc
