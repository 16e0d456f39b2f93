// The signal through which both services hand audio to the client: a locked
// list of connections to receivers (made with the client library's
// sigslot::member_connection), each called in turn on the emitting thread.
// Receivers run outside the lock, so they may connect, disconnect or emit
// themselves; such changes take effect from the next emission.
#pragma once

#include <list>
#include <mutex>

#include "clientcommon/sigslot.h"

namespace audiochatmic {

// A re-entrant lock behind virtual lock/unlock, so a signal and its users
// agree on one lock whichever side compiled the inline code.
class SignalLock {
 public:
  SignalLock() = default;
  virtual ~SignalLock() = default;
  SignalLock(const SignalLock&) = delete;
  SignalLock& operator=(const SignalLock&) = delete;

  virtual void lock() { mutex_.lock(); }
  virtual void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

template <class A1, class A2, class A3>
class Signal : public SignalLock {
 public:
  using Holder = sigslot::_connection_base::connection_holder;
  using Emitter = void (*)(const sigslot::_connection_base*, A1, A2, A3);

  Signal() = default;
  ~Signal() override {
    lock();
    connections_.clear();  // receivers are not called
    unlock();
  }

  // Calls every live connection in list order. A receiver that throws ends
  // the emission; the exception reaches the emitter's caller.
  void emit(A1 a1, A2 a2, A3 a3) {
    std::list<Holder> snapshot;
    lock();
    try {
      connections_.remove_if([](const Holder& holder) { return holder->getdest() == nullptr; });
      snapshot = connections_;
    } catch (...) {
      unlock();
      throw;
    }
    unlock();
    for (auto it = snapshot.begin(); it != snapshot.end();) {
      auto next = std::next(it);
      const auto emitter = reinterpret_cast<Emitter>((*it)->get_emitter());
      emitter(*it, a1, a2, a3);
      it = next;
    }
  }

  // Connects a member function of a receiver that derives from has_slots.
  template <class Receiver>
  void connect(Receiver* receiver, void (Receiver::*method)(A1, A2, A3)) {
    append(sigslot::member_connection<Receiver, A1, A2, A3>::create(receiver, method));
  }

  // Removes every connection whose receiver is `receiver`.
  void disconnect(const sigslot::has_slots* receiver) {
    lock();
    connections_.remove_if(
        [receiver](const Holder& holder) { return holder->getdest() == receiver; });
    unlock();
  }

  void disconnect_all() {
    lock();
    connections_.clear();
    unlock();
  }

  // Live or not yet pruned connections; for diagnostics.
  std::size_t connection_count() {
    lock();
    const std::size_t count = connections_.size();
    unlock();
    return count;
  }

 private:
  void append(const Holder& holder) {
    lock();
    try {
      connections_.push_back(holder);
    } catch (...) {
      unlock();
      throw;
    }
    unlock();
  }

  std::list<Holder> connections_;
};

}  // namespace audiochatmic
