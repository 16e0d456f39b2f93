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

#include "acquisition/service_limits.h"
#include "diag/module_log.h"
#include "ipc/protocol.h"
#include "live_service.h"
#include "process_pause.h"
#include "support/resource_census.h"
#include "support/test_environment.h"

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
  std::atomic<const char*> longestCall{""};

  static std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
  }
  template <class Call>
  void time(int thread, Call&& call) {
    const std::int64_t start = nowMs();
    startedMs[static_cast<std::size_t>(thread)].store(start);
    const char* name = call();
    startedMs[static_cast<std::size_t>(thread)].store(0);
    const std::int64_t took = nowMs() - start;
    std::int64_t seen = longestMs.load();
    while (took > seen && !longestMs.compare_exchange_weak(seen, took)) {
    }
    if (took >= seen) longestCall.store(name);
  }
};

// One random host call; unInit and init only when asked for. Returns its
// name.
const char* randomCall(acquisition::kelvAudioAcquisition& service, std::mt19937& random,
                       std::int64_t uid, bool withUnInit = true) {
  const auto pick = [&](const auto& contexts) {
    return contexts[std::uniform_int_distribution<std::size_t>(0, contexts.size() - 1)(random)];
  };
  switch (std::uniform_int_distribution<int>(0, 99)(random)) {
    case 0:
      if (!withUnInit) return "";
      service.unInit();
      service.init(uid);
      return "unInit+init";
    case 1:
    case 2:
      static_cast<void>(service.enumInputDevices());
      return "enumInputDevices";
    case 3:
    case 4:
      service.setInputVoiceValue(std::uniform_int_distribution<std::uint32_t>(50, 100)(random));
      return "setInputVoiceValue";
    default:
      break;
  }
  switch (std::uniform_int_distribution<int>(0, 7)(random)) {
    case 0:
      static_cast<void>(service.startMIc(false, pick(kCaptureContexts)));
      return "startMIc";
    case 1:
      static_cast<void>(service.stopMIc(pick(kCaptureContexts)));
      return "stopMIc";
    case 2:
      static_cast<void>(service.isStaringMic(pick(kCaptureContexts)));
      return "isStaringMic";
    case 3:
      static_cast<void>(service.startSound(pick(kPlaybackContexts), 0));
      return "startSound";
    case 4:
      static_cast<void>(service.stopSound(pick(kPlaybackContexts)));
      return "stopSound";
    case 5:
      static_cast<void>(service.isStaringSound(pick(kPlaybackContexts)));
      return "isStaringSound";
    case 6:
      static_cast<void>(service.sendSoundData(std::string(1'764, '\x05'), pick(kPlaybackContexts)));
      return "sendSoundData";
    default:
      static_cast<void>(service.getPlayingBuffer(pick(kPlaybackContexts)));
      return "getPlayingBuffer";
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
        while (storming.load())
          clock.time(i, [&] { return randomCall(live.service, random, uid); });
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

    std::printf("storm: %d kills, %d pauses, longest host call %lld ms (%s)\n", kills, pauses,
                static_cast<long long>(clock.longestMs.load()), clock.longestCall.load());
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

// Host threads calling at random (no unInit) for `length`, each call
// timed; the longest call in ms.
std::int64_t longestCallWhileCalling(acquisition::kelvAudioAcquisition& service,
                                     std::chrono::milliseconds length) {
  CallClock clock;
  std::atomic<bool> calling{true};
  std::vector<std::thread> hosts;
  const std::int64_t uid = uniqueUid();
  for (int i = 0; i < kHostThreads; ++i) {
    hosts.emplace_back([&, i] {
      std::mt19937 random(static_cast<std::mt19937::result_type>(2'000 + i));
      // At a client's pace: a call that fails at once is not made again in
      // a tight loop (whose log lines alone would be the load).
      while (calling.load()) {
        clock.time(i, [&] { return randomCall(service, random, uid, false); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  std::this_thread::sleep_for(length);
  calling.store(false);
  for (auto& host : hosts) host.join();
  std::printf("longest call: %s\n", clock.longestCall.load());
  return clock.longestMs.load();
}

// What a host call may take on a loaded machine: about one action limit.
constexpr std::int64_t kCallBoundMs = acquisition::kActionTimeoutMs * 3 / 2;

// Eight host threads behind a sampler that is stopped (and, 8 s later,
// given up on and replaced): each call ends within about one action limit,
// none waits in a queue behind the others' limits.
TEST(Storm, EightHostThreadsBehindAStoppedSamplerEachEndWithinOneLimit) {
  LiveService live;
  for (const std::int64_t context : kCaptureContexts) {
    ASSERT_TRUE(live.service.startMIc(false, context));
  }
  for (const std::int64_t context : kPlaybackContexts) {
    ASSERT_TRUE(live.service.startSound(context, 0));
  }
  PausedSamplers paused;
  if (!paused.pause(samplerPid(live.service))) GTEST_SKIP() << "no way to stop a process here";
  const std::int64_t longest = longestCallWhileCalling(live.service, std::chrono::seconds(12));
  std::printf("stopped sampler: longest host call %lld ms\n", static_cast<long long>(longest));
  RecordProperty("longest_host_call_ms", static_cast<int>(longest));
  EXPECT_LE(longest, kCallBoundMs);
}

// A relaunched sampler that never answers its start-up: for those 15 s
// every other call fails or ends within its own limit, and the relaunch is
// tried again afterwards, with a sampler that answers.
TEST(Storm, ARelaunchedSamplerThatNeverAnswersCostsOtherCallsOneLimit) {
  LiveService live;
  ASSERT_TRUE(live.service.startMIc(false, 1));
  ASSERT_TRUE(live.service.startSound(7, 0));
  std::int64_t longest = 0;
  {
    // For the next sampler only (the faults apply once).
    const platform_test::ScopedEnvironment faults("AUDIOSAMPLE_FAULTS", "hang-after-actions=0");
    live.killSampler();
    // Seen in the sampler's own log: the service's state is what is measured.
    ASSERT_TRUE(eventually([&] {
      return live.sampler.logText().find("(fault hang-after-actions)") != std::string::npos;
    }));
    longest = longestCallWhileCalling(live.service, std::chrono::seconds(10));
  }
  std::printf("start-up never answered: longest host call %lld ms\n",
              static_cast<long long>(longest));
  RecordProperty("longest_host_call_ms", static_cast<int>(longest));
  EXPECT_LE(longest, kCallBoundMs);
  if (longest > kCallBoundMs) std::printf("%s\n", live.sampler.logText().c_str());
  // The random stops may have withdrawn it; a client that wants it starts it.
  EXPECT_TRUE(eventually([&] { return live.service.startMIc(false, 1); }, 30'000));
  live.receiver.clear();
  EXPECT_TRUE(live.receiver.waitFor(3, 1, 15'000));
}

// An answer that comes long after its request timed out (12 s) is never
// read as the answer to a later request: a context the sampler never
// started is not reported capturing.
TEST(Storm, AVeryLateAnswerIsNeverTakenForALaterRequests) {
  LiveService live(1, "answer-late-ms=12000");
  EXPECT_FALSE(live.service.startMIc(false, 5));  // answered 12 s later: started
  const auto timedOut = std::chrono::steady_clock::now();
  // Wanted here, never started at the sampler.
  testAccess(live.service)._setInPutConextRunningState(6, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(8'500));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(live.service.isStaringMic(6));
  EXPECT_LT(millisecondsSince(asked), static_cast<std::int64_t>(kCallBoundMs));
  // The late answer has come by now, and the next request still is not
  // given it.
  std::this_thread::sleep_for(std::chrono::milliseconds(13'000) -
                              (std::chrono::steady_clock::now() - timedOut));
  EXPECT_FALSE(live.service.isStaringMic(6));
}

// Two type-0 hosts launching their samplers at once, round after round, from
// the one link copy: every launch runs.
TEST(Storm, TwoTypeZeroHostsLaunchingAtOnceBothRunEveryTime) {
  LiveService first(0);
  LiveService second(0, {}, true, ".second");
  int failed = 0;
  constexpr int kRounds = 25;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> ready{0};
    const auto together = [&] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
    };
    bool one = false;
    bool two = false;
    std::thread a([&] {
      together();
      one = first.service.startMIc(false, ipc::kLinkCaptureContext);
    });
    std::thread b([&] {
      together();
      two = second.service.startMIc(false, ipc::kLinkCaptureContext);
    });
    a.join();
    b.join();
    failed += (one ? 0 : 1) + (two ? 0 : 1);
    // The next round launches anew: unInit leaves the sampler, the next
    // start replaces it.
    for (LiveService* live : {&first, &second}) {
      live->killSampler();
      live->service.unInit();
      live->service.init(uniqueUid());
    }
  }
  EXPECT_EQ(failed, 0) << "of " << 2 * kRounds << " launches";
  EXPECT_EQ(first.log.count("kelvAudioAcquisition::_startModule create process fail."), 0u);
}

}  // namespace
}  // namespace acquisition_test
