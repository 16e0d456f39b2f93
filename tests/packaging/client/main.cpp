#include <audiochatmic/audiochatmic.h>

#include <cstdio>

namespace {

class Receiver : public sigslot::has_slots {
 public:
  void onAudio(std::int64_t, const std::string&, const std::string&) {}
};

}  // namespace

int main() {
  audiochatmic::IAudioAcquisition* service = getAudioAcquisition(3);
  if (service == nullptr) return 1;
  Receiver receiver;
  service->audioData.connect(&receiver, &Receiver::onAudio);
  service->init(1);
  service->unInit();
  service->audioData.disconnect(&receiver);
  std::puts("client ok");
  return 0;
}
