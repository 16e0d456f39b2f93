// Round trips and block transfers between two processes through our kernel
// objects, beside bare baselines measured in the same run:
//
// - Round trip: this process sets an event, the peer's wait returns and it
//   sets the answering event, this process's wait returns. Through our layer
//   (a wait on the answer alone, and on [peer process, peer thread, answer]
//   as the service waits for a response), against a raw FIFO pair with poll
//   and against a futex word in shared memory. p50 and p99 of single round
//   trips. Goal: our round trip within 1.5 times the bare FIFO round trip.
// - One way, 20,480 bytes: written through a locked channel (mutex, copy,
//   unlock, event) and read out by the peer (event, mutex, copy, unlock),
//   from the start of the write to the end of the peer's copy, against the
//   same copy through bare shared memory and a FIFO, without a mutex.
//
// The peer is this program started again through the platform layer with the
// command line "ipc_bench-peer <mode> <name>".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bare_baselines.h"
#include "failure_noting_reporter.h"
#include "ipc/channels.h"
#include "ipc/named_objects.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPeerStem = "ipc_bench-peer";
constexpr std::size_t kBlockBytes = ipc::OutputTransferBlock::kDataCapacity;
constexpr std::int64_t kRounds = 20'000;
constexpr int kWarmUp = 500;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// ---- the peer -----------------------------------------------------------------

// Our objects, named after the run.
struct OurObjects {
  explicit OurObjects(const std::wstring& name)
      : ping(name + L"_ping"),
        pong(name + L"_pong"),
        control(name + L"_control", 16),
        channel(name + L"_channel") {}
  ipc::NamedEvent ping;
  ipc::NamedEvent pong;
  ipc::SharedMemory control;  // [0]: quit flag; [8..16): the peer's last one-way time
  ipc::OutputTransferChannel channel;

  bool quit() const { return control.bytes()[0] != std::byte{0}; }
  void storeLatency(std::int64_t ns) const { std::memcpy(control.view() + 8, &ns, sizeof ns); }
  std::int64_t latency() const {
    std::int64_t ns = 0;
    std::memcpy(&ns, control.view() + 8, sizeof ns);
    return ns;
  }
};

int runOurPeer(const std::wstring& mode, const std::wstring& name) {
  const OurObjects objects(name);
  if (objects.control.bytes().empty() || objects.channel.bytes().empty()) return 2;
  std::vector<std::byte> copy(kBlockBytes);
  for (;;) {
    if (mode == L"events") {
      if (platform::waitForSingleObject(objects.ping.handle(), platform::kInfinite) != 0) return 3;
      if (objects.quit()) return 0;
      objects.pong.set();
    } else {
      if (platform::waitForSingleObject(objects.channel.eventHandle(), platform::kInfinite) != 0) {
        return 3;
      }
      if (objects.quit()) return 0;
      std::int64_t started = 0;
      objects.channel.read([&](std::span<const std::byte> block) {
        const auto transfer = ipc::OutputTransferBlock::decode(block);
        if (!transfer) return false;
        std::copy(transfer->data.begin(), transfer->data.end(), copy.begin());
        return true;
      });
      const std::int64_t finished = nowNs();
      std::memcpy(&started, copy.data(), sizeof started);
      objects.storeLatency(finished - started);
      objects.pong.set();
    }
  }
}

int runPeer(const std::vector<std::wstring>& words) {
  if (words.size() < 3) return 100;
  const std::wstring& mode = words[1];
  const std::string name = platform::toUtf8(words[2]);
  if (mode == L"fifo") return bench::runFifoPeer(name);
  if (mode == L"futex") return bench::runFutexPeer(name);
  if (mode == L"bareblock") return bench::runBareBlockPeer(name, kBlockBytes);
  return runOurPeer(mode, words[2]);
}

// ---- this side ----------------------------------------------------------------

struct Peer {
  ipc::KernelHandle process;
  ipc::KernelHandle thread;
};

