// The voice effect plug-in: echo, robot (ring modulation) and pitch shift
// on 16-bit PCM, chosen by effect number, each with one custom value.
// Instances are made by getInstance and ended by their release(); each
// takes a lock of its own around every operation, as the host switches
// effects on its own threads while the capture thread processes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

#include "voiceeffect/voice_effect_instance.h"
#include "voiceeffect_export.h"

namespace voiceeffect {
namespace {

constexpr int kLowestRate = 8000;
constexpr int kHighestRate = 192000;
constexpr double kMaxEchoSeconds = 1.0;
constexpr int kDefaultEchoMs = 250;
// A click of 10,000 comes back after one delay at 5,000 (kEchoMix), while the line keeps 4,500
// (kEchoFeedback), heard one delay later at 2,250. The feedback must stay below 1, or the repeats
// would grow.
constexpr double kEchoFeedback = 0.45;
constexpr double kEchoMix = 0.5;
constexpr int kDefaultRobotHertz = 60;
constexpr int kDefaultPitchSemitones = 5;
constexpr double kPitchWindowSeconds = 0.04;

bool validParameters(const VoiceEffectParameters& parameters) {
  return parameters.sampleRate >= kLowestRate && parameters.sampleRate <= kHighestRate &&
         (parameters.channels == 1 || parameters.channels == 2) && parameters.bitsPerSample == 16;
}

// The clamp comes before the cast, since converting a double outside the 16-bit range is
// undefined: 40,000.4 becomes 32,767.
std::int16_t toSample(double value) {
  return static_cast<std::int16_t>(std::clamp(std::round(value), -32768.0, 32767.0));
}

// The blocks creatVoicePram hands out live as long as the library.
struct ParameterStore {
  std::mutex mutex;
  // Held by pointer so that a block keeps its address when the vector grows; callers hold raw
  // pointers to the blocks.
  std::vector<std::unique_ptr<VoiceEffectParameters>> blocks;  // guarded by mutex
};

ParameterStore& parameterStore() {
  static ParameterStore store;
  return store;
}

// The setters record choices that process() reads under the same lock, so a change takes effect
// between two blocks of audio, not inside one. No input is processed until initEffect has
// succeeded and setEnabled(true) was called. The private helpers expect mutex_ to be held and must
// not lock it again.
class Instance final : public chatmic::zpIVoiceEffectInstance {
 public:
  Instance() = default;
  ~Instance() = default;
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  void setEnabled(bool enabled) override {
    const std::lock_guard lock(mutex_);
    enabled_ = enabled;
  }

  bool isEnabled() override {
    const std::lock_guard lock(mutex_);
    return enabled_;
  }

  // An upper bound in bytes, taken from the whole line and not from the chosen delay: 44,100 Hz
  // stereo has 88,200 samples, so 176,400 bytes. It is 0 before initEffect.
  int getFlushSize() override {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(echo_.size() * 2);
  }

  // Takes no lock, since the mutex dies with the object: no other call may be running or follow.
  // The object must come from new, as in getInstance.
  void release() override { delete this; }

  // A refused block leaves the earlier setup as it was. An accepted one silences both delay lines
  // but keeps the chosen effect, the custom values and the enabled flag. The pointer itself is
  // kept for getParameters, so the block must outlive that use.
  bool initEffect(VoiceEffectParameters* parameters) override {
    if (parameters == nullptr || !validParameters(*parameters)) return false;
    const std::lock_guard lock(mutex_);
    parameters_ = parameters;
    channels_ = static_cast<std::size_t>(parameters->channels);
    rate_ = parameters->sampleRate;
    const auto echoFrames = static_cast<std::size_t>(kMaxEchoSeconds * rate_);
    echo_.assign(echoFrames * channels_, 0.0f);
    echoPosition_ = 0;
    const auto windowFrames = static_cast<std::size_t>(kPitchWindowSeconds * rate_);
    // Twice the window, as the read heads lag the write position by less than one window: at
    // 44,100 Hz, up to 1,764 frames in a line of 3,528.
    pitchLine_.assign(2 * windowFrames * channels_, 0.0f);
    pitchWrite_ = 0;
    pitchDelay_ = 0;
    robotPhase_ = 0;
    return true;
  }

  VoiceEffectParameters* getParameters() override {
    const std::lock_guard lock(mutex_);
    return parameters_;
  }

