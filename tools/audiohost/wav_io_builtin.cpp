// Our own WAV reader and writer over the shared codec: every chunk and field
// is checked against the bytes the file really has before it is used.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "wav/wav_codec.h"
#include "wav/wav_writer.h"
#include "wav_io.h"

namespace audiohost {
namespace {

// Turns WAV bytes into 16-bit samples and writes 16-bit samples out as WAV, to a file or to a
// pipe. Both readers first collect the whole input in memory and hand it to parseWav, which has
// the codec find the chunks, with acceptFormat as its check on the format, and then converts
// sample by sample. Both writers take blocks through write, count them against a size limit and
// end with finish; failures leave as RunError. The two limits compared here must agree, because
// the stream writer puts the codec's one in its header but checks its blocks against the other.
static_assert(kMostWavDataBytes == wav::kMaximumDataBytes);

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& why) {
  throw RunError(textOf(path) + ": " + why);
}

// The encodings, channel counts and rates the converter takes; anything else
// is refused with what it is.
bool acceptFormat(const std::filesystem::path& path, const wav::Format& format) {
  // An extensible header keeps its real encoding in the sub-format field, which ends at byte 40 of
  // the chunk, so the length is checked before encoding() is asked.
  if (format.tag == wav::kFormatExtensible && format.chunkSize < 40) {
    refuse(path, "malformed WAV: an extensible fmt chunk shorter than 40 bytes");
  }
  const std::uint16_t encoding = format.encoding();
  const bool pcm = encoding == wav::kFormatPcm && (format.bits == 8 || format.bits == 16 ||
                                                   format.bits == 24 || format.bits == 32);
  const bool floating = encoding == wav::kFormatFloat && format.bits == 32;
  if (!pcm && !floating) {
    refuse(path, "unsupported WAV encoding (format " + std::to_string(encoding) + ", " +
                     std::to_string(format.bits) + " bits): PCM 8/16/24/32-bit or 32-bit float");
  }
  // Zero channels must not get past here: the block alignment checked below would then be 0, and
  // parseWav divides by it.
  if (format.channels == 0 || format.channels > kMostChannels) {
    refuse(path, "malformed WAV: " + std::to_string(format.channels) +
                     " channels (audiohost reads 1 to " + std::to_string(kMostChannels) + ")");
  }
  if (format.rate < 1'000 || format.rate > 768'000) {
    refuse(path, "unsupported sample rate " + std::to_string(format.rate) +
                     " Hz (audiohost converts 1000 to 768000 Hz)");
  }
  // Stereo at 24 bits needs 2 * 3 = 6 bytes a frame. parseWav relies on this equality to step
  // through whole samples.
  if (format.blockAlign != format.channels * (format.bits / 8)) {
    refuse(path, "malformed WAV: block alignment " + std::to_string(format.blockAlign) +
                     " does not match " + std::to_string(format.channels) + " channels of " +
                     std::to_string(format.bits) + " bits");
  }
  // A refusal throws from refuse, so the caller gets the exact reason and this function never
  // returns false.
  return true;
}

std::vector<std::byte> littleEndianBytes(std::span<const std::int16_t> samples) {
  std::vector<std::byte> out(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Going through the unsigned value and shifts makes the result the same on any host byte
    // order: -2 becomes 0xFFFE and is stored as FE FF.
    const auto bits = static_cast<std::uint16_t>(samples[i]);
    out[2 * i] = static_cast<std::byte>(bits & 0xFFu);
    out[2 * i + 1] = static_cast<std::byte>(bits >> 8);
  }
  return out;
}

class BuiltinWavWriter final : public WavWriter {
 public:
  BuiltinWavWriter(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
                   std::uint64_t mostDataBytes)
      : path_(path), mostDataBytes_(std::min(mostDataBytes, kMostWavDataBytes)) {
    // A failed open can still leave the file open, and the message tells the two cases apart: the
    // file could not be created, or it could not be written to.
    if (!file_.open(path, rate, channels, wav::FileWriter::Start::kEmpty)) {
      throw RunError((file_.isOpen() ? "cannot write " : "cannot create ") + textOf(path));
    }
  }
  ~BuiltinWavWriter() override = default;

