// WAV files of 16-bit PCM: reading a whole file as the capture source, and
// writing one as a playback sink whose header always matches the data
// written so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wav/wav_writer.h"

namespace audiosample {

// 16-bit PCM, one or two channels, as two-channel frames.
struct WavAudio {
  std::uint32_t sampleRate = 0;   // as the file says; not converted
  std::vector<std::byte> stereo;  // interleaved little-endian 16-bit pairs
};

// Nullopt (with `error` saying why) for a missing or unreadable file, a file
// larger than kMaximumWavSize, anything but 16-bit PCM of one or two
// channels, or no audio at all. Chunks are walked with every size checked.
inline constexpr std::size_t kMaximumWavSize = 256u << 20;
[[nodiscard]] std::optional<WavAudio> readWav(const std::wstring& path, std::string& error);
[[nodiscard]] std::optional<WavAudio> parseWav(std::span<const std::byte> file, std::string& error);

// A 44,100 Hz two-channel 16-bit WAV file being written: the header's two
// sizes are rewritten after every append, so a reader sees a valid file at
// any time. Owned and entered by one thread at a time.
class WavWriter {
 public:
  // Continues a file of this format (its header matches but for the two
  // sizes), else creates or empties it; isOpen() says whether that worked.
  explicit WavWriter(const std::wstring& path);
  [[nodiscard]] bool isOpen() const { return file_.isOpen(); }
  bool append(std::span<const std::byte> data) { return file_.append(data); }
  [[nodiscard]] std::uint64_t dataBytes() const { return file_.dataBytes(); }

 private:
  wav::FileWriter file_;
};

}  // namespace audiosample
