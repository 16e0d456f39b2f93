// The wrappers and the objects under them, within one process.
#include "ipc/named_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "ipc/channel_names.h"
#include "platform/process/thread.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"
#include "test_support.h"

namespace {

using ipc::KernelHandle;
using ipc::NamedEvent;
using ipc::NamedMutex;
using ipc::SharedMemory;
using ipc_test::kGuardMs;
using ipc_test::uniqueName;
using platform::kWaitObject0;
using platform::kWaitTimeout;

TEST(KernelHandle, OwnsClosesAndHandsOver) {
  const std::wstring name = uniqueName(L"handle");
  KernelHandle first(platform::createEvent(name));
  ASSERT_TRUE(first);
  // The raw value is kept to test whether the handle is still open after the wrappers have passed
  // it on.
  const platform::Handle raw = first.get();
  KernelHandle second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), raw);
  // Resetting to the handle already held must not close it, or the wrapper would own a dead
  // handle; the setEvent below shows it is still open.
  second.reset(second.get());  // the same handle again: kept, not closed
  EXPECT_TRUE(platform::setEvent(raw));
  second.reset();
  EXPECT_FALSE(second);
  // No handle is opened between the close and this call, so the old value cannot have been given
  // to a new object.
  EXPECT_FALSE(platform::setEvent(raw));  // closed

  KernelHandle third(platform::createEvent(name));
  // release gives up ownership without closing, so the caller has to close the handle itself.
  const platform::Handle released = third.release();
  EXPECT_FALSE(third);
  EXPECT_TRUE(platform::closeHandle(released));
  third.close();  // nothing held: nothing happens
}

