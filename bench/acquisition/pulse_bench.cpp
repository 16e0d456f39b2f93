// Our sampler through a real sound server (a private PulseAudio server with
// one null sink, started here), each figure beside a baseline measured in
// the same run on the same server:
//
// - Round trip: a click sent every 250 ms through a playback context of the
//   service (sendSoundData, 10 ms chunks paced by the clock after 40 ms of
//   silence sent at once, the jitter buffer's fill) into the null sink, found in the audio a
//   capture context receives from the sink's monitor; p50 and p99 from the send to the click's
//   capture. Baseline: the same clicks written to `pacat
//   --latency-msec=40` and found in what `parec --latency-msec=10` reads
//   from the same monitor. On both sides the time runs from the send of the
//   chunk that starts with the click to the arrival of the chunk (capture
//   block, or parec read) that holds its onset. A null sink renders ahead
//   and its monitor hands the audio on at once, so no device latency is in
//   either figure: they are the software's own.
// - CPU of the sampler per second of capture from the sink's monitor, one
//   context: every thread's run time (schedstat) and wakes (context
//   switches), beside parec on the same monitor in the same window (the
//   baseline). Goal: at most 1.2 times parec's run time.
// - Monitor capture while a player with the server's default buffering
//   (`pacat` without a latency) plays a tone into the sink, for 30 s: the
//   server hands the monitor on in bursts. Blocks the module lost (gaps in
//   the records' sequence numbers) and audio missing against the time that
//   passed, beside `parec --latency-msec=10` on the same monitor at the same
//   moment. Goal: 0 gaps, as parec.
//
// Linux only. Without pulseaudio installed it says so and ends.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audiosample/capture_record.h"
#include "bench_peer.h"
#include "click_round_trip.h"
#include "clientcommon/sigslot.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"
#include "support/pulse_server.h"
#include "support/test_access.h"
#include "support/test_environment.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace acquisition_bench;

constexpr const char* kSink = "acm_bench";
constexpr int kCpuSeconds = 5;
// ---- child programs -------------------------------------------------------------

struct Child {
  pid_t pid = -1;
  int fd = -1;  // its stdin (pacat) or stdout (parec)
  ~Child() {
    if (fd >= 0) ::close(fd);
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
};

// Runs the program with a pipe to its stdin (toChild) or from its stdout.
bool spawn(Child& child, std::vector<std::string> words, bool toChild) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild ? ends[0] : ends[1], toChild ? 0 : 1);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int result = posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild ? ends[0] : ends[1]);
  child.fd = toChild ? ends[1] : ends[0];
  if (result != 0) child.pid = -1;
  return result == 0;
}

std::vector<std::string> pulseTool(const char* tool, const std::string& device, int latencyMs) {
  return {tool,
          "--raw",
          "--format=s16le",
          "--rate=44100",
          "--channels=2",
          "--latency-msec=" + std::to_string(latencyMs),
          "--device=" + device};
}

// ---- the measurements --------------------------------------------------------------------

void printLatency(const char* label, std::vector<double> ms, const Percentiles* base,
                  Percentiles& out) {
  out = percentiles(ms);
  std::printf("  %-40s %4zu/%d %9.2f %9.2f %9.2f", label, ms.size(), kClicks, out.p50, out.p99,
              out.max);
  if (base != nullptr && base->p50 > 0) {
    std::printf("   %6.2fx %6.2fx\n", out.p50 / base->p50, out.p99 / base->p99);
  } else {
    std::printf("   (baseline)\n");
  }
}

