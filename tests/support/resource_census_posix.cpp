/*
 * Answers the census questions from the file system: /proc for descriptors, threads and other
 * processes, and two folders for object files. A folder or link that cannot be read gives a count
 * of 0 or an empty path, not an exception.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/text/wide_text.h"
#include "support/resource_census.h"

namespace acquisition_test {
namespace {

// Stops at the end or at the first error, keeping the count so far.
std::size_t entriesIn(const std::filesystem::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

}  // namespace

ResourceCensus ResourceCensus::take() {
  // Listing /proc/self/fd opens a descriptor that is itself listed. Each census includes it, so
  // comparisons between two are not affected.
  return {entriesIn("/proc/self/fd"), entriesIn("/proc/self/task")};
}

bool processGone(std::uint32_t pid) {
  // A zombie still has its entry: only a reaped process has none.
  std::error_code error;
  return !std::filesystem::exists("/proc/" + std::to_string(pid), error);
}

std::size_t objectFilesNamed(const std::string& text) {
  std::size_t count = 0;
  std::vector<std::filesystem::path> folders{"/dev/shm/audiochatmic-" + std::to_string(geteuid())};
  // The second folder is searched only when XDG_RUNTIME_DIR is set.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    folders.emplace_back(std::filesystem::path(runtime) / "audiochatmic");
  }
  for (const auto& folder : folders) {
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      if (it->path().filename().string().find(text) != std::string::npos) ++count;
    }
  }
  return count;
}

std::wstring processImagePath(std::uint32_t pid) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return error ? std::wstring() : platform::fromUtf8(target.string());
}

}  // namespace acquisition_test
