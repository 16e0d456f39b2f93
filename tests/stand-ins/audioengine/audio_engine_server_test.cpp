// The audio engine stand-in against a real sound server: a private
// PulseAudio server with null sinks, the engine loaded from bin/audiosdk/ as
// the module loads it, audio played and recorded with the server's own
// pacat and parec as independent ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "audioengine/engine_test_hooks.h"
#include "chatmic/audio_engine.h"
#include "contended_processor.h"
#include "engine_test_listeners.h"
#include "platform/text/wide_text.h"
#include "stalled_process.h"
#include "stand_in_support.h"
#include "support/pulse_server.h"
#include "support/test_environment.h"
#include "support/text.h"
#include "support/work_folder.h"

namespace stand_in_test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kBlockBytes = 1764;  // 10 ms of 44,100 Hz two-channel 16-bit audio
constexpr int kRate = 44100;

using test_support::narrow;

// Device events as text ("added acm_x.monitor", "output 0"), from the engine's thread.
class DeviceEventLog final : public chatmic::InputDeviceListener,
                             public chatmic::OutputDeviceListener {
 public:
  void onInputLevel(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) override {}
  void onInputStarted() override {}
  void onInputStopped() override {}
  void onInputError(std::uintptr_t) override {}
  void OnAudioDeviceAdded(const chatmic::AudioDeviceList* all,
                          const chatmic::AudioDeviceList* device) override {
    note("added", *all, *device);
  }
  void OnAudioDeviceRemoved(const chatmic::AudioDeviceList* all,
                            const chatmic::AudioDeviceList* device) override {
    note("removed", *all, *device);
  }
  void OnAudioOutputDeviceChange(std::uintptr_t change, std::uintptr_t count, std::uintptr_t,
                                 std::uintptr_t) override {
    const std::lock_guard lock(mutex_);
    events_.push_back("output " + std::to_string(change) + " " + std::to_string(count));
    changed_.notify_all();
  }

  // Waits (hang guard 10 s) for an event with this text.
  bool waitFor(const std::string& event) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }
  std::vector<std::string> events() {
    const std::lock_guard lock(mutex_);
    return events_;
  }
  // Whether the list handed with the last input event held the device.
  bool lastListHeld(const std::string& name) {
    const std::lock_guard lock(mutex_);
    return std::find(lastAll_.begin(), lastAll_.end(), name) != lastAll_.end();
  }

 private:
  void note(const char* what, const chatmic::AudioDeviceList& all,
            const chatmic::AudioDeviceList& device) {
    const std::lock_guard lock(mutex_);
    for (const auto& one : device) events_.push_back(std::string(what) + " " + narrow(one.detail));
    lastAll_.clear();
    for (const auto& one : all) lastAll_.push_back(narrow(one.detail));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;   // guarded by mutex_
  std::vector<std::string> lastAll_;  // guarded by mutex_
};

class EngineSoundServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library_.loaded()) << "no engine library under bin/audiosdk/";
    getEngine_ = library_.find<chatmic::GetAudioEngineFunction>(chatmic::kGetAudioEngineExport);
    liveObjects_ = library_.find<audioengine::LiveObjectsFunction>(audioengine::kLiveObjectsExport);
    ASSERT_TRUE(getEngine_ && liveObjects_);
  }
  void TearDown() override {
    if (liveObjects_ != nullptr) {
      EXPECT_EQ(liveObjects_(), 0) << "an engine object was left alive";
    }
  }

  LoadedLibrary library_{enginePath()};
  chatmic::GetAudioEngineFunction getEngine_ = nullptr;
  audioengine::LiveObjectsFunction liveObjects_ = nullptr;
};

// Both sides from the server.
struct ServerSides {
  platform_test::ScopedEnvironment source{"AUDIOENGINE_SOURCE", "pulse"};
  platform_test::ScopedEnvironment sink{"AUDIOENGINE_SINK", "pulse"};
};

using pulse_test::PulseServer;

// A device as these tests name it: the server's name, the record's second
// text. Through Wine's WASAPI the second text is the endpoint's id and the
// first its friendly name, which is what names a sink there
// (PulseServer::sinkDevice and monitorDevice).
std::string keyOf(const chatmic::AudioDeviceInfo& device) {
  return narrow(PulseServer::throughWine() ? device.name : device.detail);
}

