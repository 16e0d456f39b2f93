// FNV-1a, 64 bits: the check value the shared records carry, and the key
// that names made from a path (which may be long and hold any character)
// are built on. The same on every platform and every build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// FNV-1a over the bytes, continuing from `hash` (the offset basis for a
// fresh one).
inline constexpr std::uint64_t kFnv1aBasis = 0xcbf2'9ce4'8422'2325ULL;
[[nodiscard]] inline std::uint64_t fnv1a64(std::span<const std::byte> bytes,
                                           std::uint64_t hash = kFnv1aBasis) {
  for (const std::byte byte : bytes) {
    hash = (hash ^ static_cast<std::uint64_t>(byte)) * 0x0000'0100'0000'01b3ULL;
  }
  return hash;
}

}  // namespace platform