TEST(ObjectNames, OnlyTheSafeSetIsAccepted) {
  // The extreme values have the longest decimal forms, 20 characters for INT64_MIN and 10 for
  // UINT32_MAX, so names built from ordinary values are no longer than this one.
  const std::wstring longest = ipc::eventName(ipc::outputChannelBlockName(
      ipc::instancePrefix(ipc::samplerCommandLine(INT64_MIN), UINT32_MAX), INT64_MIN));
  struct Case {
    std::wstring name;
    bool valid;
  };
  // The last case passes its length of 3 explicitly; without it the string would end at the
  // embedded null and become just "a".
  const Case cases[] = {
      {L"audiosample_1900AUDIO_SAMPLE_ACTION_REQUEST", true},
      {L"a.b-c_D9", true},
      {longest, true},
      {std::wstring(platform::kMaximumObjectNameLength, L'x'), true},
      {std::wstring(platform::kMaximumObjectNameLength + 1, L'x'), false},
      {L"", false},
      {L".", false},
      {L"..", false},
      {L".hidden", false},
      {L"a/b", false},
      {L"../x", false},
      {L"Global\\x", false},
      {L"a b", false},
      {L"caf\u00e9", false},
      {std::wstring(L"a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::isValidObjectName(c.name), c.valid) << platform::toUtf8(c.name);
    if (!c.valid) {
      // A refused name shows as a null handle from each wrapper, not as an exception.
      EXPECT_EQ(NamedEvent(c.name).handle(), nullptr);
      EXPECT_EQ(NamedMutex(c.name).handle(), nullptr);
      EXPECT_EQ(SharedMemory(c.name, 8).mapping(), nullptr);
    }
  }
  // Valid names work for every kind, up to the longest.
  std::wstring longestOfOurs = uniqueName(L"long");
  // Padding with x brings the unique name to exactly the maximum length.
  longestOfOurs.resize(platform::kMaximumObjectNameLength, L'x');
  for (const std::wstring& name : {uniqueName(L"a.b-c_D9"), longestOfOurs}) {
    // Each temporary is destroyed at the end of its statement, which frees the name for the next
    // kind of object.
    EXPECT_NE(NamedEvent(name).handle(), nullptr);
    EXPECT_NE(NamedMutex(name).handle(), nullptr);
    EXPECT_NE(SharedMemory(name, 8).view(), nullptr);
  }
}

TEST(ObjectNames, CaseIsPartOfTheName) {
  const std::wstring name = uniqueName(L"Case");
  SharedMemory upper(name, 8);
  SharedMemory lower(platform::fromUtf8(platform::toUtf8(name) + "x"), 8);
  ASSERT_FALSE(upper.bytes().empty());
  upper.bytes()[0] = std::byte{1};
  std::wstring folded = name;
  for (auto& c : folded) {
    // Only ASCII capitals are folded: 'C' is 67, and 67 - 65 + 97 gives 99, which is 'c'.
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  SharedMemory other(folded, 8);
  ASSERT_FALSE(other.bytes().empty());
  // The 1 written under the original spelling does not show here, so the folded name is a separate
  // block.
  EXPECT_EQ(other.bytes()[0], std::byte{0});
}

TEST(SharedMemory, ZeroBytesMapsOne) {
  SharedMemory memory(uniqueName(L"zero"), 0);
  // The size reports the one byte that was mapped, not the zero that was asked for.
  EXPECT_EQ(memory.size(), 1u);
  ASSERT_NE(memory.view(), nullptr);
  EXPECT_EQ(memory.bytes().size(), 1u);
  memory.bytes()[0] = std::byte{0x42};
}

TEST(SharedMemory, SameNameSeesSameBytesAndKeepsTheFirstSize) {
  const std::wstring name = uniqueName(L"same");
  SharedMemory first(name, 64 * 1024);
  ASSERT_NE(first.view(), nullptr);
  EXPECT_EQ(first.bytes()[100], std::byte{0});  // fresh memory is zeroed
  // The mark goes into the last byte, index 65,535, so finding it later proves that the full 64
  // KiB survived the smaller open.
  first.bytes()[65535] = std::byte{0x5C};
  SharedMemory smaller(name, 100);  // opens the existing, larger one
  ASSERT_NE(smaller.view(), nullptr);
  EXPECT_EQ(smaller.name(), name);
  // A wrapper reports the size it asked for, not that of the mapping it opened.
  EXPECT_EQ(smaller.size(), 100u);
  smaller.bytes()[3] = std::byte{7};
  // A write through one view is visible in the other, because both map the same memory.
  EXPECT_EQ(first.bytes()[3], std::byte{7});
  SharedMemory whole(name, 64 * 1024);
  EXPECT_EQ(whole.bytes()[65535], std::byte{0x5C});
}

TEST(SharedMemory, ExistingSmallerMappingGivesNoView) {
  // Whole pages, since Windows keeps mappings in pages and all of a page is
  // readable; on Linux the check is exact to the byte (see the posix tests).
  const std::wstring name = uniqueName(L"smaller");
  SharedMemory existing(name, 64 * 1024);
  ASSERT_NE(existing.view(), nullptr);
  SharedMemory larger(name, 128 * 1024);
  // The mapping opens because the name exists; only the view fails, as 128 KiB do not fit in the
  // 64 KiB that are there.
  EXPECT_NE(larger.mapping(), nullptr);
  EXPECT_EQ(larger.view(), nullptr);
  EXPECT_TRUE(larger.bytes().empty());
}

TEST(SharedMemory, SizeAboveFourGigabytesKeepsItsHighHalf) {
  // This is 4,294,967,312, whose low 32 bits are just 16. A size cut to 32 bits would therefore
  // make a 16-byte block.
  const std::uint64_t size = (std::uint64_t{1} << 32) + 16;
  const std::wstring name = uniqueName(L"huge");
  SharedMemory huge(name, size);
  EXPECT_EQ(huge.size(), size);
  if (huge.view() == nullptr) {
    // A 32-bit process cannot map it; the mapping itself was made that large.
    EXPECT_EQ(sizeof(void*), 4u);
    return;
  }
  // The last byte lies beyond 4 GiB, so writing it needs the whole range to be mapped.
  huge.bytes().back() = std::byte{0x77};
  SharedMemory again(name, size);  // would be refused if only 16 bytes existed
  ASSERT_NE(again.view(), nullptr);
  EXPECT_EQ(again.bytes().back(), std::byte{0x77});
}

TEST(SharedMemory, FailedCreationLeavesNullsAndDestroysQuietly) {
  SharedMemory failed(L"bad/name", 16);
  EXPECT_EQ(failed.mapping(), nullptr);
  EXPECT_EQ(failed.view(), nullptr);
  EXPECT_TRUE(failed.bytes().empty());
  // The requested size stays readable after a failure, so it says nothing about success; view and
  // mapping do.
  EXPECT_EQ(failed.size(), 16u);
}

TEST(NamedEvent, SetWithoutWaiterStaysUntilOneWaitConsumesIt) {
  NamedEvent event(uniqueName(L"event"));
  ASSERT_NE(event.handle(), nullptr);
  // A new event starts unset.
  EXPECT_EQ(platform::waitForSingleObject(event.handle(), 0), kWaitTimeout);
  EXPECT_TRUE(event.set());
  EXPECT_TRUE(event.set());  // two sets before a wait: one signal
  EXPECT_EQ(platform::waitForSingleObject(event.handle(), 0), kWaitObject0);
  EXPECT_EQ(platform::waitForSingleObject(event.handle(), 0), kWaitTimeout);
}

TEST(NamedEvent, TimedWaitTimesOutAfterItsTime) {
  NamedEvent event(uniqueName(L"timeout"));
  // The clock is read before the wait, so the measured time covers all of it.
  const std::uint32_t start = platform::tickCount();
  EXPECT_EQ(platform::waitForSingleObject(event.handle(), 150), kWaitTimeout);
  const std::uint32_t elapsed = ipc_test::elapsedSince(start);
  EXPECT_GE(elapsed, 140u);  // tick granularity
  // The upper bound is loose on purpose: it catches a wait that ignores its timeout without
  // failing on a busy machine.
  EXPECT_LT(elapsed, 2000u);
}

TEST(NamedEvent, OneSetReleasesExactlyOneWaiter) {
  const std::wstring name = uniqueName(L"one");
  NamedEvent setter(name);
  std::atomic<int> woken{0};
  auto waiter = [&name, &woken] {
    NamedEvent own(name);  // a handle of its own, as another process has
    const std::uint32_t result = platform::waitForSingleObject(own.handle(), kGuardMs);
    // Only a real wake-up is counted; a waiter that runs into the guard time leaves the count
    // alone.
    if (result == kWaitObject0) ++woken;
    return result;
  };
  KernelHandle a(platform::beginThread(waiter));
  KernelHandle b(platform::beginThread(waiter));
  ASSERT_TRUE(a && b);
  platform::sleepMs(100);  // both are waiting
  ASSERT_TRUE(setter.set());
  const platform::Handle threads[] = {a.get(), b.get()};
  const std::uint32_t first = platform::waitForMultipleObjects(threads, 2, kGuardMs);
  // The result doubles as an index into threads, so a timeout or failure must stop the test here.
  ASSERT_LT(first, 2u);
  platform::sleepMs(200);  // time for a wrong second wake-up to show
  EXPECT_EQ(woken.load(), 1);
  ASSERT_TRUE(setter.set());
  // 1 - first picks the other thread: if thread 0 ended first, this waits for thread 1.
  EXPECT_EQ(platform::waitForSingleObject(threads[1 - first], kGuardMs), kWaitObject0);
  EXPECT_EQ(woken.load(), 2);
}

TEST(NamedMutex, RecursiveForItsOwnerAndExclusiveForOthers) {
  const std::wstring name = uniqueName(L"mutex");
  NamedMutex mutex(name);
  ASSERT_NE(mutex.handle(), nullptr);
  ASSERT_EQ(platform::waitForSingleObject(mutex.handle(), 0), kWaitObject0);
  // Taking it again succeeds at once for the same thread but adds a level, so two releases are
  // needed before others can have it.
  ASSERT_EQ(platform::waitForSingleObject(mutex.handle(), kGuardMs), kWaitObject0);
  auto tryOther = [&name] {
    NamedMutex other(name);
    const std::uint32_t result = platform::waitForSingleObject(other.handle(), 50);
    // A thread that got the mutex gives it back before ending, so that it does not leave it
    // abandoned for later waits.
    if (ipc::mutexAcquired(result)) platform::releaseMutex(other.handle());
    return result;
  };
  // Each call makes its attempt on a new thread and returns the wait result through the exit code,
  // which is valid because the thread is waited for first.
  auto outcome = [&tryOther] {
    KernelHandle thread(platform::beginThread(tryOther));
    static_cast<void>(platform::waitForSingleObject(thread.get(), kGuardMs));
    std::uint32_t code = 0;
    EXPECT_TRUE(platform::threadExitCode(thread.get(), code));
    return code;
  };
  EXPECT_EQ(outcome(), kWaitTimeout);
  EXPECT_TRUE(platform::releaseMutex(mutex.handle()));
  EXPECT_EQ(outcome(), kWaitTimeout);  // still held once
  EXPECT_TRUE(platform::releaseMutex(mutex.handle()));
  EXPECT_EQ(outcome(), kWaitObject0);
  EXPECT_FALSE(platform::releaseMutex(mutex.handle()));  // not the owner any more
}

TEST(MutexLock, NullHandleLocksNothingAndCountsAsHeld) {
  ipc::MutexLock lock(nullptr);
  EXPECT_TRUE(lock.held());
}

TEST(MutexLock, HoldsForTheScope) {
  const std::wstring name = uniqueName(L"scope");
  NamedMutex mutex(name);
  {
    ipc::MutexLock lock(mutex.handle());
    EXPECT_TRUE(lock.held());
    // The attempt runs on another thread because the owner itself would be let in again.
    KernelHandle other(platform::beginThread([&name] {
      NamedMutex theirs(name);
      return platform::waitForSingleObject(theirs.handle(), 0);
    }));
    ASSERT_EQ(platform::waitForSingleObject(other.get(), kGuardMs), kWaitObject0);
    std::uint32_t code = 0;
    ASSERT_TRUE(platform::threadExitCode(other.get(), code));
    EXPECT_EQ(code, kWaitTimeout);
  }
  // Only the owning thread can release, so a failure here shows that the lock's destructor already
  // did.
  EXPECT_FALSE(platform::releaseMutex(mutex.handle()));  // already released
}

TEST(MutexLock, OwnerThreadThatEndedLeavesItAbandonedAndTheNextWaitAcquires) {
  const std::wstring name = uniqueName(L"abandon");
  NamedMutex mutex(name);  // keeps the mutex alive beyond the owner's handle
  KernelHandle owner(platform::beginThread([&name] {
    NamedMutex theirs(name);
    // Closing the handle when the lambda returns does not release the mutex; the end of the thread
    // while owning it is what makes it abandoned.
    return platform::waitForSingleObject(theirs.handle(), 0);  // ends holding it
  }));
  ASSERT_EQ(platform::waitForSingleObject(owner.get(), kGuardMs), kWaitObject0);
  // It starts at 1 so that the kWaitObject0 expected below, which is 0, has to come from the
  // thread.
  std::uint32_t acquired = 1;
  ASSERT_TRUE(platform::threadExitCode(owner.get(), acquired));
  ASSERT_EQ(acquired, kWaitObject0);
  // An abandoned result still makes this thread the owner, so a release has to follow as after a
  // normal wait.
  EXPECT_EQ(platform::waitForSingleObject(mutex.handle(), kGuardMs), platform::kWaitAbandoned0);
  EXPECT_TRUE(platform::releaseMutex(mutex.handle()));
  EXPECT_EQ(platform::waitForSingleObject(mutex.handle(), 0), kWaitObject0);  // consistent again
  EXPECT_TRUE(platform::releaseMutex(mutex.handle()));
}

}  // namespace
