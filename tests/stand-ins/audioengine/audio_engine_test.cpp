// The audio engine stand-in, loaded from bin/audiosdk/ as the module loads it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "audioengine/engine_test_hooks.h"
#include "chatmic/audio_engine.h"
#include "engine_test_listeners.h"
#include "stand_in_support.h"
#include "support/test_environment.h"
#include "support/work_folder.h"
#include "wav_file.h"

namespace stand_in_test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kBlockBytes = 1764;  // 10 ms of 44,100 Hz two-channel 16-bit audio

class RecordingDeviceListener final : public chatmic::InputDeviceListener,
                                      public chatmic::OutputDeviceListener {
 public:
  void onInputLevel(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) override {}
  void onInputStarted() override {}
  void onInputStopped() override {}
  void onInputError(std::uintptr_t) override {}
  void OnAudioDeviceAdded(const chatmic::AudioDeviceList* first,
                          const chatmic::AudioDeviceList* second) override {
    events.push_back("added " + std::to_string(first->size()) + " " +
                     std::to_string(second->size()));
    if (!second->empty()) lastId = second->front().id;
  }
  void OnAudioDeviceRemoved(const chatmic::AudioDeviceList* first,
                            const chatmic::AudioDeviceList* second) override {
    events.push_back("removed " + std::to_string(first->size()) + " " +
                     std::to_string(second->size()));
  }
  void OnAudioOutputDeviceChange(std::uintptr_t a, std::uintptr_t, std::uintptr_t,
                                 std::uintptr_t) override {
    events.push_back("output " + std::to_string(a));
  }

  std::vector<std::string> events;
  chatmic::AudioDeviceId lastId{};
};

class AudioEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library_.loaded()) << "no engine library under bin/audiosdk/";
    getEngine_ = library_.find<chatmic::GetAudioEngineFunction>(chatmic::kGetAudioEngineExport);
    readJournal_ = library_.find<audioengine::JournalReadFunction>(audioengine::kJournalReadExport);
    clearJournal_ =
        library_.find<audioengine::JournalClearFunction>(audioengine::kJournalClearExport);
    trigger_ = library_.find<audioengine::TriggerDeviceEventFunction>(
        audioengine::kTriggerDeviceEventExport);
    setDevices_ = library_.find<audioengine::SetDevicesFunction>(audioengine::kSetDevicesExport);
    restoreDevices_ = library_.find<audioengine::RestoreDefaultDevicesFunction>(
        audioengine::kRestoreDefaultDevicesExport);
    liveObjects_ = library_.find<audioengine::LiveObjectsFunction>(audioengine::kLiveObjectsExport);
    ASSERT_TRUE(getEngine_ && readJournal_ && clearJournal_ && trigger_ && setDevices_ &&
                restoreDevices_ && liveObjects_);
    clearJournal_();
    restoreDevices_();
  }
  void TearDown() override {
    if (liveObjects_ != nullptr) {
      EXPECT_EQ(liveObjects_(), 0) << "an engine object was left alive";
    }
  }

  std::vector<std::string> journal() {
    std::string text(readJournal_(nullptr, 0), '\0');
    text.resize(readJournal_(text.data(), text.size()));
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  LoadedLibrary library_{enginePath()};
  chatmic::GetAudioEngineFunction getEngine_ = nullptr;
  audioengine::JournalReadFunction readJournal_ = nullptr;
  audioengine::JournalClearFunction clearJournal_ = nullptr;
  audioengine::TriggerDeviceEventFunction trigger_ = nullptr;
  audioengine::SetDevicesFunction setDevices_ = nullptr;
  audioengine::RestoreDefaultDevicesFunction restoreDevices_ = nullptr;
  audioengine::LiveObjectsFunction liveObjects_ = nullptr;
};

