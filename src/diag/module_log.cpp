#include "diag/module_log.h"

#include <memory>
#include <thread>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/process_info.h"
#include "platform/wide_text.h"

namespace diag {
namespace {

// Built when the library is loaded, destroyed (closing the log) when it is unloaded.
ModuleLogger moduleLogger;

// The folder part of a path and the name after it.
struct SplitPath {
  std::wstring folder;
  std::wstring name;
};

SplitPath splitPath(const std::wstring& path) {
  const wchar_t separators[] = {platform::kPathSeparator, L'/', L'\0'};
  const std::size_t last = path.find_last_of(separators);
  if (last == std::wstring::npos) return {{}, path};
  return {path.substr(0, last), path.substr(last + 1)};
}

bool folderUsable(const std::wstring& folder) {
  return platform::directoryExists(folder) || platform::createDirectories(folder);
}

void appendTwoDigits(std::wstring& out, int value) {
  if (value < 0 || value > 99) value = 0;
  out.push_back(static_cast<wchar_t>(L'0' + value / 10));
  out.push_back(static_cast<wchar_t>(L'0' + value % 10));
}

// "%a %b %d %H:%M:%S %Y:" with the C locale's English names, whatever locale
// the host has set.
void appendTimeStamp(std::wstring& out, const std::tm& time) {
  static constexpr const wchar_t* kDays[] = {L"Sun", L"Mon", L"Tue", L"Wed",
                                             L"Thu", L"Fri", L"Sat"};
  static constexpr const wchar_t* kMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                               L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
  out.append(time.tm_wday >= 0 && time.tm_wday < 7 ? kDays[time.tm_wday] : L"?");
  out.push_back(L' ');
  out.append(time.tm_mon >= 0 && time.tm_mon < 12 ? kMonths[time.tm_mon] : L"?");
  out.push_back(L' ');
  appendTwoDigits(out, time.tm_mday);
  out.push_back(L' ');
  appendTwoDigits(out, time.tm_hour);
  out.push_back(L':');
  appendTwoDigits(out, time.tm_min);
  out.push_back(L':');
  appendTwoDigits(out, time.tm_sec);
  out.push_back(L' ');
  out.append(std::to_wstring(static_cast<long long>(time.tm_year) + 1900));
  out.push_back(L':');
}

// The calling thread's process and thread ids, read once per thread: on
// Linux each read is a system call, which would cost as much as the write.
struct CallerIds {
  std::uint32_t process;
  std::uint32_t thread;
};

const CallerIds& callerIds() {
  thread_local const CallerIds ids{platform::currentProcessId(), platform::currentThreadId()};
  return ids;
}

// Counts a line in progress for ModuleLogger::close.
class WriterCount {
 public:
  explicit WriterCount(std::atomic<int>& count) : count_(count) { count_.fetch_add(1); }
  ~WriterCount() { count_.fetch_sub(1); }
  WriterCount(const WriterCount&) = delete;
  WriterCount& operator=(const WriterCount&) = delete;

 private:
  std::atomic<int>& count_;
};

}  // namespace

std::wstring_view levelPrefix(int level) {
  switch (level) {
    case static_cast<int>(LogLevel::warning):
      return L":warning ";
    case static_cast<int>(LogLevel::error):
      return L":error ";
    case static_cast<int>(LogLevel::fatal):
      return L":fatal ";
    case static_cast<int>(LogLevel::debug):
      return L":debug ";
    default:
      return L":info ";
  }
}

bool LogFile::open(const std::wstring& path) {
  std::lock_guard<std::mutex> guard(lock_);
  if (file_.isOpen()) return true;
  if (!folderUsable(splitPath(path).folder)) return false;
  if (!file_.open(path)) return false;
  path_ = path;
  if (file_.size() > kLogRotationSize) rotate(path_);
  return file_.isOpen();
}

int LogFile::writeLine(std::wstring_view text) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!file_.isOpen()) return 0;
  platform::LocalTime now;
  int errorCode = 0;
  if (!platform::localTimeNow(now, errorCode)) {
    const std::string failure =
        platform::toUtf8(formatMessage(L"log failed for get loacl time error :%d", errorCode));
    (void)file_.append(failure.data(), failure.size());
    return -1;
  }
  const CallerIds& ids = callerIds();
  const std::string bytes = formatLogLine(now, ids.process, ids.thread, text);
  if (bytes.empty()) return 0;
  const std::int64_t written = file_.append(bytes.data(), bytes.size());
  if (file_.size() > kLogRotationSize) rotate(path_);
  return written > 0 ? static_cast<int>(written) : 0;
}

