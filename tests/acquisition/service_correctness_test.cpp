// The service through its public interface under what a busy client does:
// several host threads at once, no sampler, a stuck sampler, unInit racing
// a start, device lists beside unInit and init.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "acquisition/service_limits.h"
#include "live_service.h"

namespace acquisition_test {
namespace {

using acquisition::kActionTimeoutMs;
using acquisition::testAccess;
using Clock = std::chrono::steady_clock;

// How many samplers the services of this test launched.
std::size_t launches(const LogCapture& log) {
  std::size_t count = 0;
  for (const std::string& text : log.texts()) {
    if (text.rfind("kelvAudioAcquisition::_spawn_helper ", 0) == 0) ++count;
  }
  return count;
}

// Two host threads make the first start at once: one sampler is launched,
// both starts are confirmed, both contexts flow, and a later loss of that
// sampler is still noticed (its capture thread survived).
TEST(ConcurrentCallers, FirstStartsAtOnceGiveOneLaunchAndEveryContextFlows) {
  for (const bool secondIsPlayback : {false, true}) {
    SCOPED_TRACE(secondIsPlayback ? "startMIc and startSound" : "two startMIc");
    LiveService live;
    std::atomic<int> ready{0};
    bool first = false;
    bool second = false;
    const auto together = [&] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
    };
    std::thread one([&] {
      together();
      first = live.service.startMIc(false, 5);
    });
    std::thread two([&] {
      together();
      second = secondIsPlayback ? live.service.startSound(7, 0) : live.service.startMIc(false, 9);
    });
    one.join();
    two.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(launches(live.log), 1u);
    EXPECT_TRUE(live.service.isStaringMic(5));
    EXPECT_TRUE(live.receiver.waitFor(3, 5));
    if (secondIsPlayback) {
      EXPECT_TRUE(live.service.isStaringSound(7));
      EXPECT_TRUE(live.service.sendSoundData(std::string(1'764, '\x01'), 7));
    } else {
      EXPECT_TRUE(live.service.isStaringMic(9));
      EXPECT_TRUE(live.receiver.waitFor(3, 9));
    }
    const std::uint32_t old = samplerPid(live.service);
    live.killSampler();
    EXPECT_TRUE(live.relaunchedFrom(old, 5));
  }
}

// With no sampler (no user id yet, so none can be launched) nothing reports
// success; a stop still withdraws the context.
TEST(NoSampler, QueriesStopsAndSendsReportFalse) {
  LiveService live(1, {}, /*withInit=*/false);
  EXPECT_FALSE(live.service.startMIc(false, 5));
  EXPECT_FALSE(live.service.startSound(7, 0));
  EXPECT_FALSE(live.service.isStaringMic(5));
  EXPECT_FALSE(live.service.isStaringSound(7));
  EXPECT_FALSE(live.service.sendSoundData(std::string(100, '\x01'), 7));
  EXPECT_EQ(live.service.getPlayingBuffer(7), 0);
  EXPECT_FALSE(live.service.stopMIc(5));
  EXPECT_TRUE(testAccess(live.service).inputContexts().empty());
  EXPECT_EQ(launches(live.log), 0u);
}

// Contexts whose starts found no sampler stay wanted and run, with the one
// that asked, once a later start brings a sampler up.
TEST(NoSampler, ContextsLeftWantedRunOnceALaterStartLaunchesOne) {
  LiveService live(1, {}, /*withInit=*/false);
  EXPECT_FALSE(live.service.startMIc(false, 5));
  EXPECT_FALSE(live.service.startSound(7, 0));
  live.service.init(uniqueUid());
  ASSERT_TRUE(live.service.startMIc(false, 6));
  EXPECT_TRUE(live.service.isStaringMic(5));
  EXPECT_TRUE(live.service.isStaringSound(7));
  EXPECT_TRUE(live.service.sendSoundData(std::string(1'764, '\x01'), 7));
  EXPECT_TRUE(live.receiver.waitFor(3, 5));
  EXPECT_TRUE(live.receiver.waitFor(3, 6));
  EXPECT_EQ(launches(live.log), 1u);
}

// A sampler that stops answering and falls silent: no host call waits more
// than about one action limit, although the relaunch that follows stops and
// queries every context of the lost sampler first.
TEST(StuckSampler, NoHostCallWaitsLongerThanOneActionLimit) {
  // Start-up and four starts are answered, then nothing; blocks stop too.
  LiveService live(1, "hang-after-actions=5,silent-after-ms=1500");
  const std::vector<std::int64_t> contexts{2, 3, 4, 5};
  for (const std::int64_t context : contexts) ASSERT_TRUE(live.service.startMIc(false, context));
  const std::uint32_t old = samplerPid(live.service);

  std::atomic<bool> calling{true};
  std::atomic<std::int64_t> longestMs{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&, i] {
      std::size_t next = static_cast<std::size_t>(i);
      while (calling.load()) {
        const auto start = Clock::now();
        static_cast<void>(live.service.isStaringMic(contexts[next++ % contexts.size()]));
        const std::int64_t took = millisecondsSince(start);
        std::int64_t seen = longestMs.load();
        while (took > seen && !longestMs.compare_exchange_weak(seen, took)) {
        }
      }
    });
  }
  const bool relaunched = eventually(
      [&] { return samplerPid(live.service) != old && live.service.isStaringMic(5); }, 30'000);
  calling.store(false);
  for (auto& caller : callers) caller.join();
  ASSERT_TRUE(relaunched);
  for (const std::int64_t context : contexts) {
    EXPECT_TRUE(live.receiver.waitFor(live.receiver.blocks(context).size() + 3, context))
        << context;
  }
  RecordProperty("longest_host_call_ms", static_cast<int>(longestMs.load()));
  // Before the mend the relaunch held every lock for 2 s per exchange with
  // the lost sampler: 12 s with four contexts. The margin is for a loaded
  // machine.
  EXPECT_LT(longestMs.load(), 2 * static_cast<std::int64_t>(kActionTimeoutMs))
      << "longest host call " << longestMs.load() << " ms";
}

// unInit while another thread is starting: once unInit has returned, no
// sampler is launched.
TEST(ConcurrentCallers, NoSamplerIsLaunchedAfterUnInitReturned) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    LiveService live;
    std::thread starter([&] { static_cast<void>(live.service.startMIc(false, 5)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(round));
    live.service.unInit();
    const std::size_t atReturn = launches(live.log);
    starter.join();
    EXPECT_EQ(launches(live.log), atReturn);
    EXPECT_FALSE(testAccess(live.service).isProcessRunning());
  }
}

// Device lists use the chat microphone engine that unInit releases and init
// makes anew; a list is never taken from a released engine.
TEST(ConcurrentCallers, DeviceListsBesideUnInitAndInitNeverTouchAReleasedEngine) {
  LiveService live;
  std::atomic<bool> listing{true};
  std::atomic<int> lists{0};
  std::thread lister([&] {
    while (listing.load()) {
      static_cast<void>(live.service.enumInputDevices());
      static_cast<void>(live.service.enumOutputDevices());
      lists.fetch_add(1);
    }
  });
  const std::int64_t uid = uniqueUid();
  const auto start = Clock::now();
  while (millisecondsSince(start) < 1'000 || lists.load() < 20) {
    live.service.unInit();
    live.service.init(uid);
  }
  listing.store(false);
  lister.join();
  EXPECT_FALSE(live.service.enumInputDevices().empty());
}

}  // namespace
}  // namespace acquisition_test
