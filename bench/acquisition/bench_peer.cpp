/*
 * Implements both ends of the process pair. The parent constructs a PeerProcess, which creates the
 * named events and the stamp block and then starts the same executable, where startedAsPeer
 * recovers the prefix and runPeer takes over. Both sides build their object names from that
 * prefix, and so meet at the same objects. The child serves requests, pings and pace orders from a
 * single wait loop until the quit event is set. Times and pace settings travel through the stamp
 * block, and the events tell the other side when to read it.
 */
#include "bench_peer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "ipc/blocks.h"
#include "ipc/channel_names.h"
#include "ipc/channels.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"

namespace acquisition_bench {
namespace {

std::wstring pingName(const std::wstring& prefix) { return prefix + L"BENCH_PING"; }
std::wstring pongName(const std::wstring& prefix) { return prefix + L"BENCH_PONG"; }
std::wstring quitName(const std::wstring& prefix) { return prefix + L"BENCH_QUIT"; }
std::wstring paceName(const std::wstring& prefix) { return prefix + L"BENCH_PACE"; }
std::wstring stampName(const std::wstring& prefix) { return prefix + L"BENCH_STAMP"; }
// The stamp block: the newest stamp (steady ns), then the pace's interval
// (us) and count, written by this side before it sets the pace event.
constexpr std::size_t kStampOffset = 0;
constexpr std::size_t kIntervalOffset = 8;
constexpr std::size_t kCountOffset = 16;
constexpr std::uint64_t kStampSize = 24;

std::int64_t load(const ipc::SharedMemory& block, std::size_t offset) {
  std::int64_t value = 0;
  std::memcpy(&value, block.view() + offset, sizeof value);
  return value;
}
void store(const ipc::SharedMemory& block, std::size_t offset, std::int64_t value) {
  std::memcpy(block.view() + offset, &value, sizeof value);
}

// Sets `pong` count times, intervalUs apart, each time stamped first.
void pace(const ipc::SharedMemory& stamp, const ipc::NamedEvent& pong) {
  const auto interval = std::chrono::microseconds(load(stamp, kIntervalOffset));
  const std::int64_t count = load(stamp, kCountOffset);
  auto next = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < count; ++i) {
    // Deadlines are counted from the start, not from the last wake, so a late wake does not shift
    // the later ones: at 10,000 us the third pong stays due at 30 ms.
    next += interval;
    std::this_thread::sleep_until(next);
    // Stored before the event is set, so that the thread it wakes finds this stamp or a newer one.
    store(stamp, kStampOffset, nowNs());
    pong.set();
  }
}

}  // namespace

// pacedOneWays subtracts the peer's value from its own, which needs a steady clock with one epoch
// for both processes, as Windows and Linux provide.
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int runPeer(const std::wstring& prefix) {
  const ipc::ActionRequestChannel request(ipc::blockName(prefix, ipc::kActionRequestKind));
  const ipc::ActionResponseChannel response(ipc::blockName(prefix, ipc::kActionResponseKind));
  const ipc::NamedEvent ping(pingName(prefix));
  const ipc::NamedEvent pong(pongName(prefix));
  const ipc::NamedEvent quit(quitName(prefix));
  const ipc::NamedEvent paceEvent(paceName(prefix));
  const ipc::SharedMemory stamp(stampName(prefix), kStampSize);
  // The position in this array is the wait result's offset from kWaitObject0: request 0, ping 1,
  // quit 2, pace 3. The branches below depend on that order.
  const platform::Handle handles[] = {request.eventHandle(), ping.handle(), quit.handle(),
                                      paceEvent.handle()};
  for (const platform::Handle handle : handles) {
    if (handle == nullptr) return 3;
  }
  if (stamp.view() == nullptr) return 3;
  for (;;) {
    const std::uint32_t wait = platform::waitForMultipleObjects(handles, 4, platform::kInfinite);
    if (wait == platform::kWaitObject0) {
      response.write([](std::span<std::byte> block) {
        return ipc::ActionResponseBlock::encode(block, ipc::ActionResponse{1, 0});
      });
    } else if (wait == platform::kWaitObject0 + 1) {
      store(stamp, kStampOffset, nowNs());
      pong.set();
    } else if (wait == platform::kWaitObject0 + 3) {
      // Runs inside the loop, so requests, pings and quit wait until the whole pace is done.
      pace(stamp, pong);
    } else {
      // Quit gives exit code 0, any other wait result 4; the setup failures above give 3.
      return wait == platform::kWaitObject0 + 2 ? 0 : 4;
    }
  }
}

