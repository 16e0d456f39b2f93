// Auto-reset events on Linux (docs/linux-objects.md, section 5): a named
// event is a FIFO, `evt.<name>`, opened for reading and writing at once; an
// unnamed one is a pipe of this process. Set writes one byte; a wait polls
// the read end, then drains it (wait_linux.cpp).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>

#include "platform/objects/handle_table_posix.h"
#include "platform/objects/kernel_objects.h"
#include "platform/objects/object_directory_linux.h"

namespace platform {
namespace posix {
namespace {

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

}  // namespace
}  // namespace posix

Handle createEvent(const std::wstring& name) {
  try {
    auto file = posix::ObjectFile::open(posix::ObjectFileKind::Event, name, [](int fd, bool fresh) {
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
  auto object = posix::lookupAs<posix::EventObject>(event, posix::ObjectKind::Event);
  return object && object->set();
}

}  // namespace platform