  bool setEffect(int effect) override {
    if (effect < kEffectNone || effect > kEffectPitch) return false;
    const std::lock_guard lock(mutex_);
    effect_ = effect;
    return true;
  }

  // Echo: delay in ms (20 to 1,000). Robot: modulator in Hz (10 to 1,000).
  // Pitch: semitones (-12 to 12, not 0). No value for the plain effect.
  bool setCustomEffect(int value) override {
    const std::lock_guard lock(mutex_);
    switch (effect_) {
      case kEffectEcho:
        if (value < 20 || value > 1000) return false;
        echoMs_ = value;
        return true;
      case kEffectRobot:
        if (value < 10 || value > 1000) return false;
        robotHertz_ = value;
        return true;
      case kEffectPitch:
        if (value < -12 || value > 12 || value == 0) return false;
        pitchSemitones_ = value;
        return true;
      default:
        return false;
    }
  }

  int process(const std::uint8_t* input, std::uint8_t* output, int inputLength, int flag) override {
    if (output == nullptr || inputLength <= 0) return 0;
    const std::lock_guard lock(mutex_);
    if (parameters_ == nullptr) return 0;
    const auto length = static_cast<std::size_t>(inputLength);
    // Comes before the input check because a flush may pass a null input. A flag other than
    // kProcessFlagFlush counts as normal.
    if (flag == kProcessFlagFlush) return static_cast<int>(flushEcho(output, length));
    if (input == nullptr || !enabled_) return 0;
    const std::size_t frameBytes = 2 * channels_;
    const std::size_t frames = length / frameBytes;
    std::vector<std::int16_t> samples(frames * channels_);
    if (frames > 0) std::memcpy(samples.data(), input, samples.size() * 2);
    for (std::size_t frame = 0; frame < frames; ++frame) {
      std::int16_t* sample = samples.data() + frame * channels_;
      switch (effect_) {
        case kEffectEcho:
          echoFrame(sample);
          break;
        case kEffectRobot:
          robotFrame(sample);
          break;
        case kEffectPitch:
          pitchFrame(sample);
          break;
        default:
          break;
      }
    }
    if (frames > 0) std::memcpy(output, samples.data(), samples.size() * 2);
    // Bytes short of a whole frame pass unchanged.
    std::memcpy(output + frames * frameBytes, input + frames * frameBytes,
                length - frames * frameBytes);
    return inputLength;
  }

 private:
  std::size_t echoDelayFrames() const {
    return std::min(echo_.size() / channels_,
                    static_cast<std::size_t>(echoMs_) * static_cast<std::size_t>(rate_) / 1000);
  }

  void echoFrame(std::int16_t* sample) {
    const std::size_t lineFrames = echo_.size() / channels_;
    const std::size_t delay = echoDelayFrames();
    // lineFrames is added first so that the unsigned difference cannot wrap: position 100 with a
    // delay of 11,025 in a line of 44,100 reads frame 33,175. A delay as long as the line reads
    // the very slot written below, so the read must come before the write.
    const std::size_t readFrame = (echoPosition_ + lineFrames - delay) % lineFrames;
    for (std::size_t c = 0; c < channels_; ++c) {
      const float delayed = echo_[readFrame * channels_ + c];
      const double dry = sample[c];
      echo_[echoPosition_ * channels_ + c] = static_cast<float>(dry + kEchoFeedback * delayed);
      sample[c] = toSample(dry + kEchoMix * delayed);
    }
    echoPosition_ = (echoPosition_ + 1) % lineFrames;
  }

  // What is still in the echo line, played out with no new input; at most
  // `length` bytes, then the line is silent.
  std::size_t flushEcho(std::uint8_t* output, std::size_t length) {
    if (effect_ != kEffectEcho || !enabled_ || echo_.empty()) return 0;
    // Plays one delay's length, 11,025 frames for 250 ms at 44,100 Hz; the fainter repeats after
    // it are dropped by the fill below. A second flush still returns bytes, now silence, and not
    // 0.
    const std::size_t frames = std::min(length / (2 * channels_), echoDelayFrames());
    std::vector<std::int16_t> tail(frames * channels_, 0);
    for (std::size_t frame = 0; frame < frames; ++frame) echoFrame(tail.data() + frame * channels_);
    if (!tail.empty()) std::memcpy(output, tail.data(), tail.size() * 2);
    std::fill(echo_.begin(), echo_.end(), 0.0f);
    return tail.size() * 2;
  }