std::vector<double> pacatToParec() {
  ClickFinder finder;
  Child recorder;
  Child player;
  if (!spawn(recorder, pulseTool("parec", std::string(kSink) + ".monitor", 10), false)) return {};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buffer[1'764];
    for (ssize_t got; !done && (got = ::read(recorder.fd, buffer, sizeof buffer)) > 0;) {
      finder.countFrames(static_cast<std::size_t>(got));
      finder.feed(buffer, static_cast<std::size_t>(got), nowNs());
    }
  });
  // The idle sink takes up parec's latency at its next wake.
  for (int i = 0; i < 1'000 && finder.framesSeen() < 44'100 / 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::int64_t> clicks;
  if (spawn(player, pulseTool("pacat", kSink, 40), true)) {
    clicks = sendClicks([&](const std::string& audio) {
      return ::write(player.fd, audio.data(), audio.size()) == static_cast<ssize_t>(audio.size());
    });
  }
  done = true;
  ::kill(recorder.pid, SIGTERM);
  reader.join();
  return roundTrips(clicks, finder.onsets());
}

// The same round trip through our Windows sampler's WASAPI backend, under
// Wine on this server (its PulseAudio driver follows PULSE_SERVER): the
// win32 build's wasapi_round_trip.exe, run here, prints one round trip a
// line. Nullopt, with the reason in `why`, where there is no such build or
// it did not run.
std::optional<std::vector<double>> wineRoundTrip(std::string& why) {
  const char* folder = std::getenv("AUDIOCHATMIC_WIN32_BIN");
  const fs::path program = fs::path(folder != nullptr ? folder : AUDIOCHATMIC_DEFAULT_WIN32_BIN) /
                           "wasapi_round_trip.exe";
  if (!fs::exists(program)) {
    why = "no " + program.string() +
          ": build the win32 preset, or name its bin folder in AUDIOCHATMIC_WIN32_BIN";
    return std::nullopt;
  }
  const char* prefix = std::getenv("WINEPREFIX");
  platform_test::ScopedEnvironment winePrefix(
      "WINEPREFIX", prefix != nullptr ? prefix : AUDIOCHATMIC_DEFAULT_WINEPREFIX);
  platform_test::ScopedEnvironment wineArch("WINEARCH", "win32");
  platform_test::ScopedEnvironment wineDebug("WINEDEBUG", "-all");
  // A sink without a description of its own is "Null Output" to Wine.
  const std::optional<std::string> output = pulse_test::runProgram(
      {"wine", program.string(), "pulse:Monitor of Null Output", "pulse:Null Output"});
  if (!output) {
    why = "wine " + program.string() + " failed";
    return std::nullopt;
  }
  std::vector<double> ms;
  std::istringstream lines(*output);
  for (std::string word; lines >> word;) {
    if (word == "round-trip-ms" && lines >> word) ms.push_back(std::strtod(word.c_str(), nullptr));
  }
  return ms;
}

// Run time (schedstat, nanoseconds) and wakes (context switches) of each
// thread of a process, by thread id, and its name.
struct ThreadTimes {
  std::string name;
  double runMs = 0;
  std::uint64_t wakes = 0;
};

std::map<std::string, ThreadTimes> threadTimesOf(pid_t pid) {
  std::map<std::string, ThreadTimes> threads;
  std::error_code ignored;
  for (const auto& task :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    ThreadTimes times;
    std::ifstream schedstat(task.path() / "schedstat");
    double ns = 0;
    if (schedstat >> ns) times.runMs = ns / 1e6;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Name:", 0) == 0) times.name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.find("ctxt_switches:") != std::string::npos) {
        times.wakes += std::stoull(line.substr(line.find(':') + 1));
      }
    }
    threads[task.path().filename().string()] = times;
  }
  return threads;
}

// What a process's threads used between two readings, per second.
struct CpuFigure {
  double runMsPerSecond = 0;
  double wakesPerSecond = 0;
  std::vector<ThreadTimes> threads;  // per second, the busiest first
};

CpuFigure cpuBetween(const std::map<std::string, ThreadTimes>& before,
                     const std::map<std::string, ThreadTimes>& after, double seconds) {
  CpuFigure figure;
  for (const auto& [id, end] : after) {
    const auto found = before.find(id);
    const ThreadTimes start = found != before.end() ? found->second : ThreadTimes{};
    const ThreadTimes used{
        end.name, (end.runMs - start.runMs) / seconds,
        static_cast<std::uint64_t>(static_cast<double>(end.wakes - start.wakes) / seconds + 0.5)};
    figure.runMsPerSecond += used.runMs;
    figure.wakesPerSecond += static_cast<double>(used.wakes);
    figure.threads.push_back(used);
  }
  std::sort(figure.threads.begin(), figure.threads.end(),
            [](const ThreadTimes& a, const ThreadTimes& b) { return a.runMs > b.runMs; });
  return figure;
}

