#include "sampler_log.h"

#include <cstdio>

#include "platform/files/file_system.h"
#include "platform/process/process_info.h"
#include "platform/time/clock.h"
#include "settings.h"

namespace audiosample {

std::wstring SamplerLog::defaultPath() {
  return pathInAppData({L"orvane", L"vq", L"log", L"vqcast", L"audiosample.log"});
}

bool SamplerLog::open(const std::wstring& path) {
  const platform::MutexGuard lock(mutex_);
  path_ = path;
  if (path.empty()) return false;
  // Every line is made and written, and nothing kept: the log's cost alone.
  if (path == platform::kNullDevicePath) return file_.openNullDevice();
  if (const std::wstring folder = platform::folderOfPath(path); !folder.empty()) {
    platform::createDirectories(folder);
  }
  return file_.open(path);
}

void SamplerLog::write(std::string_view text) {
  platform::LocalTime now;
  int error = 0;
  // Stays in the line when the local time cannot be read, so the event is still logged.
  char stamp[64] = "0000-00-00 00:00:00.000";
  if (platform::localTimeNow(now, error)) {
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d",
                  now.calendar.tm_year + 1900, now.calendar.tm_mon + 1, now.calendar.tm_mday,
                  now.calendar.tm_hour, now.calendar.tm_min, now.calendar.tm_sec, now.milliseconds);
  }
  std::string line = stamp;
  line += " [" + std::to_string(platform::currentProcessId()) + "] ";
  line += text;
  line += "\r\n";
  const platform::MutexGuard lock(mutex_);
  if (!file_.isOpen()) return;
  file_.append(line.data(), line.size());
  rotateIfFull();
}

void SamplerLog::rotateIfFull() {
  // The size is asked of the system now and then, not on every line.
  constexpr std::uint32_t kLinesBetweenChecks = 64;
  if (++sinceSizeCheck_ < kLinesBetweenChecks) return;
  sinceSizeCheck_ = 0;
  if (file_.size() <= maximumSize_) return;
  file_.close();
  platform::moveFileReplace(path_, path_ + L".bk");  // another sampler may have moved it first
  // If this fails the log stays closed, and write drops what follows.
  static_cast<void>(file_.open(path_));
}

}  // namespace audiosample
