#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/files/append_file.h"
#include "platform/text/wide_text.h"

namespace platform {
namespace {

int descriptorOf(std::intptr_t native) { return static_cast<int>(native); }

// One write of all the bytes, retried after an interruption. The number of
// bytes written, or -1.
ssize_t writeOnce(int descriptor, const void* data, std::size_t size) {
  ssize_t written;
  do {
    written = ::write(descriptor, data, size);
  } while (written < 0 && errno == EINTR);
  return written;
}

// Opens the path with the flags (retried after an interruption) and keeps
// the descriptor only if the file is of the type wanted (S_IFREG, S_IFCHR),
// with its status; -1 otherwise.
int openKept(const char* path, int flags, mode_t type, struct stat& status) {
  int descriptor = -1;
  do {
    descriptor = ::open(path, flags, 0600);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return -1;
  if (::fstat(descriptor, &status) != 0 || (status.st_mode & S_IFMT) != type) {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

}  // namespace

AppendFile::~AppendFile() { close(); }

bool AppendFile::open(const std::wstring& path) {
  close();
  std::string native = toUtf8(path);
  // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of
  // waiting for one; with a reader it is refused as no regular file.
  struct stat status {};
  const int descriptor =
      openKept(native.c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
               S_IFREG, status);
  if (descriptor < 0) return false;
  native_ = descriptor;
  nativePath_ = std::move(native);
  device_ = static_cast<std::uint64_t>(status.st_dev);
  inode_ = static_cast<std::uint64_t>(status.st_ino);
  return true;
}

const wchar_t kNullDevicePath[] = L"/dev/null";

bool AppendFile::openNullDevice() {
  close();
  struct stat status {};
  const int descriptor = openKept("/dev/null", O_WRONLY | O_NOCTTY | O_CLOEXEC, S_IFCHR, status);
  if (descriptor < 0) return false;
  native_ = descriptor;
  nativePath_ = "/dev/null";  // the device: nothing to move away or check
  return true;
}

std::int64_t AppendFile::append(const void* data, std::size_t size) {
  if (!isOpen()) return -1;
  const int descriptor = descriptorOf(native_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ssize_t written = writeOnce(descriptor, data, size);
    if (written < 0) return -1;
    if (static_cast<std::size_t>(written) == size) return static_cast<std::int64_t>(size);
    // Short (a full disk, a file size limit): cut the piece off again, so
    // that the next line does not glue itself onto a torn one. O_APPEND left
    // the offset at the piece's end; another writer's line after it stays.
    const off_t end = ::lseek(descriptor, 0, SEEK_CUR);
    struct stat status {};
    if (end < 0 || ::fstat(descriptor, &status) != 0 || status.st_size != end ||
        ::ftruncate(descriptor, end - written) != 0) {
      return -1;
    }
    if (written == 0) return -1;
  }
  return -1;
}

std::int64_t AppendFile::sizeAtItsPath() const {
  if (!isOpen()) return -1;
  struct stat status {};
  const bool same = ::lstat(nativePath_.c_str(), &status) == 0 &&
                    static_cast<std::uint64_t>(status.st_dev) == device_ &&
                    static_cast<std::uint64_t>(status.st_ino) == inode_;
  return same ? static_cast<std::int64_t>(status.st_size) : -1;
}

std::int64_t AppendFile::size() const {
  if (!isOpen()) return -1;
  // The end as the kernel knows it, other writers' lines included. One
  // lseek: on ext4 an fstat right after a write costs more than the write.
  // Moving the offset is harmless, as O_APPEND writes ignore it.
  const off_t end = lseek(descriptorOf(native_), 0, SEEK_END);
  return end < 0 ? -1 : static_cast<std::int64_t>(end);
}

int AppendFile::close() {
  if (!isOpen()) return -1;
  const int descriptor = descriptorOf(native_);
  native_ = kClosed;
  // The descriptor is gone after close even when it reports EINTR: no retry.
  return ::close(descriptor) == 0 ? 0 : -1;
}

std::int64_t fileSizeAt(const std::wstring& path) {
  struct stat status {};
  if (::lstat(toUtf8(path).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return static_cast<std::int64_t>(status.st_size);
}

}  // namespace platform
