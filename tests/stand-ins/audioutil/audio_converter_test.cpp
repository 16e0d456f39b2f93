// The audio utility stand-in's converter on real audio, loaded from bin/.
#include <gtest/gtest.h>

#include "chatmic/audio_engine.h"
#include "sinc_resampler.h"
#include "stand_in_support.h"

namespace stand_in_test {
namespace {

struct ConversionCase {
  int sourceRate;
  int sourceChannels;
  double hertz;
};

std::string caseName(const ConversionCase& c) {
  return std::to_string(c.sourceRate) + "Hz" + std::to_string(c.sourceChannels) + "ch" +
         std::to_string(static_cast<int>(c.hertz)) + "HzTone";
}
void PrintTo(const ConversionCase& c, std::ostream* out) { *out << caseName(c); }

class AudioConverterTest : public ::testing::TestWithParam<ConversionCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library_.loaded());
    create_ =
        library_.find<chatmic::CreateAudioConverterFunction>(chatmic::kCreateAudioConverterExport);
    ASSERT_NE(create_, nullptr);
  }

  LoadedLibrary library_{utilPath()};
  chatmic::CreateAudioConverterFunction create_ = nullptr;
};

// Converts two seconds of a tone in uneven pieces (one piece splits a frame)
// and checks the result's length, frequency and level on both channels.
TEST_P(AudioConverterTest, ConvertsAToneToFortyFourKilohertzStereo) {
  const ConversionCase& c = GetParam();
  constexpr double kAmplitude = 16000;
  chatmic::AudioConverter* converter = create_(c.sourceRate, 44100, c.sourceChannels, 2);
  ASSERT_NE(converter, nullptr);
  const std::size_t frames = 2 * static_cast<std::size_t>(c.sourceRate);
  const std::string input =
      bytesOf(tone(c.hertz, kAmplitude, c.sourceRate, c.sourceChannels, frames));
  std::string converted;
  constexpr std::size_t kPieces[] = {4410, 1001, 7, 30000, 3};
  for (std::size_t offset = 0, turn = 0; offset < input.size(); ++turn) {
    const std::size_t size = std::min(kPieces[turn % std::size(kPieces)], input.size() - offset);
    std::string part;  // the converter fills an empty string
    converter->convert(reinterpret_cast<const std::uint8_t*>(input.data()) + offset,
                       static_cast<int>(size), part);
    converted += part;
    offset += size;
  }
  converter->release();

  ASSERT_EQ(converted.size() % 4, 0u);
  const double expectedFrames = 2 * 44100.0;
  const double gotFrames = static_cast<double>(converted.size()) / 4;
  EXPECT_LE(gotFrames, expectedFrames + 1);
  EXPECT_GT(gotFrames, expectedFrames - 300);  // the filter keeps a few ms inside

  const std::vector<std::int16_t> samples = samplesOf(converted);
  for (int channel = 0; channel < 2; ++channel) {
    // Past the first 50 ms, where the filter starts from silence.
    const std::vector<double> signal = channelOf(samples, 2, channel, 2205);
    EXPECT_NEAR(measuredFrequency(signal, 44100), c.hertz, c.hertz * 0.001) << channel;
    EXPECT_NEAR(rootMeanSquare(signal), kAmplitude / std::sqrt(2.0), kAmplitude * 0.01) << channel;
    EXPECT_NEAR(amplitudeAt(signal, c.hertz, 44100), kAmplitude, kAmplitude * 0.01) << channel;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AudioConverterTest,
    ::testing::Values(ConversionCase{48000, 1, 1000}, ConversionCase{48000, 2, 1000},
                      ConversionCase{22050, 2, 1000}, ConversionCase{8000, 1, 440},
                      ConversionCase{96000, 2, 5000}, ConversionCase{44100, 1, 1000}),
    [](const ::testing::TestParamInfo<ConversionCase>& param) { return caseName(param.param); });

TEST_F(AudioConverterTest, SameFormatPassesBytesUnchangedAndStereoFoldsToMono) {
  chatmic::AudioConverter* same = create_(44100, 44100, 2, 2);
  ASSERT_NE(same, nullptr);
  const std::string input = bytesOf(tone(1000, 9000, 44100, 2, 1000));
  std::string output;
  same->convert(reinterpret_cast<const std::uint8_t*>(input.data()), static_cast<int>(input.size()),
                output);
  EXPECT_EQ(output, input);
  same->release();

  chatmic::AudioConverter* fold = create_(44100, 44100, 2, 1);
  ASSERT_NE(fold, nullptr);
  const std::vector<std::int16_t> leftOnly = {1000, 0, -3000, 0, 32767, 32767};
  std::string mono;
  const std::string bytes = bytesOf(leftOnly);
  fold->convert(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                mono);
  EXPECT_EQ(samplesOf(mono), (std::vector<std::int16_t>{500, -1500, 32767}));
  fold->release();
}

TEST_F(AudioConverterTest, RefusesWhatItCannotServeAndIgnoresEmptyInput) {
  EXPECT_EQ(create_(0, 44100, 1, 2), nullptr);
  EXPECT_EQ(create_(48000, 44100, 0, 2), nullptr);
  EXPECT_EQ(create_(48000, 44100, 1, 9), nullptr);
  EXPECT_EQ(create_(-48000, 44100, 1, 2), nullptr);
  chatmic::AudioConverter* converter = create_(48000, 44100, 1, 2);
  ASSERT_NE(converter, nullptr);
  std::string output;
  converter->convert(nullptr, 100, output);
  const std::uint8_t byte = 0;
  converter->convert(&byte, -5, output);
  converter->convert(&byte, 1, output);  // half a frame waits for its other byte
  EXPECT_TRUE(output.empty());
  converter->release();
}

// Our own resampler, which the Windows library uses, checked here on every
// platform: it must keep the band and reject what lies above the new Nyquist.
TEST(SincResampler, KeepsThePassbandAndRejectsAliases) {
  const auto run = [](double hertz) {
    audioutil::SincResampler resampler(48000, 44100, 1);
    std::vector<float> input(48000);
    for (std::size_t i = 0; i < input.size(); ++i) {
      input[i] = static_cast<float>(
          0.5 * std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) / 48000));
    }
    std::vector<float> output;
    resampler.process(input.data(), input.size(), output);
    // Everything but the filter's look-ahead has come out.
    EXPECT_NEAR(static_cast<double>(output.size()), 44100 - resampler.halfTaps() * 44100.0 / 48000,
                1.0);
    return std::vector<double>(output.begin() + 2000, output.end());
  };
  const std::vector<double> pass = run(1000);
  EXPECT_NEAR(measuredFrequency(pass, 44100), 1000, 0.5);
  EXPECT_NEAR(amplitudeAt(pass, 1000, 44100), 0.5, 0.002);
  const std::vector<double> high = run(19000);
  EXPECT_NEAR(amplitudeAt(high, 19000, 44100), 0.5, 0.01);
  // 23 kHz would fold to 21.1 kHz: it must be at least 60 dB down.
  const std::vector<double> alias = run(23000);
  EXPECT_LT(rootMeanSquare(alias), 0.5 / std::sqrt(2.0) * 1e-3);
}

}  // namespace
}  // namespace stand_in_test
