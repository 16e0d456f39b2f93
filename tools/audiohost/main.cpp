// audiohost: records, plays, lists and sets up audio through the module, the
// way the client drives it. Subcommands in the manner of pactl and arecord;
// every failure is one line on stderr and a non-zero exit status.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "commands.h"
#include "console.h"

namespace {

constexpr const char* kUsage =
    "usage: audiohost <command> [options]\n"
    "\n"
    "commands:\n"
    "  devices            list the capture and playback devices\n"
    "  record -o FILE     record a capture context into a WAV file\n"
    "  play FILE          play a WAV file through a playback context\n"
    "  settings           print the user's audio settings, or change them\n"
    "  chat record|feed   the same through the chat microphone engine\n"
    "  monitor            a live view of the service and its sampler\n"
    "\n"
    "'audiohost <command> --help' shows the options of each.\n"
    "Exit status: 0 done, 1 failed, 2 bad command line.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace audiohost;
  std::vector<std::string> words = commandLineWords(argc, argv);
  if (words.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string command = words.front();
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  static constexpr const char* kCommands[] = {"devices",  "record", "play",
                                              "settings", "chat",   "monitor"};
  if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) {
    std::fprintf(stderr, "audiohost: unknown command '%s' (see audiohost --help)\n",
                 command.c_str());
    return kExitUsage;
  }
  words.erase(words.begin());
  keepWriteFailuresAsErrors();
  ArgumentCursor cursor(std::move(words));
  try {
    if (command == "devices") return runDevices(cursor);
    if (command == "record") return runRecord(cursor);
    if (command == "play") return runPlay(cursor);
    if (command == "settings") return runSettings(cursor);
    if (command == "chat") return runChat(cursor);
    return runMonitor(cursor);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "audiohost %s: %s\n", command.c_str(), error.what());
    return kExitUsage;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "audiohost %s: %s\n", command.c_str(), error.what());
    return kExitFailure;
  }
}
