// Eight host threads call random operations for 30 s while the sampler is
// killed, or stopped as a stuck one would be, at random moments. Nothing may
// hang (a watchdog prints every thread's stack and fails), every context
// still wanted at the end runs and delivers, and what the service holds of
// the system comes back to what it was.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "acquisition/live_service.h"
#include "acquisition/process_pause.h"
#include "acquisition/resource_census.h"
#include "diag/module_log.h"

namespace acquisition_test {
namespace {

using acquisition::testAccess;
using Clock = std::chrono::steady_clock;

constexpr auto kStormLength = std::chrono::seconds(30);
constexpr int kHostThreads = 8;
// A call this long is a hang: no operation has a limit near it.
constexpr std::int64_t kHangMs = 45'000;
constexpr std::array<std::int64_t, 4> kCaptureContexts{1, 2, 3, 4};
constexpr std::array<std::int64_t, 2> kPlaybackContexts{7, 8};

// When each host thread's current call began (0: between calls), read by
// the watchdog.
struct CallClock {
  std::array<std::atomic<std::int64_t>, kHostThreads> startedMs{};
  std::atomic<std::int64_t> longestMs{0};

  static std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
  }
  template <class Call>
  void time(int thread, Call&& call) {
    const std::int64_t start = nowMs();
    startedMs[static_cast<std::size_t>(thread)].store(start);
    call();
    startedMs[static_cast<std::size_t>(thread)].store(0);
    const std::int64_t took = nowMs() - start;
    std::int64_t seen = longestMs.load();
    while (took > seen && !longestMs.compare_exchange_weak(seen, took)) {
    }
  }
};

void randomCall(acquisition::kelvAudioAcquisition& service, std::mt19937& random,
                std::int64_t uid) {
  const auto pick = [&](const auto& contexts) {
    return contexts[std::uniform_int_distribution<std::size_t>(0, contexts.size() - 1)(random)];
  };
  switch (std::uniform_int_distribution<int>(0, 99)(random)) {
    case 0:
      service.unInit();
      service.init(uid);
      break;
    case 1:
    case 2:
      static_cast<void>(service.enumInputDevices());
      break;
    case 3:
    case 4:
      service.setInputVoiceValue(std::uniform_int_distribution<std::uint32_t>(50, 100)(random));
      break;
    default: {
      const int kind = std::uniform_int_distribution<int>(0, 7)(random);
      if (kind == 0) static_cast<void>(service.startMIc(false, pick(kCaptureContexts)));
      if (kind == 1) static_cast<void>(service.stopMIc(pick(kCaptureContexts)));
      if (kind == 2) static_cast<void>(service.isStaringMic(pick(kCaptureContexts)));
      if (kind == 3) static_cast<void>(service.startSound(pick(kPlaybackContexts), 0));
      if (kind == 4) static_cast<void>(service.stopSound(pick(kPlaybackContexts)));
      if (kind == 5) static_cast<void>(service.isStaringSound(pick(kPlaybackContexts)));
      if (kind == 6) {
        static_cast<void>(
            service.sendSoundData(std::string(1'764, '\x05'), pick(kPlaybackContexts)));
      }
      if (kind == 7) static_cast<void>(service.getPlayingBuffer(pick(kPlaybackContexts)));
      break;
    }
  }
}

// Every sampler the storm stopped is let go at the end, however the test
// ends: a stopped process can notice neither its host's end nor anything
// else, and keeps whatever it held.
class PausedSamplers {
 public:
  ~PausedSamplers() {
    for (const std::uint32_t pid : pids_) resumeProcess(pid);
  }
  bool pause(std::uint32_t pid) {
    if (!pauseProcess(pid)) return false;
    pids_.push_back(pid);
    return true;
  }

 private:
  std::vector<std::uint32_t> pids_;
};

// What a failed storm left: the contexts, the sampler and the service's
// last log lines, for a fault that shows only on a loaded machine.
void describeForFailure(LiveService& live) {
  std::fprintf(stderr, "sampler pid %u\n", static_cast<unsigned>(samplerPid(live.service)));
  for (const auto& [context, wanted] : testAccess(live.service).inputContexts()) {
    std::fprintf(stderr, "input %lld wanted %d running %d\n", static_cast<long long>(context),
                 wanted ? 1 : 0, live.service.isStaringMic(context) ? 1 : 0);
  }
  for (const auto& [context, wanted] : testAccess(live.service).outputContexts()) {
    std::fprintf(stderr, "output %lld wanted %d running %d\n", static_cast<long long>(context),
                 wanted ? 1 : 0, live.service.isStaringSound(context) ? 1 : 0);
  }
  const std::vector<LogLine> lines = live.log.lines();
  const std::size_t first = lines.size() > 120 ? lines.size() - 120 : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    std::fprintf(stderr, "log %s %s\n", lines[i].level.c_str(), lines[i].text.c_str());
  }
}

// The module log is the module's, not the service's, and what it holds
// changes as it writes: its first rotation opens the lock it shares with
// other writers and keeps it. Each census is taken with the log closed.
ResourceCensus censusWithoutTheLog() {
  diag::ModuleLogger::instance()->close();
  return ResourceCensus::take();
}

TEST(Storm, RandomCallsWhileTheSamplerIsKilledOrStuckLeaveTheServiceRight) {
  {
    // What the first service of a process keeps for good (the engine
    // libraries' first load) is not the storm's.
    LiveService warmUp;
    ASSERT_TRUE(warmUp.service.startMIc(false, 1));
  }
  const ResourceCensus before = censusWithoutTheLog();
  CallClock clock;
  PausedSamplers pausedSamplers;
  {
    LiveService live;
    // The storm writes megabytes of log; here its first lines rotate it.
    live.log.padToRotationSize();
    const std::int64_t uid = uniqueUid();
    live.service.init(uid);
    ASSERT_TRUE(live.service.startMIc(false, 1));

    std::atomic<bool> storming{true};
    std::atomic<bool> watching{true};
    std::thread watchdog([&] {
      while (watching.load()) {
        for (int i = 0; i < kHostThreads; ++i) {
          const std::int64_t started = clock.startedMs[static_cast<std::size_t>(i)].load();
          if (started != 0 && CallClock::nowMs() - started > kHangMs) {
            std::fprintf(stderr, "host thread %d has been in one call for %lld ms\n", i,
                         static_cast<long long>(CallClock::nowMs() - started));
            printAllThreadStacks();
            ADD_FAILURE() << "a host call hung";
            std::abort();
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });

    std::vector<std::thread> hosts;
    for (int i = 0; i < kHostThreads; ++i) {
      hosts.emplace_back([&, i] {
        std::mt19937 random(static_cast<std::mt19937::result_type>(1'000 + i));
        while (storming.load()) clock.time(i, [&] { randomCall(live.service, random, uid); });
      });
    }
    std::mt19937 chaosRandom(7);
    std::uint32_t paused = 0;
    int kills = 0;
    int pauses = 0;
    const auto end = Clock::now() + kStormLength;
    while (Clock::now() < end) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(1'000, 4'000)(chaosRandom)));
      const std::uint32_t pid = samplerPid(live.service);
      if (pid == 0 || pid == paused) continue;
      if (std::uniform_int_distribution<int>(0, 1)(chaosRandom) == 0 && pausedSamplers.pause(pid)) {
        paused = pid;
        ++pauses;
      } else {
        live.killSampler();
        ++kills;
      }
    }
    storming.store(false);
    for (auto& host : hosts) host.join();
    watching.store(false);
    watchdog.join();

    std::printf("storm: %d kills, %d pauses, longest host call %lld ms\n", kills, pauses,
                static_cast<long long>(clock.longestMs.load()));
    RecordProperty("longest_host_call_ms", static_cast<int>(clock.longestMs.load()));

    // Whatever is still wanted runs and delivers, once a stuck sampler has
    // been noticed and replaced.
    const auto wantedRunning = [&] {
      for (const auto& [context, wanted] : testAccess(live.service).inputContexts()) {
        if (wanted && !live.service.isStaringMic(context)) return false;
      }
      for (const auto& [context, wanted] : testAccess(live.service).outputContexts()) {
        if (wanted && !live.service.isStaringSound(context)) return false;
      }
      return true;
    };
    // A start that failed (no answer in time on a busy machine, a sampler
    // given up on, a start beside an unInit that left the service idle)
    // keeps its context wanted, and a client that got false starts it
    // again. First the relaunches the storm left are let finish.
    bool settled = eventually(wantedRunning, 15'000);
    int startedAgain = 0;
    const auto startNotRunning = [&] {
      for (const auto& [context, wanted] : testAccess(live.service).inputContexts()) {
        if (wanted && !live.service.isStaringMic(context)) {
          static_cast<void>(live.service.startMIc(false, context));
          ++startedAgain;
        }
      }
      for (const auto& [context, wanted] : testAccess(live.service).outputContexts()) {
        if (wanted && !live.service.isStaringSound(context)) {
          static_cast<void>(live.service.startSound(context, 0));
          ++startedAgain;
        }
      }
    };
    if (!settled) {
      settled = eventually(
          [&] {
            startNotRunning();
            return wantedRunning();
          },
          40'000);
    }
    std::printf("storm: %d starts made again after it\n", startedAgain);
    EXPECT_TRUE(settled);
    if (!settled) describeForFailure(live);
    for (const auto& [context, wanted] : testAccess(live.service).inputContexts()) {
      live.receiver.clear();
      EXPECT_TRUE(live.receiver.waitFor(3, context, 15'000)) << "context " << context;
    }
    // And the service still does its job from a clean start.
    EXPECT_TRUE(live.service.startMIc(false, 6));
    live.receiver.clear();
    EXPECT_TRUE(live.receiver.waitFor(3, 6, 15'000));
  }
  EXPECT_TRUE(eventually([&] { return censusWithoutTheLog().atMost(before); }, 15'000))
      << censusWithoutTheLog().describe() << " vs " << before.describe();
}

}  // namespace
}  // namespace acquisition_test
