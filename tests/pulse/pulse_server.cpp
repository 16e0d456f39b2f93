// What the tests' server does alike on both platforms, through pactl.
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "pulse_server.h"

namespace pulse_test {
namespace {

// What "pactl list sinks" says of the sink `name`: its latency in
// microseconds, or nullopt when it is not listed or does not run. Each
// sink's block gives its state and name before its latency.
std::optional<long long> runningSinkLatency(const PulseServer& server, const std::string& name) {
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
    if (key == "Sink") ours = running = false;
    if (key == "Name:") ours = value == name;
    if (key == "State:") running = value == "RUNNING";
    if (ours && running && key == "Latency:") return std::atoll(value.c_str());
  }
  return std::nullopt;
}

}  // namespace

SinkKeptRunning::SinkKeptRunning(const PulseServer& server, const std::string& sink)
    : stream_({"pacat", "--server=" + server.address(), "--playback", "--raw", "--format=s16le",
               "--rate=44100", "--channels=2", "--latency-msec=20", "--device=" + sink},
              "/dev/zero", "/dev/null") {
  if (!stream_.running()) return;
  // What the sink rendered ahead while idle plays out in real time.
  constexpr long long kLowLatencyUs = 50'000;
  for (int i = 0; i < 200 && !running_; ++i) {  // hang guard: 10 s
    const auto latency = runningSinkLatency(server, sink);
    running_ = latency && *latency < kLowLatencyUs;
    if (!running_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

ServerStopped::ServerStopped(const PulseServer& server)
    : socket_(server.address().substr(std::string("unix:").size())) {
  stopped_ = server.available() && signal("STOP");
}

ServerStopped::~ServerStopped() {
  if (stopped_) static_cast<void>(signal("CONT"));
}

bool ServerStopped::signal(const std::string& name) const {
  const auto output =
      runProgram({"/bin/sh", "-c",
                  "for p in /proc/[0-9]*; do tr '\\000' ' ' <\"$p/cmdline\" 2>/dev/null |"
                  " grep -qF -- \"socket=$0 \" && kill -\"$1\" \"${p#/proc/}\" && echo signalled;"
                  " done; true",
                  socket_, name});
  return output && output->find("signalled") != std::string::npos;
}

// Only success counts: an empty output is still a value, while a failed pactl gives nullopt.
bool PulseServer::unloadModule(int index) const {
  return pactl({"unload-module", std::to_string(index)}).has_value();
}

namespace {
// Takes the second word of each line: "1 acm_first ..." gives "acm_first". Lines with fewer than
// two words are skipped. A failed listing gives an empty list, which looks the same as one without
// entries.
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

}  // namespace pulse_test
