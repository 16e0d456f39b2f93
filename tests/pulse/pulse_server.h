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

#include <optional>
#include <string>
#include <vector>

namespace pulse_test {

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

 private:
  std::string folder_;
  std::string address_;
  std::string why_;
  int pid_ = -1;
  bool running_ = false;
  std::optional<std::string> previousAddress_;
  void* slot_ = nullptr;  // Windows: the suite-wide server slot held
};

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
