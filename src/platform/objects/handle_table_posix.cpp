// The process-wide handle table of the named objects' Linux emulation, and
// the two calls that work on handles whatever their object: closeHandle and
// duplicateHandle.
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/objects/handle_table_posix.h"
#include "platform/objects/kernel_objects.h"
#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"

namespace platform {
namespace posix {
namespace {

// One for the process, entered by every thread that makes, uses or closes a
// handle; mutex_ guards the table and the next key.
class HandleTable {
 public:
  Handle insert(std::shared_ptr<Object> object) {
    const MutexGuard lock(mutex_);
    do {
      next_ += 4;  // never 0, like Win32 handles a multiple of 4
    } while (next_ == 0 || objects_.contains(next_));
    objects_.emplace(next_, std::move(object));
    return reinterpret_cast<Handle>(next_);
  }
  std::shared_ptr<Object> find(Handle handle) {
    const MutexGuard lock(mutex_);
    const auto found = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == objects_.end() ? nullptr : found->second;
  }
  std::shared_ptr<Object> remove(Handle handle) {
    const MutexGuard lock(mutex_);
    const auto found = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == objects_.end()) return nullptr;
    auto object = std::move(found->second);
    objects_.erase(found);
    return object;
  }

 private:
  Mutex mutex_;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> objects_ GUARDED_BY(mutex_);
  std::uintptr_t next_ GUARDED_BY(mutex_) = 0x1000;
};

// Never destroyed: handles may still be closed by other libraries' static
// destructors at exit.
HandleTable& handleTable() {
  static HandleTable* table = new HandleTable;
  return *table;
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
