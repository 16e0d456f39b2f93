// The acquisition service with our real sampler program (audiosample,
// launched by the service from beside this program), each figure beside a
// baseline measured in the same run:
//
// - isStaringMic round trip, p50 and p99, against the bare event round trip
//   with the benchmark's peer process, the two taking turns round by round;
//   with the module log open, and again with it closed.
// - Capture delivery: from the capture time the sampler stamps into each
//   block's record to the receiver's call, p50 and p99, and the fraction of
//   blocks lost (gaps in the record's sequence numbers) at 100, 1,000 and
//   5,000 blocks per second. Baseline, measured at the same time: the peer
//   sets an event on its own at the sampler's pace, stamping the clock, and
//   this side idles in between on [peer process, peer thread, event] as the
//   capture thread waits; pongs merged by a late wake are its losses. Goals:
//   no block lost at 1,000 blocks/s; p99 under 200 us.
// - Relaunch: the sampler killed, to the first audio block of the new one,
//   split into detection, launch, start-up answer and the capture thread's
//   start delay by the moments their log lines (the module's and the
//   sampler's) appear, as a watch on both files reads them. Baseline: the
//   kill seen through the process handle by a thread waiting on it at once.
//   Goals: detected within 5 ms; first block within 1,050 ms.
// - A busy machine: four contexts at 100 blocks/s each (400 blocks/s),
//   idle and with twice as many busy threads as cores in this process (a
//   client encoding video beside us): blocks lost and delivery p50/p99,
//   beside the bare one-way wake at the same pace in the same run, on a
//   thread of normal priority and on one raised as the capture thread is.
//   Goals: no block lost in either; delivery p99 within 1.2x the bare wake
//   when idle.
//
// Everything runs in a folder of its own: the module log, the sampler's log
// and the settings file (XDG_DATA_HOME) live there and go at the end. Linux
// only (the watch, the object directory).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audiosample/capture_record.h"
#include "bench_peer.h"
#include "clientcommon/sigslot.h"
#include "diag/debug_trace.h"
#include "diag/module_log.h"
#include "log_watch.h"
#include "platform/objects/kernel_objects.h"
#include "platform/objects/object_directory_linux.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "platform/process/thread_priority.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"
#include "support/busy_threads.h"
#include "support/test_access.h"
#include "support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using acquisition_bench::nowNs;
using acquisition_bench::PeerProcess;
using acquisition_bench::Percentiles;
using acquisition_bench::percentiles;
using audiosample::CaptureRecord;

constexpr std::int64_t kContext = 7;
constexpr int kWarmUpRounds = 200;
constexpr int kRoundTripRounds = 5'000;
constexpr int kKills = 10;
constexpr std::uint32_t kGuardMs = 10'000;  // hang guard only
constexpr std::size_t kArrivalCapacity = 32'768;

