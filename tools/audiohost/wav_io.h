// WAV files for the tool: whole files read into 16-bit samples, recordings
// written as they come with valid header sizes after every write (so a file
// stays readable even if the tool is killed). Failures throw RunError with a
// message that names the file and what is wrong with it.
//
// Two implementations: libsndfile where the build has it, and our own
// reader/writer over the WAV codec the stand-ins share (stand-ins/common;
// 16-bit output; PCM 8/16/24/32-bit and 32-bit float input, also in
// WAVE_FORMAT_EXTENSIBLE), which rejects truncated and malformed files.
// readWavFile/createWavWriter use the first one the build has.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace audiohost {

// The most channels a file may have (libsndfile's own limit); the tool plays
// the first two.
inline constexpr std::uint16_t kMostChannels = 1024;

struct PcmAudio {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::vector<std::int16_t> samples;  // interleaved

  [[nodiscard]] std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

// The most audio a WAV file's header can say: its RIFF size counts 36 bytes
// of header besides the data.
inline constexpr std::uint64_t kMostWavDataBytes = 0xFFFF'FFFFull - 36;

class WavWriter {
 public:
  virtual ~WavWriter() = default;
  // Whole frames of interleaved samples; RunError past mostDataBytes().
  virtual void write(std::span<const std::int16_t> samples) = 0;
  // The most audio bytes the file takes (kMostWavDataBytes but in tests).
  [[nodiscard]] virtual std::uint64_t mostDataBytes() const = 0;
  // Closes the file; a writer destroyed without it still leaves a valid file.
  virtual void finish() = 0;
};

[[nodiscard]] PcmAudio readWavFile(const std::filesystem::path& path);
[[nodiscard]] std::unique_ptr<WavWriter> createWavWriter(
    const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
    std::uint64_t mostDataBytes = kMostWavDataBytes);
// Why a file that begins with `head` (its first bytes, 12 are enough) is no
// WAV file, naming what it is when its start says so ("a FLAC file, not
// WAV ..."); nullopt when it begins as a RIFF/WAVE file does.
[[nodiscard]] std::optional<std::string> notWavReason(std::span<const std::byte> head);

// Throws RunError when `path` cannot be written, and leaves a file already
// there as it was: a recording checks its output before anything starts and
// creates it only once the audio runs.
void checkWritable(const std::filesystem::path& path);
// "libsndfile 1.2.0" or "built-in".
[[nodiscard]] const char* wavBackendName();

// A WAV stream: all of stdin read and parsed by our own reader (sizes past
// its end mean "to the end"), and a writer to stdout whose header gives the
// largest sizes, as a stream must. `stream` is in binary mode.
[[nodiscard]] PcmAudio readWavStream(std::FILE* stream);
[[nodiscard]] std::unique_ptr<WavWriter> createWavStreamWriter(std::FILE* stream,
                                                               std::uint32_t rate,
                                                               std::uint16_t channels);

// Our own reader and writer, on every build.
[[nodiscard]] PcmAudio readWavFileBuiltin(const std::filesystem::path& path);
[[nodiscard]] std::unique_ptr<WavWriter> createWavWriterBuiltin(
    const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
    std::uint64_t mostDataBytes = kMostWavDataBytes);
// The line a writer throws when asked to write past its most.
[[nodiscard]] std::string wavLimitMessage(const std::string& file);

}  // namespace audiohost
