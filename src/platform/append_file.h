// A file opened for appending only: every write lands at the end, whole, even
// when another process appends to the same file. Nothing is buffered in the
// process, so a written line is in the system's hands when append returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Owned by one user at a time; not synchronised (the caller holds a lock).
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens the file, creating it if missing (Linux: mode 0600, private to the
  // user). Closes any file this object held before. False on failure.
  [[nodiscard]] bool open(const std::wstring& path);
  [[nodiscard]] bool isOpen() const { return native_ != kClosed; }

  // Appends the bytes in one system call (retrying the rest only after a
  // short write). Returns the number of bytes written, -1 on failure.
  std::int64_t append(const void* data, std::size_t size);

  // The file's size as the system sees it now (lseek to the end /
  // GetFileSizeEx), so other writers' lines count too; -1 if not open or on
  // failure.
  [[nodiscard]] std::int64_t size() const;

  // 0 on success, -1 if no file was open or closing failed.
  int close();

 private:
  static constexpr std::intptr_t kClosed = -1;  // also INVALID_HANDLE_VALUE
  std::intptr_t native_ = kClosed;              // descriptor or HANDLE
};

}  // namespace platform
