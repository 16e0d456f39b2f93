/*
 * Reads 16-bit PCM WAV data into two-channel frames held in memory, and opens WAV files for
 * writing at 44,100 Hz. readWav() loads the bytes under a size limit and hands them to parseWav(),
 * which finds the chunks, checks the format and copies the audio out, so the result does not
 * depend on the file buffer. Failures return nullopt with the reason in `error`; on success
 * `error` is left untouched.
 */
#include "wav_file.h"

#include <filesystem>

#include "wav/wav_codec.h"

namespace audiosample {

std::optional<WavAudio> parseWav(std::span<const std::byte> file, std::string& error) {
  wav::ReadRules rules;
  // Files cut short in writing say more than they hold: what is there counts.
  rules.longSizes = wav::ReadRules::LongSizes::kCutEveryChunk;
  rules.dataBeforeFormat = true;
  rules.acceptFormat = [](const wav::Format& format) {
    return format.tag == wav::kFormatPcm && format.bits == 16 &&
           (format.channels == 1 || format.channels == 2);
  };
  const wav::Chunks chunks = wav::findChunks(file, rules);
  switch (chunks.fault) {
    case wav::Fault::kNone:
      break;
    case wav::Fault::kNotRiffWave:
      error = "not a RIFF WAVE file";
      return std::nullopt;
    case wav::Fault::kFormatRefused:
      error = "not 16-bit PCM of one or two channels";
      return std::nullopt;
    default:
      error = "no fmt or data chunk";
      return std::nullopt;
  }
  const std::span<const std::byte> data = chunks.data;
  WavAudio audio;
  audio.sampleRate = chunks.format.rate;
  if (chunks.format.channels == 2) {
    // Whole frames only: 10 bytes give 2 frames, so 8 bytes are copied and the last 2 dropped.
    const std::size_t frames = data.size() / 4;
    audio.stereo.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(frames * 4));
  } else {
    const std::size_t samples = data.size() / 2;
    // Each 2-byte mono sample becomes a 4-byte frame with equal left and right, so the result is
    // twice the size of the input.
    audio.stereo.reserve(samples * 4);
    for (std::size_t i = 0; i < samples; ++i) {
      for (int copy = 0; copy < 2; ++copy) {
        audio.stereo.push_back(data[2 * i]);
        audio.stereo.push_back(data[2 * i + 1]);
      }
    }
  }
  // Also reached when the chunk holds less than one whole frame, such as 3 bytes of stereo.
  if (audio.stereo.empty()) {
    error = "no audio in the data chunk";
    return std::nullopt;
  }
  return audio;
}

std::optional<WavAudio> readWav(const std::wstring& path, std::string& error) {
  std::vector<std::byte> bytes;
  switch (wav::readFileBytes(std::filesystem::path(path), kMaximumWavSize, bytes)) {
    case wav::FileRead::kCannotOpen:
      error = "cannot open the file";
      return std::nullopt;
    case wav::FileRead::kTooLarge:
      error = "file too large";
      return std::nullopt;
    case wav::FileRead::kRead:
      break;
  }
  return parseWav(bytes, error);
}

// A file this writer made before (an earlier start of the context, or a
// sampler before a relaunch) is continued; anything else is replaced.
WavWriter::WavWriter(const std::wstring& path) {
  (void)file_.open(std::filesystem::path(path), 44'100, 2,
                   wav::FileWriter::Start::kContinueSameFormat);
}

}  // namespace audiosample
