// The per-user object directory and the life cycle of the files in it.
//
// Directory: $XDG_RUNTIME_DIR/audiochatmic when $XDG_RUNTIME_DIR is an
// absolute path that, without its trailing slashes, names a real directory
// (not a symbolic link) owned by us with no group or other permissions;
// otherwise /dev/shm/audiochatmic-<euid>.
// Our directory is made with mode 0700 and, like every file in it, must be
// owned by our effective uid, carry no group or other permission bit and not
// be a symbolic link; anything else is refused, never used or repaired.
//
// Every create-or-open, close and sweep runs under an exclusive flock on the
// directory's ".lock" file, so a file is never removed between another
// process's open and its shared lock. It is held for that one step only,
// never across a wait, and waited for at most kNamespaceLockWaitMs. Each process that has an object
// open holds a shared flock on its file (the kernel drops it when the process dies); whoever can
// take the lock exclusively is alone with the object: a creator then resets it, a closer removes
// it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

#include "platform/objects/kernel_objects.h"
#include "platform/objects/object_directory_linux.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"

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

std::string errorText(int error) { return std::generic_category().message(error); }

// What is wrong with a directory we would use, or empty if nothing is.
std::string directoryProblem(const struct stat& status) {
  if (!S_ISDIR(status.st_mode)) return "is not a directory";
  if (status.st_uid != geteuid()) {
    return "is owned by uid " + std::to_string(status.st_uid) + ", not by uid " +
           std::to_string(geteuid());
  }
  if ((status.st_mode & kPrivateBits) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return std::string("has mode ") + mode + ", which lets group or others in (0700 is needed)";
  }
  return {};
}

// Opens `name` below `parent` as a directory of ours, creating it with mode
// 0700 when it does not exist. -1 (and what is wrong in problem) if it
// cannot be made, is a link or is not ours.
int openPrivateDirectory(int parent, const char* name, std::string& problem) {
  bool created = false;
  if (::mkdirat(parent, name, 0700) == 0) {
    created = true;
  } else if (errno != EEXIST) {
    problem = "cannot be created: " + errorText(errno);
    return -1;
  }
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    struct stat status {};
    const bool isLink =
        ::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
    problem = isLink ? "is a symbolic link" : "cannot be opened: " + errorText(errno);
    return -1;
  }
  struct stat status {};
  if (created) ::fchmod(fd, 0700);  // the umask may have taken bits we need
  if (::fstat(fd, &status) != 0) {
    problem = "cannot be inspected: " + errorText(errno);
    ::close(fd);
    return -1;
  }
  problem = directoryProblem(status);
  if (!problem.empty()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// $XDG_RUNTIME_DIR if it is usable, else -1 (the caller falls back). The
// value must be absolute; trailing slashes are taken off before it is
// opened without following a link, so "x/" with x a link is a link too.
int openXdgRuntimeDirectory(std::string& path) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg == nullptr || xdg[0] != '/') return -1;
  path = xdg;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !isOurs(status, S_IFDIR)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The namespace lock exclusively, within kNamespaceLockWaitMs: a holder
// that is stopped (a debugger, SIGSTOP) must not freeze every process of the
// user that opens an object. flock has no time limit of its own, so it is
// tried at short, growing intervals. Giving up is reported; the operation
// then fails as with no directory.
bool lockWithinLimit(int fd) {
  const std::uint32_t started = tickCount();
  std::uint32_t pauseMs = 1;
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    const std::uint32_t waited = tickCount() - started;
    if (waited >= kNamespaceLockWaitMs) {
      reportObjectProblem(L"object directory lock held by another process for over " +
                          std::to_wstring(kNamespaceLockWaitMs) + L" ms; object not opened");
      return false;
    }
    sleepMs(std::min(pauseMs, kNamespaceLockWaitMs - waited));
    pauseMs = std::min<std::uint32_t>(pauseMs * 2, 16);
  }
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
    if (fd < 0 || ::fstat(fd, &status) != 0 || !isOurs(status, S_IFREG) || !lockWithinLimit(fd)) {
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

mode_t fileTypeOf(ObjectFileKind kind) { return kind == ObjectFileKind::Event ? S_IFIFO : S_IFREG; }

// Under the namespace lock: if nobody holds `fileName` (and it is ours and
// of the file type of its kind), it is removed, provided the name still
// refers to the file that was locked. Tells whether anybody holds it; a
// file that is not ours or of another type is left alone (Unknown), and so
// keeps its name taken.
Holders removeIfUnheld(int directory, const char* fileName, ObjectFileKind kind) {
  const int fd =
      ::openat(directory, fileName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? Holders::None : Holders::Unknown;
  struct stat status {};
  Holders holders = Holders::Unknown;
  if (::fstat(fd, &status) == 0 && isOurs(status, fileTypeOf(kind))) {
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
        removeIfUnheld(directory, entry->d_name, kind);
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
  std::string directory;
  std::string problem;
  int fd = -1;
  std::string xdgPath;
  if (const int xdg = openXdgRuntimeDirectory(xdgPath); xdg >= 0) {
    directory = (xdgPath == "/" ? "" : xdgPath) + "/" + kXdgSubdirectory;
    fd = openPrivateDirectory(xdg, kXdgSubdirectory, problem);
    ::close(xdg);
  } else {
    const std::string name = kShmPrefix + std::to_string(geteuid());
    directory = std::string(kShmBase) + "/" + name;
    if (const int base = ::open(kShmBase, O_RDONLY | O_DIRECTORY | O_CLOEXEC); base >= 0) {
      fd = openPrivateDirectory(base, name.c_str(), problem);
      ::close(base);
    } else {
      problem = std::string("cannot be made: ") + kShmBase + ": " + errorText(errno);
    }
  }
  if (fd < 0) {
    // Without it every object of the process is null; the log says why.
    reportObjectProblem(fromUtf8("object directory " + directory + " " + problem));
    return -1;
  }
  if (path != nullptr) *path = directory;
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
    if (removeIfUnheld(directory, otherName.c_str(), other) != Holders::None) return nullptr;
  }

  bool created = false;
  const int fd = createOrOpen(directory, kind, fileName, created);
  if (fd < 0) return nullptr;
  if (created) ::fchmod(fd, 0600);  // the umask may have taken bits we need
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !isOurs(status, fileTypeOf(kind))) {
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
  // Clear what dead processes left when this process first comes (and at
  // its last close, below). Not on every fresh object: a sweep opens every
  // file in the directory under the namespace lock, and a relaunch, which
  // makes a whole fresh set of objects, would wait for every other
  // process's sweeps.
  static std::atomic<bool> sweptOnce{false};
  if (!sweptOnce.exchange(true)) sweepLocked(directory);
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

bool resetObjectFile(int fd, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  if (::ftruncate(fd, 0) != 0) return false;
  return ::posix_fallocate(fd, 0, static_cast<off_t>(size)) == 0;
}

void sweepStaleObjects() {
  NamespaceGuard guard;
  if (guard.held()) sweepLocked(guard.directory());
}

}  // namespace platform::posix