std::map<std::string, chatmic::AudioDeviceInfo> byName(const chatmic::AudioDeviceList& list) {
  std::map<std::string, chatmic::AudioDeviceInfo> devices;
  for (const auto& device : list) devices[keyOf(device)] = device;
  return devices;
}

TEST_F(EngineSoundServerTest, ListsTheServersSinksAndMonitorsWithIdsStableAcrossRuns) {
  std::map<std::string, chatmic::AudioDeviceId> firstRun;
  for (int run = 0; run < 2; ++run) {
    // A fresh server each time: another socket, other module and device indexes.
    pulse_test::PulseServer server({"acm_engine_a", "acm_engine_b"});
    if (!server.available()) GTEST_SKIP() << server.why();
    ASSERT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=acm_described",
                              "sink_properties=device.description=Described_Sink"}));
    const ServerSides sides;
    chatmic::AudioEngine* engine = getEngine_();
    ASSERT_NE(engine, nullptr);
    chatmic::AudioDeviceList inputs;
    chatmic::AudioDeviceList outputs;
    ASSERT_TRUE(engine->inputSide()->enumDevices(&inputs));
    ASSERT_TRUE(engine->outputSide()->enumDevices(&outputs));
    engine->release();

    const auto sinks = byName(outputs);
    const auto sources = byName(inputs);
    // Wine adds an endpoint of its own on each side for the server's default.
    const std::size_t wineDefaults = PulseServer::throughWine() ? 1 : 0;
    EXPECT_EQ(sinks.size(), server.sinkNames().size() + wineDefaults);
    EXPECT_EQ(sources.size(), server.sourceNames().size() + wineDefaults);
    for (const std::string name : {"acm_engine_a", "acm_engine_b"}) {
      ASSERT_TRUE(sinks.contains(PulseServer::sinkDevice(name))) << name;
      ASSERT_TRUE(sources.contains(PulseServer::monitorDevice(name))) << name;
    }
    // The description first, the name second (through Wine: the endpoint id).
    const bool wine = PulseServer::throughWine();
    const std::string described = wine ? "Described_Sink" : "acm_described";
    ASSERT_TRUE(sinks.contains(described));
    ASSERT_TRUE(sources.contains(wine ? "Monitor of Described_Sink" : "acm_described.monitor"));
    EXPECT_EQ(sinks.at(described).name, L"Described_Sink");
    EXPECT_EQ(sources.at(wine ? "Monitor of Described_Sink" : "acm_described.monitor").name,
              L"Monitor of Described_Sink");
    if (wine) {
      EXPECT_TRUE(sinks.at(described).detail.starts_with(L"{0.0.0."))
          << narrow(sinks.at(described).detail);
    }

    std::map<std::string, chatmic::AudioDeviceId> ids;
    for (const auto* devices : {&sinks, &sources}) {
      for (const auto& [name, device] : *devices) {
        for (const auto& [other, id] : ids) EXPECT_NE(id, device.id) << name << " " << other;
        ids[(devices == &sinks ? "sink " : "source ") + name] = device.id;
      }
    }
    if (run == 0) {
      firstRun = ids;
    } else {
      EXPECT_EQ(ids, firstRun);
    }
  }
}

TEST_F(EngineSoundServerTest, DevicesAppearAndDisappearWithTheServersSinks) {
  pulse_test::PulseServer server;
  if (!server.available()) GTEST_SKIP() << server.why();
  if (PulseServer::throughWine()) {
    // On Windows the engine hears of them from IMMNotificationClient.
    GTEST_SKIP() << "Wine 8 lists a process's endpoints once and sends no endpoint "
                    "notifications: no process sees a sink come or go";
  }
  const ServerSides sides;
  chatmic::AudioEngine* engine = getEngine_();
  DeviceEventLog log;
  engine->inputSide()->setListener(&log);
  engine->outputSide()->setListener(&log);
  chatmic::AudioDeviceList before;
  ASSERT_TRUE(engine->outputSide()->enumDevices(&before));

  const std::optional<int> module = server.loadNullSink("acm_hotplug");
  ASSERT_TRUE(module.has_value());
  EXPECT_TRUE(log.waitFor("added acm_hotplug.monitor"));
  EXPECT_TRUE(log.lastListHeld("acm_hotplug.monitor"));
  EXPECT_TRUE(log.waitFor("output 0 " + std::to_string(before.size() + 1)));
  chatmic::AudioDeviceList during;
  ASSERT_TRUE(engine->outputSide()->enumDevices(&during));
  EXPECT_TRUE(byName(during).contains("acm_hotplug"));

  ASSERT_TRUE(server.unloadModule(*module));
  EXPECT_TRUE(log.waitFor("removed acm_hotplug.monitor"));
  EXPECT_FALSE(log.lastListHeld("acm_hotplug.monitor"));
  EXPECT_TRUE(log.waitFor("output 1 " + std::to_string(before.size())));
  chatmic::AudioDeviceList after;
  ASSERT_TRUE(engine->outputSide()->enumDevices(&after));
  EXPECT_FALSE(byName(after).contains("acm_hotplug"));

  engine->release();
  const std::size_t seen = log.events().size();
  (void)server.loadNullSink("acm_after_release");  // nobody is told any more
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(log.events().size(), seen);
}

