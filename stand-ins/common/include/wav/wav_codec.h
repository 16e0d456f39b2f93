// RIFF/WAVE files: the one walk over their chunks, with every size checked
// against the bytes there are, the 44-byte header of 16-bit PCM, and the
// samples of the PCM and float encodings as 16-bit values. The readers that
// use it differ only in their rules (below) and in the words of their
// refusals. Stateless; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace wav {

inline constexpr std::uint16_t kFormatPcm = 1;
inline constexpr std::uint16_t kFormatFloat = 3;
inline constexpr std::uint16_t kFormatExtensible = 0xFFFE;
inline constexpr std::size_t kHeaderSize = 44;
// The most audio a header can say (its RIFF size is 36 more, in 32 bits).
inline constexpr std::uint64_t kMaximumDataBytes = 0xFFFF'FFFFu - 36;

struct Format {
  std::uint16_t tag = 0;  // as the chunk says, kFormatExtensible too
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bits = 0;
  std::uint32_t chunkSize = 0;  // at least 16
  std::uint16_t subFormat = 0;  // extensible with 40 bytes or more: its GUID's first two
  [[nodiscard]] std::uint16_t encoding() const {
    return tag == kFormatExtensible ? subFormat : tag;
  }
};

// How sizes that say more than the bytes hold are taken, and what bounds the
// walk. The defaults refuse every such size and walk to the end of the bytes.
struct ReadRules {
  enum class LongSizes {
    kRefuse,
    kCutEveryChunk,   // files cut short while written: each chunk is what is there
    kCutRiffAndData,  // a stream: its header could not know its length
  };
  LongSizes longSizes = LongSizes::kRefuse;
  // The RIFF size ends the walk; more than the bytes, or a chunk header cut
  // off before it, is a fault.
  bool withinRiffSize = false;
  // A data chunk before the fmt chunk is taken (the first fmt after it
  // completes the file) rather than refused.
  bool dataBeforeFormat = false;
  // Each fmt chunk of 16 bytes or more is shown here first: false refuses
  // the file (kFormatRefused). It may also throw; the walk keeps nothing.
  std::function<bool(const Format&)> acceptFormat;
};

enum class Fault {
  kNone,
  kNotRiffWave,       // no "RIFF" ... "WAVE" at the start
  kRiffPastEnd,       // the RIFF size says more than the bytes (announced, available)
  kChunkHeaderCut,    // within the RIFF size, fewer than 8 bytes left for a chunk header
  kChunkPastEnd,      // a chunk says more than is there (chunkId, announced, available)
  kFormatTooShort,    // a fmt chunk of fewer than 16 bytes (announced)
  kFormatRefused,     // acceptFormat said no
  kDataBeforeFormat,  // a data chunk came first and the rules do not take that
  kNoFormat,          // the walk ended without a fmt chunk
  kNoData,            // the walk ended with a fmt chunk but no data chunk
};

struct Chunks {
  Fault fault = Fault::kNone;
  Format format;  // the last one accepted
  bool haveFormat = false;
  std::span<const std::byte> data;  // within the bytes walked, when fault is kNone
  std::string chunkId;              // for kChunkPastEnd
  std::uint64_t announced = 0;
  std::uint64_t available = 0;
};

// The fmt and data chunks of a file's bytes; data is a view into them.
[[nodiscard]] Chunks findChunks(std::span<const std::byte> file, const ReadRules& rules);

// One sample of `format`'s encoding at data[at] (PCM of 8, 16, 24 or 32 bits,
// or 32-bit float) as a 16-bit value: the top bits, float scaled and clamped,
// NaN silent. The caller has checked that data holds bits / 8 bytes at `at`.
[[nodiscard]] std::int16_t sampleAsInt16(std::span<const std::byte> data, std::size_t at,
                                         const Format& format);
[[nodiscard]] std::uint32_t loadLittle(std::span<const std::byte> bytes, std::size_t at,
                                       std::size_t width);

// The header of 16-bit PCM with dataBytes of audio; sizes beyond what a
// header can say are given as the most it can (kMaximumDataBytes).
[[nodiscard]] std::array<std::byte, kHeaderSize> pcm16Header(std::uint32_t rate,
                                                             std::uint16_t channels,
                                                             std::uint64_t dataBytes);

enum class FileRead { kRead, kCannotOpen, kTooLarge };
// A whole file's bytes, at most maximumBytes of them.
[[nodiscard]] FileRead readFileBytes(const std::filesystem::path& path, std::size_t maximumBytes,
                                     std::vector<std::byte>& bytes);

}  // namespace wav
