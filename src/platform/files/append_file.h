// A file opened for appending only: every write lands at the end, whole, even
// when another process appends to the same file, and a write that does not
// fit (a full disk) leaves nothing of itself. Nothing is buffered in the
// process, so a written line is in the system's hands when append returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// "/dev/null"; "NUL" on Windows.
extern const wchar_t kNullDevicePath[];

// Owned by one user at a time; not synchronised (the caller holds a lock).
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens the file, creating it if missing (Linux: mode 0600, private to the
  // user). Closes any file this object held before. A final symbolic link is
  // not followed and the open never blocks; anything but a regular file (a
  // FIFO, a device) is refused. False on failure.
  [[nodiscard]] bool open(const std::wstring& path);
  // Opens the system's null device (kNullDevicePath) instead of a file:
  // appends cost their system call and keep nothing; the size is never
  // above 0. Closes any file held before. False on failure.
  [[nodiscard]] bool openNullDevice();
  [[nodiscard]] bool isOpen() const { return native_ != kClosed; }

  // Appends the bytes in one system call, whole or not at all: after a short
  // write (a full disk) the file is cut back to where the bytes began and
  // the write is tried once more. Returns size, or -1 if nothing was written.
  std::int64_t append(const void* data, std::size_t size);

  // The size of the file at the path it was opened with, if that path still
  // names the open file; -1 after another process moved it away or deleted
  // it (or if it is not open). It costs about a write (Linux: an lstat;
  // Windows: an open of the path), so callers ask only now and then.
  [[nodiscard]] std::int64_t sizeAtItsPath() const;

  // The file's size as the system sees it now (lseek to the end /
  // GetFileSizeEx), so other writers' lines count too; -1 if not open or on
  // failure.
  [[nodiscard]] std::int64_t size() const;

  // 0 on success, -1 if no file was open or closing failed.
  int close();

 private:
  static constexpr std::intptr_t kClosed = -1;  // also INVALID_HANDLE_VALUE
  std::intptr_t native_ = kClosed;              // descriptor or HANDLE
  std::string nativePath_;                      // Linux: the path as opened, in UTF-8
  std::wstring widePath_;                       // Windows: the path as opened
  // Linux: the open file's identity (unused by the Windows implementation).
  [[maybe_unused]] std::uint64_t device_ = 0;
  [[maybe_unused]] std::uint64_t inode_ = 0;
};

// The size of the file at path, -1 if there is none (or it is no regular
// file). Follows no final link.
[[nodiscard]] std::int64_t fileSizeAt(const std::wstring& path);

}  // namespace platform
