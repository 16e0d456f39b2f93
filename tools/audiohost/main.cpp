// audiohost: records, plays, lists and sets up audio through the module, the
// way the client drives it. Subcommands in the manner of pactl and arecord;
// every failure is one line on stderr and a non-zero exit status.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "audio_convert.h"
#include "commands.h"
#include "console.h"
#include "wav_io.h"

namespace {

// Printed on stdout when asked for and on stderr when no command was given. A new subcommand has
// to be added here, in kCommands and in the comparisons in main.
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
    "  top                a live view of every service of the user\n"
    "\n"
    "'audiohost <command> --help' shows the options of each; --version the\n"
    "version. FILE may be - for a WAV stream on stdout (record) or stdin (play).\n"
    "\n"
    "environment (see man audiohost):\n"
    "  AUDIOSAMPLE_SOURCE, AUDIOSAMPLE_SINK   the sampler's source and sink\n"
    "                     (tone, wav:..., pulse[:NAME], none); unset: the sound\n"
    "                     server's defaults when one answers, else tone and none\n"
    "  AUDIOSAMPLE_LOG    the sampler's log (default: one of the tool's own)\n"
    "  AUDIOSAMPLE_BLOCK_INTERVAL_US, AUDIOSAMPLE_FAULTS, AUDIOSAMPLE_FAULTS_ONCE\n"
    "                     the sampler's block pace and test faults\n"
    "  AUDIOENGINE_SOURCE, AUDIOENGINE_SINK   the chat engine's devices (tone,\n"
    "                     tone:HZ, wav:..., pulse[:NAME], none); unset: as above\n"
    "  PULSE_SERVER       the sound server to use\n"
    "  XDG_DATA_HOME      where the module's log and settings live (Linux)\n"
    "\n"
    "Exit status: 0 done; 1 failed (a file, device or sound server that is not\n"
    "there or cannot be used, on every command); 2 bad command line.\n";

}  // namespace

// Answers help and version itself, checks the command's name, then hands the remaining words to
// one subcommand and turns whatever it throws into one line and an exit status.
int main(int argc, char** argv) {
  using namespace audiohost;
  std::vector<std::string> words = commandLineWords(argc, argv);
  // A missing command counts as a bad command line (status 2), while the same text on request is a
  // success (status 0).
  if (words.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string command = words.front();
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (command == "-V" || command == "--version") {
    std::printf("audiohost %s\nWAV files: %s; resampler: %s\n", AUDIOHOST_VERSION, wavBackendName(),
                resamplerName());
    return kExitOk;
  }
  static constexpr const char* kCommands[] = {"devices", "record",  "play", "settings",
                                              "chat",    "monitor", "top"};
  // Unknown names must be stopped here, because the chain below ends in runMonitor without a
  // comparison: a name listed in kCommands but not compared there would start the monitor.
  if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) {
    std::fprintf(stderr, "audiohost: unknown command '%s' (see audiohost --help)\n",
                 command.c_str());
    return kExitUsage;
  }
  // The command was copied out above, so it outlives this erase and can still be named in the
  // error messages. The cursor sees only what follows it.
  words.erase(words.begin());
  // Has to come before the subcommand writes anything, or a closed pipe could end the process
  // before the error is reported.
  keepWriteFailuresAsErrors();
  ArgumentCursor cursor(std::move(words));
  // Objects of the subcommand are destroyed before a handler runs, so a ModuleHost has already
  // ended its service when the message is printed. The specific handlers must stay above
  // std::exception, from which all of them derive; placed first, it would catch everything and
  // usage errors would lose their status 2.
  try {
    if (command == "devices") return runDevices(cursor);
    if (command == "record") return runRecord(cursor);
    if (command == "play") return runPlay(cursor);
    if (command == "settings") return runSettings(cursor);
    if (command == "chat") return runChat(cursor);
    if (command == "top") return runTop(cursor);
    return runMonitor(cursor);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "audiohost %s: %s\n", command.c_str(), error.what());
    return kExitUsage;
  } catch (const RunError& error) {
    std::fprintf(stderr, "audiohost %s: %s\n", command.c_str(), error.what());
    return kExitFailure;
  } catch (const std::bad_alloc&) {
    // Caught apart from the general case because what() of bad_alloc would tell the user nothing
    // about the cause.
    std::fprintf(stderr, "audiohost %s: out of memory (the file is too large to hold)\n",
                 command.c_str());
    return kExitFailure;
  } catch (const std::filesystem::filesystem_error& error) {
    // Built from the path and the system's message rather than what(), whose wording differs
    // between standard libraries.
    std::fprintf(stderr, "audiohost %s: %s: %s\n", command.c_str(), textOf(error.path1()).c_str(),
                 error.code().message().c_str());
    return kExitFailure;
  } catch (const std::exception& error) {
    // Any other library's own words, still one line and named as such.
    std::fprintf(stderr, "audiohost %s: failed (%s)\n", command.c_str(), error.what());
    return kExitFailure;
  }
}
