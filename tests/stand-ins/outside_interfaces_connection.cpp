// Makes a connection of the client library by its own means, for the test
// of its published classes (outside_interfaces_test.cpp), which declares
// them itself and so cannot make one: how connections are made is the
// library's. Hands everything over as plain addresses.
#include "clientcommon/sigslot.h"

struct MadeConnection {
  void* receiver;
  void* holder;
};

namespace {

struct Receiver : sigslot::has_slots {
  void onCall(int) {}
};

}  // namespace

MadeConnection makeLibraryConnection() {
  auto* receiver = new Receiver();
  auto* holder = new sigslot::_connection_base::connection_holder(
      sigslot::member_connection<Receiver, int>::create(receiver, &Receiver::onCall));
  return {static_cast<sigslot::has_slots*>(receiver), holder};
}

void endLibraryReceiver(MadeConnection& made) {
  delete static_cast<Receiver*>(static_cast<sigslot::has_slots*>(made.receiver));
  made.receiver = nullptr;
}

void endLibraryConnection(MadeConnection& made) {
  delete static_cast<sigslot::_connection_base::connection_holder*>(made.holder);
  made.holder = nullptr;
}
