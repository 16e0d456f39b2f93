// The capture thread against our real sampler program: what reaches the
// receivers, what does not, and how the thread ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audiosample/capture_record.h"
#include "clientcommon/sigslot.h"
#include "ipc/blocks.h"
#include "live_service.h"
#include "platform/process/dynamic_library.h"
#include "platform/process/process.h"
#include "platform/process/thread.h"
#include "platform/time/clock.h"
#include "support/busy_threads.h"
#include "support/resource_census.h"
#include "support/work_folder.h"

namespace acquisition_test {
namespace {

using acquisition::testAccess;

TEST(CaptureThread, MalformedBlocksAreNotEmittedAndReceivingGoesOn) {
  LiveService live(1, "malformed=slot16+slot-1+len10241+len4294967295+kind7");
  ASSERT_TRUE(live.service.startMIc(false, 4));
  ASSERT_TRUE(live.receiver.waitFor(30, 4));
  for (const auto& block : live.receiver.blocks()) {
    EXPECT_EQ(block.context, 4);
    EXPECT_EQ(block.audio.size(), 1'764u);
    EXPECT_TRUE(block.record.has_value());
  }
  EXPECT_EQ(samplerPid(live.service) != 0, true);
  EXPECT_FALSE(
      live.log.contains("info", "kelvAudioAcquisition::_MicAudioOuputThread leave thread"));
}

// A block whose event is set again after its header was read reaches the
// receivers once.
TEST(CaptureThread, ABlockSignalledTwiceIsDeliveredOnce) {
  LiveService live(1, "signal-twice");
  ASSERT_TRUE(live.service.startMIc(false, 4));
  ASSERT_TRUE(live.receiver.waitFor(30, 4));
  const auto blocks = live.receiver.blocks(4);
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    ASSERT_TRUE(blocks[i].record && blocks[i - 1].record);
    EXPECT_GT(blocks[i].record->sequence, blocks[i - 1].record->sequence) << i;
  }
}

// A second receiver that keeps the capture thread busy after the blocks
// `holdAfter` chooses, as a slow receiver or a loaded machine would.
class BusyReceiver : public sigslot::has_slots {
 public:
  BusyReceiver(std::function<bool(std::uint64_t)> holdAfter, std::chrono::milliseconds hold)
      : holdAfter_(std::move(holdAfter)), hold_(hold) {}
  void onAudio(std::int64_t /*context*/, const std::string& /*audio*/, const std::string& second) {
    const auto record = audiosample::CaptureRecord::decode(std::as_bytes(std::span(second)));
    if (record && holdAfter_(record->sequence)) std::this_thread::sleep_for(hold_);
  }

 private:
  std::function<bool(std::uint64_t)> holdAfter_;
  std::chrono::milliseconds hold_;
};

std::vector<std::uint64_t> sequencesOf(const std::vector<BlockCollector::Block>& blocks) {
  std::vector<std::uint64_t> sequences;
  for (const auto& block : blocks) {
    EXPECT_TRUE(block.record.has_value());
    if (block.record) sequences.push_back(block.record->sequence);
  }
  return sequences;
}

// Every block that arrives arrives once and after those written before it:
// nothing twice, nothing stale.
void expectInOrderAndOnce(const std::vector<std::uint64_t>& sequences) {
  for (std::size_t i = 1; i < sequences.size(); ++i) {
    ASSERT_GT(sequences[i], sequences[i - 1]) << "block " << i;
  }
}

// The sampler writes 40 blocks one per 10 ms round, then N back to back in
// place of N rounds; the receiver holds the capture thread for 60 ms after
// the block before each burst, so the burst is written while it is busy.
// A burst that comes once the capture thread has seen the sampler's slot
// order (17 blocks in a row arrived before it: a full round of steps)
// arrives whole when it fits the block's 16 slots beside the one read
// last; of a longer one at most the blocks beyond them are lost, and only
// those the ring had no room for: after a loss the 16 blocks the ring held
// at that look all arrive. (A loaded sampler writes its burst slowly
// enough that the capture thread may look in the middle of it, so which of
// the burst are lost is the machine's to say.)
class CaptureBurst : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(CaptureBurst, ArrivesWholeAndInOrderWhileTheReceiverIsBusy) {
  const std::uint64_t burst = GetParam();
  const std::uint64_t period = 40 + burst;
  BusyReceiver busy([&](std::uint64_t sequence) { return sequence % period == 39; },
                    std::chrono::milliseconds(60));
  LiveService live(1, "burst=" + std::to_string(burst));
  live.service.audioData.connect(&busy, &BusyReceiver::onAudio);
  ASSERT_TRUE(live.service.startMIc(false, 4));

