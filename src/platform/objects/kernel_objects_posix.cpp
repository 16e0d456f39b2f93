// Named objects on Linux, after docs/linux-objects.md: a file mapping is a
// file that is mapped; an auto-reset event is a FIFO (set: write one byte;
// wait: poll, then a non-blocking read that drains it); a mutex is a robust,
// process-shared, recursive pthread mutex in a small mapped file. Waits on
// several objects are one poll() over their descriptors, with the time-out on
// the monotonic clock.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/objects/handle_table_posix.h"
#include "platform/objects/kernel_objects.h"
#include "platform/objects/object_directory_linux.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {
namespace posix {
namespace {

// ---- handle table ---------------------------------------------------------

class HandleTable {
 public:
  Handle insert(std::shared_ptr<Object> object) {
    std::lock_guard lock(mutex_);
    do {
      next_ += 4;  // never 0, like Win32 handles a multiple of 4
    } while (next_ == 0 || objects_.contains(next_));
    objects_.emplace(next_, std::move(object));
    return reinterpret_cast<Handle>(next_);
  }
  std::shared_ptr<Object> find(Handle handle) {
    std::lock_guard lock(mutex_);
    const auto found = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == objects_.end() ? nullptr : found->second;
  }
  std::shared_ptr<Object> remove(Handle handle) {
    std::lock_guard lock(mutex_);
    const auto found = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == objects_.end()) return nullptr;
    auto object = std::move(found->second);
    objects_.erase(found);
    return object;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> objects_;
  std::uintptr_t next_ = 0x1000;
};

// Never destroyed: handles may still be closed by other libraries' static
// destructors at exit.
HandleTable& handleTable() {
  static HandleTable* table = new HandleTable;
  return *table;
}

// ---- monotonic deadlines -----------------------------------------------------

std::int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

timespec toTimespec(std::int64_t nanoseconds) {
  return {static_cast<time_t>(nanoseconds / 1'000'000'000),
          static_cast<long>(nanoseconds % 1'000'000'000)};
}

// ---- file mappings -------------------------------------------------------------

class MappingObject final : public Object {
 public:
  explicit MappingObject(std::unique_ptr<ObjectFile> file) : file_(std::move(file)) {}
  ObjectKind kind() const override { return ObjectKind::Mapping; }
  int fd() const { return file_->fd(); }

 private:
  std::unique_ptr<ObjectFile> file_;
};

// Views keep their mapping object (and so its file and shared lock) alive
// until they are unmapped, as a view keeps a Win32 section alive.
struct ViewEntry {
  std::size_t length;
  std::shared_ptr<Object> mapping;
};
struct Views {
  std::mutex mutex;
  std::unordered_map<void*, ViewEntry> byAddress;  // guarded by mutex
};
Views& views() {
  static auto* table = new Views;  // never destroyed, like the handle table
  return *table;
}

// ---- events ---------------------------------------------------------------------

class EventObject final : public Object {
 public:
  explicit EventObject(std::unique_ptr<ObjectFile> file)
      : file_(std::move(file)), readEnd_(file_->fd()), writeEnd_(file_->fd()) {}
  // Unnamed: the two ends of a pipe of this process, owned by the object.
  EventObject(int readEnd, int writeEnd) : readEnd_(readEnd), writeEnd_(writeEnd) {}
  ~EventObject() override {
    if (file_) return;
    ::close(readEnd_);
    ::close(writeEnd_);
  }
  EventObject(const EventObject&) = delete;
  EventObject& operator=(const EventObject&) = delete;
  ObjectKind kind() const override { return ObjectKind::Event; }
  int pollDescriptor() const override { return readEnd_; }

  bool consumeSignal() override {
    // Drain: however many sets came before, one wait consumes them all.
    bool consumed = false;
    char buffer[64];
    for (;;) {
      const ssize_t got = ::read(readEnd_, buffer, sizeof buffer);
      if (got > 0) {
        consumed = true;
        if (static_cast<std::size_t>(got) < sizeof buffer) return true;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      return consumed;  // EAGAIN: another waiter took the signal first
    }
  }

  bool set() {
    const char signal = 1;
    for (;;) {
      if (::write(writeEnd_, &signal, 1) == 1) return true;
      if (errno == EINTR) continue;
      return errno == EAGAIN;  // a full pipe is already signalled
    }
  }

 private:
  std::unique_ptr<ObjectFile> file_;  // a named event's FIFO (both ends), else null
  const int readEnd_;
  const int writeEnd_;
};

// ---- mutexes -----------------------------------------------------------------------
//
// File layout (64 bytes): magic "ACMX", layout version 1, sizeof the pthread
// mutex, 4 bytes zero, then the pthread_mutex_t at offset 16.

constexpr std::uint32_t kMutexMagic = 0x584D4341u;  // "ACMX" little-endian
constexpr std::uint32_t kMutexLayoutVersion = 1;
constexpr std::size_t kMutexOffset = 16;
constexpr std::size_t kMutexFileSize = 64;
static_assert(kMutexOffset + sizeof(pthread_mutex_t) <= kMutexFileSize);
static_assert(kMutexOffset % alignof(pthread_mutex_t) == 0);

struct MutexFileHeader {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t mutexSize;
  std::uint32_t reserved;
};

// Files of mutexes closed while held, kept open (and reachable) until exit.
void keep(std::unique_ptr<ObjectFile> file) {
  static std::mutex keptMutex;
  static auto* kept = new std::vector<std::unique_ptr<ObjectFile>>;
  std::lock_guard lock(keptMutex);
  try {
    kept->push_back(std::move(file));
  } catch (...) {
    static_cast<void>(file.release());  // out of memory: kept all the same
  }
}

// The thread sanitizer follows pthread_mutex_lock and _trylock but not
// pthread_mutex_clocklock; a lock taken by the latter is announced to it.
void announceTimedLock([[maybe_unused]] pthread_mutex_t* mutex) {
#if defined(__SANITIZE_THREAD__)
  __tsan_mutex_pre_lock(mutex, 0);
  __tsan_mutex_post_lock(mutex, 0, 0);
#endif
}

// The mutexes the calling thread owns, by file, with their recursion
// counts. Ownership belongs to the thread, not to a handle, as in Win32; a
// release by a thread that does not own the mutex fails without touching it.
//
// Kept trivially destructible: a thread_local with a destructor would keep
// this library loaded for as long as any thread that ever took a mutex
// lives (the C library pins the object until its thread-local destructors
// have run), so the module could never be unloaded.
using MutexKey = std::pair<dev_t, ino_t>;
class OwnedMutexes {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The entry of an owned mutex, or kNone if the thread does not own it.
  [[nodiscard]] std::size_t find(const MutexKey& key) const {
    for (std::size_t i = 0; i < size_; ++i) {
      if (entries_[i].device == key.first && entries_[i].inode == key.second) return i;
    }
    return kNone;
  }
  // False when the thread already owns as many mutexes as are tracked.
  [[nodiscard]] bool addOne(const MutexKey& key) {
    const std::size_t found = find(key);
    if (found != kNone) {
      ++entries_[found].count;
      return true;
    }
    if (size_ == entries_.size()) return false;
    entries_[size_++] = {key.first, key.second, 1};
    return true;
  }
  void removeOne(std::size_t entry) {
    if (--entries_[entry].count == 0) entries_[entry] = entries_[--size_];
  }

 private:
  struct Entry {
    dev_t device;
    ino_t inode;
    unsigned count;
  };
  std::array<Entry, 64> entries_;
  std::size_t size_;
};
static_assert(std::is_trivially_destructible_v<OwnedMutexes>);

OwnedMutexes& ownedByThisThread() {
  thread_local OwnedMutexes owned{};
  return owned;
}

class MutexObject final : public Object {
 public:
  MutexObject(std::unique_ptr<ObjectFile> file, void* memory, MutexKey key)
      : file_(std::move(file)), memory_(memory), key_(key) {}
  ~MutexObject() override {
    // A mutex still held through this handle stays owned, as a Win32 mutex
    // does when its handle is closed: it sits on its owner thread's robust
    // list, so its memory stays mapped and its file open for the life of the
    // process, and the owner's end leaves it abandoned to the next waiter.
    if (holds_.load() > 0) {
      keep(std::move(file_));
      return;
    }
    ::munmap(memory_, kMutexFileSize);
  }
  ObjectKind kind() const override { return ObjectKind::Mutex; }

  std::uint32_t wait(std::uint32_t timeoutMs) {
    int result;
    if (timeoutMs == kInfinite) {
      result = pthread_mutex_lock(mutex());
    } else if (timeoutMs == 0) {
      result = pthread_mutex_trylock(mutex());
      if (result == EBUSY) result = ETIMEDOUT;
    } else {
      const timespec deadline =
          toTimespec(monotonicNanoseconds() + static_cast<std::int64_t>(timeoutMs) * 1'000'000);
      result = pthread_mutex_clocklock(mutex(), CLOCK_MONOTONIC, &deadline);
      if (result == 0 || result == EOWNERDEAD) announceTimedLock(mutex());
    }
    std::uint32_t outcome = kWaitObject0;
    if (result == EOWNERDEAD) {
      // Abandoned: ours now; made consistent so that it keeps working.
      if (pthread_mutex_consistent(mutex()) != 0) {
        pthread_mutex_unlock(mutex());
        return kWaitFailed;
      }
      outcome = kWaitAbandoned0;
    } else if (result == ETIMEDOUT) {
      return kWaitTimeout;
    } else if (result != 0) {
      return kWaitFailed;  // ENOTRECOVERABLE, EAGAIN (recursion limit)
    }
    if (!ownedByThisThread().addOne(key_)) {
      pthread_mutex_unlock(mutex());
      return kWaitFailed;
    }
    holds_.fetch_add(1);
    return outcome;
  }

  bool release() {
    auto& owned = ownedByThisThread();
    const std::size_t entry = owned.find(key_);
    if (entry == OwnedMutexes::kNone) return false;  // not the owner
    if (pthread_mutex_unlock(mutex()) != 0) return false;
    owned.removeOne(entry);
    int held = holds_.load();
    while (held > 0 && !holds_.compare_exchange_weak(held, held - 1)) {
    }
    return true;
  }

 private:
  pthread_mutex_t* mutex() const {
    return reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(memory_) + kMutexOffset);
  }
  std::unique_ptr<ObjectFile> file_;
  void* memory_;
  const MutexKey key_;
  // Acquisitions through this handle not yet released.
  std::atomic<int> holds_{0};
};

bool initialiseMutex(void* memory) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  const bool configured = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                          pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                          pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0;
  auto* mutex = reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(memory) + kMutexOffset);
  const bool initialised = configured && pthread_mutex_init(mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  if (!initialised) return false;
  const MutexFileHeader header{kMutexMagic, kMutexLayoutVersion,
                               static_cast<std::uint32_t>(sizeof(pthread_mutex_t)), 0};
  std::memcpy(memory, &header, sizeof header);
  return true;
}

bool mutexHeaderMatches(const void* memory) {
  MutexFileHeader header{};
  std::memcpy(&header, memory, sizeof header);
  return header.magic == kMutexMagic && header.version == kMutexLayoutVersion &&
         header.mutexSize == sizeof(pthread_mutex_t);
}

// Resets a file to `size` zero bytes with its storage reserved, so that a full
// file system fails here and not later as a SIGBUS on a write to the view.
bool resetFile(int fd, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  if (::ftruncate(fd, 0) != 0) return false;
  return ::posix_fallocate(fd, 0, static_cast<off_t>(size)) == 0;
}

}  // namespace

Handle insertHandle(std::shared_ptr<Object> object) {
  try {
    return handleTable().insert(std::move(object));
  } catch (...) {
    return nullptr;
  }
}

std::shared_ptr<Object> lookupHandle(Handle handle) {
  if (handle == nullptr) return nullptr;
  return handleTable().find(handle);
}

std::shared_ptr<Object> removeHandle(Handle handle) {
  if (handle == nullptr) return nullptr;
  return handleTable().remove(handle);
}

}  // namespace posix

using posix::ObjectFile;
using posix::ObjectFileKind;
using posix::ObjectKind;

Handle createFileMapping(const std::wstring& name, std::uint64_t size) {
  if (size == 0) return nullptr;  // as CreateFileMappingW on the paging file
  try {
    auto file = ObjectFile::open(ObjectFileKind::Memory, name, [size](int fd, bool fresh) {
      if (fresh) return posix::resetFile(fd, size);
      struct stat status {};
      return ::fstat(fd, &status) == 0 && status.st_size > 0;  // keeps its own size
    });
    if (!file) return nullptr;
    return posix::insertHandle(std::make_shared<posix::MappingObject>(std::move(file)));
  } catch (...) {
    return nullptr;
  }
}

MappedView mapViewOfFile(Handle mapping) {
  auto object = posix::lookupAs<posix::MappingObject>(mapping, ObjectKind::Mapping);
  if (!object) return {};
  struct stat status {};
  if (::fstat(object->fd(), &status) != 0 || status.st_size <= 0) return {};
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > std::numeric_limits<std::size_t>::max()) return {};
  const auto length = static_cast<std::size_t>(size);
  void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, object->fd(), 0);
  if (address == MAP_FAILED) return {};
  try {
    auto& views = posix::views();
    std::lock_guard lock(views.mutex);
    views.byAddress.emplace(address, posix::ViewEntry{length, std::move(object)});
  } catch (...) {
    ::munmap(address, length);
    return {};
  }
  return {address, size};
}

