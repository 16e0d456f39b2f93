// The per-user object directory and the life cycle of the files in it.
//
// Directory: $XDG_RUNTIME_DIR/audiochatmic when $XDG_RUNTIME_DIR is an
// absolute path naming a real directory (not a symbolic link) owned by us
// with no group or other permissions; otherwise /dev/shm/audiochatmic-<euid>.
// Our directory is made with mode 0700 and, like every file in it, must be
// owned by our effective uid, carry no group or other permission bit and not
// be a symbolic link; anything else is refused, never used or repaired.
//
// Every create-or-open, close and sweep runs under an exclusive flock on the
// directory's ".lock" file, so a file is never removed between another
// process's open and its shared lock. Each process that has an object open
// holds a shared flock on its file (the kernel drops it when the process
// dies); whoever can take the lock exclusively is alone with the object: a
// creator then resets it, a closer removes it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/kernel_objects.h"
#include "platform/object_directory_posix.h"
#include "platform/wide_text.h"

namespace platform::posix {
namespace {

constexpr const char* kLockFileName = ".lock";
constexpr const char* kXdgSubdirectory = "audiochatmic";
constexpr const char* kShmBase = "/dev/shm";
constexpr const char* kShmPrefix = "audiochatmic-";
constexpr mode_t kPrivateBits = S_IRWXG | S_IRWXO;

// Objects of this process that are open; the last close sweeps.
std::atomic<int> openObjects{0};

const char* kindPrefix(ObjectFileKind kind) {
  switch (kind) {
    case ObjectFileKind::Memory:
      return "mem.";
    case ObjectFileKind::Event:
      return "evt.";
    case ObjectFileKind::Mutex:
      return "mtx.";
  }
  return "";
}

constexpr ObjectFileKind kAllKinds[] = {ObjectFileKind::Memory, ObjectFileKind::Event,
                                        ObjectFileKind::Mutex};

bool isOurs(const struct stat& status, mode_t type) {
  return (status.st_mode & S_IFMT) == type && status.st_uid == geteuid() &&
         (status.st_mode & kPrivateBits) == 0;
}

void closeQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

int flockRetrying(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Opens `name` below `parent` as a directory of ours, creating it with mode
// 0700 when it does not exist. -1 if it is missing, a link or not ours.
int openPrivateDirectory(int parent, const char* name) {
  bool created = false;
  if (::mkdirat(parent, name, 0700) == 0) {
    created = true;
  } else if (errno != EEXIST) {
    return -1;
  }
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status {};
  if (created) ::fchmod(fd, 0700);  // the umask may have taken bits we need
  if (::fstat(fd, &status) != 0 || !isOurs(status, S_IFDIR)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// $XDG_RUNTIME_DIR if it is usable, else -1 (the caller falls back).
int openXdgRuntimeDirectory() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg == nullptr || xdg[0] != '/') return -1;
  const int fd = ::open(xdg, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !isOurs(status, S_IFDIR)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Holds the directory and its exclusive namespace lock for one operation.
class NamespaceGuard {
 public:
  NamespaceGuard() {
    directory_ = openObjectDirectory();
    if (directory_ < 0) return;
    int fd = ::openat(directory_, kLockFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    if (fd >= 0) {
      ::fchmod(fd, 0600);
    } else if (errno == EEXIST) {
      fd = ::openat(directory_, kLockFileName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    }
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !isOurs(status, S_IFREG) ||
        flockRetrying(fd, LOCK_EX) != 0) {
      closeQuietly(fd);
      return;
    }
    lock_ = fd;
  }
  ~NamespaceGuard() {
    if (lock_ >= 0) {
      ::flock(lock_, LOCK_UN);
      ::close(lock_);
    }
    closeQuietly(directory_);
  }
  NamespaceGuard(const NamespaceGuard&) = delete;
  NamespaceGuard& operator=(const NamespaceGuard&) = delete;

  [[nodiscard]] bool held() const { return lock_ >= 0; }
  [[nodiscard]] int directory() const { return directory_; }

 private:
  int directory_ = -1;
  int lock_ = -1;
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True if `fileName` in the directory is still the file open as `fd`.
bool pathNames(int directory, const std::string& fileName, int fd) {
  struct stat byPath {
  }, byDescriptor{};
  return ::fstatat(directory, fileName.c_str(), &byPath, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &byDescriptor) == 0 && sameFile(byPath, byDescriptor);
}

enum class Holders { None, Some, Unknown };

// Under the namespace lock: if nobody holds `fileName` (and it is ours), it
// is removed. Tells whether anybody holds it.
Holders removeIfUnheld(int directory, const char* fileName) {
  const int fd =
      ::openat(directory, fileName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? Holders::None : Holders::Unknown;
  struct stat status {};
  Holders holders = Holders::Unknown;
  if (::fstat(fd, &status) == 0 && status.st_uid == geteuid() &&
      (status.st_mode & kPrivateBits) == 0) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (pathNames(directory, fileName, fd)) ::unlinkat(directory, fileName, 0);
      holders = Holders::None;
    } else {
      holders = Holders::Some;
    }
  }
  ::close(fd);
  return holders;
}

void sweepLocked(int directory) {
  const int listing = ::dup(directory);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    for (const ObjectFileKind kind : kAllKinds) {
      if (name.starts_with(kindPrefix(kind))) {
        removeIfUnheld(directory, entry->d_name);
        break;
      }
    }
  }
  ::closedir(dir);
}

// Creates the file of `fileName` or opens the existing one; tells which.
int createOrOpen(int directory, ObjectFileKind kind, const std::string& fileName, bool& created) {
  created = false;
  const char* path = fileName.c_str();
  constexpr int kOpenFlags = O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  if (kind == ObjectFileKind::Event) {
    if (::mkfifoat(directory, path, 0600) == 0) {
      created = true;
    } else if (errno != EEXIST) {
      return -1;
    }
    return ::openat(directory, path, kOpenFlags);
  }
  int fd = ::openat(directory, path, kOpenFlags | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) {
    created = true;
    return fd;
  }
  if (errno != EEXIST) return -1;
  fd = ::openat(directory, path, kOpenFlags);
  return fd;
}

}  // namespace

int openObjectDirectory(std::string* path) {
  const int xdg = openXdgRuntimeDirectory();
  if (xdg >= 0) {
    const int fd = openPrivateDirectory(xdg, kXdgSubdirectory);
    ::close(xdg);
    if (fd >= 0 && path != nullptr) {
      *path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + kXdgSubdirectory;
    }
    return fd;
  }
  const int base = ::open(kShmBase, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) return -1;
  const std::string name = kShmPrefix + std::to_string(geteuid());
  const int fd = openPrivateDirectory(base, name.c_str());
  ::close(base);
  if (fd >= 0 && path != nullptr) *path = std::string(kShmBase) + "/" + name;
  return fd;
}

std::string objectFileName(ObjectFileKind kind, std::wstring_view name) {
  if (!isValidObjectName(name)) return {};
  return kindPrefix(kind) + toUtf8(name);  // the name rule admits ASCII only
}

std::unique_ptr<ObjectFile> ObjectFile::open(ObjectFileKind kind, std::wstring_view name,
                                             const Prepare& prepare) {
  const std::string fileName = objectFileName(kind, name);
  if (fileName.empty()) return nullptr;
  NamespaceGuard guard;
  if (!guard.held()) return nullptr;
  const int directory = guard.directory();

  // One namespace for all kinds, as on Windows: a name held by a live
  // object of another kind is refused; a dead one is cleared away.
  for (const ObjectFileKind other : kAllKinds) {
    if (other == kind) continue;
    const std::string otherName = objectFileName(other, name);
    if (removeIfUnheld(directory, otherName.c_str()) != Holders::None) return nullptr;
  }

  bool created = false;
  const int fd = createOrOpen(directory, kind, fileName, created);
  if (fd < 0) return nullptr;
  if (created) ::fchmod(fd, 0600);  // the umask may have taken bits we need
  struct stat status {};
  const mode_t type = kind == ObjectFileKind::Event ? S_IFIFO : S_IFREG;
  if (::fstat(fd, &status) != 0 || !isOurs(status, type)) {
    ::close(fd);  // someone else's file, or too open: refuse, leave it alone
    return nullptr;
  }

  bool fresh = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Alone with it: just made, or left by processes that all died.
    fresh = true;
    if (!pathNames(directory, fileName, fd)) {
      ::close(fd);
      return nullptr;
    }
  }
  bool prepared = prepare(fd, fresh);
  // Under the namespace lock nobody can slip in while the lock changes mode.
  if (prepared && flockRetrying(fd, LOCK_SH | (fresh ? 0 : LOCK_NB)) != 0) prepared = false;
  if (!prepared) {
    if (fresh) ::unlinkat(directory, fileName.c_str(), 0);
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<ObjectFile> file(new ObjectFile(fd, fileName));
  openObjects.fetch_add(1, std::memory_order_relaxed);
  // Clear what dead processes left: when this process first comes, and
  // whenever it makes a fresh object (a new peer, a new set of names).
  static std::atomic<bool> sweptOnce{false};
  if (fresh || !sweptOnce.exchange(true)) sweepLocked(directory);
  return file;
}

ObjectFile::~ObjectFile() {
  const bool last = openObjects.fetch_sub(1, std::memory_order_relaxed) == 1;
  NamespaceGuard guard;
  if (guard.held()) {
    // Exclusive means no other holder anywhere: the object dies with us.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0 && pathNames(guard.directory(), fileName_, fd_)) {
      ::unlinkat(guard.directory(), fileName_.c_str(), 0);
    }
    ::close(fd_);
    if (last) sweepLocked(guard.directory());
  } else {
    ::close(fd_);
  }
}

void sweepStaleObjects() {
  NamespaceGuard guard;
  if (guard.held()) sweepLocked(guard.directory());
}

}  // namespace platform::posix