// Audio of the tone's steady part: from 100 ms after it is first heard, for
// half a second, one channel.
std::vector<double> steadyPart(const std::vector<std::int16_t>& samples, int channel) {
  const std::vector<double> signal = channelOf(samples, 2, channel);
  const auto onset = std::find_if(signal.begin(), signal.end(),
                                  [](double value) { return std::abs(value) > 2000; });
  const auto from = static_cast<std::size_t>(onset - signal.begin()) + kRate / 10;
  if (from + kRate / 2 > signal.size()) return {};
  return std::vector<double>(signal.begin() + static_cast<std::ptrdiff_t>(from),
                             signal.begin() + static_cast<std::ptrdiff_t>(from + kRate / 2));
}

// Raw 44,100 Hz two-channel 16-bit audio in a file, for pacat.
std::string rawToneFile(const std::filesystem::path& folder, double hertz, double amplitude,
                        double seconds) {
  const std::string path = (folder / "tone.raw").string();
  std::ofstream(path, std::ios::binary)
      << bytesOf(tone(hertz, amplitude, kRate, 2, static_cast<std::size_t>(seconds * kRate)));
  return path;
}

struct DeviceFormatCase {
  const char* name;
  int rate;
  int channels;
};

void PrintTo(const DeviceFormatCase& c, std::ostream* out) { *out << c.name; }

class EngineCaptureFromServerTest : public EngineSoundServerTest,
                                    public ::testing::WithParamInterface<DeviceFormatCase> {};

TEST_P(EngineCaptureFromServerTest, ReadsTheSelectedSourceInTenMillisecondBlocksAtTheRightRate) {
  const DeviceFormatCase& c = GetParam();
  pulse_test::PulseServer server({"acm_other"});
  if (!server.available()) GTEST_SKIP() << server.why();
  ASSERT_TRUE(
      server.pactl({"load-module", "module-null-sink", "sink_name=acm_capture",
                    "rate=" + std::to_string(c.rate), "channels=" + std::to_string(c.channels),
                    "sink_properties=device.description=acm_capture"}));
  const ServerSides sides;
  chatmic::AudioEngine* engine = getEngine_();
  engine->inputSide()->setVolume(100);
  chatmic::AudioDeviceList inputs;
  ASSERT_TRUE(engine->inputSide()->enumDevices(&inputs));
  const auto sources = byName(inputs);
  const std::string monitor = PulseServer::monitorDevice("acm_capture");
  ASSERT_TRUE(sources.contains(monitor));
  (void)engine->inputSide()->selectDevice(sources.at(monitor).id);

  chatmic::AudioCaptureStream* capture = engine->createCapture();
  CollectingListener listener;
  capture->setDataListener(&listener);
  capture->start();
  ASSERT_TRUE(listener.waitForBlocks(10));
  // A known tone into the sink, from the server's own player.
  const std::string file = rawToneFile(platform_test::freshWorkFolder(), 1000, 10000, 1.5);
  const std::optional<std::string> played =
      pulse_test::runProgram({"pacat", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                              "--device=acm_capture", file});
  ASSERT_TRUE(played.has_value()) << "pacat failed";
  ASSERT_TRUE(listener.waitForBlocks(listener.blockCount() + 20));
  capture->stop();
  capture->release();
  engine->release();

  const std::vector<std::int32_t> sizes = listener.blockSizes;
  for (const std::int32_t size : sizes) ASSERT_EQ(size, static_cast<std::int32_t>(kBlockBytes));
  const std::vector<Clock::time_point> arrivals = listener.arrivals;
  // The server's clock, not ours: about 100 blocks a second over the whole run.
  const double seconds = std::chrono::duration<double>(arrivals.back() - arrivals.front()).count();
  EXPECT_NEAR(static_cast<double>(arrivals.size() - 1) / seconds, 100.0, 8.0);
  // Small fragments: blocks come steadily, never in bursts after long silences.
  std::chrono::duration<double, std::milli> longestGap{0};
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    longestGap = std::max(longestGap,
                          std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]));
  }
  EXPECT_LT(longestGap.count(), 80.0);
  RecordProperty("blocks_per_second",
                 std::to_string(static_cast<double>(arrivals.size() - 1) / seconds));
  RecordProperty("longest_gap_ms", std::to_string(longestGap.count()));

  const std::vector<std::int16_t> samples = samplesOf(listener.audio);
  for (int channel = 0; channel < 2; ++channel) {
    const std::vector<double> steady = steadyPart(samples, channel);
    ASSERT_FALSE(steady.empty()) << "the tone was not heard";
    const double hertz = measuredFrequency(steady, kRate);
    const double amplitude = amplitudeAt(steady, 1000, kRate);
    EXPECT_NEAR(hertz, 1000.0, 2.0) << channel;
    EXPECT_NEAR(amplitude, 10000.0, 300.0) << channel;
    RecordProperty("channel_" + std::to_string(channel),
                   std::to_string(hertz) + " Hz, amplitude " + std::to_string(amplitude));
  }
}

