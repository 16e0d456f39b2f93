// The voice effect plug-in stand-in, loaded from bin/ as the module loads it.
#include <gtest/gtest.h>

#include "stand_in_support.h"
#include "voiceeffect/voice_effect_instance.h"

namespace stand_in_test {
namespace {

using voiceeffect::VoiceEffectInstance;
using voiceeffect::VoiceEffectParameters;

constexpr std::uint8_t kGuard = 0xab;

// The strongest line within 30 Hz of a frequency: a pitch shifter's grains
// spread a tone over neighbouring lines.
double strongestNear(const std::vector<double>& signal, double hertz) {
  double strongest = 0;
  for (double f = hertz - 30; f <= hertz + 30; f += 1)
    strongest = std::max(strongest, amplitudeAt(signal, f, 44100));
  return strongest;
}

class VoiceEffectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library_.loaded());
    getInstance_ = library_.find<voiceeffect::GetInstanceFunction>(voiceeffect::kGetInstanceExport);
    createParameters_ = library_.find<voiceeffect::CreateVoiceParametersFunction>(
        voiceeffect::kCreateVoiceParametersExport);
    ASSERT_NE(getInstance_, nullptr);
    ASSERT_NE(createParameters_, nullptr);
    instance_ = getInstance_();
    ASSERT_NE(instance_, nullptr);
  }
  void TearDown() override {
    if (instance_ != nullptr) instance_->release();
  }

  void initialise() {
    VoiceEffectParameters* parameters = createParameters_(44100, 2);
    ASSERT_NE(parameters, nullptr);
    ASSERT_TRUE(instance_->initEffect(parameters));
    EXPECT_EQ(instance_->getParameters(), parameters);
    instance_->setEnabled(true);
  }

  // Runs bytes through the effect in 10 ms blocks, checking that nothing is
  // written past the input's length.
  std::string run(const std::string& input, std::size_t block = 1764) {
    std::string output;
    for (std::size_t offset = 0; offset < input.size(); offset += block) {
      const std::size_t size = std::min(block, input.size() - offset);
      std::vector<std::uint8_t> area(2 * size, kGuard);
      const int written =
          instance_->process(reinterpret_cast<const std::uint8_t*>(input.data()) + offset,
                             area.data(), static_cast<int>(size), 0);
      EXPECT_EQ(written, static_cast<int>(size));
      for (std::size_t i = size; i < area.size(); ++i) EXPECT_EQ(area[i], kGuard);
      output.append(reinterpret_cast<const char*>(area.data()),
                    static_cast<std::size_t>(std::max(written, 0)));
    }
    return output;
  }

  LoadedLibrary library_{pluginPath()};
  voiceeffect::GetInstanceFunction getInstance_ = nullptr;
  voiceeffect::CreateVoiceParametersFunction createParameters_ = nullptr;
  VoiceEffectInstance* instance_ = nullptr;
};

TEST_F(VoiceEffectTest, NothingIsProducedBeforeInitialisationOrWhileDisabled) {
  EXPECT_EQ(instance_->getParameters(), nullptr);
  EXPECT_FALSE(instance_->isEnabled());
  std::uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::uint8_t out[8] = {};
  EXPECT_EQ(instance_->process(in, out, 8, 0), 0);
  EXPECT_EQ(createParameters_(44100, 7), nullptr);
  EXPECT_EQ(createParameters_(100, 2), nullptr);
  EXPECT_FALSE(instance_->initEffect(nullptr));
  VoiceEffectParameters* parameters = createParameters_(44100, 2);
  ASSERT_NE(parameters, nullptr);
  EXPECT_EQ(parameters->sampleRate, 44100);
  EXPECT_EQ(parameters->channels, 2);
  ASSERT_TRUE(instance_->initEffect(parameters));
  EXPECT_EQ(instance_->process(in, out, 8, 0), 0);  // still disabled
  instance_->setEnabled(true);
  EXPECT_TRUE(instance_->isEnabled());
  EXPECT_EQ(instance_->process(in, out, 8, 0), 8);
  EXPECT_EQ(instance_->process(nullptr, out, 8, 0), 0);
  EXPECT_EQ(instance_->process(in, nullptr, 8, 0), 0);
  EXPECT_EQ(instance_->process(in, out, -8, 0), 0);
}

