/*
 * Writes a 16-bit PCM WAV file that a later run can continue. open() either picks up a matching
 * file or empties it, append() adds audio at the end, and both, like close(), rewrite the whole
 * header from the running byte count. The codec's pcm16Header supplies the header written as well
 * as the one an existing file is compared with.
 */
#include "wav/wav_writer.h"

#include <algorithm>
#include <cstring>

#include "wav/wav_codec.h"

namespace wav {

bool FileWriter::open(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
                      Start start) {
  (void)close();
  rate_ = rate;
  channels_ = channels;
  dataBytes_ = 0;
  // A missing file sets error instead of throwing, and so leads to creation below.
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (start == Start::kContinueSameFormat && !error && size >= kHeaderSize &&
      size - kHeaderSize <= kMaximumDataBytes) {
    std::ifstream existing(path, std::ios::binary);
    std::array<std::byte, kHeaderSize> header{};
    existing.read(reinterpret_cast<char*>(header.data()),
                  static_cast<std::streamsize>(kHeaderSize));
    const auto expected = pcm16Header(rate, channels, 0);
    // Everything but the two sizes (RIFF size at 4, data size at 40).
    if (existing.gcount() == static_cast<std::streamsize>(kHeaderSize) &&
        std::memcmp(header.data(), expected.data(), 4) == 0 &&
        std::memcmp(header.data() + 8, expected.data() + 8, 32) == 0) {
      existing.close();
      file_.open(path, std::ios::binary | std::ios::in | std::ios::out);
      // The count comes from the file's length, not its header, so audio written after the last
      // header update is kept.
      if (file_.is_open()) dataBytes_ = size - kHeaderSize;
    }
  }
  // Also reached when the existing file does not match or cannot be reopened; its content is then
  // discarded.
  if (!file_.is_open()) {
    file_.open(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
  }
  if (!file_.is_open()) return false;
  return writeHeader();
}

bool FileWriter::append(std::span<const std::byte> bytes) {
  if (!file_.is_open()) return false;
  const std::size_t room = static_cast<std::size_t>(
      std::min<std::uint64_t>(kMaximumDataBytes - dataBytes_, bytes.size()));
  // writeHeader() leaves the position just after the header, so each append must seek to the end
  // again.
  file_.seekp(0, std::ios::end);
  file_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(room));
  if (!file_) return false;
  dataBytes_ += room;
  return writeHeader() && room == bytes.size();
}

bool FileWriter::close() {
  if (!file_.is_open()) return true;
  const bool written = writeHeader();
  file_.close();
  return written && !file_.fail();
}

bool FileWriter::writeHeader() {
  const auto header = pcm16Header(rate_, channels_, dataBytes_);
  file_.seekp(0);
  file_.write(reinterpret_cast<const char*>(header.data()),
              static_cast<std::streamsize>(header.size()));
  file_.flush();
  return static_cast<bool>(file_);
}

}  // namespace wav
