// audiohost record: one capture context of the acquisition service into a
// WAV file, with a live meter on a terminal and a valid file however it ends.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "audio_convert.h"
#include "capture_tap.h"
#include "commands.h"
#include "console.h"
#include "level_meter.h"
#include "module_host.h"
#include "recording_sink.h"
#include "wav_io.h"

namespace audiohost {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Sets how soon Ctrl-C, a full recording or a fallback is noticed; audio that arrives during the
// sleep waits in the tap.
constexpr auto kPoll = std::chrono::milliseconds(50);
// Longer than the service's 8 s silence watch and a relaunch after it.
constexpr auto kNoAudioLimit = std::chrono::seconds(20);

constexpr const char* kHelp =
    "usage: audiohost record -o FILE [-c CONTEXT] [-t TYPE] [-d SECONDS] [options]\n"
    "\n"
    "Records a capture context of the acquisition service into a WAV file\n"
    "(44,100 Hz, 2 channels, 16 bits) until SECONDS of audio are in, or Ctrl-C.\n"
    "On a terminal stderr shows a live meter: elapsed time, peak and RMS in dBFS,\n"
    "CLIP when a sample reaches full scale, sampler relaunches and gaps (blocks\n"
    "whose sequence number does not follow). The file's header is kept valid\n"
    "all along, so an interrupted recording is a playable file. Every hole in\n"
    "the audio (blocks lost, a sampler relaunch) is filled with silence of its\n"
    "length, so the file stays in step with the clock; the end line says how\n"
    "much was padded, and what the service counted lost.\n"
    "\n"
    "  -o, --output FILE  the WAV file to write (replaced); - writes a WAV stream\n"
    "                     to stdout (its header gives the largest sizes)\n"
    "  -c, --context N    capture context (default 1; 3842 with -t 0)\n"
    "  -t, --type N       instance type of the service (default 1; type 0 serves\n"
    "                     context 3842 only, type 1 every context but 3842)\n"
    "  -d, --duration S   seconds of audio to record (default: until Ctrl-C)\n"
    "      --karaoke      start the context with karaoke on\n"
    "      --device NAME  the sampler's source: a sound-server source by name\n"
    "                     (see audiohost devices --sampler), pulse (the server's\n"
    "                     default), tone, or wav:FILE; default: AUDIOSAMPLE_SOURCE,\n"
    "                     else the server's default; with neither a name nor a\n"
    "                     server that answers, nothing is recorded (exit status 1)\n"
    "      --allow-fallback  keep recording when the source cannot be used or is\n"
    "                     lost (the sampler then records its tone); without it that\n"
    "                     is an error (exit status 1; what came before a loss is\n"
    "                     kept)\n"
    "      --no-pad       leave the holes out instead (the file is then shorter\n"
    "                     than the time it took)\n"
    "      --meter        draw the meter even when stderr is no terminal\n"
    "      --no-meter     never draw it\n";

// context, seconds and meter are optional because "not given" has a meaning of its own: the
// context follows the type, recording runs until Ctrl-C, and the meter depends on whether stderr
// is a terminal.
struct RecordOptions {
  CommonOptions common;
  fs::path output;
  std::optional<std::int64_t> context;
  std::int32_t type = 1;
  std::optional<double> seconds;
  bool karaoke = false;
  std::optional<bool> meter;
  std::optional<std::string> device;
  bool allowFallback = false;
  bool pad = true;
};

// Collects the words without judging them together; runRecord checks that there is an output and
// that context and type fit. A repeated option replaces the earlier one, so the last of --meter
// and --no-meter holds.
RecordOptions parse(ArgumentCursor& cursor) {
  RecordOptions options;
  for (std::string word; cursor.next(word);) {
    if (takeCommonOption(word, cursor, options.common)) continue;
    if (word == "-o" || word == "--output") {
      options.output = pathOf(cursor.value(word));
    } else if (word == "-c" || word == "--context") {
      options.context = parseInteger(cursor.value(word), 0, INT64_MAX, word);
    } else if (word == "-t" || word == "--type") {
      options.type =
          static_cast<std::int32_t>(parseInteger(cursor.value(word), INT32_MIN, INT32_MAX, word));
    } else if (word == "-d" || word == "--duration") {
      options.seconds = parseSeconds(cursor.value(word), word);
    } else if (word == "--device") {
      options.device = cursor.value(word);
    } else if (word == "--allow-fallback") {
      options.allowFallback = true;
    } else if (word == "--no-pad") {
      options.pad = false;
    } else if (word == "--karaoke") {
      options.karaoke = true;
    } else if (word == "--meter") {
      options.meter = true;
    } else if (word == "--no-meter") {
      options.meter = false;
    } else {
      rejectWord(word, "record", "the file goes after -o");
    }
  }
  return options;
}

}  // namespace

