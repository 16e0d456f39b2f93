/*
 * Implements the exclusive lock with flock on a descriptor kept in native_. The descriptor is
 * stored only once the opened file has passed its checks, so a failed open leaves the object
 * closed and lock then reports failure.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/files/file_lock.h"
#include "platform/text/wide_text.h"

namespace platform {
namespace {

int descriptorOf(std::intptr_t native) { return static_cast<int>(native); }

// Takes the error code by value, since the string work here could change errno.
void describe(std::wstring* error, const char* what, const std::wstring& path, int code) {
  if (error == nullptr) return;
  *error = fromUtf8(std::string(what) + " " + toUtf8(path) + ": " +
                    std::generic_category().message(code));
}

}  // namespace

FileLock::~FileLock() { close(); }

bool FileLock::open(const std::wstring& path, std::wstring* error) {
  // Reopening gives up a lock held through the earlier file, even if the new open fails.
  close();
  const std::string native = toUtf8(path);
  int descriptor;
  do {
    // Non-blocking: a FIFO put in its place must not hang the open.
    descriptor = ::open(native.c_str(),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    describe(error, "cannot open", path, errno);
    return false;
  }
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    describe(error, "cannot inspect", path, errno);
    ::close(descriptor);
    return false;
  }
  // The owner must match the effective user, so another user's file is refused even when its mode
  // lets us open it.
  if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
    if (error != nullptr) *error = path + L" is not a regular file of ours";
    ::close(descriptor);
    return false;
  }
  native_ = descriptor;
  path_ = path;
  return true;
}

bool FileLock::lock(std::wstring* error) {
  if (!isOpen()) {
    if (error != nullptr) *error = L"no lock file";
    return false;
  }
  int result;
  do {
    // A signal can interrupt the wait; EINTR means waiting again, not failure.
    result = ::flock(descriptorOf(native_), LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) describe(error, "cannot lock", path_, errno);
  return result == 0;
}

void FileLock::unlock() {
  // The descriptor stays open, so lock can be called again without open.
  if (isOpen()) ::flock(descriptorOf(native_), LOCK_UN);
}

void FileLock::close() {
  if (!isOpen()) return;
  ::close(descriptorOf(native_));  // also drops the lock
  native_ = kClosed;
}

}  // namespace platform
