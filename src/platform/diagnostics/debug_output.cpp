#include "platform/diagnostics/debug_output.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/diagnostics/debug_output_native.h"

namespace platform {
namespace {

// The sink runs under sinkLock, so a test sink sees one line at a time and
// needs no lock of its own; sinkSet keeps the lock off the normal path.
std::mutex sinkLock;
DebugOutputSink sink;  // guarded by sinkLock
std::atomic<bool> sinkSet{false};

}  // namespace

void outputDebugString(std::wstring_view text) {
  if (sinkSet.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(sinkLock);
    if (sink) {
      sink(text);
      return;
    }
  }
  writeNativeDebugOutput(text);
}

void setDebugOutputSinkForTesting(DebugOutputSink newSink) {
  std::lock_guard<std::mutex> guard(sinkLock);
  sink = std::move(newSink);
  sinkSet.store(static_cast<bool>(sink), std::memory_order_release);
}

}  // namespace platform
