// The acquisition part of the demo host: drives an acquisition service as
// the client would, through the exported factory, with our sampler program
// beside the host.
#include "acquisition_demo.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "audiochatmic/audiochatmic.h"
#include "audiosample/capture_record.h"
#include "clientcommon/sigslot.h"
#include "demo_wav.h"
#include "platform/process/environment.h"
#include "platform/process/process.h"
#include "platform/text/wide_text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs capture and playback through an acquisition service at the same time, kills the sampler
// process on the way and checks that a new one takes over. The service delivers captured blocks by
// signal to a CaptureRecorder, while the main loop polls that recorder, feeds playback chunks and
// finds process ids in the sampler's log. The recorder is shared between threads, so its state is
// touched only under its mutex. The environment has to be set before the service starts a sampler,
// and the results are read after unInit.
constexpr std::int64_t kCaptureContext = 5;
constexpr std::int64_t kPlaybackContext = 7;
constexpr std::uint32_t kRate = 44'100;
// Two channels of 2 bytes each: 44,100 * 4 = 176,400 bytes.
constexpr std::size_t kBytesPerSecond = kRate * 4;
// 17,640 bytes, a multiple of the 4-byte frame, so each full chunk ends on a frame boundary.
constexpr std::size_t kPlaybackChunk = kBytesPerSecond / 10;  // 100 ms

// Keeps what the capture thread delivers for one context, and counts the
// gaps: a block whose sequence number does not follow the one before.
class CaptureRecorder : public sigslot::has_slots {
 public:
  void onAudio(std::int64_t context, const std::string& audio, const std::string& second) {
    if (context != kCaptureContext) return;
    // The second string carries the block's record. If it does not decode, the audio is still kept
    // and counted, but the block is left out of the gap check.
    const auto record = audiosample::CaptureRecord::decode(std::as_bytes(std::span(second)));
    std::lock_guard lock(mutex_);
    // The first block has nothing to follow. A jump from 4 to 6 counts as one gap, and so does a
    // jump from 4 to 9: breaks are counted, not missing blocks.
    if (record && blocks_ > 0 && record->sequence != lastSequence_ + 1) ++gaps_;
    if (record) lastSequence_ = record->sequence;
    ++blocks_;
    pcm_ += audio;
  }
  std::size_t bytes() {
    std::lock_guard lock(mutex_);
    return pcm_.size();
  }
  std::size_t blocks() {
    std::lock_guard lock(mutex_);
    return blocks_;
  }
  std::size_t gaps() {
    std::lock_guard lock(mutex_);
    return gaps_;
  }
  std::string pcm() {
    std::lock_guard lock(mutex_);
    return pcm_;
  }

 private:
  std::mutex mutex_;
  std::string pcm_;
  std::size_t blocks_ = 0;
  std::size_t gaps_ = 0;
  std::uint64_t lastSequence_ = 0;
};

// A file that cannot be opened gives an empty string, so a log not yet written simply yields no
// process ids.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Process ids of the samplers that started, in order, from their log.
std::vector<std::uint32_t> samplerPids(const fs::path& log) {
  std::vector<std::uint32_t> pids;
  std::istringstream in(readText(log));
  for (std::string line; std::getline(in, line);) {
    // Takes lines holding " [1234] start " and reads the number after the bracket; strtoul stops
    // at the closing one.
    const std::size_t open = line.find(" [");
    if (open != std::string::npos && line.find("] start ") != std::string::npos) {
      pids.push_back(
          static_cast<std::uint32_t>(std::strtoul(line.c_str() + open + 2, nullptr, 10)));
    }
  }
  return pids;
}

bool killProcess(std::uint32_t pid) {
  const platform::Handle process = platform::openProcess(pid);
  if (process == nullptr) return false;
  const bool killed = platform::terminateProcess(process, 1);
  platform::closeHandle(process);
  return killed;
}

std::wstring wide(const fs::path& path) { return platform::fromUtf8(path.string()); }

}  // namespace

