// What the tests' server does alike on both platforms, through pactl.
#include <sstream>

#include "pulse_server.h"

namespace pulse_test {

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
