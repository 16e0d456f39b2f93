// 16-bit PCM WAV files: the engine's file source and sink, and the tests'
// reader. Any thread; each object belongs to one user at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
// date by close() (and the destructor), so a file is complete once closed.
class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  [[nodiscard]] bool open(const std::string& path, int sampleRate, int channels);
  void write(const std::uint8_t* bytes, std::size_t length);
  void close();
  [[nodiscard]] bool isOpen() const { return file_ != nullptr; }

 private:
  void writeHeader();

  std::FILE* file_ = nullptr;
  int sampleRate_ = 0;
  int channels_ = 0;
  std::uint32_t dataBytes_ = 0;
};

}  // namespace audioengine
