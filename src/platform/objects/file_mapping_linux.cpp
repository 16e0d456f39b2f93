// File mappings on Linux (docs/linux-objects.md, section 4): a mapping is
// its object file, `mem.<name>`, and a view maps the whole file shared.
#include <sys/mman.h>
#include <sys/stat.h>

#include <limits>
#include <memory>
#include <unordered_map>

#include "platform/objects/handle_table_posix.h"
#include "platform/objects/kernel_objects.h"
#include "platform/objects/mutex.h"
#include "platform/objects/object_directory_linux.h"
#include "platform/objects/thread_annotations.h"

namespace platform {
namespace posix {
namespace {

class MappingObject final : public Object {
 public:
  explicit MappingObject(std::unique_ptr<ObjectFile> file) : file_(std::move(file)) {}
  ObjectKind kind() const override { return ObjectKind::Mapping; }
  int fd() const { return file_->fd(); }

 private:
  std::unique_ptr<ObjectFile> file_;
};

// Views keep their mapping object (and so its file and shared lock) alive
// until they are unmapped, as a view keeps a Win32 section alive. One table
// for the process, entered by every thread that maps or unmaps.
struct ViewEntry {
  std::size_t length;
  std::shared_ptr<Object> mapping;
};
struct Views {
  Mutex mutex;
  std::unordered_map<void*, ViewEntry> byAddress GUARDED_BY(mutex);
};
Views& views() {
  static auto* table = new Views;  // never destroyed, like the handle table
  return *table;
}

}  // namespace
}  // namespace posix

Handle createFileMapping(const std::wstring& name, std::uint64_t size) {
  if (size == 0) return nullptr;  // as CreateFileMappingW on the paging file
  try {
    auto file =
        posix::ObjectFile::open(posix::ObjectFileKind::Memory, name, [size](int fd, bool fresh) {
          if (fresh) return posix::resetObjectFile(fd, size);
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
  auto object = posix::lookupAs<posix::MappingObject>(mapping, posix::ObjectKind::Mapping);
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
    const MutexGuard lock(views.mutex);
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
    const MutexGuard lock(views.mutex);
    const auto found = views.byAddress.find(view.address);
    if (found == views.byAddress.end()) return false;
    ::munmap(view.address, found->second.length);
    mapping = std::move(found->second.mapping);
    views.byAddress.erase(found);
  }
  return true;
}

}  // namespace platform
