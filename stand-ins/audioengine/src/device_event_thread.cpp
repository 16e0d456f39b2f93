/*
 * Queues device events under the mutex and hands them on, oldest first, from a thread of its own.
 * post() wakes run(), which takes one event at a time; stop() ends that loop and joins the thread.
 */
#include "device_event_thread.h"

namespace audioengine {

DeviceEventThread::DeviceEventThread(Deliver deliver)
    : deliver_(std::move(deliver)), thread_([this] { run(); }) {}

DeviceEventThread::~DeviceEventThread() { stop(); }

void DeviceEventThread::post(ServerDeviceEvent event) {
  const platform::MutexGuard lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(event));
  posted_.notify_one();
}

void DeviceEventThread::stop() {
  {
    const platform::MutexGuard lock(mutex_);
    stopping_ = true;
    queue_.clear();
    posted_.notify_one();
  }
  // Not joinable after the first join, so the destructor may follow an explicit stop().
  if (thread_.joinable()) thread_.join();
}

void DeviceEventThread::run() {
  platform::MutexLock lock(mutex_);
  while (true) {
    posted_.wait(lock.native(), [this]() REQUIRES(mutex_) { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    const ServerDeviceEvent event = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // Runs without mutex_, so post() is not held up by a slow listener.
    deliver_(event);
    lock.lock();
  }
}

}  // namespace audioengine