struct Rate {
  int intervalUs;
  int blocksPerSecond;
  int measureMs;
};
constexpr Rate kRates[] = {{10'000, 100, 10'000}, {1'000, 1'000, 5'000}, {200, 5'000, 2'000}};

// ---- the folder and the environment ---------------------------------------------

struct BenchFolder {
  BenchFolder()
      : root(fs::temp_directory_path() /
             ("audiochatmic-sampler-bench-" + std::to_string(platform::currentProcessId()))) {
    fs::create_directories(root / "data");
    platform_test::setEnvironment("XDG_DATA_HOME", (root / "data").string());
    platform_test::setEnvironment("AUDIOSAMPLE_LOG", samplerLog().string());
    platform_test::setEnvironment("AUDIOSAMPLE_SINK", "none");
    platform_test::setEnvironment("AUDIOSAMPLE_SOURCE", "tone");
    platform_test::setEnvironment("AUDIOSAMPLE_FAULTS", std::nullopt);
  }
  ~BenchFolder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  [[nodiscard]] fs::path moduleLogFolder() const { return root / "log"; }
  [[nodiscard]] fs::path moduleLog() const { return moduleLogFolder() / "AudioChatMic.dll.log"; }
  [[nodiscard]] fs::path samplerLog() const { return root / "audiosample.log"; }

  fs::path root;
};

// ---- the receiver ------------------------------------------------------------------

struct Arrival {
  std::int64_t context = 0;
  std::uint64_t sequence = 0;
  std::int64_t captureUs = 0;  // the record's, steady clock
  std::int64_t arrivalNs = 0;  // steady clock
};

// Connected to the service's audio data signal; calls come on its capture
// thread, the readers are the benchmark's main thread (mutex_).
class ArrivalRecorder : public sigslot::has_slots {
 public:
  ArrivalRecorder() { arrivals_.reserve(kArrivalCapacity); }
  void onAudio(std::int64_t context, const std::string& /*audio*/, const std::string& second) {
    const std::int64_t arrivalNs = nowNs();
    const auto record = CaptureRecord::decode(std::as_bytes(std::span(second)));
    if (!record) return;
    {
      std::lock_guard lock(mutex_);
      arrivals_.push_back({context, record->sequence, record->captureTimeUs, arrivalNs});
    }
    arrived_.notify_all();
  }
  // What arrived so far; the recorder keeps its capacity, so that the
  // capture thread does not grow it while it is measured.
  std::vector<Arrival> take() {
    std::lock_guard lock(mutex_);
    std::vector<Arrival> taken = arrivals_;
    arrivals_.clear();
    return taken;
  }
  // Waits (hang guard only) for an arrival that `wanted` accepts.
  std::optional<Arrival> waitFor(const std::function<bool(const Arrival&)>& wanted) {
    std::unique_lock lock(mutex_);
    std::optional<Arrival> found;
    static_cast<void>(arrived_.wait_for(lock, std::chrono::milliseconds(kGuardMs), [&] {
      const auto it = std::find_if(arrivals_.begin(), arrivals_.end(), wanted);
      if (it != arrivals_.end()) found = *it;
      return found.has_value();
    }));
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Arrival> arrivals_;  // mutex_
};

// Waits (hang guard only) until `predicate` holds, looking every 20 us.
bool eventually(const std::function<bool()>& predicate) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return true;
}

// ---- a service with our sampler ------------------------------------------------------

// A service of instance type 1 capturing kContext through our sampler, which
// writes a block every intervalUs. The sampler it leaves is ended here.
class SamplerService {
 public:
  explicit SamplerService(int intervalUs) : service_(1) {
    platform_test::setEnvironment("AUDIOSAMPLE_BLOCK_INTERVAL_US", std::to_string(intervalUs));
    service_.audioData.connect(&receiver_, &ArrivalRecorder::onAudio);
    static int services = 0;
    service_.init(std::int64_t{platform::currentProcessId()} * 100 + ++services);
    started_ = service_.startMIc(false, kContext) &&
               receiver_.waitFor([](const Arrival&) { return true; }).has_value();
  }
  ~SamplerService() {
    service_.unInit();
    killSampler();
    acquisition::testAccess(service_).adoptSamplerForTesting({}, {});
  }
  SamplerService(const SamplerService&) = delete;
  SamplerService& operator=(const SamplerService&) = delete;

  [[nodiscard]] bool started() const { return started_; }
  acquisition::kelvAudioAcquisition& service() { return service_; }
  ArrivalRecorder& receiver() { return receiver_; }
  // The sampler's process, owned by the caller.
  ipc::KernelHandle samplerProcess() {
    return ipc::KernelHandle(acquisition::testAccess(service_).duplicateSamplerProcess());
  }
  void killSampler() {
    const ipc::KernelHandle process = samplerProcess();
    if (process) static_cast<void>(platform::terminateProcess(process.get(), 9));
  }

 private:
  ArrivalRecorder receiver_;  // before the service: disconnected after it
  acquisition::kelvAudioAcquisition service_;
  bool started_ = false;
};

void printRow(const char* label, const Percentiles& p, const Percentiles* base) {
  if (base == nullptr) {
    std::printf("  %-44s %9.2f %9.2f %9.1f   (baseline)\n", label, p.p50, p.p99, p.max);
  } else {
    std::printf("  %-44s %9.2f %9.2f %9.1f   %6.2fx %6.2fx\n", label, p.p50, p.p99, p.max,
                p.p50 / base->p50, p.p99 / base->p99);
  }
}

void printHeading(const char* title) {
  std::printf("\n%-46s %9s %9s %9s   %7s %7s\n", title, "p50", "p99", "max", "p50", "p99");
}

// ---- 1. isStaringMic round trips -----------------------------------------------------

struct RoundTrips {
  Percentiles bare;
  Percentiles query;
};

std::optional<RoundTrips> roundTrips(SamplerService& live, PeerProcess& peer, const char* title) {
  std::vector<double> bare;
  std::vector<double> query;
  for (int round = 0; round < kWarmUpRounds + kRoundTripRounds; ++round) {
    std::int64_t start = nowNs();
    if (!peer.bareRoundTrip()) return std::nullopt;
    const double bareUs = static_cast<double>(nowNs() - start) / 1'000.0;
    start = nowNs();
    if (!live.service().isStaringMic(kContext)) return std::nullopt;
    const double queryUs = static_cast<double>(nowNs() - start) / 1'000.0;
    if (round < kWarmUpRounds) continue;
    bare.push_back(bareUs);
    query.push_back(queryUs);
  }
  std::printf("%s, %d rounds each, taking turns\n", title, kRoundTripRounds);
  const RoundTrips figures{percentiles(bare), percentiles(query)};
  printRow("bare event round trip (peer process)", figures.bare, nullptr);
  printRow("isStaringMic (REQ action 6, our sampler)", figures.query, &figures.bare);
  return figures;
}

// ---- 1b. an idle sampler --------------------------------------------------------------

// Context switches of every thread of a process so far (/proc), voluntary
// and not: each is a wake. Nullopt if the process is not there.
std::optional<std::uint64_t> contextSwitches(std::uint32_t pid) {
  std::error_code error;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::uint64_t total = 0;
  bool any = false;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") == std::string::npos) continue;
      total += std::stoull(line.substr(line.find(':') + 1));
      any = true;
    }
  }
  if (error || !any) return std::nullopt;
  return total;
}

