// A 16-bit PCM WAV file being written. The header's two sizes are brought up
// to date after every append, so a reader sees a whole file at any moment,
// also when the writer is killed. Owned and entered by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>

namespace wav {

class FileWriter {
 public:
  enum class Start {
    kEmpty,               // the file is created or emptied
    kContinueSameFormat,  // a file whose header is this one but for its sizes is continued
  };

  FileWriter() = default;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter() { (void)close(); }

  // False if the file cannot be opened (isOpen() false) or its header not
  // written (isOpen() true).
  bool open(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
            Start start);
  [[nodiscard]] bool isOpen() const { return file_.is_open(); }
  // As much of `bytes` as a header can still say (kMaximumDataBytes in all);
  // false if not all of it was written.
  bool append(std::span<const std::byte> bytes);
  // Brings the sizes up to date and closes the file; false if that failed.
  bool close();
  [[nodiscard]] std::uint64_t dataBytes() const { return dataBytes_; }

 private:
  bool writeHeader();

  std::fstream file_;
  std::uint32_t rate_ = 0;
  std::uint16_t channels_ = 0;
  std::uint64_t dataBytes_ = 0;
};

}  // namespace wav
