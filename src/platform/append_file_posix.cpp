#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/append_file.h"
#include "platform/wide_text.h"

namespace platform {
namespace {

int descriptorOf(std::intptr_t native) { return static_cast<int>(native); }

}  // namespace

AppendFile::~AppendFile() { close(); }

bool AppendFile::open(const std::wstring& path) {
  close();
  int descriptor = -1;
  do {
    descriptor = ::open(toUtf8(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return false;
  native_ = descriptor;
  return true;
}

std::int64_t AppendFile::append(const void* data, std::size_t size) {
  if (!isOpen()) return -1;
  const char* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t written = ::write(descriptorOf(native_), bytes + done, size - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<std::int64_t>(done) : -1;
    }
    if (written == 0) break;
    done += static_cast<std::size_t>(written);
  }
  return static_cast<std::int64_t>(done);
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

}  // namespace platform
