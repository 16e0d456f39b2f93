// What a captured block costs, per block, on each side, each figure beside
// its baseline in the same run:
//
// - The host's capture thread (user-space instructions and CPU time of that
//   thread alone, read on it from inside a receiver): our sampler writing
//   the input sequence record, a round's blocks back to back and one event
//   per round; the same sampler told to ignore the host's records (no
//   record, one event per block spread across the round, the contents
//   compared); and the floor, two processes of this program's own: a peer
//   writes the 16 blocks of a round into shared memory and sets one event,
//   and a thread that waits for it copies each block out once. 16 capture
//   contexts at 100 blocks/s each.
// - The sampler's CPU time per block (its threads' run time from
//   /proc/<pid>/task/*/schedstat) with one event per round beside one per
//   block, from the same two runs.
//
// A run that delivers no block, or whose counts show a loss that the
// receiver did not see, fails the benchmark. Linux only (perf events,
// /proc).
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "clientcommon/sigslot.h"
#include "ipc/named_objects.h"
#include "platform/objects/kernel_objects.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"
#include "support/test_access.h"
#include "support/test_environment.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kFirstContext = 100;
constexpr std::int64_t kContexts = 16;
constexpr std::size_t kBlockBytes = 1'764;
constexpr std::size_t kSlots = 16;
constexpr auto kWarmUp = std::chrono::seconds(1);
constexpr auto kMeasure = std::chrono::seconds(5);
constexpr std::uint32_t kGuardMs = 20'000;  // hang guard only
constexpr std::string_view kFloorStem = "floorpeer:";

// ---- counters of the calling thread --------------------------------------------------

// User-space instructions of the thread that opened it, and its CPU time.
class ThreadCounter {
 public:
  ThreadCounter() {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    if (fd_ < 0) openError_ = errno;
  }
  ~ThreadCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  ThreadCounter(const ThreadCounter&) = delete;
  ThreadCounter& operator=(const ThreadCounter&) = delete;

  struct Sample {
    std::int64_t cpuNs = 0;
    std::optional<std::uint64_t> instructions;
  };
  // Why instructions are not counted (errno of perf_event_open), 0 if they are.
  [[nodiscard]] int openError() const { return openError_; }
  [[nodiscard]] Sample sample() const {
    Sample sample;
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    sample.cpuNs = std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
    std::uint64_t count = 0;
    if (fd_ >= 0 && ::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
      sample.instructions = count;
    }
    return sample;
  }

 private:
  int fd_ = -1;
  int openError_ = 0;
};

struct PerBlock {
  std::uint64_t blocks = 0;
  double cpuNs = 0;
  std::optional<double> instructions;
};

PerBlock perBlock(const ThreadCounter::Sample& start, const ThreadCounter::Sample& end,
                  std::uint64_t blocks) {
  PerBlock figure;
  figure.blocks = blocks;
  if (blocks == 0) return figure;
  figure.cpuNs = static_cast<double>(end.cpuNs - start.cpuNs) / static_cast<double>(blocks);
  if (start.instructions && end.instructions) {
    figure.instructions =
        static_cast<double>(*end.instructions - *start.instructions) / static_cast<double>(blocks);
  }
  return figure;
}

// The run time of every thread of a process, nanoseconds.
std::int64_t processRunNs(std::uint32_t pid) {
  std::int64_t total = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream stat(task.path() / "schedstat");
    std::int64_t runNs = 0;
    if (stat >> runNs) total += runNs;
  }
  return total;
}

// ---- the service with our sampler ----------------------------------------------------