  void robotFrame(std::int16_t* sample) {
    const double carrier = std::sin(2 * std::numbers::pi * robotPhase_);
    for (std::size_t c = 0; c < channels_; ++c) sample[c] = toSample(sample[c] * carrier);
    // Wrapping at one cycle keeps the phase precise over long streams. 60 Hz at a rate of 44,100
    // takes 735 frames a cycle; without the cast the integer division would give 0.
    robotPhase_ = std::fmod(robotPhase_ + static_cast<double>(robotHertz_) / rate_, 1.0);
  }

  // Two read heads sweep a short delay line at the pitch ratio, half a
  // window apart, crossfaded so each fades out where it jumps.
  void pitchFrame(std::int16_t* sample) {
    const std::size_t lineFrames = pitchLine_.size() / channels_;
    const double window = static_cast<double>(lineFrames) / 2;
    for (std::size_t c = 0; c < channels_; ++c) pitchLine_[pitchWrite_ * channels_ + c] = sample[c];
    const double ratio = std::pow(2.0, pitchSemitones_ / 12.0);
    // The write position gains one frame per call, so shrinking the delay by ratio - 1 moves a
    // head at the pitch ratio. Five semitones up give 1.335: the delay falls by 0.335 a frame and
    // sweeps 1,764 frames in about 5,270. Adding window keeps fmod's argument from going negative,
    // as the ratio is at most 2.
    pitchDelay_ = std::fmod(pitchDelay_ + (1.0 - ratio) + window, window);
    for (std::size_t c = 0; c < channels_; ++c) {
      double mixed = 0;
      for (const double offset : {0.0, window / 2}) {
        const double delay = std::fmod(pitchDelay_ + offset, window);
        // The squares of the two heads' weights add up to 1, which keeps the loudness even: 0 and
        // 1 where one head jumps, 0.707 each midway. Their plain sum can reach 1.41, so a loud
        // input may need the clamp in toSample.
        const double weight = std::sin(std::numbers::pi * delay / window);
        double readAt = static_cast<double>(pitchWrite_) - delay;
        if (readAt < 0) readAt += static_cast<double>(lineFrames);
        const auto index = static_cast<std::size_t>(readAt) % lineFrames;
        const double blend = readAt - std::floor(readAt);
        const double a = pitchLine_[index * channels_ + c];
        const double b = pitchLine_[((index + 1) % lineFrames) * channels_ + c];
        mixed += weight * (a + blend * (b - a));
      }
      sample[c] = toSample(mixed);
    }
    pitchWrite_ = (pitchWrite_ + 1) % lineFrames;
  }

  std::mutex mutex_;
  bool enabled_ = false;  // guarded by mutex_, as is all below
  VoiceEffectParameters* parameters_ = nullptr;
  std::size_t channels_ = 2;
  int rate_ = 44100;
  int effect_ = kEffectEcho;
  int echoMs_ = kDefaultEchoMs;
  int robotHertz_ = kDefaultRobotHertz;
  int pitchSemitones_ = kDefaultPitchSemitones;
  std::vector<float> echo_;  // the echo line, interleaved frames
  std::size_t echoPosition_ = 0;
  double robotPhase_ = 0;  // in cycles
  std::vector<float> pitchLine_;
  std::size_t pitchWrite_ = 0;
  double pitchDelay_ = 0;  // in frames, 0 to half the line
};

}  // namespace
}  // namespace voiceeffect

extern "C" {

VOICEEFFECT_EXPORT voiceeffect::VoiceEffectInstance* getInstance() {
  return new voiceeffect::Instance();
}

// Each accepted call adds a new block, even for values seen before. An unsupported rate or channel
// count, such as 3 channels, gives null, and the block made for the check is freed.
VOICEEFFECT_EXPORT voiceeffect::VoiceEffectParameters* creatVoicePram(int sampleRate,
                                                                      int channels) {
  using namespace voiceeffect;
  auto block =
      std::make_unique<VoiceEffectParameters>(VoiceEffectParameters{sampleRate, channels, 16});
  if (!validParameters(*block)) return nullptr;
  ParameterStore& store = parameterStore();
  const std::lock_guard lock(store.mutex);
  store.blocks.push_back(std::move(block));
  return store.blocks.back().get();
}

}  // extern "C"