// The sampler's wakes a second once its last context has stopped: nothing
// to capture, play or answer. Goal: at most 10.
std::optional<double> idleWakesPerSecond(SamplerService& live) {
  constexpr auto kWindow = std::chrono::seconds(5);
  const std::wstring prefix = acquisition::testAccess(live.service()).instancePrefix();
  const std::wstring stem = L"audiosample_1";
  if (!prefix.starts_with(stem) || prefix.size() == stem.size()) return std::nullopt;
  const auto pid = static_cast<std::uint32_t>(std::stoul(prefix.substr(stem.size())));
  if (!live.service().stopMIc(kContext)) return std::nullopt;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last rounds settle
  const auto before = contextSwitches(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kWindow);
  const auto after = contextSwitches(pid);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!before || !after) return std::nullopt;
  return static_cast<double>(*after - *before) / seconds;
}

// ---- 2. capture delivery -------------------------------------------------------------

struct Delivery {
  Percentiles latency;            // us
  Percentiles baseline;           // us
  std::uint64_t expected = 0;     // sequence numbers from the first to the last received
  std::uint64_t lost = 0;         // of them never received
  std::uint64_t gaps = 0;         // runs of lost blocks
  std::uint64_t lateWrites = 0;   // gaps after which the sampler wrote late, then caught up
  std::uint64_t duplicates = 0;   // a block received again right after itself
  std::size_t baselineWakes = 0;  // of the peer's paced pongs
  std::int64_t baselinePongs = 0;
  double producedPerSecond = 0;
  [[nodiscard]] double lostFraction() const {
    return expected == 0 ? 0 : static_cast<double>(lost) / static_cast<double>(expected);
  }
};