int runAcquisitionDemo(platform::LibraryHandle module, const fs::path& folder) {
  const auto getAcquisition = reinterpret_cast<GetAudioAcquisitionFunction>(
      platform::findSymbol(module, "getAudioAcquisition"));
  if (getAcquisition == nullptr) return 1;

  fs::create_directories(folder / "sink");
  const fs::path samplerLog = folder / "audiosample.log";
  // The sampler inherits these: its log and its WAV sink.
  platform::setEnvironmentVariable(L"AUDIOSAMPLE_LOG", wide(samplerLog));
  // Child processes get their environment at launch, so both variables must be in place before
  // startMIc and startSound.
  platform::setEnvironmentVariable(L"AUDIOSAMPLE_SINK", L"wav:" + wide(folder / "sink"));

  const fs::path playbackSource = folder / "acquisition-playback.wav";
  writeWav(playbackSource, kRate, 2, stereoTone(660.0, 3.0, kRate));
  Wav playback;
  if (!readWav(playbackSource, playback)) {
    std::fprintf(stderr, "cannot read %s\n", playbackSource.string().c_str());
    return 1;
  }

  std::printf("\nacquisition: capture context %lld and playback context %lld through our sampler\n",
              static_cast<long long>(kCaptureContext), static_cast<long long>(kPlaybackContext));
  audiochatmic::IAudioAcquisition* service = getAcquisition(1);
  if (service == nullptr) return 1;
  CaptureRecorder recorder;
  // Connected before the start calls, so that no early block is missed.
  service->audioData.connect(&recorder, &CaptureRecorder::onAudio);
  service->init(1'001);
  service->setInputVoiceValue(100);
  service->setInPutMute(false);
  service->setOutPutVoiceValue(100);
  service->setOutPutMute(false);
  if (!service->startMIc(false, kCaptureContext) || !service->startSound(kPlaybackContext, 0)) {
    std::fprintf(stderr, "  the sampler did not start: see the module log\n");
    service->unInit();
    return 1;
  }

  // Plays the file paced by what the sampler still holds, and kills the
  // sampler once half of the capture is in.
  const auto start = Clock::now();
  std::size_t sent = 0;
  bool killed = false;
  std::uint32_t killedPid = 0;
  // Goes on until three seconds of capture (529,200 bytes) are in and all playback is sent, or
  // until 20 seconds have passed, which ends the run if the audio never comes back.
  while ((recorder.bytes() < 3 * kBytesPerSecond || sent < playback.pcm.size()) &&
         Clock::now() - start < std::chrono::seconds(20)) {
    if (sent < playback.pcm.size() && service->getPlayingBuffer(kPlaybackContext) < 300) {
      const std::string chunk = playback.pcm.substr(sent, kPlaybackChunk);
      // The position moves only when the chunk was taken; a refused one is offered again on the
      // next turn, 20 ms later.
      if (service->sendSoundData(chunk, kPlaybackContext)) sent += chunk.size();
    }
    // One and a half seconds, 264,600 bytes.
    if (!killed && recorder.bytes() >= 3 * kBytesPerSecond / 2) {
      const auto pids = samplerPids(samplerLog);
      // The log lists samplers in starting order, so the last id is the one running now.
      if (!pids.empty() && killProcess(pids.back())) {
        killedPid = pids.back();
        std::printf("  killed the sampler (process %u) after %.1f s of capture\n", killedPid,
                    static_cast<double>(recorder.bytes()) / kBytesPerSecond);
      }
      // Set even when the kill failed, so there is one attempt only. killedPid then stays 0 and
      // the run is reported as failed at the end.
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Let the sampler play out what it still holds.
  for (int i = 0; i < 100 && service->getPlayingBuffer(kPlaybackContext) > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  service->unInit();

  const fs::path captured = folder / "acquisition-capture.wav";
  writeWav(captured, kRate, 2, recorder.pcm());
  const auto pids = samplerPids(samplerLog);
  Wav played;
  // The 7 in the name matches kPlaybackContext; change them together.
  const fs::path sink = folder / "sink" / "sound_7.wav";
  const bool sinkRead = readWav(sink, played);
  std::printf("  blocks received:   %zu (%zu bytes, %.2f s of audio)\n", recorder.blocks(),
              recorder.bytes(), static_cast<double>(recorder.bytes()) / kBytesPerSecond);
  // The first id is the original launch, so two ids mean one relaunch. The empty case is kept
  // apart because 0 - 1 would wrap.
  std::printf("  relaunches:        %zu (samplers:", pids.empty() ? 0 : pids.size() - 1);
  for (const auto pid : pids) std::printf(" %u", pid);
  std::printf(")\n  gaps in capture:   %zu\n", recorder.gaps());
  std::printf(
      "  playback sent:     %zu bytes; the sink holds %zu bytes (what the killed sampler\n"
      "                     still held unplayed went with it)\n",
      sent, sinkRead ? played.pcm.size() : std::size_t{0});
  std::printf(
      "  capture written to %s\n  playback source   %s\n  playback sink     %s\n"
      "  sampler log       %s\n",
      captured.string().c_str(), playbackSource.string().c_str(), sink.string().c_str(),
      samplerLog.string().c_str());
  // Needs a kill that worked, at least two starts and a newest process other than the killed one.
  // Gaps and the sink's size are only printed and do not decide the result.
  const bool relaunched = killedPid != 0 && pids.size() >= 2 && pids.back() != killedPid;
  if (!relaunched || recorder.bytes() < 3 * kBytesPerSecond) {
    std::fprintf(stderr, "  the audio did not go on after the sampler was killed\n");
    return 1;
  }
  return 0;
}
