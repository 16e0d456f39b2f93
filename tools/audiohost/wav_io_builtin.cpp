// Our own WAV reader and writer: every chunk and field is checked against the
// bytes the file really has before it is used.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include "command_line.h"
#include "console.h"
#include "wav_io.h"

namespace audiohost {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::size_t kHeaderBytes = 44;
constexpr std::uint64_t kMaximumDataBytes = 0xFFFFFFFFull - kHeaderBytes;

std::uint32_t load(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

void store(char* out, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
}

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& why) {
  throw RunError(textOf(path) + ": " + why);
}

struct Format {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bits = 0;
};

Format readFormat(const std::filesystem::path& path, const std::string& bytes, std::size_t body,
                  std::uint32_t size) {
  if (size < 16)
    refuse(path, "malformed WAV: its fmt chunk has " + std::to_string(size) + " bytes");
  Format format;
  format.tag = static_cast<std::uint16_t>(load(bytes, body, 2));
  format.channels = static_cast<std::uint16_t>(load(bytes, body + 2, 2));
  format.rate = load(bytes, body + 4, 4);
  format.blockAlign = static_cast<std::uint16_t>(load(bytes, body + 12, 2));
  format.bits = static_cast<std::uint16_t>(load(bytes, body + 14, 2));
  if (format.tag == kFormatExtensible) {
    if (size < 40) refuse(path, "malformed WAV: an extensible fmt chunk shorter than 40 bytes");
    format.tag = static_cast<std::uint16_t>(load(bytes, body + 24, 2));  // the sub-format GUID
  }
  const bool pcm = format.tag == kFormatPcm && (format.bits == 8 || format.bits == 16 ||
                                                format.bits == 24 || format.bits == 32);
  const bool floating = format.tag == kFormatFloat && format.bits == 32;
  if (!pcm && !floating) {
    refuse(path, "unsupported WAV encoding (format " + std::to_string(format.tag) + ", " +
                     std::to_string(format.bits) + " bits): PCM 8/16/24/32-bit or 32-bit float");
  }
  if (format.channels == 0 || format.channels > 32) {
    refuse(path, "malformed WAV: " + std::to_string(format.channels) + " channels");
  }
  if (format.rate < 1'000 || format.rate > 768'000) {
    refuse(path, "unsupported sample rate " + std::to_string(format.rate) +
                     " Hz (audiohost converts 1000 to 768000 Hz)");
  }
  if (format.blockAlign != format.channels * (format.bits / 8)) {
    refuse(path, "malformed WAV: block alignment " + std::to_string(format.blockAlign) +
                     " does not match " + std::to_string(format.channels) + " channels of " +
                     std::to_string(format.bits) + " bits");
  }
  return format;
}

std::int16_t sampleAt(const std::string& bytes, std::size_t at, const Format& format) {
  switch (format.bits) {
    case 8:
      return static_cast<std::int16_t>((static_cast<int>(load(bytes, at, 1)) - 128) * 256);
    case 16:
      return static_cast<std::int16_t>(static_cast<std::uint16_t>(load(bytes, at, 2)));
    case 24:
      return static_cast<std::int16_t>(static_cast<std::uint16_t>(load(bytes, at + 1, 2)));
    default:
      break;
  }
  const std::uint32_t word = load(bytes, at, 4);
  if (format.tag == kFormatPcm) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(word >> 16));
  }
  float value = 0;
  std::memcpy(&value, &word, sizeof value);
  if (!(value == value)) value = 0;  // NaN
  const double scaled = static_cast<double>(value) * 32768.0;
  if (scaled >= 32767.0) return 32767;
  if (scaled <= -32768.0) return -32768;
  return static_cast<std::int16_t>(scaled);
}

// The 44-byte header of 16-bit PCM with `dataBytes` of audio.
std::array<char, kHeaderBytes> headerOf(std::uint32_t rate, std::uint16_t channels,
                                        std::uint64_t dataBytes) {
  std::array<char, kHeaderBytes> header{};
  std::memcpy(header.data(), "RIFF", 4);
  store(header.data() + 4, static_cast<std::uint32_t>(36 + dataBytes), 4);
  std::memcpy(header.data() + 8, "WAVEfmt ", 8);
  store(header.data() + 16, 16, 4);
  store(header.data() + 20, kFormatPcm, 2);
  store(header.data() + 22, channels, 2);
  store(header.data() + 24, rate, 4);
  store(header.data() + 28, rate * channels * 2u, 4);
  store(header.data() + 32, channels * 2u, 2);
  store(header.data() + 34, 16, 2);
  std::memcpy(header.data() + 36, "data", 4);
  store(header.data() + 40, static_cast<std::uint32_t>(dataBytes), 4);
  return header;
}

class BuiltinWavWriter final : public WavWriter {
 public:
  BuiltinWavWriter(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels)
      : path_(path) {
    file_.open(path, std::ios::binary | std::ios::trunc | std::ios::out);
    if (!file_) throw RunError("cannot create " + textOf(path));
    const auto header = headerOf(rate, channels, 0);
    file_.write(header.data(), header.size());
    file_.flush();
    if (!file_) throw RunError("cannot write " + textOf(path));
  }
  ~BuiltinWavWriter() override = default;

  void write(std::span<const std::int16_t> samples) override {
    if (!file_.is_open()) throw RunError(textOf(path_) + ": written after it was closed");
    const std::uint64_t bytes = samples.size() * 2u;
    if (dataBytes_ + bytes > kMaximumDataBytes) {
      throw RunError(textOf(path_) + ": a WAV file holds at most 4 GiB");
    }
    std::string out(samples.size() * 2, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
      store(out.data() + 2 * i, static_cast<std::uint16_t>(samples[i]), 2);
    }
    file_.write(out.data(), static_cast<std::streamsize>(out.size()));
    dataBytes_ += bytes;
    writeSizes();
  }

