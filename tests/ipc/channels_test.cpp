// Channels: sizes that follow the layouts, the names of their objects, the
// write and read protocols, and what a channel without a view or without a
// mutex does.
#include "ipc/channels.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/process/thread.h"
#include "test_support.h"

namespace {

using ipc_test::uniqueName;
using platform::kWaitObject0;
using platform::kWaitTimeout;

// Byte i holds (i + seed) & 0xFF, so the pattern repeats every 256 bytes and another seed shifts
// it: seed 3 starts 3, 4, 5 and wraps to 0 at index 253.
std::vector<std::byte> audio(std::size_t length, std::size_t seed) {
  std::vector<std::byte> out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::byte>((i + seed) & 0xFF);
  return out;
}

TEST(Channels, MemoryFollowsTheLayoutAndObjectsFollowTheNames) {
  const std::wstring block = uniqueName(L"AUDIO_OUTPUT_DATA_TRANS_CHANNEL_id7");
  ipc::OutputTransferChannel channel(block);
  EXPECT_EQ(channel.name(), block);
  // The size is written out as a number, so a change to the layout shows up here. It is 12 bytes
  // more than the 20,480 bytes of audio that the next test sends.
  EXPECT_EQ(channel.bytes().size(), 20'492u);
  ASSERT_NE(channel.eventHandle(), nullptr);
  ASSERT_NE(channel.mutexHandle(), nullptr);
  // Objects opened by their names alone are the channel's own.
  ipc::NamedEvent event(block + L"Signal");
  ASSERT_TRUE(event.set());
  // The event was set through a handle opened by name, so this wait succeeds only if the channel's
  // handle refers to the same event. It also consumes the signal.
  EXPECT_EQ(platform::waitForSingleObject(channel.eventHandle(), 0), kWaitObject0);
  ipc::NamedMutex mutex(block + L"Lock");
  // The test thread takes the mutex through the channel's handle and keeps it until the release
  // below.
  ASSERT_EQ(platform::waitForSingleObject(channel.mutexHandle(), 0), kWaitObject0);
  // The second attempt needs a thread of its own, because a mutex can be taken again by the thread
  // that owns it. The result of its wait comes back as the thread's exit code.
  ipc::KernelHandle other(
      platform::beginThread([&mutex] { return platform::waitForSingleObject(mutex.handle(), 0); }));
  ASSERT_EQ(platform::waitForSingleObject(other.get(), ipc_test::kGuardMs), kWaitObject0);
  std::uint32_t code = 0;
  ASSERT_TRUE(platform::threadExitCode(other.get(), code));
  EXPECT_EQ(code, kWaitTimeout);
  EXPECT_TRUE(platform::releaseMutex(channel.mutexHandle()));

  EXPECT_EQ(ipc::ActionRequestChannel(uniqueName(L"req")).bytes().size(), 32u);
  EXPECT_EQ(ipc::ActionResponseChannel(uniqueName(L"rsp")).bytes().size(), 13u);
  EXPECT_EQ(ipc::InputDataChannel(uniqueName(L"in")).bytes().size(), 327'944u);
}

TEST(Channels, WriteThenReadPassesOneBlock) {
  const std::wstring block = uniqueName(L"out");
  ipc::OutputTransferChannel writer(block);
  ipc::OutputTransferChannel reader(block);  // the other side's objects
  const auto data = audio(20'480, 3);
  // The fill callback encodes straight into the shared bytes, and its bool result decides whether
  // the write counts.
  ASSERT_TRUE(writer.write([&](std::span<std::byte> bytes) {
    return ipc::OutputTransferBlock::encode(bytes, 42, data);
  }));
  // The signal set through the writer's objects arrives at the reader's handle. This wait takes
  // it, and the read that follows does not need it to be pending.
  ASSERT_EQ(platform::waitForSingleObject(reader.eventHandle(), 0), kWaitObject0);
  std::vector<std::byte> received;
  std::int64_t context = 0;
  ASSERT_TRUE(reader.read([&](std::span<const std::byte> bytes) {
    const auto transfer = ipc::OutputTransferBlock::decode(bytes);
    if (!transfer) return false;
    context = transfer->context;
    // The audio is copied out inside the callback, so the comparison below no longer depends on
    // the shared block.
    received.assign(transfer->data.begin(), transfer->data.end());
    return true;
  }));
  EXPECT_EQ(context, 42);
  EXPECT_EQ(received, data);
}

TEST(Channels, TwoWritesBeforeTheReadLeaveOneSignalAndTheSecondBlock) {
  const std::wstring block = uniqueName(L"twice");
  ipc::OutputTransferChannel channel(block);
  // The seed serves as context and as audio pattern, so the context alone tells which write
  // survived.
  for (const std::int64_t seed : {1, 2}) {
    ASSERT_TRUE(channel.write([&](std::span<std::byte> bytes) {
      return ipc::OutputTransferBlock::encode(bytes, seed,
                                              audio(16, static_cast<std::size_t>(seed)));
    }));
  }
  EXPECT_EQ(platform::waitForSingleObject(channel.eventHandle(), 0), kWaitObject0);
  // The second wait finds nothing: the event holds at most one signal, however many writes came
  // before.
  EXPECT_EQ(platform::waitForSingleObject(channel.eventHandle(), 0), kWaitTimeout);
  std::int64_t context = 0;
  // This callback returns nothing, which counts as success; one that returns bool can refuse.
  ASSERT_TRUE(channel.read([&](std::span<const std::byte> bytes) {
    context = ipc::OutputTransferBlock::decode(bytes)->context;
  }));
  EXPECT_EQ(context, 2);
}

TEST(Channels, RefusedFillWritesNothingAndSetsNoEvent) {
  ipc::OutputTransferChannel channel(uniqueName(L"refuse"));
  // 20,481 bytes are one more than the largest audio sent in these tests, so encode refuses and
  // write passes the refusal on.
  EXPECT_FALSE(channel.write([](std::span<std::byte> bytes) {
    return ipc::OutputTransferBlock::encode(bytes, 1, std::vector<std::byte>(20'481));
  }));
  EXPECT_EQ(platform::waitForSingleObject(channel.eventHandle(), 0), kWaitTimeout);
  EXPECT_EQ(platform::waitForSingleObject(channel.mutexHandle(), 0), kWaitObject0);  // unlocked
  platform::releaseMutex(channel.mutexHandle());
}

TEST(Channels, ChannelWithoutViewIsNeverWrittenOrRead) {
  const std::wstring block = uniqueName(L"noview");
  ipc::SharedMemory tooSmall(block, 4096);  // the name already holds a smaller block
  // The first creator fixes the size: 4,096 bytes cannot hold the 327,944 this channel needs, so
  // it gets no view. tooSmall has to stay alive for that.
  ipc::InputDataChannel channel(block);
  EXPECT_TRUE(channel.bytes().empty());
  bool called = false;
  // The flag proves that the callback is not even called, rather than being handed an empty span.
  EXPECT_FALSE(channel.write([&](std::span<std::byte>) { called = true; }));
  EXPECT_FALSE(channel.read([&](std::span<const std::byte>) { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_EQ(platform::waitForSingleObject(channel.eventHandle(), 0), kWaitTimeout);
}

TEST(Channels, ChannelWhoseMutexFailedStillPassesData) {
  const std::wstring block = uniqueName(L"nomutex");
  // Events and mutexes share one set of names, so while this event lives, no mutex can be created
  // under the same name.
  ipc::NamedEvent squatter(block + L"Lock");  // an event holds the mutex's name
  ASSERT_NE(squatter.handle(), nullptr);
  ipc::OutputTransferChannel channel(block);
  EXPECT_EQ(channel.mutexHandle(), nullptr);
  // With no mutex to take, the write goes ahead unlocked and still sets the event.
  ASSERT_TRUE(channel.write([](std::span<std::byte> bytes) {
    return ipc::OutputTransferBlock::encode(bytes, 9, audio(5, 0));
  }));
  EXPECT_EQ(platform::waitForSingleObject(channel.eventHandle(), 0), kWaitObject0);
  std::int64_t context = 0;
  EXPECT_TRUE(channel.read([&](std::span<const std::byte> bytes) {
    context = ipc::OutputTransferBlock::decode(bytes)->context;
  }));
  EXPECT_EQ(context, 9);
}

TEST(Channels, RebuildingUnderTheSameNameKeepsTheObjects) {
  const std::wstring block = uniqueName(L"keep");
  auto channel = std::make_unique<ipc::ActionRequestChannel>(block);
  ASSERT_TRUE(channel->write([](std::span<std::byte> bytes) {
    return ipc::ActionRequestBlock::encode(bytes, {5, 1, 2, -1, 0, 0, 0});
  }));
  // While the other side still holds the objects, a new channel of the same
  // name finds the block and the pending signal.
  ipc::ActionRequestChannel sampler(block);
  // The new channel is built before the assignment destroys the old one, and sampler holds the
  // objects as well, so they are never without an owner.
  channel = std::make_unique<ipc::ActionRequestChannel>(block);
  EXPECT_EQ(platform::waitForSingleObject(channel->eventHandle(), 0), kWaitObject0);
  EXPECT_EQ(ipc::ActionRequestBlock::decode(channel->bytes())->action, 5);
  // A new prefix is a new name: fresh objects.
  ipc::ActionRequestChannel renamed(block + L"2");
  // Action 0 is what zeroed, never written memory decodes to; the 5 belongs to the other name.
  EXPECT_EQ(ipc::ActionRequestBlock::decode(renamed.bytes())->action, 0);
  EXPECT_EQ(platform::waitForSingleObject(renamed.eventHandle(), 0), kWaitTimeout);
}

}  // namespace
