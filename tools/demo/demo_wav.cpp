/*
 * Writes and reads 16-bit PCM WAV files through the wav library and makes a test tone. Samples
 * travel as a string of bytes, low byte first, so the tone can go straight into writeWav and
 * readWav returns the same form. Failures are reported as false.
 */
#include "demo_wav.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "wav/wav_codec.h"
#include "wav/wav_writer.h"

bool writeWav(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
              const std::string& pcm) {
  // The chain stops at the first step that fails, and a failed close counts as a failed write.
  wav::FileWriter file;
  return file.open(path, rate, channels, wav::FileWriter::Start::kEmpty) &&
         file.append(std::as_bytes(std::span(pcm))) && file.close();
}

bool readWav(const std::filesystem::path& path, Wav& wav) {
  std::vector<std::byte> bytes;
  if (wav::readFileBytes(path, std::numeric_limits<std::size_t>::max(), bytes) !=
      wav::FileRead::kRead) {
    return false;
  }
  wav::ReadRules rules;
  rules.acceptFormat = [](const wav::Format& format) {
    return format.tag == wav::kFormatPcm && format.bits == 16;
  };
  const wav::Chunks chunks = wav::findChunks(bytes, rules);
  // The caller's Wav is filled only after this check, so a failed read leaves it untouched.
  if (chunks.fault != wav::Fault::kNone) return false;
  wav.channels = chunks.format.channels;
  wav.rate = chunks.format.rate;
  wav.pcm.assign(reinterpret_cast<const char*>(chunks.data.data()), chunks.data.size());
  return true;
}

std::string stereoTone(double hz, double seconds, std::uint32_t rate) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::string pcm;
  pcm.reserve(frames * 4);
  for (std::size_t i = 0; i < frames; ++i) {
    const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    const auto sample = static_cast<std::int16_t>(std::lround(16'384.0 * std::sin(phase)));
    // Unsigned, so the shift brings in no sign bits: -2 becomes 0xFFFE, stored as FE, FF.
    const auto bits = static_cast<std::uint16_t>(sample);
    for (int channel = 0; channel < 2; ++channel) {
      pcm.push_back(static_cast<char>(bits & 0xFFu));
      pcm.push_back(static_cast<char>(bits >> 8));
    }
  }
  return pcm;
}
