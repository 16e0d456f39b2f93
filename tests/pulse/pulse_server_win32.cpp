/*
 * Implements PulseServer without a server: construction starts no process, and calls that would
 * reach one report failure or an empty list.
 */
#include "pulse_server.h"

namespace pulse_test {

PulseServer::PulseServer(const std::vector<std::string>&) {
  // running_ keeps its initial false, so tests that check available() skip and print this text.
  why_ = "no PulseAudio server on Windows";
}

PulseServer::~PulseServer() = default;

std::optional<std::string> PulseServer::pactl(const std::vector<std::string>&) const {
  return std::nullopt;
}
std::optional<int> PulseServer::loadNullSink(const std::string&) const { return std::nullopt; }
bool PulseServer::unloadModule(int) const { return false; }
std::vector<std::string> PulseServer::sinkNames() const { return {}; }
std::vector<std::string> PulseServer::sourceNames() const { return {}; }

std::optional<std::string> runProgram(const std::vector<std::string>&) { return std::nullopt; }

}  // namespace pulse_test
