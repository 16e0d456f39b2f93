// audiohost play: a WAV file through a playback context of the acquisition
// service, paced by what the sampler reports it still holds.
#include <algorithm>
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
#include "sampler_log.h"
#include "wav_io.h"

namespace audiohost {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kPoll = std::chrono::milliseconds(10);
// 100 ms of audio per send, within the channel's 20,480-byte block.
constexpr std::size_t kChunkBytes = kServiceBytesPerSecond / 10;
static_assert(kChunkBytes <= 20'480);
constexpr std::int32_t kChunkMs = 100;
// A sampler that reports nothing queued this long after the first send takes no audio.
constexpr auto kNoTakeLimit = std::chrono::seconds(3);
// Before the sampler has taken any chunk, how long a chunk it reports as not
// taken is left in the channel before the next one goes (it may be slow to
// open its channel).
constexpr auto kFirstTakeWait = std::chrono::seconds(1);
// A sampler holds a few hundred ms; a figure outside this cannot be true.
constexpr std::int32_t kMostBelievableBufferMs = 10'000;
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

struct PlayOptions {
  CommonOptions common;
  fs::path input;
  std::int64_t context = 1;
  std::int32_t type = 1;
  std::int32_t bufferMs = 300;
  std::optional<std::string> device;
  bool allowFallback = false;
};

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
      throw UsageError("unknown option '" + word + "' (see audiohost play --help)");
    } else if (!options.input.empty()) {
      throw UsageError("one file at a time ('" + word + "' is a second one)");
    } else {
      options.input = pathOf(word);
    }
  }
  return options;
}

}  // namespace