bool startedAsPeer(int argc, char** argv, std::wstring& prefix) {
  // The parent passes stem and prefix as the entire command line, with no program name ahead, so
  // the marker is in argv[0]: "benchpeer:acqbench_42_" yields "acqbench_42_".
  if (argc < 1 || argv[0] == nullptr || !std::string_view(argv[0]).starts_with(kPeerStem)) {
    return false;
  }
  prefix = platform::fromUtf8(std::string_view(argv[0]).substr(kPeerStem.size()));
  return true;
}

// The initializers rely on prefix_ being declared first. Events and block exist before the body
// starts the child, which can then open them by name.
PeerProcess::PeerProcess()
    : prefix_(L"acqbench_" + std::to_wstring(platform::currentProcessId()) + L"_"),
      ping_(pingName(prefix_)),
      pong_(pongName(prefix_)),
      quit_(quitName(prefix_)),
      pace_(paceName(prefix_)),
      stamp_(stampName(prefix_), kStampSize) {
  platform::ProcessInformation started;
  std::uint32_t error = 0;
  const std::wstring self = platform::hostExecutablePath();
  const std::wstring folder = std::filesystem::path(self).parent_path().wstring();
  // On failure process_ stays empty, which is what running() reports.
  if (stamp_.view() == nullptr ||
      !platform::createProcess(self, platform::fromUtf8(kPeerStem) + prefix_, folder, started,
                               error)) {
    return;
  }
  process_.reset(started.process);
  thread_.reset(started.thread);
}

PeerProcess::~PeerProcess() {
  quit_.set();
  // A peer still busy with a pace longer than five seconds does not see the quit in time and is
  // terminated.
  if (process_ && platform::waitForSingleObject(process_.get(), 5'000) != platform::kWaitObject0) {
    platform::terminateProcess(process_.get(), 1);
  }
}

std::vector<platform::Handle> PeerProcess::waitList() const {
  return {process_.get(), thread_.get()};
}

bool PeerProcess::bareRoundTrip() const {
  ping_.set();
  const platform::Handle handles[] = {process_.get(), thread_.get(), pong_.handle()};
  // Only the pong's index counts as success. If the peer dies, its process or thread handle ends
  // the wait early and the result is false.
  return platform::waitForMultipleObjects(handles, 3, 2'000) == platform::kWaitObject0 + 2;
}

std::vector<double> PeerProcess::pacedOneWays(std::int64_t intervalUs, std::int64_t count) const {
  std::vector<double> oneWays;
  oneWays.reserve(static_cast<std::size_t>(count));
  store(stamp_, kIntervalOffset, intervalUs);
  store(stamp_, kCountOffset, count);
  pace_.set();
  // The pace has ended once no pong came for a good while.
  const auto quietMs =
      static_cast<std::uint32_t>(std::max<std::int64_t>(100, 5 * intervalUs / 1'000));
  const platform::Handle handles[] = {process_.get(), thread_.get(), pong_.handle()};
  // Each pong restarts the timeout of five intervals, at least 100 ms: 10,000 us gives 100, 50,000
  // us gives 250. Merged pongs or a dead peer leave fewer than count entries.
  while (platform::waitForMultipleObjects(handles, 3, quietMs) == platform::kWaitObject0 + 2) {
    const std::int64_t woke = nowNs();
    oneWays.push_back(static_cast<double>(woke - load(stamp_, kStampOffset)) / 1'000.0);
  }
  return oneWays;
}

Percentiles percentiles(std::vector<double>& samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    // Takes the element at q times the size, rounded down and capped at the last: ten samples give
    // index 5 for p50 and 9 for p99.
    return samples[std::min(samples.size() - 1,
                            static_cast<std::size_t>(q * static_cast<double>(samples.size())))];
  };
  return {at(0.50), at(0.99), samples.back()};
}

}  // namespace acquisition_bench
