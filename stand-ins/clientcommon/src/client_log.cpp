#include "clientcommon/client_log.h"

#include <cstdio>
#include <ctime>

#include "clientcommon/pubfunc.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"

CLientLog* CLientLog::Instance() {
  static CLientLog instance;
  return &instance;
}

void CLientLog::LogInfo(std::wstring_view message) { write(L"info", message); }

void CLientLog::LogError(std::wstring_view message) { write(L"error", message); }

std::wstring CLientLog::path() const {
  const std::wstring folder = pubfunc::getOvAppDataPath();
  return folder.empty() ? std::wstring() : folder + platform::kPathSeparator + L"clientcommon.log";
}

void CLientLog::write(std::wstring_view level, std::wstring_view message) {
  const std::wstring file = path();
  if (file.empty()) return;
  platform::LocalTime now;
  int error = 0;
  char stamp[32] = "";
  if (platform::localTimeNow(now, error)) {
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &now.calendar);
  }
  const std::string line = std::string(stamp) + " [" + platform::toUtf8(level) + "] " +
                           platform::toUtf8(message) + "\r\n";

  std::lock_guard<std::mutex> guard(mutex_);
  platform::createDirectories(pubfunc::getOvAppDataPath());
  if (std::FILE* stream = std::fopen(platform::toAnsiCodePage(file).c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fclose(stream);
  }
}