TEST_F(AudioEngineTest, EachSideListsThreeDevicesWithTheirOwnIdsAndTexts) {
  chatmic::AudioEngine* engine = getEngine_();
  ASSERT_NE(engine, nullptr);
  chatmic::AudioDeviceList inputs;
  chatmic::AudioDeviceList outputs;
  ASSERT_TRUE(engine->inputSide()->enumDevices(&inputs));
  ASSERT_TRUE(engine->outputSide()->enumDevices(&outputs));
  EXPECT_FALSE(engine->inputSide()->enumDevices(nullptr));
  ASSERT_EQ(inputs.size(), 3u);
  ASSERT_EQ(outputs.size(), 3u);
  std::vector<chatmic::AudioDeviceId> ids;
  for (const auto* list : {&inputs, &outputs}) {
    for (const chatmic::AudioDeviceInfo& device : *list) {
      EXPECT_FALSE(device.name.empty());
      EXPECT_FALSE(device.detail.empty());
      for (const auto& seen : ids) EXPECT_NE(seen, device.id);
      ids.push_back(device.id);
    }
  }
  // selectDevice hands back the device selected before.
  EXPECT_EQ(engine->inputSide()->selectDevice(inputs[2].id), chatmic::AudioDeviceId{});
  EXPECT_EQ(engine->inputSide()->selectDevice(inputs[0].id), inputs[2].id);

  // A test's own list, then the defaults again.
  const audioengine::TestDevice mine[] = {{{1, 2, 3}, L"Mine", L"detail"}};
  setDevices_(audioengine::kInputSide, mine, 1);
  chatmic::AudioDeviceList replaced;
  ASSERT_TRUE(engine->inputSide()->enumDevices(&replaced));
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].name, L"Mine");
  EXPECT_EQ(replaced[0].id[2], 3);
  setDevices_(audioengine::kOutputSide, nullptr, 0);
  chatmic::AudioDeviceList none;
  EXPECT_TRUE(engine->outputSide()->enumDevices(&none));
  EXPECT_TRUE(none.empty());
  restoreDevices_();
  chatmic::AudioDeviceList again;
  ASSERT_TRUE(engine->inputSide()->enumDevices(&again));
  EXPECT_EQ(again.size(), 3u);
  engine->release();
}

struct CaptureCase {
  const char* name;
  const char* source;  // AUDIOENGINE_SOURCE
  int inputVolume;     // -1: leave the engine's default
  float boost;
  double hertz;
  double peak;
};

void PrintTo(const CaptureCase& c, std::ostream* out) { *out << c.name; }

class CaptureStreamTest : public AudioEngineTest,
                          public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CaptureStreamTest, DeliversPacedTenMillisecondBlocksOfTheSource) {
  const CaptureCase& c = GetParam();
  const std::filesystem::path folder = platform_test::freshWorkFolder();
  std::optional<std::string> source;
  if (c.source != nullptr) source = c.source;
  if (c.source != nullptr && std::string(c.source) == "wav") {
    // A one-second mono 1 kHz file: the engine loops it and sends it to both channels.
    audioengine::WavWriter writer;
    const std::string path = (folder / "source.wav").string();
    ASSERT_TRUE(writer.open(path, 44100, 1));
    const std::string bytes = bytesOf(tone(1000, 12000, 44100, 1, 44100));
    writer.write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    writer.close();
    source = "wav:" + path;
  }
  const platform_test::ScopedEnvironment environment("AUDIOENGINE_SOURCE", source);

  chatmic::AudioEngine* engine = getEngine_();
  ASSERT_NE(engine, nullptr);
  if (c.inputVolume >= 0) engine->inputSide()->setVolume(c.inputVolume);
  chatmic::AudioCaptureStream* capture = engine->createCapture();
  ASSERT_NE(capture, nullptr);
  CollectingListener listener;
  capture->setDataListener(&listener);
  capture->setBoostScale(c.boost);
  EXPECT_FALSE(capture->isStarted());
  capture->start();
  EXPECT_TRUE(capture->isStarted());
  ASSERT_TRUE(listener.waitForBlocks(60));
  capture->stop();
  EXPECT_FALSE(capture->isStarted());

  // stop() has joined the thread: nothing arrives afterwards.
  const std::size_t delivered = listener.blockCount();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(listener.blockCount(), delivered);

  for (const std::int32_t size : listener.blockSizes)
    EXPECT_EQ(size, static_cast<std::int32_t>(kBlockBytes));
  for (const auto& thread : listener.threads) EXPECT_NE(thread, std::this_thread::get_id());
  // Real-time pace: the mean gap over all blocks is 10 ms.
  const double meanGapMs = std::chrono::duration<double, std::milli>(listener.arrivals.back() -
                                                                     listener.arrivals.front())
                               .count() /
                           static_cast<double>(listener.arrivals.size() - 1);
  EXPECT_NEAR(meanGapMs, 10.0, 1.5);

  const std::vector<std::int16_t> samples = samplesOf(listener.audio);
  for (int channel = 0; channel < 2; ++channel) {
    const std::vector<double> signal = channelOf(samples, 2, channel);
    EXPECT_NEAR(measuredFrequency(signal, 44100), c.hertz, c.hertz * 0.002) << channel;
    EXPECT_NEAR(rootMeanSquare(signal) * std::sqrt(2.0), c.peak, c.peak * 0.02) << channel;
  }
  capture->release();
  engine->release();
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CaptureStreamTest,
    ::testing::Values(CaptureCase{"DefaultVolume", "tone", -1, 1.0f, 440, 4000},  // 50
                      CaptureCase{"FullVolume", "tone", 100, 1.0f, 440, 8000},
                      CaptureCase{"Boosted", "tone", 100, 2.5f, 440, 20000},  // a gain
                      CaptureCase{"ToneOfTheEnvironment", "tone:1000", 100, 1.0f, 1000, 8000},
                      CaptureCase{"WavFile", "wav", 100, 1.0f, 1000, 12000}),
    [](const ::testing::TestParamInfo<CaptureCase>& param) {
      return std::string(param.param.name);
    });

