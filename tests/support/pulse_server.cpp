// What the tests' server does alike on both platforms, through pactl, and
// the reference loop on it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <sstream>
#include <thread>

#include "support/pulse_server.h"

namespace pulse_test {
namespace {

// What "pactl list sinks" says of the sink `name`: its latency in
// microseconds, or nullopt when it is not listed or does not run. Each
// sink's block gives its state and name before its latency.
std::optional<long long> runningSinkLatency(const PulseServer& server, const std::string& name) {
  // The parser below matches pactl's English labels, which another locale would translate.
  const auto listing =
      runProgram({"env", "LC_ALL=C", "pactl", "--server=" + server.address(), "list", "sinks"});
  if (!listing) return std::nullopt;
  std::istringstream lines(*listing);
  bool ours = false;
  bool running = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string key;
    std::string value;
    fields >> key >> value;
    // A "Sink #3" line opens a new block, so what was learned of the previous sink must not carry
    // over to this one.
    if (key == "Sink") ours = running = false;
    if (key == "Name:") ours = value == name;
    if (key == "State:") running = value == "RUNNING";
    if (ours && running && key == "Latency:") return std::atoll(value.c_str());
  }
  return std::nullopt;
}

}  // namespace

// /dev/zero feeds pacat endless silence, which keeps the stream open for as long as this object
// lives. Construction blocks until the sink's latency has come down or the tries are used up.
SinkKeptRunning::SinkKeptRunning(const PulseServer& server, const std::string& sink)
    : stream_({"pacat", "--server=" + server.address(), "--playback", "--raw", "--format=s16le",
               "--rate=44100", "--channels=2", "--latency-msec=20", "--device=" + sink},
              "/dev/zero", "/dev/null") {
  if (!stream_.running()) return;
  // What the sink rendered ahead while idle plays out in real time.
  constexpr long long kLowLatencyUs = 50'000;
  for (int i = 0; i < 200 && !running_; ++i) {  // hang guard: 10 s
    const auto latency = runningSinkLatency(server, sink);
    // A sink that is not listed or not yet running gives nullopt and counts as not ready, like one
    // still too far ahead. The 20 ms stream leaves room below the 50 ms limit.
    running_ = latency && *latency < kLowLatencyUs;
    if (!running_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

ServerStopped::ServerStopped(const PulseServer& server)
    : socket_(server.address().substr(std::string("unix:").size())) {
  stopped_ = server.available() && signal("STOP");
}

ServerStopped::~ServerStopped() {
  // CONT goes out only if STOP got through. A stopped process does not act on SIGTERM until it is
  // continued, so this object should go before its server does.
  if (stopped_) static_cast<void>(signal("CONT"));
}

bool ServerStopped::signal(const std::string& name) const {
  // The shell gets the socket path as $0 and the signal name as $1. Arguments in cmdline end in
  // NUL bytes, turned into spaces here, so the space after $0 keeps "/a/native" from matching
  // "/a/native2". The list of processes is expanded before the first grep starts, so no grep finds
  // itself by its own pattern. The closing "true" makes the exit status zero even when the last
  // process did not match; success is told by "signalled", printed only after kill succeeded.
  const auto output =
      runProgram({"/bin/sh", "-c",
                  "for p in /proc/[0-9]*; do tr '\\000' ' ' <\"$p/cmdline\" 2>/dev/null |"
                  " grep -qF -- \"socket=$0 \" && kill -\"$1\" \"${p#/proc/}\" && echo signalled;"
                  " done; true",
                  socket_, name});
  return output && output->find("signalled") != std::string::npos;
}

bool PulseServer::unloadModule(int index) const {
  return pactl({"unload-module", std::to_string(index)}).has_value();
}

namespace {
// Takes "acm_sink" from a line such as "3 acm_sink module-null-sink.c". A failed listing gives an
// empty result, just as a server without entries does.
std::vector<std::string> secondColumn(const std::optional<std::string>& listing) {
  std::vector<std::string> names;
  if (!listing) return names;
  std::istringstream in(*listing);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string index;
    std::string name;
    if (fields >> index >> name) names.push_back(name);
  }
  return names;
}
}  // namespace

std::vector<std::string> PulseServer::sinkNames() const {
  return secondColumn(pactl({"list", "short", "sinks"}));
}

std::vector<std::string> PulseServer::sourceNames() const {
  return secondColumn(pactl({"list", "short", "sources"}));
}

namespace {

constexpr int kRate = 44'100;
// Two channels of two bytes make a frame of 4 bytes, so one second is 176,400 bytes.
constexpr double kBytesPerSecond = kRate * 4.0;
constexpr double kReferenceHz = 1'500;
constexpr double kReferencePeak = 8'000;
constexpr double kReferenceSeconds = 20;  // longer than any window
constexpr const char* kReferenceSink = "acm_reference";
constexpr const char* kRecording = "reference.raw";
using Clock = std::chrono::steady_clock;

// Builds 20 s of tone: 882,000 frames, or 3,528,000 bytes, with the same sample in both channels.
std::string referenceTone() {
  const auto frames = static_cast<std::size_t>(kReferenceSeconds * kRate);
  std::string bytes(frames * 4, '\0');
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // The unsigned copy makes the split into bytes plain: -8000 becomes 0xE0C0 and is stored low
    // byte first, as C0 E0, which is what s16le asks for.
    const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(
        std::lround(kReferencePeak * std::sin(2 * std::numbers::pi * kReferenceHz * t))));
    for (std::size_t c = 0; c < 2; ++c) {
      bytes[i * 4 + c * 2] = static_cast<char>(bits & 0xFFu);
      bytes[i * 4 + c * 2 + 1] = static_cast<char>(bits >> 8);
    }
  }
  return bytes;
}

// The inverse of the packing above: C0 E0 gives -8000 again. The unsigned bytes keep the low one
// from being sign-extended over the high one. The caller must make sure that the whole frame lies
// within `bytes`.
int leftSample(const std::string& bytes, std::size_t frame) {
  const auto low = static_cast<unsigned char>(bytes[frame * 4]);
  const auto high = static_cast<unsigned char>(bytes[frame * 4 + 1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

}  // namespace

// The recorder's file size over time, sampled by a thread of its own; the
// window's two moments. All under `mutex`.
struct ReferenceLoop::Progress {
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, std::uintmax_t>> sizes;
  Clock::time_point windowBegin;
  Clock::time_point windowEnd;
  std::atomic<bool> stop{false};
  std::thread sampler;
};

// Each early return leaves running_ false and the reason in why_; the destructor still runs later
// and clears away what was started. The tone plays once and lasts 20 s from the player's start, so
// the wait below and the window must both fit into that.
ReferenceLoop::ReferenceLoop(const PulseServer& server)
    : server_(server), progress_(std::make_unique<Progress>()) {
  if (!server.available()) {
    why_ = server.why();
    return;
  }
  sinkModule_ = server.loadNullSink(kReferenceSink).value_or(-1);
  if (sinkModule_ < 0) {
    why_ = "no reference sink";
    return;
  }
  if (!server.writeFile("reference-tone.raw", referenceTone())) {
    why_ = "the reference tone cannot be written";
    return;
  }
  const std::vector<std::string> format{"--raw", "--format=s16le", "--rate=44100", "--channels=2",
                                        "--server=" + server.address()};
  std::vector<std::string> recorder{"parec", "--latency-msec=10",
                                    "--device=" + std::string(kReferenceSink) + ".monitor"};
  recorder.insert(recorder.end(), format.begin(), format.end());
  recorder_ = server.startProgram(recorder, kRecording);
  std::vector<std::string> player{"pacat", "--latency-msec=50",
                                  "--device=" + std::string(kReferenceSink)};
  player.insert(player.end(), format.begin(), format.end());
  player.push_back(server.folderFile("reference-tone.raw"));
  player_ = server.startProgram(player, "reference-player.out");
  if (recorder_ < 0 || player_ < 0) {
    why_ = "parec or pacat cannot be run (Debian package: pulseaudio-utils)";
    return;
  }
  // The tone is back once the recording holds a loud sample (hang guard).
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    const std::string heard = server.fileBytes(kRecording);
    bool loud = false;
    for (std::size_t frame = 0; frame < heard.size() / 4 && !loud; ++frame) {
      // Half the peak, 4000, tells the tone from the silence recorded before it arrives.
      loud = std::abs(leftSample(heard, frame)) > kReferencePeak / 2;
    }
    if (loud) break;
    if (Clock::now() > deadline) {
      why_ = "the reference tone did not come back";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // This first entry is made before the thread exists, so it needs no lock. It also gives a window
  // begun right after construction a sample at or before its begin.
  progress_->sizes.emplace_back(Clock::now(), server.fileSize(kRecording));
  progress_->sampler = std::thread([this] {
    while (!progress_->stop.load()) {
      // The size is asked for outside the lock, so beginWindow() and endWindow() do not have to
      // wait for a file query.
      const std::uintmax_t size = server_.fileSize(kRecording);
      {
        const std::lock_guard lock(progress_->mutex);
        progress_->sizes.emplace_back(Clock::now(), size);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  running_ = true;
}

ReferenceLoop::~ReferenceLoop() {
  // The sampler uses server_ and progress_, so it is stopped and joined before anything else is
  // taken down. The sink is unloaded last, after its player and recorder have been ended.
  progress_->stop.store(true);
  if (progress_->sampler.joinable()) progress_->sampler.join();
  server_.endProgram(player_);
  server_.endProgram(recorder_);
  if (sinkModule_ >= 0) server_.unloadModule(sinkModule_);
}

void ReferenceLoop::beginWindow() {
  const std::lock_guard lock(progress_->mutex);
  progress_->windowBegin = Clock::now();
}

void ReferenceLoop::endWindow() {
  // One more sample of the size after the end, to bound it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::lock_guard lock(progress_->mutex);
  // Takes the wait off again, so the window ends about when endWindow() was called. The sleep
  // comes before the lock, which leaves the sampler free to add entries meanwhile.
  progress_->windowEnd = Clock::now() - std::chrono::milliseconds(20);
}

ReferenceLoop::Verdict ReferenceLoop::verdict() const {
  Verdict verdict;
  if (!running_) {
    verdict.figures = "no reference: " + why_;
    return verdict;
  }
  std::uintmax_t atBegin = 0;
  std::uintmax_t atEnd = 0;
  Clock::time_point begin;
  Clock::time_point end;
  {
    // Entries are in time order, so the last match wins. The sample's own time is kept, not the
    // window's moment, so that the byte counts and the seconds belong together.
    const std::lock_guard lock(progress_->mutex);
    // The last sample at or before each moment.
    for (const auto& [when, size] : progress_->sizes) {
      if (when <= progress_->windowBegin) {
        begin = when;
        atBegin = size;
      }
      if (when <= progress_->windowEnd) {
        end = when;
        atEnd = size;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(end - begin).count();
  // Returns with held false, so measureBesideReference() counts such a window as the environment's
  // failure.
  if (seconds <= 0 || atEnd <= atBegin) {
    verdict.figures = "reference: nothing recorded in the window";
    return verdict;
  }
  // 1.0 means that the recorder kept pace: 352,800 bytes in 2 s are 176,400 a second. The same
  // bytes over 2.2 s give 0.909, which is outside the 5% allowed below.
  const double rate = static_cast<double>(atEnd - atBegin) / seconds / kBytesPerSecond;
  // The tone as recorded in the window: its pitch, and the longest stretch
  // without it (a gap the server or the recorder left).
  const std::string heard = server_.fileBytes(kRecording);
  const std::size_t first = static_cast<std::size_t>(atBegin) / 4;
  // The file is read after the sizes were sampled; the smaller of the two lengths keeps
  // leftSample() within the bytes at hand.
  const std::size_t last = std::min(static_cast<std::size_t>(atEnd), heard.size()) / 4;
  int crossings = 0;
  std::size_t quiet = 0;
  std::size_t longestQuiet = 0;
  for (std::size_t frame = first; frame < last; ++frame) {
    const int sample = leftSample(heard, frame);
    // The first frame has no predecessor in the window, so counting starts with the second.
    if (frame > first && (leftSample(heard, frame - 1) < 0) != (sample < 0)) ++crossings;
    // At 1500 Hz a period is 29.4 frames and the tone moves about 1700 a frame near zero, so a
    // whole tone stays below 200 for hardly more than one frame at a time. Longer runs are gaps.
    quiet = std::abs(sample) < 200 ? quiet + 1 : 0;
    longestQuiet = std::max(longestQuiet, quiet);
  }
  const double frames = static_cast<double>(last > first ? last - first : 0);
  // A period crosses zero twice: 6000 crossings in 2 s make 1500 Hz.
  const double hz = frames > 0 ? crossings / 2.0 / (frames / kRate) : 0;
  const double gapMs = static_cast<double>(longestQuiet) * 1000.0 / kRate;
  // All three must hold: the rate, the pitch within 15 Hz, and no gap of 1 ms or more. 44 quiet
  // frames (0.998 ms) still pass, 45 (1.02 ms) do not.
  verdict.held = std::abs(rate - 1.0) <= 0.05 &&
                 std::abs(hz - kReferenceHz) <= kReferenceHz / 100 && gapMs < 1.0;
  char figures[200];
  std::snprintf(figures, sizeof figures,
                "reference over %.2f s: %.3f of the device rate, %.1f Hz for %.0f, longest gap "
                "%.1f ms",
                seconds, rate, hz, kReferenceHz, gapMs);
  verdict.figures = figures;
  return verdict;
}

bool measureBesideReference(const PulseServer& server,
                            const std::function<bool(ReferenceLoop&)>& measure) {
  for (int window = 1; window <= kEnvironmentTries; ++window) {
    // A new loop for each window plays the tone from its start again, so an earlier window does
    // not use up its 20 s.
    ReferenceLoop reference(server);
    if (!reference.running()) {
      // Without a reference every window is judged as ours.
      std::printf("no reference beside the measurement: %s\n", reference.why().c_str());
      static_cast<void>(measure(reference));
      return true;
    }
    // When our figures held, the reference is not consulted; its verdict matters only for telling
    // whose failure it was.
    if (measure(reference)) return true;
    const ReferenceLoop::Verdict verdict = reference.verdict();
    if (verdict.held) {
      std::printf("our figures failed beside a reference that held (%s)\n",
                  verdict.figures.c_str());
      return true;
    }
    std::printf("window %d of %d: the environment failed, not our code (%s)%s\n", window,
                kEnvironmentTries, verdict.figures.c_str(),
                window < kEnvironmentTries ? "; measuring again" : "");
    std::fflush(stdout);
  }
  return false;
}

}  // namespace pulse_test