INSTANTIATE_TEST_SUITE_P(DeviceFormats, EngineCaptureFromServerTest,
                         ::testing::Values(DeviceFormatCase{"SameFormat", 44100, 2},
                                           DeviceFormatCase{"MonoAt48kConvertedByTheServer", 48000,
                                                            1}),
                         [](const ::testing::TestParamInfo<DeviceFormatCase>& param) {
                           return std::string(param.param.name);
                         });

// The longest stretch of a tone's samples without it (|x| < 200) between
// its first and last loud samples, in milliseconds: a gap the stream left
// when it ran dry. A 700 Hz tone of 10,000 is that quiet for less than a
// sample at each crossing.
double longestGapMs(const std::vector<double>& signal) {
  const auto loud = [](double value) { return std::abs(value) > 2000; };
  const auto first = std::find_if(signal.begin(), signal.end(), loud);
  const auto last = std::find_if(signal.rbegin(), signal.rend(), loud).base();
  std::size_t quiet = 0;
  std::size_t longest = 0;
  for (auto at = first; at < last; ++at) {
    quiet = std::abs(*at) < 200 ? quiet + 1 : 0;
    longest = std::max(longest, quiet);
  }
  return static_cast<double>(longest) * 1000.0 / kRate;
}

// Whether a recording holds the tone and 100 ms of what followed it: all
// of the tone has come.
bool heardToTheEnd(const std::string& bytes) {
  const std::vector<std::int16_t> samples = samplesOf(bytes);
  const auto lastLoud = std::find_if(samples.rbegin(), samples.rend(),
                                     [](std::int16_t value) { return std::abs(value) > 2000; });
  return lastLoud != samples.rend() && lastLoud - samples.rbegin() >= 2 * kRate / 10;
}

// parec's recording, in the server's folder.
constexpr const char* kRecording = "heard.raw";

// What holds up the output stream while it plays the tone.
enum class Hindrance {
  kNone,
  // The stream's thread starts on a processor that no thread of normal
  // priority gets while it plays (ContendedProcessor).
  kContendedProcessor,
  // Every thread of this process, the engine's included, is held up for
  // kStallMs once, 300 ms into the tone, while the server plays on.
  kStalledProcess,
};

// Longer than a server holding only some 50 ms of the stream can bridge.
constexpr auto kStallMs = std::chrono::milliseconds(45);
// What the stall may take and still be the stall the test means.
constexpr auto kStallLongest = std::chrono::milliseconds(55);

