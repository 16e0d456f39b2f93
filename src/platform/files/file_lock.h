// An exclusive lock shared by every process of the user that opens the same
// lock file, shaped after LockFileEx on a file kept beside the data it
// guards: flock on Linux, LockFileEx on Windows. Two opens exclude each other
// also within one process, and the system drops the lock of a killed holder.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Owned by one user at a time; not synchronised (the caller holds its own
// lock around it).
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens the lock file, creating it if missing (Linux: mode 0600). A final
  // symbolic link is not followed, and on Linux anything but a regular file
  // of ours is refused. False (with a text for the log in error) on failure.
  [[nodiscard]] bool open(const std::wstring& path, std::wstring* error = nullptr);
  [[nodiscard]] bool isOpen() const { return native_ != kClosed; }

  // Waits for the lock; false if not open or the system refused.
  [[nodiscard]] bool lock(std::wstring* error = nullptr);
  void unlock();
  void close();

 private:
  static constexpr std::intptr_t kClosed = -1;  // also INVALID_HANDLE_VALUE
  std::intptr_t native_ = kClosed;              // descriptor or HANDLE
  std::wstring path_;                           // for error texts
};

// Holds a FileLock's lock from construction to destruction.
class FileLockGuard {
 public:
  explicit FileLockGuard(FileLock& lock, std::wstring* error = nullptr)
      : lock_(lock), held_(lock.lock(error)) {}
  ~FileLockGuard() {
    if (held_) lock_.unlock();
  }
  FileLockGuard(const FileLockGuard&) = delete;
  FileLockGuard& operator=(const FileLockGuard&) = delete;

  [[nodiscard]] bool held() const { return held_; }

 private:
  FileLock& lock_;
  bool held_;
};

}  // namespace platform
