// The module's own log, "AudioChatMic.dll.log" in the user's application data
// folder: one UTF-8 line per message, stamped with local time, milliseconds,
// process and thread ids and a level prefix, written through at once, and
// kept below about 10 MiB by rotating into ".bk" and ".bk.bk".
//
// Any thread may log through ModuleLogger::info / ModuleLogger::error, from
// the start of the process to its end; before start-up (or after the log
// failed to open) messages are dropped without a trace. The log file lock is
// a leaf lock: nothing under it takes another lock, so callers may log while
// they hold their own.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "diag/message_format.h"
#include "platform/files/append_file.h"
#include "platform/files/file_lock.h"
#include "platform/objects/kernel_objects.h"
#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"
#include "platform/time/clock.h"

namespace diag {

// Every line is written, whatever its level; the level picks its prefix.
enum class LogLevel : int { info = 0, warning = 1, error = 2, fatal = 3, debug = 4 };

// ":info ", ":warning ", ":error ", ":fatal ", ":debug "; any value outside
// 1 to 4 takes ":info ".
[[nodiscard]] std::wstring_view levelPrefix(int level);

inline constexpr wchar_t kModuleLogFileName[] = L"AudioChatMic.dll.log";
// A file larger than this is rotated (exactly this size is not).
inline constexpr std::int64_t kLogRotationSize = 10485760;
// The formatted message, and the part of a line after its time stamp, hold
// at most this many characters; what does not fit is cut off, line end too.
inline constexpr std::size_t kLogTextLimit = 4091;
// After a rotation that could not move the full file away (a read-only
// folder, a folder in the way), the next try waits this long.
inline constexpr std::chrono::milliseconds kRotationRetryDelay{60000};
// Beside the log: every process that writes the log takes this lock around
// its rotation, so that the rotation is one step for all of them.
inline constexpr wchar_t kLogLockSuffix[] = L".lock";

// The time stamp "%a %b %d %H:%M:%S %Y:" takes at most this many bytes.
inline constexpr std::size_t kLogStampCapacity = 40;
// A whole line in UTF-8: the stamp and at most kLogTextLimit wide characters.
inline constexpr std::size_t kLogLineCapacity =
    kLogStampCapacity + Utf8Writer::kMaxBytesPerCharacter * kLogTextLimit;

// What the writers of one log file share, in a file mapping named after the
// file's path (logCountersName): the file's size as they count their lines
// into it, and how many times one of them has moved it to ".bk". Any
// process of the user may write it: the counts only decide when a writer
// looks at the file itself, never what it does with it.
struct alignas(8) LogFileCounters {
  std::int64_t size;
  std::uint32_t rotations;
  std::uint32_t reserved;
};

// "AUDIOCHATMIC_LOG_" and the FNV-1a of the path's UTF-8 in 16 hex digits.
[[nodiscard]] std::wstring logCountersName(const std::wstring& path);

// One log file. Created and owned by ModuleLogger; every member takes the
// file's lock, so lines from many threads never interleave. Other processes
// (and other LogFiles) may write the same file: they share its counters, so
// that the line that takes the file over the rotation size rotates it,
// whoever wrote the rest; the rotation runs under a lock on the file
// "<log>.lock" shared with them, and a LogFile whose file was moved away by
// another one opens the log again before its next line.
class LogFile {
 public:
  explicit LogFile(std::chrono::milliseconds rotationRetryDelay = kRotationRetryDelay)
      : rotationRetryDelay_(rotationRetryDelay) {}
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens the file for appending, making its folder if missing; a file
  // already over the rotation size is rotated first. True if open (also when
  // it was open already). Called before any line (ModuleLogger does), as it
  // also maps the counters.
  bool open(const std::wstring& path);
  // Stamps and writes one line, then rotates if the file has grown over the
  // rotation size. Returns the bytes written, -1 if the local time cannot be
  // read, 0 if no file is open or the write failed.
  int writeLine(std::wstring_view text);
  // writeLine of the level prefix followed by format filled in from args,
  // formatted straight into the line under the lock: nothing is allocated.
  int writeMessage(int level, std::wstring_view format, FormatArgs args);
  // 0 on success, -1 if no file was open.
  int close();

 private:
  // Under the lock shared with the other writers: if the file at the path is
  // still over the rotation size (nobody rotated it meanwhile), moves it to
  // ".bk" (and an older ".bk" to ".bk.bk"); then opens the path again. After
  // a failure the next try waits rotationRetryDelay_. Caller holds lock_.
  void rotate(const std::wstring& path) REQUIRES(lock_);
  // The moves of a rotation; false if the folder is unusable (the log then
  // stays closed). Caller holds lock_ and the rotation lock.
  bool moveToBackups(const std::wstring& path) REQUIRES(lock_);
  // Reads the time and leaves its stamp in stamp_; false (with errorCode)
  // if the local time cannot be read. Caller holds lock_.
  bool stampNow(int& milliseconds, int& errorCode) REQUIRES(lock_);
  // The body of writeLine and writeMessage: after the ids come the level
  // prefix (an index of the prefix table, or none) and what putText puts.
  // Caller holds lock_.
  template <class PutText>
  int writeLocked(std::size_t prefix, const PutText& putText) REQUIRES(lock_);
  // Opens the path again (the file may have been moved away) and counts
  // the size of the file found there. Returns that size, or -1 if it cannot
  // be opened: the log is then closed. Caller holds lock_.
  std::int64_t reopen() REQUIRES(lock_);
  // The counters' fields, shared with other processes: atomic, and relaxed,
  // as they publish nothing but themselves.
  [[nodiscard]] std::atomic_ref<std::int64_t> countedSize() const {
    return std::atomic_ref<std::int64_t>(counters_->size);
  }
  [[nodiscard]] std::atomic_ref<std::uint32_t> rotations() const {
    return std::atomic_ref<std::uint32_t>(counters_->rotations);
  }

