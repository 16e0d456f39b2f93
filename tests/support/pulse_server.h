// A private PulseAudio sound server for tests: started with a runtime folder
// of its own and null sinks only (no hardware), ended by the destructor.
// While it runs, PULSE_SERVER in this process's environment names it, so
// every child (the sampler, a pactl, pacat or parec) talks to it alone.
//
// On Linux each PulseServer is a server of its own. Under Wine (the Windows
// suite) it is a Linux pulseaudio too, at the one address the suite's
// PULSE_SERVER names, so there is at most one at a time across the test
// processes (see pulse_server_win32.cpp). Where no server can be run
// (Windows itself, pulseaudio not installed) available() is false and why()
// says so.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pulse_test {

// The tests' server keeps to the clock on a loaded machine: real-time
// scheduling where the user may have it, and fragments larger than a
// desktop's default.
inline constexpr const char* kDaemonConfiguration =
    "realtime-scheduling = yes\n"
    "high-priority = yes\n"
    "default-fragments = 4\n"
    "default-fragment-size-msec = 25\n";

class PulseServer {
 public:
  // Starts the server with one null sink per name.
  explicit PulseServer(const std::vector<std::string>& nullSinks = {"acm_test_sink"});
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  [[nodiscard]] bool available() const { return running_; }
  [[nodiscard]] const std::string& why() const { return why_; }
  // "unix:<folder>/native", the value of PULSE_SERVER.
  [[nodiscard]] const std::string& address() const { return address_; }

  // pactl with these arguments against this server: its standard output, or
  // nullopt when it failed.
  [[nodiscard]] std::optional<std::string> pactl(const std::vector<std::string>& arguments) const;
  // Loads one more null sink; returns its module index (for unloadModule).
  [[nodiscard]] std::optional<int> loadNullSink(const std::string& name) const;
  bool unloadModule(int index) const;
  // Names in "pactl list short sinks" / "sources".
  [[nodiscard]] std::vector<std::string> sinkNames() const;
  [[nodiscard]] std::vector<std::string> sourceNames() const;

  // How our backends are told a null sink and its monitor: on Linux the
  // server's names ("acm_sink", "acm_sink.monitor"); through Wine's WASAPI
  // the endpoints' friendly names, which are the sink's description (this
  // rig sets it to the sink's name there) and "Monitor of <description>".
  [[nodiscard]] static std::string sinkDevice(const std::string& sink);
  [[nodiscard]] static std::string monitorDevice(const std::string& sink);
  // Whether the backends reach the server through Wine's WASAPI. Wine 8
  // lists a process's endpoints once, when it first asks, and sends no
  // endpoint notifications: a process does not see sinks come or go.
  [[nodiscard]] static bool throughWine();

  // Stops the server's process for the time, as a machine too busy to run
  // it would.
  void stopFor(std::chrono::milliseconds time) const;

  // A program of the server's side (pacat, parec) run in the background with
  // its standard output into the file `output` of the server's folder; the
  // returned id ends it (endProgram), -1 when it could not start.
  [[nodiscard]] int startProgram(const std::vector<std::string>& words,
                                 const std::string& output) const;
  void endProgram(int id) const;
  // A file of the server's folder as the programs there name it, its size
  // so far, its bytes, and one written there.
  [[nodiscard]] std::string folderFile(const std::string& name) const;
  [[nodiscard]] std::uintmax_t fileSize(const std::string& name) const;
  [[nodiscard]] std::string fileBytes(const std::string& name) const;
  bool writeFile(const std::string& name, const std::string& bytes) const;

 private:
  std::string folder_;
  std::string address_;
  std::string why_;
  int pid_ = -1;
  bool running_ = false;
  std::optional<std::string> previousAddress_;
  void* slot_ = nullptr;  // Windows: the suite-wide server slot held
};

