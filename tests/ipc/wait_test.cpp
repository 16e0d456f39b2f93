// Waits on several objects: which index comes back, what is consumed, thread
// handles, time-outs and refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "ipc/named_objects.h"
#include "platform/process/thread.h"
#include "platform/time/clock.h"
#include "test_support.h"

namespace {

using ipc::KernelHandle;
using ipc::NamedEvent;
using ipc_test::kGuardMs;
using ipc_test::uniqueName;
using platform::kWaitFailed;
using platform::kWaitObject0;
using platform::kWaitTimeout;

// The events are set in the order c, b, yet the waits report index 1 (b) and then 2 (c), so the
// lowest signalled index wins, not the earliest set. Each successful wait resets just the event it
// reports, which is why the third finds nothing and times out.
TEST(Wait, FirstSignalledIndexWinsAndOnlyItIsConsumed) {
  NamedEvent a(uniqueName(L"a")), b(uniqueName(L"b")), c(uniqueName(L"c"));
  const platform::Handle handles[] = {a.handle(), b.handle(), c.handle()};
  c.set();
  b.set();
  EXPECT_EQ(platform::waitForMultipleObjects(handles, 3, 0), kWaitObject0 + 1);
  EXPECT_EQ(platform::waitForMultipleObjects(handles, 3, 0), kWaitObject0 + 2);
  EXPECT_EQ(platform::waitForMultipleObjects(handles, 3, 0), kWaitTimeout);
}

TEST(Wait, EventSetByAnotherThreadWakesTheWaiterAtOnce) {
  NamedEvent idle(uniqueName(L"idle")), event(uniqueName(L"wake"));
  const platform::Handle handles[] = {idle.handle(), event.handle()};
  KernelHandle setter(platform::beginThread([&event] {
    // The delay normally lets the main thread enter its wait first, so the test covers waking a
    // blocked waiter and not just finding an event already set.
    platform::sleepMs(50);
    return event.set() ? 0u : 1u;
  }));
  const std::uint32_t start = platform::tickCount();
  EXPECT_EQ(platform::waitForMultipleObjects(handles, 2, kGuardMs), kWaitObject0 + 1);
  // The bound is loose against the 50 ms delay to tolerate a slow machine, but far below the 20 s
  // guard, so a late wake fails even if the index is right.
  EXPECT_LT(ipc_test::elapsedSince(start), 5'000u);
}

TEST(Wait, ThreadHandleIsSignalledOnceTheThreadHasEnded) {
  NamedEvent event(uniqueName(L"thr"));
  std::atomic<bool> go{false};
  KernelHandle thread(platform::beginThread([&go] {
    while (!go.load()) platform::sleepMs(1);
    return 17u;
  }));
  ASSERT_TRUE(thread);
  const platform::Handle handles[] = {event.handle(), thread.get()};
  std::uint32_t code = 0;
  // The thread is held in its loop until go is set, so it has no exit code yet, and the 50 ms wait
  // below must time out.
  EXPECT_FALSE(platform::threadExitCode(thread.get(), code));
  EXPECT_EQ(platform::waitForMultipleObjects(handles, 2, 50), kWaitTimeout);
  go = true;
  EXPECT_EQ(platform::waitForMultipleObjects(handles, 2, kGuardMs), kWaitObject0 + 1);
  // An ended thread stays signalled; it is not consumed like an event.
  EXPECT_EQ(platform::waitForSingleObject(thread.get(), 0), kWaitObject0);
  ASSERT_TRUE(platform::threadExitCode(thread.get(), code));
  EXPECT_EQ(code, 17u);
}

TEST(Wait, ClosingAThreadHandleLeavesTheThreadRunning) {
  std::atomic<bool> ran{false};
  std::atomic<bool> go{false};
  // A raw handle is used because the test closes it itself while the thread is still held by go;
  // closing gives up the handle and does not end the thread.
  platform::Handle thread = platform::beginThread([&] {
    while (!go.load()) platform::sleepMs(1);
    ran = true;
    return 0u;
  });
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(platform::closeHandle(thread));
  go = true;
  // With the handle closed there is nothing left to wait on, so the flag is polled, for at least
  // 2000 * 5 ms = 10 s before giving up.
  for (int i = 0; i < 2000 && !ran.load(); ++i) platform::sleepMs(5);
  EXPECT_TRUE(ran.load());
  platform::sleepMs(20);  // let it return before the test's frame goes
}

TEST(Wait, TimeOutIsReportedAsTimeOut) {
  NamedEvent a(uniqueName(L"ta")), b(uniqueName(L"tb"));
  const platform::Handle handles[] = {a.handle(), b.handle()};
  for (const std::uint32_t timeout : {0u, 1u, 120u}) {
    const std::uint32_t start = platform::tickCount();
    EXPECT_EQ(platform::waitForMultipleObjects(handles, 2, timeout), kWaitTimeout);
    // The 10 ms allowance absorbs a coarse tick counter: for 120 an elapsed 110 still passes. For
    // 0 and 1 the check cannot fail, so there only the time-out result counts.
    EXPECT_GE(ipc_test::elapsedSince(start) + 10, timeout);
  }
}

// An unnamed event: set by another thread it wakes a wait without a time
// limit beside a named one, and it resets itself as a named one does: many
// sets are consumed by one wait.
TEST(Wait, AnUnnamedEventWakesAWaitWithoutATimeLimit) {
  NamedEvent named(uniqueName(L"beside"));
  KernelHandle unnamed(platform::createUnnamedEvent());
  ASSERT_TRUE(unnamed);
  const platform::Handle handles[] = {named.handle(), unnamed.get()};
  EXPECT_EQ(platform::waitForMultipleObjects(handles, 2, 0), kWaitTimeout);
  KernelHandle setter(platform::beginThread([&unnamed] {
    platform::sleepMs(50);
    return platform::setEvent(unnamed.get()) ? 0u : 1u;
  }));
  EXPECT_EQ(platform::waitForMultipleObjects(handles, 2, platform::kInfinite), kWaitObject0 + 1);
  EXPECT_EQ(platform::waitForSingleObject(setter.get(), kGuardMs), kWaitObject0);
  EXPECT_EQ(platform::waitForSingleObject(unnamed.get(), 0), kWaitTimeout);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(platform::setEvent(unnamed.get()));
  EXPECT_EQ(platform::waitForSingleObject(unnamed.get(), 0), kWaitObject0);
  EXPECT_EQ(platform::waitForSingleObject(unnamed.get(), 0), kWaitTimeout);
}

TEST(Wait, BadListsFail) {
  NamedEvent event(uniqueName(L"bad"));
  const platform::Handle good = event.handle();
  platform::Handle closed = platform::createEvent(uniqueName(L"closed"));
  ASSERT_TRUE(platform::closeHandle(closed));
  EXPECT_FALSE(platform::closeHandle(closed));
  const platform::Handle withNull[] = {good, nullptr};
  // This list is used before the many events below are created, because Windows may give a closed
  // handle's value to a new object.
  const platform::Handle withClosed[] = {good, closed};
  EXPECT_EQ(platform::waitForMultipleObjects(withNull, 2, 0), kWaitFailed);
  EXPECT_EQ(platform::waitForMultipleObjects(withClosed, 2, 0), kWaitFailed);
  EXPECT_EQ(platform::waitForMultipleObjects(&good, 0, 0), kWaitFailed);
  std::vector<platform::Handle> tooMany(platform::kMaximumWaitObjects + 1, good);
  EXPECT_EQ(platform::waitForMultipleObjects(tooMany.data(), tooMany.size(), 0), kWaitFailed);
  // The owners stay alive beside the raw handles in most, which would otherwise be closed before
  // the wait. Only the last event is set, so a list of exactly the maximum length must report
  // index maximum - 1.
  std::vector<std::unique_ptr<NamedEvent>> events;
  std::vector<platform::Handle> most;
  for (std::size_t i = 0; i < platform::kMaximumWaitObjects; ++i) {
    events.push_back(std::make_unique<NamedEvent>(uniqueName(L"many")));
    most.push_back(events.back()->handle());
  }
  events.back()->set();
  EXPECT_EQ(platform::waitForMultipleObjects(most.data(), most.size(), 0),
            kWaitObject0 + platform::kMaximumWaitObjects - 1);
  EXPECT_FALSE(platform::setEvent(nullptr));
  EXPECT_FALSE(platform::closeHandle(nullptr));
}

}  // namespace
