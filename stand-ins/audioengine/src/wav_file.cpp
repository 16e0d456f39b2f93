#include "wav_file.h"

#include <array>
#include <cstring>
#include <limits>

namespace audioengine {
namespace {

std::uint32_t readLittle32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint16_t readLittle16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

void putLittle32(std::uint8_t* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void putLittle16(std::uint8_t* bytes, std::uint16_t value) {
  bytes[0] = static_cast<std::uint8_t>(value);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::array<std::uint8_t, 65536> chunk{};
  std::size_t got = 0;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
  }
  std::fclose(file);
  return true;
}

}  // namespace

bool readWavFile(const std::string& path, WavAudio& audio, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!readWholeFile(path, bytes)) {
    error = "cannot open " + path;
    return false;
  }
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    error = "not a RIFF/WAVE file";
    return false;
  }
  bool haveFormat = false;
  std::size_t position = 12;
  while (bytes.size() - position >= 8) {
    const std::uint8_t* chunk = bytes.data() + position;
    const std::uint32_t size = readLittle32(chunk + 4);
    const std::size_t bodyStart = position + 8;
    if (size > bytes.size() - bodyStart) {
      error = "a chunk runs past the end of the file";
      return false;
    }
    const std::uint8_t* body = bytes.data() + bodyStart;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16) {
        error = "format chunk too short";
        return false;
      }
      const std::uint16_t tag = readLittle16(body);
      audio.channels = readLittle16(body + 2);
      const std::uint32_t rate = readLittle32(body + 4);
      const std::uint16_t bits = readLittle16(body + 14);
      if (tag != 1 || bits != 16 || audio.channels < 1 || audio.channels > 8 || rate == 0 ||
          rate > 1'000'000) {
        error = "only 16-bit PCM with 1 to 8 channels is read";
        return false;
      }
      audio.sampleRate = static_cast<int>(rate);
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) {
        error = "data before format";
        return false;
      }
      // Whole frames only: a last frame cut short is not audio of every channel.
      const std::size_t channels = static_cast<std::size_t>(audio.channels);
      audio.samples.resize(size / 2 / channels * channels);
      for (std::size_t i = 0; i < audio.samples.size(); ++i) {
        audio.samples[i] = static_cast<std::int16_t>(readLittle16(body + 2 * i));
      }
      return true;
    }
    position = bodyStart + size + (size & 1u);  // chunks are padded to even sizes
    if (position > bytes.size()) break;
  }
  error = "no data chunk";
  return false;
}

WavWriter::~WavWriter() { close(); }

bool WavWriter::open(const std::string& path, int sampleRate, int channels) {
  close();
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  sampleRate_ = sampleRate;
  channels_ = channels;
  dataBytes_ = 0;
  writeHeader();
  return true;
}

void WavWriter::write(const std::uint8_t* bytes, std::size_t length) {
  if (file_ == nullptr || length == 0) return;
  // The data chunk's size is 32 bits: stop growing rather than wrap.
  const std::size_t room = std::numeric_limits<std::uint32_t>::max() - 64 - dataBytes_;
  if (length > room) length = room;
  dataBytes_ += static_cast<std::uint32_t>(std::fwrite(bytes, 1, length, file_));
}

void WavWriter::close() {
  if (file_ == nullptr) return;
  writeHeader();
  std::fclose(file_);
  file_ = nullptr;
}

void WavWriter::writeHeader() {
  std::array<std::uint8_t, 44> header{};
  const auto blockAlign = static_cast<std::uint16_t>(channels_ * 2);
  std::memcpy(header.data(), "RIFF", 4);
  putLittle32(header.data() + 4, 36 + dataBytes_);
  std::memcpy(header.data() + 8, "WAVEfmt ", 8);
  putLittle32(header.data() + 16, 16);
  putLittle16(header.data() + 20, 1);
  putLittle16(header.data() + 22, static_cast<std::uint16_t>(channels_));
  putLittle32(header.data() + 24, static_cast<std::uint32_t>(sampleRate_));
  putLittle32(header.data() + 28, static_cast<std::uint32_t>(sampleRate_) * blockAlign);
  putLittle16(header.data() + 32, blockAlign);
  putLittle16(header.data() + 34, 16);
  std::memcpy(header.data() + 36, "data", 4);
  putLittle32(header.data() + 40, dataBytes_);
  std::fseek(file_, 0, SEEK_SET);
  std::fwrite(header.data(), 1, header.size(), file_);
  std::fseek(file_, 0, SEEK_END);
}

}  // namespace audioengine