  void write(std::span<const std::int16_t> samples) override {
    if (!file_.isOpen()) throw RunError(textOf(path_) + ": written after it was closed");
    // Checked before anything is appended, so a block that would cross the limit is refused whole.
    // A block that lands exactly on the limit is still taken.
    if (file_.dataBytes() + samples.size() * 2u > mostDataBytes_) {
      throw RunError(wavLimitMessage(textOf(path_)));
    }
    if (!file_.append(littleEndianBytes(samples))) throw RunError("cannot write " + textOf(path_));
  }

  void finish() override {
    // A second finish does nothing, while a write after finish throws.
    if (!file_.isOpen()) return;
    if (!file_.close()) throw RunError("cannot finish " + textOf(path_));
  }

  std::uint64_t mostDataBytes() const override { return mostDataBytes_; }

 private:
  std::filesystem::path path_;
  const std::uint64_t mostDataBytes_;
  wav::FileWriter file_;
};

// A stream (stdin) cannot have known its length when its header was
// written: sizes past what came mean "to the end", cut to whole frames.
PcmAudio parseWav(const std::filesystem::path& path, std::span<const std::byte> bytes,
                  bool stream) {
  wav::ReadRules rules;
  rules.longSizes =
      stream ? wav::ReadRules::LongSizes::kCutRiffAndData : wav::ReadRules::LongSizes::kRefuse;
  rules.withinRiffSize = true;
  // The callback holds path by reference, which is enough because rules does not outlive this
  // call.
  rules.acceptFormat = [&path](const wav::Format& format) { return acceptFormat(path, format); };
  const wav::Chunks chunks = wav::findChunks(bytes, rules);
  // Every case but kNone ends in refuse, which does not return. That is why no case needs a break,
  // and why the format and data can be used after the switch.
  switch (chunks.fault) {
    case wav::Fault::kNone:
      break;
    case wav::Fault::kNotRiffWave:
      refuse(path, notWavReason(bytes).value_or("not a WAV file (no RIFF/WAVE header)"));
    case wav::Fault::kRiffPastEnd:
      refuse(path, "truncated WAV: its header announces " + std::to_string(chunks.announced) +
                       " bytes, the file has " + std::to_string(chunks.available));
    case wav::Fault::kChunkHeaderCut:
      refuse(path, "malformed WAV: a chunk header is cut off");
    case wav::Fault::kChunkPastEnd:
      refuse(path, "truncated WAV: chunk '" + chunks.chunkId + "' announces " +
                       std::to_string(chunks.announced) + " bytes, " +
                       std::to_string(chunks.available) + " are there");
    case wav::Fault::kFormatTooShort:
      refuse(path,
             "malformed WAV: its fmt chunk has " + std::to_string(chunks.announced) + " bytes");
    case wav::Fault::kDataBeforeFormat:
      refuse(path, "malformed WAV: the data chunk comes before the fmt chunk");
    case wav::Fault::kNoData:
      refuse(path, "malformed WAV: no data chunk");
    case wav::Fault::kFormatRefused:
    case wav::Fault::kNoFormat:
      refuse(path, "malformed WAV: no fmt chunk");
  }
  const wav::Format& format = chunks.format;
  // With 4-byte frames, 10 bytes of data leave 2 over and are refused. The divisor is not zero,
  // because acceptFormat demands at least one channel and at least 8 bits.
  if (chunks.data.size() % format.blockAlign != 0) {
    refuse(path, "truncated WAV: the data chunk ends inside a frame");
  }
  PcmAudio audio;
  audio.rate = format.rate;
  audio.channels = format.channels;
  const std::size_t width = format.bits / 8u;
  audio.samples.reserve(chunks.data.size() / width);
  // The data is a whole number of frames and each frame is channels * width bytes, so the last
  // step still has a full sample. For example, 12 bytes of 24-bit audio give samples at 0, 3, 6
  // and 9.
  for (std::size_t sample = 0; sample < chunks.data.size(); sample += width) {
    audio.samples.push_back(wav::sampleAsInt16(chunks.data, sample, format));
  }
  return audio;
}

// A WAV stream to a pipe: the header with the largest sizes (the length is
// not known and cannot be written later), then the audio. The header waits
// for the first audio and goes out in one write with it: a reader that
// recognises a stream by its first read (sox) finds both there.
class StreamWavWriter final : public WavWriter {
 public:
  StreamWavWriter(std::FILE* stream, std::uint32_t rate, std::uint16_t channels)
      : stream_(stream), header_(wav::pcm16Header(rate, channels, wav::kMaximumDataBytes)) {}

