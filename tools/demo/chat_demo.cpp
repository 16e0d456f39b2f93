// The chat microphone part of the demo host: drives the module's chat
// microphone engine as the client would, through the two exported factories.
#include "chat_demo.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>

#include "audiochatmic/audiochatmic.h"
#include "clientcommon/sigslot.h"
#include "demo_wav.h"
#include "platform/text/wide_text.h"

namespace {

namespace fs = std::filesystem;

// Tries the module's chat microphone engine in two independent parts: recording one second that
// the engine delivers by signal, and feeding it a 48 kHz file whose processed output is saved.
// Before that it lists the audio devices through a separate acquisition service. The signal
// handler and the waiting demo meet in CaptureRecorder, under its mutex and condition variable. A
// failed part only sets the status, so the other still runs and the engine is released at the end.
constexpr std::uint32_t kCaptureRate = 44100;
constexpr std::uint32_t kFeedRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::size_t kCaptureBytes = 44100u * 4u;  // one second of engine capture

// Collects the delivered bytes of the captured-audio signal.
class CaptureRecorder : public sigslot::has_slots {
 public:
  void onAudio(const audiochatmic::AudioFormat*, const std::string& processed,
               const std::string& delivered) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (recorded_.size() < kCaptureBytes) {
      // Takes only what is missing from the second: with 176,000 of 176,400 bytes held, a block of
      // 1,000 adds 400.
      recorded_.append(delivered, 0, std::min(delivered.size(), kCaptureBytes - recorded_.size()));
    }
    // Counted for every block, even after the recording is full, so these totals can cover more
    // than the saved second.
    processedBytes_ += processed.size();
    ++blocks_;
    if (recorded_.size() >= kCaptureBytes) full_.notify_all();
  }
  bool waitForOneSecond() {
    std::unique_lock<std::mutex> guard(mutex_);
    // The predicate is checked before waiting and after each wake-up, so a second that filled up
    // early is not missed. False means that five seconds went by without enough audio.
    return full_.wait_for(guard, std::chrono::seconds(5),
                          [&] { return recorded_.size() >= kCaptureBytes; });
  }
  std::string recorded() {
    std::lock_guard<std::mutex> guard(mutex_);
    return recorded_;
  }
  std::size_t blocks() {
    std::lock_guard<std::mutex> guard(mutex_);
    return blocks_;
  }
  std::size_t processedBytes() {
    std::lock_guard<std::mutex> guard(mutex_);
    return processedBytes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable full_;
  std::string recorded_;
  std::size_t processedBytes_ = 0;
  std::size_t blocks_ = 0;
};

void printDevices(const char* side, const audiochatmic::AudioDeviceList& devices) {
  std::printf("  %s devices: %zu\n", side, devices.size());
  for (const auto& device : devices) {
    std::printf("    %s (%s)\n", platform::toUtf8(device.name).c_str(),
                platform::toUtf8(device.detail).c_str());
  }
}

}  // namespace

int runChatMicDemo(platform::LibraryHandle module, const fs::path& folder) {
  const auto getAcquisition = reinterpret_cast<GetAudioAcquisitionFunction>(
      platform::findSymbol(module, "getAudioAcquisition"));
  const auto getChatMic =
      reinterpret_cast<GetAudioChatMicFunction>(platform::findSymbol(module, "getAudioChatMic"));
  if (getAcquisition == nullptr || getChatMic == nullptr) {
    std::fprintf(stderr, "the module lacks one of its two exports\n");
    return 1;
  }
  std::printf("chat microphone:\n");

  // The devices, as the client lists them: through an acquisition service.
  if (audiochatmic::IAudioAcquisition* service = getAcquisition(2)) {
    // Without a service only the device list is skipped; the status is not affected.
    service->init(2);
    printDevices("capture", service->enumInputDevices());
    printDevices("playback", service->enumOutputDevices());
    service->unInit();
  }

  audiochatmic::IAudioChatMic* chatMic = getChatMic();
  if (chatMic == nullptr) {
    std::fprintf(stderr, "getAudioChatMic returned no engine\n");
    return 1;
  }
  int status = 0;

  // One second of engine capture, as delivered, into a WAV file.
  {
    CaptureRecorder recorder;
    // Connected before the capture starts, so the first blocks are recorded too.
    chatMic->capturedAudio.connect(&recorder, &CaptureRecorder::onAudio);
    chatMic->startMicOutput(false);
    const bool full = recorder.waitForOneSecond();
    chatMic->stopMicOutput(false);
    // The recorder ends with this block, so the signal must let go of it first.
    chatMic->capturedAudio.disconnect(&recorder);
    const fs::path captured = folder / "chatmic-capture.wav";
    if (full && writeWav(captured, kCaptureRate, kChannels, recorder.recorded())) {
      std::printf("  captured 1 s (%zu blocks, %zu processed bytes) into %s\n", recorder.blocks(),
                  recorder.processedBytes(), captured.string().c_str());
    } else {
      std::fprintf(stderr, "  no second of capture arrived (is the engine beside the program?)\n");
      status = 1;
    }
  }

  // A 48 kHz WAV file fed through feedAudio in 10 ms pieces; the processed
  // 44.1 kHz result into another.
  {
    const fs::path source = folder / "chatmic-feed-48k.wav";
    writeWav(source, kFeedRate, kChannels, stereoTone(1'000.0, 2.0, kFeedRate));
    Wav wav;
    // Zero channels would make the piece size 0, and the loop below would never advance.
    if (!readWav(source, wav) || wav.channels == 0) {
      std::fprintf(stderr, "  cannot read %s\n", source.string().c_str());
      status = 1;
    } else {
      // Ten milliseconds: 48,000 / 100 * 2 channels * 2 bytes = 1,920 bytes.
      const std::size_t piece = wav.rate / 100u * wav.channels * 2u;
      std::string processed;
      for (std::size_t at = 0; at < wav.pcm.size(); at += piece) {
        // The last piece may be shorter than the others.
        const std::size_t length = std::min(piece, wav.pcm.size() - at);
        // The same string goes into each call and is written once after the loop, which relies on
        // feedAudio adding to it rather than replacing it.
        chatMic->feedAudio(static_cast<int>(wav.rate), wav.channels, 0,
                           reinterpret_cast<const std::uint8_t*>(wav.pcm.data() + at),
                           static_cast<int>(length), processed);
      }
      chatMic->flushFeed(processed);  // the last part, made up to a block with silence
      // Comes after flushFeed, which still needs the unfinished block.
      chatMic->resetFeed();
      const fs::path result = folder / "chatmic-feed-44k.wav";
      writeWav(result, kCaptureRate, kChannels, processed);
      std::printf("  fed %s (%u Hz, %zu bytes): %zu processed bytes at 44,100 Hz into %s\n",
                  source.filename().string().c_str(), wav.rate, wav.pcm.size(), processed.size(),
                  result.string().c_str());
      if (processed.empty()) status = 1;
    }
  }
  // Reached whether or not the parts above succeeded; the engine must not be used after it.
  chatMic->release();
  return status;
}
