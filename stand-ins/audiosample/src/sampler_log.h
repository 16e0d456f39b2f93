// The sampler's own log: one line per event, "YYYY-MM-DD HH:MM:SS.mmm [pid]
// text" and CR LF, appended to "audiosample.log" beside the module's log (or
// the file AUDIOSAMPLE_LOG names). Any thread may write; a mutex keeps each
// line whole and in order. Without a file, lines are dropped. Once the file
// has grown past its limit it is renamed to "<file>.bk" (replacing an older
// one) and a new file is begun, so a sampler that plays for days keeps at
// most twice the limit on disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/append_file.h"
#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"

namespace audiosample {

class SamplerLog {
 public:
  static constexpr std::int64_t kDefaultMaximumSize = 16 << 20;
  explicit SamplerLog(std::int64_t maximumSize = kDefaultMaximumSize) : maximumSize_(maximumSize) {}

  // The default file: <application data>/orvane/vq/log/vqcast/audiosample.log.
  [[nodiscard]] static std::wstring defaultPath();

  // Creates the folder if needed and opens the file; false if it cannot.
  // The null device (platform::kNullDevicePath) is taken as the log too.
  bool open(const std::wstring& path);
  void write(std::string_view text);
  // Read once open has returned, and open runs before any thread writes.
  [[nodiscard]] const std::wstring& path() const NO_THREAD_SAFETY_ANALYSIS { return path_; }

 private:
  void rotateIfFull() REQUIRES(mutex_);

  const std::int64_t maximumSize_;
  platform::Mutex mutex_;
  platform::AppendFile file_ GUARDED_BY(mutex_);
  std::wstring path_ GUARDED_BY(mutex_);  // set by open
  std::uint32_t sinceSizeCheck_ GUARDED_BY(mutex_) = 0;
};

}  // namespace audiosample