// Connected to the audio data signal: counts blocks on the capture thread
// and samples that thread's counters when the main thread asks.
class Probe : public sigslot::has_slots {
 public:
  void onAudio(std::int64_t /*context*/, const std::string& /*audio*/,
               const std::string& /*second*/) {
    if (!counter_) counter_.emplace();
    blocks_.fetch_add(1, std::memory_order_relaxed);
    int wanted = phase_.load(std::memory_order_acquire);
    if (wanted == kStartWanted || wanted == kEndWanted) {
      const auto sample = counter_->sample();
      if (wanted == kStartWanted) {
        start_ = sample;
        startBlocks_ = blocks_.load(std::memory_order_relaxed);
      } else {
        end_ = sample;
        endBlocks_ = blocks_.load(std::memory_order_relaxed);
      }
      phase_.store(wanted + 1, std::memory_order_release);
    }
  }
  [[nodiscard]] std::uint64_t blocks() const { return blocks_.load(); }
  // Asks the capture thread for a sample at its next block; false when none
  // came within the guard.
  bool mark(bool start) {
    const int wanted = start ? kStartWanted : kEndWanted;
    phase_.store(wanted, std::memory_order_release);
    for (int waited = 0; phase_.load(std::memory_order_acquire) == wanted; ++waited) {
      if (waited > static_cast<int>(kGuardMs)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  [[nodiscard]] PerBlock figure() const {
    return perBlock(start_, end_, endBlocks_ - startBlocks_);
  }

 private:
  static constexpr int kStartWanted = 1;
  static constexpr int kEndWanted = 3;
  std::atomic<int> phase_{0};
  std::atomic<std::uint64_t> blocks_{0};
  // The capture thread's alone, read by the main thread after mark().
  std::optional<ThreadCounter> counter_;
  ThreadCounter::Sample start_, end_;
  std::uint64_t startBlocks_ = 0, endBlocks_ = 0;
};

struct ServiceFigures {
  PerBlock host;
  double samplerNsPerBlock = 0;
  audiochatmic::CaptureCounts counts;
};

std::uint32_t samplerPidOf(acquisition::kelvAudioAcquisition& service) {
  const std::wstring prefix = acquisition::testAccess(service).instancePrefix();
  const std::wstring stem = L"audiosample_1";
  if (!prefix.starts_with(stem)) return 0;
  return static_cast<std::uint32_t>(std::stoul(prefix.substr(stem.size())));
}

std::optional<ServiceFigures> measureService(const fs::path& folder, bool records) {
  platform_test::setEnvironment(
      "AUDIOSAMPLE_FAULTS",
      records ? std::nullopt : std::optional<std::string>("ignore-host-records"));
  Probe probe;
  std::optional<ServiceFigures> figures;
  {
    acquisition::kelvAudioAcquisition service(1);
    service.audioData.connect(&probe, &Probe::onAudio);
    static int services = 0;
    service.init(std::int64_t{platform::currentProcessId()} * 100 + ++services);
    bool started = service.startMIc(false, kFirstContext);
    for (int waited = 0; started && probe.blocks() == 0; ++waited) {
      started = waited < static_cast<int>(kGuardMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::int64_t context = kFirstContext + 1; started && context < kFirstContext + kContexts;
         ++context) {
      started = service.startMIc(false, context);
    }
    const std::uint32_t pid = samplerPidOf(service);
    if (started && pid != 0) {
      std::this_thread::sleep_for(kWarmUp);
      const std::int64_t samplerStart = processRunNs(pid);
      if (probe.mark(true)) {
        std::this_thread::sleep_for(kMeasure);
        const std::int64_t samplerEnd = processRunNs(pid);
        if (probe.mark(false)) {
          ServiceFigures measured;
          measured.host = probe.figure();
          if (measured.host.blocks != 0) {
            measured.samplerNsPerBlock = static_cast<double>(samplerEnd - samplerStart) /
                                         static_cast<double>(measured.host.blocks);
          }
          if (service.getCaptureCounts(-1, &measured.counts)) figures = measured;
        }
      }
    }
    service.unInit();
    ipc::KernelHandle process(acquisition::testAccess(service).duplicateSamplerProcess());
    if (process) static_cast<void>(platform::terminateProcess(process.get(), 9));
    acquisition::testAccess(service).adoptSamplerForTesting({}, {});
    service.audioData.disconnect(&probe);
  }
  static_cast<void>(folder);
  return figures;
}

// ---- the floor: one copy and one wake per round, two processes -----------------------

std::wstring floorBlockName(const std::wstring& name) { return name + L"_block"; }
std::wstring floorEventName(const std::wstring& name) { return name + L"_round"; }
constexpr std::uint64_t kFloorBlockSize = kSlots * kBlockBytes;

// The peer: a round of 16 blocks into the shared block every 10 ms, one
// event per round, until `rounds` are written.
int runFloorPeer(const std::wstring& name, std::uint64_t rounds) {
  ipc::SharedMemory memory(floorBlockName(name), kFloorBlockSize);
  ipc::NamedEvent round(floorEventName(name));
  const std::span<std::byte> block = memory.bytes();
  if (block.size() < kFloorBlockSize || round.handle() == nullptr) return 2;
  std::vector<std::byte> audio(kBlockBytes);
  auto next = std::chrono::steady_clock::now();
  for (std::uint64_t n = 0; n < rounds; ++n) {
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
      audio[0] = static_cast<std::byte>(n);
      std::memcpy(block.data() + slot * kBlockBytes, audio.data(), audio.size());
    }
    round.set();
  }
  return 0;
}

std::optional<PerBlock> measureFloor() {
  const std::wstring name = L"capbench_" + std::to_wstring(platform::currentProcessId());
  ipc::SharedMemory memory(floorBlockName(name), kFloorBlockSize);
  ipc::NamedEvent round(floorEventName(name));
  if (memory.bytes().size() < kFloorBlockSize || round.handle() == nullptr) return std::nullopt;
  const auto rounds =
      static_cast<std::uint64_t>((kWarmUp + kMeasure + kWarmUp) / std::chrono::milliseconds(10));
  platform::ProcessInformation started;
  std::uint32_t error = 0;
  const std::wstring commandLine =
      platform::fromUtf8(std::string(kFloorStem)) + name + L":" + std::to_wstring(rounds);
  if (!platform::createProcess(platform::hostExecutablePath(), commandLine, L"", started, error)) {
    return std::nullopt;
  }
  ipc::KernelHandle process(started.process), thread(started.thread);
  const platform::Handle waitList[] = {process.get(), thread.get(), round.handle()};
  std::vector<std::string> copies(kSlots);
  const ThreadCounter counter;
  std::uint64_t blocks = 0;
  std::optional<ThreadCounter::Sample> start;
  std::optional<ThreadCounter::Sample> end;
  std::uint64_t startBlocks = 0;
  const auto begun = std::chrono::steady_clock::now();
  while (!end) {
    const std::uint32_t wait = platform::waitForMultipleObjects(waitList, 3, kGuardMs);
    if (wait != platform::kWaitObject0 + 2) break;
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
      copies[slot].assign(reinterpret_cast<const char*>(memory.bytes().data()) + slot * kBlockBytes,
                          kBlockBytes);
    }
    blocks += kSlots;
    const auto now = std::chrono::steady_clock::now();
    if (!start && now - begun >= kWarmUp) {
      start = counter.sample();
      startBlocks = blocks;
    } else if (start && now - begun >= kWarmUp + kMeasure) {
      end = counter.sample();
    }
  }
  static_cast<void>(platform::waitForSingleObject(process.get(), kGuardMs));
  if (!start || !end) return std::nullopt;
  return perBlock(*start, *end, blocks - startBlocks);
}

// ---- the report ------------------------------------------------------------------------

void printHost(const char* label, const PerBlock& figure, const PerBlock* base) {
  std::printf("  %-52s %8llu %10.0f %10s", label, static_cast<unsigned long long>(figure.blocks),
              figure.cpuNs,
              figure.instructions
                  ? std::to_string(static_cast<long long>(*figure.instructions)).c_str()
                  : "n/a");
  if (base != nullptr) {
    std::printf("   %6.2fx", figure.cpuNs / base->cpuNs);
    if (figure.instructions && base->instructions) {
      std::printf(" %6.2fx", *figure.instructions / *base->instructions);
    }
  }
  std::printf("\n");
}

int run() {
  const fs::path folder =
      fs::temp_directory_path() /
      ("audiochatmic-capture-record-bench-" + std::to_string(platform::currentProcessId()));
  fs::create_directories(folder / "data");
  platform_test::setEnvironment("XDG_DATA_HOME", (folder / "data").string());
  platform_test::setEnvironment("AUDIOSAMPLE_LOG", (folder / "audiosample.log").string());
  platform_test::setEnvironment("AUDIOSAMPLE_SINK", "none");
  platform_test::setEnvironment("AUDIOSAMPLE_SOURCE", "tone");
  platform_test::setEnvironment("AUDIOSAMPLE_BLOCK_INTERVAL_US", std::nullopt);

  const auto floor = measureFloor();
  const auto withRecord = measureService(folder, true);
  const auto withoutRecord = measureService(folder, false);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (!floor || !withRecord || !withoutRecord || floor->blocks == 0 ||
      withRecord->host.blocks == 0 || withoutRecord->host.blocks == 0) {
    std::fprintf(stderr, "capture_record_bench: a run delivered nothing\n");
    return 1;
  }
  if (withRecord->counts.possiblyLost != 0) {
    std::fprintf(stderr, "capture_record_bench: blocks possibly lost with the record\n");
    return 1;
  }

  std::printf("\nHost capture thread per block, %lld contexts at 100 blocks/s, %lld s each\n",
              static_cast<long long>(kContexts), static_cast<long long>(kMeasure.count()));
  std::printf("  %-52s %8s %10s %10s   %7s %7s\n", "", "blocks", "CPU ns", "instr", "CPU", "instr");
  printHost("floor: one copy and one wake per round (2 processes)", *floor, nullptr);
  printHost("with the record (one event per round)", withRecord->host, &*floor);
  printHost("without it (one event per block, contents compared)", withoutRecord->host, &*floor);
  std::printf("  with the record beside without it: CPU %.2fx",
              withRecord->host.cpuNs / withoutRecord->host.cpuNs);
  if (withRecord->host.instructions && withoutRecord->host.instructions) {
    std::printf(", instructions %.2fx",
                *withRecord->host.instructions / *withoutRecord->host.instructions);
  }
  std::printf(
      "\n  blocks lost (the service's counts): with %lld known, without %lld known and "
      "%lld possibly\n",
      static_cast<long long>(withRecord->counts.knownLost),
      static_cast<long long>(withoutRecord->counts.knownLost),
      static_cast<long long>(withoutRecord->counts.possiblyLost));
  if (!floor->instructions) {
    std::printf("  (instructions not counted here: perf_event_open: %s)\n",
                std::strerror(ThreadCounter().openError()));
  }
  std::printf("\nSampler CPU per block (all its threads)\n");
  std::printf("  one event per block (no record)              %8.0f ns   (baseline)\n",
              withoutRecord->samplerNsPerBlock);
  std::printf("  one event per round (with the record)        %8.0f ns   %6.2fx\n",
              withRecord->samplerNsPerBlock,
              withRecord->samplerNsPerBlock / withoutRecord->samplerNsPerBlock);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 1 && argv[0] != nullptr && std::string_view(argv[0]).starts_with(kFloorStem)) {
    const std::string_view rest = std::string_view(argv[0]).substr(kFloorStem.size());
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return 2;
    return runFloorPeer(platform::fromUtf8(rest.substr(0, colon)),
                        std::stoull(std::string(rest.substr(colon + 1))));
  }
  return run();
}