TEST_F(AudioEngineTest, ReleasingTheEngineEndsItsStreamsThreads) {
  chatmic::AudioEngine* engine = getEngine_();
  chatmic::AudioCaptureStream* capture = engine->createCapture();
  CollectingListener listener;
  capture->setDataListener(&listener);
  capture->start();
  ASSERT_TRUE(listener.waitForBlocks(3));
  releaseEngineUnderCapture(engine, capture, listener);
}

TEST_F(AudioEngineTest, TheListenerMayStopAndRestartCaptureFromTheCaptureThread) {
  chatmic::AudioEngine* engine = getEngine_();
  chatmic::AudioCaptureStream* capture = engine->createCapture();
  StoppingListener listener;
  listener.stream = capture;
  capture->setDataListener(&listener);
  capture->start();
  listener.waitForItsStop();
  EXPECT_EQ(listener.blocks.load(), 6);
  const auto deadline = Clock::now() + 10s;
  EXPECT_FALSE(capture->isStarted());
  capture->start();  // joins the thread that stopped itself, then starts a new one
  while (listener.blocks.load() < 7 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(capture->isStarted());
  capture->stop();
  capture->release();
  engine->release();
}

TEST_F(AudioEngineTest, OutputStreamPlaysAtRealTimeIntoItsWavSink) {
  const std::filesystem::path folder = platform_test::freshWorkFolder();
  const platform_test::ScopedEnvironment environment("AUDIOENGINE_SINK", "wav:" + folder.string());
  chatmic::AudioEngine* engine = getEngine_();
  chatmic::AudioOutputSide* side = engine->outputSide();
  chatmic::AudioOutputStream* stream = side->createOutput(1, 1, 176400);
  ASSERT_NE(stream, nullptr);
  stream->start();
  stream->setVolume(100);
  EXPECT_EQ(stream->getVolume(), 100);
  EXPECT_TRUE(stream->isPlaying());

  const std::string audio = bytesOf(tone(700, 10000, 44100, 2, 22050));  // half a second
  const auto started = Clock::now();
  ASSERT_TRUE(stream->write(reinterpret_cast<std::uintptr_t>(audio.data()), audio.size()));
  EXPECT_FALSE(stream->write(0, 100));  // no data
  const std::string tooMuch(static_cast<std::size_t>(stream->bufferCapacity()), '\0');
  EXPECT_FALSE(stream->write(reinterpret_cast<std::uintptr_t>(tooMuch.data()), tooMuch.size()));
  EXPECT_GT(stream->latencyMs(), 300);
  stream->drain();
  const double elapsedMs =
      std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  EXPECT_EQ(stream->bufferedBytes(), 0);
  EXPECT_GT(elapsedMs, 450.0);  // played out at real time, not at once
  EXPECT_LT(elapsedMs, 2000.0);
  side->destroyOutput(stream);
  engine->release();

  // One file per stream, named after it ("OutputStream-<n>.wav").
  std::vector<std::filesystem::path> sinks;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    sinks.push_back(entry.path());
  ASSERT_EQ(sinks.size(), 1u);
  EXPECT_TRUE(sinks[0].filename().string().starts_with("OutputStream-"));
  audioengine::WavAudio written;
  std::string error;
  const std::filesystem::path& sink = sinks[0];
  ASSERT_TRUE(audioengine::readWavFile(sink.string(), written, error)) << error;
  EXPECT_EQ(written.sampleRate, 44100);
  EXPECT_EQ(written.channels, 2);
  EXPECT_EQ(bytesOf(written.samples), audio);
}

TEST_F(AudioEngineTest, JournalRecordsTheCallsInOrder) {
  chatmic::AudioEngine* engine = getEngine_();
  engine->inputSide()->prepare();
  engine->inputSide()->setListener(nullptr);
  chatmic::AudioCaptureStream* capture = engine->createCapture();
  capture->setOptionA(1);
  capture->setBoostScale(1.5f);
  capture->enableVoiceChange(true);
  engine->inputSide()->selectDevice(chatmic::AudioDeviceId{0xab, 0x01});
  chatmic::AudioProcessorA* processor = engine->createProcessorA(27);
  std::string out;
  std::string second;
  processor->process(std::string(8192, '\0'), out, second);
  chatmic::AudioProcessorB* passer = engine->createProcessorB(27);
  passer->process(3, 4);
  passer->release();
  processor->release();
  capture->release();
  engine->release();

  const std::vector<std::string> lines = journal();
  ASSERT_EQ(lines.size(), 19u);
  const std::string e = lines[0].substr(lines[0].find("Engine#"));
  ASSERT_TRUE(lines[0].starts_with("GetAudioEngine() = Engine#"));
  const std::string number = e.substr(7);
  const auto named = [](const std::string& line, const std::string& rest) {
    // "Kind#n.rest" with any n
    const std::size_t dot = line.find('.');
    return dot != std::string::npos && line.substr(dot) == rest;
  };
  EXPECT_EQ(lines[1], e + ".inputSide() = InputSide#" + number);
  EXPECT_EQ(lines[2], "InputSide#" + number + ".prepare()");
  EXPECT_EQ(lines[4], "InputSide#" + number + ".setListener(null)");
  EXPECT_TRUE(lines[5].starts_with(e + ".createCapture() = CaptureStream#"));
  EXPECT_TRUE(named(lines[6], ".setOptionA(1)"));
  EXPECT_TRUE(named(lines[7], ".setBoostScale(1.5)"));
  EXPECT_TRUE(named(lines[8], ".enableVoiceChange(true)"));
  EXPECT_EQ(lines[10], "InputSide#" + number +
                           ".selectDevice(ab010000000000000000000000000000) = "
                           "00000000000000000000000000000000");
  EXPECT_TRUE(lines[11].starts_with(e + ".createProcessorA(27) = ProcessorA#"));
  EXPECT_TRUE(named(lines[12], ".process(8192 bytes)"));
  EXPECT_TRUE(lines[13].starts_with(e + ".createProcessorB(27) = ProcessorB#"));
  EXPECT_TRUE(named(lines[14], ".process(3, 4)"));
  EXPECT_TRUE(named(lines[15], ".release()") && lines[15].starts_with("ProcessorB#"));
  EXPECT_TRUE(named(lines[16], ".release()") && lines[16].starts_with("ProcessorA#"));
  EXPECT_TRUE(named(lines[17], ".release()") && lines[17].starts_with("CaptureStream#"));
  EXPECT_EQ(lines[18], e + ".release()");

  clearJournal_();
  EXPECT_TRUE(journal().empty());
}

TEST_F(AudioEngineTest, DeviceEventsReachTheRegisteredListeners) {
  chatmic::AudioEngine* engine = getEngine_();
  RecordingDeviceListener listener;
  EXPECT_EQ(trigger_(audioengine::kDeviceAdded, 0), 0);  // nobody listens yet
  engine->inputSide()->setListener(&listener);
  engine->outputSide()->setListener(&listener);
  chatmic::AudioDeviceList inputs;
  ASSERT_TRUE(engine->inputSide()->enumDevices(&inputs));

  EXPECT_EQ(trigger_(audioengine::kDeviceAdded, 1), 1);
  EXPECT_EQ(listener.lastId, inputs[1].id);
  EXPECT_EQ(trigger_(audioengine::kDeviceRemoved, 7), 1);  // out of range: an empty second list
  EXPECT_EQ(trigger_(audioengine::kOutputChange, 2), 1);
  EXPECT_EQ(trigger_(99, 0), 0);
  EXPECT_EQ(listener.events, (std::vector<std::string>{"added 3 1", "removed 3 0", "output 2"}));

  engine->release();
  EXPECT_EQ(trigger_(audioengine::kDeviceAdded, 0), 0);
}

TEST_F(AudioEngineTest, ProcessorALimitsLoudAudioPassesQuietAudioAndMeters) {
  chatmic::AudioEngine* engine = getEngine_();
  chatmic::AudioProcessorA* processor = engine->createProcessorA(27);
  ASSERT_NE(processor, nullptr);
  EXPECT_EQ(processor->kind(), 27);

  const std::string quiet = bytesOf(tone(440, 8000, 44100, 2, 2048)) + "x";  // and a stray byte
  std::string out;
  std::string levels;
  processor->process(quiet, out, levels);
  EXPECT_EQ(out, quiet);
  ASSERT_EQ(levels.size(), sizeof(audioengine::ProcessorLevelReport));
  audioengine::ProcessorLevelReport report{};
  std::memcpy(&report, levels.data(), sizeof report);
  EXPECT_NEAR(report.peak, 8000, 2);
  EXPECT_NEAR(report.rms, 8000 / std::sqrt(2.0), 20);
  EXPECT_EQ(report.limitedSamples, 0);
  EXPECT_EQ(report.samples, 4096);

  const std::string loud = bytesOf(tone(440, 30000, 44100, 2, 4096));
  std::string limited;
  levels.clear();
  processor->process(loud, limited, levels);
  ASSERT_EQ(limited.size(), loud.size());
  std::memcpy(&report, levels.data(), sizeof report);
  EXPECT_GT(report.limitedSamples, 0);
  double peak = 0;
  for (const std::int16_t sample : samplesOf(limited))
    peak = std::max(peak, std::abs(static_cast<double>(sample)));
  EXPECT_LE(peak, 16385.0);
  EXPECT_GT(peak, 12000.0);
  EXPECT_NEAR(measuredFrequency(channelOf(samplesOf(limited), 2, 0), 44100), 440, 2);

  // Output is appended: a caller's string collects every block.
  processor->process(std::string(100, '\0'), limited, levels);
  EXPECT_EQ(limited.size(), loud.size() + 100);

  // The capture thread and feed callers may call at once.
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) {
      std::string a, b;
      processor->process(loud, a, b);
      ASSERT_EQ(a.size(), loud.size());
    }
  });
  for (int i = 0; i < 200; ++i) {
    std::string a, b;
    processor->process(quiet, a, b);
    ASSERT_EQ(a.size(), quiet.size());
  }
  other.join();
  processor->release();
  engine->release();
}

TEST_F(AudioEngineTest, TwoEnginesAreIndependentObjects) {
  chatmic::AudioEngine* first = getEngine_();
  chatmic::AudioEngine* second = getEngine_();
  ASSERT_NE(first, second);
  first->inputSide()->setVolume(10);
  second->inputSide()->setVolume(90);
  EXPECT_EQ(first->inputSide()->getVolume(), 10);
  EXPECT_EQ(second->inputSide()->getVolume(), 90);
  first->inputSide()->setVolume(500);
  EXPECT_EQ(first->inputSide()->getVolume(), 100);
  first->release();
  second->release();
}

}  // namespace
}  // namespace stand_in_test
