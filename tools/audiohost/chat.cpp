// audiohost chat record|feed: the chat microphone engine, as the client uses
// it for chat: its captured (and processed) microphone audio into a WAV file,
// and the client's own audio fed through its converter and processor.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "audio_convert.h"
#include "clientcommon/sigslot.h"
#include "commands.h"
#include "console.h"
#include "device_list.h"
#include "module_host.h"
#include "pcm_bytes.h"
#include "recording_sink.h"
#include "wav_io.h"

namespace audiohost {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The pause between two looks at the tap, and also between retries of a refused write and checks
// of the output's latency.
constexpr auto kPoll = std::chrono::milliseconds(50);
// Applies until the tap has seen a format; from then on kSilenceLimit takes over.
constexpr auto kFirstBlockLimit = std::chrono::seconds(5);
// The engine delivers every 10 ms; this long without a block, its device is gone.
constexpr auto kSilenceLimit = std::chrono::seconds(3);
// A tenth of a second: 17,640 bytes, which is 4,410 whole stereo frames.
constexpr std::size_t kPlayChunkBytes = kServiceBytesPerSecond / 10;
// Beyond the audio's own length: a sound server's sink starting and holding.
constexpr auto kPlayOutMargin = std::chrono::seconds(5);

constexpr const char* kHelp =
    "usage: audiohost chat record -o FILE [-d SECONDS] [--device D] [--karaoke] [--raw]\n"
    "       audiohost chat feed FILE [-o OUT] [--play] [--device D]\n"
    "\n"
    "record: the chat microphone engine's capture (startMicOutput) into a WAV file,\n"
    "  as processed by the engine (--raw: as captured), until SECONDS of audio are\n"
    "  in or Ctrl-C; a live meter on a terminal as with 'audiohost record'.\n"
    "feed: FILE through the engine's feed path (feedAudio, which converts it to\n"
    "  44,100 Hz stereo and processes it), into OUT and/or played through the\n"
    "  engine's chat audio output (--play).\n"
    "\n"
    "  -o, --output FILE  the WAV file to write\n"
    "  -d, --duration S   seconds to record (default: until Ctrl-C)\n"
    "      --device D     input device (record) or output device (feed --play), by\n"
    "                     index, identifier, name or detail from 'audiohost devices'\n"
    "      --karaoke      record with karaoke on\n"
    "      --raw          record the audio as captured, before processing\n"
    "      --play         play the processed audio\n"
    "      --meter, --no-meter  as with 'audiohost record'\n";

// Holds the options of both actions; recordChat and feedChat check for themselves what they
// require. An empty optional means no time limit for seconds, no device selection for device, and
// for meter that the terminal decides.
struct ChatOptions {
  CommonOptions common;
  std::string action;
  fs::path input;
  fs::path output;
  std::optional<double> seconds;
  std::optional<std::string> device;
  bool karaoke = false;
  bool raw = false;
  bool play = false;
  std::optional<bool> meter;
};

ChatOptions parse(ArgumentCursor& cursor) {
  ChatOptions options;
  for (std::string word; cursor.next(word);) {
    if (takeCommonOption(word, cursor, options.common)) continue;
    if (word == "-o" || word == "--output") {
      options.output = pathOf(cursor.value(word));
    } else if (word == "-d" || word == "--duration") {
      options.seconds = parseSeconds(cursor.value(word), word);
    } else if (word == "--device") {
      options.device = cursor.value(word);
    } else if (word == "--karaoke") {
      options.karaoke = true;
    } else if (word == "--raw") {
      options.raw = true;
    } else if (word == "--play") {
      options.play = true;
    } else if (word == "--meter" || word == "--no-meter") {
      // Either spelling fills the optional, and the last one given wins.
      options.meter = word == "--meter";
    } else if (ArgumentCursor::isOption(word)) {
      throw UsageError("unknown option '" + word + "' (see audiohost chat --help)");
    } else if (options.action.empty()) {
      // Checked here so that runChat can take whatever is not "record" to be "feed".
      if (word != "record" && word != "feed") {
        throw UsageError("unknown chat action '" + word + "' (record or feed)");
      }
      options.action = word;
    } else if (options.action == "feed" && options.input.empty()) {
      options.input = pathOf(word);
    } else {
      throw UsageError("unexpected argument '" + word + "'");
    }
  }
  return options;
}

// Receives the engine's captured audio on the engine's capture thread.
class ChatTap : public sigslot::has_slots {
 public:
  explicit ChatTap(bool raw) : raw_(raw) {}