// Gaps in the sequence numbers. A gap whose next block was captured more than
// half an interval after its time is one the sampler caused: it wrote late
// and then wrote the blocks it owed back to back, and the capture thread
// reads only the block that the header names last.
void countLosses(const std::vector<Arrival>& arrivals, const Rate& rate, Delivery& result) {
  result.expected = arrivals.back().sequence - arrivals.front().sequence + 1;
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    const Arrival& before = arrivals[i - 1];
    const Arrival& after = arrivals[i];
    if (after.sequence <= before.sequence) {
      ++result.duplicates;
      continue;
    }
    const std::uint64_t step = after.sequence - before.sequence;
    if (step == 1) continue;
    ++result.gaps;
    result.lost += step - 1;
    const auto due = static_cast<std::int64_t>(step) * rate.intervalUs + rate.intervalUs / 2;
    if (after.captureUs - before.captureUs > due) ++result.lateWrites;
  }
}

std::optional<Delivery> delivery(const Rate& rate, PeerProcess& peer) {
  SamplerService live(rate.intervalUs);
  if (!live.started()) return std::nullopt;
  static_cast<void>(live.receiver().take());
  // The baseline runs meanwhile, at the sampler's pace.
  const std::int64_t pongs = std::int64_t{rate.measureMs} * 1'000 / rate.intervalUs;
  std::vector<double> baseline = peer.pacedOneWays(rate.intervalUs, pongs);
  if (baseline.empty()) return std::nullopt;
  const std::vector<Arrival> arrivals = live.receiver().take();
  if (arrivals.size() < 2) return std::nullopt;
  Delivery result;
  std::vector<double> latency;
  for (const Arrival& arrival : arrivals) {
    latency.push_back(static_cast<double>(arrival.arrivalNs) / 1'000.0 -
                      static_cast<double>(arrival.captureUs));
  }
  result.latency = percentiles(latency);
  result.baseline = percentiles(baseline);
  result.baselineWakes = baseline.size();
  result.baselinePongs = pongs;
  countLosses(arrivals, rate, result);
  const double spanUs = static_cast<double>(arrivals.back().captureUs - arrivals.front().captureUs);
  if (spanUs > 0) {
    result.producedPerSecond = static_cast<double>(result.expected - 1) * 1e6 / spanUs;
  }
  return result;
}

// ---- 3. relaunch ---------------------------------------------------------------------

// The object directory's sweep, which a process runs at its first open: how long one
// takes now, and how many objects a sampler's start makes.
struct Sweep {
  std::string path;
  std::size_t entries = 0;
  std::size_t samplerObjects = 0;  // named with the current sampler's prefix
  Percentiles us;
};