void awaitEnd(const Peer& peer) {
  static_cast<void>(platform::waitForSingleObject(peer.process.get(), 10'000));
}

std::optional<Peer> startPeer(const std::wstring& mode, const std::wstring& name) {
  platform::ProcessInformation info;
  std::uint32_t error = 0;
  const std::wstring self = platform::hostExecutablePath();
  const std::wstring line = platform::fromUtf8(kPeerStem) + L" " + mode + L" " + name;
  if (!platform::createProcess(self, line, L"", info, error)) return std::nullopt;
  Peer peer;
  peer.process.reset(info.process);
  peer.thread.reset(info.thread);
  return peer;
}

std::wstring runName(const wchar_t* what) {
  static int counter = 0;
  return L"ipcbench_" + std::to_wstring(platform::currentProcessId()) + L"_" +
         std::to_wstring(counter++) + L"_" + what;
}

// One way of passing a signal or a block to the peer and back, with the
// peer it needs. once() returns the nanoseconds measured, or -1.
class Variant {
 public:
  virtual ~Variant() = default;
  [[nodiscard]] virtual bool ready() const = 0;
  virtual std::int64_t once() = 0;
};

class FifoVariant final : public Variant {
 public:
  FifoVariant() : name_(platform::toUtf8(runName(L"fifo"))), fifos_(name_) {
    if (fifos_.ok()) peer_ = startPeer(L"fifo", platform::fromUtf8(name_));
  }
  ~FifoVariant() override {
    fifos_.quit();
    if (peer_) awaitEnd(*peer_);
  }
  bool ready() const override { return fifos_.ok() && peer_.has_value(); }
  std::int64_t once() override {
    const std::int64_t start = nowNs();
    return fifos_.roundTrip() ? nowNs() - start : -1;
  }

 private:
  std::string name_;
  bench::FifoPair fifos_;
  std::optional<Peer> peer_;
};

class FutexVariant final : public Variant {
 public:
  FutexVariant() : name_(platform::toUtf8(runName(L"futex"))), words_(name_) {
    if (words_.ok()) peer_ = startPeer(L"futex", platform::fromUtf8(name_));
  }
  ~FutexVariant() override {
    if (words_.ok()) words_.quit();
    if (peer_) awaitEnd(*peer_);
  }
  bool ready() const override { return words_.ok() && peer_.has_value(); }
  std::int64_t once() override {
    const std::int64_t start = nowNs();
    return words_.roundTrip() ? nowNs() - start : -1;
  }

 private:
  std::string name_;
  bench::FutexPair words_;
  std::optional<Peer> peer_;
};

class OurEventVariant final : public Variant {
 public:
  explicit OurEventVariant(bool watchPeer)
      : name_(runName(L"events")), objects_(name_), watchPeer_(watchPeer) {
    if (!objects_.control.bytes().empty()) peer_ = startPeer(L"events", name_);
  }
  ~OurEventVariant() override {
    if (!peer_) return;
    objects_.control.bytes()[0] = std::byte{1};
    objects_.ping.set();
    awaitEnd(*peer_);
  }
  bool ready() const override { return peer_.has_value(); }
  std::int64_t once() override {
    // As the service waits for a response: the peer's process and main
    // thread, then the answering event.
    const platform::Handle watched[] = {peer_->process.get(), peer_->thread.get(),
                                        objects_.pong.handle()};
    const std::size_t count = watchPeer_ ? 3 : 1;
    const std::int64_t start = nowNs();
    objects_.ping.set();
    const bool ok = platform::waitForMultipleObjects(&watched[3 - count], count, 10'000) ==
                    static_cast<std::uint32_t>(count - 1);
    return ok ? nowNs() - start : -1;
  }

 private:
  std::wstring name_;
  OurObjects objects_;
  bool watchPeer_;
  std::optional<Peer> peer_;
};

class BareBlockVariant final : public Variant {
 public:
  BareBlockVariant()
      : name_(platform::toUtf8(runName(L"bareblock"))),
        block_(name_, kBlockBytes),
        data_(kBlockBytes, std::byte{0x5A}) {
    if (block_.ok()) peer_ = startPeer(L"bareblock", platform::fromUtf8(name_));
  }
  ~BareBlockVariant() override {
    block_.quit();
    if (peer_) awaitEnd(*peer_);
  }
  bool ready() const override { return block_.ok() && peer_.has_value(); }
  std::int64_t once() override { return block_.oneWay(data_); }

 private:
  std::string name_;
  bench::BareBlock block_;
  std::vector<std::byte> data_;
  std::optional<Peer> peer_;
};

class LockedChannelVariant final : public Variant {
 public:
  LockedChannelVariant()
      : name_(runName(L"channel")), objects_(name_), data_(kBlockBytes, std::byte{0x5A}) {
    if (!objects_.channel.bytes().empty()) peer_ = startPeer(L"channel", name_);
  }
  ~LockedChannelVariant() override {
    if (!peer_) return;
    objects_.control.bytes()[0] = std::byte{1};
    objects_.channel.setEvent();
    awaitEnd(*peer_);
  }
  bool ready() const override { return peer_.has_value(); }
  std::int64_t once() override {
    const std::int64_t start = nowNs();
    std::memcpy(data_.data(), &start, sizeof start);
    const bool written = objects_.channel.write([&](std::span<std::byte> block) {
      return ipc::OutputTransferBlock::encode(block, 1, data_);
    });
    const platform::Handle handles[] = {peer_->process.get(), objects_.pong.handle()};
    if (!written || platform::waitForMultipleObjects(handles, 2, 10'000) != 1) return -1;
    return objects_.latency();  // stamped by the peer at the end of its copy
  }

 private:
  std::wstring name_;
  OurObjects objects_;
  std::vector<std::byte> data_;
  std::optional<Peer> peer_;
};

struct Figures {
  double p50us = 0;
  double p99us = 0;
};

Figures percentiles(std::vector<std::int64_t>& samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    const auto index = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1));
    return static_cast<double>(samples[index]) / 1000.0;
  };
  return {at(0.50), at(0.99)};
}

// Google Benchmark's view: one variant at a time, each round trip timed.
void measure(benchmark::State& state, Variant& variant) {
  if (!variant.ready()) return state.SkipWithError("the peer did not start");
  for (int i = 0; i < kWarmUp; ++i) {
    if (variant.once() < 0) return state.SkipWithError("the peer did not answer");
  }
  std::vector<std::int64_t> samples;
  samples.reserve(static_cast<std::size_t>(kRounds));
  for (auto _ : state) {
    const std::int64_t ns = variant.once();
    if (ns < 0) return state.SkipWithError("the peer did not answer");
    samples.push_back(ns);
    state.SetIterationTime(static_cast<double>(ns) * 1e-9);
  }
  const Figures figures = percentiles(samples);
  state.counters["p50_us"] = figures.p50us;
  state.counters["p99_us"] = figures.p99us;
}

void BareFifoRoundTrip(benchmark::State& state) {
  FifoVariant variant;
  measure(state, variant);
}
void BareFutexRoundTrip(benchmark::State& state) {
  FutexVariant variant;
  measure(state, variant);
}
void OurEventRoundTrip(benchmark::State& state) {
  OurEventVariant variant(false);
  measure(state, variant);
}
void OurEventRoundTripWatchingThePeer(benchmark::State& state) {
  OurEventVariant variant(true);
  measure(state, variant);
}
void BareBlockOneWay(benchmark::State& state) {
  BareBlockVariant variant;
  measure(state, variant);
}
void LockedChannelOneWay(benchmark::State& state) {
  LockedChannelVariant variant;
  measure(state, variant);
}
#define IPC_BENCH(name) \
  BENCHMARK(name)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMicrosecond)
IPC_BENCH(BareFifoRoundTrip);
IPC_BENCH(BareFutexRoundTrip);
IPC_BENCH(OurEventRoundTrip);
IPC_BENCH(OurEventRoundTripWatchingThePeer);
IPC_BENCH(BareBlockOneWay);
IPC_BENCH(LockedChannelOneWay);

// Side by side: the variants take turns round by round, so that scheduling
// and clock changes fall on all of them alike; the first is the baseline.
struct Entry {
  const char* label;
  std::unique_ptr<Variant> variant;
};

bool sideBySide(const char* title, std::vector<Entry>& entries) {
  std::vector<std::vector<std::int64_t>> samples(entries.size());
  for (const auto& entry : entries) {
    if (!entry.variant->ready()) return false;
  }
  for (std::int64_t round = 0; round < kWarmUp + kRounds; ++round) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::int64_t ns = entries[i].variant->once();
      if (ns < 0) return false;
      if (round >= kWarmUp) samples[i].push_back(ns);
    }
  }
  std::printf("%s\n", title);
  const Figures base = percentiles(samples[0]);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Figures figures = i == 0 ? base : percentiles(samples[i]);
    if (i == 0) {
      std::printf("  %-38s %9.2f %9.2f   (baseline)\n", entries[i].label, figures.p50us,
                  figures.p99us);
    } else {
      std::printf("  %-38s %9.2f %9.2f   %6.2fx %6.2fx\n", entries[i].label, figures.p50us,
                  figures.p99us, figures.p50us / base.p50us, figures.p99us / base.p99us);
    }
  }
  return true;
}