TEST_F(VoiceEffectTest, EchoRepeatsAtTheCustomDelayAndFlushesItsTail) {
  initialise();
  ASSERT_TRUE(instance_->setEffect(voiceeffect::kEffectEcho));
  ASSERT_TRUE(instance_->setCustomEffect(100));  // ms
  EXPECT_FALSE(instance_->setCustomEffect(5000));
  // A click, then silence: the click comes back after 100 ms (4,410 frames) at half strength.
  std::vector<std::int16_t> click(2 * 8820, 0);
  click[0] = click[1] = 20000;
  const std::vector<std::int16_t> out = samplesOf(run(bytesOf(click)));
  ASSERT_EQ(out.size(), click.size());
  EXPECT_EQ(out[0], 20000);
  EXPECT_EQ(out[2 * 4410], 10000);
  EXPECT_EQ(out[2 * 4410 + 1], 10000);
  EXPECT_EQ(out[2 * 4410 - 2], 0);

  // The flush writes what is left in the echo line, within the area it is given.
  const int flushSize = instance_->getFlushSize();
  ASSERT_GT(flushSize, 0);
  std::vector<std::uint8_t> area(static_cast<std::size_t>(flushSize) + 16, kGuard);
  const int written =
      instance_->process(nullptr, area.data(), flushSize, voiceeffect::kProcessFlagFlush);
  ASSERT_GT(written, 0);
  ASSERT_LE(written, flushSize);
  for (std::size_t i = static_cast<std::size_t>(flushSize); i < area.size(); ++i)
    ASSERT_EQ(area[i], kGuard);
  // The second repeat (fed back at 0.45, mixed at 0.5) lies in the tail.
  std::vector<std::int16_t> tail(static_cast<std::size_t>(written) / 2);
  std::memcpy(tail.data(), area.data(), tail.size() * 2);
  double tailPeak = 0;
  for (const std::int16_t sample : tail)
    tailPeak = std::max(tailPeak, std::abs(static_cast<double>(sample)));
  EXPECT_NEAR(tailPeak, 20000 * 0.45 * 0.5, 2);

  // A flush into a small area writes no more than it holds; then the line is silent.
  std::vector<std::uint8_t> small(100 + 16, kGuard);
  EXPECT_LE(instance_->process(nullptr, small.data(), 100, voiceeffect::kProcessFlagFlush), 100);
  for (std::size_t i = 100; i < small.size(); ++i) EXPECT_EQ(small[i], kGuard);
  const std::vector<std::int16_t> after = samplesOf(run(std::string(1764, '\0')));
  for (const std::int16_t sample : after) EXPECT_EQ(sample, 0);
}

struct EffectCase {
  const char* name;
  int effect;
  int custom;  // 0: the default
  double inputHertz;
  double strongHertz;  // where the output's energy must be
  double weakHertz;    // where it must not be
};

void PrintTo(const EffectCase& c, std::ostream* out) { *out << c.name; }

class VoiceEffectChanges : public VoiceEffectTest,
                           public ::testing::WithParamInterface<EffectCase> {};

TEST_P(VoiceEffectChanges, TheEffectMovesTheToneWhereItShould) {
  const EffectCase& c = GetParam();
  initialise();
  ASSERT_TRUE(instance_->setEffect(c.effect));
  if (c.custom != 0) {
    ASSERT_TRUE(instance_->setCustomEffect(c.custom));
  }
  const std::string input = bytesOf(tone(c.inputHertz, 10000, 44100, 2, 44100));
  // An odd length: the bytes short of a frame pass as they are.
  const std::string output = run(input + "xyz");
  ASSERT_EQ(output.size(), input.size() + 3);
  EXPECT_EQ(output.substr(input.size()), "xyz");
  const std::vector<double> left = channelOf(samplesOf(output.substr(0, input.size())), 2, 0, 4410);
  EXPECT_GT(strongestNear(left, c.strongHertz), 2000) << "effect " << c.effect;
  EXPECT_LT(strongestNear(left, c.weakHertz), 1500) << "effect " << c.effect;
}

INSTANTIATE_TEST_SUITE_P(
    Effects, VoiceEffectChanges,
    ::testing::Values(EffectCase{"None", voiceeffect::kEffectNone, 0, 440, 440, 880},
                      // Ring modulation at f moves a tone t to t - f and t + f.
                      EffectCase{"Robot", voiceeffect::kEffectRobot, 0, 440, 500, 440},
                      EffectCase{"Robot200Hz", voiceeffect::kEffectRobot, 200, 440, 640, 440},
                      EffectCase{"OctaveUp", voiceeffect::kEffectPitch, 12, 440, 880, 440},
                      EffectCase{"OctaveDown", voiceeffect::kEffectPitch, -12, 880, 440, 880}),
    [](const ::testing::TestParamInfo<EffectCase>& param) {
      return std::string(param.param.name);
    });

TEST_F(VoiceEffectTest, RefusesUnknownEffectsAndValues) {
  initialise();
  EXPECT_FALSE(instance_->setEffect(-1));
  EXPECT_FALSE(instance_->setEffect(4));
  ASSERT_TRUE(instance_->setEffect(voiceeffect::kEffectNone));
  EXPECT_FALSE(instance_->setCustomEffect(10));
  ASSERT_TRUE(instance_->setEffect(voiceeffect::kEffectPitch));
  EXPECT_FALSE(instance_->setCustomEffect(0));
  EXPECT_FALSE(instance_->setCustomEffect(13));
  ASSERT_TRUE(instance_->setEffect(voiceeffect::kEffectRobot));
  EXPECT_FALSE(instance_->setCustomEffect(5));
  // Flushing an effect without a tail writes nothing.
  std::vector<std::uint8_t> area(64, kGuard);
  EXPECT_EQ(instance_->process(nullptr, area.data(), 64, voiceeffect::kProcessFlagFlush), 0);
}

}  // namespace
}  // namespace stand_in_test