  // Called by the engine while recordChat's loop calls take and format from its own thread, so
  // pending_ and format_ are touched only under mutex_. Blocks are appended in order of arrival
  // and wait there for the next take.
  void onAudio(const audiochatmic::AudioFormat* format, const std::string& processed,
               const std::string& delivered) {
    std::lock_guard lock(mutex_);
    // The first format that arrives is kept for good; later blocks do not replace it.
    if (!format_ && format != nullptr) format_ = *format;
    // Without the engine's processor the processed bytes are empty.
    pending_ += raw_ || processed.empty() ? delivered : processed;
  }
  // Swapping hands over the whole buffer without copying it, so the capture thread is held up only
  // briefly, and leaves pending_ empty for the next blocks.
  std::string take() {
    std::lock_guard lock(mutex_);
    std::string taken;
    taken.swap(pending_);
    return taken;
  }
  // Empty until a block has brought a format, which recordChat reads as nothing delivered yet.
  std::optional<audiochatmic::AudioFormat> format() {
    std::lock_guard lock(mutex_);
    return format_;
  }

 private:
  const bool raw_;
  std::mutex mutex_;
  std::string pending_;                              // guarded by mutex_
  std::optional<audiochatmic::AudioFormat> format_;  // guarded by mutex_
};

// Ends the engine however the subcommand leaves.
struct ChatMicHolder {
  audiochatmic::IAudioChatMic& chatMic;
  ~ChatMicHolder() { chatMic.release(); }
};

// Moves audio from the tap to the sink every 50 ms until the sink is full, something fails or
// Ctrl-C arrives. Failures inside the loop are only noted and break out of it, so that the engine
// is stopped and the file finished before the error is thrown.
int recordChat(const ChatOptions& options) {
  if (options.output.empty()) throw UsageError("no output file: give -o FILE");
  refuseLengthPastWavLimit(options.seconds, kServiceBytesPerSecond);
  installInterruptHandler();
  // Made once the engine delivers; a failed start leaves a file that was there.
  checkWritable(options.output);
  ModuleHost host(options.common);
  // Declared after host and so destroyed before it: the engine is released while its host still
  // exists.
  ChatMicHolder holder{host.newChatMic()};
  audiochatmic::IAudioChatMic& chatMic = holder.chatMic;
  if (options.device) {
    audiochatmic::AudioDeviceList devices;
    if (!chatMic.getInputDevices(&devices)) {
      throw RunError("the chat microphone has no audio engine (audiosdk/ beside audiohost?)");
    }
    chatMic.setInputDevice(findDevice(devices, *options.device, "input"));
  }
  // Reachable for the life of the process: an engine thread may still be
  // inside the receiver for a moment after the stop.
  static ChatTap* const tap = new ChatTap(options.raw);
  // Connected before the start, so that the first block already finds its receiver.
  chatMic.capturedAudio.connect(tap, &ChatTap::onAudio);
  chatMic.startMicOutput(options.karaoke);
  // startMicOutput's outcome is read from this query; a failed start leaves before the writer is
  // created.
  if (!chatMic.isMicOutputStarted()) {
    chatMic.capturedAudio.disconnect(tap);
    throw RunError(
        "the chat microphone did not start (is the audio engine in audiosdk/ beside "
        "audiohost? see " +
        textOf(ModuleHost::moduleLog()) + ")");
  }
  const auto writer = createWavWriter(options.output, kServiceRate, kServiceChannels);
  // --quiet turns the meter off even if --meter is given; without either, it shows when stderr is
  // a terminal.
  RecordingSink sink(*writer, options.seconds, kServiceBytesPerSecond,
                     !options.common.quiet && options.meter.value_or(stderrIsTerminal()));
  const auto start = Clock::now();
  auto lastAudio = start;
  bool interrupted = false;
  std::optional<std::string> failure;
  while (!sink.full()) {
    std::this_thread::sleep_for(kPoll);
    const auto format = tap->format();
    // The writer was created for 44,100 Hz stereo and nothing in this loop converts, so any other
    // format ends the recording.
    if (format && (format->samplesPerSecond != kServiceRate ||
                   format->channels != kServiceChannels || format->bitsPerSample != 16)) {
      failure = "the engine delivers " + std::to_string(format->samplesPerSecond) + " Hz, " +
                countOf(format->channels, "channel") + ", " +
                std::to_string(format->bitsPerSample) + " bits; audiohost records 44100/2/16";
      break;
    }
    if (!format && Clock::now() - start > kFirstBlockLimit) {
      failure = "the chat microphone delivered nothing in 5 s";
      break;
    }
    const std::string bytes = tap->take();
    const auto now = Clock::now();
    // Counts bytes, not loudness: a muted microphone that still delivers blocks of zeros keeps the
    // recording going.
    if (!bytes.empty()) lastAudio = now;
    // If the last bytes were taken at 12.0 s, the first poll later than 15.0 s ends the recording.
    // Without a format this test is skipped, because the first-block limit covers that time.
    if (format && now - lastAudio > kSilenceLimit) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.2f", sink.seconds());
      failure = "the chat microphone stopped delivering after " + std::string(seconds) +
                " s (its device went away?); what came is in " + textOf(options.output);
      break;
    }
    sink.add(bytes);
    sink.showMeter(0, 0);
    // Looked at after sink.add, so the audio taken in this round is still handed to the sink when
    // Ctrl-C arrives.
    if (interruptRequested()) {
      interrupted = true;
      break;
    }
  }
  // Given the same karaoke value as the start. The engine is stopped before the tap is
  // disconnected, and both come before the sink is finished.
  chatMic.stopMicOutput(options.karaoke);
  chatMic.capturedAudio.disconnect(tap);
  sink.finish();
  // The sink's own limit replaces a failure noted in the loop.
  if (sink.limitReached())
    failure = sink.limitLine() + "; what came is in " + textOf(options.output);
  if (!options.common.quiet) {
    const LevelReading reading = sink.total();
    std::fprintf(stderr,
                 "recorded %.2f s of the chat microphone%s into %s%s: peak %s dBFS, rms %s dBFS, "
                 "%s\n",
                 sink.seconds(), options.raw ? " (as captured)" : "",
                 textOf(options.output).c_str(), interrupted ? " (interrupted)" : "",
                 formatDbfs(reading.peakDbfs).c_str(), formatDbfs(reading.rmsDbfs).c_str(),
                 countOf(reading.clippedSamples, "clipped sample").c_str());
  }
  // Thrown last, when the file is finished and the summary printed. An interrupt alone is not a
  // failure and returns kExitOk.
  if (failure) throw RunError(*failure);
  return kExitOk;
}

