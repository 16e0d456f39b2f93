// The subcommands. Each takes the words after its name, prints its --help
// when asked, and returns the exit status; errors are thrown (command_line.h).
#pragma once

#include <chrono>
#include <cstdio>

#include "command_line.h"

namespace audiohost {

int runDevices(ArgumentCursor& cursor);
int runRecord(ArgumentCursor& cursor);
int runPlay(ArgumentCursor& cursor);
int runSettings(ArgumentCursor& cursor);
int runChat(ArgumentCursor& cursor);
int runMonitor(ArgumentCursor& cursor);
int runTop(ArgumentCursor& cursor);

// The live views (monitor, top): a refresh a second, Ctrl-C looked at
// every poll.
inline constexpr auto kLiveViewRefresh = std::chrono::seconds(1);
inline constexpr auto kLiveViewPoll = std::chrono::milliseconds(50);

// Text shared by every subcommand's --help.
inline constexpr const char* kCommonOptionsHelp =
    "  -q, --quiet        errors only on stderr\n"
    "  -v, --verbose      say what is done (module, logs, each step)\n"
    "      --uid N        user id given to the service, 1 or above (default 1);\n"
    "                     names the settings section\n"
    "  -h, --help         this text\n";

// Prints a subcommand's own help text followed by the shared options;
// returns the exit status of --help.
inline int printHelp(const char* help) {
  std::fputs(help, stdout);
  std::fputs(kCommonOptionsHelp, stdout);
  return kExitOk;
}

}  // namespace audiohost
