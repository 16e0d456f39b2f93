/*
 * Takes RIFF/WAVE bytes apart and builds the header for new ones. findChunks walks the chunk list,
 * settles each size against the bytes left before it reads a body, and returns the format with a
 * view of the audio; sampleAsInt16 then converts single samples from such a view. pcm16Header
 * works in the other direction, and readFileBytes loads a file up to a limit. Numbers pass through
 * loadLittle and store one byte at a time, so host byte order and alignment do not matter.
 */
#include "wav/wav_codec.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace wav {
namespace {

bool tagIs(std::span<const std::byte> bytes, std::size_t at, const char* tag) {
  return std::memcmp(bytes.data() + at, tag, 4) == 0;
}

void store(std::byte* out, std::uint32_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    out[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFu);
}

// Needs 16 bytes at body, which findChunks checks first. The byte rate at offset 8 is passed over.
Format formatAt(std::span<const std::byte> file, std::size_t body, std::uint32_t size) {
  Format format;
  format.tag = static_cast<std::uint16_t>(loadLittle(file, body, 2));
  format.channels = static_cast<std::uint16_t>(loadLittle(file, body + 2, 2));
  format.rate = loadLittle(file, body + 4, 4);
  format.blockAlign = static_cast<std::uint16_t>(loadLittle(file, body + 12, 2));
  format.bits = static_cast<std::uint16_t>(loadLittle(file, body + 14, 2));
  format.chunkSize = size;
  // The sub-format lies 24 bytes into the chunk; a shorter extensible chunk leaves it 0, so
  // encoding() matches neither PCM nor float.
  if (format.tag == kFormatExtensible && size >= 40) {
    format.subFormat = static_cast<std::uint16_t>(loadLittle(file, body + 24, 2));
  }
  return format;
}

}  // namespace

// Goes from the highest byte down: 44 AC 00 00 (hex) becomes 0xAC44, or 44100. Nothing is
// bounds-checked here, and width must be at most 4.
std::uint32_t loadLittle(std::span<const std::byte> bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;)
    value = (value << 8) | static_cast<std::uint32_t>(bytes[at + i]);
  return value;
}