// Plays through an output stream of the engine's own and lets it play out:
// what it queues and what the sink holds (a sound server's sink may hold a
// second or two before it starts).
void playThroughChatOutput(audiochatmic::IAudioChatMic& chatMic, const std::string& pcm,
                           const ModuleHost& host) {
  audiochatmic::AudioOutputHandle* output = chatMic.createAudioOutput();
  if (output == nullptr) {
    throw RunError(
        "the chat microphone has no audio output (is the audio engine beside audiohost?)");
  }
  // Destroys the output on every way out of this function, the throw below included. It holds its
  // own copy of the pointer because destroyAudioOutput takes the pointer's address.
  struct OutputCloser {
    audiochatmic::IAudioChatMic& chatMic;
    audiochatmic::AudioOutputHandle* output;
    ~OutputCloser() { chatMic.destroyAudioOutput(&output); }
  } closer{chatMic, output};
  const auto start = Clock::now();
  // The position moves only when a write is accepted, so a refused chunk is offered again whole
  // after a pause.
  for (std::size_t at = 0; at < pcm.size() && !interruptRequested();) {
    const std::size_t length = std::min(kPlayChunkBytes, pcm.size() - at);
    // The output queues up to two seconds; a write that does not fit is refused.
    if (output->write(reinterpret_cast<std::uintptr_t>(pcm.data() + at), length)) {
      at += length;
    } else if (Clock::now() - start > std::chrono::seconds(5) && at == 0) {
      // Reached only if not even the first chunk was accepted within 5 s. Once one has gone in, a
      // refusal is taken for a full queue and waited out.
      throw RunError(
          "the chat audio output takes no audio (is the audio engine beside audiohost?)");
    } else {
      std::this_thread::sleep_for(kPoll);
    }
  }
  // Played out at real time; the limit only guards against a sink that never plays.
  const auto limit = start + std::chrono::milliseconds(pcm.size() * 1000 / kServiceBytesPerSecond) +
                     kPlayOutMargin;
  // The limit counts from the start of playing: 1,764,000 bytes are 10,000 ms, so with the margin
  // the wait ends after 15 s at the latest.
  while (output->latencyMs() > 0 && Clock::now() < limit && !interruptRequested()) {
    std::this_thread::sleep_for(kPoll);
  }
  // An interrupt skips the drain as well as the wait above.
  if (!interruptRequested()) output->drain();
  // Noted just before closer destroys the output at the end of this scope.
  host.note("destroyAudioOutput");
}

