// What the tests' server does alike on both platforms, through pactl.
#include <sstream>

#include "pulse_server.h"

namespace pulse_test {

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

bool PulseServer::unloadModule(int index) const {
  return pactl({"unload-module", std::to_string(index)}).has_value();
}

namespace {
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
