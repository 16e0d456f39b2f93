// The cost of making a fresh named object (what a relaunch does for a whole
// set of names) while the object directory holds many files of live objects,
// as under parallel load. Beside it, in the same run, the old behaviour: a
// sweep of the whole directory after every fresh creation, which made
// creations wait for each other's sweeps under the namespace lock.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/objects/kernel_objects.h"
#include "platform/objects/object_directory_linux.h"
#include "platform/process/process_info.h"

namespace {

// Files of live objects in the directory: each sweep opens and locks them all.
constexpr int kLiveObjects = 200;

class LiveObjects {
 public:
  LiveObjects() {
    const std::wstring stem = L"creation-bench-" + std::to_wstring(platform::currentProcessId());
    for (int i = 0; i < kLiveObjects; ++i) {
      handles_.push_back(platform::createEvent(stem + L"-live-" + std::to_wstring(i)));
    }
  }
  ~LiveObjects() {
    for (const platform::Handle handle : handles_) platform::closeHandle(handle);
  }
  LiveObjects(const LiveObjects&) = delete;
  LiveObjects& operator=(const LiveObjects&) = delete;

 private:
  std::vector<platform::Handle> handles_;
};

void createFresh(benchmark::State& state, bool sweepEachTime) {
  const LiveObjects live;
  const std::wstring stem = L"creation-bench-" + std::to_wstring(platform::currentProcessId()) +
                            (sweepEachTime ? L"-old-" : L"-new-");
  long long round = 0;
  for (auto _ : state) {
    const platform::Handle event = platform::createEvent(stem + std::to_wstring(round++));
    if (sweepEachTime) platform::posix::sweepStaleObjects();
    benchmark::DoNotOptimize(event);
    state.PauseTiming();
    platform::closeHandle(event);
    state.ResumeTiming();
  }
  state.counters["files"] = kLiveObjects;
}

void FreshCreationSweepingEachTime(benchmark::State& state) { createFresh(state, true); }
void FreshCreation(benchmark::State& state) { createFresh(state, false); }

BENCHMARK(FreshCreationSweepingEachTime)->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(FreshCreation)->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
