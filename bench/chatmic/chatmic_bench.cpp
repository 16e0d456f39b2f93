// The chat microphone's two data paths beside their baselines, in one run:
//
// - The capture path per 10 ms block (1,764 bytes), from the engine's
//   delivery (onCapturedData) to the signal's receiver: plain, muted, and
//   with the plug-in effect; against a bare copy of the block, processor A
//   alone on the block, and the two together. Goal: the plain path within
//   2 times (bare copy + processor A).
// - feedAudio converting 48,000 Hz two-channel audio to 44,100 Hz, fed in
//   10 ms pieces, as a multiple of real time; against the converter library
//   called directly on the same pieces. Goal: within 1.2 times the bare
//   converter's time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numbers>
#include <string>

#include "chatmic/audio_chat_mic.h"
#include "chatmic/chat_mic_factory.h"
#include "failure_noting_reporter.h"
#include "platform/files/file_system.h"
#include "platform/process/process_info.h"

namespace {

using Clock = std::chrono::steady_clock;

// That is 441 frames of 4 bytes each (two channels of 2 bytes).
constexpr std::size_t kBlockBytes = 1764;  // 10 ms at 44,100 Hz, stereo, 16 bits
constexpr int kFeedRate = 48000;
constexpr std::size_t kFeedPieceBytes = 3840;  // 10 ms at 48,000 Hz, stereo, 16 bits
// 100 pieces of 10 ms make the one second of audio that printSummary assumes when it works out the
// multiple of real time; change this number and its 1e9 must change too.
constexpr int kFeedPieces = 100;               // one second of audio per iteration

// Figures pass from the benchmarks to printSummary through this map. Its keys are the names given
// to timed, not the names registered in main, and a skipped benchmark leaves no entry.
std::map<std::string, double>& nanosecondsPerIteration() {
  static std::map<std::string, double> figures;
  return figures;
}

// Times the loop itself, so each benchmark's figure is what it measured.
template <class Body>
void timed(benchmark::State& state, const std::string& name, Body body) {
  std::int64_t iterations = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    body();
    ++iterations;
  }
  const double total = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  // The library may call a benchmark several times with growing iteration counts, so each call
  // overwrites the figure and the last one stands. The check keeps a loop that never ran from
  // dividing by zero and leaving an entry.
  if (iterations > 0) nanosecondsPerIteration()[name] = total / static_cast<double>(iterations);
}

// Builds whole frames of 4 bytes, the same sample in both channels; bytes past the last whole
// frame stay zero. At 1,000 Hz and 48,000 Hz a period is 48 frames, so frame 12 holds the peak of
// 3000, at bytes 48 to 51.
std::string stereoTone(std::size_t bytes, double frequency, int rate) {
  std::string out(bytes, '\0');
  for (std::size_t frame = 0; frame < bytes / 4; ++frame) {
    const auto sample = static_cast<std::int16_t>(std::lround(
        3000.0 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(frame) / rate)));
    std::memcpy(&out[frame * 4], &sample, 2);
    std::memcpy(&out[frame * 4 + 2], &sample, 2);
  }
  return out;
}

std::wstring programFolder() {
  std::wstring path = platform::hostExecutablePath();
  // The + 1 keeps the separator, so a file name can be appended directly. With no separator in the
  // path, npos + 1 wraps to 0 and the result is empty.
  path.resize(path.find_last_of(platform::kPathSeparator) + 1);
  return path;
}

// The outside libraries, loaded and used directly for the baselines.
struct Direct {
  // Each pointer depends on the one before it: library, export, engine, processor A. The member
  // initialisers run before this body, so a step that is not reached leaves null, which the
  // benchmarks test before timing.
  Direct() {
    engineLibrary = platform::loadLibraryAlteredSearchPath(
        programFolder() + L"audiosdk" + platform::kPathSeparator +
        platform::sharedLibraryFileName(L"AudioEngine"));
    if (const auto get = reinterpret_cast<chatmic::GetAudioEngineFunction>(
            platform::findSymbol(engineLibrary, chatmic::kGetAudioEngineExport))) {
      engine = get();
    }
    if (engine != nullptr) processorA = engine->createProcessorA(chatmic::kProcessorKind);
    utilLibrary = platform::loadLibrary(platform::sharedLibraryFileName(L"AudioUtil"));
    createConverter = reinterpret_cast<chatmic::CreateAudioConverterFunction>(
        platform::findSymbol(utilLibrary, chatmic::kCreateAudioConverterExport));
  }
  platform::LibraryHandle engineLibrary = nullptr;
  chatmic::AudioEngine* engine = nullptr;
  chatmic::AudioProcessorA* processorA = nullptr;
  platform::LibraryHandle utilLibrary = nullptr;
  chatmic::CreateAudioConverterFunction createConverter = nullptr;
};