  platform::Mutex lock_;
  platform::AppendFile file_ GUARDED_BY(lock_);
  std::wstring path_ GUARDED_BY(lock_);  // empty until opened
  // Guarded by lock_: the lock shared with other writers (opened at the
  // first rotation) and when a failed rotation may be tried again.
  platform::FileLock rotationLock_ GUARDED_BY(lock_);
  const std::chrono::milliseconds rotationRetryDelay_;
  std::chrono::steady_clock::time_point rotationRetryAt_ GUARDED_BY(lock_){};
  // Guarded by lock_: the stamp of the wall-clock second stampSecond_ (Unix
  // time), made once per second; kNoSecond while it belongs to none.
  static constexpr std::int64_t kNoSecond = std::numeric_limits<std::int64_t>::min();
  std::int64_t stampSecond_ GUARDED_BY(lock_) = kNoSecond;
  std::size_t stampLength_ GUARDED_BY(lock_) = 0;
  std::array<char, kLogStampCapacity> stamp_ GUARDED_BY(lock_){};
  std::array<char, kLogLineCapacity> line_ GUARDED_BY(lock_){};  // the line being written
  // Guarded by lock_: the second of the line being written and the second
  // in which the file was last looked at (moved away? its size?).
  std::int64_t currentSecond_ GUARDED_BY(lock_) = kNoSecond;
  std::int64_t checkedSecond_ GUARDED_BY(lock_) = kNoSecond;
  // The counters: in the shared mapping, or ownCounters_ if none could be
  // made (then other writers' lines and rotations are found once a second).
  // Set by open before the first line and left so until the destructor,
  // which unmaps them; the fields themselves are atomic.
  platform::Handle countersMapping_ = nullptr;
  platform::MappedView countersView_{};
  LogFileCounters ownCounters_{};
  LogFileCounters* counters_ = &ownCounters_;
  // Guarded by lock_: the rotations counted when the file was last opened.
  std::uint32_t rotationsSeen_ GUARDED_BY(lock_) = 0;
};

// The module's one logger (instance()); its destructor closes the log when
// the library is unloaded. Other instances exist only in tests.
class ModuleLogger {
 public:
  ModuleLogger() = default;
  ~ModuleLogger();
  ModuleLogger(const ModuleLogger&) = delete;
  ModuleLogger& operator=(const ModuleLogger&) = delete;

  [[nodiscard]] static ModuleLogger* instance();

  // False if a log is open already or the file cannot be opened (also when
  // the path is no regular file: a FIFO, a link, a device).
  bool open(const std::wstring& path,
            std::chrono::milliseconds rotationRetryDelay = kRotationRetryDelay);
  // Closes and destroys the log; waits for lines being written right now.
  void close();
  [[nodiscard]] bool isOpen() const { return file_.load() != nullptr; }

  // The common body of info and error: the level prefix and the formatted
  // message (cut to kLogTextLimit) make the line. Never throws; without an
  // open log it does nothing.
  void write(int level, std::wstring_view format, FormatArgs args) noexcept;

  template <class... Args>
  static void info(std::wstring_view format, const Args&... args) noexcept {
    instance()->write(static_cast<int>(LogLevel::info), format,
                      PackedFormatArgs<Args...>(args...).args());
  }
  template <class... Args>
  static void error(std::wstring_view format, const Args&... args) noexcept {
    instance()->write(static_cast<int>(LogLevel::error), format,
                      PackedFormatArgs<Args...>(args...).args());
  }

 private:
  platform::Mutex openLock_;  // serialises open and close
  // Set once by open, cleared by close; read without a lock by every line.
  std::atomic<LogFile*> file_{nullptr};
  // Lines between reading file_ and finishing with it: close waits for none.
  std::atomic<int> writers_{0};
};

// One line as it goes into the file, in UTF-8: the time stamp
// "%a %b %d %H:%M:%S %Y:" (English names), then " %d [%d] [%d] %s\r\n" with
// the milliseconds, both ids and the text, that part cut to kLogTextLimit
// characters.
[[nodiscard]] std::string formatLogLine(const platform::LocalTime& now, std::uint32_t processId,
                                        std::uint32_t threadId, std::wstring_view text);

// The log folder: the application data folder followed by orvane, vq, log,
// vqcast; empty if there is no application data folder.
[[nodiscard]] std::wstring moduleLogFolder();

// Makes the folder (with its parents), opens the logger on
// "AudioChatMic.dll.log" in it and writes the start banner and "start...".
// True if the log is open.
bool openModuleLog(ModuleLogger& logger, const std::wstring& folder);

// The error line "named objects unavailable: <what is wrong>" of the
// platform's object problem reporter.
void logObjectProblem(const std::wstring& text);

// openModuleLog for the module's logger in the module's log folder, which
// then also takes the platform's object problems (logObjectProblem). Only
// the first call in the process acts, also when several threads make it at
// once; the others wait until it is done.
void startModuleLog();

}  // namespace diag
