#include "diag/module_log.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <thread>

#include "platform/files/file_system.h"
#include "platform/objects/kernel_objects.h"
#include "platform/process/process_info.h"
#include "platform/text/fnv1a.h"
#include "platform/text/hex_text.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"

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
  const std::size_t last = platform::lastPathSeparator(path);
  if (last == std::wstring::npos) return {{}, path};
  return {path.substr(0, last), path.substr(last + 1)};
}

bool folderUsable(const std::wstring& folder) {
  return platform::directoryExists(folder) || platform::createDirectories(folder);
}

char* putTwoDigits(char* out, int value) {
  if (value < 0 || value > 99) value = 0;
  *out++ = static_cast<char>('0' + value / 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

char* putName(char* out, int index, const char* const* names, int count) {
  if (index < 0 || index >= count) {
    *out++ = '?';
    return out;
  }
  std::memcpy(out, names[index], 3);
  return out + 3;
}

// "%a %b %d %H:%M:%S %Y:" with the C locale's English names, whatever locale
// the host has set, into kLogStampCapacity bytes; returns its length.
std::size_t formatStamp(char* stamp, const std::tm& time) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char* out = putName(stamp, time.tm_wday, kDays, 7);
  *out++ = ' ';
  out = putName(out, time.tm_mon, kMonths, 12);
  *out++ = ' ';
  out = putTwoDigits(out, time.tm_mday);
  *out++ = ' ';
  out = putTwoDigits(out, time.tm_hour);
  *out++ = ':';
  out = putTwoDigits(out, time.tm_min);
  *out++ = ':';
  out = putTwoDigits(out, time.tm_sec);
  *out++ = ' ';
  // 20 bytes so far; the year has at most a sign and 11 digits.
  out =
      std::to_chars(out, stamp + kLogStampCapacity - 1, static_cast<long long>(time.tm_year) + 1900)
          .ptr;
  *out++ = ':';
  return static_cast<std::size_t>(out - stamp);
}

// ASCII text in 16 bytes, for copies of a fixed size.
struct ShortAscii {
  char text[16];
  std::size_t length;
};

// " [%d] [%d] " with the process and thread ids (as %d prints them: signed).
struct CallerIds {
  char text[32];
  std::size_t length;
};

CallerIds makeCallerIds(std::uint32_t processId, std::uint32_t threadId) {
  CallerIds ids{};
  char* out = ids.text;
  char* const end = ids.text + sizeof ids.text;
  *out++ = ' ';
  *out++ = '[';
  out = std::to_chars(out, end, static_cast<std::int32_t>(processId)).ptr;
  *out++ = ']';
  *out++ = ' ';
  *out++ = '[';
  out = std::to_chars(out, end, static_cast<std::int32_t>(threadId)).ptr;
  *out++ = ']';
  *out++ = ' ';
  ids.length = static_cast<std::size_t>(out - ids.text);
  return ids;
}

// The calling thread's ids, read once per thread: on Linux each read is a
// system call, which would cost as much as the write.
const CallerIds& callerIds() {
  thread_local const CallerIds ids =
      makeCallerIds(platform::currentProcessId(), platform::currentThreadId());
  return ids;
}

// The line after its stamp: " %d [%d] [%d] %s\r\n" with the milliseconds,
// the ids, an ASCII prefix and the text that putText puts, cut at
// kLogTextLimit characters (line end included), in UTF-8. Returns the end
// of the bytes.
template <class PutText>
char* formatRest(std::span<char> buffer, int milliseconds, const CallerIds& ids,
                 const ShortAscii& prefix, const PutText& putText) {
  // Everything before the text, ASCII, in one piece: fixed-size copies into
  // a buffer of room for all of them.
  char head[64];
  char* end = head;
  *end++ = ' ';
  if (milliseconds >= 0 && milliseconds < 1000) {  // always, from the clock
    if (milliseconds >= 100) *end++ = static_cast<char>('0' + milliseconds / 100);
    if (milliseconds >= 10) *end++ = static_cast<char>('0' + milliseconds / 10 % 10);
    *end++ = static_cast<char>('0' + milliseconds % 10);
  } else {
    end = std::to_chars(end, head + 12, milliseconds).ptr;  // an int has 11 characters
  }
  std::memcpy(end, ids.text, sizeof ids.text);  // 32 bytes at most 12 in: 44
  end += ids.length;
  std::memcpy(end, prefix.text, sizeof prefix.text);  // 16 bytes at most 44 in: 60
  end += prefix.length;
  Utf8Writer out(buffer, kLogTextLimit);
  out.putAscii(std::string_view(head, static_cast<std::size_t>(end - head)));
  putText(out);
  out.put(L'\r');
  out.put(L'\n');
  return out.finish();
}

// The level prefixes, by prefixIndex.
constexpr std::wstring_view kWideLevelPrefixes[] = {L":info ", L":warning ", L":error ", L":fatal ",
                                                    L":debug "};
// The same in ASCII, and last none (for writeLine).
constexpr ShortAscii kAsciiLevelPrefixes[] = {{":info ", 6},  {":warning ", 9}, {":error ", 7},
                                              {":fatal ", 7}, {":debug ", 7},   {{}, 0}};
constexpr std::size_t kNoPrefix = 5;

// Levels 1 to 4 have their own prefix; every other value is info's.
std::size_t prefixIndex(int level) {
  return level >= 1 && level <= 4 ? static_cast<std::size_t>(level) : 0;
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

std::wstring_view levelPrefix(int level) { return kWideLevelPrefixes[prefixIndex(level)]; }

// Atomics that take a lock of this process would not exclude another one.
static_assert(std::atomic_ref<std::int64_t>::is_always_lock_free &&
              std::atomic_ref<std::uint32_t>::is_always_lock_free);

std::wstring logCountersName(const std::wstring& path) {
  const std::string bytes = platform::toUtf8(path);
  return L"AUDIOCHATMIC_LOG_" + platform::hex64(platform::fnv1a64(std::as_bytes(std::span(bytes))));
}

LogFile::~LogFile() {
  if (countersView_.address != nullptr) platform::unmapViewOfFile(countersView_);
  if (countersMapping_ != nullptr) platform::closeHandle(countersMapping_);
}

bool LogFile::open(const std::wstring& path) {
  // Before the lock: the named objects take locks of their own.
  if (countersMapping_ == nullptr) {
    countersMapping_ = platform::createFileMapping(logCountersName(path), sizeof(LogFileCounters));
    countersView_ = platform::mapViewOfFile(countersMapping_);
    // A mapping of that name made smaller, by something else, is not used.
    if (countersView_.size >= sizeof(LogFileCounters)) {
      counters_ = static_cast<LogFileCounters*>(countersView_.address);
    }
  }
  platform::MutexGuard guard(lock_);
  if (file_.isOpen()) return true;
  if (!folderUsable(splitPath(path).folder)) return false;
  path_ = path;
  const std::int64_t size = reopen();
  if (size < 0) {
    path_.clear();
    return false;
  }
  if (size > kLogRotationSize) rotate(path_);
  return file_.isOpen();
}

std::int64_t LogFile::reopen() {
  // Read first: a rotation after this one is seen by the next line.
  rotationsSeen_ = rotations().load(std::memory_order_relaxed);
  if (!file_.open(path_)) return -1;
  const std::int64_t size = file_.size();
  countedSize().store(size, std::memory_order_relaxed);
  return size;
}

int LogFile::writeLine(std::wstring_view text) {
  platform::MutexGuard guard(lock_);
  return writeLocked(kNoPrefix, [&](Utf8Writer& out) { out.put(text); });
}

int LogFile::writeMessage(int level, std::wstring_view format, FormatArgs args) {
  platform::MutexGuard guard(lock_);
  return writeLocked(prefixIndex(level),
                     [&](Utf8Writer& out) { appendFormatted(out, format, args); });
}

template <class PutText>
int LogFile::writeLocked(std::size_t prefix, const PutText& putText) {
  if (!file_.isOpen()) return 0;
  int milliseconds = 0;
  int errorCode = 0;
  if (!stampNow(milliseconds, errorCode)) {
    Utf8Writer out(line_, line_.size());
    appendFormatted(out, L"log failed for get loacl time error :%d",
                    PackedFormatArgs<int>(errorCode).args());
    (void)file_.append(line_.data(), static_cast<std::size_t>(out.finish() - line_.data()));
    return -1;
  }
  std::memcpy(line_.data(), stamp_.data(), stamp_.size());  // all of it: a fixed-size copy
  const char* end = formatRest(std::span<char>(line_).subspan(stampLength_), milliseconds,
                               callerIds(), kAsciiLevelPrefixes[prefix], putText);
  // Another writer may have rotated (or someone deleted) the file: this
  // line belongs in the log, not in ".bk" or in a file that is gone. A
  // writer that rotated says so in the counters. Anything else (a writer
  // that counts nothing, a user) is found by looking at the path, which costs
  // a system call as dear as the write: once a second, which also brings
  // the count back to the file's own size.
  if (rotations().load(std::memory_order_relaxed) != rotationsSeen_) {
    if (reopen() < 0) return 0;
  } else if (currentSecond_ != checkedSecond_) {
    checkedSecond_ = currentSecond_;
    const std::int64_t size = file_.sizeAtItsPath();
    if (size >= 0) {
      countedSize().store(size, std::memory_order_relaxed);
    } else if (reopen() < 0) {
      return 0;
    }
  }
  const std::int64_t written =
      file_.append(line_.data(), static_cast<std::size_t>(end - line_.data()));
  // Counted, not read from the file: the write is the one system call of a
  // line. Every writer's lines count, as all of them add theirs.
  const std::int64_t size =
      written > 0 ? countedSize().fetch_add(written, std::memory_order_relaxed) + written
                  : countedSize().load(std::memory_order_relaxed);
  if (size > kLogRotationSize) rotate(path_);
  return written > 0 ? static_cast<int>(written) : 0;
}

bool LogFile::stampNow(int& milliseconds, int& errorCode) {
  using Clock = std::chrono::system_clock;
  const Clock::time_point reading = Clock::now();
  const auto second = std::chrono::floor<std::chrono::seconds>(reading);
  const int readingMilliseconds = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(reading - second).count());
  const std::int64_t unixSecond = second.time_since_epoch().count();
  currentSecond_ = unixSecond;
  if (unixSecond == stampSecond_) {
    milliseconds = readingMilliseconds;
    return true;
  }
  // A new second: this line is stamped with the local time as the system
  // gives it, as every line would be without the cache.
  stampSecond_ = kNoSecond;
  platform::LocalTime local;
  if (!platform::localTimeNow(local, errorCode)) return false;
  stampLength_ = formatStamp(stamp_.data(), local.calendar);
  milliseconds = local.milliseconds;
  // The stamp serves the rest of the second only if it was provably read
  // within it: after the first reading, before a second one of the same
  // second, and in the same second of the minute (local time differs from
  // Unix time by whole minutes). A clock that the local time is not read
  // from, or a zone off by seconds, only costs the cache.
  const auto after = std::chrono::floor<std::chrono::seconds>(Clock::now());
  const std::int64_t secondOfMinute = (unixSecond % 60 + 60) % 60;
  if (after == second && local.calendar.tm_sec == secondOfMinute &&
      local.milliseconds >= readingMilliseconds) {
    stampSecond_ = unixSecond;
  }
  return true;
}

void LogFile::rotate(const std::wstring& path) {
  if (!file_.isOpen()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < rotationRetryAt_) return;  // a failed rotation is not retried by every line
  rotationRetryAt_ = now + rotationRetryDelay_;
  if (!rotationLock_.isOpen() && !rotationLock_.open(path + kLogLockSuffix)) return;
  const platform::FileLockGuard shared(rotationLock_);
  if (!shared.held()) return;
  // The count only says when to look: another writer may have rotated
  // since, and the count may be off. Only a file still too large at the path
  // is moved. Either way this writer's file may be the moved one, so the
  // path is opened again, and its size counted afresh.
  bool moved = false;
  if (platform::fileSizeAt(path) > kLogRotationSize) {
    file_.close();
    if (!moveToBackups(path)) return;  // the log stays closed
    moved = true;
  }
  // Appending, never truncating: a file that could not be moved away keeps
  // its lines, and a later line tries the rotation again.
  const std::int64_t size = reopen();
  if (size > kLogRotationSize) return;
  rotationRetryAt_ = {};
  // A new file: the other writers open it before their next line. The
  // rotations are counted only here, under the shared lock.
  if (moved && size >= 0) {
    rotationsSeen_ = rotations().fetch_add(1, std::memory_order_relaxed) + 1;
  }
}

bool LogFile::moveToBackups(const std::wstring& path) {
  const SplitPath parts = splitPath(path);
  if (!folderUsable(parts.folder) || parts.name.empty()) return false;
  const std::wstring backup1 = parts.folder + platform::kPathSeparator + parts.name + L".bk";
  const std::wstring backup2 = backup1 + L".bk";
  if (platform::fileExists(backup1)) {
    if (platform::fileExists(backup2)) platform::deleteFile(backup2);
    platform::moveFileReplace(backup1, backup2);
    platform::deleteFile(backup1);
  }
  platform::moveFileReplace(path, backup1);
  return true;
}

int LogFile::close() {
  platform::MutexGuard guard(lock_);
  return file_.close();
}

ModuleLogger::~ModuleLogger() { close(); }

ModuleLogger* ModuleLogger::instance() { return &moduleLogger; }

bool ModuleLogger::open(const std::wstring& path, std::chrono::milliseconds rotationRetryDelay) {
  platform::MutexGuard guard(openLock_);
  if (file_.load() != nullptr) return false;
  auto file = std::make_unique<LogFile>(rotationRetryDelay);
  if (!file->open(path)) return false;
  file_.store(file.release());
  return true;
}

void ModuleLogger::close() {
  platform::MutexGuard guard(openLock_);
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
    const WriterCount counted(writers_);
    if (LogFile* file = file_.load()) file->writeMessage(level, format, args);
  } catch (...) {
    // Out of memory while rotating: the line may be lost, the caller goes on.
  }
}

std::string formatLogLine(const platform::LocalTime& now, std::uint32_t processId,
                          std::uint32_t threadId, std::wstring_view text) {
  std::string line(kLogLineCapacity, '\0');
  const std::size_t stampLength = formatStamp(line.data(), now.calendar);
  const CallerIds ids = makeCallerIds(processId, threadId);
  const char* end =
      formatRest(std::span<char>(line).subspan(stampLength), now.milliseconds, ids,
                 kAsciiLevelPrefixes[kNoPrefix], [&](Utf8Writer& out) { out.put(text); });
  line.resize(static_cast<std::size_t>(end - line.data()));
  return line;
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

void logObjectProblem(const std::wstring& text) {
  ModuleLogger::error(L"named objects unavailable: %s", text);
}

void startModuleLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      // Without an application data folder there is no log, rather than one
      // in a folder at the root of the drive.
      if (openModuleLog(*ModuleLogger::instance(), moduleLogFolder())) {
        // Otherwise every channel would only say that it is unavailable.
        platform::setObjectProblemReporter(&logObjectProblem);
      }
    } catch (...) {
      // Out of memory at start-up: the module runs without its log.
    }
  });
}

}  // namespace diag