int runRecord(ArgumentCursor& cursor) {
  const RecordOptions options = parse(cursor);
  if (options.common.help) return printHelp(kHelp);
  if (options.output.empty()) throw UsageError("no output file: give -o FILE");
  const std::int64_t context =
      options.context.value_or(options.type == 0 ? kLinkCaptureContext : 1);
  if (const auto problem = captureContextProblem(options.type, context)) throw UsageError(*problem);
  refuseLengthPastWavLimit(options.seconds, kServiceBytesPerSecond);

  installInterruptHandler();
  // A path that cannot be written fails before anything starts; the file is
  // made only once the capture runs, so a failed start leaves one that was
  // there as it was.
  const bool toStdout = options.output == "-";
  if (!toStdout) checkWritable(options.output);
  const std::string outputText = toStdout ? "stdout" : textOf(options.output);
  ModuleHost host(options.common);
  host.nameSamplerSource(options.device, options.allowFallback);
  audiochatmic::IAudioAcquisition& service = host.acquisition(options.type);
  // Reachable for the life of the process: the service's capture thread may
  // still be inside the receiver for a moment after unInit.
  static CaptureTap* const tap = new CaptureTap({context}, options.pad);
  service.audioData.connect(tap, &CaptureTap::onAudio);
  host.note("startMIc(" + std::string(options.karaoke ? "true" : "false") + ", " +
            std::to_string(context) + ")");
  if (!service.startMIc(options.karaoke, context)) {
    service.audioData.disconnect(tap);
    throw RunError(host.startFailure("capture context " + std::to_string(context)));
  }
  host.noteSamplerDevices();
  // The sampler has logged its choice before it answered: a named source it
  // could not open, or no server for the default one, fails now, before
  // anything is recorded.
  const auto refuseStart = [&](const std::string& why) {
    service.stopMIc(context);
    service.audioData.disconnect(tap);
    throw RunError(why);
  };
  if (const std::optional<std::string> fellBack = host.samplerFallback()) {
    refuseStart("the sampler could not use the source asked for: " + *fellBack +
                "; nothing kept (--allow-fallback records what it uses instead)");
  }
  if (const auto noServer = host.noServerForDefaultSource(); noServer && !options.allowFallback) {
    refuseStart("no sound server answers (" + *noServer +
                ") and no source was named; --device tone records the sampler's tone");
  }

  if (toStdout) useBinaryMode(stdout);
  const auto writer = toStdout ? createWavStreamWriter(stdout, kServiceRate, kServiceChannels)
                               : createWavWriter(options.output, kServiceRate, kServiceChannels);
  RecordingSink sink(*writer, options.seconds, kServiceBytesPerSecond,
                     !options.common.quiet && options.meter.value_or(stderrIsTerminal()));
  const auto start = Clock::now();
  auto lastAudio = start;
  bool interrupted = false;
  std::optional<std::string> failure;
  std::optional<std::string> lost;
  while (!sink.full()) {
    std::this_thread::sleep_for(kPoll);
    const std::string bytes = tap->take(context);
    const auto now = Clock::now();
    // Read before the audio is kept: what follows a lost source is not of it.
    if (lost = host.samplerFallback(); lost) break;
    if (!bytes.empty()) lastAudio = now;
    sink.add(bytes);
    const auto counts = tap->counts(context);
    sink.showMeter(counts.relaunches, counts.gaps);
    if (interruptRequested()) {
      interrupted = true;
      break;
    }
    if (now - lastAudio > kNoAudioLimit) {
      failure = "no audio came for " + std::to_string(kNoAudioLimit.count()) + " s (" +
                host.whereToLook() + ")";
      break;
    }
  }
  host.note("stopMIc(" + std::to_string(context) + ")");
  service.stopMIc(context);
  service.audioData.disconnect(tap);
  sink.finish();
  if (sink.limitReached()) failure = sink.limitLine();
  if (lost) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", sink.seconds());
    failure = "the sampler lost the source after " + std::string(seconds) + " s: " + *lost;
  }

  const auto counts = tap->counts(context);
  // What the service itself counted, by the sampler's block numbers.
  audiochatmic::CaptureCounts serviceCounts;
  static_cast<void>(service.getCaptureCounts(context, &serviceCounts));
  const LevelReading reading = sink.total();
  if (!options.common.quiet) {
    std::fprintf(stderr,
                 "recorded %.2f s into %s (capture context %lld%s): peak %s dBFS, rms %s dBFS, "
                 "%s; relaunches %llu, gaps %llu (%s missing), %s dropped, %.3f s padded "
                 "with silence; the service counted %lld lost, %lld possibly lost\n",
                 sink.seconds(), outputText.c_str(), static_cast<long long>(context),
                 interrupted ? ", interrupted" : "", formatDbfs(reading.peakDbfs).c_str(),
                 formatDbfs(reading.rmsDbfs).c_str(),
                 countOf(reading.clippedSamples, "clipped sample").c_str(),
                 static_cast<unsigned long long>(counts.relaunches),
                 static_cast<unsigned long long>(counts.gaps),
                 countOf(counts.missingBlocks, "block").c_str(),
                 countOf(counts.repeats, "repeated block").c_str(),
                 static_cast<double>(counts.paddedBytes) / kServiceBytesPerSecond,
                 static_cast<long long>(serviceCounts.knownLost),
                 static_cast<long long>(serviceCounts.possiblyLost));
  }
  if (failure) throw RunError(*failure + "; what came is in " + outputText);
  return kExitOk;
}

}  // namespace audiohost
