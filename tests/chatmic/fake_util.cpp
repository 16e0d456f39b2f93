// A converter library for tests: "converts" by passing the bytes through
// unchanged, so a test decides exactly how many converted bytes a feed
// brings. Counts the converters made and keeps the last formats asked for.
#include <atomic>
#include <cstdint>
#include <string>

#include "chatmic/audio_engine.h"

#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

std::atomic<int> made{0};
std::atomic<int> lastSourceRate{0};
std::atomic<int> lastSourceChannels{0};

class PassThroughConverter final : public chatmic::AudioConverter {
 public:
  void release() override { delete this; }
  void convert(const std::uint8_t* data, int length, std::string& output) override {
    if (data != nullptr && length > 0) {
      output.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    }
  }
};

}  // namespace

FAKE_EXPORT chatmic::AudioConverter* CreateAudioConverter(int sourceRate, int targetRate,
                                                          int sourceChannels, int targetChannels) {
  if (targetRate != 44100 || targetChannels != 2) return nullptr;
  ++made;
  lastSourceRate = sourceRate;
  lastSourceChannels = sourceChannels;
  return new PassThroughConverter();
}

FAKE_EXPORT int FakeUtilConvertersMade() { return made.load(); }
FAKE_EXPORT int FakeUtilLastSourceRate() { return lastSourceRate.load(); }
FAKE_EXPORT int FakeUtilLastSourceChannels() { return lastSourceChannels.load(); }