  void write(std::span<const std::int16_t> samples) override {
    // An empty block must not send the header, which has to go out together with audio.
    if (samples.empty()) return;
    if (dataBytes_ + samples.size() * 2u > kMostWavDataBytes)
      throw RunError(wavLimitMessage("stdout"));
    dataBytes_ += samples.size() * 2u;
    std::vector<std::byte> out = littleEndianBytes(samples);
    if (!headerSent_) out.insert(out.begin(), header_.begin(), header_.end());
    put(reinterpret_cast<const char*>(out.data()), out.size());
    // Set only once put has returned; when put throws, the stream is given up anyway.
    headerSent_ = true;
  }

  // Past what its header says, a reader would take the rest for another file.
  std::uint64_t mostDataBytes() const override { return kMostWavDataBytes; }

  void finish() override {
    // Null after an earlier finish and also after a failed write, so calling finish then neither
    // writes nor throws again.
    if (stream_ == nullptr) return;
    // No audio came: the header alone still makes an empty WAV stream.
    if (!headerSent_) put(reinterpret_cast<const char*>(header_.data()), header_.size());
    headerSent_ = true;
    if (std::fflush(stream_) != 0) fail();
    stream_ = nullptr;
  }

 private:
  void put(const char* bytes, std::size_t size) {
    if (stream_ == nullptr) throw RunError("stdout: written after it was closed");
    // The flush hands each block to the reader at once and brings errors to light here, since
    // fwrite may only have filled the buffer.
    if (size != 0 && (std::fwrite(bytes, 1, size, stream_) != size || std::fflush(stream_) != 0)) {
      fail();
    }
  }
  [[noreturn]] void fail() {
    // Giving up the stream first makes later writes throw and a later finish return quietly.
    stream_ = nullptr;
    throw RunError("cannot write the WAV stream to stdout (the reader closed the pipe?)");
  }

  // Borrowed: it is flushed but never closed here, so the caller must keep it open until finish.
  std::FILE* stream_;
  const std::array<std::byte, wav::kHeaderSize> header_;
  bool headerSent_ = false;
  std::uint64_t dataBytes_ = 0;
};

}  // namespace

// Looks at no more than the first 12 bytes and returns nullopt only for a RIFF/WAVE start. A
// shorter or empty head is fine: text that does not fit does not match.
std::optional<std::string> notWavReason(std::span<const std::byte> head) {
  const auto at = [&head](std::size_t offset, std::string_view text) {
    if (head.size() < offset + text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (static_cast<char>(head[offset + i]) != text[i]) return false;
    }
    return true;
  };
  const auto byte = [&head](std::size_t offset) {
    // Past the end this gives 0, which fails the 0xFF sync tests below.
    return offset < head.size() ? static_cast<unsigned>(head[offset]) : 0u;
  };
  if (at(0, "RIFF") && at(8, "WAVE")) return std::nullopt;
  const char* kind = nullptr;
  if (at(0, "fLaC")) {
    kind = "a FLAC file";
  } else if (at(0, "ID3")) {
    kind = "an MP3 file";
  } else if (byte(0) == 0xFF && (byte(1) & 0xF6u) == 0xF0u) {
    // Must be tested before the MP3 sync, whose looser mask matches ADTS too. The mask 0xF6
    // ignores the version and protection bits but wants the layer bits zero: F1 gives F0 and is
    // AAC, while FB gives F2 and goes on to the MP3 test.
    kind = "an AAC (ADTS) file";
  } else if (byte(0) == 0xFF && (byte(1) & 0xE0u) == 0xE0u) {
    kind = "an MP3 file";
  } else if (at(0, "OggS")) {
    kind = "an Ogg (Vorbis, Opus or FLAC) file";
  } else if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) {
    kind = "an AIFF file";
  } else if (at(4, "ftyp")) {
    kind = "an MP4 (M4A) file";
  } else if (at(0, ".snd")) {
    kind = "an AU file";
  } else if (at(0, "caff")) {
    kind = "a CAF file";
  } else if (at(0, "RF64") || at(0, "BW64")) {
    kind = "an RF64 (large WAV) file";
  } else if (at(0, "RIFF")) {
    // WAVE files have returned already, so what gets here has another form type, such as AVI.
    kind = "a RIFF file of another kind";
  }
  if (kind == nullptr) return "not a WAV file (no RIFF/WAVE header)";
  return std::string(kind) + ", not WAV (convert it to WAV first, e.g. with sox)";
}

