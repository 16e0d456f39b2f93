/*
 * Loads a whole WAV file into interleaved 16-bit samples, and writes one through a thin wrapper
 * over the wav library's file writer. Reading goes from raw bytes to located chunks to samples,
 * and the first failure ends it with a message. The caller's audio is changed only once those
 * checks have passed.
 */
#include "wav_file.h"

#include <filesystem>
#include <limits>

#include "wav/wav_codec.h"

namespace audioengine {

bool readWavFile(const std::string& path, WavAudio& audio, std::string& error) {
  std::vector<std::byte> bytes;
  if (wav::readFileBytes(std::filesystem::path(path), std::numeric_limits<std::size_t>::max(),
                         bytes) != wav::FileRead::kRead) {
    error = "cannot open " + path;
    return false;
  }
  wav::ReadRules rules;
  // At least one channel keeps the division into frames below valid, and the cap on the rate lets
  // it fit an int.
  rules.acceptFormat = [](const wav::Format& format) {
    return format.tag == wav::kFormatPcm && format.bits == 16 && format.channels >= 1 &&
           format.channels <= 8 && format.rate != 0 && format.rate <= 1'000'000;
  };
  const wav::Chunks chunks = wav::findChunks(bytes, rules);
  switch (chunks.fault) {
    case wav::Fault::kNone:
      break;
    case wav::Fault::kNotRiffWave:
      error = "not a RIFF/WAVE file";
      return false;
    case wav::Fault::kChunkPastEnd:
      error = "a chunk runs past the end of the file";
      return false;
    case wav::Fault::kFormatTooShort:
      error = "format chunk too short";
      return false;
    case wav::Fault::kFormatRefused:
      error = "only 16-bit PCM with 1 to 8 channels is read";
      return false;
    case wav::Fault::kDataBeforeFormat:
      error = "data before format";
      return false;
    default:
      error = "no data chunk";
      return false;
  }
  audio.sampleRate = static_cast<int>(chunks.format.rate);
  audio.channels = chunks.format.channels;
  // Whole frames only: a last frame cut short is not audio of every channel.
  const std::size_t channels = chunks.format.channels;
  // Both divisions round down: 11 bytes of stereo make 5 samples, then 2 frames, so 4 samples are
  // kept.
  audio.samples.resize(chunks.data.size() / 2 / channels * channels);
  for (std::size_t i = 0; i < audio.samples.size(); ++i) {
    // Sample i starts at byte 2 * i; the cast restores the sign, so 0xFFFF becomes -1.
    audio.samples[i] = static_cast<std::int16_t>(wav::loadLittle(chunks.data, 2 * i, 2));
  }
  return true;
}

// Success is judged by whether the file ended up open.
bool WavWriter::open(const std::string& path, int sampleRate, int channels) {
  (void)file_.open(std::filesystem::path(path), static_cast<std::uint32_t>(sampleRate),
                   static_cast<std::uint16_t>(channels), wav::FileWriter::Start::kEmpty);
  return file_.isOpen();
}

void WavWriter::write(const std::uint8_t* bytes, std::size_t length) {
  // Past what a header can say the file stops growing rather than wrap.
  (void)file_.append(std::as_bytes(std::span(bytes, length)));
}

}  // namespace audioengine