Sweep measureSweep(SamplerService& live) {
  Sweep sweep;
  const int directory = platform::posix::openObjectDirectory(&sweep.path);
  if (directory < 0) return sweep;
  ::close(directory);
  const std::string prefix =
      platform::toUtf8(acquisition::testAccess(live.service()).instancePrefix());
  std::error_code ignored;
  for (auto it = fs::directory_iterator(sweep.path, ignored); it != fs::directory_iterator();
       it.increment(ignored)) {
    ++sweep.entries;
    if (!prefix.empty() && it->path().filename().string().find(prefix) != std::string::npos) {
      ++sweep.samplerObjects;
    }
  }
  std::vector<double> sweeps;
  for (int i = 0; i < 50; ++i) {
    const std::int64_t start = nowNs();
    platform::posix::sweepStaleObjects();
    sweeps.push_back(static_cast<double>(nowNs() - start) / 1'000.0);
  }
  sweep.us = percentiles(sweeps);
  return sweep;
}

// What the relaunch logs, in its order: the capture thread sees the exit,
// the service has started the new process, the sampler's first line, its
// start-up answer, the new capture thread, the replayed capture context.
enum Mark : std::size_t { kExited, kSpawned, kSamplerStarted, kAnswered, kEntered, kReplayed };
const std::vector<std::string> kMarkTexts = {
    "_MicAudioOuputThread process exit!", "_spawn_helper ", "] start type=", "action=0 ",
    "_MicAudioOuputThread enter thread",  "action=1 "};

struct Kill {
  std::int64_t killNs = 0;
  std::int64_t bareSeenNs = 0;  // the kill seen through the process handle at once
  std::int64_t firstBlockNs = 0;
  std::vector<std::int64_t> marks;  // by Mark
};

struct Phases {
  std::vector<double> bareSeen, detection, spawned, launch, answered, startUp, replay, delay,
      afterDelay, total;
  std::vector<double> watchDelay;  // a module log line written -> seen by the watch
  std::vector<double> traceLine;   // one debug trace line, as detection writes before its log line
  Sweep sweep;
};

// The first moment of each mark after the kill and before its first block.
bool placeMarks(const std::vector<acquisition_bench::LogWatch::Seen>& seen, Kill& kill) {
  kill.marks.assign(kMarkTexts.size(), 0);
  for (const auto& line : seen) {
    if (line.ns < kill.killNs || line.ns > kill.firstBlockNs || kill.marks[line.text] != 0)
      continue;
    kill.marks[line.text] = line.ns;
  }
  return std::none_of(kill.marks.begin(), kill.marks.end(),
                      [](std::int64_t ns) { return ns == 0; });
}

std::optional<Phases> relaunches(SamplerService& live, const BenchFolder& folder) {
  acquisition_bench::LogWatch watch({folder.moduleLog(), folder.samplerLog()}, kMarkTexts);
  if (!watch.ok()) return std::nullopt;
  std::vector<Kill> kills;
  for (int i = 0; i < kKills; ++i) {
    // Audio flows from the current sampler for a while before each kill.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    static_cast<void>(live.receiver().take());
    const ipc::KernelHandle process = live.samplerProcess();
    if (!process) return std::nullopt;
    Kill kill;
    kill.killNs = nowNs();
    if (!platform::terminateProcess(process.get(), 9) ||
        platform::waitForSingleObject(process.get(), kGuardMs) != platform::kWaitObject0) {
      return std::nullopt;
    }
    kill.bareSeenNs = nowNs();
    const std::int64_t killedAtUs = kill.killNs / 1'000;
    const auto first = live.receiver().waitFor(
        [&](const Arrival& arrival) { return arrival.captureUs > killedAtUs; });
    if (!first) return std::nullopt;
    kill.firstBlockNs = first->arrivalNs;
    kills.push_back(kill);
  }
  Phases phases;
  // The watch's own delay, in every mark: a module log line, written here.
  for (int i = 0; i < kKills; ++i) {
    const std::size_t before = watch.seen().size();
    const std::int64_t written = nowNs();
    diag::ModuleLogger::info(L"kelvAudioAcquisition::_MicAudioOuputThread enter thread (probe)");
    if (!eventually([&] { return watch.seen().size() > before; })) return std::nullopt;
    phases.watchDelay.push_back(static_cast<double>(watch.seen().back().ns - written) / 1e6);
  }
  for (int i = 0; i < kKills; ++i) {
    const std::int64_t start = nowNs();
    diag::debugTrace(L"pkr-Audio: sampler_bench probe.");
    phases.traceLine.push_back(static_cast<double>(nowNs() - start) / 1e6);
  }
  phases.sweep = measureSweep(live);
  const auto seen = watch.seen();
  for (Kill& kill : kills) {
    if (!placeMarks(seen, kill)) return std::nullopt;
    const auto ms = [](std::int64_t from, std::int64_t to) {
      return static_cast<double>(to - from) / 1e6;
    };
    const auto& m = kill.marks;
    phases.bareSeen.push_back(ms(kill.killNs, kill.bareSeenNs));
    phases.detection.push_back(ms(kill.killNs, m[kExited]));
    phases.spawned.push_back(ms(m[kExited], m[kSpawned]));
    phases.launch.push_back(ms(m[kExited], m[kSamplerStarted]));
    phases.answered.push_back(ms(m[kSamplerStarted], m[kAnswered]));
    phases.startUp.push_back(ms(m[kSamplerStarted], m[kEntered]));
    phases.replay.push_back(ms(m[kEntered], m[kReplayed]));
    phases.delay.push_back(ms(m[kEntered], kill.firstBlockNs));
    phases.afterDelay.push_back(ms(m[kEntered], kill.firstBlockNs) - 1'000.0);
    phases.total.push_back(ms(kill.killNs, kill.firstBlockNs));
  }
  return phases;
}

double median(std::vector<double> samples) { return percentiles(samples).p50; }
double maximum(std::vector<double> samples) { return percentiles(samples).max; }

void printPhase(const char* label, const std::vector<double>& samples) {
  std::printf("  %-58s %9.2f %9.2f\n", label, median(samples), maximum(samples));
}

void printRelaunches(const Phases& phases) {
  std::printf("\nRelaunch, %d kills at 100 blocks/s, milliseconds; the logs' lines as read\n",
              kKills);
  std::printf("  %-58s %9s %9s\n", "", "median", "max");
  const std::pair<const char*, std::vector<double> Phases::*> rows[] = {
      {"baseline: kill seen through the process handle at once", &Phases::bareSeen},
      {"in every mark below: the watch's own delay (line -> seen)", &Phases::watchDelay},
      {"detection: kill -> capture thread's \"process exit!\"", &Phases::detection},
      {"   of it: its debug trace line just before (one timed alone)", &Phases::traceLine},
      {"launch: -> the new sampler's first log line", &Phases::launch},
      {"   beside it: -> createProcess returned (\"_spawn_helper\")", &Phases::spawned},
      {"start-up answer: -> the new capture thread entered", &Phases::startUp},
      {"   of it: the sampler made its channels, answered action 0", &Phases::answered},
      {"start delay: -> the first audio block", &Phases::delay},
      {"   of it: beyond the fixed 1,000 ms", &Phases::afterDelay},
      {"   (beside it: the contexts replayed, action 1)", &Phases::replay},
      {"total: kill -> first audio block of the new sampler", &Phases::total},
  };
  for (const auto& [label, samples] : rows) printPhase(label, phases.*samples);
  const double detection = maximum(phases.detection);
  const double total = maximum(phases.total);
  std::printf("  ratio: detection / bare %.1fx (median); total / fixed delay %.3fx (max)\n",
              median(phases.detection) / std::max(median(phases.bareSeen), 1e-3), total / 1'000.0);
  std::printf("  goal: kill detected within 5 ms: %s (max %.2f ms)\n",
              detection <= 5.0 ? "met" : "MISSED", detection);
  std::printf("  goal: first block within 1,050 ms of the kill: %s (max %.1f ms)\n",
              total <= 1'050.0 ? "met" : "MISSED", total);
  const Sweep& sweep = phases.sweep;
  std::printf(
      "  one sweep of %s (%zu entries): p50 %.1f us, max %.1f us; a new sampler sweeps\n"
      "  once, at its first open, not for each of the %zu objects it makes fresh\n",
      sweep.path.c_str(), sweep.entries, sweep.us.p50, sweep.us.max, sweep.samplerObjects);
}

// ---- 4. a busy machine ----------------------------------------------------------------

constexpr int kBusyContexts = 4;
constexpr int kBusyMeasureMs = 10'000;
constexpr int kBusyIntervalUs = 10'000;  // per context: 400 blocks/s in all

using acquisition_test::BusyThreads;

struct BusyFigures {
  Percentiles latency;
  Percentiles bare;        // this side waits at normal priority
  Percentiles bareRaised;  // waits on a thread raised as the capture thread is
  std::wstring raisedAs;
  std::uint64_t expected = 0;
  std::uint64_t lost = 0;
  std::uint64_t duplicates = 0;
};

std::optional<BusyFigures> busyMachine(PeerProcess& peer, bool busy) {
  SamplerService live(kBusyIntervalUs);
  if (!live.started()) return std::nullopt;
  for (int i = 1; i < kBusyContexts; ++i) {
    if (!live.service().startMIc(false, kContext + i)) return std::nullopt;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::optional<BusyThreads> load;
  if (busy) load.emplace(2 * std::max(1u, std::thread::hardware_concurrency()));
  static_cast<void>(live.receiver().take());
  const std::int64_t pace = kBusyIntervalUs / kBusyContexts;
  const std::int64_t pongs = std::int64_t{kBusyMeasureMs} * 1'000 / pace / 2;
  BusyFigures figures;
  std::vector<double> bare = peer.pacedOneWays(pace, pongs);
  std::vector<double> raised;
  std::thread([&] {
    const platform::AudioThreadPriority priority;
    figures.raisedAs = priority.description();
    raised = peer.pacedOneWays(pace, pongs);
  }).join();
  load.reset();
  const std::vector<Arrival> arrivals = live.receiver().take();
  if (bare.empty() || raised.empty() || arrivals.size() < 2) return std::nullopt;
  std::vector<double> latency;
  for (int i = 0; i < kBusyContexts; ++i) {
    std::vector<Arrival> mine;
    for (const Arrival& arrival : arrivals) {
      if (arrival.context == kContext + i) mine.push_back(arrival);
    }
    if (mine.size() < 2) return std::nullopt;
    Delivery losses;
    countLosses(mine, {kBusyIntervalUs, 100, kBusyMeasureMs}, losses);
    figures.expected += losses.expected;
    figures.lost += losses.lost;
    figures.duplicates += losses.duplicates;
  }
  for (const Arrival& arrival : arrivals) {
    latency.push_back(static_cast<double>(arrival.arrivalNs) / 1'000.0 -
                      static_cast<double>(arrival.captureUs));
  }
  figures.latency = percentiles(latency);
  figures.bare = percentiles(bare);
  figures.bareRaised = percentiles(raised);
  return figures;
}

void printBusyMachine(PeerProcess& peer) {
  const unsigned threads = 2 * std::max(1u, std::thread::hardware_concurrency());
  printHeading("A busy machine: 4 contexts, 400 blocks/s, us");
  std::optional<BusyFigures> idle;
  for (const bool busy : {false, true}) {
    const auto figures = busyMachine(peer, busy);
    if (!figures) {
      std::printf("  %s run failed\n", busy ? "busy" : "idle");
      continue;
    }
    if (!busy) idle = figures;
    std::printf("%s, %d ms\n", busy ? (std::to_string(threads) + " busy threads").c_str() : "idle",
                kBusyMeasureMs);
    printRow("bare one-way wake, normal priority", figures->bare, nullptr);
    printRow("delivery to the receiver", figures->latency, &figures->bare);
    printRow("bare one-way wake, raised", figures->bareRaised, &figures->bare);
    std::printf("  (raised as: %s)\n", platform::toUtf8(figures->raisedAs).c_str());
    std::printf("  %llu of %llu blocks lost, %llu received twice; goal 0 lost: %s\n",
                static_cast<unsigned long long>(figures->lost),
                static_cast<unsigned long long>(figures->expected),
                static_cast<unsigned long long>(figures->duplicates),
                figures->lost == 0 ? "met" : "MISSED");
  }
  if (idle) {
    const double ratio = idle->latency.p99 / idle->bare.p99;
    std::printf("goal: idle delivery p99 within 1.2x the bare wake: %s (%.2fx)\n",
                ratio <= 1.2 ? "met" : "MISSED", ratio);
  }
}

// `busyOnly`: the busy machine's section alone (the word "busy" on the
// command line), to repeat it.
int run(bool busyOnly) {
  const BenchFolder folder;
  if (!diag::openModuleLog(*diag::ModuleLogger::instance(), folder.moduleLogFolder().wstring())) {
    std::fprintf(stderr, "cannot open the module log\n");
    return 1;
  }
  PeerProcess peer;
  if (!peer.running()) {
    std::fprintf(stderr, "the peer did not start\n");
    return 1;
  }
  if (busyOnly) {
    printBusyMachine(peer);
    return 0;
  }
  int status = 0;
  const auto failed = [&](const char* what) {
    std::fprintf(stderr, "%s failed\n", what);
    status = 1;
  };

  printHeading("Round trips, microseconds");
  std::optional<Phases> relaunched;
  std::optional<RoundTrips> logged;
  std::optional<RoundTrips> unlogged;
  std::optional<double> idleWakes;
  {
    SamplerService live(kRates[0].intervalUs);
    if (!live.started()) {
      std::fprintf(stderr, "the service did not start our sampler\n");
      return 1;
    }
    logged = roundTrips(live, peer, "Both logs written");
    relaunched = relaunches(live, folder);
    if (!relaunched) failed("the relaunch");
    diag::ModuleLogger::instance()->close();
    unlogged = roundTrips(live, peer, "Without the module log (closed)");
    idleWakes = idleWakesPerSecond(live);
  }
  std::optional<RoundTrips> quiet;
  {
    // The sampler writes a log line per action answered; here each goes to
    // the null device: made and written, kept nowhere.
    platform_test::setEnvironment("AUDIOSAMPLE_LOG", "/dev/null");
    SamplerService live(kRates[0].intervalUs);
    platform_test::setEnvironment("AUDIOSAMPLE_LOG", folder.samplerLog().string());
    if (live.started()) {
      quiet = roundTrips(live, peer, "Without the module log, the sampler's on /dev/null");
    }
  }
  if (!logged || !unlogged || !quiet) {
    failed("the round trips");
  } else {
    std::printf(
        "  p50 split: bare %.2f + module log lines %.2f + the sampler's line into its file"
        " %.2f + the rest of REQ (the sampler's line made and written to /dev/null) %.2f us\n",
        logged->bare.p50, logged->query.p50 - unlogged->query.p50,
        unlogged->query.p50 - quiet->query.p50, quiet->query.p50 - quiet->bare.p50);
  }

  if (relaunched) printRelaunches(*relaunched);
  if (idleWakes) {
    std::printf("\nThe sampler with no context at all: %.1f wakes a second (all its threads)\n",
                *idleWakes);
    std::printf("goal: at most 10 wakes a second: %s\n", *idleWakes <= 10 ? "met" : "MISSED");
  } else {
    failed("the idle sampler's wakes");
  }

  printHeading("Capture delivery: capture time -> receiver, us");
  std::optional<Delivery> at1000;
  for (const Rate& rate : kRates) {
    const auto figures = delivery(rate, peer);
    if (!figures) {
      failed("a delivery run");
      continue;
    }
    if (rate.blocksPerSecond == 1'000) at1000 = figures;
    char label[80];
    std::printf("%d blocks/s (interval %d us), %d ms\n", rate.blocksPerSecond, rate.intervalUs,
                rate.measureMs);
    printRow("bare one-way wake, peer paced alike", figures->baseline, nullptr);
    printRow("delivery to the receiver", figures->latency, &figures->baseline);
    std::snprintf(label, sizeof label, "%llu of %llu blocks lost",
                  static_cast<unsigned long long>(figures->lost),
                  static_cast<unsigned long long>(figures->expected));
    std::printf("  %-44s %.3f %%; max latency %.0f us; sampler wrote %.0f blocks/s\n", label,
                100 * figures->lostFraction(), figures->latency.max, figures->producedPerSecond);
    std::printf(
        "  %llu gaps, %llu of them after a late write and its catch-up burst; "
        "%llu blocks received twice\n",
        static_cast<unsigned long long>(figures->gaps),
        static_cast<unsigned long long>(figures->lateWrites),
        static_cast<unsigned long long>(figures->duplicates));
    std::printf("  baseline: %zu wakes for %lld paced pongs, %.3f %% merged\n",
                figures->baselineWakes, static_cast<long long>(figures->baselinePongs),
                100.0 * (1.0 - static_cast<double>(figures->baselineWakes) /
                                   static_cast<double>(figures->baselinePongs)));
    std::printf("  goal: delivery p99 under 200 us: %s\n",
                figures->latency.p99 < 200 ? "met" : "MISSED");
  }
  if (at1000) {
    std::printf("goal: no block lost at 1,000 blocks/s: %s\n",
                at1000->lost == 0 ? "met" : "MISSED");
  }
  printBusyMachine(peer);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::wstring prefix; acquisition_bench::startedAsPeer(argc, argv, prefix)) {
    return acquisition_bench::runPeer(prefix);
  }
  return run(argc > 1 && std::string_view(argv[1]) == "busy");
}
