// The guarantees between two real processes: either one creates first, what
// a killed peer leaves behind, and how long objects live.
#include <gtest/gtest.h>

#include <cstring>

#include "ipc/channels.h"
#include "peer_protocol.h"
#include "platform/process/process.h"
#include "platform/process/thread.h"
#include "platform/time/clock.h"
#include "test_support.h"

namespace {

using ipc::NamedEvent;
using ipc::NamedMutex;
using ipc::SharedMemory;
using ipc_test::kGuardMs;
using ipc_test::launchPeer;
using ipc_test::pattern;
using ipc_test::uniqueName;
using platform::kWaitAbandoned0;
using platform::kWaitObject0;
using platform::kWaitTimeout;

// Ready and done events of one peer conversation.
struct Conversation {
  // Construct this before launching the peer. The peer closes its own ready event right after
  // setting it, so this handle is what keeps the signal from vanishing with the object.
  explicit Conversation(const std::wstring& name)
      : ready(name + ipc_test::kReadySuffix), done(name + ipc_test::kDoneSuffix) {}
  // True once the peer said it is ready; false if it ended first.
  bool awaitReady(const ipc_test::Peer& peer) const {
    // The process comes first, so index 1 means ready. A peer that has already exited is reported
    // as index 0 even if ready is set too, and a timeout also gives false.
    const platform::Handle handles[] = {peer.process.get(), ready.handle()};
    return platform::waitForMultipleObjects(handles, 2, kGuardMs) == kWaitObject0 + 1;
  }
  NamedEvent ready;
  // Set by the test to let the peer go; scenarios that wait for it hold their objects open until
  // then, or for at most a minute.
  NamedEvent done;
};

bool holdsPattern(std::span<const std::byte> bytes, unsigned seed) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != pattern(i, seed)) return false;
  }
  // An empty span is a failure, so a mapping without a view cannot pass as a match.
  return !bytes.empty();
}

TEST(MultiProcess, ChildCreatesFirstAndParentOpensWithItsSize) {
  const std::wstring name = uniqueName(L"childfirst");
  Conversation talk(name);
  auto peer = launchPeer(L"fill " + name + L" 8192");
  ASSERT_TRUE(peer);
  ASSERT_TRUE(talk.awaitReady(*peer));
  // The pattern depends only on index and seed, so the first half of the 8,192 bytes can be
  // checked alone.
  SharedMemory part(name, 4096);
  EXPECT_TRUE(holdsPattern(part.bytes(), 1));
  SharedMemory whole(name, 8192);
  EXPECT_TRUE(holdsPattern(whole.bytes(), 1));
  // Asking for 73,728 bytes goes well past any rounding of 8,192 up to whole pages.
  SharedMemory tooLarge(name, 8192 + 65536);  // more than exists: no view
  EXPECT_EQ(tooLarge.view(), nullptr);
  talk.done.set();
  // Once the peer has exited, only this process still holds the mapping.
  EXPECT_EQ(platform::waitForSingleObject(peer->process.get(), kGuardMs), kWaitObject0);
  EXPECT_TRUE(holdsPattern(whole.bytes(), 1));  // ours keeps it alive
}

TEST(MultiProcess, ParentCreatesFirstAndChildOpens) {
  const std::wstring name = uniqueName(L"parentfirst");
  Conversation talk(name);
  SharedMemory memory(name, 4096);
  ASSERT_FALSE(memory.bytes().empty());
  // The pattern must be complete before the launch, since the peer compares it as soon as it
  // starts.
  for (std::size_t i = 0; i < 4096; ++i) memory.bytes()[i] = pattern(i, 1);
  auto peer = launchPeer(L"check " + name + L" 4096");
  ASSERT_TRUE(peer);
  ASSERT_TRUE(talk.awaitReady(*peer));
  // The peer says ready even after a mismatch, so this is the real check: it writes seed 2 only
  // when all 4,096 bytes matched seed 1.
  EXPECT_TRUE(holdsPattern(memory.bytes(), 2));  // the peer saw ours and answered
  talk.done.set();
}

TEST(MultiProcess, EventSetBeforeThePeerWaitsIsConsumedByItsOneWait) {
  const std::wstring setFirst = uniqueName(L"setfirst");
  const std::wstring never = uniqueName(L"never");
  NamedEvent event(setFirst);
  NamedEvent idle(never);
  ASSERT_TRUE(event.set());
  // The second set adds nothing, so the peer's one wait leaves no signal for the last check.
  ASSERT_TRUE(event.set());
  struct Case {
    const std::wstring& name;
    const wchar_t* timeout;
    std::uint32_t expected;
  };
  // With timeout 0 the peer can only find a signal that is already pending. The event of the other
  // case is never set, so its 200 ms must run out.
  for (const Case c : {Case{setFirst, L"0", kWaitObject0}, Case{never, L"200", kWaitTimeout}}) {
    Conversation talk(c.name);
    auto peer = launchPeer(L"wait-event " + c.name + L" " + c.timeout);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(talk.awaitReady(*peer));
    // The peer keeps the answer block open until done is set, so it has to be opened and read
    // before that.
    SharedMemory answer(c.name + ipc_test::kResultSuffix, 4);
    std::uint32_t result = 0;
    ASSERT_FALSE(answer.bytes().empty());
    std::memcpy(&result, answer.bytes().data(), sizeof result);
    EXPECT_EQ(result, c.expected);
    talk.done.set();
  }
  EXPECT_EQ(platform::waitForSingleObject(event.handle(), 0), kWaitTimeout);  // taken once
}