// The reference for a measurement of our audio through the server: the
// server's own player (pacat) plays a tone into a null sink of its own and
// its own recorder (parec) records that sink's monitor, both at the small
// latencies our streams ask for, while a test measures ours. When the
// reference too came late or broken in the same window, the server or the
// machine did not keep up, and the window says nothing of our code.
class ReferenceLoop {
 public:
  // Starts both on the server and waits until the tone comes back.
  explicit ReferenceLoop(const PulseServer& server);
  ~ReferenceLoop();
  ReferenceLoop(const ReferenceLoop&) = delete;
  ReferenceLoop& operator=(const ReferenceLoop&) = delete;

  [[nodiscard]] bool running() const { return running_; }
  [[nodiscard]] const std::string& why() const { return why_; }
  // The window our code is measured in.
  void beginWindow();
  void endWindow();
  // Whether the reference kept to the clock in the window: its recorder got
  // audio at the device rate and the tone was whole, without gaps.
  struct Verdict {
    bool held = false;
    std::string figures;  // what was measured, for the test's output
  };
  [[nodiscard]] Verdict verdict() const;

 private:
  struct Progress;
  const PulseServer& server_;
  int sinkModule_ = -1;
  int player_ = -1;
  int recorder_ = -1;
  bool running_ = false;
  std::string why_;
  std::unique_ptr<Progress> progress_;
};

// How many windows a test measures at most while the environment fails.
inline constexpr int kEnvironmentTries = 4;

// Measures our code beside the reference: `measure` begins and ends the
// reference's window around its own and returns whether our figures held.
// A window in which ours failed and the reference failed too is the
// environment's failure: the test says so on its output and measures again,
// up to kEnvironmentTries windows. Returns false when every window was the
// environment's (the test cannot judge our code here); true otherwise, with
// the figures of the last window measured left for the test to check.
[[nodiscard]] bool measureBesideReference(const PulseServer& server,
                                          const std::function<bool(ReferenceLoop&)>& measure);

// While it lives no PulseServer runs, so no server is reachable at the
// address the environment names: under Wine it holds the server slot; on
// Linux the tests name an address where nothing listens.
class NoServerReachable {
 public:
  NoServerReachable();
  ~NoServerReachable();
  NoServerReachable(const NoServerReachable&) = delete;
  NoServerReachable& operator=(const NoServerReachable&) = delete;

 private:
  [[maybe_unused]] void* slot_ = nullptr;  // Windows: the server slot held
};

// While it lives the server's process is stopped (SIGSTOP), as a server
// that hangs: it still accepts connections and never answers. The process
// is found by the socket in its command line; stopped() is false when it
// could not be stopped.
class ServerStopped {
 public:
  explicit ServerStopped(const PulseServer& server);
  ~ServerStopped();
  ServerStopped(const ServerStopped&) = delete;
  ServerStopped& operator=(const ServerStopped&) = delete;
  [[nodiscard]] bool stopped() const { return stopped_; }

 private:
  [[nodiscard]] bool signal(const std::string& name) const;
  std::string socket_;
  bool stopped_ = false;
};

// A Linux program (searched on PATH) running in the background while this
// lives, its standard input and output redirected from and to files (this
// platform's paths); ended (SIGTERM) and waited for by the destructor.
// running() is false when it could not be started.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& words, const std::string& input,
                    const std::string& output);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  [[nodiscard]] bool running() const { return pid_ > 0; }

 private:
  int pid_ = -1;
};

// While it lives a silent stream of low latency (20 ms) plays into the
// sink, so the sink runs and renders no further ahead than that. An idle
// null sink renders up to 2 s ahead, and a stream that joins it is heard
// only once that has played out. running() says whether the stream started
// and the sink's latency came down.
class SinkKeptRunning {
 public:
  SinkKeptRunning(const PulseServer& server, const std::string& sink);
  SinkKeptRunning(const SinkKeptRunning&) = delete;
  SinkKeptRunning& operator=(const SinkKeptRunning&) = delete;
  [[nodiscard]] bool running() const { return running_; }

 private:
  BackgroundProgram stream_;
  bool running_ = false;
};

// Runs a program (searched on PATH) with arguments and the environment of
// this process; its standard output, or nullopt if it could not run or
// exited non-zero. Linux only.
[[nodiscard]] std::optional<std::string> runProgram(const std::vector<std::string>& argv);

}  // namespace pulse_test
