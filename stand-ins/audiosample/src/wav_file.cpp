#include "wav_file.h"

#include <cstring>
#include <filesystem>

namespace audiosample {
namespace {

std::uint32_t load32(std::span<const std::byte> in, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(in[offset + i]) << (8 * i);
  return value;
}

std::uint16_t load16(std::span<const std::byte> in, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned>(in[offset]) |
                                    (static_cast<unsigned>(in[offset + 1]) << 8));
}

bool tagIs(std::span<const std::byte> in, std::size_t offset, const char* tag) {
  return std::memcmp(in.data() + offset, tag, 4) == 0;
}

void put(std::vector<char>& out, std::uint32_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

}  // namespace

std::optional<WavAudio> parseWav(std::span<const std::byte> file, std::string& error) {
  if (file.size() < 12 || !tagIs(file, 0, "RIFF") || !tagIs(file, 8, "WAVE")) {
    error = "not a RIFF WAVE file";
    return std::nullopt;
  }
  std::optional<std::uint16_t> channels;
  std::uint32_t rate = 0;
  std::span<const std::byte> data;
  bool haveData = false;
  std::size_t offset = 12;
  while (file.size() - offset >= 8) {
    const std::uint32_t size = load32(file, offset + 4);
    const std::size_t body = offset + 8;
    // A size past the end is cut to what is there (files cut short in
    // writing say more than they hold).
    const std::size_t available = std::min<std::size_t>(size, file.size() - body);
    if (tagIs(file, offset, "fmt ")) {
      if (available < 16) break;
      const std::uint16_t format = load16(file, body);
      channels = load16(file, body + 2);
      rate = load32(file, body + 4);
      const std::uint16_t bits = load16(file, body + 14);
      if (format != 1 || bits != 16 || (*channels != 1 && *channels != 2)) {
        error = "not 16-bit PCM of one or two channels";
        return std::nullopt;
      }
    } else if (tagIs(file, offset, "data")) {
      data = file.subspan(body, available);
      haveData = true;
    }
    if (haveData && channels) break;
    const std::size_t next = body + available + (available & 1u);  // chunks are padded to even
    if (next <= offset || next > file.size()) break;
    offset = next;
  }
  if (!channels || !haveData) {
    error = "no fmt or data chunk";
    return std::nullopt;
  }
  WavAudio audio;
  audio.sampleRate = rate;
  if (*channels == 2) {
    const std::size_t frames = data.size() / 4;
    audio.stereo.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(frames * 4));
  } else {
    const std::size_t samples = data.size() / 2;
    audio.stereo.reserve(samples * 4);
    for (std::size_t i = 0; i < samples; ++i) {
      for (int copy = 0; copy < 2; ++copy) {
        audio.stereo.push_back(data[2 * i]);
        audio.stereo.push_back(data[2 * i + 1]);
      }
    }
  }
  if (audio.stereo.empty()) {
    error = "no audio in the data chunk";
    return std::nullopt;
  }
  return audio;
}

std::optional<WavAudio> readWav(const std::wstring& path, std::string& error) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  if (!in) {
    error = "cannot open the file";
    return std::nullopt;
  }
  std::vector<std::byte> bytes;
  constexpr std::size_t kPiece = 1 << 16;
  while (in && bytes.size() <= kMaximumWavSize) {
    const std::size_t had = bytes.size();
    bytes.resize(had + kPiece);
    in.read(reinterpret_cast<char*>(bytes.data() + had), static_cast<std::streamsize>(kPiece));
    bytes.resize(had + static_cast<std::size_t>(in.gcount()));
  }
  if (bytes.size() > kMaximumWavSize) {
    error = "file too large";
    return std::nullopt;
  }
  return parseWav(bytes, error);
}

WavWriter::WavWriter(const std::wstring& path) {
  const std::filesystem::path file(path);
  // A file this writer made before (an earlier start of the context, or a
  // sampler before a relaunch) is continued; anything else is replaced.
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (!error && size >= kHeaderSize && size - kHeaderSize <= 0xFFFF'FFFFu - 36) {
    std::ifstream existing(file, std::ios::binary);
    char header[kHeaderSize] = {};
    existing.read(header, static_cast<std::streamsize>(kHeaderSize));
    const std::vector<char> expected = headerFor(0);
    // Everything but the two sizes (RIFF size at 4, data size at 40).
    if (existing.gcount() == static_cast<std::streamsize>(kHeaderSize) &&
        std::memcmp(header, expected.data(), 4) == 0 &&
        std::memcmp(header + 8, expected.data() + 8, 32) == 0) {
      existing.close();
      file_.open(file, std::ios::binary | std::ios::in | std::ios::out);
      dataBytes_ = size - kHeaderSize;
    }
  }
  if (!file_.is_open()) {
    dataBytes_ = 0;
    file_.open(file, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
  }
  open_ = static_cast<bool>(file_);
  if (open_) writeHeader();
}

std::vector<char> WavWriter::headerFor(std::uint64_t dataBytes) {
  constexpr std::uint32_t kRate = 44'100;
  constexpr std::uint32_t kChannels = 2;
  constexpr std::uint32_t kBytesPerFrame = kChannels * 2;
  // Sizes beyond 4 GiB cannot be said; the header then says the most it can.
  const auto data =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(dataBytes, 0xFFFF'FFFFu - 36));
  std::vector<char> header;
  header.reserve(kHeaderSize);
  header.insert(header.end(), {'R', 'I', 'F', 'F'});
  put(header, 36 + data, 4);
  header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(header, 16, 4);
  put(header, 1, 2);  // PCM
  put(header, kChannels, 2);
  put(header, kRate, 4);
  put(header, kRate * kBytesPerFrame, 4);
  put(header, kBytesPerFrame, 2);
  put(header, 16, 2);
  header.insert(header.end(), {'d', 'a', 't', 'a'});
  put(header, data, 4);
  return header;
}

void WavWriter::writeHeader() {
  const std::vector<char> header = headerFor(dataBytes_);
  file_.seekp(0);
  file_.write(header.data(), static_cast<std::streamsize>(header.size()));
}

bool WavWriter::append(std::span<const std::byte> data) {
  if (!open_) return false;
  file_.seekp(0, std::ios::end);
  file_.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  if (!file_) return false;
  dataBytes_ += data.size();
  writeHeader();
  file_.flush();
  return static_cast<bool>(file_);
}

}  // namespace audiosample
