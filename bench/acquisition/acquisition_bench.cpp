// The acquisition service's two hot paths beside their baselines:
//
// - REQ for a query action (6, a context with an entry) answered at once by
//   a peer process, against the bare event round trip between the same two
//   processes (set an event, wait for the peer to set the answering one).
//   Both as p50 and p99 of single round trips, REQ without the module log
//   (never opened) and with it. Goal: REQ with its log lines within 2 times
//   the bare round trip.
// - sendSoundData of 20,480 bytes to a running sampler (the peer), against
//   a bare memcpy of the same size into a shared block, and memcpy plus one
//   event set. Goal: within 2 times memcpy plus one event set.
//
// A benchmark whose operation fails gives no figure and makes the program
// fail.
//
// The peer is this program started again with a command line of its own
// ("benchpeer:<prefix>"), as the service would start its sampler.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_peer.h"
#include "diag/module_log.h"
#include "failure_noting_reporter.h"
#include "ipc/blocks.h"
#include "ipc/channel_names.h"
#include "ipc/channels.h"
#include "ipc/named_objects.h"
#include "ipc/protocol.h"
#include "platform/objects/kernel_objects.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"
#include "support/test_access.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kQueryContext = 5;
constexpr std::size_t kSendSize = acquisition::kMaxSoundDataBytes;
// REQ, _resetReqEvent, its end, _resetRspEvent, its end, _REQ, _RSP, REQ end.
constexpr double kLinesPerExchange = 8;

using acquisition_bench::PeerProcess;
using acquisition_bench::Percentiles;
using acquisition_bench::percentiles;

std::unique_ptr<PeerProcess> g_peer;  // started by the first benchmark that needs it

PeerProcess& peer() {
  if (!g_peer) g_peer = std::make_unique<PeerProcess>();
  return *g_peer;
}

std::map<std::string, Percentiles> g_roundTrips;  // microseconds
std::map<std::string, double> g_callNanoseconds;  // per call, whole run

// Runs `once` per iteration, timing each; records p50/p99 under `name`.
template <class Once>
void timeRoundTrips(benchmark::State& state, const std::string& name, Once&& once) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!once()) {
      state.SkipWithError("round trip failed");
      return;
    }
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  const Percentiles p = percentiles(samples);
  state.counters["p50_us"] = p.p50;
  state.counters["p99_us"] = p.p99;
  g_roundTrips[name] = p;
}

const fs::path& logFolder() {
  static const fs::path folder =
      fs::temp_directory_path() /
      ("audiochatmic-acquisition-bench-" + std::to_string(platform::currentProcessId()));
  return folder;
}

void BareEventRoundTrip(benchmark::State& state) {
  if (!peer().running()) {
    state.SkipWithError("the peer did not start");
    return;
  }
  timeRoundTrips(state, "bare", [] { return peer().bareRoundTrip(); });
}