bool unmapViewOfFile(const MappedView& view) {
  std::shared_ptr<posix::Object> mapping;  // released after the lock
  {
    auto& views = posix::views();
    std::lock_guard lock(views.mutex);
    const auto found = views.byAddress.find(view.address);
    if (found == views.byAddress.end()) return false;
    ::munmap(view.address, found->second.length);
    mapping = std::move(found->second.mapping);
    views.byAddress.erase(found);
  }
  return true;
}

Handle createEvent(const std::wstring& name) {
  try {
    auto file = ObjectFile::open(ObjectFileKind::Event, name, [](int fd, bool fresh) {
      if (fresh) {
        char buffer[256];  // a pipe forgets its bytes when the last holder closes; be sure
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
      }
      return true;
    });
    if (!file) return nullptr;
    return posix::insertHandle(std::make_shared<posix::EventObject>(std::move(file)));
  } catch (...) {
    return nullptr;
  }
}

Handle createUnnamedEvent() {
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return nullptr;
  try {
    auto object = std::make_shared<posix::EventObject>(ends[0], ends[1]);
    return posix::insertHandle(std::move(object));
  } catch (...) {
    ::close(ends[0]);
    ::close(ends[1]);
    return nullptr;
  }
}

bool setEvent(Handle event) {
  auto object = posix::lookupAs<posix::EventObject>(event, ObjectKind::Event);
  return object && object->set();
}

