// What this process holds of the system (descriptors or handles, threads),
// and whether another process and its named objects are gone: for tests that
// check a lost sampler leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace acquisition_test {

struct ResourceCensus {
  std::size_t handles = 0;  // open descriptors (Linux) or handles (Windows)
  std::size_t threads = 0;

  [[nodiscard]] static ResourceCensus take();
  [[nodiscard]] bool atMost(const ResourceCensus& other) const {
    return handles <= other.handles && threads <= other.threads;
  }
  [[nodiscard]] std::string describe() const {
    return std::to_string(handles) + " handles, " + std::to_string(threads) + " threads";
  }
};

// True once the process has ended and nothing keeps it (no zombie on Linux).
[[nodiscard]] bool processGone(std::uint32_t pid);

// How many named objects whose names contain `text` still exist.
[[nodiscard]] std::size_t objectFilesNamed(const std::string& text);

// The executable file a running process was started from; empty if unknown.
[[nodiscard]] std::wstring processImagePath(std::uint32_t pid);

}  // namespace acquisition_test
