// Mutexes on Linux (docs/linux-objects.md, section 6): a robust,
// process-shared, recursive pthread mutex in a small mapped file,
// `mtx.<name>`. Ownership belongs to the thread, as in Win32; an owner that
// died leaves the mutex abandoned to the next waiter. A mutex has no
// descriptor to poll, so it is waited on alone.
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/objects/handle_table_posix.h"
#include "platform/objects/kernel_objects.h"
#include "platform/objects/monotonic_deadline_posix.h"
#include "platform/objects/mutex.h"
#include "platform/objects/object_directory_linux.h"
#include "platform/objects/thread_annotations.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {
namespace posix {
namespace {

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
// One list for the process, entered by whichever thread closes such a handle.
struct KeptFiles {
  Mutex mutex;
  std::vector<std::unique_ptr<ObjectFile>> files GUARDED_BY(mutex);
};

void keep(std::unique_ptr<ObjectFile> file) {
  static auto* kept = new KeptFiles;  // never destroyed: the files stay open to the end
  const MutexGuard lock(kept->mutex);
  try {
    kept->files.push_back(std::move(file));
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

  std::uint32_t waitAlone(std::uint32_t timeoutMs) override {
    int result;
    if (timeoutMs == kInfinite) {
      result = pthread_mutex_lock(mutex());
    } else if (timeoutMs == 0) {
      result = pthread_mutex_trylock(mutex());
      if (result == EBUSY) result = ETIMEDOUT;
    } else {
      const timespec deadline = toTimespec(monotonicDeadlineAfterMs(timeoutMs));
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

}  // namespace
}  // namespace posix

Handle createMutex(const std::wstring& name) {
  try {
    void* memory = nullptr;
    auto file =
        posix::ObjectFile::open(posix::ObjectFileKind::Mutex, name, [&memory](int fd, bool fresh) {
          if (fresh) {
            if (!posix::resetObjectFile(fd, posix::kMutexFileSize)) return false;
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
  auto object = posix::lookupAs<posix::MutexObject>(mutex, posix::ObjectKind::Mutex);
  return object && object->release();
}

}  // namespace platform