void checkWritable(const std::filesystem::path& path) {
  std::error_code error;
  const bool existed = std::filesystem::exists(path, error);
  // Cleared so that a value left by an earlier call is not reported as the reason for this
  // failure.
  errno = 0;
  // Appending writes nothing: a file that is there keeps what it holds.
  const bool opened = std::ofstream(path, std::ios::binary | std::ios::app).is_open();
  // Kept at once, before building the message can change errno.
  const int reason = errno;
  if (!opened) {
    throw RunError("cannot create " + textOf(path) +
                   (reason != 0 ? ": " + std::generic_category().message(reason) : ""));
  }
  // Opening for append creates a missing file, so one that was not there before is removed again.
  // The result of the removal is ignored.
  if (!existed) std::filesystem::remove(path, error);
}

PcmAudio readWavFileBuiltin(const std::filesystem::path& path) {
  std::error_code error;
  // A directory is refused here as well, as is a path whose status cannot be read; the error_code
  // overload keeps that from throwing a different exception.
  if (!std::filesystem::is_regular_file(path, error)) refuse(path, "no such file");
  std::vector<std::byte> bytes;
  if (wav::readFileBytes(path, std::numeric_limits<std::size_t>::max(), bytes) !=
      wav::FileRead::kRead) {
    refuse(path, "cannot be opened");
  }
  return parseWav(path, bytes, false);
}

PcmAudio readWavStream(std::FILE* stream) {
  std::vector<std::byte> bytes;
  char buffer[65'536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) {
    // The limit covers the whole stream, header included, and is tested before the piece is
    // stored. The sum is made in 64 bits so that it cannot wrap where size_t has 32.
    if (std::uint64_t{bytes.size()} + got > 0xFFFF'FFFFull) {
      throw RunError("stdin: a WAV stream of more than 4 GiB");
    }
    const auto* piece = reinterpret_cast<const std::byte*>(buffer);
    bytes.insert(bytes.end(), piece, piece + got);
  }
  // fread returns 0 both at the end and on an error, and only this check keeps a broken read from
  // passing as a complete stream.
  if (std::ferror(stream)) throw RunError("stdin: cannot be read");
  // "stdin" stands in for a path only in the messages; nothing is opened under that name.
  return parseWav("stdin", bytes, true);
}

std::unique_ptr<WavWriter> createWavStreamWriter(std::FILE* stream, std::uint32_t rate,
                                                 std::uint16_t channels) {
  return std::make_unique<StreamWavWriter>(stream, rate, channels);
}

std::unique_ptr<WavWriter> createWavWriterBuiltin(const std::filesystem::path& path,
                                                  std::uint32_t rate, std::uint16_t channels,
                                                  std::uint64_t mostDataBytes) {
  return std::make_unique<BuiltinWavWriter>(path, rate, channels, mostDataBytes);
}

std::string wavLimitMessage(const std::string& file) {
  return file + ": a WAV file holds at most 4 GiB of audio";
}

}  // namespace audiohost
