// audiohost monitor: a live view of an acquisition service and its sampler,
// hosted by the tool itself: it starts the capture contexts given with -c
// (their audio is counted, not kept), changes no setting, and once a second
// prints what the service and the sampler report.
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "capture_tap.h"
#include "commands.h"
#include "console.h"
#include "level_meter.h"
#include "module_host.h"
#include "sampler_log.h"

namespace audiohost {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHelp =
    "usage: audiohost monitor [-c CONTEXT]... [-t TYPE] [-d SECONDS] [options]\n"
    "\n"
    "Hosts an acquisition service, starts the capture contexts given with -c\n"
    "(default 1; 3842 with -t 0) and prints once a second, until SECONDS or\n"
    "Ctrl-C, one line of key=value fields:\n"
    "  sampler     process id of the running sampler (from its log)\n"
    "  relaunches  samplers started after the first one\n"
    "  rtt-ms      round trip of the last action (isStaringMic)\n"
    "and per context: wanted (started by the monitor), running (the sampler's\n"
    "answer to isStaringMic), blocks/s, and the relaunches, gaps and repeated\n"
    "blocks seen in its sequence numbers, and the peak and RMS levels of its\n"
    "audio over the last second in dBFS (-inf: silence or nothing came).\n"
    "Kill the sampler to watch the service relaunch it. The audio is dropped.\n"
    "\n"
    "  -c, --context N    a capture context to start and watch (repeatable)\n"
    "  -t, --type N       instance type of the service (default 1)\n"
    "  -d, --duration S   stop after S seconds (default: until Ctrl-C)\n";

}  // namespace

int runMonitor(ArgumentCursor& cursor) {
  CommonOptions common;
  std::vector<std::int64_t> contexts;
  std::int32_t type = 1;
  std::optional<double> seconds;
  for (std::string word; cursor.next(word);) {
    if (takeCommonOption(word, cursor, common)) continue;
    if (word == "-c" || word == "--context") {
      contexts.push_back(parseInteger(cursor.value(word), 0, INT64_MAX, word));
    } else if (word == "-t" || word == "--type") {
      type =
          static_cast<std::int32_t>(parseInteger(cursor.value(word), INT32_MIN, INT32_MAX, word));
    } else if (word == "-d" || word == "--duration") {
      seconds = parseSeconds(cursor.value(word), word);
    } else {
      rejectWord(word, "monitor");
    }
  }
  if (common.help) return printHelp(kHelp);
  if (contexts.empty()) contexts.push_back(type == 0 ? kLinkCaptureContext : 1);
  for (const std::int64_t context : contexts) {
    if (const auto problem = captureContextProblem(type, context)) throw UsageError(*problem);
  }

  installInterruptHandler();
  ModuleHost host(common);
  audiochatmic::IAudioAcquisition& service = host.acquisition(type);
  static CaptureTap* const tap = new CaptureTap({});  // lives on past unInit, see record
  service.audioData.connect(tap, &CaptureTap::onAudio);
  std::map<std::int64_t, bool> wanted;
  for (const std::int64_t context : contexts) {
    wanted[context] = true;
    if (!service.startMIc(false, context) && !common.quiet) {
      std::fprintf(stderr, "audiohost monitor: capture context %lld did not start (see %s)\n",
                   static_cast<long long>(context), textOf(ModuleHost::moduleLog()).c_str());
    }
  }

  const auto start = Clock::now();
  auto nextRefresh = start + kLiveViewRefresh;
  std::map<std::int64_t, std::uint64_t> lastBlocks;
  while (!interruptRequested()) {
    const auto now = Clock::now();
    if (seconds && now - start >= std::chrono::duration<double>(*seconds)) break;
    if (now < nextRefresh) {
      std::this_thread::sleep_for(kLiveViewPoll);
      continue;
    }
    const double interval =
        std::chrono::duration<double>(now - nextRefresh + kLiveViewRefresh).count();
    nextRefresh += kLiveViewRefresh;
    const SamplerLogSummary& log = host.samplerLogSummary();
    std::string line;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
    char head[160];
    const auto roundTripStart = Clock::now();
    std::map<std::int64_t, bool> running;
    for (const std::int64_t context : contexts) running[context] = service.isStaringMic(context);
    const double roundTripMs =
        std::chrono::duration<double, std::milli>(Clock::now() - roundTripStart).count() /
        static_cast<double>(contexts.size());
    std::snprintf(head, sizeof head, "%02lld:%02lld:%02lld sampler=%s relaunches=%zu rtt-ms=%.2f",
                  static_cast<long long>(elapsed / 3600), static_cast<long long>(elapsed / 60 % 60),
                  static_cast<long long>(elapsed % 60),
                  log.startedPids.empty() ? "-" : std::to_string(log.startedPids.back()).c_str(),
                  log.startedPids.empty() ? std::size_t{0} : log.startedPids.size() - 1,
                  roundTripMs);
    line = head;
    for (const std::int64_t context : contexts) {
      const auto counts = tap->counts(context);
      const double perSecond = static_cast<double>(counts.blocks - lastBlocks[context]) / interval;
      lastBlocks[context] = counts.blocks;
      const LevelReading levels = tap->takeLevels(context);
      // What the service itself counted: lost by the sampler's numbers, or
      // possibly lost where it had none to go by.
      audiochatmic::CaptureCounts serviceCounts;
      static_cast<void>(service.getCaptureCounts(context, &serviceCounts));
      char part[300];
      std::snprintf(part, sizeof part,
                    " | context=%lld wanted=%s running=%s blocks/s=%.0f relaunches=%llu gaps=%llu "
                    "repeats=%llu lost=%lld possibly-lost=%lld peak=%s rms=%s",
                    static_cast<long long>(context), wanted[context] ? "yes" : "no",
                    running[context] ? "yes" : "no", perSecond,
                    static_cast<unsigned long long>(counts.relaunches),
                    static_cast<unsigned long long>(counts.gaps),
                    static_cast<unsigned long long>(counts.repeats),
                    static_cast<long long>(serviceCounts.knownLost),
                    static_cast<long long>(serviceCounts.possiblyLost),
                    formatDbfs(levels.peakDbfs).c_str(), formatDbfs(levels.rmsDbfs).c_str());
      line += part;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    host.warnAboutSamplerFallback();
  }
  for (const std::int64_t context : contexts) service.stopMIc(context);
  service.audioData.disconnect(tap);
  return kExitOk;
}

}  // namespace audiohost