void LogFile::rotate(const std::wstring& path) {
  if (!file_.isOpen()) return;
  file_.close();
  const SplitPath parts = splitPath(path);
  if (!folderUsable(parts.folder) || parts.name.empty()) return;  // the log stays closed
  const std::wstring backup1 = parts.folder + platform::kPathSeparator + parts.name + L".bk";
  const std::wstring backup2 = backup1 + L".bk";
  if (platform::fileExists(backup1)) {
    if (platform::fileExists(backup2)) platform::deleteFile(backup2);
    platform::moveFileReplace(backup1, backup2);
    platform::deleteFile(backup1);
  }
  platform::moveFileReplace(path, backup1);
  // Appending, never truncating: a file that could not be moved away keeps
  // its lines, and the next line tries the rotation again.
  (void)file_.open(path);
}

int LogFile::close() {
  std::lock_guard<std::mutex> guard(lock_);
  return file_.close();
}

ModuleLogger::~ModuleLogger() { close(); }

ModuleLogger* ModuleLogger::instance() { return &moduleLogger; }

bool ModuleLogger::open(const std::wstring& path) {
  std::lock_guard<std::mutex> guard(openLock_);
  if (file_.load() != nullptr) return false;
  auto file = std::make_unique<LogFile>();
  if (!file->open(path)) return false;
  file_.store(file.release());
  return true;
}

void ModuleLogger::close() {
  std::lock_guard<std::mutex> guard(openLock_);
  LogFile* file = file_.exchange(nullptr);
  if (file == nullptr) return;
  // A line that read the pointer before the exchange may still be writing.
  while (writers_.load() != 0) std::this_thread::yield();
  file->close();
  delete file;
}

void ModuleLogger::write(int level, std::wstring_view format, FormatArgs args) noexcept {
  if (file_.load() == nullptr) return;  // no log: nothing is formatted
  try {
    std::wstring message(levelPrefix(level));
    appendFormatted(message, format, args, kLogTextLimit);
    const WriterCount counted(writers_);
    if (LogFile* file = file_.load()) file->writeLine(message);
  } catch (...) {
    // Out of memory while formatting: the line is lost, the caller goes on.
  }
}

std::string formatLogLine(const platform::LocalTime& now, std::uint32_t processId,
                          std::uint32_t threadId, std::wstring_view text) {
  std::wstring line;
  line.reserve(48 + text.size());
  appendTimeStamp(line, now.calendar);
  const PackedFormatArgs<int, std::uint32_t, std::uint32_t, std::wstring_view> rest(
      now.milliseconds, processId, threadId, text);
  appendFormatted(line, L" %d [%d] [%d] %s\r\n", rest.args(), kLogTextLimit);
  return platform::toUtf8(line);
}

std::wstring moduleLogFolder() {
  const std::wstring base = platform::appDataFolder();
  if (base.empty()) return {};
  std::wstring folder = base;
  for (const wchar_t* part : {L"orvane", L"vq", L"log", L"vqcast"}) {
    folder += platform::kPathSeparator;
    folder += part;
  }
  return folder;
}

bool openModuleLog(ModuleLogger& logger, const std::wstring& folder) {
  if (folder.empty()) return false;
  platform::createDirectories(folder);
  if (!logger.open(folder + platform::kPathSeparator + kModuleLogFileName)) return false;
  const std::wstring banner = L"\r\n\r\n\r\n" + std::wstring(89, L'-') + L"\r\n";
  logger.write(static_cast<int>(LogLevel::info), banner, {});
  logger.write(static_cast<int>(LogLevel::info), L"start...", {});
  return true;
}

void startModuleLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      // Without an application data folder there is no log, rather than one
      // in a folder at the root of the drive.
      openModuleLog(*ModuleLogger::instance(), moduleLogFolder());
    } catch (...) {
      // Out of memory at start-up: the module runs without its log.
    }
  });
}

}  // namespace diag