TEST(MultiProcess, PeerKilledHoldingTheMutexLeavesItToTheWaitingWriter) {
  const std::wstring block = uniqueName(L"abandoned");
  ipc::OutputTransferChannel channel(block);
  ASSERT_NE(channel.mutexHandle(), nullptr);
  // The peer builds its ready event's name from the name it was given, here the mutex's, so the
  // conversation must use the same one.
  Conversation talk(block + L"Lock");
  auto peer = launchPeer(L"hold-mutex " + block + L"Lock");
  ASSERT_TRUE(peer);
  ASSERT_TRUE(talk.awaitReady(*peer));
  // The timeout proves that the peer really owns the channel's mutex before the write is tried.
  EXPECT_EQ(platform::waitForSingleObject(channel.mutexHandle(), 100), kWaitTimeout);
  // The kill comes from another thread because this one is about to block in write; the 200 ms
  // give it time to get there.
  ipc::KernelHandle killer(platform::beginThread([&peer] {
    platform::sleepMs(200);
    return platform::terminateProcess(peer->process.get(), 0) ? 0u : 1u;
  }));
  // The write protocol waits without time limit: it must not hang on the dead owner.
  EXPECT_TRUE(channel.write(
      [](std::span<std::byte> bytes) { return ipc::OutputTransferBlock::encode(bytes, 3, {}); }));
  EXPECT_EQ(platform::waitForSingleObject(peer->process.get(), kGuardMs), kWaitObject0);
  EXPECT_EQ(platform::waitForSingleObject(channel.eventHandle(), 0), kWaitObject0);
  // Afterwards the mutex is an ordinary, consistent mutex again.
  EXPECT_EQ(platform::waitForSingleObject(channel.mutexHandle(), 0), kWaitObject0);
  EXPECT_TRUE(platform::releaseMutex(channel.mutexHandle()));
}

TEST(MultiProcess, AbandonedMutexIsReportedAsAbandonedAndAcquired) {
  const std::wstring name = uniqueName(L"abandon2");
  Conversation talk(name);
  auto peer = launchPeer(L"hold-mutex " + name);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(talk.awaitReady(*peer));
  // Opened while the peer still lives. Otherwise the mutex would disappear with its last holder,
  // and a new one would report kWaitObject0 instead of abandoned.
  NamedMutex mutex(name);
  ipc_test::killPeer(*peer);
  EXPECT_EQ(platform::waitForSingleObject(mutex.handle(), kGuardMs), kWaitAbandoned0);
  EXPECT_TRUE(platform::releaseMutex(mutex.handle()));
}

TEST(MultiProcess, ObjectsOfPeersThatAllDiedAreFresh) {
  // Inside the block the test opens only the conversation's events, never the held objects, so the
  // peer is their sole holder.
  const std::wstring name = uniqueName(L"stale");
  {
    Conversation talk(name);
    auto peer = launchPeer(L"hold " + name);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(talk.awaitReady(*peer));
    ipc_test::killPeer(*peer);  // dies holding memory, a set event and the locked mutex
  }
  SharedMemory memory(name, ipc_test::kHeldMemorySize);
  ASSERT_FALSE(memory.bytes().empty());
  // The peer had filled the memory with 0xAB, so a zero shows a new block.
  EXPECT_EQ(memory.bytes()[0], std::byte{0});
  NamedEvent event(name + ipc_test::kHeldEventSuffix);
  EXPECT_EQ(platform::waitForSingleObject(event.handle(), 0), kWaitTimeout);
  NamedMutex mutex(name + ipc_test::kHeldMutexSuffix);
  // kWaitObject0 rather than kWaitAbandoned0 shows that this mutex has no dead owner behind it.
  EXPECT_EQ(platform::waitForSingleObject(mutex.handle(), 0), kWaitObject0);
  EXPECT_TRUE(platform::releaseMutex(mutex.handle()));
}

TEST(MultiProcess, ClosingOurHandleLeavesTheObjectToTheLivePeer) {
  const std::wstring name = uniqueName(L"shared");
  Conversation talk(name);
  auto peer = launchPeer(L"hold " + name);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(talk.awaitReady(*peer));
  // Each round closes its handles at the end of the body, so the second one finds the objects only
  // because the peer holds them.
  for (int round = 0; round < 2; ++round) {
    SharedMemory memory(name, ipc_test::kHeldMemorySize);
    ASSERT_FALSE(memory.bytes().empty());
    EXPECT_EQ(memory.bytes()[63], std::byte{0xAB}) << round;
    NamedEvent event(name + ipc_test::kHeldEventSuffix);
    // Set by the peer before we first opened it; our first wait takes it.
    EXPECT_EQ(platform::waitForSingleObject(event.handle(), 0),
              round == 0 ? kWaitObject0 : kWaitTimeout);
  }
  // This scenario does not listen for done; it sleeps for a minute, so it is ended by force.
  ipc_test::killPeer(*peer);
}

}  // namespace
