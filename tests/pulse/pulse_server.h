// A private PulseAudio sound server for tests: started with a runtime folder
// of its own and null sinks only (no hardware), ended by the destructor.
// While it runs, PULSE_SERVER in this process's environment names it, so
// every child (the sampler, a pactl, pacat or parec) talks to it alone.
//
// Linux only; where no server can be run (Windows, or pulseaudio not
// installed) available() is false and why() says so.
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

 private:
  std::string folder_;
  std::string address_;
  std::string why_;
  int pid_ = -1;
  bool running_ = false;
  std::optional<std::string> previousAddress_;
};

// Runs a program (searched on PATH) with arguments and the environment of
// this process; its standard output, or nullopt if it could not run or
// exited non-zero. Linux only.
[[nodiscard]] std::optional<std::string> runProgram(const std::vector<std::string>& argv);

}  // namespace pulse_test
