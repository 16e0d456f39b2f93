// Reads a fuzzer's bytes as a sequence of small decisions: integers, sizes
// and texts, each taken from the front; past the end everything is zero or
// empty, so every input is a valid run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

namespace fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  template <class T>
  requires std::is_integral_v<T> T take() {
    std::make_unsigned_t<T> value = 0;
    for (std::size_t i = 0; i < sizeof(T) && at_ < bytes_.size(); ++i) {
      value = static_cast<std::make_unsigned_t<T>>(
          value | (std::make_unsigned_t<T>{bytes_[at_++]} << (8 * i)));
    }
    return static_cast<T>(value);
  }
  // 0 to limit, inclusive.
  std::size_t takeSize(std::size_t limit) {
    return limit == 0 ? 0 : take<std::uint32_t>() % (limit + 1);
  }
  bool takeBool() { return (take<std::uint8_t>() & 1u) != 0; }
  std::span<const std::uint8_t> takeBytes(std::size_t count) {
    count = std::min(count, remaining());
    const auto taken = bytes_.subspan(at_, count);
    at_ += count;
    return taken;
  }
  std::string takeText(std::size_t maxLength) {
    const auto taken = takeBytes(takeSize(maxLength));
    return std::string(reinterpret_cast<const char*>(taken.data()), taken.size());
  }
  std::span<const std::uint8_t> rest() { return takeBytes(remaining()); }
  [[nodiscard]] std::size_t remaining() const { return bytes_.size() - at_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Stops the run at once: a broken property is a finding, like a crash.
[[noreturn]] inline void fail(const char* what, int line) {
  std::fprintf(stderr, "property broken at line %d: %s\n", line, what);
  std::abort();
}

#define FUZZ_CHECK(condition)                             \
  do {                                                    \
    if (!(condition)) ::fuzz::fail(#condition, __LINE__); \
  } while (false)

}  // namespace fuzz