// A second of tone through an output stream into a running sink, heard
// from its monitor by the engine's capture and by parec.
void playToneThroughTheSinksMonitor(chatmic::GetAudioEngineFunction getEngine,
                                    Hindrance hindrance) {
  if (hindrance == Hindrance::kStalledProcess && !processStallsHere()) {
    GTEST_SKIP() << "this process is not held up here: under Wine its audio stream stops with it";
  }
  pulse_test::PulseServer server({"acm_loop", "acm_elsewhere"});
  if (!server.available()) GTEST_SKIP() << server.why();
  // Played into a running sink: an idle null sink renders up to 2 s ahead,
  // which Wine's WASAPI counts as played and then drops audio for.
  const pulse_test::SinkKeptRunning sinkRunning(server, "acm_loop");
  ASSERT_TRUE(sinkRunning.running());
  // Devices named in the environment this time, by the server's names (on
  // Windows by endpoint ids, which an engine lists as the second text).
  std::string sourceName = "acm_loop.monitor";
  std::string sinkName = "acm_loop";
  if (PulseServer::throughWine()) {
    const ServerSides sides;
    chatmic::AudioEngine* lister = getEngine();
    chatmic::AudioDeviceList inputs;
    chatmic::AudioDeviceList outputs;
    ASSERT_TRUE(lister->inputSide()->enumDevices(&inputs));
    ASSERT_TRUE(lister->outputSide()->enumDevices(&outputs));
    lister->release();
    ASSERT_TRUE(byName(inputs).contains(PulseServer::monitorDevice("acm_loop")));
    ASSERT_TRUE(byName(outputs).contains(PulseServer::sinkDevice("acm_loop")));
    sourceName = narrow(byName(inputs).at(PulseServer::monitorDevice("acm_loop")).detail);
    sinkName = narrow(byName(outputs).at(PulseServer::sinkDevice("acm_loop")).detail);
  }
  const platform_test::ScopedEnvironment source("AUDIOENGINE_SOURCE", "pulse:" + sourceName);
  const platform_test::ScopedEnvironment sink("AUDIOENGINE_SINK", "pulse:" + sinkName);
  const std::string audio = bytesOf(tone(700, 10000, kRate, 2, kRate));  // one second
  const double lastSample = samplesOf(audio).back();

  // What each end heard of the tone, per channel.
  struct Heard {
    std::string end;
    int channel = 0;
    bool steady = false;
    double hertz = 0;
    double amplitude = 0;
    bool anything = false;
    double last = 0;
    double seconds = 0;  // from the first sample heard to the last
    double gapMs = 0;    // the longest stretch without the tone inside it
    [[nodiscard]] bool held(double lastSample) const {
      return steady && std::abs(hertz - 700.0) <= 1.5 && std::abs(amplitude - 10000.0) <= 300.0 &&
             anything && std::abs(last - lastSample) <= 3.0 && seconds > 0.95 && gapMs < 1.0;
    }
  };
  std::vector<Heard> heard;
  // What the stream counted unplayed, and how long after it began to play.
  int latencyMs = 0;
  double sinceStartMs = 0;
  int bufferedAfterDrain = -1;
  bool recordedByServer = false;
  bool started = false;
  bool contendedAsked = hindrance != Hindrance::kContendedProcessor;
  std::optional<std::chrono::microseconds> stalled;
  const bool judged =
      pulse_test::measureBesideReference(server, [&](pulse_test::ReferenceLoop& reference) {
        heard.clear();
        chatmic::AudioEngine* engine = getEngine();
        engine->inputSide()->setVolume(100);
        chatmic::AudioCaptureStream* capture = engine->createCapture();
        CollectingListener listener;
        capture->setDataListener(&listener);
        capture->start();
        started = listener.waitForBlocks(5);

        // The server's recorder listens too, until the tone has come to an end.
        reference.beginWindow();
        const int recorder = server.startProgram(
            {"parec", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
             "--latency-msec=10", "--device=acm_loop.monitor", "--server=" + server.address()},
            kRecording);
        // It records once its file grows (the sink plays silence meanwhile),
        // which on a loaded machine may take longer than its start.
        const auto listening = Clock::now() + 5s;
        while (recorder > 0 && server.fileSize(kRecording) == 0 && Clock::now() < listening) {
          std::this_thread::sleep_for(10ms);
        }

        chatmic::AudioOutputSide* side = engine->outputSide();
        chatmic::AudioOutputStream* stream = side->createOutput(1, 1, 176400);
        stream->setVolume(100);
        bool written = false;
        Clock::time_point playStart;
        const auto start = [&] {
          playStart = Clock::now();
          stream->start();
          written = stream->write(reinterpret_cast<std::uintptr_t>(audio.data()), audio.size());
        };
        std::optional<ContendedProcessor> processor;
        if (hindrance == Hindrance::kContendedProcessor) {
          processor.emplace(start);
          contendedAsked = processor->contended();
        } else {
          start();
        }
        std::this_thread::sleep_for(100ms);
        latencyMs = stream->latencyMs();
        sinceStartMs = std::chrono::duration<double, std::milli>(Clock::now() - playStart).count();
        if (hindrance == Hindrance::kStalledProcess) {
          std::this_thread::sleep_until(playStart + 300ms);
          stalled = stallThisProcess(kStallMs);
        }
        stream->drain();  // the queue, then what the server holds
        bufferedAfterDrain = stream->bufferedBytes();
        processor.reset();
        side->destroyOutput(stream);
        // Each end delivers what the sink played in its own time: a loaded
        // machine may run either late.
        const auto guard = Clock::now() + 5s;
        const auto captured = [&listener] {
          const std::lock_guard lock(listener.mutex_);
          return listener.audio;
        };
        while (recorder > 0 && Clock::now() < guard &&
               !(heardToTheEnd(server.fileBytes(kRecording)) && heardToTheEnd(captured()))) {
          std::this_thread::sleep_for(20ms);
        }
        server.endProgram(recorder);
        const std::string recorded = server.fileBytes(kRecording);
        reference.endWindow();
        capture->stop();
        capture->release();
        engine->release();

        recordedByServer = recorder > 0;
        if (!started || !written || !recordedByServer) return false;
        const std::vector<std::pair<const char*, std::vector<std::int16_t>>> ends = {
            {"engine capture", samplesOf(listener.audio)}, {"parec", samplesOf(recorded)}};
        bool held = true;
        for (const auto& [end, samples] : ends) {
          for (int channel = 0; channel < 2; ++channel) {
            Heard one{end, channel};
            const std::vector<double> steady = steadyPart(samples, channel);
            one.steady = !steady.empty();
            if (one.steady) {
              one.hertz = measuredFrequency(steady, kRate);
              one.amplitude = amplitudeAt(steady, 700, kRate);
            }
            // To its very last sample: drain() let nothing be cut off. (A null
            // sink's monitor loses the first milliseconds of a new stream.)
            const std::vector<double> signal = channelOf(samples, 2, channel);
            const auto last = std::find_if(signal.rbegin(), signal.rend(),
                                           [](double value) { return value != 0; });
            one.anything = last != signal.rend();
            if (one.anything) {
              one.last = *last;
              const auto first = std::find_if(signal.begin(), signal.end(),
                                              [](double value) { return value != 0; });
              one.seconds =
                  static_cast<double>(signal.rend() - last - (first - signal.begin())) / kRate;
              one.gapMs = longestGapMs(signal);
            }
            held = held && one.held(lastSample);
            heard.push_back(one);
          }
        }
        return held;
      });
  if (!contendedAsked) {
    GTEST_SKIP() << "no processor can be taken from threads of normal priority here";
  }
  if (hindrance == Hindrance::kStalledProcess && !stalled) {
    GTEST_SKIP() << "this process cannot be held up here: no stopper of real-time priority";
  }
  if (!judged) GTEST_SKIP() << "the server or the machine did not keep up in any window";
  if (stalled && *stalled > kStallLongest) {
    GTEST_SKIP() << "the stall took " << stalled->count() << " us, not the " << kStallMs.count()
                 << " ms measured here";
  }
  if (stalled) ::testing::Test::RecordProperty("stall_us", std::to_string(stalled->count()));

  ASSERT_TRUE(started);
  // What is queued and what the server holds is all that has not played,
  // and no more than has been played can have been taken from it (the
  // server holds its part once it has started to play).
  EXPECT_GE(latencyMs, 1000 - sinceStartMs - 20);
  EXPECT_LE(latencyMs, 1000 + 20);
  ::testing::Test::RecordProperty("latency_ms", latencyMs);
  ::testing::Test::RecordProperty("latency_read_after_ms", std::to_string(sinceStartMs));
  EXPECT_EQ(bufferedAfterDrain, 0);
  ASSERT_TRUE(recordedByServer);
  ASSERT_EQ(heard.size(), 4u);
  for (const Heard& one : heard) {
    ASSERT_TRUE(one.steady) << one.end << ": the tone was not heard";
    EXPECT_NEAR(one.hertz, 700.0, 1.5) << one.end << " " << one.channel;
    EXPECT_NEAR(one.amplitude, 10000.0, 300.0) << one.end << " " << one.channel;
    ASSERT_TRUE(one.anything) << one.end << " " << one.channel;
    EXPECT_NEAR(one.last, lastSample, 3.0) << one.end << " " << one.channel;
    EXPECT_GT(one.seconds, 0.95) << one.end << " " << one.channel;
    EXPECT_LT(one.gapMs, 1.0) << one.end << " " << one.channel << ": the stream ran dry";
    ::testing::Test::RecordProperty(one.end + " channel " + std::to_string(one.channel),
                                    std::to_string(one.hertz) + " Hz, amplitude " +
                                        std::to_string(one.amplitude) + ", longest gap " +
                                        std::to_string(one.gapMs) + " ms");
  }
}

