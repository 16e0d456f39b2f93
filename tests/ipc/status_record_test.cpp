// The status record: its layout and what a reader refuses, its names, and
// which records liveServiceStatuses shows, against real peer processes that
// publish one (alive, killed, or publishing under another's process id).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "ipc/byte_order.h"
#include "ipc/named_objects.h"
#include "ipc/status_record.h"
#include "peer_protocol.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"
#include "test_support.h"

namespace {

using ipc::ContextKind;
using ipc::ContextStatus;
using ipc::ServiceStatus;
using ipc::StatusRecordBlock;
using ipc_test::kGuardMs;
using ipc_test::launchPeer;
using ipc_test::uniqueName;

ServiceStatus fullStatus() {
  ServiceStatus status;
  status.hostProcessId = 0x01020304;
  status.instanceType = -7;
  status.samplerProcessId = 99;
  status.relaunches = 5;
  status.samplerRunning = true;
  status.writtenTick = 0xFFFFFFF0;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(ServiceStatus::kMaxContexts); ++i) {
    status.contexts.push_back({.context = i == 0 ? -1 : i * 1'000'000'007,
                               .kind = i % 2 == 0 ? ContextKind::capture : ContextKind::playback,
                               .wanted = i % 3 != 0,
                               .running = i % 5 != 0,
                               .hasBlock = i % 7 != 0,
                               .lastBlockTick = static_cast<std::uint32_t>(i * 13),
                               .handedOn = i << 40,
                               .knownLost = i,
                               .possiblyLost = -i});
  }
  return status;
}

TEST(StatusRecord, EveryFieldComesBackAsWritten) {
  alignas(4) std::array<std::byte, StatusRecordBlock::kSize> block{};
  for (const ServiceStatus& status : {ServiceStatus{}, fullStatus()}) {
    ipc::writeStatusRecord(block, status);
    EXPECT_EQ(ipc::readStatusRecord(block), status);
  }
  // Fewer contexts than before: the old ones are gone, not read back.
  ServiceStatus fewer = fullStatus();
  fewer.contexts.resize(1);
  ipc::writeStatusRecord(block, fewer);
  EXPECT_EQ(ipc::readStatusRecord(block), fewer);
}

TEST(StatusRecord, AReaderRefusesWhatBreaksTheLayout) {
  alignas(4) std::array<std::byte, StatusRecordBlock::kSize> good{};
  ipc::writeStatusRecord(good, fullStatus());
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"another magic", 0, 0x54534342},
      {"another version", 4, 2},
      {"more contexts than fit", 32, ServiceStatus::kMaxContexts + 1},
      {"a count far beyond the block", 32, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    alignas(4) auto block = good;
    ipc::storeLe<std::uint32_t>(block, c.offset, c.value);
    EXPECT_EQ(ipc::readStatusRecord(block), std::nullopt);
  }
  {
    SCOPED_TRACE("a context of no known kind");
    alignas(4) auto block = good;
    block[40 + 40 * 3 + 8] = std::byte{2};
    EXPECT_EQ(ipc::readStatusRecord(block), std::nullopt);
  }
  {
    SCOPED_TRACE("a write in progress (odd sequence) never ends");
    alignas(4) auto block = good;
    ipc::storeLe<std::uint32_t>(block, StatusRecordBlock::kSequenceOffset, 7);
    EXPECT_EQ(ipc::readStatusRecord(block), std::nullopt);
  }
  {
    SCOPED_TRACE("a block that is not word aligned");
    alignas(4) std::array<std::byte, StatusRecordBlock::kSize + 4> wider{};
    const auto shifted = std::span(wider).subspan(1, StatusRecordBlock::kSize);
    std::copy(good.begin(), good.end(), shifted.begin());
    EXPECT_EQ(ipc::readStatusRecord(shifted), std::nullopt);
  }
  {
    SCOPED_TRACE("a block shorter than the record");
    EXPECT_EQ(ipc::readStatusRecord(std::span(good).first(StatusRecordBlock::kSize - 1)),
              std::nullopt);
  }
  // A too short span or too many contexts are never written.
  std::array<std::byte, StatusRecordBlock::kSize - 1> shortBlock{};
  EXPECT_FALSE(StatusRecordBlock::encode(shortBlock, ServiceStatus{}));
  ServiceStatus tooMany = fullStatus();
  tooMany.contexts.push_back({});
  alignas(4) std::array<std::byte, StatusRecordBlock::kSize> block{};
  EXPECT_FALSE(StatusRecordBlock::encode(block, tooMany));
  EXPECT_EQ(block, (std::array<std::byte, StatusRecordBlock::kSize>{}));
}

