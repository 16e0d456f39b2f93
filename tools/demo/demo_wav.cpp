#include "demo_wav.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

namespace {

void putLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

std::uint32_t readLittleEndian(const std::string& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

}  // namespace

bool writeWav(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
              const std::string& pcm) {
  std::string header = "RIFF";
  putLittleEndian(header, static_cast<std::uint32_t>(36 + pcm.size()), 4);
  header += "WAVEfmt ";
  putLittleEndian(header, 16, 4);
  putLittleEndian(header, 1, 2);
  putLittleEndian(header, channels, 2);
  putLittleEndian(header, rate, 4);
  putLittleEndian(header, rate * channels * 2u, 4);
  putLittleEndian(header, channels * 2u, 2);
  putLittleEndian(header, 16, 2);
  header += "data";
  putLittleEndian(header, static_cast<std::uint32_t>(pcm.size()), 4);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << header << pcm;
  return static_cast<bool>(file);
}

bool readWav(const std::filesystem::path& path, Wav& wav) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return false;
  }
  bool haveFormat = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = readLittleEndian(bytes, at + 4, 4);
    const std::size_t body = at + 8;
    if (size > bytes.size() - body) return false;
    if (id == "fmt " && size >= 16) {
      if (readLittleEndian(bytes, body, 2) != 1 || readLittleEndian(bytes, body + 14, 2) != 16) {
        return false;
      }
      wav.channels = static_cast<std::uint16_t>(readLittleEndian(bytes, body + 2, 2));
      wav.rate = readLittleEndian(bytes, body + 4, 4);
      haveFormat = true;
    } else if (id == "data" && haveFormat) {
      wav.pcm = bytes.substr(body, size);
      return true;
    }
    at = body + size + (size & 1u);
  }
  return false;
}

std::string stereoTone(double hz, double seconds, std::uint32_t rate) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::string pcm;
  pcm.reserve(frames * 4);
  for (std::size_t i = 0; i < frames; ++i) {
    const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    const auto sample = static_cast<std::int16_t>(std::lround(16'384.0 * std::sin(phase)));
    const auto bits = static_cast<std::uint16_t>(sample);
    for (int channel = 0; channel < 2; ++channel) {
      pcm.push_back(static_cast<char>(bits & 0xFFu));
      pcm.push_back(static_cast<char>(bits >> 8));
    }
  }
  return pcm;
}
