#include "wav_io_sndfile.h"

#include <sndfile.h>

#include <string>

#include "command_line.h"

namespace audiohost {
namespace {

// At most this many samples are read into memory (a bit over 6 hours of CD audio).
constexpr sf_count_t kMaximumSamples = sf_count_t{1} << 31;

std::string logOf(SNDFILE* file) {
  char log[4096] = {};
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  return log;
}

class SndfileWavWriter final : public WavWriter {
 public:
  SndfileWavWriter(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels)
      : path_(path), channels_(channels) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    file_ = sf_open(path.string().c_str(), SFM_WRITE, &info);
    if (file_ == nullptr) {
      throw RunError("cannot create " + path.string() + ": " + sf_strerror(nullptr));
    }
    // The header's sizes are rewritten after every write: a killed tool
    // still leaves a valid file.
    sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  }
  ~SndfileWavWriter() override {
    if (file_ != nullptr) sf_close(file_);
  }

  void write(std::span<const std::int16_t> samples) override {
    if (file_ == nullptr) throw RunError(path_.string() + ": written after it was closed");
    const auto frames = static_cast<sf_count_t>(samples.size() / channels_);
    if (sf_writef_short(file_, samples.data(), frames) != frames) {
      throw RunError("cannot write " + path_.string() + ": " + sf_strerror(file_));
    }
  }

  void finish() override {
    if (file_ == nullptr) return;
    const int result = sf_close(file_);
    file_ = nullptr;
    if (result != 0)
      throw RunError("cannot finish " + path_.string() + ": " + sf_error_number(result));
  }

 private:
  std::filesystem::path path_;
  std::uint16_t channels_;
  SNDFILE* file_ = nullptr;
};

}  // namespace

PcmAudio readWavFileSndfile(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw RunError(path.string() + ": no such file");
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.string().c_str(), SFM_READ, &info);
  if (file == nullptr) throw RunError(path.string() + ": " + sf_strerror(nullptr));
  // libsndfile reads what a cut-off file still holds and only notes it in its
  // log; such a file is refused here, so nothing plays half without a word.
  const std::string log = logOf(file);
  const bool truncated = log.find("should be") != std::string::npos ||
                         log.find("truncated") != std::string::npos ||
                         log.find("Truncated") != std::string::npos;
  if (truncated || info.frames <= 0 || info.channels <= 0 || info.channels > 32 ||
      info.frames > kMaximumSamples / info.channels) {
    sf_close(file);
    if (truncated)
      throw RunError(path.string() +
                     ": truncated or damaged WAV (the header announces more than the file holds)");
    throw RunError(path.string() + ": holds no audio libsndfile can use (" +
                   std::to_string(info.frames) + " frames, " + std::to_string(info.channels) +
                   " channels)");
  }
  PcmAudio audio;
  audio.rate = static_cast<std::uint32_t>(info.samplerate);
  audio.channels = static_cast<std::uint16_t>(info.channels);
  audio.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t got = sf_readf_short(file, audio.samples.data(), info.frames);
  sf_close(file);
  if (got != info.frames) {
    throw RunError(path.string() + ": truncated WAV (" + std::to_string(got) + " of " +
                   std::to_string(info.frames) + " frames readable)");
  }
  return audio;
}

std::unique_ptr<WavWriter> createWavWriterSndfile(const std::filesystem::path& path,
                                                  std::uint32_t rate, std::uint16_t channels) {
  return std::make_unique<SndfileWavWriter>(path, rate, channels);
}

const char* sndfileVersion() { return sf_version_string(); }

}  // namespace audiohost
