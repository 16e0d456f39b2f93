#include "platform/diagnostics/debug_output.h"

#include <atomic>
#include <utility>

#include "platform/diagnostics/debug_output_native.h"
#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"

namespace platform {
namespace {

// The sink runs under sinkLock, so a test sink sees one line at a time and
// needs no lock of its own; sinkSet keeps the lock off the normal path.
Mutex sinkLock;
DebugOutputSink sink GUARDED_BY(sinkLock);
std::atomic<bool> sinkSet{false};

}  // namespace

void outputDebugString(std::wstring_view text) {
  if (sinkSet.load(std::memory_order_acquire)) {
    MutexGuard guard(sinkLock);
    if (sink) {
      sink(text);
      return;
    }
  }
  writeNativeDebugOutput(text);
}

void setDebugOutputSinkForTesting(DebugOutputSink newSink) {
  MutexGuard guard(sinkLock);
  sink = std::move(newSink);
  sinkSet.store(static_cast<bool>(sink), std::memory_order_release);
}

}  // namespace platform
