#include "wav_io_sndfile.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"

namespace audiohost {
namespace {

// At most this many samples are read into memory (a bit over 6 hours of CD audio).
constexpr sf_count_t kMaximumSamples = sf_count_t{1} << 31;
// The rates the converter takes, as the built-in reader does.
constexpr int kLowestRate = 1'000;
constexpr int kHighestRate = 768'000;

// libsndfile's words for a failure, without its "System error : " and full stop.
std::string reasonOf(SNDFILE* file) {
  std::string text = sf_strerror(file);
  constexpr std::string_view kSystem = "System error : ";
  if (text.rfind(kSystem, 0) == 0) text.erase(0, kSystem.size());
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string logOf(SNDFILE* file) {
  char log[4096] = {};
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  return log;
}

class SndfileWavWriter final : public WavWriter {
 public:
  SndfileWavWriter(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
                   std::uint64_t mostDataBytes)
      : path_(path), channels_(channels), mostDataBytes_(mostDataBytes) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    file_ = sf_open(path.string().c_str(), SFM_WRITE, &info);
    if (file_ == nullptr) {
      throw RunError("cannot create " + path.string() + ": " + reasonOf(nullptr));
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
    // libsndfile writes on past what the header's sizes can say, which then wrap.
    if (dataBytes_ + samples.size() * 2u > mostDataBytes_) {
      throw RunError(wavLimitMessage(path_.string()));
    }
    const auto frames = static_cast<sf_count_t>(samples.size() / channels_);
    if (sf_writef_short(file_, samples.data(), frames) != frames) {
      throw RunError("cannot write " + path_.string() + ": " + reasonOf(file_) +
                     " (a full disk or a file-size limit?)");
    }
    dataBytes_ += samples.size() * 2u;
  }

  std::uint64_t mostDataBytes() const override { return mostDataBytes_; }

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
  const std::uint64_t mostDataBytes_;
  std::uint64_t dataBytes_ = 0;
  SNDFILE* file_ = nullptr;
};

}  // namespace

PcmAudio readWavFileSndfile(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw RunError(path.string() + ": no such file");
  }
  // libsndfile reads other formats too, some of them only in part; what is
  // not WAV is named for what it is, as our own reader does.
  {
    std::array<std::byte, 12> head{};
    std::ifstream start(path, std::ios::binary);
    start.read(reinterpret_cast<char*>(head.data()), head.size());
    const std::span<const std::byte> got(head.data(), static_cast<std::size_t>(start.gcount()));
    const bool largeWav =
        got.size() == head.size() &&
        (std::memcmp(got.data(), "RF64", 4) == 0 || std::memcmp(got.data(), "BW64", 4) == 0) &&
        std::memcmp(got.data() + 8, "WAVE", 4) == 0;
    if (const auto reason = notWavReason(got); reason && !largeWav) {
      throw RunError(path.string() + ": " + *reason);
    }
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.string().c_str(), SFM_READ, &info);
  if (file == nullptr) throw RunError(path.string() + ": " + reasonOf(nullptr));
  // libsndfile reads what a cut-off file still holds and only notes it in its
  // log; such a file is refused here, so nothing plays half without a word.
  const std::string log = logOf(file);
  const bool truncated = log.find("should be") != std::string::npos ||
                         log.find("truncated") != std::string::npos ||
                         log.find("Truncated") != std::string::npos;
  if (truncated || info.frames <= 0 || info.channels <= 0 || info.channels > kMostChannels ||
      info.frames > kMaximumSamples / info.channels) {
    sf_close(file);
    if (truncated)
      throw RunError(path.string() +
                     ": truncated or damaged WAV (the header announces more than the file holds)");
    throw RunError(path.string() + ": holds no audio libsndfile can use (" +
                   std::to_string(info.frames) + " frames, " + std::to_string(info.channels) +
                   " channels)");
  }
  if (info.samplerate < kLowestRate || info.samplerate > kHighestRate) {
    sf_close(file);
    throw RunError(path.string() + ": unsupported sample rate " + std::to_string(info.samplerate) +
                   " Hz (audiohost converts 1000 to 768000 Hz)");
  }
  PcmAudio audio;
  audio.rate = static_cast<std::uint32_t>(info.samplerate);
  audio.channels = static_cast<std::uint16_t>(info.channels);
  audio.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  sf_count_t got = 0;
  const int encoding = info.format & SF_FORMAT_SUBMASK;
  if (encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE) {
    // Floating-point audio is full scale at 1.0; libsndfile would hand it
    // to 16 bits unscaled (silence) or normalised to the file's own peak.
    std::vector<float> values(audio.samples.size());
    got = sf_readf_float(file, values.data(), info.frames);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const float value = values[i] == values[i] ? values[i] : 0.0f;  // NaN is silence
      audio.samples[i] = static_cast<std::int16_t>(
          std::lround(std::clamp(static_cast<double>(value) * 32768.0, -32768.0, 32767.0)));
    }
  } else {
    got = sf_readf_short(file, audio.samples.data(), info.frames);
  }
  sf_close(file);
  if (got != info.frames) {
    throw RunError(path.string() + ": truncated WAV (" + std::to_string(got) + " of " +
                   std::to_string(info.frames) + " frames readable)");
  }
  return audio;
}

std::unique_ptr<WavWriter> createWavWriterSndfile(const std::filesystem::path& path,
                                                  std::uint32_t rate, std::uint16_t channels,
                                                  std::uint64_t mostDataBytes) {
  return std::make_unique<SndfileWavWriter>(path, rate, channels,
                                            std::min(mostDataBytes, kMostWavDataBytes));
}

const char* sndfileVersion() { return sf_version_string(); }

}  // namespace audiohost
