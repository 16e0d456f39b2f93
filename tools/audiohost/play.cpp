// audiohost play: a WAV file through a playback context of the acquisition
// service, paced by what the sampler reports it still holds.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "audio_convert.h"
#include "commands.h"
#include "console.h"
#include "module_host.h"
#include "pcm_bytes.h"
#include "play_pacing.h"
#include "sampler_log.h"
#include "wav_io.h"

namespace audiohost {
namespace {

namespace fs = std::filesystem;
using Clock = PlayPacing::Clock;

constexpr auto kPoll = std::chrono::milliseconds(10);
// How often the sampler's log is read for a sink it lost.
constexpr auto kLogReadInterval = std::chrono::milliseconds(250);

constexpr const char* kHelp =
    "usage: audiohost play FILE [-c CONTEXT] [-t TYPE] [--buffer-ms N] [options]\n"
    "\n"
    "Plays a WAV file through a playback context of the acquisition service. The\n"
    "audio goes in blocks of 100 ms whenever the sampler reports less than N ms\n"
    "queued (getPlayingBuffer) and has taken the block before, so it never runs\n"
    "dry nor floods the sampler; the tool waits until it has played out. Ctrl-C\n"
    "stops at once.\n"
    "Files of another rate or channel count are converted to 44,100 Hz, 2 channels,\n"
    "16 bits: mono to both channels, more channels by their first two, other rates\n"
    "by the resampler of this build: ";

// An empty input means that no file was given; a device of nullopt leaves the choice to the
// environment.
struct PlayOptions {
  CommonOptions common;
  fs::path input;
  std::int64_t context = 1;
  std::int32_t type = 1;
  std::int32_t bufferMs = 300;
  std::optional<std::string> device;
  bool allowFallback = false;
};

// Takes the words in any order. A missing file is not an error here, so that --help works alone;
// runPlay makes that check.
PlayOptions parse(ArgumentCursor& cursor) {
  PlayOptions options;
  for (std::string word; cursor.next(word);) {
    if (takeCommonOption(word, cursor, options.common)) continue;
    if (word == "-c" || word == "--context") {
      options.context = parseInteger(cursor.value(word), 1, INT64_MAX, word);
    } else if (word == "-t" || word == "--type") {
      options.type =
          static_cast<std::int32_t>(parseInteger(cursor.value(word), INT32_MIN, INT32_MAX, word));
    } else if (word == "--buffer-ms") {
      options.bufferMs =
          static_cast<std::int32_t>(parseInteger(cursor.value(word), 100, 1'500, word));
    } else if (word == "--device") {
      options.device = cursor.value(word);
    } else if (word == "--allow-fallback") {
      options.allowFallback = true;
    } else if (ArgumentCursor::isOption(word)) {
      // This test must stand before the two below, or a mistyped option would be taken for the
      // file name.
      throw UsageError("unknown option '" + word + "' (see audiohost play --help)");
    } else if (!options.input.empty()) {
      throw UsageError("one file at a time ('" + word + "' is a second one)");
    } else {
      options.input = pathOf(word);
    }
  }
  return options;
}

int printPlayHelp() {
  std::fputs(kHelp, stdout);
  std::printf("%s.\n\n", resamplerName());
  std::fputs(
      "  FILE               the WAV file to play; - reads a WAV stream from stdin\n"
      "                     (all of it, then plays)\n"
      "  -c, --context N    playback context, 1 or above (default 1)\n"
      "  -t, --type N       instance type of the service (default 1)\n"
      "      --buffer-ms N  audio kept queued at the sampler, 100 to 1500 (default 300)\n"
      "      --device NAME  the sampler's sink: a sound-server sink by name (see\n"
      "                     audiohost devices --sampler), pulse (the server's\n"
      "                     default), none, or wav:FOLDER; default: AUDIOSAMPLE_SINK,\n"
      "                     else the server's default; with neither a name nor a\n"
      "                     server that answers, nothing plays (exit status 1)\n"
      "      --allow-fallback  play on when the sink cannot be used (into\n"
      "                     nothing); without it that is an error (exit status 1)\n",
      stdout);
  std::fputs(kCommonOptionsHelp, stdout);
  return kExitOk;
}

// One run of play, from the started context to the summary. Owned by
// runPlay, on the main thread.
class Playback {
 public:
  Playback(const PlayOptions& options, ModuleHost& host, audiochatmic::IAudioAcquisition& service,
           const std::string& pcm)
      : options_(options), host_(host), service_(service), pcm_(pcm), pacing_(options.bufferMs) {}

  // Starts the context; RunError when it cannot play where asked.
  void start();
  // Sends the audio as the sampler takes it, until all went, Ctrl-C, a
  // failure or a sink the sampler could not use.
  void sendAll();
  // Waits for the sampler to play out what it holds.
  void drain();
  // Ends the context; RunError for a failure or a sink that fell back.
  void finish();
  // The end line on stderr.
  void printSummary(const PcmAudio& audio, bool fromStdin) const;

 private:
  // One poll of the sampler and a send if one is due; false when playing
  // cannot go on (failure_ says why).
  bool pollAndSend();

  const PlayOptions& options_;
  ModuleHost& host_;
  audiochatmic::IAudioAcquisition& service_;
  const std::string& pcm_;
  PlayPacing pacing_;
  std::optional<std::string> fellBack_;  // the sampler's line on the sink it could not use
  std::optional<std::string> failure_;
  bool interrupted_ = false;
};

void Playback::start() {
  if (!service_.startSound(options_.context, 0)) {
    throw RunError(host_.startFailure("playback context " + std::to_string(options_.context),
                                      "16 contexts play already? "));
  }
  host_.noteSamplerDevices();
  fellBack_ = host_.samplerFallback();
  if (const auto noServer = host_.noServerForDefaultSink();
      noServer && !fellBack_ && !options_.allowFallback) {
    service_.stopSound(options_.context);
    throw RunError("no sound server answers (" + *noServer +
                   ") and no sink was named; --device none plays into nothing");
  }
}

void Playback::sendAll() {
  auto lastLogRead = Clock::now();
  while (!fellBack_ && pacing_.sentBytes() < pcm_.size()) {
    if (Clock::now() - lastLogRead > kLogReadInterval) {
      lastLogRead = Clock::now();
      if (fellBack_ = host_.samplerFallback(); fellBack_) break;
    }
    if (interruptRequested()) {
      interrupted_ = true;
      break;
    }
    if (!pollAndSend()) break;
    std::this_thread::sleep_for(kPoll);
  }
}

bool Playback::pollAndSend() {
  const std::int32_t reported = service_.getPlayingBuffer(options_.context);
  const PlayPacing::Poll poll = pacing_.poll(reported, Clock::now());
  if (poll.firstUnbelievable && !options_.common.quiet) {
    std::fprintf(stderr,
                 "audiohost: warning: the sampler reports %d ms queued, which cannot be; "
                 "pacing by the clock instead\n",
                 reported);
  }
  if (poll.ranDry) {
    host_.note("the sampler ran dry at " + std::to_string(pacing_.sentBytes()) + " bytes");
  }
  if (poll.takesNothing) {
    failure_ =
        "the sampler reports none of the audio queued (see " + textOf(host_.samplerLog()) + ")";
    return false;
  }
  if (!poll.sendDue) return true;
  const std::string block = pcm_.substr(pacing_.sentBytes(), PlayPacing::kBlockBytes);
  if (!service_.sendSoundData(block, options_.context)) {
    failure_ =
        "the service refused the audio of playback context " + std::to_string(options_.context);
    return false;
  }
  pacing_.sent(block.size(), Clock::now());
  if (options_.common.verbose) {
    std::fprintf(stderr, "audiohost: buffer-ms=%d sent-ms=%zu\n", poll.queuedMs, pacing_.sentMs());
  }
  return true;
}

void Playback::drain() {
  const auto deadline = pacing_.drainDeadline(Clock::now());
  const auto askQueuedMs = [this] { return service_.getPlayingBuffer(options_.context); };
  while (!interrupted_ && !failure_ && Clock::now() < deadline &&
         !pacing_.playedOut(Clock::now(), askQueuedMs)) {
    if (interruptRequested()) interrupted_ = true;
    std::this_thread::sleep_for(kPoll);
  }
}

void Playback::finish() {
  if (!fellBack_) fellBack_ = host_.samplerFallback();
  service_.stopSound(options_.context);
  if (fellBack_) {
    throw RunError("the sampler could not use the sink asked for: " + *fellBack_ +
                   " (--allow-fallback plays on regardless)");
  }
  if (failure_) throw RunError(*failure_);
}

void Playback::printSummary(const PcmAudio& audio, bool fromStdin) const {
  // The sampler's own queue, apart from what its sink holds (a sound
  // server's sink may hold a second or more as it starts).
  const std::optional<QueueRange> queue =
      playQueueRange(host_.samplerLog(), options_.context, host_.samplerLogStart());
  const std::string queueText =
      queue ? std::to_string(queue->leastMs) + " to " + std::to_string(queue->mostMs) + " ms"
            : std::string("not reported");
  std::fprintf(
      stderr,
      "played %.2f of %.2f s of %s (%u Hz, %s%s) through playback context "
      "%lld%s: sampler queue %s, unplayed with the sink's %d to %d ms, ran dry %s\n",
      static_cast<double>(pacing_.sentBytes()) / kServiceBytesPerSecond,
      static_cast<double>(pcm_.size()) / kServiceBytesPerSecond,
      fromStdin ? "stdin" : textOf(options_.input).c_str(), audio.rate,
      countOf(audio.channels, "channel").c_str(),
      audio.rate != kServiceRate ? (std::string(", resampled by ") + resamplerName()).c_str() : "",
      static_cast<long long>(options_.context), interrupted_ ? ", interrupted" : "",
      queueText.c_str(), pacing_.leastQueuedMs(), pacing_.mostQueuedMs(),
      countOf(pacing_.timesRanDry(), "time").c_str());
}

}  // namespace

int runPlay(ArgumentCursor& cursor) {
  const PlayOptions options = parse(cursor);
  if (options.common.help) return printPlayHelp();
  if (options.input.empty()) throw UsageError("no file to play (audiohost play FILE)");

  const bool fromStdin = options.input == "-";
  if (fromStdin) useBinaryMode(stdin);
  const PcmAudio audio = fromStdin ? readWavStream(stdin) : readWavFile(options.input);
  const std::string pcm = bytesOf(toServiceFormat(audio));
  installInterruptHandler();
  ModuleHost host(options.common);
  host.note("read " + textOf(options.input) + ": " + std::to_string(audio.rate) + " Hz, " +
            countOf(audio.channels, "channel") + ", " + std::to_string(audio.frames()) +
            " frames; " + std::to_string(pcm.size()) + " bytes to play");
  host.nameSamplerSink(options.device, options.allowFallback);
  Playback playback(options, host, host.acquisition(options.type), pcm);
  playback.start();
  playback.sendAll();
  playback.drain();
  playback.finish();
  if (!options.common.quiet) playback.printSummary(audio, fromStdin);
  return kExitOk;
}

}  // namespace audiohost
