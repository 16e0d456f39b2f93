// Hands a sound server's device events to the engine's listeners on a thread
// of its own: the server's thread only queues them, so a listener may call
// back into the engine (list devices, open streams) without holding up the
// server. Owned by one engine; post() from the server's thread, stop() (or
// the destructor) from the engine's. mutex_ guards the queue. A listener
// must not release the engine from inside the call.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"
#include "sound_server.h"

namespace audioengine {

class DeviceEventThread {
 public:
  using Deliver = std::function<void(const ServerDeviceEvent&)>;

  explicit DeviceEventThread(Deliver deliver);
  ~DeviceEventThread();
  DeviceEventThread(const DeviceEventThread&) = delete;
  DeviceEventThread& operator=(const DeviceEventThread&) = delete;

  void post(ServerDeviceEvent event);
  // Ends the thread; events not yet delivered are dropped.
  void stop();

 private:
  void run();

  const Deliver deliver_;
  platform::Mutex mutex_;
  std::condition_variable posted_;
  std::deque<ServerDeviceEvent> queue_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;  // started last, joined by stop()
};

}  // namespace audioengine
