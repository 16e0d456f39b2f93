/*
 * Lets a connection point at a receiver that may already be gone, and counts the handles that own
 * a connection. Each has_slots shares a small state block with the connections made to it; its
 * destructor marks the block dead, after which getdest() answers null. connection_holder is an
 * intrusive reference count whose last holder deletes the connection.
 */
#include "clientcommon/sigslot.h"

namespace sigslot {

// Shared between a receiver and its connections, so a connection can outlive
// its receiver and still answer getdest() safely.
struct _connection_base::ReceiverState {
  std::mutex mutex;
  bool alive = true;
};

_connection_base::_connection_base(has_slots* destination, emitter_function emitter)
    : receiver_(destination != nullptr ? destination->state_ : nullptr),
      destination_(destination),
      emitter_(emitter) {}

_connection_base::~_connection_base() = default;

has_slots* _connection_base::getdest() const {
  if (!receiver_) return nullptr;
  // The lock covers the check only, so whoever uses the returned pointer must itself keep the
  // receiver alive.
  std::lock_guard<std::mutex> guard(receiver_->mutex);
  return receiver_->alive ? destination_ : nullptr;
}

_connection_base::emitter_function _connection_base::get_emitter() const { return emitter_; }

_connection_base* _connection_base::connection_holder::operator->() const { return connection_; }

_connection_base::connection_holder::operator const _connection_base*() const {
  return connection_;
}

_connection_base::connection_holder::connection_holder(_connection_base* connection)
    : connection_(connection) {
  if (connection_ != nullptr) connection_->holders_.fetch_add(1, std::memory_order_relaxed);
}

_connection_base::connection_holder::connection_holder(const connection_holder& other)
    : connection_holder(other.connection_) {}

_connection_base::connection_holder& _connection_base::connection_holder::operator=(
    const connection_holder& other) {
  if (this != &other) {
    // The old connection moves into copy and is released as copy goes out of scope.
    connection_holder copy(other);
    std::swap(connection_, copy.connection_);
  }
  return *this;
}

// Acquire-release order lets the deleting thread see what other holders wrote before letting go.
_connection_base::connection_holder::~connection_holder() {
  if (connection_ != nullptr &&
      connection_->holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete connection_;
  }
}

has_slots::has_slots() : state_(std::make_shared<_connection_base::ReceiverState>()) {}

has_slots::~has_slots() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->alive = false;
}

}  // namespace sigslot
