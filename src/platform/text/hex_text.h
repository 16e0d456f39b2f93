// A 64-bit number as exactly 16 lowercase hex digits, most significant
// first: how launch tokens and the names keyed by a hash are written, the
// same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

inline constexpr std::size_t kHex64Digits = 16;

[[nodiscard]] inline std::wstring hex64(std::uint64_t value) {
  std::wstring text(kHex64Digits, L'0');
  for (std::size_t i = kHex64Digits; i-- > 0; value >>= 4) {
    text[i] = L"0123456789abcdef"[value & 0xF];
  }
  return text;
}

}  // namespace platform