Chunks findChunks(std::span<const std::byte> file, const ReadRules& rules) {
  using LongSizes = ReadRules::LongSizes;
  Chunks found;
  if (file.size() < 12 || !tagIs(file, 0, "RIFF") || !tagIs(file, 8, "WAVE")) {
    found.fault = Fault::kNotRiffWave;
    return found;
  }
  std::uint64_t end = file.size();
  if (rules.withinRiffSize) {
    // The RIFF size leaves out its own 8 bytes of tag and size. Adding them in 64 bits keeps a
    // huge size from wrapping to a small one.
    const std::uint64_t riffEnd = std::uint64_t{loadLittle(file, 4, 4)} + 8;
    if (riffEnd <= file.size() || rules.longSizes != LongSizes::kRefuse) {
      end = std::min<std::uint64_t>(riffEnd, file.size());
    } else {
      found.fault = Fault::kRiffPastEnd;
      found.announced = riffEnd;
      found.available = file.size();
      return found;
    }
  }
  bool haveData = false;
  // The first chunk follows the 12 bytes of RIFF, size and WAVE. A RIFF size of 4 or less puts end
  // at or before that point, so nothing is walked.
  for (std::size_t at = 12; at < end;) {
    if (end - at < 8) {
      // Without the RIFF bound, a tail of 1 to 7 bytes simply ends the walk.
      if (rules.withinRiffSize) found.fault = Fault::kChunkHeaderCut;
      break;
    }
    std::uint32_t size = loadLittle(file, at + 4, 4);
    const std::size_t body = at + 8;
    const std::uint64_t room = end - body;
    const bool isFormat = tagIs(file, at, "fmt ");
    const bool isData = tagIs(file, at, "data");
    if (size > room) {
      if (rules.longSizes == LongSizes::kCutEveryChunk) {
        size = static_cast<std::uint32_t>(room);
      } else if (rules.longSizes == LongSizes::kCutRiffAndData && isData) {
        // What came, in whole frames once the format is known.
        size = static_cast<std::uint32_t>(std::min<std::uint64_t>(room, 0xFFFF'FFFFu));
        // With 4-byte frames, 1003 bytes on hand become 1000. A data chunk that comes before the
        // format stays untrimmed.
        if (found.haveFormat && found.format.blockAlign != 0)
          size -= size % found.format.blockAlign;
      }
    }
    // Still too long here means the rules did not allow this chunk to be cut.
    if (size > room) {
      found.fault = Fault::kChunkPastEnd;
      found.chunkId.assign(reinterpret_cast<const char*>(file.data() + at), 4);
      found.announced = size;
      found.available = room;
      return found;
    }
    if (isFormat) {
      if (size < 16) {
        found.fault = Fault::kFormatTooShort;
        found.announced = size;
        return found;
      }
      const Format format = formatAt(file, body, size);
      if (rules.acceptFormat && !rules.acceptFormat(format)) {
        found.fault = Fault::kFormatRefused;
        return found;
      }
      found.format = format;
      found.haveFormat = true;
      if (haveData) return found;
    } else if (isData) {
      if (!found.haveFormat && !rules.dataBeforeFormat) {
        found.fault = Fault::kDataBeforeFormat;
        return found;
      }
      // While no format is known, a later data chunk replaces an earlier one.
      found.data = file.subspan(body, size);
      haveData = true;
      if (found.haveFormat) return found;
    }
    // A 5-byte chunk moves the walk on by 6. This may step one past end, which the loop's test
    // takes as finished.
    at = body + size + (size & 1u);  // chunks are padded to even sizes
  }
  if (found.fault == Fault::kNone)
    found.fault = found.haveFormat ? Fault::kNoData : Fault::kNoFormat;
  // Audio found without a format is withdrawn, since it could not be interpreted.
  found.data = {};
  return found;
}

std::int16_t sampleAsInt16(std::span<const std::byte> data, std::size_t at, const Format& format) {
  switch (format.bits) {
    case 8:
      // 8-bit samples are unsigned around 128: 0 gives -32768, 128 gives 0 and 255 gives 32512.
      return static_cast<std::int16_t>((static_cast<int>(loadLittle(data, at, 1)) - 128) * 256);
    case 16:
      return static_cast<std::int16_t>(static_cast<std::uint16_t>(loadLittle(data, at, 2)));
    case 24:
      // Starting at the second byte drops the lowest 8 of the 24 bits.
      return static_cast<std::int16_t>(static_cast<std::uint16_t>(loadLittle(data, at + 1, 2)));
    default:
      break;
  }
  // Every other depth is read as four bytes, and every encoding but PCM as float, so callers must
  // filter formats beforehand.
  const std::uint32_t word = loadLittle(data, at, 4);
  if (format.encoding() == kFormatPcm) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(word >> 16));
  }
  float value = 0;
  std::memcpy(&value, &word, sizeof value);
  if (!(value == value)) value = 0;  // NaN
  const double scaled = static_cast<double>(value) * 32768.0;
  // Clamping comes before the cast because converting an out-of-range value is undefined. 1.0
  // scales to 32768 and becomes 32767; 0.5 becomes 16384.
  if (scaled >= 32767.0) return 32767;
  if (scaled <= -32768.0) return -32768;
  return static_cast<std::int16_t>(scaled);
}

std::array<std::byte, kHeaderSize> pcm16Header(std::uint32_t rate, std::uint16_t channels,
                                               std::uint64_t dataBytes) {
  const auto data = static_cast<std::uint32_t>(std::min(dataBytes, kMaximumDataBytes));
  const auto blockAlign = static_cast<std::uint32_t>(channels) * 2u;
  std::array<std::byte, kHeaderSize> header{};
  std::memcpy(header.data(), "RIFF", 4);
  store(header.data() + 4, 36 + data, 4);
  std::memcpy(header.data() + 8, "WAVEfmt ", 8);
  store(header.data() + 16, 16, 4);
  store(header.data() + 20, kFormatPcm, 2);
  store(header.data() + 22, channels, 2);
  store(header.data() + 24, rate, 4);
  // Bytes per second: 44100 Hz stereo has 4-byte frames, giving 176400.
  store(header.data() + 28, rate * blockAlign, 4);
  store(header.data() + 32, blockAlign, 2);
  store(header.data() + 34, 16, 2);
  std::memcpy(header.data() + 36, "data", 4);
  store(header.data() + 40, data, 4);
  return header;
}

FileRead readFileBytes(const std::filesystem::path& path, std::size_t maximumBytes,
                       std::vector<std::byte>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return FileRead::kCannotOpen;
  bytes.clear();
  constexpr std::size_t kPiece = 1 << 16;
  // Reading stops once the limit is passed, so at most one piece too much is held. A file of
  // exactly maximumBytes still counts as read.
  while (in && bytes.size() <= maximumBytes) {
    const std::size_t had = bytes.size();
    bytes.resize(had + kPiece);
    in.read(reinterpret_cast<char*>(bytes.data() + had), static_cast<std::streamsize>(kPiece));
    bytes.resize(had + static_cast<std::size_t>(in.gcount()));
  }
  return bytes.size() > maximumBytes ? FileRead::kTooLarge : FileRead::kRead;
}

}  // namespace wav