void printCpu(const char* label, const CpuFigure& figure, const CpuFigure* base) {
  std::printf("  %-40s %9.3f %9.0f", label, figure.runMsPerSecond, figure.wakesPerSecond);
  if (base != nullptr && base->runMsPerSecond > 0) {
    std::printf("   %6.2fx %6.2fx\n", figure.runMsPerSecond / base->runMsPerSecond,
                figure.wakesPerSecond / base->wakesPerSecond);
  } else {
    std::printf("   (baseline)\n");
  }
  for (const ThreadTimes& thread : figure.threads) {
    std::printf("    thread %-33s %9.3f %9llu\n", thread.name.c_str(), thread.runMs,
                static_cast<unsigned long long>(thread.wakes));
  }
}

// Our sampler capturing the sink's monitor for one context and parec on the
// same monitor, measured in the same window: the run time and the wakes of
// every thread of each. Goal: the sampler at most 1.2 times parec's CPU.
// False if either did not run.
bool cpuAgainstParec() {
  std::printf("\nCPU per second of capture from the monitor, one context, %d s, one window\n",
              kCpuSeconds);
  std::printf("  %-40s %9s %9s   ratio run, wakes\n", "", "run ms/s", "wakes/s");
  LiveService live(std::string("pulse:") + kSink + ".monitor", std::string("none"));
  if (!live.service().startMIc(false, kCaptureContext) || !live.receiver.waitForBlocks(100)) {
    std::printf("  the sampler did not capture\n");
    return false;
  }
  Child recorder;
  if (!spawn(recorder, pulseTool("parec", std::string(kSink) + ".monitor", 10), false)) {
    std::printf("  parec did not start\n");
    return false;
  }
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buffer[1'764];
    for (ssize_t got; !done && (got = ::read(recorder.fd, buffer, sizeof buffer)) > 0;) {
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(2'500));  // the sink settles
  const auto sampler = static_cast<pid_t>(live.samplerPid());
  const auto samplerBefore = threadTimesOf(sampler);
  const auto parecBefore = threadTimesOf(recorder.pid);
  const std::uint64_t blocksBefore = live.receiver.blocks();
  const std::int64_t start = nowNs();
  std::this_thread::sleep_for(std::chrono::seconds(kCpuSeconds));
  const auto samplerAfter = threadTimesOf(sampler);
  const auto parecAfter = threadTimesOf(recorder.pid);
  const double seconds = static_cast<double>(nowNs() - start) / 1e9;
  const double blocks = static_cast<double>(live.receiver.blocks() - blocksBefore) / seconds;
  done = true;
  ::kill(recorder.pid, SIGTERM);
  reader.join();
  if (samplerAfter.empty() || parecAfter.empty()) {
    std::printf("  a process ended during the window\n");
    return false;
  }
  const CpuFigure parec = cpuBetween(parecBefore, parecAfter, seconds);
  const CpuFigure ours = cpuBetween(samplerBefore, samplerAfter, seconds);
  printCpu("parec --latency-msec=10", parec, nullptr);
  printCpu("our sampler, one capture context", ours, &parec);
  std::printf("  (the sampler delivered %.1f blocks/s)\n", blocks);
  const double ratio = ours.runMsPerSecond / parec.runMsPerSecond;
  std::printf("  goal: the sampler at most 1.2 x parec's CPU: %s (%.2fx)\n",
              ratio <= 1.2 ? "met" : "MISSED", ratio);
  return true;
}

constexpr int kMonitorSeconds = 30;

// A tone written to `pacat` as fast as it takes it: its default buffer
// (about 2 s) paces the writes.
class DefaultPlayer {
 public:
  DefaultPlayer() {
    std::vector<std::string> words = pulseTool("pacat", kSink, 0);
    words.erase(std::remove(words.begin(), words.end(), std::string("--latency-msec=0")),
                words.end());
    if (!spawn(player_, words, true)) return;
    ::fcntl(player_.fd, F_SETFL, ::fcntl(player_.fd, F_GETFL) | O_NONBLOCK);
    feeder_ = std::thread([this] {
      std::string audio(kChunkFrames * 4, '\0');
      double phase = 0;
      while (!done_) {
        for (std::size_t frame = 0; frame < kChunkFrames; ++frame) {
          const auto bits = static_cast<std::uint16_t>(
              static_cast<std::int16_t>(std::lround(8'000.0 * std::sin(phase))));
          phase += 2 * 3.141592653589793 * 440.0 / 44'100.0;
          for (std::size_t c = 0; c < 2; ++c) {
            audio[frame * 4 + c * 2] = static_cast<char>(bits & 0xFFu);
            audio[frame * 4 + c * 2 + 1] = static_cast<char>(bits >> 8);
          }
        }
        std::size_t sent = 0;
        while (!done_ && sent < audio.size()) {
          const ssize_t wrote = ::write(player_.fd, audio.data() + sent, audio.size() - sent);
          if (wrote > 0) {
            sent += static_cast<std::size_t>(wrote);
          } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }
      }
    });
  }
  ~DefaultPlayer() {
    done_ = true;
    if (feeder_.joinable()) feeder_.join();
  }
  DefaultPlayer(const DefaultPlayer&) = delete;
  DefaultPlayer& operator=(const DefaultPlayer&) = delete;
  [[nodiscard]] bool running() const { return player_.pid > 0; }

 private:
  Child player_;
  std::atomic<bool> done_{false};
  std::thread feeder_;
};

// parec on the monitor: the bytes it has read so far, counted by its reader.
class MonitorRecorder {
 public:
  MonitorRecorder() {
    if (!spawn(recorder_, pulseTool("parec", std::string(kSink) + ".monitor", 10), false)) return;
    reader_ = std::thread([this] {
      char buffer[1'764];
      for (ssize_t got; !done_ && (got = ::read(recorder_.fd, buffer, sizeof buffer)) > 0;) {
        bytes_ += static_cast<std::uint64_t>(got);
      }
    });
  }
  ~MonitorRecorder() {
    done_ = true;
    if (recorder_.pid > 0) ::kill(recorder_.pid, SIGTERM);
    if (reader_.joinable()) reader_.join();
  }
  MonitorRecorder(const MonitorRecorder&) = delete;
  MonitorRecorder& operator=(const MonitorRecorder&) = delete;
  [[nodiscard]] std::uint64_t bytes() const { return bytes_; }

 private:
  Child recorder_;
  std::atomic<bool> done_{false};
  std::atomic<std::uint64_t> bytes_{0};
  std::thread reader_;
};

// Audio missing over `seconds`, in ms: what the time asked for less what came.
double missingMs(std::uint64_t bytes, double seconds) {
  return seconds * 1'000.0 - static_cast<double>(bytes) * 1'000.0 / 176'400.0;
}

int monitorWhilePlaying(const fs::path& samplerLog) {
  std::printf("\nMonitor capture while pacat (default buffering) plays, %d s\n", kMonitorSeconds);
  DefaultPlayer player;
  if (!player.running()) {
    std::printf("  pacat did not start\n");
    return 1;
  }
  LiveService live(std::string("pulse:") + kSink + ".monitor", std::string("none"));
  if (!live.service().startMIc(false, kCaptureContext) || !live.receiver.waitForBlocks(100)) {
    std::printf("  the service did not start capturing from the monitor\n");
    return 1;
  }
  MonitorRecorder parec;
  std::this_thread::sleep_for(std::chrono::seconds(2));  // both have settled
  const std::uint64_t gapsBefore = live.receiver.gaps();
  const std::uint64_t missingBefore = live.receiver.missing();
  const std::uint64_t repeatsBefore = live.receiver.repeats();
  const std::uint64_t blocksBefore = live.receiver.blocks();
  const std::uint64_t closeBefore = live.receiver.closeArrivals();
  const std::uint64_t parecBefore = parec.bytes();
  const std::int64_t start = nowNs();
  std::this_thread::sleep_for(std::chrono::seconds(kMonitorSeconds));
  const double seconds = static_cast<double>(nowNs() - start) / 1e9;
  const std::uint64_t gaps = live.receiver.gaps() - gapsBefore;
  const std::uint64_t missing = live.receiver.missing() - missingBefore;
  const std::uint64_t repeats = live.receiver.repeats() - repeatsBefore;
  const std::uint64_t blocks = live.receiver.blocks() - blocksBefore;
  const std::uint64_t close = live.receiver.closeArrivals() - closeBefore;
  const std::uint64_t parecBytes = parec.bytes() - parecBefore;
  std::ifstream log(samplerLog);
  std::string line;
  std::uint64_t overruns = 0;
  while (std::getline(log, line)) overruns += line.find("capture overrun") != std::string::npos;
  std::printf("  %-40s %9s %9s %12s\n", "", "gaps", "blocks", "missing ms");
  std::printf("  %-40s %9llu %9llu %12.1f\n", "capture context (our sampler, module)",
              static_cast<unsigned long long>(gaps), static_cast<unsigned long long>(missing),
              missingMs(blocks * kChunkFrames * 4, seconds));
  std::printf("  %-40s %9s %9s %12.1f   (baseline)\n", "parec --latency-msec=10", "-", "-",
              missingMs(parecBytes, seconds));
  std::printf("  %llu blocks received, %llu twice or out of order; sampler ring overruns %llu\n",
              static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(repeats),
              static_cast<unsigned long long>(overruns));
  std::printf("  %llu blocks came within 1 ms of the one before (written in a burst)\n",
              static_cast<unsigned long long>(close));
  std::printf("  goal: 0 gaps, as parec: %s\n", gaps == 0 && repeats == 0 ? "met" : "MISSED");
  return 0;
}

}  // namespace

int main() {
  const fs::path folder =
      fs::temp_directory_path() / ("audiochatmic-pulse-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder / "data");
  platform_test::ScopedEnvironment data("XDG_DATA_HOME", (folder / "data").string());
  platform_test::ScopedEnvironment log("AUDIOSAMPLE_LOG", (folder / "audiosample.log").string());
  platform_test::ScopedEnvironment faults("AUDIOSAMPLE_FAULTS", std::nullopt);
  platform_test::ScopedEnvironment interval("AUDIOSAMPLE_BLOCK_INTERVAL_US", std::nullopt);
  int status = 0;
  {
    pulse_test::PulseServer server({kSink});
    if (!server.available()) {
      std::printf("pulse_bench: no sound server (%s)\n", server.why().c_str());
    } else {
      std::printf("Round trip through the null sink %s and its monitor, %d clicks (ms)\n", kSink,
                  kClicks);
      std::printf("  %-40s %9s %9s %9s %9s   ratio p50, p99\n", "", "found", "p50", "p99", "max");
      Percentiles base;
      Percentiles ours;
      printLatency("pacat (40 ms) | parec (10 ms)", pacatToParec(), nullptr, base);
      printLatency("playback context -> capture context",
                   serviceRoundTrip(std::string("pulse:") + kSink + ".monitor",
                                    std::string("pulse:") + kSink),
                   &base, ours);
      if (ours.p50 == 0) status = 1;
      std::string wineWhy;
      if (const auto wineMs = wineRoundTrip(wineWhy)) {
        Percentiles wine;
        printLatency("the same through Wine's WASAPI", *wineMs, &ours, wine);
      } else {
        std::printf("  %-40s skipped (%s)\n", "the same through Wine's WASAPI", wineWhy.c_str());
      }
      std::printf(
          "  (ratios: pacat | parec for the Linux backend, the Linux backend for WASAPI)\n");

      if (!cpuAgainstParec()) status = 1;
      status |= monitorWhilePlaying(folder / "audiosample.log");
    }
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return status;
}