// A reader beside a writer that never pauses: every copy it believes is one
// the writer wrote whole (each figure the same count), never a mix of two.
TEST(StatusRecord, AReadDuringWritesIsWholeOrNone) {
  alignas(4) std::array<std::byte, StatusRecordBlock::kSize> block{};
  const auto statusOf = [](std::int64_t count) {
    ServiceStatus status;
    status.hostProcessId = static_cast<std::uint32_t>(count);
    status.relaunches = static_cast<std::uint32_t>(count);
    status.contexts.assign(ServiceStatus::kMaxContexts,
                           {.context = count, .handedOn = count, .possiblyLost = count});
    return status;
  };
  ipc::writeStatusRecord(block, statusOf(0));
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> written{0};
  // Writes in bursts of 64, a pause of a millisecond between bursts: reads
  // meet writes within a burst and find the record still between them.
  std::thread writer([&] {
    for (std::int64_t count = 1; !stop.load(); ++count) {
      ipc::writeStatusRecord(block, statusOf(count));
      written.store(count);
      if (count % 64 == 0) platform::sleepMs(1);
    }
  });
  // Reads for as long as the writer takes for its first 6,400 records.
  int believed = 0;
  const std::uint32_t start = platform::tickCount();
  while (written.load() < 6'400 && ipc_test::elapsedSince(start) < kGuardMs) {
    const auto status = ipc::readStatusRecord(block);
    if (!status) continue;
    ++believed;
    if (*status != statusOf(status->hostProcessId)) {
      ADD_FAILURE() << "a record mixed of two writes, read as number " << status->hostProcessId;
      break;
    }
  }
  stop.store(true);
  writer.join();
  EXPECT_GT(believed, 0);
}

TEST(StatusRecord, NamesAreReadBackOnlyAsTheyAreMade) {
  EXPECT_EQ(ipc::statusRecordName(1234, 1), L"AUDIOCHATMIC_STATUS_1234_1");
  EXPECT_EQ(ipc::statusRecordName(4294967295u, -2147483647 - 1),
            L"AUDIOCHATMIC_STATUS_4294967295_-2147483648");
  EXPECT_TRUE(platform::isValidObjectName(ipc::statusRecordName(4294967295u, -2147483647 - 1)));
  struct Case {
    const wchar_t* name;
    bool valid;
    std::uint32_t pid;
    std::int32_t type;
  };
  const Case cases[] = {
      {L"AUDIOCHATMIC_STATUS_1234_1", true, 1234, 1},
      {L"AUDIOCHATMIC_STATUS_1_-5", true, 1, -5},
      {L"AUDIOCHATMIC_STATUS_4294967295_2147483647", true, 4294967295u, 2147483647},
      {L"AUDIOCHATMIC_STATUS_4294967296_1", false, 0, 0},
      {L"AUDIOCHATMIC_STATUS_1_2147483648", false, 0, 0},
      {L"AUDIOCHATMIC_STATUS_01_1", false, 0, 0},
      {L"AUDIOCHATMIC_STATUS_1_01", false, 0, 0},
      {L"AUDIOCHATMIC_STATUS_1_-0", false, 0, 0},
      {L"AUDIOCHATMIC_STATUS_1_+1", false, 0, 0},
      {L"AUDIOCHATMIC_STATUS_1_1x", false, 0, 0},
      {L"AUDIOCHATMIC_STATUS_1_1_2", false, 0, 0},
      {L"AUDIOCHATMIC_STATUS_1", false, 0, 0},
      {L"AUDIOCHATMIC_STATUS__1", false, 0, 0},
      {L"AUDIOCHATMIC_STATUS_-1_1", false, 0, 0},
      {L"audiochatmic_status_1_1", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << platform::toUtf8(c.name));
    const auto key = ipc::parseStatusRecordName(c.name);
    ASSERT_EQ(key.has_value(), c.valid);
    if (!key) continue;
    EXPECT_EQ(key->hostProcessId, c.pid);
    EXPECT_EQ(key->instanceType, c.type);
  }
}