int printSideBySide() {
  std::printf("\nSide by side, %lld rounds each, taking turns (microseconds; ratio to the first)\n",
              static_cast<long long>(kRounds));
  std::printf("  %-38s %9s %9s   %7s %7s\n", "", "p50", "p99", "p50", "p99");
  std::vector<Entry> roundTrips;
  roundTrips.push_back({"bare FIFO + poll", std::make_unique<FifoVariant>()});
  roundTrips.push_back({"bare futex word", std::make_unique<FutexVariant>()});
  roundTrips.push_back({"ours, wait [event]", std::make_unique<OurEventVariant>(false)});
  roundTrips.push_back(
      {"ours, wait [process, thread, event]", std::make_unique<OurEventVariant>(true)});
  if (!sideBySide("Round trip: set event, answered by set event", roundTrips)) return 1;
  std::vector<Entry> blocks;
  blocks.push_back({"bare shared memory + FIFO", std::make_unique<BareBlockVariant>()});
  blocks.push_back({"ours, locked channel", std::make_unique<LockedChannelVariant>()});
  if (!sideBySide("One way: 20,480 bytes written, signalled and copied out", blocks)) return 1;
  std::printf("Goal: our round trip within 1.5x the bare FIFO round trip.\n");
  return 0;
}

std::vector<std::wstring> words(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) line += std::string(i > 0 ? " " : "") + argv[i];
  std::vector<std::wstring> out;
  std::istringstream stream(line);
  for (std::string word; stream >> word;) out.push_back(platform::fromUtf8(word));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 1 && std::string(argv[0]).starts_with(kPeerStem)) return runPeer(words(argc, argv));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench_support::FailureNotingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const int sideBySide = printSideBySide();
  return reporter.failed() ? 1 : sideBySide;
}