void queryRoundTrips(benchmark::State& state, const std::string& name) {
  if (!peer().running()) {
    state.SkipWithError("the peer did not start");
    return;
  }
  acquisition::kelvAudioAcquisition service(1);
  acquisition::testAccess(service).adoptSamplerForTesting(peer().waitList(), peer().prefix());
  acquisition::testAccess(service)._setInPutConextRunningState(kQueryContext, 1);
  timeRoundTrips(state, name, [&] {
    return acquisition::testAccess(service).REQ(ipc::Action::kIsCapturing, kQueryContext,
                                                acquisition::ContextTable::input, nullptr, 0, 0,
                                                2'000);
  });
  acquisition::testAccess(service).adoptSamplerForTesting({}, peer().prefix());
  acquisition::testAccess(service)._setInPutConextRunningState(kQueryContext, 0);
}

void RequestWithoutLog(benchmark::State& state) {
  if (diag::ModuleLogger::instance()->isOpen()) {
    state.SkipWithError("the log is open already; run this one first");
    return;
  }
  queryRoundTrips(state, "req-nolog");
}

void RequestWithLog(benchmark::State& state) {
  if (!diag::ModuleLogger::instance()->isOpen() &&
      !diag::openModuleLog(*diag::ModuleLogger::instance(), logFolder().wstring())) {
    state.SkipWithError("cannot open the log");
    return;
  }
  queryRoundTrips(state, "req-log");
}

// One line of the exchange's kind on its own, to split the REQ's log cost
// into its lines: an exchange writes eight.
void OneLogLine(benchmark::State& state) {
  if (!diag::ModuleLogger::instance()->isOpen()) {
    state.SkipWithError("the log is not open");
    return;
  }
  const auto start = Clock::now();
  std::int64_t lines = 0;
  for (auto _ : state) {
    diag::ModuleLogger::info(L"kelvAudioAcquisition::_REQ context=%I64d", kQueryContext);
    ++lines;
  }
  const double total = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  if (lines > 0) g_callNanoseconds["line"] = total / static_cast<double>(lines);
}

// Per-call time over the whole measured loop, for the throughput figures.
template <class Once>
void timeCalls(benchmark::State& state, const std::string& name, Once&& once) {
  const auto start = Clock::now();
  std::int64_t calls = 0;
  for (auto _ : state) {
    once();
    ++calls;
  }
  const double total = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  state.SetBytesProcessed(calls * static_cast<std::int64_t>(kSendSize));
  if (calls > 0) g_callNanoseconds[name] = total / static_cast<double>(calls);
}

const std::string& sendData() {
  static const std::string data = [] {
    std::string bytes(kSendSize, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
    return bytes;
  }();
  return data;
}

void BareMemcpy(benchmark::State& state) {
  const ipc::SharedMemory block(
      L"acqbench_" + std::to_wstring(platform::currentProcessId()) + L"_COPY",
      ipc::OutputTransferBlock::kSize);
  if (block.bytes().empty()) {
    state.SkipWithError("no shared block");
    return;
  }
  const std::string& data = sendData();
  timeCalls(state, "memcpy", [&] {
    std::memcpy(block.view() + ipc::OutputTransferBlock::kDataOffset, data.data(), data.size());
    benchmark::ClobberMemory();
  });
}

void BareMemcpyAndEvent(benchmark::State& state) {
  const std::wstring name =
      L"acqbench_" + std::to_wstring(platform::currentProcessId()) + L"_COPYEVENT";
  const ipc::SharedMemory block(name, ipc::OutputTransferBlock::kSize);
  const ipc::NamedEvent event(name + L"Signal");
  if (block.bytes().empty() || event.handle() == nullptr) {
    state.SkipWithError("no shared block or event");
    return;
  }
  const std::string& data = sendData();
  timeCalls(state, "memcpy+event", [&] {
    std::memcpy(block.view() + ipc::OutputTransferBlock::kDataOffset, data.data(), data.size());
    event.set();
  });
}

// Against a running sampler: the peer process, adopted as the service's
// sampler (its process and main thread are what the service watches), so
// that every call gets past the check for a sampler and really sends.
void SendSoundData(benchmark::State& state) {
  if (!peer().running()) {
    state.SkipWithError("the peer did not start");
    return;
  }
  acquisition::kelvAudioAcquisition service(1);
  acquisition::testAccess(service).adoptSamplerForTesting(peer().waitList(), peer().prefix());
  if (acquisition::testAccess(service)._findAudioOutputTransChnlIndex(7, true) != 0) {
    acquisition::testAccess(service).adoptSamplerForTesting({}, peer().prefix());
    state.SkipWithError("no output slot");
    return;
  }
  const std::string& data = sendData();
  bool failed = false;
  timeCalls(state, "send", [&] { failed |= !service.sendSoundData(data, 7); });
  if (failed) {
    g_callNanoseconds.erase("send");  // a figure of refusals is none
    state.SkipWithError("a send failed");
  }
  acquisition::testAccess(service)._freeAudioOutputTransChnlIndex(7);
  acquisition::testAccess(service).adoptSamplerForTesting({}, peer().prefix());
}

// Registration order is run order: the log is opened by the first benchmark
// that needs it, after those that must run without it.
BENCHMARK(BareEventRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(RequestWithoutLog)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(RequestWithLog)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(OneLogLine)->Unit(benchmark::kNanosecond)->MinTime(0.5);
BENCHMARK(BareMemcpy)->Unit(benchmark::kNanosecond)->MinTime(0.5);
BENCHMARK(BareMemcpyAndEvent)->Unit(benchmark::kNanosecond)->MinTime(0.5);
BENCHMARK(SendSoundData)->Unit(benchmark::kNanosecond)->MinTime(0.5);

void printSummary() {
  const auto& rt = g_roundTrips;
  std::printf("\nround trips, microseconds          p50      p99   ratio p50  ratio p99\n");
  if (rt.count("bare")) {
    const Percentiles bare = rt.at("bare");
    std::printf("baseline: bare event round trip %8.2f %8.2f\n", bare.p50, bare.p99);
    for (const auto& [name, label] :
         {std::pair<std::string, const char*>{"req-nolog", "REQ, no log"},
          {"req-log", "REQ, log lines"}}) {
      if (!rt.count(name)) continue;
      const Percentiles p = rt.at(name);
      std::printf("figure:   %-21s %8.2f %8.2f %9.2f x %9.2f x\n", label, p.p50, p.p99,
                  p.p50 / bare.p50, p.p99 / bare.p99);
    }
    if (rt.count("req-log")) {
      std::printf("goal:     REQ with its log lines within 2 x the bare round trip (p50): %s\n",
                  rt.at("req-log").p50 <= 2 * bare.p50 ? "met" : "MISSED");
    }
  }
  if (rt.count("req-nolog") && rt.count("req-log")) {
    const double withLog = rt.at("req-log").p50;
    const double cost = withLog - rt.at("req-nolog").p50;
    std::printf("log cost: %.2f us of a %.2f us round trip (%.0f %%), 8 lines = %.2f us a line\n",
                cost, withLog, 100 * cost / withLog, cost / kLinesPerExchange);
    if (g_callNanoseconds.count("line")) {
      const double line = g_callNanoseconds.at("line") / 1000;
      std::printf("          one log line alone %.2f us; 8 of them %.2f us\n", line,
                  kLinesPerExchange * line);
      if (rt.count("bare")) {
        std::printf("          bare round trip + 8 lines = %.2f x the bare round trip\n",
                    (rt.at("bare").p50 + kLinesPerExchange * line) / rt.at("bare").p50);
      }
    }
  }

  const auto& ns = g_callNanoseconds;
  if (ns.count("memcpy") && ns.count("memcpy+event") && ns.count("send")) {
    const auto rate = [](double nanoseconds) { return 1e9 / nanoseconds; };
    std::printf("\nsends of %zu bytes           ns/call    calls/s     MB/s\n", kSendSize);
    for (const auto& [name, label] :
         {std::pair<std::string, const char*>{"memcpy", "baseline: memcpy"},
          {"memcpy+event", "baseline: memcpy + event"},
          {"send", "figure:   sendSoundData"}}) {
      const double n = ns.at(name);
      std::printf("%-27s %8.0f %10.0f %8.0f\n", label, n, rate(n),
                  rate(n) * static_cast<double>(kSendSize) / 1e6);
    }
    const double ratio = ns.at("send") / ns.at("memcpy+event");
    std::printf("ratio:    sendSoundData = %.2f x (memcpy + event), %.2f x memcpy\n", ratio,
                ns.at("send") / ns.at("memcpy"));
    std::printf("goal:     within 2 x (memcpy + event): %s\n", ratio <= 2 ? "met" : "MISSED");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (std::wstring prefix; acquisition_bench::startedAsPeer(argc, argv, prefix)) {
    return acquisition_bench::runPeer(prefix);
  }
  benchmark::Initialize(&argc, argv);
  bench_support::FailureNotingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  g_peer.reset();
  diag::ModuleLogger::instance()->close();
  fs::remove_all(logFolder());
  printSummary();  // only figures of benchmarks that did what they time
  if (reporter.failed()) {
    std::fprintf(stderr, "a benchmark failed\n");
    return 1;
  }
  return 0;
}