  void finish() override {
    if (!file_.is_open()) return;
    writeSizes();
    file_.close();
    if (file_.fail()) throw RunError("cannot finish " + textOf(path_));
  }

 private:
  void writeSizes() {
    char size[4];
    store(size, static_cast<std::uint32_t>(36 + dataBytes_), 4);
    file_.seekp(4);
    file_.write(size, 4);
    store(size, static_cast<std::uint32_t>(dataBytes_), 4);
    file_.seekp(40);
    file_.write(size, 4);
    file_.seekp(0, std::ios::end);
    file_.flush();
    if (!file_) throw RunError("cannot write " + textOf(path_));
  }

  std::filesystem::path path_;
  std::ofstream file_;
  std::uint64_t dataBytes_ = 0;
};

// A stream (stdin) cannot have known its length when its header was
// written: sizes past what came mean "to the end", cut to whole frames.
PcmAudio parseWav(const std::filesystem::path& path, const std::string& bytes, bool stream) {
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    refuse(path, "not a WAV file (no RIFF/WAVE header)");
  }
  std::uint64_t riffEnd = std::uint64_t{load(bytes, 4, 4)} + 8;
  if (stream && riffEnd > bytes.size()) riffEnd = bytes.size();
  if (riffEnd > bytes.size()) {
    refuse(path, "truncated WAV: its header announces " + std::to_string(riffEnd) +
                     " bytes, the file has " + std::to_string(bytes.size()));
  }
  std::optional<Format> format;
  for (std::size_t at = 12; at < riffEnd;) {
    if (riffEnd - at < 8) refuse(path, "malformed WAV: a chunk header is cut off");
    const std::string id = bytes.substr(at, 4);
    std::uint32_t size = load(bytes, at + 4, 4);
    const std::size_t body = at + 8;
    if (stream && id == "data" && size > riffEnd - body) {
      size = static_cast<std::uint32_t>(std::min<std::uint64_t>(riffEnd - body, UINT32_MAX));
      if (format) size -= size % format->blockAlign;
    }
    if (size > riffEnd - body) {
      refuse(path, "truncated WAV: chunk '" + id + "' announces " + std::to_string(size) +
                       " bytes, " + std::to_string(riffEnd - body) + " are there");
    }
    if (id == "fmt ") {
      format = readFormat(path, bytes, body, size);
    } else if (id == "data") {
      if (!format) refuse(path, "malformed WAV: the data chunk comes before the fmt chunk");
      if (size % format->blockAlign != 0) {
        refuse(path, "truncated WAV: the data chunk ends inside a frame");
      }
      PcmAudio audio;
      audio.rate = format->rate;
      audio.channels = format->channels;
      const std::size_t width = format->bits / 8u;
      audio.samples.reserve(size / width);
      for (std::size_t sample = body; sample < body + size; sample += width) {
        audio.samples.push_back(sampleAt(bytes, sample, *format));
      }
      return audio;
    }
    at = body + size + (size & 1u);
  }
  refuse(path, format ? "malformed WAV: no data chunk" : "malformed WAV: no fmt chunk");
}

// A WAV stream to a pipe: the header goes first with the largest sizes (the
// length is not known and cannot be written later), then the audio.
class StreamWavWriter final : public WavWriter {
 public:
  StreamWavWriter(std::FILE* stream, std::uint32_t rate, std::uint16_t channels) : stream_(stream) {
    const auto header = headerOf(rate, channels, 0xFFFFFFFFu - 36);  // the RIFF size at its most
    put(header.data(), header.size());
  }

  void write(std::span<const std::int16_t> samples) override {
    std::string out(samples.size() * 2, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
      store(out.data() + 2 * i, static_cast<std::uint16_t>(samples[i]), 2);
    }
    put(out.data(), out.size());
  }

  void finish() override {
    if (stream_ != nullptr && std::fflush(stream_) != 0) fail();
    stream_ = nullptr;
  }

 private:
  void put(const char* bytes, std::size_t size) {
    if (stream_ == nullptr) throw RunError("stdout: written after it was closed");
    if (size != 0 && (std::fwrite(bytes, 1, size, stream_) != size || std::fflush(stream_) != 0)) {
      fail();
    }
  }
  [[noreturn]] void fail() {
    stream_ = nullptr;
    throw RunError("cannot write the WAV stream to stdout (the reader closed the pipe?)");
  }

  std::FILE* stream_;
};

}  // namespace

PcmAudio readWavFileBuiltin(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) refuse(path, "no such file");
  std::ifstream file(path, std::ios::binary);
  if (!file) refuse(path, "cannot be opened");
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return parseWav(path, bytes, false);
}

PcmAudio readWavStream(std::FILE* stream) {
  std::string bytes;
  char buffer[65'536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) {
    if (bytes.size() + got > kMaximumDataBytes + kHeaderBytes) {
      throw RunError("stdin: a WAV stream of more than 4 GiB");
    }
    bytes.append(buffer, got);
  }
  if (std::ferror(stream)) throw RunError("stdin: cannot be read");
  return parseWav("stdin", bytes, true);
}

std::unique_ptr<WavWriter> createWavStreamWriter(std::FILE* stream, std::uint32_t rate,
                                                 std::uint16_t channels) {
  return std::make_unique<StreamWavWriter>(stream, rate, channels);
}

std::unique_ptr<WavWriter> createWavWriterBuiltin(const std::filesystem::path& path,
                                                  std::uint32_t rate, std::uint16_t channels) {
  return std::make_unique<BuiltinWavWriter>(path, rate, channels);
}

}  // namespace audiohost