// Loaded on the first call. The benchmarks make that call in their null checks, ahead of the timed
// loop, so loading stays out of the figures.
Direct& direct() {
  static Direct libraries;
  return libraries;
}

// The signal's receiver: takes the bytes' sizes, as a real one would look.
class Receiver : public sigslot::has_slots {
 public:
  void onAudio(const audiochatmic::AudioFormat*, const std::string& processed,
               const std::string& delivered) {
    seen += processed.size() + delivered.size();
  }
  std::size_t seen = 0;
};

// One object serves the capture and feed benchmarks, so settings made in one carry over to the
// next. The receiver is static because the signal still refers to it after the lambda returns. The
// cast is unchecked: the factory must really return an AudioChatMic.
chatmic::AudioChatMic& chatMic() {
  static chatmic::AudioChatMic* made = [] {
    auto* object = static_cast<chatmic::AudioChatMic*>(chatmic::createAudioChatMic());
    static Receiver receiver;
    object->capturedAudio.connect(&receiver, &Receiver::onAudio);
    return object;
  }();
  return *made;
}

const std::string& captureBlock() {
  static const std::string block = stereoTone(kBlockBytes, 440, 44100);
  return block;
}

void BM_BareCopy(benchmark::State& state) {
  const std::string& block = captureBlock();
  timed(state, "bare copy", [&] {
    // A new string each time, so the baseline includes the allocation as well as the copy.
    std::string copy(block.data(), block.size());
    benchmark::DoNotOptimize(copy.data());
  });
}

void BM_ProcessorA(benchmark::State& state) {
  if (direct().processorA == nullptr) return state.SkipWithError("no processor A");
  const std::string& block = captureBlock();
  timed(state, "processor A", [&] {
    // Fresh strings in every iteration: processor A cannot reuse the capacity of an earlier
    // output, and that cost is part of the figure.
    std::string out, second;
    direct().processorA->process(block, out, second);
    benchmark::DoNotOptimize(out.data());
  });
}

