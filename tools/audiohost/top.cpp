// audiohost top: every live acquisition service of the user, from the status
// record each one publishes (ipc/status_record.h), refreshed once a second.
// It hosts no service of its own and changes nothing; it only reads.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "commands.h"
#include "console.h"
#include "ipc/status_record.h"
#include "platform/time/clock.h"

namespace audiohost {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHelp =
    "usage: audiohost top [-n COUNT | --once] [options]\n"
    "\n"
    "Lists every acquisition service of the user whose host is running, from\n"
    "the status record each service publishes, once a second until COUNT\n"
    "refreshes or Ctrl-C. Each refresh is a line 'services=N', then per\n"
    "service a line of key=value fields:\n"
    "  host        process id of the program hosting the service\n"
    "  type        its instance type\n"
    "  sampler     process id of its sampler (-: none launched yet)\n"
    "  running     whether that sampler runs now\n"
    "  relaunches  samplers started after the first one\n"
    "and below it one line per context: capture or playback, context (all:\n"
    "every capture context together), wanted, running, blocks handed on,\n"
    "lost and possibly-lost blocks, and last-block-ms, the age of the last\n"
    "block (-: none came). A service whose host has ended is never listed.\n"
    "\n"
    "  -n, --count N      stop after N refreshes\n"
    "      --once         one refresh (the same as -n 1)\n";

std::string contextLine(const ipc::ContextStatus& entry, std::uint32_t now) {
  const std::string context =
      entry.context == -1 ? std::string("all") : std::to_string(entry.context);
  const std::string age = entry.hasBlock ? std::to_string(now - entry.lastBlockTick) : "-";
  char line[320];
  if (entry.kind == ipc::ContextKind::playback) {
    std::snprintf(line, sizeof line, "  playback context=%s wanted=%s running=%s", context.c_str(),
                  entry.wanted ? "yes" : "no", entry.running ? "yes" : "no");
  } else {
    std::snprintf(line, sizeof line,
                  "  capture context=%s wanted=%s running=%s blocks=%lld lost=%lld "
                  "possibly-lost=%lld last-block-ms=%s",
                  context.c_str(), entry.wanted ? "yes" : "no", entry.running ? "yes" : "no",
                  static_cast<long long>(entry.handedOn), static_cast<long long>(entry.knownLost),
                  static_cast<long long>(entry.possiblyLost), age.c_str());
  }
  return line;
}

void printServices() {
  const auto services = ipc::liveServiceStatuses();
  const std::uint32_t now = platform::tickCount();
  std::printf("services=%zu\n", services.size());
  for (const ipc::ServiceStatus& service : services) {
    std::printf(
        "host=%lu type=%ld sampler=%s running=%s relaunches=%lu\n",
        static_cast<unsigned long>(service.hostProcessId), static_cast<long>(service.instanceType),
        service.samplerProcessId == 0 ? "-" : std::to_string(service.samplerProcessId).c_str(),
        service.samplerRunning ? "yes" : "no", static_cast<unsigned long>(service.relaunches));
    for (const ipc::ContextStatus& entry : service.contexts) {
      std::printf("%s\n", contextLine(entry, now).c_str());
    }
  }
  std::fflush(stdout);
}

}  // namespace

int runTop(ArgumentCursor& cursor) {
  CommonOptions common;
  std::optional<std::int64_t> count;
  for (std::string word; cursor.next(word);) {
    if (takeCommonOption(word, cursor, common)) continue;
    if (word == "-n" || word == "--count") {
      count = parseInteger(cursor.value(word), 1, INT64_MAX, word);
    } else if (word == "--once") {
      count = 1;
    } else {
      rejectWord(word, "top");
    }
  }
  if (common.help) return printHelp(kHelp);

  installInterruptHandler();
  auto nextRefresh = Clock::now();
  for (std::int64_t done = 0; !interruptRequested() && (!count || done < *count);) {
    if (Clock::now() < nextRefresh) {
      std::this_thread::sleep_for(kLiveViewPoll);
      continue;
    }
    nextRefresh += kLiveViewRefresh;
    printServices();
    ++done;
  }
  return kExitOk;
}

}  // namespace audiohost