  constexpr std::size_t kBurstsWanted = 3;
  std::size_t judged = 0;
  std::uint64_t cycle = 0;
  const std::uint32_t start = platform::tickCount();
  while (judged < kBurstsWanted) {
    ASSERT_LT(platform::tickCount() - start, 30'000u) << "bursts judged: " << judged;
    const std::uint64_t first = cycle * period + 40;  // the burst's first block
    // The first paced block after the burst has arrived (or was lost).
    if (!eventually([&] {
          const auto blocks = live.receiver.blocks(4);
          return !blocks.empty() && blocks.back().record &&
                 blocks.back().record->sequence >= first + burst + ipc::InputDataBlock::kSlotCount;
        })) {
      continue;
    }
    const std::vector<std::uint64_t> sequences = sequencesOf(live.receiver.blocks(4));
    expectInOrderAndOnce(sequences);
    const auto arrived = [&](std::uint64_t sequence) {
      return std::binary_search(sequences.begin(), sequences.end(), sequence);
    };
    ++cycle;
    bool orderSeen = first >= 17;
    for (std::uint64_t sequence = first - std::min<std::uint64_t>(first, 17); sequence < first;
         ++sequence) {
      orderSeen = orderSeen && arrived(sequence);
    }
    if (!orderSeen) continue;  // the thread was still learning the order
    ++judged;
    std::uint64_t lost = 0;
    for (std::uint64_t sequence = first; sequence < first + burst; ++sequence) {
      if (arrived(sequence)) continue;
      ++lost;
      if (arrived(sequence + 1)) {
        for (std::uint64_t held = sequence + 1; held <= sequence + ipc::InputDataBlock::kSlotCount;
             ++held) {
          EXPECT_TRUE(arrived(held))
              << "burst of " << burst << " at " << first << ": " << held
              << " lost, though the ring held it after " << sequence << " was lost";
        }
      }
    }
    EXPECT_LE(lost, burst <= 15 ? 0u : burst - 15) << "burst of " << burst << " at " << first;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CaptureBurst, ::testing::Values(2u, 8u, 15u, 20u));

// A sampler that keeps its context in slot 0 and sends the same digital
// silence every time, with nothing in the second area, still has each
// block delivered: only slot order tells an echo, and it never cycles.
TEST(CaptureThread, IdenticalSilenceInOneSlotIsDeliveredEveryTime) {
  LiveService live(1, "fixed-slot-silence");
  ASSERT_TRUE(live.service.startMIc(false, 4));
  ASSERT_TRUE(live.receiver.waitFor(50, 4, 20'000)) << live.receiver.blocks(4).size();
  for (const auto& block : live.receiver.blocks(4)) {
    EXPECT_EQ(block.audio, std::string(1'764, '\0'));
    EXPECT_FALSE(block.record.has_value());
  }
}

// Of every 60 blocks the sampler writes 40 into the next slot in turn and
// 20 into slot 0, the turn going on where it left off, while the receiver
// now and then holds the capture thread: some blocks are lost, but none
// arrives twice and none stale (an old block left in a slot).
TEST(CaptureThread, ASamplerThatChangesItsSlotOrderGetsNothingTwiceOrStale) {
  BusyReceiver busy([](std::uint64_t sequence) { return sequence % 25 == 0; },
                    std::chrono::milliseconds(40));
  LiveService live(1, "cycle-fixed-cycle");
  live.service.audioData.connect(&busy, &BusyReceiver::onAudio);
  ASSERT_TRUE(live.service.startMIc(false, 4));
  ASSERT_TRUE(eventually(
      [&] {
        const auto blocks = live.receiver.blocks(4);
        return !blocks.empty() && blocks.back().record && blocks.back().record->sequence >= 250;
      },
      30'000));
  const std::vector<std::uint64_t> sequences = sequencesOf(live.receiver.blocks(4));
  expectInOrderAndOnce(sequences);
  EXPECT_TRUE(std::any_of(sequences.begin(), sequences.end(), [](std::uint64_t sequence) {
    return sequence % 60 >= 40;
  })) << "no block of the fixed slot arrived";
}

// 16 capture contexts at 100 blocks a second each, beside twice as many
// busy threads as cores: each block arrives once and in order, and every
// block that does not arrive is counted as known lost, to the block (how
// many are lost depends on the machine; that none goes unaccounted does
// not).
TEST(CaptureThread, SixteenContextsOnABusyMachineArriveOnceInOrderAndEveryLossIsCounted) {
  constexpr std::int64_t kFirstContext = 100;
  constexpr std::int64_t kContexts = 16;
  constexpr std::size_t kBlocksEach = 300;
  LiveService live;
  // The first context is started and received before the others, so that
  // all of them start with the capture thread there.
  ASSERT_TRUE(live.service.startMIc(false, kFirstContext));
  ASSERT_TRUE(live.receiver.waitFor(3, kFirstContext));
  audiochatmic::CaptureCounts beforeLoad;
  ASSERT_TRUE(live.service.getCaptureCounts(-1, &beforeLoad));
  const BusyThreads busy(2 * std::max(1u, std::thread::hardware_concurrency()));
  for (std::int64_t context = kFirstContext + 1; context < kFirstContext + kContexts; ++context) {
    ASSERT_TRUE(live.service.startMIc(false, context)) << context;
  }
  // Watched through the counts, which keep the capture thread waiting for
  // nothing (the collector's copy would).
  ASSERT_TRUE(eventually(
      [&] {
        for (std::int64_t context = kFirstContext; context < kFirstContext + kContexts; ++context) {
          audiochatmic::CaptureCounts counts;
          if (!live.service.getCaptureCounts(context, &counts) ||
              counts.handedOn + counts.knownLost < static_cast<std::int64_t>(kBlocksEach)) {
            return false;
          }
        }
        return true;
      },
      120'000));
  for (std::int64_t context = kFirstContext; context < kFirstContext + kContexts; ++context) {
    ASSERT_TRUE(live.service.stopMIc(context)) << context;
  }
  // What the sampler wrote, to the block. Of the first context's blocks
  // before its first one handed on, those written before the channel was
  // made are no loss and the others are; which were which the test cannot
  // tell, so they bound the totals from both sides.
  const std::map<std::int64_t, std::int64_t> written = live.sampler.blocksWrittenAtStop();
  ASSERT_EQ(written.size(), static_cast<std::size_t>(kContexts)) << live.sampler.logText();
  const auto firstSequences = sequencesOf(live.receiver.blocks(kFirstContext));
  ASSERT_FALSE(firstSequences.empty());
  const auto beforeFirstHandedOn = static_cast<std::int64_t>(firstSequences.front());
  std::int64_t writtenInAll = 0;
  for (const auto& [context, blocks] : written) writtenInAll += blocks;
  // Blocks prepared before a stop may still be written after its answer:
  // every one of them is either handed on or counted lost, in the end.
  audiochatmic::CaptureCounts all;
  ASSERT_TRUE(eventually([&] {
    return live.service.getCaptureCounts(-1, &all) &&
           static_cast<std::size_t>(all.handedOn) == live.receiver.blocks().size() &&
           all.handedOn + all.knownLost >= writtenInAll - beforeFirstHandedOn;
  })) << "handed on "
      << all.handedOn << ", known lost " << all.knownLost << " of " << writtenInAll << " written";
  EXPECT_LE(all.handedOn + all.knownLost, writtenInAll);
  EXPECT_EQ(all.possiblyLost, 0);

  for (std::int64_t context = kFirstContext; context < kFirstContext + kContexts; ++context) {
    const std::vector<std::uint64_t> sequences = sequencesOf(live.receiver.blocks(context));
    ASSERT_FALSE(sequences.empty()) << context;
    expectInOrderAndOnce(sequences);
    EXPECT_LE(static_cast<std::int64_t>(sequences.back()) + 1, written.at(context)) << context;
    const auto between =
        static_cast<std::int64_t>(sequences.back() - sequences.front() + 1 - sequences.size());
    audiochatmic::CaptureCounts counts;
    ASSERT_TRUE(live.service.getCaptureCounts(context, &counts)) << context;
    EXPECT_EQ(counts.handedOn, static_cast<std::int64_t>(sequences.size())) << context;
    // A context's own count knows only the gaps between blocks it saw.
    EXPECT_EQ(counts.knownLost, between) << context;
    EXPECT_EQ(counts.possiblyLost, 0) << context;
  }
  std::printf("handed on %lld, known lost %lld under load\n", static_cast<long long>(all.handedOn),
              static_cast<long long>(all.knownLost - beforeLoad.knownLost));
}

// Bursts of 20 blocks under one signal overrun the 16 slots: blocks are
// lost, each counted to the block, and said in the log once per 10 s of
// losses, not once per burst. How many of a burst are lost is the
// machine's to say (a capture thread that comes late loses the blocks
// before the burst too, one that looks in the middle of it fewer); that
// every one is counted is not. A second receiver holds the thread across
// the block before each burst, as a loaded machine does.
TEST(CaptureThread, LossesAreCountedAndLoggedAtMostOncePerTenSeconds) {
  constexpr std::uint64_t kPeriod = 40 + 20;  // paced blocks, then the burst
  BusyReceiver busy([](std::uint64_t sequence) { return sequence % kPeriod == 38; },
                    std::chrono::milliseconds(30));
  LiveService live(1, "burst=20");
  live.service.audioData.connect(&busy, &BusyReceiver::onAudio);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(live.service.startMIc(false, 4));
  audiochatmic::CaptureCounts counts;
  ASSERT_TRUE(eventually(
      [&] { return live.service.getCaptureCounts(4, &counts) && counts.knownLost >= 12; }, 30'000));
  ASSERT_TRUE(live.service.stopMIc(4));
  // Counts and blocks of one moment: every look counted has been handed on.
  std::vector<std::uint64_t> sequences;
  ASSERT_TRUE(eventually([&] {
    if (!live.service.getCaptureCounts(4, &counts)) return false;
    sequences = sequencesOf(live.receiver.blocks(4));
    return static_cast<std::size_t>(counts.handedOn) == sequences.size();
  }));
  ASSERT_FALSE(sequences.empty());
  expectInOrderAndOnce(sequences);
  // A context's losses are counted from its first block seen on.
  EXPECT_EQ(counts.knownLost,
            static_cast<std::int64_t>(sequences.back() - sequences.front() + 1 - sequences.size()));
  EXPECT_EQ(counts.possiblyLost, 0);
  std::size_t lines = 0;
  for (const std::string& text : live.log.texts()) {
    if (text.starts_with("kelvAudioAcquisition::_MicAudioOuputThread blocks lost context=4 ")) {
      ++lines;
    }
  }
  // Every line is in the log by now, each at least 10 s of millisecond
  // ticks after the one before.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 1u + static_cast<std::size_t>(elapsed / std::chrono::milliseconds(9'999)));
}

// A sampler that knows nothing of the host's records (it writes none and
// signals each block): the contents decide, and nothing is counted as known.
TEST(CaptureThread, WithoutARecordTheContentsStillServeInOrder) {
  LiveService live(1, "ignore-host-records");
  ASSERT_TRUE(live.service.startMIc(false, 4));
  ASSERT_TRUE(live.receiver.waitFor(50, 4));
  ASSERT_TRUE(live.service.stopMIc(4));
  const std::vector<std::uint64_t> sequences = sequencesOf(live.receiver.blocks(4));
  expectInOrderAndOnce(sequences);
  audiochatmic::CaptureCounts counts;
  ASSERT_TRUE(eventually([&] {
    return live.service.getCaptureCounts(4, &counts) &&
           static_cast<std::size_t>(counts.handedOn) == live.receiver.blocks(4).size();
  }));
  EXPECT_EQ(counts.knownLost, 0);
  EXPECT_FALSE(live.service.getCaptureCounts(5, &counts));  // never captured
  EXPECT_FALSE(live.service.getCaptureCounts(4, nullptr));
}

// A receiver that, once armed, holds the capture thread in its call for the
// next block of `context` until released (hang guard 30 s), as a receiver
// that runs long does.
class HoldingReceiver : public sigslot::has_slots {
 public:
  explicit HoldingReceiver(std::int64_t context) : context_(context) {}
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  [[nodiscard]] bool waitUntilHolding() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return holding_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  void onAudio(std::int64_t context, const std::string& /*audio*/, const std::string& /*second*/) {
    std::unique_lock lock(mutex_);
    if (!armed_ || context != context_) return;
    armed_ = false;
    holding_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
  }

 private:
  const std::int64_t context_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;     // mutex_
  bool holding_ = false;   // mutex_
  bool released_ = false;  // mutex_
};

// A start after unInit replaces a capture thread that is still inside a
// receiver, longer than the start waits for it. Two contexts, so that the
// look the old thread is in holds a block of 5 after the block of 4 it is
// held in.
class CaptureThreadReplacedInAReceiver : public ::testing::Test {
 protected:
  void SetUp() override {
    live.service.audioData.connect(&holder, &HoldingReceiver::onAudio);
    ASSERT_TRUE(live.service.startMIc(false, 4));
    ASSERT_TRUE(live.service.startMIc(false, 5));
    ASSERT_TRUE(live.receiver.waitFor(3, 5));
    oldPid = samplerPid(live.service);
    oldThread.reset(testAccess(live.service).duplicateCaptureThread());
    ASSERT_TRUE(oldThread);
    holder.arm();
    ASSERT_TRUE(holder.waitUntilHolding());
    live.service.unInit();
    live.service.init(uniqueUid());
    ASSERT_TRUE(live.service.startMIc(false, 4));
    ASSERT_NE(samplerPid(live.service), oldPid);
    newThread.reset(testAccess(live.service).duplicateCaptureThread());
    ASSERT_TRUE(newThread);
  }
  void TearDown() override { holder.release(); }

  bool fromOldSampler(const BlockCollector::Block& block) const {
    return block.record && block.record->processId == oldPid;
  }

  HoldingReceiver holder{4};  // before the service: outlives its threads
  LiveService live;
  std::uint32_t oldPid = 0;
  ipc::KernelHandle oldThread;
  ipc::KernelHandle newThread;
};

// Nothing of the old sampler reaches the receivers after a block of the new
// one: the new thread hands nothing on before the old one has left.
TEST_F(CaptureThreadReplacedInAReceiver, TheNewThreadHandsOnNothingBeforeTheOldOneLeft) {
  // Until the new thread serves, or says it waits for the old one.
  static_cast<void>(eventually([&] {
    const auto blocks = live.receiver.blocks(4);
    return std::any_of(blocks.begin(), blocks.end(),
                       [&](const auto& block) { return !fromOldSampler(block); }) ||
           live.log.contains("info",
                             "kelvAudioAcquisition::_MicAudioOuputThread wait previous thread");
  }));
  holder.release();
  ASSERT_TRUE(eventually([&] {
    const auto blocks = live.receiver.blocks(4);
    return std::count_if(blocks.begin(), blocks.end(),
                         [&](const auto& block) { return !fromOldSampler(block); }) >= 3;
  }));
  const auto blocks = live.receiver.blocks();
  const auto firstNew = std::find_if(blocks.begin(), blocks.end(),
                                     [&](const auto& block) { return !fromOldSampler(block); });
  EXPECT_TRUE(std::none_of(firstNew, blocks.end(), [&](const auto& block) {
    return fromOldSampler(block);
  })) << "a block of the old sampler came after one of the new";
}

// Joining the current capture thread (as the service's end and the unload
// do) joins the one it replaced too: the new one does not end before it.
TEST_F(CaptureThreadReplacedInAReceiver, TheNewThreadEndsOnlyAfterTheOldOne) {
  live.service.unInit();
  const bool newEnded =
      platform::waitForSingleObject(newThread.get(), 3'000) == platform::kWaitObject0;
  const bool oldEnded = platform::waitForSingleObject(oldThread.get(), 0) == platform::kWaitObject0;
  EXPECT_TRUE(!newEnded || oldEnded) << "the new thread ended while the old one still ran";
  holder.release();
  EXPECT_EQ(platform::waitForSingleObject(oldThread.get(), 10'000), platform::kWaitObject0);
  EXPECT_EQ(platform::waitForSingleObject(newThread.get(), 10'000), platform::kWaitObject0);
}

TEST(CaptureThread, AReceiverThatThrowsEndsTheThreadWithoutARelaunch) {
  LiveService live;
  live.receiver.onEach = [] { throw std::runtime_error("receiver failed"); };
  ASSERT_TRUE(live.service.startMIc(false, 5));
  const std::uint32_t pid = samplerPid(live.service);
  ipc::KernelHandle thread(testAccess(live.service).duplicateCaptureThread());
  ASSERT_TRUE(thread);
  EXPECT_EQ(platform::waitForSingleObject(thread.get(), 10'000), platform::kWaitObject0);
  std::uint32_t code = 99;
  EXPECT_TRUE(platform::threadExitCode(thread.get(), code));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(live.log.contains("error", "kelvAudioAcquisition::MicAudioOuputThread Excption ..."));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(samplerPid(live.service), pid);
  EXPECT_FALSE(
      live.log.contains("info", "kelvAudioAcquisition::_MicAudioOuputThread leave thread"));
}

TEST(CaptureThread, UnInitEndsTheThreadAndLeavesTheSamplerRunning) {
  LiveService live;
  ASSERT_TRUE(live.service.startMIc(false, 5));
  const std::uint32_t pid = samplerPid(live.service);
  ipc::KernelHandle thread(testAccess(live.service).duplicateCaptureThread());
  ASSERT_TRUE(thread);
  live.service.unInit();
  EXPECT_EQ(platform::waitForSingleObject(thread.get(), 5'000), platform::kWaitObject0);
  EXPECT_TRUE(live.log.contains("info", "kelvAudioAcquisition::_MicAudioOuputThread leave thread"));
  EXPECT_FALSE(processGone(pid));
}

// A host that calls init again at once after unInit, while the capture
// thread is on its way out of its receive loop (here its "leave thread" line
// waits for another process's rotation of the log): the thread saw the
// unInit and ends. It takes nothing for a lost sampler: no relaunch, and the
// sampler it served keeps running, as unInit leaves it.
TEST(CaptureThread, AnInitRightAfterUnInitDoesNotTurnTheThreadsEndIntoARelaunch) {
  HoldingReceiver holder{5};  // before the service: outlives its threads
  LiveService live;
  live.service.audioData.connect(&holder, &HoldingReceiver::onAudio);
  ASSERT_TRUE(live.service.startMIc(false, 5));
  ASSERT_TRUE(live.receiver.waitFor(3, 5));
  const std::uint32_t pid = samplerPid(live.service);
  ipc::KernelHandle thread(testAccess(live.service).duplicateCaptureThread());
  ASSERT_TRUE(thread);
  holder.arm();
  ASSERT_TRUE(holder.waitUntilHolding());
  live.service.unInit();
  {
    const HeldLogRotation rotation(live.log);
    ASSERT_TRUE(rotation.held());
    holder.release();
    // Written before the rotation it waits in: the thread left its loop.
    ASSERT_TRUE(eventually([&] {
      return live.log.contains("info", "kelvAudioAcquisition::_MicAudioOuputThread leave thread");
    }));
    live.service.init(uniqueUid());
  }
  EXPECT_EQ(platform::waitForSingleObject(thread.get(), 10'000), platform::kWaitObject0);
  EXPECT_FALSE(live.log.contains(
      "info", "kelvAudioAcquisition::_MicAudioOuputThread m_bExit=0,m_bExitThread=0"));
  EXPECT_EQ(samplerPid(live.service), pid);
  EXPECT_FALSE(processGone(pid));
}

// A host that is killed takes its sampler with it: the sampler watches it.
TEST(CaptureThread, ASamplerOutlivesItsKilledHostByLessThanASecond) {
  SamplerEnvironment sampler;
  const std::filesystem::path report = sampler.folder() / "host-report.txt";
  platform_test::ScopedEnvironment where("ACQUISITION_HOST_REPORT", report.string());
  platform::ProcessInformation host;
  std::uint32_t error = 0;
  ASSERT_TRUE(
      platform::createProcess(besideTests(platform::executableFileName(L"acquisition_host")),
                              L"acquisition_host", L"", host, error))
      << error;
  ipc::KernelHandle process(host.process);
  ipc::KernelHandle mainThread(host.thread);
  std::uint32_t pid = 0;
  ASSERT_TRUE(eventually([&] {
    pid = static_cast<std::uint32_t>(std::atoi(platform_test::readFile(report).c_str()));
    return pid != 0;
  }));
  // Its end, not its reaping: an orphan is reaped by the system's first
  // process, which may take its time.
  ipc::KernelHandle samplerProcess(platform::openProcess(pid));
  ASSERT_TRUE(samplerProcess);
  ASSERT_TRUE(platform::terminateProcess(process.get(), 9));
  EXPECT_EQ(platform::waitForSingleObject(samplerProcess.get(), 1'000), platform::kWaitObject0);
}

}  // namespace
}  // namespace acquisition_test
