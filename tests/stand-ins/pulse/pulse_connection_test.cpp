// Our libpulse connection and its streams (stand-ins/pulse), as the sampler
// and the engine use them, against the tests' own server.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "pulse_loop.h"
#include "pulse_stream.h"
#include "support/pulse_server.h"

namespace pulse_test {
namespace {

constexpr auto kGuard = std::chrono::milliseconds(3'000);

// What the loop's thread reported of one stream.
struct Reports final : pulse::StreamEvents {
  void onReady(pa_stream* /*stream*/) override { ready = true; }
  void onEnded(pa_stream* /*stream*/, pa_stream_state_t /*state*/) override { ended = true; }
  void onCaptured(const std::byte* /*data*/, std::size_t bytes) override { captured += bytes; }
  void onWritable() override { writable = true; }
  std::atomic<bool> ready{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> writable{false};
  std::atomic<std::size_t> captured{0};
};

pa_buffer_attr tenMillisecondFragments() {
  const auto chosen = static_cast<std::uint32_t>(-1);
  return {chosen, chosen, chosen, chosen, 1'764};
}

template <class Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(PulseConnection, NoServerGivesNoLoopAndAReason) {
  const NoServerReachable nothing;
  std::string why;
  pulse::Loop::Setup setup;
  setup.clientName = "pulse_connection_tests";
  EXPECT_EQ(pulse::Loop::connect(std::move(setup), kGuard, why), nullptr);
  EXPECT_FALSE(why.empty());
}

// The step for the loop's thread is handed over while that thread may
// already run: it must run once in every connection, and never meet the
// loop's own handling of it half done.
TEST(PulseConnection, StreamsRecordAndPlayAndOutliveTheirConnection) {
  PulseServer server({"acm_conn"});
  if (!server.available()) GTEST_SKIP() << server.why();
  std::string why;
  std::atomic<bool> ranOnLoopThread{false};
  pulse::Loop::Setup setup;
  setup.clientName = "pulse_connection_tests";
  setup.onLoopThread = [&] { ranOnLoopThread = true; };
  std::shared_ptr<pulse::Loop> loop = pulse::Loop::connect(std::move(setup), kGuard, why);
  ASSERT_NE(loop, nullptr) << why;

  Reports recordReports;
  Reports playReports;
  auto record = std::make_unique<pulse::Stream>(loop, recordReports, "test capture");
  auto play = std::make_unique<pulse::Stream>(loop, playReports, "test output");
  {
    const pulse::LoopLock lock(*loop);
    ASSERT_TRUE(record->connectRecord("acm_conn.monitor", tenMillisecondFragments()));
    ASSERT_TRUE(
        play->connectPlayback("acm_conn", tenMillisecondFragments(), PA_STREAM_ADJUST_LATENCY));
    EXPECT_TRUE(record->settle(kGuard));
    EXPECT_TRUE(record->ready());
    EXPECT_TRUE(play->settle(kGuard));
  }
  EXPECT_TRUE(eventually([&] { return recordReports.captured.load() >= 1'764; }));
  EXPECT_TRUE(eventually([&] { return playReports.writable.load(); }));
  {
    const pulse::LoopLock lock(*loop);
    EXPECT_GT(play->writableBytes(), 0U);
    EXPECT_EQ(play->writableBytes() % pulse::kFrameBytes, 0U);
  }
  EXPECT_TRUE(recordReports.ready && playReports.ready && ranOnLoopThread);

  // The connection ends first (an engine shut down); its streams end after
  // it, on a loop that is stopped but still there.
  loop->end();
  loop.reset();
  record.reset();
  play.reset();
}

// Keeps the calling thread, and the threads it starts, on the one
// processor it runs on now, as on a machine with one free core; restores
// the processors it had.
class OneProcessor {
 public:
  OneProcessor() {
    const int processor = sched_getcpu();
    if (processor < 0 || sched_getaffinity(0, sizeof previous_, &previous_) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(processor), &one);
    pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneProcessor() {
    if (pinned_) sched_setaffinity(0, sizeof previous_, &previous_);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  cpu_set_t previous_{};
  bool pinned_ = false;
};

// On one processor a running loop thread, woken by the hook's hand-over,
// preempts the connecting thread in the middle of it: a hand-over made once
// the thread runs lets it run and free the hook's event while that is still
// being set up. Each hook runs exactly once.
TEST(PulseConnection, EachConnectionRunsItsLoopThreadHookOnOneProcessor) {
  PulseServer server({"acm_conn"});
  if (!server.available()) GTEST_SKIP() << server.why();
  const OneProcessor oneProcessor;
  for (int i = 0; i < 300; ++i) {
    std::atomic<int> ranOnLoopThread{0};
    pulse::Loop::Setup setup;
    setup.clientName = "pulse_connection_tests";
    setup.onLoopThread = [&] { ranOnLoopThread.fetch_add(1); };
    std::string why;
    const std::shared_ptr<pulse::Loop> loop = pulse::Loop::connect(std::move(setup), kGuard, why);
    ASSERT_NE(loop, nullptr) << "connection " << i << ": " << why;
    EXPECT_TRUE(eventually([&] { return ranOnLoopThread.load() == 1; })) << "connection " << i;
    loop->end();
    EXPECT_EQ(ranOnLoopThread.load(), 1) << "connection " << i;
  }
}

// Waits of the calling thread that blocked so far.
long blockedWaits() {
  rusage usage{};
  return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : 0;
}

std::shared_ptr<pulse::Loop> drivenConnection(std::string& why) {
  pulse::Loop::Setup setup;
  setup.clientName = "pulse_connection_tests";
  setup.driven = true;
  return pulse::Loop::connect(std::move(setup), kGuard, why);
}

// A driven connection has no thread: its owner runs it, and a record
// stream's audio arrives inside run().
TEST(PulseConnection, ADrivenConnectionRecordsOnItsOwnersThread) {
  PulseServer server({"acm_conn"});
  if (!server.available()) GTEST_SKIP() << server.why();
  std::string why;
  const std::shared_ptr<pulse::Loop> loop = drivenConnection(why);
  ASSERT_NE(loop, nullptr) << why;
  EXPECT_TRUE(loop->driven());
  EXPECT_EQ(loop->mainloop(), nullptr);
  Reports reports;
  pulse::Stream record(loop, reports, "test capture");
  ASSERT_TRUE(record.connectRecord("acm_conn.monitor", tenMillisecondFragments()));
  EXPECT_TRUE(record.settle(kGuard));
  EXPECT_TRUE(record.ready());
  EXPECT_TRUE(loop->run([&] { return reports.captured.load() >= 10 * 1'764; }, kGuard));
  EXPECT_FALSE(loop->failed());
}

// The time limit of run() holds between the server's messages: with
// nothing to dispatch it waits once, not in steps of a millisecond (as
// libpulse's own limit of a prepared loop does in some of its versions).
TEST(PulseConnection, ADrivenConnectionWithNothingToDoWaitsForItsLimit) {
  PulseServer server({"acm_conn"});
  if (!server.available()) GTEST_SKIP() << server.why();
  std::string why;
  const std::shared_ptr<pulse::Loop> loop = drivenConnection(why);
  ASSERT_NE(loop, nullptr) << why;
  static_cast<void>(loop->run([] { return false; }, std::chrono::milliseconds(50)));  // settles
  const long before = blockedWaits();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(loop->run([] { return false; }, std::chrono::milliseconds(400)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_LT(blockedWaits() - before, 40);
}

// wake() ends the owner's run() from another thread, and a wake that came
// before run() is kept for it (a context started just before the capture
// thread went back to its wait), once.
TEST(PulseConnection, ADrivenConnectionsRunEndsAtAWakeEvenOneBeforeIt) {
  PulseServer server({"acm_conn"});
  if (!server.available()) GTEST_SKIP() << server.why();
  std::string why;
  const std::shared_ptr<pulse::Loop> loop = drivenConnection(why);
  ASSERT_NE(loop, nullptr) << why;
  constexpr auto kLong = std::chrono::seconds(20);
  constexpr auto kSoon = std::chrono::seconds(10);
  loop->wake();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(loop->run([] { return false; }, kLong));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kSoon);
  // Taken once: the next run waits again, until the other thread's wake
  // (timed from before the waker exists, which may start its sleep first).
  start = std::chrono::steady_clock::now();
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    loop->wake();
  });
  EXPECT_FALSE(loop->run([] { return false; }, kLong));
  const auto waited = std::chrono::steady_clock::now() - start;
  waker.join();
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, kSoon);
}

TEST(PulseConnection, AMissingSourceIsRefused) {
  PulseServer server({"acm_conn"});
  if (!server.available()) GTEST_SKIP() << server.why();
  std::string why;
  pulse::Loop::Setup setup;
  setup.clientName = "pulse_connection_tests";
  const std::shared_ptr<pulse::Loop> loop = pulse::Loop::connect(std::move(setup), kGuard, why);
  ASSERT_NE(loop, nullptr) << why;
  Reports reports;
  pulse::Stream record(loop, reports, "test capture");
  const pulse::LoopLock lock(*loop);
  ASSERT_TRUE(record.connectRecord("acm_no_such_source", tenMillisecondFragments()));
  EXPECT_TRUE(record.settle(kGuard));
  EXPECT_FALSE(record.ready());
  EXPECT_TRUE(reports.ended);
  EXPECT_FALSE(pulse::errorText(loop->context()).empty());
}

}  // namespace
}  // namespace pulse_test