int runPlay(ArgumentCursor& cursor) {
  const PlayOptions options = parse(cursor);
  if (options.common.help) {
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
  audiochatmic::IAudioAcquisition& service = host.acquisition(options.type);
  if (!service.startSound(options.context, 0)) {
    throw RunError(host.startFailure("playback context " + std::to_string(options.context),
                                     "16 contexts play already? "));
  }
  host.noteSamplerDevices();
  std::optional<std::string> fellBack = host.samplerFallback();
  if (const auto noServer = host.noServerForDefaultSink();
      noServer && !fellBack && !options.allowFallback) {
    service.stopSound(options.context);
    throw RunError("no sound server answers (" + *noServer +
                   ") and no sink was named; --device none plays into nothing");
  }
  auto lastLogRead = Clock::now();

  std::size_t sent = 0;
  std::int32_t lowest = INT32_MAX;
  std::int32_t highest = 0;
  std::uint64_t ranDry = 0;
  bool seenQueued = false;
  bool interrupted = false;
  std::optional<std::string> failure;
  std::optional<Clock::time_point> firstSend;
  bool absurdBuffer = false;  // the sampler's figures are not believed
  // The channel holds one chunk and each send overwrites it: a chunk sent
  // waits for the sampler to take it before the next one goes. Only a take
  // raises the figure, so a figure above the one the send was decided on
  // shows it. A figure of 0 once the chunk, had it been taken, would have
  // played out whole shows it too (its rise fell between two looks of a
  // tool held up that long), or a relaunch that lost it with its channel.
  struct Untaken {
    std::int32_t decidedOn = 0;
    Clock::time_point sentAt;
  };
  std::optional<Untaken> untaken;
  const auto noteTake = [&](std::int32_t queued) {
    if (!untaken) return;
    const auto playedOut =
        untaken->sentAt +
        (seenQueued ? std::chrono::milliseconds(untaken->decidedOn + kChunkMs)
                    : std::chrono::duration_cast<std::chrono::milliseconds>(kFirstTakeWait));
    if (absurdBuffer || queued > untaken->decidedOn || (queued == 0 && Clock::now() >= playedOut)) {
      untaken.reset();
    }
  };
  while (!fellBack && sent < pcm.size()) {
    if (Clock::now() - lastLogRead > kLogReadInterval) {
      lastLogRead = Clock::now();
      if (fellBack = host.samplerFallback(); fellBack) break;
    }
    if (interruptRequested()) {
      interrupted = true;
      break;
    }
    std::int32_t queued = service.getPlayingBuffer(options.context);
    if (queued < 0 || queued > kMostBelievableBufferMs) {
      // Paced by the clock instead: what was sent less what has played since.
      if (!absurdBuffer && !options.common.quiet) {
        std::fprintf(stderr,
                     "audiohost: warning: the sampler reports %d ms queued, which cannot be; "
                     "pacing by the clock instead\n",
                     queued);
      }
      absurdBuffer = true;
      const auto playedMs =
          firstSend
              ? std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *firstSend)
                    .count()
              : 0;
      queued = static_cast<std::int32_t>(std::clamp<long long>(
          static_cast<long long>(sent * 1000 / kServiceBytesPerSecond) - playedMs, 1,
          kMostBelievableBufferMs));
    }
    if (queued > 0) {
      seenQueued = true;
      lowest = std::min(lowest, queued);
      highest = std::max(highest, queued);
    } else if (seenQueued) {
      ++ranDry;
      lowest = 0;
      host.note("the sampler ran dry at " + std::to_string(sent) + " bytes");
    } else if (firstSend && Clock::now() - *firstSend > kNoTakeLimit) {
      failure =
          "the sampler reports none of the audio queued (see " + textOf(host.samplerLog()) + ")";
      break;
    }
    noteTake(queued);
    if (!untaken && queued < options.bufferMs) {
      const std::string chunk = pcm.substr(sent, kChunkBytes);
      if (!service.sendSoundData(chunk, options.context)) {
        failure =
            "the service refused the audio of playback context " + std::to_string(options.context);
        break;
      }
      if (!firstSend) firstSend = Clock::now();
      untaken = Untaken{queued, Clock::now()};
      sent += chunk.size();
      if (options.common.verbose) {
        std::fprintf(stderr, "audiohost: buffer-ms=%d sent-ms=%zu\n", queued,
                     sent * 1000 / kServiceBytesPerSecond);
      }
    }
    std::this_thread::sleep_for(kPoll);
  }
  // Lets the sampler play out what it holds (a little more than it can hold).
  const auto drainLimit = Clock::now() + std::chrono::milliseconds(options.bufferMs + kChunkMs) +
                          std::chrono::seconds(2);
  // By the clock when the sampler's figures are not believed.
  const auto playedOut = [&] {
    if (!absurdBuffer) {
      // The last chunk too: taken, then played.
      const std::int32_t queued = service.getPlayingBuffer(options.context);
      noteTake(queued);
      return !untaken && queued <= 0;
    }
    return !firstSend || Clock::now() - *firstSend >=
                             std::chrono::milliseconds(sent * 1000 / kServiceBytesPerSecond);
  };
  while (!interrupted && !failure && Clock::now() < drainLimit && !playedOut()) {
    if (interruptRequested()) interrupted = true;
    std::this_thread::sleep_for(kPoll);
  }
  if (!fellBack) fellBack = host.samplerFallback();
  service.stopSound(options.context);
  if (fellBack) {
    throw RunError("the sampler could not use the sink asked for: " + *fellBack +
                   " (--allow-fallback plays on regardless)");
  }
  if (failure) throw RunError(*failure);
  if (!options.common.quiet) {
    // The sampler's own queue, apart from what its sink holds (a sound
    // server's sink may hold a second or more as it starts).
    const std::optional<QueueRange> queue =
        playQueueRange(host.samplerLog(), options.context, host.samplerLogStart());
    const std::string queueText =
        queue ? std::to_string(queue->leastMs) + " to " + std::to_string(queue->mostMs) + " ms"
              : std::string("not reported");
    std::fprintf(stderr,
                 "played %.2f of %.2f s of %s (%u Hz, %s%s) through playback context "
                 "%lld%s: sampler queue %s, unplayed with the sink's %d to %d ms, ran dry %s\n",
                 static_cast<double>(sent) / kServiceBytesPerSecond,
                 static_cast<double>(pcm.size()) / kServiceBytesPerSecond,
                 fromStdin ? "stdin" : textOf(options.input).c_str(), audio.rate,
                 countOf(audio.channels, "channel").c_str(),
                 audio.rate != kServiceRate
                     ? (std::string(", resampled by ") + resamplerName()).c_str()
                     : "",
                 static_cast<long long>(options.context), interrupted ? ", interrupted" : "",
                 queueText.c_str(), lowest == INT32_MAX ? 0 : lowest, highest,
                 countOf(ranDry, "time").c_str());
  }
  return kExitOk;
}

}  // namespace audiohost