TEST_F(EngineSoundServerTest, OutputStreamToneComesBackThroughTheSinksMonitor) {
  playToneThroughTheSinksMonitor(getEngine_, Hindrance::kNone);
}

// A busy machine must not leave the stream without audio, so the stream's
// thread runs raised.
TEST_F(EngineSoundServerTest, OutputStreamPlaysOnAProcessorNormalThreadsDoNotGet) {
  playToneThroughTheSinksMonitor(getEngine_, Hindrance::kContendedProcessor);
}

// A machine that holds up the whole engine for a while (every thread of
// it, the sound server connection's included) must not leave the stream
// without audio either: the server holds enough of it to play on meanwhile.
TEST_F(EngineSoundServerTest, OutputStreamPlaysOnThroughAStallOfTheWholeProcess) {
  playToneThroughTheSinksMonitor(getEngine_, Hindrance::kStalledProcess);
}

TEST_F(EngineSoundServerTest, CaptureFromTheServerStopsAndRestartsFromItsOwnThreadAndOnRelease) {
  pulse_test::PulseServer server;
  if (!server.available()) GTEST_SKIP() << server.why();
  const ServerSides sides;
  chatmic::AudioEngine* engine = getEngine_();
  chatmic::AudioCaptureStream* capture = engine->createCapture();
  StoppingListener stopping;
  stopping.stream = capture;
  capture->setDataListener(&stopping);
  capture->start();
  stopping.waitForItsStop();
  EXPECT_EQ(stopping.blocks.load(), 6);
  EXPECT_FALSE(capture->isStarted());

  // Started again from outside, quickly stopped and started a few times,
  // then the engine is released under a running capture.
  CollectingListener listener;
  capture->setDataListener(&listener);
  for (int round = 0; round < 5; ++round) {
    capture->start();
    capture->stop();
  }
  capture->start();
  ASSERT_TRUE(listener.waitForBlocks(5));
  releaseEngineUnderCapture(engine, capture, listener);
}