// Reads the whole file, feeds it through the engine into one buffer, cuts that to length, then
// writes it and plays it as asked. The processed audio is held in memory until the feed is over.
int feedChat(const ChatOptions& options) {
  if (options.input.empty()) throw UsageError("no file to feed (audiohost chat feed FILE)");
  if (options.output.empty() && !options.play) {
    throw UsageError("nothing to do with the processed audio: give -o OUT or --play");
  }
  PcmAudio audio = readWavFile(options.input);
  // Mono stays mono here, as the feed path converts it. Where samples are replaced, channels must
  // change with them, since the piece size and the feedAudio call rely on it.
  if (audio.channels > 2) {
    audio.samples = toStereo(audio);
    audio.channels = 2;
  }
  installInterruptHandler();
  // Stays null with --play alone, so each later use tests it first.
  std::unique_ptr<WavWriter> writer;
  if (!options.output.empty())
    writer = createWavWriter(options.output, kServiceRate, kServiceChannels);
  ModuleHost host(options.common);
  ChatMicHolder holder{host.newChatMic()};
  audiochatmic::IAudioChatMic& chatMic = holder.chatMic;
  if (options.device) {
    audiochatmic::AudioDeviceList devices;
    if (!chatMic.getAudioOutputDevices(&devices)) {
      throw RunError("the chat microphone has no audio engine (audiosdk/ beside audiohost?)");
    }
    chatMic.setAudioOutputDevice(findDevice(devices, *options.device, "output"));
  }
  // 10 ms pieces, as a client feeds them. The engine processes whole blocks
  // and holds the rest back; flushFeed processes that last part, made up to
  // a block with silence, and the result is cut back to the file's length.
  const std::size_t expectedBytes =
      static_cast<std::size_t>(static_cast<double>(audio.frames()) * kServiceRate / audio.rate) *
      4u;
  const std::string pcm = bytesOf(audio.samples);
  // Whole frames only: 48,000 Hz stereo gives 480 * 2 * 2 = 1,920 bytes, and 22,050 Hz rounds down
  // to 220 frames. The minimum of one frame keeps the loop advancing for rates below 100 Hz.
  const std::size_t piece = std::max<std::size_t>(audio.rate / 100u, 1) * audio.channels * 2u;
  std::string processed;
  for (std::size_t at = 0; at < pcm.size() && !interruptRequested(); at += piece) {
    // The last piece may be shorter than 10 ms.
    const std::size_t length = std::min(piece, pcm.size() - at);
    chatMic.feedAudio(static_cast<int>(audio.rate), audio.channels, 0,
                      reinterpret_cast<const std::uint8_t*>(pcm.data() + at),
                      static_cast<int>(length), processed);
  }
  // Also runs after an interrupt, so what was fed until then is completed and goes on to the file.
  chatMic.flushFeed(processed);
  chatMic.resetFeed();
  // One second at 48,000 Hz is expected as 44,100 frames of 4 bytes, so whatever lies past 176,400
  // bytes is cut. A shorter result is left as it is.
  if (processed.size() > expectedBytes) processed.resize(expectedBytes);
  // An open output file is finished even without audio before the error is thrown.
  if (processed.empty()) {
    if (writer) writer->finish();
    throw RunError(
        "the chat microphone processed nothing (are AudioUtil and the audio engine "
        "beside audiohost?)");
  }
  if (writer) {
    std::string carry;
    writer->write(samplesOf(carry, processed));
    writer->finish();
  }
  // The file is already finished here, so interrupting the playback does not shorten it.
  if (options.play) playThroughChatOutput(chatMic, processed, host);
  if (!options.common.quiet) {
    // The text built for the output name is a temporary; it lives until the whole fprintf
    // expression is done, so its c_str() stays valid for the call.
    std::fprintf(stderr, "fed %.2f s of %s (%u Hz, %s): %.2f s processed%s%s%s\n",
                 static_cast<double>(audio.frames()) / audio.rate, textOf(options.input).c_str(),
                 audio.rate, countOf(audio.channels, "channel").c_str(),
                 static_cast<double>(processed.size()) / kServiceBytesPerSecond,
                 writer ? (" into " + textOf(options.output)).c_str() : "",
                 options.play ? ", played" : "", interruptRequested() ? " (interrupted)" : "");
  }
  return kExitOk;
}

}  // namespace

// Help is answered before the action is checked, so "audiohost chat --help" works without one.
int runChat(ArgumentCursor& cursor) {
  const ChatOptions options = parse(cursor);
  if (options.common.help) return printHelp(kHelp);
  if (options.action.empty()) throw UsageError("chat needs an action: record or feed");
  return options.action == "record" ? recordChat(options) : feedChat(options);
}

}  // namespace audiohost
