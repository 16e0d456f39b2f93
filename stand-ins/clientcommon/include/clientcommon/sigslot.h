// Receiver side of the client's signals. A receiver derives from has_slots; a
// connection names the receiver and a plain function (the emitter) that the
// emitting signal calls with the connection and the signal's arguments. When
// the receiver is destroyed its connections report a null getdest(), and the
// signal drops them before its next emission.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "clientcommon/clientcommon_export.h"

namespace sigslot {

class has_slots;

class CLIENTCOMMON_EXPORT _connection_base {
 public:
  // Type-erased emitter; a signal casts it back to the exact signature the
  // connection was made for.
  using emitter_function = void (*)();

  // Shared, reference-counted ownership of one connection: the element of a
  // signal's connection list.
  class CLIENTCOMMON_EXPORT connection_holder {
   public:
    explicit connection_holder(_connection_base* connection);  // adopts it
    connection_holder(const connection_holder& other);
    connection_holder& operator=(const connection_holder& other);
    ~connection_holder();

    // Exported, not inline: they are part of the library's interface.
    _connection_base* operator->() const;
    operator const _connection_base*() const;  // NOLINT: by design

   private:
    _connection_base* connection_;
  };

  _connection_base(const _connection_base&) = delete;
  _connection_base& operator=(const _connection_base&) = delete;

  // The receiver, or null once it has been destroyed.
  has_slots* getdest() const;
  emitter_function get_emitter() const;

 protected:
  _connection_base(has_slots* destination, emitter_function emitter);
  virtual ~_connection_base();

 private:
  friend class has_slots;
  struct ReceiverState;
  std::shared_ptr<ReceiverState> receiver_;
  has_slots* destination_;
  emitter_function emitter_;
  std::atomic<int> holders_{0};
};

class CLIENTCOMMON_EXPORT has_slots {
 public:
  has_slots();
  virtual ~has_slots();
  has_slots(const has_slots&) = delete;
  has_slots& operator=(const has_slots&) = delete;

 private:
  friend class _connection_base;
  std::shared_ptr<_connection_base::ReceiverState> state_;
};

// A connection to a member function of a receiver, for signals whose
// arguments are exactly Args.
template <class Receiver, class... Args>
class member_connection final : public _connection_base {
 public:
  using Method = void (Receiver::*)(Args...);

  static connection_holder create(Receiver* receiver, Method method) {
    return connection_holder(new member_connection(receiver, method));
  }

 private:
  member_connection(Receiver* receiver, Method method)
      : _connection_base(receiver, reinterpret_cast<emitter_function>(&emit)), method_(method) {}

  static void emit(const _connection_base* connection, Args... args) {
    const auto* self = static_cast<const member_connection*>(connection);
    if (has_slots* receiver = self->getdest()) {
      (static_cast<Receiver*>(receiver)->*self->method_)(std::forward<Args>(args)...);
    }
  }

  Method method_;
};

}  // namespace sigslot