// The only source a capture reads goes away (its sink unloaded, nothing to
// move the stream to): the capture ends and says so (isStarted), instead of
// waiting for audio that never comes.
TEST_F(EngineSoundServerTest, ACaptureWhoseSourceGoesEndsInsteadOfWaitingForEver) {
  pulse_test::PulseServer server(std::vector<std::string>{});
  if (!server.available()) GTEST_SKIP() << server.why();
  const std::optional<int> sink = server.loadNullSink("acm_going");
  ASSERT_TRUE(sink);
  const platform_test::ScopedEnvironment source{"AUDIOENGINE_SOURCE", "pulse:acm_going.monitor"};
  const platform_test::ScopedEnvironment output{"AUDIOENGINE_SINK", "none"};
  chatmic::AudioEngine* engine = getEngine_();
  chatmic::AudioCaptureStream* capture = engine->createCapture();
  CollectingListener listener;
  capture->setDataListener(&listener);
  capture->start();
  ASSERT_TRUE(listener.waitForBlocks(20));
  ASSERT_TRUE(server.unloadModule(*sink));
  const auto deadline = Clock::now() + 10s;
  while (capture->isStarted() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(capture->isStarted()) << "still waiting for the source that went";
  const std::size_t delivered = listener.blockCount();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(listener.blockCount(), delivered);
  capture->stop();
  capture->release();
  engine->release();
}

// A receiver that holds up the capture thread for 1.5 s at its first block.
class StallingListener final : public chatmic::CaptureDataListener {
 public:
  void onCapturedData(const std::uint8_t*, std::int32_t) override {
    if (stalled_.exchange(true) == false) {
      std::this_thread::sleep_for(1500ms);
      const std::lock_guard lock(mutex_);
      resumed_ = Clock::now();
      return;
    }
    const std::lock_guard lock(mutex_);
    arrivals_.push_back(Clock::now());
  }
  void onCaptureIdle() override {}

  // Blocks that came within `span` after the stall ended, and all of them.
  std::pair<std::size_t, std::size_t> counts(std::chrono::milliseconds span) {
    const std::lock_guard lock(mutex_);
    const auto soon = std::count_if(arrivals_.begin(), arrivals_.end(),
                                    [&](Clock::time_point at) { return at - resumed_ < span; });
    return {static_cast<std::size_t>(soon), arrivals_.size()};
  }

 private:
  std::atomic<bool> stalled_{false};
  std::mutex mutex_;
  Clock::time_point resumed_;                // guarded by mutex_
  std::vector<Clock::time_point> arrivals_;  // guarded by mutex_
};

TEST_F(EngineSoundServerTest, AStalledReceiverGetsHalfASecondOfBacklogNotAllItMissed) {
  pulse_test::PulseServer server;
  if (!server.available()) GTEST_SKIP() << server.why();
  const ServerSides sides;
  chatmic::AudioEngine* engine = getEngine_();
  chatmic::AudioCaptureStream* capture = engine->createCapture();
  StallingListener listener;
  capture->setDataListener(&listener);
  capture->start();
  const auto deadline = Clock::now() + 20s;
  while (listener.counts(100ms).second < 80 && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  capture->stop();
  capture->release();
  engine->release();
  // 150 blocks were missed; the newest 50 (half a second) come at once, then
  // the server's pace again.
  const auto [burst, total] = listener.counts(100ms);
  EXPECT_GE(total, 80u);
  EXPECT_GE(burst, 45u);
  EXPECT_LE(burst, 62u);
}

// A server that accepts and never answers is no server: the engine says so
// within its limit and plays the tone; its release does not wait for the
// server either.
TEST_F(EngineSoundServerTest, AServerThatNeverAnswersIsNoServer) {
  pulse_test::PulseServer server;
  if (!server.available()) GTEST_SKIP() << server.why();
  const pulse_test::ServerStopped stopped(server);
  ASSERT_TRUE(stopped.stopped());
  const ServerSides sides;
  ::testing::internal::CaptureStderr();
  const auto asked = Clock::now();
  chatmic::AudioEngine* engine = getEngine_();
  // Its 2 s, and room for a loaded machine; far from the half minute and
  // more that Wine's driver may take to give up.
  EXPECT_LT(Clock::now() - asked, 10s);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(engine, nullptr);
  EXPECT_NE(said.find("AudioEngine: no sound server"), std::string::npos) << said;
  chatmic::AudioDeviceList inputs;
  ASSERT_TRUE(engine->inputSide()->enumDevices(&inputs));
  EXPECT_EQ(inputs.size(), 3u);  // the stand-in's own devices
  engine->release();
}

TEST_F(EngineSoundServerTest, WithNoServerReachableTheEngineSaysSoAndPlaysTheTone) {
  const pulse_test::NoServerReachable noServer;
  const platform_test::ScopedEnvironment nowhere("PULSE_SERVER", "unix:/nonexistent/acm-no-server");
  const ServerSides sides;
  ::testing::internal::CaptureStderr();
  const auto asked = Clock::now();
  chatmic::AudioEngine* engine = getEngine_();
  const auto answered = Clock::now();
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(engine, nullptr);
  EXPECT_LT(answered - asked, 3s);
  EXPECT_NE(said.find("AudioEngine: no sound server"), std::string::npos) << said;
  EXPECT_NE(said.find("playing the tone instead"), std::string::npos) << said;

  chatmic::AudioDeviceList inputs;
  ASSERT_TRUE(engine->inputSide()->enumDevices(&inputs));
  EXPECT_EQ(inputs.size(), 3u);  // the stand-in's own devices
  chatmic::AudioCaptureStream* capture = engine->createCapture();
  CollectingListener listener;
  capture->setDataListener(&listener);
  capture->start();
  ASSERT_TRUE(listener.waitForBlocks(30));
  capture->stop();
  capture->release();
  engine->release();
  const std::vector<double> left = channelOf(samplesOf(listener.audio), 2, 0);
  EXPECT_NEAR(measuredFrequency(left, kRate), 440.0, 1.0);
  EXPECT_NEAR(amplitudeAt(left, 440, kRate), 4000.0, 100.0);  // default input volume 50
}

}  // namespace
}  // namespace stand_in_test
