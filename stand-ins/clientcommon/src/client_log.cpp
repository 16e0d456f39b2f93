/*
 * Appends printf-style messages to one UTF-8 log file in the application data folder. LogInfo and
 * LogError expand their arguments into a wide string; write() adds local time and level, then
 * opens, appends to and closes the file for each line. The mutex covers only the file work, so
 * threads format in parallel and lines may land slightly out of time order. With no folder known
 * the line is dropped, and callers are told of no failure.
 */
#include "clientcommon/client_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <vector>

#include "clientcommon/pubfunc.h"
#include "platform/files/file_system.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"

CLientLog* CLientLog::Instance() {
  static CLientLog instance;
  return &instance;
}

namespace {

// The longest line written; longer ones are cut there.
constexpr std::size_t kMaxLineLength = 65536;

// format filled in from arguments; the format itself when the C library
// refuses it (a bad conversion, text it cannot represent).
std::wstring formatted(const wchar_t* format, std::va_list arguments) {
  if (format == nullptr) return {};
  std::vector<wchar_t> buffer(256);
  for (;;) {
    std::va_list attempt;
    // One pass uses up a va_list, so each try reads a fresh copy.
    va_copy(attempt, arguments);
    const int length = std::vswprintf(buffer.data(), buffer.size(), format, attempt);
    va_end(attempt);
    if (length >= 0 && static_cast<std::size_t>(length) < buffer.size()) {
      return std::wstring(buffer.data(), static_cast<std::size_t>(length));
    }
    // vswprintf does not say how much room it needs: grow and try again.
    if (buffer.size() >= kMaxLineLength) {
      return length < 0 ? std::wstring(format) : std::wstring(buffer.data(), buffer.size() - 1);
    }
    // Sizes run 256, 1024, 4096, 16384, 65536: a format that keeps failing is tried five times.
    buffer.resize(buffer.size() * 4);
  }
}

}  // namespace

void CLientLog::LogInfo(const wchar_t* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  write(L"info", formatted(format, arguments));
  va_end(arguments);
}

void CLientLog::LogError(const wchar_t* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  write(L"error", formatted(format, arguments));
  va_end(arguments);
}

std::wstring CLientLog::path() const {
  const std::wstring folder = pubfunc::getOvAppDataPath();
  return folder.empty() ? std::wstring() : folder + platform::kPathSeparator + L"clientcommon.log";
}

void CLientLog::write(std::wstring_view level, std::wstring_view message) {
  const std::wstring file = path();
  if (file.empty()) return;
  platform::LocalTime now;
  int error = 0;
  // Stays empty when the clock cannot be read; the line then starts with the level.
  char stamp[32] = "";
  if (platform::localTimeNow(now, error)) {
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &now.calendar);
  }
  const std::string line = std::string(stamp) + " [" + platform::toUtf8(level) + "] " +
                           platform::toUtf8(message) + "\r\n";

  std::lock_guard<std::mutex> guard(mutex_);
  platform::createDirectories(pubfunc::getOvAppDataPath());
  // Binary mode keeps the line's own \r\n exactly as built.
  if (std::FILE* stream = std::fopen(platform::toAnsiCodePage(file).c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fclose(stream);
  }
}
