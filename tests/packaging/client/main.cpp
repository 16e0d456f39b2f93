// A client of the installed module, run from its own folder: with --capture
// it also records capture context 1 for a moment, through the sampler that
// the installed tree keeps (none lies beside this program), and takes a
// moment of the chat microphone's capture through the installed engine.
#include <audiochatmic/audiochatmic.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

class Receiver : public sigslot::has_slots {
 public:
  void onAudio(std::int64_t, const std::string& audio, const std::string&) {
    bytes += audio.size();
  }
  void onChatAudio(const audiochatmic::AudioFormat*, const std::string& processed,
                   const std::string&) {
    chatBytes += processed.size();
  }
  std::atomic<std::size_t> bytes{0};
  std::atomic<std::size_t> chatBytes{0};
};

// Its devices listed and its capture delivered: the engine was found.
bool chatMicrophoneCaptures(Receiver& receiver) {
  audiochatmic::IAudioChatMic* chat = getAudioChatMic();
  if (chat == nullptr) return false;
  audiochatmic::AudioDeviceList devices;
  const bool listed = chat->getInputDevices(&devices) && !devices.empty();
  chat->capturedAudio.connect(&receiver, &Receiver::onChatAudio);
  chat->startMicOutput(false);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);  // hang guard
  while (receiver.chatBytes < 17'640 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  chat->stopMicOutput(false);
  chat->capturedAudio.disconnect(&receiver);
  chat->release();
  std::printf("client chat microphone: %zu devices, %zu bytes\n", devices.size(),
              receiver.chatBytes.load());
  return listed && receiver.chatBytes >= 17'640;
}

}  // namespace

int main(int argc, char** argv) {
  const bool capture = argc > 1 && std::strcmp(argv[1], "--capture") == 0;
  audiochatmic::IAudioAcquisition* service = getAudioAcquisition(3);
  if (service == nullptr) return 1;
  static Receiver receiver;  // the capture thread may still be in it after unInit
  service->audioData.connect(&receiver, &Receiver::onAudio);
  service->init(1);
  if (capture) {
    if (!service->startMIc(false, 1)) {
      std::puts("client: startMIc failed");
      return 1;
    }
    // A start takes about a second before its first block; this is a hang guard.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (receiver.bytes < 44'100 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    service->stopMIc(1);
    std::printf("client captured %zu bytes\n", receiver.bytes.load());
    if (receiver.bytes < 44'100) return 1;
    if (!chatMicrophoneCaptures(receiver)) {
      std::puts("client: the chat microphone has no engine");
      return 1;
    }
  }
  service->unInit();
  service->audioData.disconnect(&receiver);
  std::puts("client ok");
  return 0;
}
