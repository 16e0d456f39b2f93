// The sampler's own log: one line per event, "YYYY-MM-DD HH:MM:SS.mmm [pid]
// text" and CR LF, appended to "audiosample.log" beside the module's log (or
// the file AUDIOSAMPLE_LOG names). Any thread may write; a mutex keeps each
// line whole and in order. Without a file, lines are dropped.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/append_file.h"

namespace audiosample {

class SamplerLog {
 public:
  // The default file: <application data>/orvane/vq/log/vqcast/audiosample.log.
  [[nodiscard]] static std::wstring defaultPath();

  // Creates the folder if needed and opens the file; false if it cannot.
  bool open(const std::wstring& path);
  void write(std::string_view text);
  [[nodiscard]] const std::wstring& path() const { return path_; }

 private:
  std::mutex mutex_;
  platform::AppendFile file_;  // guarded by mutex_
  std::wstring path_;
};

}  // namespace audiosample
