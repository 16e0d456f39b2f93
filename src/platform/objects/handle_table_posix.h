// Linux only: the objects behind platform::Handle and the process-wide table
// that hands them out (handle_table_posix.cpp, with closeHandle and
// duplicateHandle; each kind of object has a file of its own). A Handle is a
// key into the table, never a pointer, so a closed or made-up handle is
// simply not found; every function that takes a handle holds a reference to
// its object while it works, so closing a handle while another thread waits
// on it is safe.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/objects/kernel_objects.h"

namespace platform::posix {

// MainThread: the main thread handle of a child process; Thread: one of ours.
enum class ObjectKind { Mapping, Event, Mutex, Process, MainThread, Thread };

class Object {
 public:
  virtual ~Object() = default;
  [[nodiscard]] virtual ObjectKind kind() const = 0;
  // The descriptor that poll() reports ready (readable or hung up) when the
  // object may be signalled; -1 if it cannot be polled (a mutex, a mapping).
  [[nodiscard]] virtual int pollDescriptor() const { return -1; }
  // Called when poll() reported the descriptor ready: true if the object is
  // signalled, having consumed the signal where the object resets itself (an
  // event). False when another waiter took it first.
  [[nodiscard]] virtual bool consumeSignal() { return false; }
  // The whole wait (kWaitObject0, kWaitAbandoned0, kWaitTimeout or
  // kWaitFailed) for an object that has no descriptor to poll but can be
  // waited on by itself (a mutex); the others fail.
  [[nodiscard]] virtual std::uint32_t waitAlone(std::uint32_t /*timeoutMs*/) { return kWaitFailed; }
};

// Null when out of memory (the object is then released).
[[nodiscard]] Handle insertHandle(std::shared_ptr<Object> object);
[[nodiscard]] std::shared_ptr<Object> lookupHandle(Handle handle);
// Removes the handle from the table and returns its object (null if none).
std::shared_ptr<Object> removeHandle(Handle handle);

template <class T>
std::shared_ptr<T> lookupAs(Handle handle, ObjectKind kind) {
  auto object = lookupHandle(handle);
  if (!object || object->kind() != kind) return nullptr;
  return std::static_pointer_cast<T>(object);
}

}  // namespace platform::posix