// The live services among those of the given host processes (other programs
// of the user may run services of their own meanwhile).
std::vector<ServiceStatus> liveOf(const std::vector<std::uint32_t>& hosts) {
  std::vector<ServiceStatus> found;
  for (const ServiceStatus& status : ipc::liveServiceStatuses()) {
    if (std::find(hosts.begin(), hosts.end(), status.hostProcessId) != hosts.end()) {
      found.push_back(status);
    }
  }
  return found;
}

// A peer that published a record of `type` (under asPid when not 0).
std::optional<ipc_test::Peer> publishingPeer(std::int32_t type, std::uint32_t asPid = 0) {
  const std::wstring tag = uniqueName(L"status");
  ipc::NamedEvent ready(tag + ipc_test::kReadySuffix);
  auto peer =
      launchPeer(L"status " + tag + L" " + std::to_wstring(type) + L" " + std::to_wstring(asPid));
  if (!peer) return std::nullopt;
  const platform::Handle handles[] = {peer->process.get(), ready.handle()};
  if (platform::waitForMultipleObjects(handles, 2, kGuardMs) != platform::kWaitObject0 + 1) {
    return std::nullopt;
  }
  return peer;
}

TEST(StatusRecord, OnlyServicesWhoseHostRunsAreLive) {
  // Instance types below kProbedInstanceTypes, which Windows finds too.
  auto first = publishingPeer(1);
  auto second = publishingPeer(2);
  auto killed = publishingPeer(3);
  ASSERT_TRUE(first && second && killed);
  const std::uint32_t killedPid = killed->processId;
  ipc_test::killPeer(*killed);
  // A process that stands in for the dead host, holding the record open as
  // the dead host's name and contents say: its host is still not running.
  auto standIn = publishingPeer(4, killedPid);
  ASSERT_TRUE(standIn);

  const auto live = liveOf({first->processId, second->processId, killedPid, standIn->processId});
  ASSERT_EQ(live.size(), 2u);
  const std::uint32_t lower = std::min(first->processId, second->processId);
  EXPECT_EQ(live[0].hostProcessId, lower);
  EXPECT_EQ(live[0].instanceType, lower == first->processId ? 1 : 2);
  for (const ServiceStatus& status : live) {
    EXPECT_EQ(status.samplerProcessId, 4242u);
    EXPECT_EQ(status.relaunches, 3u);
    ASSERT_EQ(status.contexts.size(), 1u);
    EXPECT_EQ(status.contexts[0].handedOn, 17);
    EXPECT_EQ(status.contexts[0].knownLost, 2);
    EXPECT_EQ(status.contexts[0].possiblyLost, 1);
  }
}

TEST(StatusRecord, ARecordWhoseContentsNameAnotherHostIsNotShown) {
  // Named for this process, which runs, but written as another's (one no
  // system gives: Linux ids stay below 2^22, Windows ids are multiples of 4).
  ServiceStatus status;
  status.hostProcessId = 0xFFFFFFF1;
  status.instanceType = 5;
  ipc::SharedMemory record(ipc::statusRecordName(platform::currentProcessId(), 5),
                           StatusRecordBlock::kSize);
  ASSERT_FALSE(record.bytes().empty());
  ipc::writeStatusRecord(record.bytes(), status);
  EXPECT_TRUE(liveOf({platform::currentProcessId(), status.hostProcessId}).empty());
  // Mended, it shows.
  status.hostProcessId = platform::currentProcessId();
  ipc::writeStatusRecord(record.bytes(), status);
  const auto live = liveOf({platform::currentProcessId()});
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0], status);
}

}  // namespace
