// 16-bit PCM WAV files: the engine's file source and sink, and the tests'
// reader. Any thread; each object belongs to one user at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wav/wav_writer.h"

namespace audioengine {

struct WavAudio {
  int sampleRate = 0;
  int channels = 0;
  std::vector<std::int16_t> samples;  // interleaved
};

// Reads a RIFF/WAVE file of 16-bit PCM. False (and error set) for anything
// else: missing file, other formats, chunks that run past the file's end.
[[nodiscard]] bool readWavFile(const std::string& path, WavAudio& audio, std::string& error);

// Writes 16-bit PCM as it comes; the sizes in the header are brought up to
// date after every write, so a file is complete at any time.
class WavWriter {
 public:
  [[nodiscard]] bool open(const std::string& path, int sampleRate, int channels);
  void write(const std::uint8_t* bytes, std::size_t length);
  void close() { (void)file_.close(); }
  [[nodiscard]] bool isOpen() const { return file_.isOpen(); }

 private:
  wav::FileWriter file_;
};

}  // namespace audioengine