// Timed as one operation instead of adding the two separate figures; printSummary divides the
// capture figures by this one.
void BM_BareCopyPlusProcessorA(benchmark::State& state) {
  if (direct().processorA == nullptr) return state.SkipWithError("no processor A");
  const std::string& block = captureBlock();
  timed(state, "bare copy + processor A", [&] {
    std::string copy(block.data(), block.size());
    std::string out, second;
    direct().processorA->process(copy, out, second);
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_CapturePath(benchmark::State& state, const char* name, bool mute, int pluginMode) {
  chatmic::AudioChatMic& object = chatMic();
  if (!object.hasProcessorA()) return state.SkipWithError("no engine");
  // All three settings are made before the clock starts and on every call, so a run does not
  // depend on which capture benchmark came before it.
  object.setInputMute(mute);
  object.setPluginEffectMode(pluginMode);
  object.setVoiceEffectEnabled(pluginMode == 1);
  const std::string& block = captureBlock();
  const auto* data = reinterpret_cast<const std::uint8_t*>(block.data());
  timed(state, name, [&] { object.onCapturedData(data, static_cast<std::int32_t>(block.size())); });
  // The object is shared, so mute and plug-in mode go back to the values of the plain path for
  // whatever runs next.
  object.setInputMute(false);
  object.setPluginEffectMode(0);
}

// One second at 1,000 Hz is exactly 1,000 periods, so the wave runs on without a jump when an
// iteration starts again at the first piece.
const std::string& feedSecond() {
  static const std::string second = stereoTone(kFeedPieceBytes * kFeedPieces, 1000, kFeedRate);
  return second;
}

void BM_BareConverter(benchmark::State& state) {
  if (direct().createConverter == nullptr) return state.SkipWithError("no converter library");
  // Made once per call, outside the timed loop, so the figure covers conversion alone.
  chatmic::AudioConverter* converter = direct().createConverter(kFeedRate, 44100, 2, 2);
  if (converter == nullptr) return state.SkipWithError("no converter");
  const std::string& second = feedSecond();
  std::string out;
  timed(state, "bare converter", [&] {
    for (int piece = 0; piece < kFeedPieces; ++piece) {
      // Empties the string before each piece without the cost of a new one. Piece 3, for example,
      // starts at byte 11,520, and the last piece ends at byte 384,000, the end of the tone.
      out.clear();
      converter->convert(reinterpret_cast<const std::uint8_t*>(second.data()) +
                             static_cast<std::size_t>(piece) * kFeedPieceBytes,
                         static_cast<int>(kFeedPieceBytes), out);
      benchmark::DoNotOptimize(out.data());
    }
  });
  // The converter goes back through its own release, not delete. The early returns above happen
  // before there is one to release.
  converter->release();
}

void BM_FeedAudio(benchmark::State& state) {
  chatmic::AudioChatMic& object = chatMic();
  if (!object.hasProcessorA() || !object.hasUtilLibrary()) {
    return state.SkipWithError("no engine or converter library");
  }
  // Once per call and untimed; the iterations then follow one another as one continuous feed.
  object.resetFeed();
  const std::string& second = feedSecond();
  std::string output;
  timed(state, "feedAudio", [&] {
    for (int piece = 0; piece < kFeedPieces; ++piece) {
      output.clear();
      object.feedAudio(kFeedRate, 2, 0,
                       reinterpret_cast<const std::uint8_t*>(second.data()) +
                           static_cast<std::size_t>(piece) * kFeedPieceBytes,
                       static_cast<int>(kFeedPieceBytes), output);
      benchmark::DoNotOptimize(output.data());
    }
  });
}

// Each section prints only when its baselines were timed, since a command-line filter or a skip
// can leave names out and at() throws on a missing key.
void printSummary() {
  const auto& ns = nanosecondsPerIteration();
  const auto has = [&](const char* name) { return ns.count(name) != 0; };
  std::printf("\ncapture path, one 10 ms block          ns/block   x baseline\n");
  if (has("bare copy") && has("processor A") && has("bare copy + processor A")) {
    const double baseline = ns.at("bare copy + processor A");
    std::printf("baseline: bare copy                  %9.0f\n", ns.at("bare copy"));
    std::printf("baseline: processor A                %9.0f\n", ns.at("processor A"));
    std::printf("baseline: bare copy + processor A    %9.0f   1.00\n", baseline);
    // These strings must match the names main passes to BM_CapturePath, or the row silently
    // disappears.
    for (const char* name : {"capture path", "capture path, muted", "capture path, plug-in"}) {
      if (has(name)) {
        std::printf("figure:   %-27s %9.0f   %.2f\n", name, ns.at(name), ns.at(name) / baseline);
      }
    }
    // Only the plain path has a goal. The verdict uses the unrounded ratio, so 2.004 prints as
    // 2.00 and still reads MISSED.
    if (has("capture path")) {
      std::printf("goal:     capture path within 2 x (bare copy + processor A): %s\n",
                  ns.at("capture path") / baseline <= 2.0 ? "met" : "MISSED");
    }
  }
  if (has("bare converter") && has("feedAudio")) {
    // A figure of 2,000,000 ns would print as 2.000 ms per second of audio and 500 times real
    // time.
    const double audioNs = 1e9;  // one second of audio per iteration
    std::printf("\nfeed, 48,000 Hz stereo to 44,100 Hz  ms/s of audio  x real time  x baseline\n");
    std::printf("baseline: bare converter             %9.3f  %10.0f\n",
                ns.at("bare converter") / 1e6, audioNs / ns.at("bare converter"));
    std::printf("figure:   feedAudio                  %9.3f  %10.0f   %.2f\n",
                ns.at("feedAudio") / 1e6, audioNs / ns.at("feedAudio"),
                ns.at("feedAudio") / ns.at("bare converter"));
    std::printf("goal:     feedAudio within 1.2 x the bare converter: %s\n",
                ns.at("feedAudio") / ns.at("bare converter") <= 1.2 ? "met" : "MISSED");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("capture/bare_copy", BM_BareCopy);
  benchmark::RegisterBenchmark("capture/processor_a", BM_ProcessorA);
  benchmark::RegisterBenchmark("capture/bare_copy_plus_processor_a", BM_BareCopyPlusProcessorA);
  // The three capture variants share one function; the arguments after it are the summary name,
  // the mute flag and the plug-in mode.
  benchmark::RegisterBenchmark("capture/path", BM_CapturePath, "capture path", false, 0);
  benchmark::RegisterBenchmark("capture/path_muted", BM_CapturePath, "capture path, muted", true,
                               0);
  benchmark::RegisterBenchmark("capture/path_plugin", BM_CapturePath, "capture path, plug-in",
                               false, 1);
  benchmark::RegisterBenchmark("feed/bare_converter", BM_BareConverter)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("feed/feedAudio", BM_FeedAudio)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  bench_support::FailureNotingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printSummary();  // only figures of benchmarks that did what they time
  // Only a benchmark that failed or was skipped with an error gives 1; a missed goal is printed
  // but still exits with 0.
  return reporter.failed() ? 1 : 0;
}
