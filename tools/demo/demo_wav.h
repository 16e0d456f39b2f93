// 16-bit PCM WAV files for the demo host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct Wav {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::string pcm;
};

bool writeWav(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
              const std::string& pcm);

// Every chunk is checked against the file's size; false for anything but
// 16-bit PCM.
bool readWav(const std::filesystem::path& path, Wav& wav);

// Interleaved 16-bit stereo: a sine of `hz` at half of full scale.
std::string stereoTone(double hz, double seconds, std::uint32_t rate);
