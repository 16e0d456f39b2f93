// The longest host call while a stuck sampler (alive, answering nothing,
// sending nothing) is noticed and replaced, with 4 and with 16 capture
// contexts, beside the action limit: host threads keep asking isStaringMic
// from the moment the sampler stops answering until the new one delivers.
// Goal: within 1.1 times one action limit whatever the number of contexts.
//
// Runs in a folder of its own (module log, sampler log, settings), removed
// at the end.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/audio_acquisition.h"
#include "acquisition/service_limits.h"
#include "clientcommon/sigslot.h"
#include "ipc/channel_names.h"
#include "platform/process/process_info.h"
#include "support/test_access.h"
#include "support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCallers = 3;

std::int64_t millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Which contexts delivered since the last clear; calls come on the capture
// thread.
class Deliveries : public sigslot::has_slots {
 public:
  void onAudio(std::int64_t context, const std::string& /*audio*/, const std::string& /*second*/) {
    std::lock_guard lock(mutex_);
    seen_.insert(context);
    arrived_.notify_all();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
  bool waitForAll(std::size_t count, std::chrono::milliseconds guard) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, guard, [&] { return seen_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::set<std::int64_t> seen_;  // mutex_
};

// The process id in the instance prefix ("audiosample_1" + pid); 0 when
// none was launched.
std::uint32_t samplerPid(acquisition::kelvAudioAcquisition& service) {
  const std::wstring prefix = acquisition::testAccess(service).instancePrefix();
  const std::wstring commandLine = ipc::samplerCommandLine(1);
  if (prefix.size() <= commandLine.size() || prefix.rfind(commandLine, 0) != 0) return 0;
  return static_cast<std::uint32_t>(std::wcstoul(prefix.c_str() + commandLine.size(), nullptr, 10));
}

struct Figure {
  std::int64_t longestMs = -1;
  std::int64_t replacedAfterMs = -1;
};

Figure measure(const fs::path& folder, int contexts) {
  // Start-up and one start per context are answered; then nothing, and no
  // blocks after 1.5 s. The marker keeps the relaunched sampler clean.
  const fs::path marker = folder / ("faults-applied-" + std::to_string(contexts));
  platform_test::setEnvironment(
      "AUDIOSAMPLE_FAULTS",
      "hang-after-actions=" + std::to_string(1 + contexts) + ",silent-after-ms=1500");
  platform_test::setEnvironment("AUDIOSAMPLE_FAULTS_ONCE", marker.string());

  Figure figure;
  Deliveries deliveries;
  acquisition::kelvAudioAcquisition service(1);
  service.audioData.connect(&deliveries, &Deliveries::onAudio);
  service.init(4242 + contexts);
  for (int context = 1; context <= contexts; ++context) {
    if (!service.startMIc(false, context)) {
      std::fprintf(stderr, "start of context %d failed\n", context);
      return figure;
    }
  }
  const std::uint32_t stuck = samplerPid(service);

  std::atomic<bool> calling{true};
  std::atomic<std::int64_t> longest{0};
  std::vector<std::thread> callers;
  const auto stuckFrom = Clock::now();
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      int next = i;
      while (calling.load()) {
        const auto start = Clock::now();
        static_cast<void>(service.isStaringMic(1 + next++ % contexts));
        const std::int64_t took = millisecondsSince(start);
        std::int64_t seen = longest.load();
        while (took > seen && !longest.compare_exchange_weak(seen, took)) {
        }
      }
    });
  }
  // Replaced once a new sampler runs and every context delivers again.
  bool replaced = false;
  while (millisecondsSince(stuckFrom) < 40'000 && !replaced) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (samplerPid(service) == stuck || samplerPid(service) == 0) continue;
    deliveries.clear();
    replaced = deliveries.waitForAll(static_cast<std::size_t>(contexts), std::chrono::seconds(5));
  }
  calling.store(false);
  for (auto& caller : callers) caller.join();
  if (replaced) {
    figure.longestMs = longest.load();
    figure.replacedAfterMs = millisecondsSince(stuckFrom);
  }
  service.unInit();
  acquisition::testAccess(service).adoptSamplerForTesting({}, {});
  return figure;
}

}  // namespace

int main() {
  const fs::path folder =
      fs::temp_directory_path() /
      ("audiochatmic-stuck-bench-" + std::to_string(platform::currentProcessId()));
  fs::create_directories(folder / "data");
  platform_test::setEnvironment("XDG_DATA_HOME", (folder / "data").string());
  platform_test::setEnvironment("AUDIOSAMPLE_LOG", (folder / "audiosample.log").string());
  platform_test::setEnvironment("AUDIOSAMPLE_SOURCE", "tone");
  platform_test::setEnvironment("AUDIOSAMPLE_SINK", "none");

  const double limit = static_cast<double>(acquisition::kActionTimeoutMs);
  std::printf("stuck sampler: longest host call until the replacement delivers\n");
  std::printf("%-10s %14s %14s %10s %12s\n", "contexts", "longest (ms)", "limit (ms)", "ratio",
              "replaced (ms)");
  int status = 0;
  for (const int contexts : {4, 16}) {
    const Figure figure = measure(folder, contexts);
    if (figure.longestMs < 0) {
      std::printf("%-10d %14s\n", contexts, "not replaced");
      status = 1;
      continue;
    }
    const double ratio = static_cast<double>(figure.longestMs) / limit;
    std::printf("%-10d %14lld %14.0f %9.3fx %12lld  goal 1.1x: %s\n", contexts,
                static_cast<long long>(figure.longestMs), limit, ratio,
                static_cast<long long>(figure.replacedAfterMs), ratio <= 1.1 ? "met" : "missed");
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return status;
}