Handle createMutex(const std::wstring& name) {
  try {
    void* memory = nullptr;
    auto file = ObjectFile::open(ObjectFileKind::Mutex, name, [&memory](int fd, bool fresh) {
      if (fresh) {
        if (!posix::resetFile(fd, posix::kMutexFileSize)) return false;
      } else {
        struct stat status {};
        if (::fstat(fd, &status) != 0 ||
            status.st_size != static_cast<off_t>(posix::kMutexFileSize)) {
          return false;
        }
      }
      void* mapped =
          ::mmap(nullptr, posix::kMutexFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (mapped == MAP_FAILED) return false;
      if (fresh ? !posix::initialiseMutex(mapped) : !posix::mutexHeaderMatches(mapped)) {
        ::munmap(mapped, posix::kMutexFileSize);
        return false;
      }
      memory = mapped;
      return true;
    });
    if (!file) return nullptr;
    struct stat status {};
    if (::fstat(file->fd(), &status) != 0) {
      ::munmap(memory, posix::kMutexFileSize);
      return nullptr;
    }
    std::shared_ptr<posix::MutexObject> object;
    try {
      object = std::make_shared<posix::MutexObject>(std::move(file), memory,
                                                    posix::MutexKey{status.st_dev, status.st_ino});
    } catch (...) {
      ::munmap(memory, posix::kMutexFileSize);
      throw;
    }
    return posix::insertHandle(std::move(object));
  } catch (...) {
    return nullptr;
  }
}

bool releaseMutex(Handle mutex) {
  auto object = posix::lookupAs<posix::MutexObject>(mutex, ObjectKind::Mutex);
  return object && object->release();
}

std::uint32_t waitForSingleObject(Handle handle, std::uint32_t timeoutMs) {
  return waitForMultipleObjects(&handle, 1, timeoutMs);
}

std::uint32_t waitForMultipleObjects(const Handle* handles, std::size_t count,
                                     std::uint32_t timeoutMs) {
  if (handles == nullptr || count == 0 || count > kMaximumWaitObjects) return kWaitFailed;
  std::shared_ptr<posix::Object> objects[kMaximumWaitObjects];
  pollfd descriptors[kMaximumWaitObjects];
  for (std::size_t i = 0; i < count; ++i) {
    objects[i] = posix::lookupHandle(handles[i]);
    if (!objects[i]) return kWaitFailed;
  }
  if (count == 1 && objects[0]->kind() == ObjectKind::Mutex) {
    return std::static_pointer_cast<posix::MutexObject>(objects[0])->wait(timeoutMs);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = objects[i]->pollDescriptor();
    if (fd < 0) return kWaitFailed;  // a mutex among others, or a mapping
    descriptors[i] = {fd, POLLIN, 0};
  }

  const bool forever = timeoutMs == kInfinite;
  const std::int64_t deadline =
      forever ? 0
              : posix::monotonicNanoseconds() + static_cast<std::int64_t>(timeoutMs) * 1'000'000;
  for (;;) {
    std::int64_t remaining = 0;
    if (!forever) remaining = std::max<std::int64_t>(0, deadline - posix::monotonicNanoseconds());
    const timespec pause = posix::toTimespec(remaining);
    const int ready =
        ::ppoll(descriptors, static_cast<nfds_t>(count), forever ? nullptr : &pause, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;  // the deadline stands; only what is left is waited
      return kWaitFailed;
    }
    for (std::size_t i = 0; ready > 0 && i < count; ++i) {
      const short events = descriptors[i].revents;
      if (events & POLLNVAL) return kWaitFailed;
      if ((events & (POLLIN | POLLHUP | POLLERR)) && objects[i]->consumeSignal()) {
        return kWaitObject0 + static_cast<std::uint32_t>(i);
      }
    }
    // A time-out ends the wait at once; otherwise another waiter took the
    // event first and the wait goes on for what is left.
    if (ready == 0 || (!forever && remaining == 0)) return kWaitTimeout;
  }
}

bool closeHandle(Handle handle) {
  auto object = posix::removeHandle(handle);
  return object != nullptr;  // the object goes when its last user lets go
}

Handle duplicateHandle(Handle handle) {
  auto object = posix::lookupHandle(handle);
  // Both handles share the object, which goes with the last of them.
  return object ? posix::insertHandle(std::move(object)) : nullptr;
}

}  // namespace platform
