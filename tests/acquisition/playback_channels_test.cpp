// Playback transfer channels against a real peer that reads the output
// blocks: what a send puts into the block, the size limit, the slot rules,
// and the playing-buffer query.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "ipc/channel_names.h"
#include "ipc/named_objects.h"
#include "ipc/protocol.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "support/test_access.h"
#include "test_support.h"

namespace acquisition_test {
namespace {

using acquisition::ContextTable;
using acquisition::kelvAudioAcquisition;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Slots = std::array<std::int64_t, acquisition::kOutputChannelSlots>;

// The factor 31 is odd, so the low byte runs through all 256 values (7, 38, 69 and so on) before
// it repeats. Data that arrives cut short or shifted by a few bytes therefore does not compare
// equal.
std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return data;
}

struct SeenBlock {
  std::int64_t context = 0;
  std::uint32_t length = 0;
  std::string data;  // the first `length` bytes after the header
};

// Decodes the peer's raw copy: context in bytes 0 to 7, length in bytes 8 to 11, data from byte
// 12. Call it only after waitFor has seen the matching kOutputReads count, because the peer fills
// the copy before it increments the counter.
SeenBlock seenBlock(const Peer& peer) {
  const auto raw = peer.lastOutputBlock();
  SeenBlock seen;
  // Read as unsigned and converted back, so the bytes FB FF FF FF FF FF FF FF become -5 again.
  seen.context = static_cast<std::int64_t>(readLe<std::uint64_t>(raw, 0));
  seen.length = readLe<std::uint32_t>(raw, 8);
  // The length is whatever the peer found in the block, so it is capped at the bytes the copy
  // holds after its header. A wrong length then shows as a failed comparison and not as a read
  // past the end.
  const std::size_t length = std::min<std::size_t>(seen.length, raw.size() - 12);
  seen.data.assign(reinterpret_cast<const char*>(raw.data() + 12), length);
  return seen;
}

// Both contexts claim their slots first, since sendSoundData only looks a slot up and refuses a
// context that has none.
TEST(SendSoundData, TheWholeLimitArrivesWithItsLengthAndContext) {
  ServiceRig rig({}, {7, -5});
  ASSERT_TRUE(rig.peer.ready());
  ASSERT_EQ(acquisition::testAccess(rig.service)._findAudioOutputTransChnlIndex(7, true), 0);
  ASSERT_EQ(acquisition::testAccess(rig.service)._findAudioOutputTransChnlIndex(-5, true), 1);

  const std::string full = pattern(acquisition::kMaxSoundDataBytes);
  ASSERT_EQ(full.size(), 20'480u);
  ASSERT_TRUE(rig.service.sendSoundData(full, 7));
  ASSERT_TRUE(rig.peer.waitFor(PeerReport::kOutputReads, 1));
  SeenBlock seen = seenBlock(rig.peer);
  EXPECT_EQ(seen.context, 7);
  EXPECT_EQ(seen.length, 20'480u);
  // Compared outside the matcher so that a mismatch prints one sentence and not two strings of
  // 20,480 bytes.
  EXPECT_TRUE(seen.data == full) << "the peer read other bytes than were sent";

  // A negative context names its own channel ("_id-5") and travels whole.
  const std::string small = "negative";
  ASSERT_TRUE(rig.service.sendSoundData(small, -5));
  // The counter covers all contexts and is not reset between sends, so the second block is awaited
  // as read number 2.
  ASSERT_TRUE(rig.peer.waitFor(PeerReport::kOutputReads, 2));
  seen = seenBlock(rig.peer);
  EXPECT_EQ(seen.context, -5);
  EXPECT_EQ(seen.length, small.size());
  EXPECT_EQ(seen.data, small);
}

TEST(SendSoundData, OneByteOverTheLimitIsRefusedBeforeAnythingIsWritten) {
  ServiceRig rig({}, {4294967303});  // 0x1'0000'0007: the line shows the low 32 bits
  ASSERT_TRUE(rig.peer.ready());
  ASSERT_EQ(acquisition::testAccess(rig.service)._findAudioOutputTransChnlIndex(4294967303, true),
            0);

  EXPECT_FALSE(rig.service.sendSoundData(pattern(20'481), 4294967303));
  EXPECT_TRUE(rig.log.contains(
      "error",
      "kelvAudioAcquisition::sendSoundData data is too big ,data len=20481 > 20480.context=7"));
  // The next block the peer reads is the next valid send, not the refused one.
  ASSERT_TRUE(rig.service.sendSoundData("after", 4294967303));
  ASSERT_TRUE(rig.peer.waitFor(PeerReport::kOutputReads, 1));
  EXPECT_EQ(seenBlock(rig.peer).data, "after");
  // One read in total: a refused send that had set the event could have brought the count to 2.
  EXPECT_EQ(rig.peer.report().load(PeerReport::kOutputReads), 1u);
}

// The 100 bytes sent first leave a non-zero length in the block. The 0 seen after the second read
// must therefore have been written by the empty send, and the second read itself shows that the
// event was set.
TEST(SendSoundData, EmptyDataStillSetsTheEvent) {
  ServiceRig rig({}, {12});
  ASSERT_TRUE(rig.peer.ready());
  ASSERT_EQ(acquisition::testAccess(rig.service)._findAudioOutputTransChnlIndex(12, true), 0);
  ASSERT_TRUE(rig.service.sendSoundData(pattern(100), 12));
  ASSERT_TRUE(rig.peer.waitFor(PeerReport::kOutputReads, 1));

  EXPECT_TRUE(rig.service.sendSoundData(std::string(), 12));
  ASSERT_TRUE(rig.peer.waitFor(PeerReport::kOutputReads, 2));
  const SeenBlock seen = seenBlock(rig.peer);
  EXPECT_EQ(seen.context, 12);
  EXPECT_EQ(seen.length, 0u);
}

// This line carries the context in full, unlike the size-limit line: 4294967305 is 0x1'0000'0009
// and would read 9 if cut to 32 bits.
TEST(SendSoundData, ContextWithoutASlotIsRefusedWithItsLine) {
  ServiceRig rig;
  ASSERT_TRUE(rig.peer.ready());
  EXPECT_FALSE(rig.service.sendSoundData("abc", 4294967305));
  EXPECT_TRUE(rig.log.contains(
      "error", "kelvAudioAcquisition::sendSoundData not find the context. 4294967305"));
}

TEST(SendSoundData, ChannelWithoutAViewFailsInsteadOfTouchingMemory) {
  LogCapture log;
  const std::wstring prefix = uniquePrefix();
  // A page is less than the block: whoever opens this name gets no view.
  const ipc::SharedMemory smaller(ipc::outputChannelBlockName(prefix, 7), 4096);
  ASSERT_NE(smaller.view(), nullptr);
  kelvAudioAcquisition service(1);
  // A started sampler that never ends: this process.
  const ipc::KernelHandle self(platform::openProcess(platform::currentProcessId()));
  ASSERT_TRUE(self);
  acquisition::testAccess(service).adoptSamplerForTesting({self.get()}, prefix);
  // The claim succeeds although the channel has no view, so it is the send that has to notice.
  ASSERT_EQ(acquisition::testAccess(service)._findAudioOutputTransChnlIndex(7, true), 0);

  EXPECT_FALSE(service.sendSoundData(pattern(4096), 7));
  EXPECT_TRUE(
      log.contains("error", "kelvAudioAcquisition::sendSoundData channel unavailable.context=7"));
  // A new shared-memory block is zero-filled and the pattern starts with 7, so audio copied into
  // it would leave non-zero bytes behind.
  for (const std::byte b : smaller.bytes()) ASSERT_EQ(b, std::byte{0});
  // Takes the borrowed process handle back out of the service while it is still open: self is
  // declared after service and so is destroyed before it.
  acquisition::testAccess(service).adoptSamplerForTesting({}, prefix);
}

TEST(OutputSlots, ClaimFindsTheLowestFitAndFreeingReleasesOnlyThatSlot) {
  ServiceRig rig({}, {5});
  ASSERT_TRUE(rig.peer.ready());
  kelvAudioAcquisition& service = rig.service;
  // Context 5 is claimed last so that it lands in slot 3, leaving a lower slot to be freed below
  // it.
  for (const std::int64_t context : {10, 11, 12, 5})
    acquisition::testAccess(service)._findAudioOutputTransChnlIndex(context, true);
  ASSERT_EQ(acquisition::testAccess(service)._findAudioOutputTransChnlIndex(5, false), 3);
  acquisition::testAccess(service)._freeAudioOutputTransChnlIndex(11);
  EXPECT_THAT(acquisition::testAccess(service).outputChannelSlots(),
              ElementsAreArray(Slots{10, 0, 12, 5}));
  EXPECT_EQ(acquisition::testAccess(service).outputChannelCount(), 3u);

  // Claimed again, the context holding slot 3 takes the free slot 1 with a
  // second channel of the same name.
  EXPECT_EQ(acquisition::testAccess(service)._findAudioOutputTransChnlIndex(5, true), 1);
  EXPECT_THAT(acquisition::testAccess(service).outputChannelSlots(),
              ElementsAreArray(Slots{10, 5, 12, 5}));
  EXPECT_EQ(acquisition::testAccess(service).outputChannelCount(), 4u);
  // A lookup returns the lowest slot with the context, now 1 and no longer 3.
  EXPECT_EQ(acquisition::testAccess(service)._findAudioOutputTransChnlIndex(5, false), 1);

  // Freeing frees slot 1 only; slot 3 still carries the context's audio.
  acquisition::testAccess(service)._freeAudioOutputTransChnlIndex(5);
  EXPECT_THAT(acquisition::testAccess(service).outputChannelSlots(),
              ElementsAreArray(Slots{10, 0, 12, 5}));
  EXPECT_EQ(acquisition::testAccess(service).outputChannelCount(), 3u);
  // With slot 1 empty again the lookup falls through to slot 3, whose channel must have survived
  // the deletion of the other one of the same name.
  EXPECT_TRUE(service.sendSoundData("still", 5));
  ASSERT_TRUE(rig.peer.waitFor(PeerReport::kOutputReads, 1));
  EXPECT_EQ(seenBlock(rig.peer).data, "still");

  const std::string created = "kelvAudioAcquisition::_createAudioOutputTransChnl " +
                              narrow(rig.prefix) + "AUDIO_OUTPUT_DATA_TRANS_CHANNEL_id5";
  // One line for the claim of slot 3 and one for the second claim in slot 1; the lookups and the
  // send create nothing.
  EXPECT_EQ(rig.log.count(created), 2u);
  EXPECT_TRUE(
      rig.log.contains("info", "kelvAudioAcquisition::_deleteAudioOutputTransChnl context=5"));
  EXPECT_TRUE(
      rig.log.contains("info", "kelvAudioAcquisition::_freeAudioOutputTransChnlIndex context=11"));
}

// Zero is also the mark of an empty slot, so searching for context 0 matches the first free one.
// With context 3 in slot 0 that is slot 1, whether or not a claim is asked for, and the channel
// count stays at 1.
TEST(OutputSlots, ContextZeroHoldsTheFirstFreeSlotWithoutAChannel) {
  LogCapture log;
  kelvAudioAcquisition service(1);
  acquisition::testAccess(service).adoptSamplerForTesting({}, uniquePrefix());
  acquisition::testAccess(service)._findAudioOutputTransChnlIndex(3, true);
  EXPECT_EQ(acquisition::testAccess(service)._findAudioOutputTransChnlIndex(0, false), 1);
  EXPECT_EQ(acquisition::testAccess(service)._findAudioOutputTransChnlIndex(0, true), 1);
  EXPECT_EQ(acquisition::testAccess(service).outputChannelCount(), 1u);

  // Counting lines before and after proves silence, which sets this case apart from a context
  // without a slot, whose refusal is logged.
  const std::size_t before = log.lines().size();
  EXPECT_FALSE(service.sendSoundData("zero", 0));
  EXPECT_EQ(log.lines().size(), before) << "no line for a slot without a channel";
}

// Contexts start at 1 because 0 would match an empty slot without filling it. Context n then lands
// in slot n - 1, so 16 claims fill slots 0 to 15 and context 17 finds neither a match nor a free
// slot.
TEST(OutputSlots, SeventeenthClaimGetsMinusOne) {
  kelvAudioAcquisition service(1);
  acquisition::testAccess(service).adoptSamplerForTesting({}, uniquePrefix());
  for (std::int64_t context = 1; context <= acquisition::kOutputChannelSlots; ++context) {
    EXPECT_EQ(acquisition::testAccess(service)._findAudioOutputTransChnlIndex(context, true),
              context - 1);
  }
  EXPECT_EQ(acquisition::testAccess(service)._findAudioOutputTransChnlIndex(17, true), -1);
  EXPECT_EQ(acquisition::testAccess(service)._findAudioOutputTransChnlIndex(17, false), -1);
  // A context that holds a slot is found, not given a second one.
  EXPECT_EQ(acquisition::testAccess(service)._findAudioOutputTransChnlIndex(8, true), 7);
  EXPECT_EQ(acquisition::testAccess(service).outputChannelCount(), 16u);
}

// Context 7 keeps slot 0 throughout while context 8 comes and goes in slot 1, so each send must
// succeed whatever the other thread is doing. Only the return values are checked: the sends do not
// wait for the peer, which may miss blocks that are overwritten.
TEST(OutputSlots, SendsAndSlotChangesOnSeveralThreads) {
  ServiceRig rig({}, {7});
  ASSERT_TRUE(rig.peer.ready());
  kelvAudioAcquisition& service = rig.service;
  ASSERT_EQ(acquisition::testAccess(service)._findAudioOutputTransChnlIndex(7, true), 0);

  std::atomic<int> failedSends{0};
  std::thread sender([&] {
    const std::string block = pattern(4096);
    for (int i = 0; i < 200; ++i) failedSends += service.sendSoundData(block, 7) ? 0 : 1;
  });
  // Each claim makes three kernel objects, which is slow on a busy machine:
  // a few are enough to overlap with the sends.
  std::thread claimer([&] {
    for (int i = 0; i < 20; ++i) {
      acquisition::testAccess(service)._findAudioOutputTransChnlIndex(8, true);
      acquisition::testAccess(service)._freeAudioOutputTransChnlIndex(8);
    }
  });
  sender.join();
  claimer.join();
  EXPECT_EQ(failedSends.load(), 0);
  // The initialiser leaves the other 15 slots at zero, so this also checks that the last free took
  // context 8 out.
  EXPECT_THAT(acquisition::testAccess(service).outputChannelSlots(), ElementsAreArray(Slots{7}));
  EXPECT_EQ(acquisition::testAccess(service).outputChannelCount(), 1u);
}

TEST(PlayingBuffer, PassesThePeersValueThrough) {
  PeerSettings answer;
  answer.result = 1;
  answer.value = -123456;
  ServiceRig rig(answer);
  ASSERT_TRUE(rig.peer.ready());
  // The query is sent only for a context in the output table, and the running state set here is
  // what the request carries as seen.running.
  acquisition::testAccess(rig.service)._setOutPutConextRunningState(7, 1);

  EXPECT_EQ(rig.service.getPlayingBuffer(7), -123456);
  ASSERT_TRUE(rig.peer.waitFor(PeerReport::kBufferRequests, 1));
  const SeenRequest seen = readRequest(rig.peer.lastBufferRequest());
  EXPECT_EQ(seen.action, ipc::actionCode(ipc::Action::kPlayingBuffer));
  EXPECT_EQ(seen.context, 7);
  EXPECT_EQ(seen.running, 1u);
  // A negative answer still carries its value: the result byte is not looked at.
  rig.peer.report().store(PeerReport::kResult, 0);
  // The peer reads these words for each request, so the new answer applies to the next query
  // without a restart.
  rig.peer.report().store(PeerReport::kValue, 4321);
  EXPECT_EQ(rig.service.getPlayingBuffer(7), 4321);
  // The action pair is not used.
  EXPECT_EQ(rig.peer.report().load(PeerReport::kActionRequests), 0u);
}

TEST(PlayingBuffer, ContextNotInTheOutputTableSendsNothingAndReturnsZero) {
  PeerSettings answer;
  // A non-zero answer tells the two cases apart: 99 means the peer was asked, 0 that the service
  // returned without asking.
  answer.value = 99;
  ServiceRig rig(answer);
  ASSERT_TRUE(rig.peer.ready());
  acquisition::testAccess(rig.service)
      ._setInPutConextRunningState(8, 1);  // the input table does not count

  EXPECT_EQ(rig.service.getPlayingBuffer(8), 0);
  acquisition::testAccess(rig.service)._setOutPutConextRunningState(9, 1);
  EXPECT_EQ(rig.service.getPlayingBuffer(9), 99);
  ASSERT_TRUE(rig.peer.waitFor(PeerReport::kBufferRequests, 1));
  // Exactly one request, the one for context 9; a request for context 8 would have made it two.
  EXPECT_EQ(rig.peer.report().load(PeerReport::kBufferRequests), 1u);
  EXPECT_EQ(readRequest(rig.peer.lastBufferRequest()).context, 9);
}

}  // namespace
}  // namespace acquisition_test
